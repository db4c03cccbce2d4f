#pragma once
// qtrm::MiniblockMaskFiller: which mini blocks of a block's 3 x 3 neighbourhood take part in its
// triangulation: the block's own with two rings around them, and further out the mini blocks with points
// that border an empty area reaching into those rings, so that a gap in the data at a block border is
// closed by the same triangles from both sides.

#include <cstdint>
#include <functional>
#include <vector>

#include "qellibrary/array/array2d.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/points/coloredpoint.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qtrm {

/// Bits of one mini block of the mask.
struct BlockMaskFlag {
  enum Enum : std::uint8_t {
    HasPoints = 1,  ///< Holds a point the checker accepts.
    Used = 2,       ///< Its points go into the block's triangulation.
  };
};

using BlockMask = qel::Array2d<std::uint8_t>;

/// The points of mini block (x, y), relative to the current block's first mini block; null for none.
using MiniBlockPoints = std::function<const std::vector<qpcd::ColoredPoint*>*(int x, int y)>;
/// Whether mini block (x, y), relative to the current block's first mini block, holds an accepted point.
using MiniBlockAccepts = std::function<bool(int x, int y)>;

class MiniblockMaskFiller {
 public:
  /// Fills `mask`, sized to `range` (maxima exclusive) and indexed from its minimum. False (logged) when the
  /// fill's memory is refused.
  static bool Execute(const qpcd::IDataFile& file, const MiniBlockPoints& points,
                      const qel::TMinMax2d<int>& range, const qpcd::SelectionFlagChecker& checker,
                      BlockMask& mask);
  /// The same from the answer for each mini block, for callers that keep it from block to block.
  static bool Execute(const qpcd::IDataFile& file, const MiniBlockAccepts& accepts,
                      const qel::TMinMax2d<int>& range, BlockMask& mask);
};

}  // namespace qtrm
