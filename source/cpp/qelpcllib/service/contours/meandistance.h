#pragma once
// qpcd::MeanDistanceCalculator: the mean spacing of points spread over a rectangle, from the counts of a
// grid of cells. Only occupied cells count, so large empty parts of the rectangle do not stretch the answer.

#include <cfloat>
#include <cstdint>
#include <vector>

#include "qellibrary/geometry/point.h"

namespace qpcd {

class MeanDistanceCalculator {
 public:
  /// Cells of about the mean spacing sqrt(width * height / count) * cellFactor a side, coarser when the grid
  /// would take 100 MiB or more. False (logged) for no points or a range without width or height.
  bool Initialize(const qel::TMinMax2d<double>& range, std::uint64_t pointCount, double cellFactor);
  /// Counts the point in its cell, clamped to the grid.
  void AddPoint(const qel::TPoint2d<double>& p);
  /// Mean distance = 1 / sqrt(points per occupied cell / cell area). False (logged) when no cell holds a
  /// point.
  bool Finalize();
  /// The largest double until Finalize succeeds.
  double GetMeanDistance() const { return meanDistance_; }

 private:
  qel::TMinMax2d<double> range_;
  double cell_ = 0;
  int nx_ = 0;
  int ny_ = 0;
  std::vector<std::uint32_t> counts_;
  double meanDistance_ = DBL_MAX;
};

}  // namespace qpcd
