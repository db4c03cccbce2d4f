#pragma once
// Unicode transformation formats, written once for every layer: the kernel's UTF-8 paths, the UTF-16 of
// stored records and of XML parsers, the code points of fonts. Decoding never fails: a sequence that is
// invalid, overlong, a surrogate or beyond U+10FFFF becomes U+FFFD, so that odd input cannot stop a file from
// opening.

#include <string>
#include <string_view>

namespace qel::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

/// True for the values that Unicode assigns to characters: up to U+10FFFF, surrogates excluded.
constexpr bool IsScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

/// Appends the UTF-8 bytes of `c`; a value that is no scalar value is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);
/// Appends the UTF-16 code units of `c`, a surrogate pair beyond U+FFFF; no scalar value gives U+FFFD.
void AppendUtf16(std::u16string& out, char32_t c);

/// The code points of UTF-8 bytes.
std::u32string DecodeUtf8(std::string_view bytes);
/// The code points of UTF-16 code units; a lone surrogate becomes U+FFFD.
std::u32string DecodeUtf16(std::u16string_view units);
/// True when the bytes are well-formed UTF-8 throughout.
bool IsValidUtf8(std::string_view bytes);

}  // namespace qel::unicode
