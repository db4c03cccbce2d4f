/*
 * Decodes UTF-8 into code points and re-encodes them as UTF-16, with U+FFFD in place of what
 * cannot be decoded.
 */
#include "pdf3d/utf8.h"

namespace pdf3d {

std::vector<char32_t> DecodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length; 0 marks a stray continuation byte or an
    // impossible lead.
    const int length = byte < 0x80         ? 1
                       : (byte >> 5) == 6  ? 2
                       : (byte >> 4) == 14 ? 3
                       : (byte >> 3) == 30 ? 4
                                           : 0;
    char32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next >> 6) == 2;
      code = (code << 6) | (next & 0x3F);
    }
    const bool unicode = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    out.push_back(valid && unicode ? code : U'\uFFFD');
    // After a malformed sequence only one byte is skipped, so a valid character right behind it is
    // still found.
    i += valid ? length : 1;
  }
  return out;
}

std::u16string Utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char32_t code : DecodeUtf8(text)) {
    // U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D DE00.
    if (code >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
  }
  return out;
}

}  // namespace pdf3d
