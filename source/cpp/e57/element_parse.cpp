/*
 * Turns XML text into a tree of Elements by way of a Xerces DOM. ParseDocument brings Xerces up,
 * configures a parser that loads nothing external, and walks the DOM with ReadElement and
 * ReadChildren, which call each other down the tree. ReadElement settles an element's name and
 * type first, because the attribute readers choose their work by type and put the name in their
 * messages. Strings and numbers are copied out of the DOM, so the result outlives the parser.
 * Xerces exceptions and parse errors leave as Error.
 */
#include "e57/element.h"

#include "platform/unicode.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/EntityResolver.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>

#include <charconv>
#include <memory>
#include <system_error>

#include "e57/pages.h"

namespace e57 {

namespace xc = xercesc;

namespace {

// ---- text ----

std::string ToUtf8(const XMLCh* text) {
  // Xerces strings are zero-terminated UTF-16, so the view finds the length itself. A null pointer
  // gives an empty string.
  std::string out;
  if (!text) return out;
  for (char32_t c : qel::unicode::DecodeUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text))))
    qel::unicode::AppendUtf8(out, c);
  return out;
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// std::from_chars takes neither surrounding blanks nor a leading '+', so both are removed first: "
// +42 " gives 42. The whole text must be used up, so "42x" throws, as do blank text and a value
// beyond 64 bits.
std::int64_t ParseInteger(std::string_view text, std::string_view what) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    throw Error("bad integer '" + std::string(text) + "' in " + std::string(what));
  return value;
}

// A sign is rejected here: std::from_chars accepts no '-' for an unsigned type, so "-1" throws
// instead of wrapping to a huge offset or count.
std::uint64_t ParseUnsigned(std::string_view text, std::string_view what) {
  text = Trim(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw Error("bad count '" + std::string(text) + "' in " + std::string(what));
  return value;
}

// std::from_chars ignores the locale, so the decimal separator is '.' whatever the host's settings
// are.
double ParseReal(std::string_view text, std::string_view what) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An out-of-range result is still the nearest double (infinity or a denormal); keep it.
  if ((ec != std::errc() && ec != std::errc::result_out_of_range) || end != text.data() + text.size() ||
      text.empty())
    throw Error("bad number '" + std::string(text) + "' in " + std::string(what));
  return value;
}

// ---- parsing ----

class Utf16 {
 public:
  // Widens each char separately, which is right for ASCII only. The added zero ends the string for
  // Xerces. A temporary Utf16 lives until the end of the full expression, long enough for the call
  // that receives it.
  explicit Utf16(std::string_view ascii) {
    for (char c : ascii) text_.push_back(static_cast<XMLCh>(c));
    text_.push_back(0);
  }
  operator const XMLCh*() const { return text_.data(); }

 private:
  std::vector<XMLCh> text_;
};

// Xerces counts its initialisations, so every parse may bring it up and take it down.
class XercesSession {
 public:
  // If Initialize throws, the constructor does not complete and the destructor does not run, so
  // Terminate is called only after a successful start.
  XercesSession() {
    try {
      xc::XMLPlatformUtils::Initialize();
    } catch (const xc::XMLException& e) {
      throw Error("XML parser cannot start: " + ToUtf8(e.getMessage()));
    }
  }
  ~XercesSession() { xc::XMLPlatformUtils::Terminate(); }
  // A copy would call Terminate a second time for one Initialize and upset the count.
  XercesSession(const XercesSession&) = delete;
  XercesSession& operator=(const XercesSession&) = delete;
};

// Turns errors and fatal errors into exceptions that leave through the running parse call, so no
// tree is built from a damaged document. Warnings are ignored.
class ThrowingErrorHandler : public xc::ErrorHandler {
 public:
  void warning(const xc::SAXParseException&) override {}
  void error(const xc::SAXParseException& e) override { Raise(e); }
  void fatalError(const xc::SAXParseException& e) override { Raise(e); }
  void resetErrors() override {}

 private:
  [[noreturn]] static void Raise(const xc::SAXParseException& e) {
    throw Error("XML line " + std::to_string(e.getLineNumber()) + ": " + ToUtf8(e.getMessage()));
  }
};

// Nothing outside the file is ever read: any external entity or DTD resolves to an empty text.
class EmptyResolver : public xc::EntityResolver {
 public:
  xc::InputSource* resolveEntity(const XMLCh*, const XMLCh*) override {
    static const XMLByte kNothing[1] = {0};
    // The parser takes ownership of the returned source, hence the plain new. The final false
    // keeps the source from deleting the static buffer.
    return new xc::MemBufInputSource(kNothing, 0, "external", false);
  }
};

