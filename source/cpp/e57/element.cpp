/*
 * Holds the parts of the element tree that reading and writing share: child lookup, numeric
 * values, factories, name checks and the mapping between types and their `type` attribute. The
 * factories start from a default Element and set the fields of one type, leaving the rest at their
 * defaults. A tree is built by nesting Add calls, and each parent owns its children by value.
 */
#include "e57/element.h"

#include <algorithm>
#include <array>

namespace e57 {

namespace {

constexpr std::array<std::pair<std::string_view, ElementType>, 8> kTypeNames{{
    {"Structure", ElementType::Structure},
    {"Vector", ElementType::Vector},
    {"CompressedVector", ElementType::CompressedVector},
    {"Integer", ElementType::Integer},
    {"ScaledInteger", ElementType::ScaledInteger},
    {"Float", ElementType::Float},
    {"String", ElementType::String},
    {"Blob", ElementType::Blob},
}};

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNamePart(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

bool IsPlainName(std::string_view name) {
  if (name.empty() || !IsNameStart(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(), IsNamePart);
}

}  // namespace

const Element* Element::Find(std::string_view childName) const {
  for (const Element& child : children)
    if (child.name == childName) return &child;
  return nullptr;
}

Element* Element::Find(std::string_view childName) {
  return const_cast<Element*>(static_cast<const Element*>(this)->Find(childName));
}

// For a ScaledInteger, raw 250 with scale 0.5 and offset 10 gives 135.
double Element::Number() const {
  switch (type) {
    case ElementType::Integer:
      return static_cast<double>(integer);
    case ElementType::ScaledInteger:
      return static_cast<double>(integer) * scale + offset;
    case ElementType::Float:
      return real;
    default:
      return 0.0;
  }
}

Element Element::MakeStructure(std::string name) {
  Element element;
  element.name = std::move(name);
  return element;
}

Element Element::MakeVector(std::string name, bool heterogeneous) {
  Element element;
  element.type = ElementType::Vector;
  element.name = std::move(name);
  element.heterogeneous = heterogeneous;
  return element;
}

Element Element::MakeString(std::string name, std::string text) {
  Element element;
  element.type = ElementType::String;
  element.name = std::move(name);
  element.text = std::move(text);
  return element;
}

Element Element::MakeInteger(std::string name, std::int64_t value, std::int64_t minimum,
                             std::int64_t maximum) {
  Element element;
  element.type = ElementType::Integer;
  element.name = std::move(name);
  element.integer = value;
  element.minimum = minimum;
  element.maximum = maximum;
  return element;
}

Element Element::MakeFloat(std::string name, double value, bool singlePrecision) {
  Element element;
  element.type = ElementType::Float;
  element.name = std::move(name);
  element.real = value;
  element.singlePrecision = singlePrecision;
  // The limits shrink to the float range, the same defaults that the parser applies to a
  // single-precision element without limits.
  if (singlePrecision) element.realMinimum = -FLT_MAX, element.realMaximum = FLT_MAX;
  return element;
}

// The returned reference points into `children`, so a later Add to the same parent may reallocate
// the vector and leave it dangling.
Element& Element::Add(Element child) {
  children.push_back(std::move(child));
  return children.back();
}

// Splits at the first colon and checks both halves. "a:b:c" fails because the second half still
// holds a colon, and ":x" fails because its prefix is empty.
bool IsValidName(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return IsPlainName(name);
  return IsPlainName(name.substr(0, colon)) && IsPlainName(name.substr(colon + 1));
}

std::string_view ElementTypeName(ElementType type) {
  for (const auto& [name, value] : kTypeNames)
    if (value == type) return name;
  return "Structure";
}

// On failure `type` keeps the value it had.
bool FindElementType(std::string_view name, ElementType& type) {
  const auto known =
      std::find_if(kTypeNames.begin(), kTypeNames.end(), [&](const auto& t) { return t.first == name; });
  if (known == kTypeNames.end()) return false;
  type = known->second;
  return true;
}

}  // namespace e57
