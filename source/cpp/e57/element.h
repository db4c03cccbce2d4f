#pragma once

#include <cfloat>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e57 {

/// The namespace of every standard element.
inline constexpr std::string_view kNamespace = "http://www.astm.org/COMMIT/E57/2010-e57-v1.0";

enum class ElementType : std::uint8_t {
  Structure,
  Vector,
  CompressedVector,
  Integer,
  ScaledInteger,
  Float,
  String,
  Blob,
};

/// The `type` attribute that names an element type.
std::string_view ElementTypeName(ElementType type);
/// The element type that a `type` attribute names; false for a name the format does not know.
bool FindElementType(std::string_view name, ElementType& type);

/// One element of the XML tree, with the attributes of its type. Omitted attributes and empty numeric
/// elements take the defaults of the format.
struct Element {
  ElementType type = ElementType::Structure;
  std::string name;  ///< As written, with its prefix ("nor:normalX").

  // Integer and ScaledInteger: the raw value and its limits, in raw units; a ScaledInteger's value is
  // raw × scale + offset.
  std::int64_t integer = 0;
  std::int64_t minimum = INT64_MIN;
  std::int64_t maximum = INT64_MAX;
  double scale = 1.0;
  double offset = 0.0;

  // Float: the value, its precision and limits (which play no part in the stored bits).
  double real = 0.0;
  bool singlePrecision = false;
  double realMinimum = -DBL_MAX;
  double realMaximum = DBL_MAX;

  std::string text;  ///< String, UTF-8.

  std::uint64_t fileOffset = 0;  ///< CompressedVector and Blob: physical offset of the section.
  std::uint64_t count = 0;       ///< CompressedVector: record count; Blob: length in bytes.

  bool heterogeneous = false;  ///< Vector: children may differ in type.
  std::vector<Element>
      children;  ///< Structure and Vector children; a CompressedVector's prototype and codecs.

  /// The child of that exact name, or null.
  const Element* Find(std::string_view childName) const;
  Element* Find(std::string_view childName);
  bool IsNumeric() const {
    return type == ElementType::Integer || type == ElementType::ScaledInteger || type == ElementType::Float;
  }
  /// The value of a numeric element (scaled for a ScaledInteger); 0 for any other.
  double Number() const;

  static Element MakeStructure(std::string name);
  static Element MakeVector(std::string name, bool heterogeneous);
  static Element MakeString(std::string name, std::string text);
  static Element MakeInteger(std::string name, std::int64_t value, std::int64_t minimum = INT64_MIN,
                             std::int64_t maximum = INT64_MAX);
  static Element MakeFloat(std::string name, double value, bool singlePrecision = false);
  Element& Add(Element child);
};

/// A parsed XML section: the root structure and the prefixes that its root declares.
struct Document {
  Element root;
  std::vector<std::pair<std::string, std::string>> prefixes;  ///< (prefix, namespace URI)
};

/// Parses the XML text of a file. External entities and DTDs are never loaded. Throws Error on text that
/// is not well-formed, on an unknown `type`, a bad attribute or number, or `minimum` above `maximum`.
Document ParseDocument(std::string_view xml);

/// True for a name the format accepts: an optional prefix and ':', then a letter or '_' followed by
/// letters, digits, '_', '-' and '.'.
bool IsValidName(std::string_view name);

/// The XML text of a document, UTF-8 with the standard namespace as default. Doubles are printed in the
/// shortest form that reads back the same. Throws Error on an invalid name, an undeclared prefix, text that
/// is not UTF-8, or an integer outside its limits.
std::string WriteDocument(const Document& document);

}  // namespace e57
