/*
 * Converts between UTF-8 and wide strings, and picks and prints units of length. Wide and Narrow
 * work by bit arithmetic alone, so the locale plays no part.
 */
#include "text.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace demo {

std::wstring Wide(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::wstring wide;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the sequence length; 0 marks a continuation byte or other
    // byte that can't start one.
    const int length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
    char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // A sequence cut off by the end of the path is invalid, which also keeps the loop from reading
    // past it.
    bool valid = length > 0 && i + length <= bytes.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
      code = code << 6 | (next & 0x3F);
    }
    wide += valid ? static_cast<wchar_t>(code) : static_cast<wchar_t>(lead);
    // After an invalid sequence only its first byte is consumed, so decoding resumes at the very
    // next one.
    i += valid ? length : 1;
  }
  return wide;
}

std::string Narrow(const std::wstring& text) {
  std::string bytes;
  for (const wchar_t c : text) {
    const auto code = static_cast<char32_t>(c);
    if (code < 0x80) {
      bytes += static_cast<char>(code);
    } else if (code < 0x800) {
      // For example 0xB2, the superscript two, becomes C2 B2.
      bytes += static_cast<char>(0xC0 | code >> 6);
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes += static_cast<char>(0xE0 | code >> 12);
      bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | code >> 18);
      bytes += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      bytes += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return bytes;
}

Units Units::Metres() { return {"m", "m", "m²", true}; }

Units Units::Unnamed() { return {"height units", "units", "units²", false}; }

std::string Units::Distance(double length) const {
  std::array<char, 64> text{};
  if (metres) {
    std::snprintf(text.data(), text.size(), "%.2f km", length / 1000);
  } else {
    // The parameter hides the member of the same name, so the unit needs `this->`.
    std::snprintf(text.data(), text.size(), "%.0f %s", length, this->length);
  }
  return text.data();
}

Units UnitsOf(const std::vector<std::filesystem::path>& points) {
  // The extension as the libraries read it: ASCII letters in either case.
  const auto isE57 = [](const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == ".e57";
  };
  // all_of holds for an empty list, so without the first test no files at all would count as
  // metres.
  return !points.empty() && std::ranges::all_of(points, isE57) ? Units::Metres() : Units::Unnamed();
}

}  // namespace demo