// `present` tells a missing attribute from an empty one, as both return an empty string. The
// difference matters to callers: a missing `minimum` keeps its default, while an empty one reaches
// ParseInteger and throws.
std::string Attribute(const xc::DOMElement& node, std::string_view name, bool& present) {
  const xc::DOMAttr* attribute = node.getAttributeNode(Utf16(name));
  present = attribute != nullptr;
  return present ? ToUtf8(attribute->getValue()) : std::string();
}

// Joins the element's own text and CDATA pieces and skips comments and child elements, so a number
// split by a comment, such as 1<!-- x -->2, reads as 12.
std::string TextOf(const xc::DOMElement& node) {
  std::string text;
  for (const xc::DOMNode* child = node.getFirstChild(); child; child = child->getNextSibling()) {
    const auto kind = child->getNodeType();
    if (kind == xc::DOMNode::TEXT_NODE || kind == xc::DOMNode::CDATA_SECTION_NODE)
      text += ToUtf8(child->getNodeValue());
  }
  return text;
}

// Deep enough for any real tree; stops a hostile nesting from exhausting the stack.
constexpr int kMaxDepth = 64;

// The limits start from the defaults in Element, so an omitted one spans the full 64-bit range.
// The value is not compared with them here; WriteDocument makes that check.
void ReadIntegerAttributes(const xc::DOMElement& node, Element& element) {
  bool present = false;
  std::string value = Attribute(node, "minimum", present);
  if (present) element.minimum = ParseInteger(value, element.name);
  value = Attribute(node, "maximum", present);
  if (present) element.maximum = ParseInteger(value, element.name);
  if (element.minimum > element.maximum) throw Error("minimum above maximum in " + element.name);
  const std::string text = TextOf(node);
  element.integer = Trim(text).empty() ? 0 : ParseInteger(text, element.name);
}

void ReadScaledIntegerAttributes(const xc::DOMElement& node, Element& element) {
  // The limits and the value stay in raw units; scale and offset are stored beside them and
  // applied by Element::Number.
  ReadIntegerAttributes(node, element);
  bool present = false;
  std::string value = Attribute(node, "scale", present);
  if (present) element.scale = ParseReal(value, element.name);
  value = Attribute(node, "offset", present);
  if (present) element.offset = ParseReal(value, element.name);
}

void ReadFloatAttributes(const xc::DOMElement& node, Element& element) {
  bool present = false;
  const std::string precision = Attribute(node, "precision", present);
  if (present && precision != "single" && precision != "double")
    throw Error("element " + element.name + " has precision '" + precision + "'");
  element.singlePrecision = precision == "single";
  // This must precede the reading of `minimum` and `maximum`, so that explicit limits replace the
  // float range. A missing precision counts as double.
  if (element.singlePrecision) element.realMinimum = -FLT_MAX, element.realMaximum = FLT_MAX;
  std::string value = Attribute(node, "minimum", present);
  if (present) element.realMinimum = ParseReal(value, element.name);
  value = Attribute(node, "maximum", present);
  if (present) element.realMaximum = ParseReal(value, element.name);
  const std::string text = TextOf(node);
  element.real = Trim(text).empty() ? 0.0 : ParseReal(text, element.name);
}

/// A Blob's or CompressedVector's section: its offset and its length or record count, both required.
void ReadSectionAttributes(const xc::DOMElement& node, Element& element) {
  bool present = false;
  const std::string offset = Attribute(node, "fileOffset", present);
  if (!present) throw Error(element.name + " has no fileOffset");
  element.fileOffset = ParseUnsigned(offset, element.name + " fileOffset");
  // Both types keep their size in `count`, but the attribute has a different name: bytes for a
  // Blob, records for a CompressedVector.
  const char* countName = element.type == ElementType::Blob ? "length" : "recordCount";
  const std::string count = Attribute(node, countName, present);
  if (!present) throw Error(element.name + " has no " + countName);
  element.count = ParseUnsigned(count, element.name + " " + countName);
}

void ReadTypeAttributes(const xc::DOMElement& node, Element& element) {
  switch (element.type) {
    case ElementType::Integer:
      ReadIntegerAttributes(node, element);
      break;
    case ElementType::ScaledInteger:
      ReadScaledIntegerAttributes(node, element);
      break;
    case ElementType::Float:
      ReadFloatAttributes(node, element);
      break;
    case ElementType::String:
      element.text = TextOf(node);
      break;
    case ElementType::Blob:
    case ElementType::CompressedVector:
      ReadSectionAttributes(node, element);
      break;
    case ElementType::Vector: {
      bool present = false;
      const std::string value = Attribute(node, "allowHeterogeneousChildren", present);
      // Only "1" and "true" switch this on; a missing attribute or another word leaves the vector
      // homogeneous.
      element.heterogeneous = present && (Trim(value) == "1" || Trim(value) == "true");
      break;
    }
    case ElementType::Structure:
      break;
  }
}

