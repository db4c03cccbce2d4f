#pragma once
// The fixed names by which the point-file readers and writers recognise text columns, E57 point fields and
// the elements of elevation-model XML. Readers address entries by index, so the order is part of the
// contract.

#include <array>
#include <cstdint>
#include <string_view>

namespace qpcd {

/// Column codes of delimited text files. Codes 0 and up number the additional per-point fields.
enum TextColumnCode : std::int32_t {
  ColumnSkip = -1,
  ColumnX = -2,  ///< Carries the point's y coordinate.
  ColumnY = -3,  ///< Carries the point's x coordinate.
  ColumnZ = -4,
  ColumnRed = -5,
  ColumnGreen = -6,
  ColumnBlue = -7,
};

/// Upper- and lower-case form of each keyword side by side.
inline constexpr std::array<std::wstring_view, 14> TextColumnKeywords{
    L"X", L"x", L"Y", L"y", L"Z", L"z", L"R", L"r", L"G", L"g", L"B", L"b", L"SKIP", L"skip"};
inline constexpr std::array<std::int32_t, 14> TextColumnKeywordCodes{
    ColumnX,   ColumnX,     ColumnY,     ColumnY,    ColumnZ,    ColumnZ,    ColumnRed,
    ColumnRed, ColumnGreen, ColumnGreen, ColumnBlue, ColumnBlue, ColumnSkip, ColumnSkip};

/// E57 point-record field names.
inline constexpr std::array<std::string_view, 12> E57FieldNames{"scan_number",
                                                                "cartesianInvalidState",
                                                                "sphericalInvalidState",
                                                                "cartesianX",
                                                                "cartesianY",
                                                                "cartesianZ",
                                                                "sphericalRange",
                                                                "sphericalElevation",
                                                                "sphericalAzimuth",
                                                                "colorRed",
                                                                "colorGreen",
                                                                "colorBlue"};
/// The per-point field that carries the scan number when an E57 file has several scans.
inline constexpr std::wstring_view E57ScanNumberName = L"scan_number";

/// Surface types a value of the elevation-model grid may carry: ground surface, other, inland water.
inline constexpr std::array<std::wstring_view, 3> GsiSurfaceTypeNames{L"地表面", L"その他", L"内水面"};
/// The same names as the bytes that the two encodings of those files hold; the reader compares bytes.
inline constexpr std::array<std::string_view, 3> GsiSurfaceTypeNamesUtf8{
    "\xE5\x9C\xB0\xE8\xA1\xA8\xE9\x9D\xA2", "\xE3\x81\x9D\xE3\x81\xAE\xE4\xBB\x96",
    "\xE5\x86\x85\xE6\xB0\xB4\xE9\x9D\xA2"};
inline constexpr std::array<std::string_view, 3> GsiSurfaceTypeNamesShiftJis{
    "\x92\x6E\x95\x5C\x96\xCA", "\x82\xBB\x82\xCC\x91\xBC", "\x93\xE0\x90\x85\x96\xCA"};

/// Element names of the elevation-model XML. The paths below the root are built from these indices.
enum GsiElement : int {
  GsiDem,
  GsiCoverage,
  GsiBoundedBy,
  GsiEnvelope,
  GsiLowerCorner,
  GsiUpperCorner,
  GsiGridDomain,
  GsiGrid,
  GsiLimits,
  GsiGridEnvelope,
  GsiLow,
  GsiHigh,
  GsiRangeSet,
  GsiDataBlock,
  GsiTupleList,
  GsiCoverageFunction,
  GsiGridFunction,
  GsiStartPoint,
};
inline constexpr std::array<std::string_view, 18> GsiDemElementNames{"DEM",
                                                                     "coverage",
                                                                     "gml:boundedBy",
                                                                     "gml:Envelope",
                                                                     "gml:lowerCorner",
                                                                     "gml:upperCorner",
                                                                     "gml:gridDomain",
                                                                     "gml:Grid",
                                                                     "gml:limits",
                                                                     "gml:GridEnvelope",
                                                                     "gml:low",
                                                                     "gml:high",
                                                                     "gml:rangeSet",
                                                                     "gml:DataBlock",
                                                                     "gml:tupleList",
                                                                     "gml:coverageFunction",
                                                                     "gml:GridFunction",
                                                                     "gml:startPoint"};
/// Between the surface type and the height of one value, and the two characters that end a value's line.
inline constexpr std::array<char, 3> GsiSeparators{',', '\r', '\n'};

}  // namespace qpcd
