/*
 * Converts text between the wide strings held in memory and the UTF-8 or UTF-16 used outside it,
 * formats byte counts for display, and keeps the message language. The language is one
 * process-wide value: SetMessageLanguage changes it, and MessageLanguage, through which InLanguage
 * picks its table entry, reads it.
 */
#include "qellibrary/text/text.h"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/platform.h"
#include "platform/unicode.h"

namespace qel {
namespace {

Language& CurrentLanguage() {
  // Initialised on the first call, so it already holds a value when the constructor of another
  // static asks for it.
  static Language language = Language::Japanese;
  return language;
}

}  // namespace

std::wstring ToWide(std::string_view text) { return platform::FromNative(text); }

std::string ToNarrow(std::wstring_view text) { return platform::NativePath(text); }

std::string ToNarrow(const wchar_t* text) { return text ? ToNarrow(std::wstring_view(text)) : std::string(); }

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  // Only a lower bound: each wchar_t is taken as a whole code point, and one above U+FFFF, such as
  // U+1F600, becomes two units.
  out.reserve(text.size());
  for (wchar_t c : text) unicode::AppendUtf16(out, static_cast<char32_t>(c));
  return out;
}

std::wstring FromUtf16(std::u16string_view text) {
  const std::u32string points = unicode::DecodeUtf16(text);
  return std::wstring(points.begin(), points.end());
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
    // Integer division truncates towards zero, so the test goes by magnitude and works for
    // negative counts: 1536 / 1024 is 1 and gives "1.50 KB", -1536 gives "-1.50 KB", while 1023 /
    // 1024 is 0 and falls through to "1023.00 B".
    if (bytes / unit.size != 0) {
      return fmt::format("{:0.2f} {}", static_cast<double>(bytes) * (1.0 / static_cast<double>(unit.size)),
                         unit.name);
    }
  }
  return fmt::format("{:0.2f} {}", static_cast<double>(bytes), "B");
}

std::wstring ByteSizeToString(std::int64_t bytes) {
  const std::string text = FormatByteSize(bytes);
  // The formatted text is pure ASCII, so widening it char by char is exact.
  return std::wstring(text.begin(), text.end());
}

std::wstring MemoryStatisticsText(std::int64_t used, std::int64_t limit, std::wstring_view fileKind,
                                  std::size_t fileCount) {
  // Use above the limit makes the remainder negative, which is shown with a minus sign.
  return L"Used Memory: " + ByteSizeToString(used) + L"\r\nMemory Limit: " + ByteSizeToString(limit) +
         L"\r\nMemory Remains: " + ByteSizeToString(limit - used) + L"\r\n" + std::wstring(fileKind) +
         L" File Count: " + std::to_wstring(fileCount) + L"\r\n";
}

Language MessageLanguage() { return CurrentLanguage(); }

bool SetMessageLanguage(std::wstring_view tag) {
  // The language is the tag's part before the first "-", also when nothing follows the dash ("en-"), which a
  // path split would keep whole.
  const std::wstring_view language = tag.substr(0, tag.find(L'-'));
  if (language == L"en") {
    CurrentLanguage() = Language::English;
    return true;
  }
  if (language == L"ja") {
    CurrentLanguage() = Language::Japanese;
    return true;
  }
  return false;
}

}  // namespace qel
