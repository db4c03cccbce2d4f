#pragma once
// Text at the boundaries: wide strings in memory, UTF-8 as narrow text, UTF-16 in stored records; byte sizes
// as text; the language of user-visible names.

#include <cstdint>
#include <string>
#include <string_view>

namespace qel {

/// Wide text of UTF-8 bytes; invalid sequences become U+FFFD, so odd input never stops a file from opening.
std::wstring ToWide(std::string_view text);
/// UTF-8 bytes of wide text; characters that are no Unicode scalar value become U+FFFD.
std::string ToNarrow(std::wstring_view text);
/// As above; a null pointer gives an empty string.
std::string ToNarrow(const wchar_t* text);

/// UTF-16 code units of wide text, with surrogate pairs above U+FFFF. Stored little-endian, as this machine
/// is.
std::u16string ToUtf16(std::wstring_view text);
/// Wide text of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::wstring FromUtf16(std::u16string_view text);

/// "1.50 KB": two decimals and the largest unit (B, KB, MB, GB, TB, PB in steps of 1024) that the magnitude
/// reaches.
std::string FormatByteSize(std::int64_t bytes);
std::wstring ByteSizeToString(std::int64_t bytes);
/// The head of a viewer library's statistics: used memory, limit, what remains and how many files of
/// `fileKind` are open, one "\r\n"-ended line each.
std::wstring MemoryStatisticsText(std::int64_t used, std::int64_t limit, std::wstring_view fileKind,
                                  std::size_t fileCount);

enum class Language : std::uint8_t { Japanese = 0, English = 1 };

/// The language of this library's user-visible names; Japanese until the host chooses.
Language MessageLanguage();
/// Chooses the language by the part of the tag before the first "-": exactly "en" or "ja". Any other tag
/// gives false and keeps the language.
bool SetMessageLanguage(std::wstring_view tag);

/// Picks the entry of a two-language text table, indexed [language].
template <class Text>
const Text& InLanguage(const Text (&texts)[2]) {
  return texts[static_cast<int>(MessageLanguage())];
}

}  // namespace qel
