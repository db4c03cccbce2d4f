#pragma once
// The format code that a point file's extension selects, and the text-column keyword lookup of the writer.

#include <cstdint>
#include <string_view>

namespace qpcd {

enum PointFileFormat : std::int32_t {
  FormatNone = 0,  ///< Never the result of GetPointFileFormat.
  FormatPoi = 1,
  FormatDat = 2,
  FormatLas = 3,
  FormatText = 4,  ///< Every extension that names no other format.
  FormatQpcd = 5,
  FormatXml = 6,
  FormatQpoi = 7,
  FormatE57 = 8,
  FormatDbr = 9,
  FormatDbr2 = 10,
  FormatElas = 11,
};

/// The code of the path's extension: the last path element's text after its last '.', lower-cased as ASCII;
/// FormatText when it names no format or there is no dot.
PointFileFormat GetPointFileFormat(std::wstring_view path);

/// Whether points of this format carry their stored flag byte through; every other format gives 0xC0.
constexpr bool KeepsFlagByte(std::int32_t format) { return format == FormatQpcd || format == FormatQpoi; }

/// Index 0 to 13 of the name in TextColumnKeywords (exact; the last equal entry); -1 when absent.
std::int32_t LookupNameIndex(std::wstring_view name);

}  // namespace qpcd
