#pragma once
// The one reporter of every container failure: a fixed English text of the failure's kind, its numbers and
// the place that raised it, shown to the user in an "Error" box and written to the error log.
//
//   ReportArrayError(ArrayErrorKind::MakeArray, count, sizeof(T));   // box + log, at this line
//   return false;
//
// Containers always report with kContainerReport and then return false; they never throw.

#include <array>
#include <concepts>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace qel {

/// What went wrong; the number is the kind's code in the report vocabulary.
enum class ArrayErrorKind : std::int8_t {
  MakeArray = 0,    ///< count, item size: not enough memory for a one-dimensional array.
  MakeArray2d = 1,  ///< size x, size y, item size.
  MakeArray3d = 2,  ///< size x, size y, size z, item size.
  Delete1d = 3,     ///< Freeing the elements failed.
  Delete2d = 4,
  Delete3d = 5,
  Access = 6,         ///< index, size.
  Access2d = 7,       ///< x, y, size x, size y.
  Access3d = 8,       ///< x, y, z, size x, size y, size z.
  AccessAt = 9,       ///< element, position, size.
  AccessAt2d = 10,    ///< x, y, position, size x, size y.
  Copy = 11,          ///< source index, source size, target index, target size.
  Copy1dTo2d = 12,    ///< source index, source size, target x, y, size x, size y.
  Copy2dTo1d = 13,    ///< source x, y, size x, size y, target index, target size.
  Copy2d = 14,        ///< source x, y, size x, size y, target x, y, size x, size y.
  Read = 15,          ///< byte count, position (-1: the current one).
  ReadBlock = 16,     ///< block, block count.
  ReadBlock2d = 17,   ///< i, j, count i, count j.
  Write = 18,         ///< byte count, position (-1: the current one).
  WriteBlock = 19,    ///< block, block count.
  WriteBlock2d = 20,  ///< i, j, count i, count j.
  NotEqual = 21,      ///< The only text without the location tail.
  ZeroItemSize = 22,
  NotInitialized = 23,
};

/// What a report does with its text.
enum class ReportFlags : std::uint8_t {
  None = 0,
  Show = 0x02,   ///< Message box titled "Error".
  Log = 0x04,    ///< One entry in the error log (the text may span lines).
  Throw = 0x08,  ///< After the rest, throws the text as qel::FatalError.
};
constexpr ReportFlags operator|(ReportFlags a, ReportFlags b) {
  return static_cast<ReportFlags>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool Has(ReportFlags flags, ReportFlags bit) {
  return (static_cast<std::uint8_t>(flags) & static_cast<std::uint8_t>(bit)) != 0;
}
/// What every container passes: the user sees the box, the log keeps the text, the caller gets false.
inline constexpr ReportFlags kContainerReport = ReportFlags::Show | ReportFlags::Log;

/// The full text of a report: the kind's text with its values, then (except for NotEqual) a line feed and
/// "Error at line {line} in \"{sourcePath}\"". Missing values count as 0; a kind outside the vocabulary
/// gives an empty text. The creation kinds state `availableMemory` and the shortfall in bytes and in GB.
std::string FormatArrayError(ArrayErrorKind kind, std::span<const std::int64_t> values, std::uint32_t line,
                             std::string_view sourcePath, std::uint64_t availableMemory);

/// Builds the text (the creation kinds read the available memory now) and shows, logs and throws it as
/// `flags` ask. Flags None does nothing at all.
void ReportArrayErrorValues(std::uint32_t line, const char* sourcePath, ReportFlags flags,
                            ArrayErrorKind kind, std::span<const std::int64_t> values);

/// The kind of a report together with the place of the call, taken where the kind is written.
struct ArrayErrorSite {
  ArrayErrorKind kind;
  std::source_location where;
  // Implicit on purpose: ReportArrayError(ArrayErrorKind::Read, ...) records the caller's line.
  ArrayErrorSite(ArrayErrorKind kind, std::source_location where = std::source_location::current())
      : kind(kind), where(where) {}
};

/// Reports with an explicit place and flags. Values are any integers, read as signed 64-bit numbers.
template <std::integral... Values>
void ReportArrayError(std::uint32_t line, const char* sourcePath, ReportFlags flags, ArrayErrorKind kind,
                      Values... values) {
  const std::array<std::int64_t, sizeof...(Values)> numbers{static_cast<std::int64_t>(values)...};
  ReportArrayErrorValues(line, sourcePath, flags, kind, numbers);
}

/// Reports a container failure at the caller's line with kContainerReport.
template <std::integral... Values>
void ReportArrayError(ArrayErrorSite site, Values... values) {
  ReportArrayError(site.where.line(), site.where.file_name(), kContainerReport, site.kind, values...);
}

}  // namespace qel
