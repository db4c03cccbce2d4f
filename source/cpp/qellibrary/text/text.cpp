#include "qellibrary/text/text.h"

#include <array>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"

namespace qel {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

Language& CurrentLanguage() {
  static Language language = Language::Japanese;
  return language;
}

}  // namespace

std::wstring ToWide(std::string_view text) { return platform::FromNative(text); }

std::string ToNarrow(std::wstring_view text) { return platform::NativePath(text); }

std::string ToNarrow(const wchar_t* text) { return text ? ToNarrow(std::wstring_view(text)) : std::string(); }

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    auto c = static_cast<std::uint32_t>(w);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return out;
}

std::wstring FromUtf16(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out += static_cast<wchar_t>(high || low ? kReplacement : unit);
    }
  }
  return out;
}

std::string FormatByteSize(std::int64_t bytes) {
  struct Unit {
    const char* name;
    std::int64_t size;
  };
  static constexpr std::array<Unit, 5> kUnits = {{{"PB", std::int64_t{1} << 50},
                                                  {"TB", std::int64_t{1} << 40},
                                                  {"GB", std::int64_t{1} << 30},
                                                  {"MB", std::int64_t{1} << 20},
                                                  {"KB", std::int64_t{1} << 10}}};
  for (const Unit& unit : kUnits) {
    if (bytes / unit.size != 0) {
      return fmt::format("{:0.2f} {}", static_cast<double>(bytes) * (1.0 / static_cast<double>(unit.size)),
                         unit.name);
    }
  }
  return fmt::format("{:0.2f} {}", static_cast<double>(bytes), "B");
}

std::wstring ByteSizeToString(std::int64_t bytes) {
  const std::string text = FormatByteSize(bytes);
  return std::wstring(text.begin(), text.end());
}

Language MessageLanguage() { return CurrentLanguage(); }

bool SetMessageLanguage(std::wstring_view tag) {
  std::vector<std::wstring> parts;
  Split(tag, L'-', parts);
  if (parts.front() == L"en") {
    CurrentLanguage() = Language::English;
    return true;
  }
  if (parts.front() == L"ja") {
    CurrentLanguage() = Language::Japanese;
    return true;
  }
  return false;
}

}  // namespace qel
