/*
 * Converts between code points and UTF-8 or UTF-16. DecodeUtf8 and IsValidUtf8 walk the bytes
 * through the same DecodeOne, so they agree on what is malformed: one writes a replacement, the
 * other stops. The two encoders replace a non-scalar value before they choose a length, so what
 * they append is well-formed.
 */
#include "platform/unicode.h"

#include <array>
#include <cstdint>

namespace qel::unicode {
namespace {

/// The code point of the sequence at bytes[i], or none; `length` receives the bytes it takes (1 when
/// invalid).
bool DecodeOne(std::string_view bytes, std::size_t i, char32_t& c, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(bytes[i]);
  length = 1;
  if (lead < 0x80) {
    c = lead;
    return true;
  }
  // The lead's top bits give the size; a stray continuation byte such as 0x82 matches none and
  // gets 0.
  const std::size_t size = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (size == 0 || i + size > bytes.size()) return false;
  // Keeps the lead's payload bits: the mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  char32_t value = lead & (0x7F >> size);
  for (std::size_t k = 1; k < size; ++k) {
    const auto next = static_cast<unsigned char>(bytes[i + k]);
    // length is still 1 here, so decoding resumes at the very next byte: E2 82 41 gives two U+FFFD
    // and then A.
    if ((next & 0xC0) != 0x80) return false;
    value = (value << 6) | (next & 0x3F);
  }
  // Overlong forms are as invalid as broken sequences.
  static constexpr std::array<char32_t, 5> kLeast = {0, 0, 0x80, 0x800, 0x10000};
  // C0 80 would give 0, below the 0x80 that two bytes must reach.
  if (value < kLeast[size] || !IsScalarValue(value)) return false;
  c = value;
  length = size;
  return true;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (!IsScalarValue(c)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (!IsScalarValue(c)) c = kReplacement;
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten DE00.
  c -= 0x10000;
  out += static_cast<char16_t>(0xD800 + (c >> 10));
  out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

std::u32string DecodeUtf8(std::string_view bytes) {
  std::u32string out;
  // A code point takes at least one byte, so this is enough.
  out.reserve(bytes.size());
  for (std::size_t i = 0, length = 0; i < bytes.size(); i += length) {
    char32_t c = 0;
    out += DecodeOne(bytes, i, c, length) ? c : kReplacement;
  }
  return out;
}

std::u32string DecodeUtf16(std::u16string_view units) {
  std::u32string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    // The bound is tested before the next unit is read; a high half at the end is a lone one.
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      out += IsScalarValue(unit) ? static_cast<char32_t>(unit) : kReplacement;
    }
  }
  return out;
}

// Empty input is valid, and so is an encoded U+FFFD, which DecodeUtf8's result could not tell from
// a replacement.
bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0, length = 0; i < bytes.size(); i += length) {
    char32_t c = 0;
    if (!DecodeOne(bytes, i, c, length)) return false;
  }
  return true;
}

}  // namespace qel::unicode
