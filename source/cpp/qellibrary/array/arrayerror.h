#pragma once
// The one reporter of every container failure: a fixed English text of the failure's kind, its numbers and
// the place that raised it, shown to the user in an "Error" box and written to the error log.
//
//   ReportArrayError({ArrayErrorKind::MakeArray, raiser::kArrayCreate}, count, sizeof(T));   // box + log
//   return false;
//
// Containers always report with kContainerReport and then return false; they never throw. The line that a
// report's tail states is the raiser's fixed number (raiser::), which hosts and support staff look up; the
// path is that of the file that raises it.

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

/// The fixed numbers of the containers' reports, by raiser. They stand in the report's tail in place of the
/// source line, so that a report reads the same in every build.
namespace raiser {
inline constexpr std::uint32_t kArrayCreate = 147;      ///< Array: not enough memory.
inline constexpr std::uint32_t kArrayRead = 574;        ///< Array: the stream failed while reading.
inline constexpr std::uint32_t kArrayWriteCount = 614;  ///< Array: a counted write beyond the count.
inline constexpr std::uint32_t kArrayWrite = 632;       ///< Array: the stream failed while writing.
inline constexpr std::uint32_t kArray2dCreate = 75;     ///< Grid: not enough memory.
inline constexpr std::uint32_t kArray3dCreate = 89;     ///< Level table: not enough memory.
inline constexpr std::uint32_t kArray3dLoad = 318;      ///< Level table: a cell column cannot be read.
inline constexpr std::uint32_t kArray3dSave = 357;      ///< Level table: a cell column cannot be written.
inline constexpr std::uint32_t kUserStructArray = 127;  ///< Record arrays: a record size of 0.
inline constexpr std::uint32_t kUserStructArray2dEmul = 132;
inline constexpr std::uint32_t kUserStructArrayPlus = 143;
inline constexpr std::uint32_t kUserStructArray2dCombined = 68;
}  // namespace raiser

/// The kind of a report together with its raiser: the fixed number that the tail states (0: the source
/// line of the call) and the file, taken where the kind is written.
struct ArrayErrorSite {
  ArrayErrorKind kind;
  std::uint32_t number = 0;
  std::source_location where;
  // Implicit on purpose: ReportArrayError(ArrayErrorKind::Read, ...) records the caller's line.
  ArrayErrorSite(ArrayErrorKind kind, std::source_location where = std::source_location::current())
      : kind(kind), where(where) {}
  ArrayErrorSite(ArrayErrorKind kind, std::uint32_t number,
                 std::source_location where = std::source_location::current())
      : kind(kind), number(number), where(where) {}
  std::uint32_t Line() const { return number != 0 ? number : where.line(); }
};

/// Reports with an explicit place and flags. Values are any integers, read as signed 64-bit numbers.
template <std::integral... Values>
void ReportArrayError(std::uint32_t line, const char* sourcePath, ReportFlags flags, ArrayErrorKind kind,
                      Values... values) {
  const std::array<std::int64_t, sizeof...(Values)> numbers{static_cast<std::int64_t>(values)...};
  ReportArrayErrorValues(line, sourcePath, flags, kind, numbers);
}

/// Reports a container failure of the site with kContainerReport.
template <std::integral... Values>
void ReportArrayError(ArrayErrorSite site, Values... values) {
  ReportArrayError(site.Line(), site.where.file_name(), kContainerReport, site.kind, values...);
}

}  // namespace qel
