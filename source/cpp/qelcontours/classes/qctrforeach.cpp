/*
 * Walks the selected blocks of a contour file and delivers their route pieces, and also counts the
 * stored points that a zoom level would show. Execute runs the hooks and visits the blocks; for
 * each one ProcessBlockCommon first makes it the selection's current block, because the point
 * tests below depend on that state. The file then hands over piece after piece: whole ones go
 * straight to ProcessRoute, others pass through ClipRoute, which asks InsideStretches where each
 * segment may stay. CalculatePointCountInLevel stands apart from the walk and reads its levels
 * from MakeLevelLists.
 */
#include "qelcontours/classes/qctrforeach.h"

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "qelcontours/classes/qctrlevels.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qpcd {

namespace {

constexpr std::uint8_t kBoth = 0x11;  ///< Both shapes wholly inside.

bool ShapeContains(const qpcd::Selection& selection, const qel::TPoint2d<double>& p, std::uint8_t shape) {
  return selection.ContainsPointXY(qel::TPoint3d<double>{p.x, p.y, 0.0}, shape);
}

/// Whether the shape's outline is a polygon in file coordinates whose crossings can be computed exactly.
bool IsPlainPolygon(const qpcd::Selection& selection, std::uint8_t shape) {
  return selection.kinds[shape] == qpcd::ShapeKind::XyPolygon && selection.transform.matrix.IsIdentity() &&
         selection.polygons[shape].GetCount() > 1;
}

/// Whether a shape may reject points of the current block.
bool TestsPoints(const qpcd::Selection& selection, std::uint8_t shape) {
  // A shape that is absent, passes everything or holds the whole current block cannot cut a
  // segment, so InsideStretches looks for no crossings with it.
  return selection.kinds[shape] != qpcd::ShapeKind::None && !selection.passAll[shape] &&
         qpcd::ShapeValue(selection.currentState, shape) != qpcd::SelectValue::Inside;
}

/// Parameters t in (0, 1) at which a + t (b - a) crosses an edge of the polygon.
void PolygonCrossings(const qpcd::Selection::Polygon& polygon, const qel::TPoint2d<double>& a,
                      const qel::TPoint2d<double>& b, std::vector<double>& ts) {
  // Solves a + t (b - a) = e0 + u (e1 - e0) with cross products. For a = (0, 0), b = (10, 0) and
  // an edge from (4, -1) to (4, 1) the denominator is 10 * 2 = 20, t = 8 / 20 = 0.4 and u = 10 /
  // 20 = 0.5, so the segment is cut at x = 4.
  const double dx = b.x - a.x, dy = b.y - a.y;
  const std::int64_t n = polygon.GetCount();
  for (std::int64_t i = 0; i < n; ++i) {
    const qel::TPoint2d<double>& e0 = polygon[i];
    // The modulo closes the outline: the last point is joined to the first.
    const qel::TPoint2d<double>& e1 = polygon[(i + 1) % n];
    const double ex = e1.x - e0.x, ey = e1.y - e0.y;
    const double denominator = dx * ey - dy * ex;
    if (std::fabs(denominator) < 1e-300) continue;  // parallel: no single crossing
    const double wx = e0.x - a.x, wy = e0.y - a.y;
    const double t = (wx * ey - wy * ex) / denominator;
    const double u = (wx * dy - wy * dx) / denominator;
    // The ends 0 and 1 are left out because the caller's list already holds them. The edge counts
    // with both its ends, so a crossing at a corner can be reported by two edges; values come
    // unsorted and may repeat.
    if (t > 0.0 && t < 1.0 && u >= 0.0 && u <= 1.0) ts.push_back(t);
  }
}

/// The parameter of the one place between an inside and an outside end where the shape changes, by halving.
double HalvedCrossing(const qpcd::Selection& selection, std::uint8_t shape, const qel::TPoint2d<double>& a,
                      const qel::TPoint2d<double>& b) {
  // The two ends must differ for this shape, as the caller has checked. The variable in stays on a
  // passing parameter and out on a failing one. With a inside and the outline at 0.3, the midpoint
  // 0.5 moves out, 0.25 moves in, 0.375 moves out, and so on towards 0.3.
  const bool aInside = ShapeContains(selection, a, shape);
  double in = aInside ? 0.0 : 1.0, out = aInside ? 1.0 : 0.0;
  for (int i = 0; i < 64; ++i) {
    const double mid = (in + out) * 0.5;
    // Once the midpoint rounds to one of the bounds, no double is left between them.
    if (mid == in || mid == out) break;
    const qel::TPoint2d<double> m{a.x + (b.x - a.x) * mid, a.y + (b.y - a.y) * mid};
    (ShapeContains(selection, m, shape) ? in : out) = mid;
  }
  // Returning the inner bound keeps the cut on the passing side of the outline.
  return in;
}

}  // namespace

