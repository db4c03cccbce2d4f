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
