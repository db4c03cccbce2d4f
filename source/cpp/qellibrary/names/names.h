#pragma once
// Names of the small enumerations that show in generated text: byte descriptions of files, user-struct header
// dumps and viewer statistics. A table is indexed by the code it names; nothing looks a name up backwards.
//
// The tables are constant data, so every library that includes this header holds its own copy, complete
// before any static initialiser of that library can read it.
//
//   std::wstring text = L"colorMode=" + std::wstring(qel::NameOf(qel::ColorRampModeNames, mode));

#include <array>
#include <cstdint>
#include <string_view>

namespace qel {

using NameTableEntry = std::wstring_view;

/// Colour-ramp modes, indexed by `ColorRampMode`.
inline constexpr std::array<NameTableEntry, 4> ColorRampModeNames{L"Rainbow", L"Monochrome",
                                                                  L"LasClassification", L"Test"};

/// Point kinds, indexed by the low four bits of a point's flag byte. The spare codes are numbered from 2.
inline constexpr std::array<NameTableEntry, 16> PointKindNames{
    L"Manual",    L"GroundSurface", L"GridSampling",     L"NearestPoints",      L"Trash",
    L"Buildings", L"BottomSurface", L"HeightDifference", L"AdditionalVariable", L"Regression",
    L"Histogram", L"Color",         L"Height",           L"reserved2",          L"reserved3",
    L"reserved4"};

/// User-struct data types, indexed by a field's `dataType` code.
inline constexpr std::array<NameTableEntry, 10> DataTypeNames{
    L"Int8", L"Int16", L"Int32", L"Int64", L"Uint8", L"Uint16", L"Uint32", L"Uint64", L"Float", L"Double"};

/// The name of `code` in `table`; empty for a code the table does not name (a damaged file, say).
template <std::size_t N>
constexpr NameTableEntry NameOf(const std::array<NameTableEntry, N>& table, std::uint64_t code) {
  return code < N ? table[code] : NameTableEntry{};
}

}  // namespace qel

namespace qtrm {

/// Mesh pools of the triangle-mesh viewer, in the order its statistics list them.
inline constexpr std::array<qel::NameTableEntry, 3> MeshPoolTypeNames{L"Usual", L"Colored", L"Hidden"};

}  // namespace qtrm
