#pragma once
// qtrm::NearestInPlane: the nearest of a fixed set of points to a query point, by squared plane distance,
// the lowest index winning ties, through a uniform grid instead of a search of every point.

#include <cstdint>
#include <vector>

#include "qellibrary/geometry/point.h"

namespace qtrm {

class NearestInPlane {
 public:
  /// `points` in index order; the set does not change afterwards.
  explicit NearestInPlane(std::vector<qel::TPoint2d<double>> points);

  /// The index of the nearest point; -1 for an empty set.
  std::int64_t Find(const qel::TPoint2d<double>& at) const;

 private:
  std::int64_t CellOf(double v, double origin, std::int64_t cells) const;

  std::vector<qel::TPoint2d<double>> points_;
  qel::TPoint2d<double> min_{0, 0};
  double cellSize_ = 1;
  std::int64_t columns_ = 0;
  std::int64_t rows_ = 0;
  std::vector<std::int64_t> cellStart_;  ///< Points of cell c: order_[cellStart_[c]] .. [cellStart_[c + 1]].
  std::vector<std::int64_t> order_;      ///< Ascending index within each cell.
};

}  // namespace qtrm
