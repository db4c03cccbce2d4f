#pragma once
// Constant ranges that the walks and long operations share: the weighted progress phases of contour
// calculation and contour-file writing, the block-offset ranges of neighbourhoods, and the background of
// exported square-mesh textures.

#include <array>

#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"

namespace qpcd {

/// A progress phase as (start, width), fractions of the range current when the phase begins; `min` holds
/// the start and `max` the width.
using ProgressPhase = qel::TMinMax<double>;

/// Per phase weight, start the sum of the weights before it.
template <std::size_t N>
constexpr std::array<ProgressPhase, N> MakeProgressPhases(const std::array<double, N>& weights) {
  std::array<ProgressPhase, N> phases{};
  double start = 0;
  for (std::size_t i = 0; i < N; ++i) {
    phases[i] = {start, weights[i]};
    start += weights[i];
  }
  return phases;
}

/// Walking the blocks, merging routes, filtering routes, writing the contour file.
inline constexpr auto ContourCalculatorProgressRanges = MakeProgressPhases<4>({0.4, 0.1, 0.4, 0.1});
/// Whole routes, per-block pieces, and a last share in which no phase runs.
inline constexpr auto QctrFileProgressRanges = MakeProgressPhases<3>({0.4, 0.3, 0.3});

/// Block offsets around a centre: minimum inclusive, maximum exclusive.
using BlockOffsetRange = qel::TMinMax2d<int>;
/// The centre block and its eight neighbours.
inline constexpr BlockOffsetRange DefaultNeighbourRange{{-1, -1}, {2, 2}};
/// The 2 x 2 blocks of the finer level that make one zoom block.
inline constexpr BlockOffsetRange ZoomChildRange{{0, 0}, {2, 2}};

/// Blocks a range covers: (max - min) per axis, none when an axis is empty.
constexpr int BlockCount(const BlockOffsetRange& r) {
  const int w = r.max.x - r.min.x, h = r.max.y - r.min.y;
  return w > 0 && h > 0 ? w * h : 0;
}

/// What an exported square-mesh texture shows where no point colours it.
inline constexpr QRGB QgeMeshTextureBackground{0, 0, 0};

}  // namespace qpcd