bool InsideSelection(const qpcd::Selection& selection, const qel::TPoint2d<double>& p) {
  return ShapeContains(selection, p, 0) && ShapeContains(selection, p, 1);
}

std::vector<std::pair<double, double>> InsideStretches(const qpcd::Selection& selection,
                                                       const qel::TPoint2d<double>& a,
                                                       const qel::TPoint2d<double>& b) {
  // With both ends in the list, each pair of neighbours bounds one candidate stretch, even when
  // nothing is crossed.
  std::vector<double> ts = {0.0, 1.0};
  for (std::uint8_t shape = 0; shape < 2; ++shape) {
    if (!TestsPoints(selection, shape)) continue;
    if (IsPlainPolygon(selection, shape))
      PolygonCrossings(selection.polygons[shape], a, b, ts);
    else if (ShapeContains(selection, a, shape) != ShapeContains(selection, b, shape))
      ts.push_back(HalvedCrossing(selection, shape, a, b));
  }
  std::sort(ts.begin(), ts.end());
  // Equal values must be neighbours for unique to drop them, hence the sort first.
  ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
  std::vector<std::pair<double, double>> stretches;
  for (std::size_t i = 1; i < ts.size(); ++i) {
    // The midpoint speaks for the whole candidate, since its ends may lie right on an outline,
    // where the test could go either way.
    const double mid = (ts[i - 1] + ts[i]) * 0.5;
    if (!InsideSelection(selection, {a.x + (b.x - a.x) * mid, a.y + (b.y - a.y) * mid})) continue;
    // Exact comparison works because both numbers are the same element of ts. A cut at 0.4 with
    // both sides inside thus gives one stretch from 0 to 1, not two.
    if (!stretches.empty() && stretches.back().second == ts[i - 1])
      stretches.back().second = ts[i];
    else
      stretches.emplace_back(ts[i - 1], ts[i]);
  }
  return stretches;
}

qel::TMinMax2d<int> SelectedRange(const qpcd::Selection& selection, int level) {
  // An index outside the table gives an empty range, so loops over it do not run.
  if (level < 0 || level >= selection.selectedRanges.GetCount()) return {{0, 0}, {0, 0}};
  return selection.selectedRanges[level];
}

bool QctrForEach::Execute() {
  // This must come before the walk, since a derived class may fill levels_ here, as the geometry
  // exporter does.
  if (!PreExecute()) return qel::Fail(qel::Site{40});
  const qel::TPoint2d<int> grid = file_->GetGrid();
  if (progress_) progress_->ReportBlock({0, 0}, grid);
  stop_ = false;
  const qel::TMinMax2d<int> range = SelectedRange(*selection_, 0);
  for (int x = range.min.x; x < range.max.x && !stop_; ++x)
    for (int y = range.min.y; y < range.max.y && !stop_; ++y) {
      currentBlock_ = {x, y};
      {
        // The inner braces end this block's share of the progress before the block is reported
        // done.
        qel::ScopedProgressRange share(progress_, qel::BlockShare(currentBlock_, grid));
        if (!ProcessBlockCommon()) return qel::Fail(qel::Site{64});
      }
      // A false answer counts as a cancel: OnCancel runs and PostExecute does not.
      if (progress_ && !progress_->ReportBlockDone(currentBlock_, grid)) {
        OnCancel();
        return qel::Fail(qel::Site{70}, "Cancel");
      }
    }
  if (!PostExecute()) return qel::Fail(qel::Site{83});
  if (progress_) progress_->Report(1, 1);
  return true;
}

