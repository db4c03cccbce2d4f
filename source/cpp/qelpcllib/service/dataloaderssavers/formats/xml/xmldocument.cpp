#include "qelpcllib/service/dataloaderssavers/formats/xml/xmldocument.h"

#include <algorithm>

namespace qpcd {

namespace {

/// The position after the first `end` at or after `from`, or the end of the text. The search stays within
/// the text's known length: measuring the rest of a large file at every tag made the check quadratic.
std::size_t After(std::string_view text, std::size_t from, std::string_view end) {
  const std::size_t found = text.find(end, std::min(from, text.size()));
  return found == std::string_view::npos ? text.size() : found + end.size();
}

}  // namespace

int XmlNestingDepth(std::string_view text) {
  // The parser ends at the first NUL, and so does the count.
  text = text.substr(0, text.find('\0'));
  int depth = 0;
  int deepest = 0;
  std::size_t p = 0;
  while (p < text.size()) {
    if (text[p] != '<') {
      ++p;
      continue;
    }
    const std::string_view tag = text.substr(p);
    if (tag.starts_with("<!--")) {
      p = After(text, p + 4, "-->");
    } else if (tag.starts_with("<![CDATA[")) {
      p = After(text, p + 9, "]]>");
    } else if (tag.size() > 1 && (tag[1] == '?' || tag[1] == '!')) {
      p = After(text, p + 2, ">");
    } else if (tag.size() > 1 && tag[1] == '/') {
      --depth;
      p = After(text, p + 2, ">");
    } else {
      // An opening tag: find its end outside quoted values; "/>" closes it at once.
      char quote = 0;
      std::size_t q = p + 1;
      for (; q < text.size(); ++q) {
        const char c = text[q];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      const bool closed = q < text.size();
      const bool selfClosing = closed && q > p + 1 && text[q - 1] == '/';
      if (!selfClosing && ++depth > deepest) deepest = depth;
      p = closed ? q + 1 : q;
    }
  }
  return deepest;
}

bool XmlDocument::Load(std::istream& stream, std::string& error) {
  document_.reset();
  stream.clear();
  const std::streamoff start = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::streamoff end = stream.tellg();
  stream.seekg(start, std::ios::beg);
  if (stream.fail() || start < 0 || end < start) {
    error = "error reading stream";
    return false;
  }
  text_.Free();
  if (!text_.Create(static_cast<std::int64_t>(end - start) + 1)) {
    error = "not enough memory for the file";
    return false;
  }
  stream.read(text_.Data(), end - start);
  if (stream.gcount() != end - start) {
    error = "error reading stream";
    return false;
  }
  text_[end - start] = '\0';
  if (XmlNestingDepth({text_.Data(), static_cast<std::size_t>(end - start)}) > kMaxXmlDepth) {
    error = "elements nested too deep";
    return false;
  }
  auto document = std::make_unique<rapidxml::xml_document<char>>();
  try {
    document->parse<rapidxml::parse_default>(text_.Data());
  } catch (const rapidxml::parse_error& e) {
    error = e.what();
    return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  document_ = std::move(document);
  return true;
}

}  // namespace qpcd
