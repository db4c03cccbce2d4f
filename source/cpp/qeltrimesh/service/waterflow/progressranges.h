#pragma once
// The shares of a block's water-flow recognition that each of its stages takes of the progress range.

#include <array>
#include <cstddef>

#include "qellibrary/geometry/point.h"
#include "qelpcllib/service/foreach/fixedranges.h"

namespace qtrm {

/// The stages of one block's recognition, in the order they run; the values index WfrProgressRanges.
enum class WfrStage : std::size_t {
  DisableTriangles,  ///< With the locating of the optional start point before it.
  ChangeSameHeightPoints,
  CalculateHeightLinks,
  FindLowestFirst,
  ConnectRegionsFirst,
  ConnectRegionsSecond,
  ConnectRegionsThird,
  FindLowestSecond,
  FillNeighbourLowest,
  CalculareBorders,
  MakeUppersFromLowers,
  RecognizeFlows,
  SaveBlock,
};
inline constexpr std::size_t kWfrStageCount = 13;

/// Each stage's share, in stage order. They add up to 0.999543 and are used as they are: the stages leave
/// the last part of the range unreported.
inline constexpr std::array<double, kWfrStageCount> WfrProgressWeights = {
    0.005581, 0.006903, 0.025405, 0.00819,  0.00695,  0.109818, 0.308434,
    0.497259, 0.012846, 0.009018, 0.005919, 0.002506, 0.000714};

/// (start, size) of each stage, start being the sum of the weights before it. A constant, so that no stage
/// can meet an empty table.
inline constexpr auto WfrProgressRanges = qpcd::MakeProgressPhases<kWfrStageCount>(WfrProgressWeights);

/// The range of one stage.
inline const qel::TMinMax<double>& WfrProgressRange(WfrStage stage) {
  return WfrProgressRanges[static_cast<std::size_t>(stage)];
}

}  // namespace qtrm
