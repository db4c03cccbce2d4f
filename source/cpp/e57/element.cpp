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

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <system_error>

#include "e57/pages.h"

namespace e57 {

namespace xc = xercesc;

namespace {

// ---- text ----

std::string ToUtf8(const XMLCh* text) {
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

std::int64_t ParseInteger(std::string_view text, std::string_view what) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    throw Error("bad integer '" + std::string(text) + "' in " + std::string(what));
  return value;
}

std::uint64_t ParseUnsigned(std::string_view text, std::string_view what) {
  text = Trim(text);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw Error("bad count '" + std::string(text) + "' in " + std::string(what));
  return value;
}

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
  XercesSession() {
    try {
      xc::XMLPlatformUtils::Initialize();
    } catch (const xc::XMLException& e) {
      throw Error("XML parser cannot start: " + ToUtf8(e.getMessage()));
    }
  }
  ~XercesSession() { xc::XMLPlatformUtils::Terminate(); }
  XercesSession(const XercesSession&) = delete;
  XercesSession& operator=(const XercesSession&) = delete;
};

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
    return new xc::MemBufInputSource(kNothing, 0, "external", false);
  }
};

std::string Attribute(const xc::DOMElement& node, std::string_view name, bool& present) {
  const xc::DOMAttr* attribute = node.getAttributeNode(Utf16(name));
  present = attribute != nullptr;
  return present ? ToUtf8(attribute->getValue()) : std::string();
}

std::string TextOf(const xc::DOMElement& node) {
  std::string text;
  for (const xc::DOMNode* child = node.getFirstChild(); child; child = child->getNextSibling()) {
    const auto kind = child->getNodeType();
    if (kind == xc::DOMNode::TEXT_NODE || kind == xc::DOMNode::CDATA_SECTION_NODE)
      text += ToUtf8(child->getNodeValue());
  }
  return text;
}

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

std::string_view TypeName(ElementType type) {
  for (const auto& [name, value] : kTypeNames)
    if (value == type) return name;
  return "Structure";
}

// Deep enough for any real tree; stops a hostile nesting from exhausting the stack.
constexpr int kMaxDepth = 64;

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

Element ReadElement(const xc::DOMElement& node, int depth) {
  if (depth > kMaxDepth) throw Error("elements nested too deep");
  Element element;
  element.name = ToUtf8(node.getTagName());
  if (!IsValidName(element.name)) throw Error("invalid element name '" + element.name + "'");
  bool present = false;
  const std::string type = Attribute(node, "type", present);
  const auto known =
      std::find_if(kTypeNames.begin(), kTypeNames.end(), [&](const auto& t) { return t.first == type; });
  if (known == kTypeNames.end()) throw Error("element " + element.name + " has unknown type '" + type + "'");
  element.type = known->second;

  switch (element.type) {
    case ElementType::Integer:
      ReadIntegerAttributes(node, element);
      break;
    case ElementType::ScaledInteger: {
      ReadIntegerAttributes(node, element);
      std::string value = Attribute(node, "scale", present);
      if (present) element.scale = ParseReal(value, element.name);
      value = Attribute(node, "offset", present);
      if (present) element.offset = ParseReal(value, element.name);
      break;
    }
    case ElementType::Float: {
      const std::string precision = Attribute(node, "precision", present);
      if (present && precision != "single" && precision != "double")
        throw Error("element " + element.name + " has precision '" + precision + "'");
      element.singlePrecision = precision == "single";
      if (element.singlePrecision) element.realMinimum = -FLT_MAX, element.realMaximum = FLT_MAX;
      std::string value = Attribute(node, "minimum", present);
      if (present) element.realMinimum = ParseReal(value, element.name);
      value = Attribute(node, "maximum", present);
      if (present) element.realMaximum = ParseReal(value, element.name);
      const std::string text = TextOf(node);
      element.real = Trim(text).empty() ? 0.0 : ParseReal(text, element.name);
      break;
    }
    case ElementType::String:
      element.text = TextOf(node);
      break;
    case ElementType::Blob:
    case ElementType::CompressedVector: {
      element.fileOffset =
          ParseUnsigned(Attribute(node, "fileOffset", present), element.name + " fileOffset");
      if (!present) throw Error(element.name + " has no fileOffset");
      const char* countName = element.type == ElementType::Blob ? "length" : "recordCount";
      element.count = ParseUnsigned(Attribute(node, countName, present), element.name + " " + countName);
      if (!present) throw Error(element.name + " has no " + countName);
      break;
    }
    case ElementType::Vector: {
      const std::string value = Attribute(node, "allowHeterogeneousChildren", present);
      element.heterogeneous = present && (Trim(value) == "1" || Trim(value) == "true");
      break;
    }
    case ElementType::Structure:
      break;
  }

  if (element.type == ElementType::Structure || element.type == ElementType::Vector ||
      element.type == ElementType::CompressedVector) {
    for (const xc::DOMElement* child = node.getFirstElementChild(); child;
         child = child->getNextElementSibling()) {
      Element read = ReadElement(*child, depth + 1);
      if (element.type == ElementType::Structure && element.Find(read.name))
        throw Error("two children named " + read.name + " in " + element.name);
      element.children.push_back(std::move(read));
    }
  }
  if (element.type == ElementType::CompressedVector) {
    const Element* prototype = element.Find("prototype");
    if (!prototype) throw Error(element.name + " has no prototype");
  }
  return element;
}

