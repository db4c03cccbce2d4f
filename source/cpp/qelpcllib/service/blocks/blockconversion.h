#pragma once
// What every block read from a point-cloud block file passes through before anyone looks at it: the host's
// colouring (a fixed colour, the height ramp, a user-struct field ramp, a kind palette or white), for zoom
// blocks the filling of empty cells from their neighbours, and optionally flag bytes rewritten from the
// current selection. Nothing is written back to the file.

#include <cstdint>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/coloringparameters.h"
#include "qellibrary/userstruct/userstructarray.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

namespace BlockConversion {

/// Colours the active points of a detail block and, with a flag mode, sets each flag byte to 0xFF when the
/// checker accepts the point and 0x00 otherwise. True for an empty block.
bool Convert(const BlockConversionParameters& parameters, const SelectionFlagChecker& checker,
             const IDataFile& file, PointBuffer& points, const qel::UserStructArray& records);

/// Colours the cells of a zoom block (whose grids carry its origin and side), fills cells that fail the flag
/// test from accepted neighbours (`neighbourMask`: the sides on which the block continues), and with a flag
/// mode sets accepted cells to 0xFF (mode 2: 0xC0) and the others to 0x00. True for an empty block.
bool Convert(const BlockConversionParameters& parameters, const SelectionFlagChecker& checker,
             const IDataFile& file, int neighbourMask, qel::Array2dEmul<FlaggedColor>& colors,
             qel::Array2dEmul<float>& heights, qel::UserStructArray2dEmul& records);

}  // namespace BlockConversion

}  // namespace qpcd
