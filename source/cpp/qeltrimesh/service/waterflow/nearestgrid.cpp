/*
 * Answers nearest-point queries by sorting the points into a uniform grid once, then searching it
 * in square rings around the query's cell. The constructor works as a counting sort: extent, cell
 * size, points per cell, start offsets, then indices cell by cell. Find only reads these tables,
 * and both place coordinates through CellOf, so points and queries follow one rule.
 */
#include "qeltrimesh/service/waterflow/nearestgrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qtrm {

NearestInPlane::NearestInPlane(std::vector<qel::TPoint2d<double>> points) : points_(std::move(points)) {
  if (points_.empty()) return;
  qel::TPoint2d<double> max = points_.front();
  min_ = points_.front();
  for (const auto& p : points_) {
    min_ = {std::min(min_.x, p.x), std::min(min_.y, p.y)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y)};
  }
  // About two points a cell.
  const double width = max.x - min_.x, height = max.y - min_.y;
  const double area = std::max(width * height, 0.0);
  const auto n = static_cast<double>(points_.size());
  // For 100 points over 100 by 50, sqrt(5000 / 100 * 2) gives cells of 10, hence 11 columns and 6
  // rows. Points without area divide the longer side instead.
  cellSize_ = area > 0 ? std::sqrt(area / n * 2) : std::max({width, height, 1.0}) / std::max(1.0, n / 2);
  if (!(cellSize_ > 0) || !std::isfinite(cellSize_)) cellSize_ = 1;
  columns_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(width / cellSize_) + 1);
  rows_ = std::max<std::int64_t>(1, static_cast<std::int64_t>(height / cellSize_) + 1);
  cellStart_.assign(static_cast<std::size_t>(columns_ * rows_ + 1), 0);
  std::vector<std::int64_t> cell(points_.size());
  for (std::size_t i = 0; i < points_.size(); ++i) {
    cell[i] = CellOf(points_[i].x, min_.x, columns_) * rows_ + CellOf(points_[i].y, min_.y, rows_);
    // Counting one slot further on lets the running sum turn counts into starts: 2, 0 and 3 points
    // give 0, 2, 2, 5.
    ++cellStart_[static_cast<std::size_t>(cell[i] + 1)];
  }
  for (std::size_t c = 1; c < cellStart_.size(); ++c) cellStart_[c] += cellStart_[c - 1];
  order_.resize(points_.size());
  std::vector<std::int64_t> fill(cellStart_.begin(), cellStart_.end() - 1);
  for (std::size_t i = 0; i < points_.size(); ++i)
    order_[static_cast<std::size_t>(fill[static_cast<std::size_t>(cell[i])]++)] =
        static_cast<std::int64_t>(i);
}

std::int64_t NearestInPlane::CellOf(double v, double origin, std::int64_t cells) const {
  const double c = std::floor((v - origin) / cellSize_);
  // Written to catch NaN too. Positions outside the grid fall into its border cells.
  if (!(c >= 0)) return 0;
  return std::min<std::int64_t>(cells - 1, static_cast<std::int64_t>(std::min(c, 9.0e15)));
}

std::int64_t NearestInPlane::Find(const qel::TPoint2d<double>& at) const {
  if (points_.empty()) return -1;
  const std::int64_t cx = CellOf(at.x, min_.x, columns_), cy = CellOf(at.y, min_.y, rows_);
  std::int64_t best = -1;
  double bestDistance = std::numeric_limits<double>::infinity();
  const auto consider = [&](std::int64_t x, std::int64_t y) {
    const auto c = static_cast<std::size_t>(x * rows_ + y);
    for (std::int64_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
      const std::int64_t i = order_[static_cast<std::size_t>(k)];
      const double dx = points_[static_cast<std::size_t>(i)].x - at.x;
      const double dy = points_[static_cast<std::size_t>(i)].y - at.y;
      const double d = dx * dx + dy * dy;
      if (d < bestDistance || (d == bestDistance && i < best)) {
        bestDistance = d;
        best = i;
      }
    }
  };
  const std::int64_t reach = std::max(columns_, rows_);
  for (std::int64_t ring = 0; ring <= reach; ++ring) {
    for (std::int64_t x = cx - ring; x <= cx + ring; ++x) {
      if (x < 0 || x >= columns_) continue;
      const bool side = x == cx - ring || x == cx + ring;
      // Inner columns jump from the ring's lowest row to its highest; earlier rings covered what
      // lies between.
      for (std::int64_t y = cy - ring; y <= cy + ring; y += (side ? 1 : 2 * ring)) {
        if (y >= 0 && y < rows_) consider(x, y);
        if (ring == 0) break;
      }
    }
    // Every point not yet seen lies at least `ring` whole cells away from the query's cell.
    if (best >= 0) {
      // With cells of 10, ring 1 clears 10: a best of 64 ends the search, but 100 does not, as an
      // equally near point with a lower index may follow.
      const double clear = static_cast<double>(ring) * cellSize_;
      // The query may sit anywhere in its cell; what lies beyond the ring is farther than `clear`.
      if (clear > 0 && clear * clear > bestDistance) break;
    }
  }
  return best;
}

}  // namespace qtrm
