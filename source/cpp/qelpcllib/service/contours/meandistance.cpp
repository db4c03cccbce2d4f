/*
 * Estimates point spacing by binning points into a square-celled grid. Initialize chooses the cell
 * side and zeroes the counts, AddPoint fills them, and Finalize turns them into a distance, so the
 * three must run in that order.
 */
#include "qelpcllib/service/contours/meandistance.h"

#include <algorithm>
#include <cmath>

#include "qellibrary/log/log.h"

namespace qpcd {

bool MeanDistanceCalculator::Initialize(const qel::TMinMax2d<double>& range, std::uint64_t pointCount,
                                        double cellFactor) {
  const double width = range.max.x - range.min.x;
  const double height = range.max.y - range.min.y;
  // The negated comparisons also refuse a NaN width or height.
  if (pointCount == 0 || !(width > 0) || !(height > 0)) return qel::Fail("No points or no area");
  range_ = range;
  cell_ = std::sqrt(width * height / static_cast<double>(pointCount)) * cellFactor;
  constexpr double kGridBytes = 104857600;
  for (;;) {
    const double nx = std::ceil(width / cell_);
    const double ny = std::ceil(height / cell_);
    if (nx * ny * sizeof(std::uint32_t) < kGridBytes) {
      nx_ = std::max(1, static_cast<int>(nx));
      ny_ = std::max(1, static_cast<int>(ny));
      break;
    }
    // Doubling the side roughly quarters the cells: 10000 by 10000 counters take 400,000,000
    // bytes, 5000 by 5000 take 100,000,000 and pass.
    cell_ *= 2;
  }
  counts_.assign(static_cast<std::size_t>(nx_) * ny_, 0);
  return true;
}

void MeanDistanceCalculator::AddPoint(const qel::TPoint2d<double>& p) {
  if (counts_.empty()) return;
  const double fx = std::clamp(std::floor((p.x - range_.min.x) / cell_), 0.0, nx_ - 1.0);
  const double fy = std::clamp(std::floor((p.y - range_.min.y) / cell_), 0.0, ny_ - 1.0);
  const int x = fx >= 0 ? static_cast<int>(fx) : 0;  // a NaN coordinate counts in the first cell
  const int y = fy >= 0 ? static_cast<int>(fy) : 0;
  ++counts_[static_cast<std::size_t>(y) * nx_ + x];
}

bool MeanDistanceCalculator::Finalize() {
  double sum = 0;
  double occupied = 0;
  for (std::uint32_t c : counts_)
    if (c) {
      sum += c;
      ++occupied;
    }
  // With 8 points in 2 occupied cells of side 2, the density is 8 / 2 / 4 = 1 and the distance 1.
  const double density = occupied > 0 ? sum / occupied / (cell_ * cell_) : 0;
  if (!(density > 0)) return qel::Fail("No occupied cell");
  meanDistance_ = 1 / std::sqrt(density);
  return true;
}

}  // namespace qpcd
