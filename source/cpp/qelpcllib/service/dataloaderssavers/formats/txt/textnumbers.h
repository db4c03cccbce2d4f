#pragma once
// Number texts of delimited point files, read and written without the locale: a host that sets a locale
// with a decimal comma must get the same points.

#include <cstdint>
#include <string_view>

namespace qpcd {

/// A number read at a position of a line: its value and the position after it. A text that does not begin
/// with a number gives 0 and leaves the position where it was.
template <typename T>
struct ParsedNumber {
  T value = 0;
  std::size_t end = 0;
  bool found = false;
};

/// A real number as the standard decimal conversion reads it: white space, an optional sign, digits with an
/// optional fraction and exponent (also "inf" and "nan").
ParsedNumber<double> ParseReal(std::string_view line, std::size_t position);
/// White space, an optional sign and decimal digits; the value saturates at the limits of 64 bits.
ParsedNumber<std::int64_t> ParseInteger(std::string_view line, std::size_t position);

}  // namespace qpcd
