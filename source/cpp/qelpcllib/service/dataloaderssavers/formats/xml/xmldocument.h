#pragma once
// A whole XML point file in memory, parsed in place. The parser recurses once per nesting level, so a
// document nested deeper than kMaxXmlDepth is refused before it is parsed.

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include <rapidxml/rapidxml.hpp>

#include "qellibrary/array/array.h"

namespace qpcd {

inline constexpr int kMaxXmlDepth = 256;

class XmlDocument {
 public:
  /// Reads the rest of the stream and parses it. False, with the reason in `error`, when the stream fails,
  /// memory is refused, the nesting is too deep or the parser rejects the text.
  bool Load(std::istream& stream, std::string& error);
  /// The first node of the document (its root element); null before a successful Load.
  rapidxml::xml_node<char>* Root() const { return document_ ? document_->first_node() : nullptr; }

  /// The text of an element (its first data node), empty without one.
  static std::string_view Text(const rapidxml::xml_node<char>* node) {
    return node ? std::string_view(node->value(), node->value_size()) : std::string_view();
  }
  /// The first child of `node` with exactly this name.
  static rapidxml::xml_node<char>* Child(rapidxml::xml_node<char>* node, std::string_view name) {
    return node ? node->first_node(name.data(), name.size()) : nullptr;
  }

 private:
  qel::Array<char> text_;
  std::unique_ptr<rapidxml::xml_document<char>> document_;
};

/// The deepest element nesting of an XML text up to its first NUL, passing over comments, processing
/// instructions, CDATA sections, declarations and quoted attribute values. Linear in the text's length.
int XmlNestingDepth(std::string_view text);

}  // namespace qpcd