Element ReadElement(const xc::DOMElement& node, int depth);

void ReadChildren(const xc::DOMElement& node, int depth, Element& element) {
  for (const xc::DOMElement* child = node.getFirstElementChild(); child;
       child = child->getNextElementSibling()) {
    Element read = ReadElement(*child, depth + 1);
    // Find returns the first match, so a second child of the same name in a structure could not be
    // reached. Vectors are exempt, since their children share one name.
    if (element.type == ElementType::Structure && element.Find(read.name))
      throw Error("two children named " + read.name + " in " + element.name);
    element.children.push_back(std::move(read));
  }
}

Element ReadElement(const xc::DOMElement& node, int depth) {
  // The root has depth 0, so depths 0 to 64 are accepted and an element at depth 65 throws.
  if (depth > kMaxDepth) throw Error("elements nested too deep");
  Element element;
  element.name = ToUtf8(node.getTagName());
  if (!IsValidName(element.name)) throw Error("invalid element name '" + element.name + "'");
  bool present = false;
  const std::string type = Attribute(node, "type", present);
  // A missing `type` attribute ends in this error too.
  if (!FindElementType(type, element.type))
    throw Error("element " + element.name + " has unknown type '" + type + "'");
  ReadTypeAttributes(node, element);
  if (element.type == ElementType::Structure || element.type == ElementType::Vector ||
      element.type == ElementType::CompressedVector)
    ReadChildren(node, depth, element);
  // This check has to follow ReadChildren, because the prototype is itself a child element.
  if (element.type == ElementType::CompressedVector) {
    const Element* prototype = element.Find("prototype");
    if (!prototype) throw Error(element.name + " has no prototype");
  }
  return element;
}

}  // namespace

Document ParseDocument(std::string_view xml) {
  // Declared first so that it is destroyed last: the parser and its DOM are gone before Terminate
  // runs, and the catch blocks below can still convert Xerces messages.
  XercesSession session;
  ThrowingErrorHandler errors;
  EmptyResolver resolver;
  Document document;
  try {
    // The parser keeps only pointers to this object, the resolver and the error handler, so all
    // three are declared before it and outlive it.
    xc::SecurityManager security;
    // Entities declared inside the text itself are still expanded; this limit stops nested
    // definitions from growing without bound.
    security.setEntityExpansionLimit(100);
    xc::XercesDOMParser parser;
    parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(true);
    parser.setDoSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setSkipDTDValidation(true);
    parser.setDisableDefaultEntityResolution(true);
    // Entity references are replaced by their text. As separate nodes they would be skipped by
    // TextOf, and their content would be lost.
    parser.setCreateEntityReferenceNodes(false);
    parser.setSecurityManager(&security);
    parser.setEntityResolver(&resolver);
    parser.setErrorHandler(&errors);
    // The source reads the caller's bytes in place and does not own them, so `xml` must stay valid
    // until the parse ends.
    const xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "xml",
                                       false);
    parser.parse(source);
    const xc::DOMDocument* dom = parser.getDocument();
    const xc::DOMElement* root = dom ? dom->getDocumentElement() : nullptr;
    if (!root) throw Error("the XML has no root element");
    document.root = ReadElement(*root, 0);
    if (document.root.name != "e57Root" || document.root.type != ElementType::Structure)
      throw Error("the root element is not the structure e57Root");
    // Keeps the prefixes declared on the root: "xmlns:nor" loses its first six characters and is
    // stored as "nor". The default namespace has no colon and is passed over, as are declarations
    // on lower elements.
    const xc::DOMNamedNodeMap* attributes = root->getAttributes();
    for (XMLSize_t i = 0; attributes && i < attributes->getLength(); ++i) {
      const std::string name = ToUtf8(attributes->item(i)->getNodeName());
      if (name.rfind("xmlns:", 0) == 0)
        document.prefixes.emplace_back(name.substr(6), ToUtf8(attributes->item(i)->getNodeValue()));
    }
  } catch (const xc::XMLException& e) {
    throw Error("XML: " + ToUtf8(e.getMessage()));
  } catch (const xc::DOMException& e) {
    throw Error("XML: " + ToUtf8(e.getMessage()));
  } catch (const std::bad_alloc&) {
    throw Error("XML: out of memory");
  }
  return document;
}

}  // namespace e57
