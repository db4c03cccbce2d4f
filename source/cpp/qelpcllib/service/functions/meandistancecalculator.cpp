/*
 * Estimates point spacing by counting points in a grid and relating the count to the area of the
 * occupied cells. Initialize must succeed first, since it sizes the grid from the range and the
 * expected number of points; AddPoint then fills the counters, and either Finalize turns them into
 * a distance through SetDensity.
 */
#include "qelpcllib/service/functions/meandistancecalculator.h"

#include <algorithm>
#include <cmath>

#include "qellibrary/log/log.h"

namespace qpcd {

bool MeanDistanceCalculator::Initialize(const qel::TMinMax2d<double>& range, std::uint64_t pointCount,
                                        double factor) {
  range_ = range;
  pointCount_ = pointCount;
  factor_ = factor;
  const double width = range.max.x - range.min.x;
  const double height = range.max.y - range.min.y;
  if (pointCount == 0 || !(width > 0) || !(height > 0)) {
    // The numbered line carries no text: the reason stands before it.
    qel::LogError(pointCount == 0 ? "there are no points to measure the spacing of"
                                  : "the range of the points has no width or no height");
    return qel::Fail(qel::Site{56});
  }
  // For 10,000 points on 100 x 100 the spacing is 1, and a factor of 2 gives 50 x 50 cells.
  const double spacing = std::sqrt(width * height / static_cast<double>(pointCount));
  double nx = std::ceil(width / (spacing * factor));
  double ny = std::ceil(height / (spacing * factor));
  constexpr double kGridBytes = 104857600;
  const double bytes = nx * ny * sizeof(std::uint64_t);
  if (bytes >= kGridBytes) {
    // Both sides shrink by the share, so the cells by its square: the stored distance depends on it.
    const double share = kGridBytes / bytes;
    nx = std::ceil(nx * share);
    ny = std::ceil(ny * share);
  }
  // Written so that NaN fails as well; the upper bound keeps the casts and the product within 64
  // bits.
  if (!(nx >= 1 && ny >= 1 && nx * ny < 9.0e15)) return qel::Fail("the distance grid has no cells");
  nx_ = static_cast<std::int64_t>(nx);
  ny_ = static_cast<std::int64_t>(ny);
  grid_.Free();
  if (!grid_.Create(nx_ * ny_)) return qel::Fail("the distance grid does not fit in memory");
  grid_.Fill(0);
  return true;
}

void MeanDistanceCalculator::AddPoint(const qel::TPoint2d<double>& p) {
  if (grid_.IsEmpty()) return;
  const double width = range_.max.x - range_.min.x;
  const double height = range_.max.y - range_.min.y;
  // A point on the maximum edge computes to nx_ and is clamped into the last cell.
  const double fx = std::clamp(std::floor((p.x - range_.min.x) / width * static_cast<double>(nx_)), 0.0,
                               static_cast<double>(nx_ - 1));
  const double fy = std::clamp(std::floor((p.y - range_.min.y) / height * static_cast<double>(ny_)), 0.0,
                               static_cast<double>(ny_ - 1));
  // A NaN coordinate passes the clamp unchanged and fails this test.
  if (!(fx >= 0 && fy >= 0)) return;
  ++grid_[static_cast<std::int64_t>(fx) * ny_ + static_cast<std::int64_t>(fy)];
}

bool MeanDistanceCalculator::Finalize() {
  double sum = 0;
  double cells = 0;
  for (const std::uint64_t count : grid_) {
    if (count == 0) continue;
    sum += static_cast<double>(count);
    cells += 1;
  }
  return SetDensity(sum, cells);
}

bool MeanDistanceCalculator::Finalize(std::uint64_t points) {
  double cells = 0;
  for (const std::uint64_t count : grid_)
    if (count != 0) cells += 1;
  return SetDensity(static_cast<double>(points), cells);
}

bool MeanDistanceCalculator::SetDensity(double points, double cells) {
  const double width = range_.max.x - range_.min.x;
  const double height = range_.max.y - range_.min.y;
  const double cellArea = width * height / (static_cast<double>(nx_) * static_cast<double>(ny_));
  // With cells of area 4, 10,000 points in 2,500 occupied cells give density sqrt(4 / 4) = 1 and
  // distance 1; crowded into 625 cells they give sqrt(16 / 4) = 2 and distance 0.5.
  const double density = cells > 0 ? std::sqrt(points / cells / cellArea) : 0;
  if (!(cells > 0 && density > 0)) return qel::Fail(qel::Site{126, "qpcd::MeanDistanceCalculator::Finalize"});
  meanDistance_ = 1 / density;
  return true;
}

}  // namespace qpcd
