/*
 * Prints a Document as indented XML, checking it along the way. WriteElement recurses through the
 * tree: AppendStartTag writes the name and type, AppendTypeAttributes adds the attributes and
 * collects the text content separately, and then children, content or an empty tag complete the
 * element. All output goes into one string passed down by reference. A failed check throws Error
 * from any depth, so the caller receives the complete text or none.
 */
#include "e57/element.h"

#include "platform/unicode.h"

#include <array>
#include <charconv>
#include <system_error>
#include <type_traits>

#include "e57/pages.h"

namespace e57 {

namespace {

void AppendNumber(std::string& out, double value) {
  // The shortest form that reads back exactly needs at most 24 characters, as in
  // -2.2250738585072014e-308, so 32 are enough.
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc()) throw Error("cannot print a number");
  out.append(buffer.data(), end);
}

void AppendInteger(std::string& out, std::int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and its error code is ignored.
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  out.append(buffer.data(), end);
}

// Serves both text and quoted attribute values, which is why the double quote is replaced as well.
// A carriage return becomes a character reference because XML parsers turn a literal one into a
// line feed.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
}

/// ` name="value"`: a double in its shortest form, an integer in decimal.
template <typename T>
void AppendAttribute(std::string& out, std::string_view name, T value) {
  out += ' ';
  out += name;
  out += "=\"";
  if constexpr (std::is_same_v<T, double>)
    AppendNumber(out, value);
  else
    out += std::to_string(value);
  out += '"';
}

// A name without a colon lies in the default namespace and needs no declaration. "nor:normalX"
// passes only if "nor" is among the document's prefixes.
void CheckPrefix(const Document& document, std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view prefix = name.substr(0, colon);
  for (const auto& [declared, uri] : document.prefixes)
    if (declared == prefix) return;
  throw Error("prefix of " + std::string(name) + " is not declared");
}

/// The root's namespaces: the standard one as default, then every declared prefix.
void AppendNamespaces(const Document& document, std::string& out) {
  out += " xmlns=\"";
  out += kNamespace;
  out += '"';
  for (const auto& [prefix, uri] : document.prefixes) {
    // IsValidName allows one colon, so the second test is needed to refuse a prefix such as "a:b".
    if (!IsValidName(prefix) || prefix.find(':') != std::string::npos)
      throw Error("invalid prefix '" + prefix + "'");
    out += " xmlns:" + prefix + "=\"";
    AppendEscaped(out, uri);
    out += '"';
  }
}

/// The indented start tag up to its attributes: name, type and, on the root, the namespaces.
void AppendStartTag(const Document& document, const Element& element, int depth, std::string& out) {
  if (!IsValidName(element.name)) throw Error("invalid element name '" + element.name + "'");
  CheckPrefix(document, element.name);
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += '<';
  out += element.name;
  out += " type=\"";
  out += ElementTypeName(element.type);
  out += '"';
  // Only the root has depth 0, so the namespaces are declared once and apply to everything below.
  if (depth == 0) AppendNamespaces(document, out);
}

void CheckText(const Element& element) {
  if (!qel::unicode::IsValidUtf8(element.text)) throw Error("text of " + element.name + " is not UTF-8");
  // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
  // there and would be taken for control characters. Tab, line feed and carriage return are the
  // only characters below 0x20 that XML 1.0 permits.
  for (char c : element.text)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
      throw Error("text of " + element.name + " holds a control character");
}

/// The attributes of the element's type into `out` and its text content into `content`; true for a type
/// that holds children.
bool AppendTypeAttributes(const Element& element, std::string& out, std::string& content) {
  // The start tag in `out` is still open here, so text content must wait in `content` until the
  // caller has closed it.
  switch (element.type) {
    case ElementType::Integer:
    case ElementType::ScaledInteger:
      if (element.minimum > element.maximum) throw Error("minimum above maximum in " + element.name);
      // Both limits are inclusive, and for a ScaledInteger the comparison is made on the raw
      // value.
      if (element.integer < element.minimum || element.integer > element.maximum)
        throw Error("value of " + element.name + " lies outside its limits");
      AppendAttribute(out, "minimum", element.minimum);
      AppendAttribute(out, "maximum", element.maximum);
      if (element.type == ElementType::ScaledInteger) {
        AppendAttribute(out, "scale", element.scale);
        AppendAttribute(out, "offset", element.offset);
      }
      AppendInteger(content, element.integer);
      return false;
    case ElementType::Float:
      out += element.singlePrecision ? " precision=\"single\"" : " precision=\"double\"";
      AppendAttribute(out, "minimum", element.realMinimum);
      AppendAttribute(out, "maximum", element.realMaximum);
      // Rounding through float prints the value that single precision can hold: 0.1 becomes
      // 0.10000000149011612.
      AppendNumber(content, element.singlePrecision ? static_cast<double>(static_cast<float>(element.real))
                                                    : element.real);
      return false;
    case ElementType::String:
      CheckText(element);
      AppendEscaped(content, element.text);
      return false;
    case ElementType::Blob:
      AppendAttribute(out, "fileOffset", element.fileOffset);
      AppendAttribute(out, "length", element.count);
      return false;
    case ElementType::CompressedVector:
      AppendAttribute(out, "fileOffset", element.fileOffset);
      AppendAttribute(out, "recordCount", element.count);
      return true;
    case ElementType::Vector:
      out +=
          element.heterogeneous ? " allowHeterogeneousChildren=\"1\"" : " allowHeterogeneousChildren=\"0\"";
      return true;
    case ElementType::Structure:
      return true;
  }
  return false;
}

// Types that hold children leave `content` empty, so a container without children takes the same
// short form as a Blob or an empty String, ending in "/>".
void WriteElement(const Document& document, const Element& element, int depth, std::string& out) {
  AppendStartTag(document, element, depth, out);
  std::string content;
  const bool hasChildren = AppendTypeAttributes(element, out, content);
  if (hasChildren && !element.children.empty()) {
    out += ">\n";
    for (const Element& child : element.children) {
      // The rule covers Vector alone; a CompressedVector's children, such as its prototype, keep
      // their own names.
      if (element.type == ElementType::Vector && child.name != "vectorChild")
        throw Error("a vector child is named " + child.name);
      WriteElement(document, child, depth + 1, out);
    }
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  } else if (content.empty()) {
    out += "/>\n";
    return;
  } else {
    out += '>';
    out += content;
  }
  out += "</";
  out += element.name;
  out += ">\n";
}

}  // namespace

std::string WriteDocument(const Document& document) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The root starts at depth 0, which sets its indentation and triggers the namespace
  // declarations.
  WriteElement(document, document.root, 0, out);
  return out;
}

}  // namespace e57
