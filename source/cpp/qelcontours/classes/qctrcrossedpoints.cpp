#include "qelcontours/classes/qctrcrossedpoints.h"

#include "qelcontours/classes/qctrlevels.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qpcd {

namespace {

bool Inside(const qel::TPoint2d<double>& p, const qel::TPoint2d<double>& min,
            const qel::TPoint2d<double>& max) {
  return min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y;
}

}  // namespace

bool QctrCrossedPointCalculator::Calculate(const double segment[4], qel::RangeStackCallback& progress) {
  points_.clear();
  const qel::TPoint2d<double> a{segment[0], segment[1]}, b{segment[2], segment[3]};
  // The index contours are the same for every block.
  const std::list<int> levels = IndexLevels(*file_);
  const qel::TPoint2d<int> grid = file_->GetGrid();
  const double m = file_->GetHeader().blockMeters;
  std::vector<qel::TPoint3d<double>> found;
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      // An absent block is passed over, but reported like the others: the walk's last report, of the last
      // block of the grid, brings the host's bar to its end.
      if (file_->BlockExists(0, {x, y})) {
        const qel::TPoint2d<double> min = file_->GetBlockOrigin(0, {x, y});
        const qel::TPoint2d<double> max{min.x + m, min.y + m};
        const bool touched = (Inside(a, min, max) && Inside(b, min, max)) ||
                             qel::IntersectSegments2d(a, b, min, {min.x, max.y}) ||
                             qel::IntersectSegments2d(a, b, {max.x, min.y}, max) ||
                             qel::IntersectSegments2d(a, b, min, {max.x, min.y}) ||
                             qel::IntersectSegments2d(a, b, {min.x, max.y}, max);
        if (touched && !CalculateBlock({x, y}, segment, levels, found)) return qel::Fail(qel::Site{66});
      }
      if (!progress.ReportBlockDone({x, y}, grid)) return qel::Fail(qel::Site{72}, "Cancel");
    }
  points_ = std::move(found);
  return true;
}

bool QctrCrossedPointCalculator::CalculateBlock(const qel::TPoint2d<int>& block, const double segment[4],
                                                const std::list<int>& levels,
                                                std::vector<qel::TPoint3d<double>>& found) {
  if (!file_->LoadBlock_Segments(block, levels, segments_)) return qel::Fail(qel::Site{118});
  const qel::TPoint2d<double> a{segment[0], segment[1]}, b{segment[2], segment[3]};
  for (const qel::TSegment3d<double>& s : segments_) {
    qel::TPoint2d<double> at;
    if (qel::LineIntersection2d(a, b, {s.a.x, s.a.y}, {s.b.x, s.b.y}, at))
      found.push_back({at.x, at.y, s.a.z});
  }
  return true;
}

}  // namespace qpcd
