#include "qelpcllib/service/dataloaderssavers/formats/txt/textnumbers.h"

#include <charconv>
#include <limits>

namespace qpcd {

namespace {

constexpr bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// The first position after white space, and past a sign (false for '-').
std::size_t SkipSpaceAndSign(std::string_view line, std::size_t at, bool& negative) {
  while (at < line.size() && IsSpace(line[at])) ++at;
  negative = false;
  if (at < line.size() && (line[at] == '+' || line[at] == '-')) {
    negative = line[at] == '-';
    ++at;
  }
  return at;
}

/// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// Plain decimals ("-123.456") of at most 15 significant digits: the digits as an integer divided by an
/// exact power of ten, which IEEE division rounds correctly, so the result is the one from_chars gives. False
/// for anything else (exponents, more digits, "inf"), which the full conversion then reads.
bool FastDecimal(const char* first, const char* last, double& value, const char*& end) {
  std::uint64_t digits = 0;
  int count = 0;
  int fraction = 0;
  const char* p = first;
  for (; p < last && *p >= '0' && *p <= '9'; ++p, ++count)
    digits = digits * 10 + static_cast<unsigned>(*p - '0');
  if (p < last && *p == '.') {
    for (++p; p < last && *p >= '0' && *p <= '9'; ++p, ++count, ++fraction)
      digits = digits * 10 + static_cast<unsigned>(*p - '0');
  }
  if (count == 0 || count > 15 || (p < last && (*p == 'e' || *p == 'E'))) return false;
  value = static_cast<double>(digits) / kExactPowersOfTen[fraction];
  end = p;
  return true;
}

}  // namespace

ParsedNumber<double> ParseReal(std::string_view line, std::size_t position) {
  ParsedNumber<double> result;
  result.end = position;
  bool negative = false;
  const std::size_t start = SkipSpaceAndSign(line, position, negative);
  if (start >= line.size()) return result;
  // from_chars takes neither a leading '+' nor a second sign: the sign was taken above.
  if (line[start] == '+' || line[start] == '-') return result;
  double value = 0.0;
  const char* first = line.data() + start;
  const char* fastEnd = nullptr;
  if (FastDecimal(first, line.data() + line.size(), value, fastEnd)) {
    result.value = negative ? -value : value;
    result.end = static_cast<std::size_t>(fastEnd - line.data());
    result.found = true;
    return result;
  }
  const auto [ptr, ec] = std::from_chars(first, line.data() + line.size(), value);
  if (ptr == first) return result;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: as the C conversion, the largest magnitude or zero.
    bool tiny = false;
    for (const char* p = first; p < ptr; ++p)
      if (*p == 'e' || *p == 'E') tiny = p + 1 < ptr && p[1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  result.value = negative ? -value : value;
  result.end = static_cast<std::size_t>(ptr - line.data());
  result.found = true;
  return result;
}

ParsedNumber<std::int64_t> ParseInteger(std::string_view line, std::size_t position) {
  ParsedNumber<std::int64_t> result;
  result.end = position;
  bool negative = false;
  std::size_t at = SkipSpaceAndSign(line, position, negative);
  if (at >= line.size() || line[at] < '0' || line[at] > '9') return result;
  // Accumulate the magnitude, saturating instead of wrapping.
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t magnitude = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    const std::uint64_t digit = static_cast<std::uint64_t>(line[at] - '0');
    magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
  }
  if (negative)
    result.value =
        magnitude >= limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  else
    result.value =
        magnitude >= limit ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(magnitude);
  result.end = at;
  result.found = true;
  return result;
}

}  // namespace qpcd
