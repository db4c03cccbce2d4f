#pragma once
// Contour levels: the fixed table of contour scales, the level list of a scale over a height range, and the
// crossing of one mesh edge by a level.
//
// A scale pairs a minor interval with an index-contour interval that is a whole multiple of it, so the level
// list is the minor interval's multiples in the range. Level k is computed as k times the interval (k / 5.0
// for 0.2, k / 2.0 for 0.5), never by repeated addition: summing 0.2 drifts (1.9999999999999998) and would
// make a second, near-equal copy of every index contour.

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"

namespace qpcd {

/// Contour intervals in the units of the heights; entry 0 is named by no scale.
inline constexpr std::array<double, 13> ContourIntervals = {
    std::numeric_limits<double>::quiet_NaN(), 0.2, 0.5, 1, 2, 5, 10, 20, 25, 50, 100, 200, 500};

/// Per scale index: the entries of ContourIntervals of its minor interval and its index-contour interval.
struct ContourScalePair {
  std::uint8_t minor;
  std::uint8_t index;
};
inline constexpr std::array<ContourScalePair, 9> ContourScalePairs = {
    {{1, 3}, {2, 3}, {3, 5}, {4, 6}, {5, 8}, {6, 9}, {7, 10}, {9, 11}, {10, 12}}};

/// The scale index of the largest row.
inline constexpr std::uint8_t kMaxScaleIndex = 8;

/// The minor and index-contour intervals of a scale; NaN for an index above kMaxScaleIndex.
double MinorInterval(std::uint8_t scaleIndex);
double IndexInterval(std::uint8_t scaleIndex);

/// The levels of scale `scaleIndex` in [minimum, maximum), ascending, each once. The maximum is never a
/// level, nor is a negative minimum; a non-negative minimum that is a multiple is. A range with minimum >= 0
/// and maximum <= 0 has no levels. False (logged) for a scale index above kMaxScaleIndex, a range that is not
/// finite, or when the level count times `bytesPerLevel` (what the caller holds for each level, the list
/// included) is not below half of the available memory: refused before any level is made, with the count,
/// the interval, the range, the bytes and the budget in the reason. `levels` is then empty.
bool MakeLevels(std::uint8_t scaleIndex, double minimum, double maximum, std::vector<double>& levels,
                std::uint64_t bytesPerLevel = sizeof(double));

/// Copies the levels into a memory-checked array. False (reported) when it cannot be created; an empty list
/// gives an empty array and true.
bool LevelsToArray(const std::vector<double>& levels, qel::Array<double>& out);

/// Where a level crosses mesh edges of one triangle. The caller sets `count` to 0 before the triangle's
/// edges; the first two crossings are kept, later ones only counted.
struct LevelCrossings {
  std::uint32_t count = 0;
  std::array<qel::TPoint3d<double>, 2> points{};
};

/// Tests the edge a-b against `level`: crossed when the level lies above the lower end and at or below the
/// upper end, so a flat edge is never crossed and a vertex at the level counts on the edges on which it is
/// the upper end. The point is interpolated from a, at height `level`. Callers that need one edge to give the
/// same point from both of its triangles pass its lower end as a.
void EdgeLevelCrossing(double level, LevelCrossings& crossings, const qel::TPoint3d<double>& a,
                       const qel::TPoint3d<double>& b);

}  // namespace qpcd
