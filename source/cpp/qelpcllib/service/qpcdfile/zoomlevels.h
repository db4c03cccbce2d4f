#pragma once
// How many levels a block-organised file gets and how large each level's grid is: the coarsest level must
// fit a 1920 x 1080 screen when each block is drawn with P pixels a side. Level 0 (detail) and level 1 share
// the base grid; each further level halves the grid below, rounding up.

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

class QpcdFile;

/// Grids wider than this cannot be numbered by the 16-bit block indices of the makers' temporary files.
inline constexpr int MaxBlocksPerSide = 65535;

/// The level count (at least 2) and the base grid for the XY range at cell edge `distance` and P cells a
/// block side. The base grid is floor(cells / P) + 1 per axis, so the outermost points always lie inside it.
/// False, with count 0 and base (0, 0), when the cell count is not finite or the base grid exceeds
/// MaxBlocksPerSide on a side.
bool CalculateZoomLevelCount(const qel::TMinMax2d<double>& range, double distance, int pixelSize, int& count,
                             qel::TPoint2d<int>& base);

/// One grid per level: [base, base, base halved, ...], each halving rounding up. A count of 1 gives [base].
void CalculateZoomSizes(int count, qel::TPoint2d<int> base, qel::Array<qel::TPoint2d<int>>& sizes);

/// The lower-left corner of the middle detail block with the mean height of the coarsest level's blocks,
/// carried back by the inverse of the file's matrix: the view origin of the viewers. The file must be open.
qel::TPoint3d<double> GetCentralBlockPosition(const IDataFile& file);

/// What the maker's header calculation takes besides the range, distance and matrix.
struct HeaderCalculationOptions {
  std::uint64_t makerOptions = 0;    ///< Bit 0: no zoom levels; bit 1: no levels above the first zoom level.
  bool hasUserStructFields = false;  ///< The points carry user-struct fields.
  std::vector<std::wstring> inputPaths;  ///< Input point files; any ".las" one adds the LAS information part.
  /// The points' own XY range through the inverse matrix, kept as the projected range; under the identity
  /// an empty one gives the range.
  qel::TMinMax2d<double> projectedRange{{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
  /// Bytes that the block tables of all levels, with a counter for each detail block, may take while the
  /// file is made; 0 for no limit.
  std::uint64_t blockTableBudget = 0;
};

/// Fills the headers of a file about to be made: main header, level grids, a default block table numbered
/// in storage order, the matrix and projected range, and the histogram view. False (logged) when the grid
/// cannot be computed, its tables would pass the options' budget or the block table cannot be allocated; the
/// second header is then untouched.
bool CalculateHeaders(QpcdFile& file, const qel::TMinMax2d<double>& range, double distance,
                      const qel::Matrix4d& matrix, const HeaderCalculationOptions& options);

}  // namespace qpcd
