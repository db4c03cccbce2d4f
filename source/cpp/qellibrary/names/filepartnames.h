#pragma once
// Names of the parts of a point-cloud block file and of the sections of one block's data, for the byte
// descriptions that file dumps and comparison reports print.

#include "qellibrary/names/names.h"

namespace qpcd {

/// The parts of a point-cloud block file in file order, indexed by the part index. The last entry names the
/// end of the file: it has no size and never holds a byte.
inline constexpr std::array<qel::NameTableEntry, 9> FilePartNames{
    L"mainHeader", L"version2Header", L"lasInfo", L"userStructHeaders", L"zoomHeaders", L"blockHeaders",
    L"data",       L"xmlProperties",  L"fileEnd"};
/// The same table under the name the byte description of the file uses.
inline constexpr const auto& FilePartNamesLas = FilePartNames;

/// The sections of one block inside the "data" part, in the order they follow each other.
inline constexpr std::array<qel::NameTableEntry, 5> BlockPartNames{
    L"detailData", L"detailUserStruct", L"zoomColors", L"zoomHeights", L"zoomUserStruct"};

}  // namespace qpcd
