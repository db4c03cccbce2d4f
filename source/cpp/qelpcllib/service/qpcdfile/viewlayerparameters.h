#pragma once
// qpcd::ViewLayerParameters: what a square-mesh view layer and the zoom-level calculator that serves it read
// of their owner's settings: which points count, how cells are coloured, and how much one drawing may show.
// The record lives in memory only; owners copy it whole.

#include <cstdint>

#include "qellibrary/coloring/coloringparameters.h"
#include "qellibrary/geometry/point.h"
#include "qelpcllib/service/points/coloredpoint.h"

namespace qpcd {

struct ViewLayerParameters {
  /// The viewer's default lets points without a kind and marked points through, and no kind.
  ActivePointQualifier activePointQualifier{1, 0, 1, 0xFFFF};
  /// Colouring of the cells; its `fillPasses` also scales the zoom-level costs of a filling calculator.
  qel::ColoringParameters coloring;
  /// Largest total cost of one drawing; compared as unsigned, so -1 sets no limit.
  std::int64_t levelLimit = -1;
  /// The limit used instead of `levelLimit` when the caller asks for the second budget.
  std::int64_t levelLimitAlt = -1;
  /// 0: the layer is skipped when its owner draws only the enabled layers.
  std::uint8_t enabled = 1;
  /// Multiplies the projected cell size of the distance rule: a larger value gives finer levels.
  double levelScale = 1.0;
};

/// Change key of the level part: `levelLimit`, `levelLimitAlt`, then `levelScale`; `enabled` does not enter.
inline std::uint64_t ViewParametersHash(const ViewLayerParameters& p) {
  std::uint64_t seed = 0;
  qel::HashCombine(seed, p.levelLimit);
  qel::HashCombine(seed, p.levelLimitAlt);
  qel::HashCombine(seed, p.levelScale);
  return seed;
}

}  // namespace qpcd
