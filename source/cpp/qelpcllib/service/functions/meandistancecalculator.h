#pragma once
// qpcd::MeanDistanceCalculator: the typical spacing of points spread over a rectangle, from a grid of point
// counts. Only occupied cells count, so large empty parts of the rectangle do not stretch the answer. The
// block-file maker stores the result (it decides the block grid), so the grid follows its rule exactly.

#include <cfloat>
#include <cstdint>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"

namespace qpcd {

class MeanDistanceCalculator {
 public:
  /// Sets up the grid: cells of about the even spacing sqrt(width x height / pointCount) times `factor` a
  /// side; a grid of 100 MiB of counters or more has both sides scaled by the same share. False (logged) for
  /// no points, a range without width or height, or a grid that does not fit in memory.
  bool Initialize(const qel::TMinMax2d<double>& range, std::uint64_t pointCount, double factor);
  /// Counts the point in its cell; points outside the range fall into the border cells, NaN into none.
  void AddPoint(const qel::TPoint2d<double>& p);
  /// Mean distance = 1 / sqrt(points per occupied cell / cell area). False (logged) when no cell holds a
  /// point.
  bool Finalize();
  /// The same for `points` points spread over the occupied cells, in place of the points counted: the
  /// counts then only say which cells are occupied.
  bool Finalize(std::uint64_t points);
  /// DBL_MAX until Finalize succeeds.
  double GetMeanDistance() const { return meanDistance_; }

 private:
  qel::TMinMax2d<double> range_{{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
  double factor_ = 0;
  double meanDistance_ = DBL_MAX;
  std::uint64_t pointCount_ = 0;
  std::int64_t nx_ = 0;
  std::int64_t ny_ = 0;
  /// Sets the mean distance from `points` points over `cells` occupied cells.
  bool SetDensity(double points, double cells);
  qel::Array<std::uint64_t> grid_;  ///< Counts, x first: cell (x, y) at x * ny + y.
};

}  // namespace qpcd
