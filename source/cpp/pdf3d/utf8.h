#pragma once
// UTF-8, in which every name and label of a scene is held, decoded for the fonts, the PDF strings and the
// script.

#include <string>
#include <string_view>
#include <vector>

namespace pdf3d {

/// The code points of UTF-8 text. A byte that starts no valid sequence gives U+FFFD and the decoding goes on
/// with the next byte; a sequence that stands for a surrogate or for a value beyond U+10FFFF gives U+FFFD.
std::vector<char32_t> DecodeUtf8(std::string_view text);

/// The same text in UTF-16 code units, with surrogate pairs beyond U+FFFF.
std::u16string Utf16(std::string_view text);

}  // namespace pdf3d