bool QctrForEach::ProcessBlockCommon() {
  // A block that is missing or not selected counts as done, without either block hook being
  // called.
  if (!file_->BlockExists(0, currentBlock_) || !selection_->IsBlockSelected(0, currentBlock_)) return true;
  // Must precede the hooks and the read: currentState and every point test below refer to the
  // block set here.
  selection_->SetCurrentBlock(0, currentBlock_);
  if (!PreProcessBlock()) return qel::Fail(qel::Site{105});
  const bool whole = selection_->currentState == kBoth;
  const bool read = file_->LoadBlock_Routes(
      currentBlock_, levels_, mode_, [&](const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level) {
        if (whole)
          ProcessRoute(points, level);
        else
          ClipRoute(points, level);
      });
  if (!read) return qel::Fail(qel::Site{126});
  if (!PostProcessBlock()) return qel::Fail(qel::Site{131});
  return true;
}

void QctrForEach::ClipRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& p, int level) {
  // Builds runs of consecutive inside points and sends each off as its own piece. With points at x
  // = 0, 10, 20 and a selection from 5 to 15, the first segment gives the stretch 0.5 to 1 and the
  // second 0 to 0.5, so one piece 5, 10, 15 goes out.
  const std::int64_t n = p.GetCount();
  // A run holds one start point and at most one end per segment, so it never exceeds n points.
  qel::ArrayBuffer<qel::TPoint2d<double>> out(n);
  // A single point has no segment to clip and is tested directly.
  if (n == 1 && InsideSelection(*selection_, p[0])) out.Add(p[0]);
  for (std::int64_t i = 1; i < n; ++i) {
    const qel::TPoint2d<double>& a = p[i - 1];
    const qel::TPoint2d<double>& b = p[i];
    for (const auto& [from, to] : InsideStretches(*selection_, a, b)) {
      const auto at = [&](double t) {
        // The ends return the stored points themselves, so unclipped vertices pick up no rounding.
        if (t == 0.0) return a;
        if (t == 1.0) return b;
        return qel::TPoint2d<double>{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      };
      // A stretch that begins inside the segment starts a new piece; one that ends inside it ends the piece.
      if (from > 0.0 && out.GetCount() > 0) {
        ProcessRoute(out, level);
        out.SetUsedCount(0);
      }
      // Only a new run needs its start point; in a continued run the previous segment has already
      // added it.
      if (out.GetCount() == 0) out.Add(at(from));
      out.Add(at(to));
      if (to < 1.0) {
        ProcessRoute(out, level);
        out.SetUsedCount(0);
      }
    }
  }
  // Sends the run still open after the last segment. It is also called when that run is empty, so
  // every ProcessRoute must accept zero points.
  ProcessRoute(out, level);
}

void ContourCallback::ProcessRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level) {
  // The cast below relies on both point types having the same layout; this check covers their
  // size. For clipped pieces the pointer leads into ClipRoute's reused buffer, so the host must
  // copy what it wants to keep.
  static_assert(sizeof(QelContours::Point2d) == sizeof(qel::TPoint2d<double>));
  if (function_)
    function_(reinterpret_cast<const QelContours::Point2d*>(points.Data()),
              static_cast<std::int32_t>(points.GetCount()), level);
}

std::uint64_t CalculatePointCountInLevel(qpcd::QctrFile& file, const qpcd::Selection& selection,
                                         int zoomLevel) {
  if (zoomLevel < 0) return 0;
  const LevelLists lists = MakeLevelLists(file, zoomLevel);
  const int zooms = lists.ZoomCount();
  const int levelCount = static_cast<int>(file.GetLevelValues().GetCount());
  std::set<int> counted;  // a level in both rows counts once
  std::uint64_t sum = 0;
  for (const auto& row : lists.rows)
    for (int z = zoomLevel; z < zooms; ++z) {
      const qel::TMinMax2d<int> range = SelectedRange(selection, z);
      for (const int level : row[static_cast<std::size_t>(z)]) {
        if (level < 0 || level >= levelCount || file.LevelOffset(level) == -1) continue;
        // The first list that names a level decides which zoom's block range is used for it.
        // Blocks count in full, with no clipping or smoothing.
        if (!counted.insert(level).second) continue;
        for (int x = range.min.x; x < range.max.x; ++x)
          for (int y = range.min.y; y < range.max.y; ++y) {
            if (!selection.IsBlockSelected(z, {x, y})) continue;
            // The read has logged the failure; a failed count answers 0, as an empty selection does.
            if (!file.CountBlockPoints({x, y}, level, sum)) return 0;
          }
      }
    }
  return sum;
}

}  // namespace qpcd