// ---- writing ----

void AppendNumber(std::string& out, double value) {
  std::array<char, 32> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc()) throw Error("cannot print a number");
  out.append(buffer.data(), end);
}

void AppendInteger(std::string& out, std::int64_t value) {
  std::array<char, 24> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  out.append(buffer.data(), end);
}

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

void CheckPrefix(const Document& document, std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view prefix = name.substr(0, colon);
  for (const auto& [declared, uri] : document.prefixes)
    if (declared == prefix) return;
  throw Error("prefix of " + std::string(name) + " is not declared");
}

void WriteElement(const Document& document, const Element& element, int depth, std::string& out) {
  if (!IsValidName(element.name)) throw Error("invalid element name '" + element.name + "'");
  CheckPrefix(document, element.name);
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += '<';
  out += element.name;
  out += " type=\"";
  out += TypeName(element.type);
  out += '"';
  if (depth == 0) {
    out += " xmlns=\"";
    out += kNamespace;
    out += '"';
    for (const auto& [prefix, uri] : document.prefixes) {
      if (!IsValidName(prefix) || prefix.find(':') != std::string::npos)
        throw Error("invalid prefix '" + prefix + "'");
      out += " xmlns:" + prefix + "=\"";
      AppendEscaped(out, uri);
      out += '"';
    }
  }
  const auto attribute = [&](std::string_view name, auto value) {
    out += ' ';
    out += name;
    out += "=\"";
    if constexpr (std::is_same_v<decltype(value), double>)
      AppendNumber(out, value);
    else
      out += std::to_string(value);
    out += '"';
  };
  std::string content;
  bool hasChildren = false;
  switch (element.type) {
    case ElementType::Integer:
    case ElementType::ScaledInteger:
      if (element.minimum > element.maximum) throw Error("minimum above maximum in " + element.name);
      if (element.integer < element.minimum || element.integer > element.maximum)
        throw Error("value of " + element.name + " lies outside its limits");
      attribute("minimum", element.minimum);
      attribute("maximum", element.maximum);
      if (element.type == ElementType::ScaledInteger) {
        attribute("scale", element.scale);
        attribute("offset", element.offset);
      }
      AppendInteger(content, element.integer);
      break;
    case ElementType::Float:
      out += element.singlePrecision ? " precision=\"single\"" : " precision=\"double\"";
      attribute("minimum", element.realMinimum);
      attribute("maximum", element.realMaximum);
      AppendNumber(content, element.singlePrecision ? static_cast<double>(static_cast<float>(element.real))
                                                    : element.real);
      break;
    case ElementType::String:
      if (!qel::unicode::IsValidUtf8(element.text)) throw Error("text of " + element.name + " is not UTF-8");
      for (char c : element.text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
          throw Error("text of " + element.name + " holds a control character");
      AppendEscaped(content, element.text);
      break;
    case ElementType::Blob:
      attribute("fileOffset", element.fileOffset);
      attribute("length", element.count);
      break;
    case ElementType::CompressedVector:
      attribute("fileOffset", element.fileOffset);
      attribute("recordCount", element.count);
      hasChildren = true;
      break;
    case ElementType::Vector:
      out +=
          element.heterogeneous ? " allowHeterogeneousChildren=\"1\"" : " allowHeterogeneousChildren=\"0\"";
      hasChildren = true;
      break;
    case ElementType::Structure:
      hasChildren = true;
      break;
  }
  if (hasChildren && !element.children.empty()) {
    out += ">\n";
    for (const Element& child : element.children) {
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
  if (singlePrecision) element.realMinimum = -FLT_MAX, element.realMaximum = FLT_MAX;
  return element;
}

Element& Element::Add(Element child) {
  children.push_back(std::move(child));
  return children.back();
}

bool IsValidName(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return IsPlainName(name);
  return IsPlainName(name.substr(0, colon)) && IsPlainName(name.substr(colon + 1));
}

Document ParseDocument(std::string_view xml) {
  XercesSession session;
  ThrowingErrorHandler errors;
  EmptyResolver resolver;
  Document document;
  try {
    xc::SecurityManager security;
    security.setEntityExpansionLimit(100);
    xc::XercesDOMParser parser;
    parser.setValidationScheme(xc::XercesDOMParser::Val_Never);
    parser.setDoNamespaces(true);
    parser.setDoSchema(false);
    parser.setLoadExternalDTD(false);
    parser.setSkipDTDValidation(true);
    parser.setDisableDefaultEntityResolution(true);
    parser.setCreateEntityReferenceNodes(false);
    parser.setSecurityManager(&security);
    parser.setEntityResolver(&resolver);
    parser.setErrorHandler(&errors);
    const xc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "xml",
                                       false);
    parser.parse(source);
    const xc::DOMDocument* dom = parser.getDocument();
    const xc::DOMElement* root = dom ? dom->getDocumentElement() : nullptr;
    if (!root) throw Error("the XML has no root element");
    document.root = ReadElement(*root, 0);
    if (document.root.name != "e57Root" || document.root.type != ElementType::Structure)
      throw Error("the root element is not the structure e57Root");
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

std::string WriteDocument(const Document& document) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  WriteElement(document, document.root, 0, out);
  return out;
}

}  // namespace e57
