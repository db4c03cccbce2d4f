#include "qelpcllib/service/dataloaderssavers/formats/xml/xmldocument.h"

#include <cstring>

namespace qpcd {

namespace {

/// The position after `end` searched from `p`, or the terminating NUL.
const char* After(const char* p, const char* end) {
  const char* found = std::strstr(p, end);
  return found ? found + std::strlen(end) : p + std::strlen(p);
}

}  // namespace

int XmlNestingDepth(const char* p) {
  int depth = 0;
  int deepest = 0;
  while (*p) {
    if (*p != '<') {
      ++p;
      continue;
    }
    if (std::strncmp(p, "<!--", 4) == 0) {
      p = After(p + 4, "-->");
    } else if (std::strncmp(p, "<![CDATA[", 9) == 0) {
      p = After(p + 9, "]]>");
    } else if (p[1] == '?' || p[1] == '!') {
      p = After(p + 2, ">");
    } else if (p[1] == '/') {
      --depth;
      p = After(p + 2, ">");
    } else {
      // An opening tag: find its end outside quoted values; "/>" closes it at once.
      char quote = 0;
      const char* q = p + 1;
      for (; *q; ++q) {
        if (quote) {
          if (*q == quote) quote = 0;
        } else if (*q == '"' || *q == '\'') {
          quote = *q;
        } else if (*q == '>') {
          break;
        }
      }
      const bool selfClosing = *q == '>' && q > p + 1 && q[-1] == '/';
      if (!selfClosing && ++depth > deepest) deepest = depth;
      p = *q ? q + 1 : q;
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
  if (XmlNestingDepth(text_.Data()) > kMaxXmlDepth) {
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
