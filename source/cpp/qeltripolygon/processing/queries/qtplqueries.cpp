/*
 * Answers point queries on a triangle mesh and edits its triangles, through four visitors that
 * plug into the EachPolygon walk. PreExecute clears or prepares the state, VisitTriangle takes one
 * triangle at a time, and PostExecute turns what was gathered into the result or the edit. The
 * visitors that run in parallel guard what their workers share: an atomic store for each height, a
 * counter per thread, a lock around the best hit. The inside test and the interpolation look at XY
 * alone, so the point selector can feed them window coordinates as well as file coordinates.
 */
#include "qeltripolygon/processing/queries/qtplqueries.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "qellibrary/geometry/betweensearcher.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qtrp {
namespace {

qel::TPoint3d<double> Position(const TriPolygonPoint& p) { return {p.x, p.y, p.z}; }

/// Inside the triangle in XY by the winding rule of the selections (edges of no width in x count nothing).
bool InTriangle(const qel::TPoint2d<double>& at, const std::array<qel::TPoint3d<double>, 3>& corners) {
  return qel::IsPointInPolygon2d(at, corners.data(), 3);
}

/// The interpolation of `values` over the corners' XY at `at`, however small or thin the triangle; the
/// nearest corner's with `planar` false or with the corners on one line in the plan.
double Interpolate(const std::array<qel::TPoint3d<double>, 3>& corners, const std::array<double, 3>& values,
                   const qel::TPoint2d<double>& at, bool planar) {
  qel::TBetweenSearcher<double> searcher;
  // The value rides as the third coordinate, so the plane's height at a position is the
  // interpolated value. Corners (0,0), (10,0), (0,10) with values 0, 100, 50 give 2 * 10 + 4 * 5 =
  // 40 at (2,4).
  searcher.SetByPlanArea({corners[0].x, corners[0].y, values[0]}, {corners[1].x, corners[1].y, values[1]},
                         {corners[2].x, corners[2].y, values[2]});
  // Cleared only after the corners are loaded, because Evaluate still needs them to find the
  // nearest one.
  if (!planar) searcher.valid = 0;
  return searcher.Evaluate(at.x, at.y);
}

}  // namespace

// ---- Heights

QtplHeightPicker::QtplHeightPicker(const qpcd::SelectionFlagChecker* checker, QtplFile* file,
                                   const qel::Array<qel::TPoint3d<double>*>& positions, bool includeHidden,
                                   qel::RangeStackCallback* progress)
    : EachPolygon(checker, file, includeHidden, kCheckInside, progress, kWalkParallelTriangles),
      positions_(positions) {}

// Sorts the usable positions into the grid by counting: positions per cell, running sum, then
// placement. The z of a position plays no part, as it is output only.
bool QtplHeightPicker::PreExecute() {
  const std::int64_t n = positions_.IsEmpty() ? 0 : positions_.GetCount();
  std::vector<std::int64_t> usable;
  usable.reserve(static_cast<std::size_t>(n));
  extent_ = {};
  for (std::int64_t i = 0; i < n; ++i) {
    const qel::TPoint3d<double>* p = positions_[i];
    // A position that is no finite number lies in no triangle.
    if (!p || !std::isfinite(p->x) || !std::isfinite(p->y)) continue;
    extent_.Update({p->x, p->y});
    usable.push_back(i);
  }
  cellStart_.clear();
  order_.clear();
  // Nothing to look up is no failure: VisitTriangle sees the empty order_ and returns at once.
  if (usable.empty()) return true;
  // About one position a cell.
  const int side = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(usable.size()))));
  const double width = extent_.max.x - extent_.min.x, height = extent_.max.y - extent_.min.y;
  // A direction without extent gets one cell of size 1, so cellOf never divides by zero. For 100
  // positions over 50 by 20 the side is 10 and a cell measures 5 by 2.
  cells_ = {width > 0 ? side : 1, height > 0 ? side : 1};
  cellSize_ = {width > 0 ? width / cells_.x : 1.0, height > 0 ? height / cells_.y : 1.0};
  auto cellOf = [&](const qel::TPoint3d<double>& p) {
    // A position on the upper edge would land one cell too far: with ten cells of size 5, an
    // offset of 50 gives 10 and is clamped to 9.
    const int cx = std::clamp(static_cast<int>((p.x - extent_.min.x) / cellSize_.x), 0, cells_.x - 1);
    const int cy = std::clamp(static_cast<int>((p.y - extent_.min.y) / cellSize_.y), 0, cells_.y - 1);
    return static_cast<std::size_t>(cy) * static_cast<std::size_t>(cells_.x) + static_cast<std::size_t>(cx);
  };
  // The extra entry lets each count sit one slot late, so the running sum yields starts. Counts 2,
  // 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5: cell 1 is empty and cell 2 holds entries
  // 2 to 4.
  cellStart_.assign(static_cast<std::size_t>(cells_.x) * static_cast<std::size_t>(cells_.y) + 1, 0);
  for (std::int64_t i : usable) ++cellStart_[cellOf(*positions_[i]) + 1];
  for (std::size_t c = 1; c < cellStart_.size(); ++c) cellStart_[c] += cellStart_[c - 1];
  order_.resize(usable.size());
  // A write cursor for each cell, kept apart so that cellStart_ still holds the starts afterwards.
  std::vector<std::int64_t> next(cellStart_.begin(), cellStart_.end() - 1);
  for (std::int64_t i : usable) order_[static_cast<std::size_t>(next[cellOf(*positions_[i])]++)] = i;
  return true;
}

void QtplHeightPicker::VisitTriangle(std::int64_t, TriPolygon&, const TriPolygonPoint& p0,
                                     const TriPolygonPoint& p1, const TriPolygonPoint& p2) {
  if (order_.empty()) return;
  const std::array<qel::TPoint3d<double>, 3> corners{Position(p0), Position(p1), Position(p2)};
  qel::TMinMax2d<double> box;
  for (const auto& c : corners) box.Update({c.x, c.y});
  // Needed because the cell lookup below clamps: a triangle wholly outside would otherwise be
  // tested against the positions in the border cells.
  if (box.max.x < extent_.min.x || box.min.x > extent_.max.x || box.max.y < extent_.min.y ||
      box.min.y > extent_.max.y)
    return;
  // Must use the same origin and cell size as cellOf in PreExecute. A position inside the box then
  // falls into a cell between those of the box corners, and none is missed.
  auto cell = [](double v, double origin, double size, int count) {
    return std::clamp(static_cast<int>(std::floor((v - origin) / size)), 0, count - 1);
  };
  const int x0 = cell(box.min.x, extent_.min.x, cellSize_.x, cells_.x);
  const int x1 = cell(box.max.x, extent_.min.x, cellSize_.x, cells_.x);
  const int y0 = cell(box.min.y, extent_.min.y, cellSize_.y, cells_.y);
  const int y1 = cell(box.max.y, extent_.min.y, cellSize_.y, cells_.y);
  qel::TBetweenSearcher<double> searcher;
  bool prepared = false;
  for (int cy = y0; cy <= y1; ++cy)
    for (int cx = x0; cx <= x1; ++cx) {
      const std::size_t c =
          static_cast<std::size_t>(cy) * static_cast<std::size_t>(cells_.x) + static_cast<std::size_t>(cx);
      for (std::int64_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
        // Asked for each position, so one triangle over many positions still stops soon. Heights
        // already written stay written.
        if (IsCancelled()) return;
        qel::TPoint3d<double>* p = positions_[order_[static_cast<std::size_t>(k)]];
        const qel::TPoint2d<double> at{p->x, p->y};
        if (!InTriangle(at, corners)) continue;
        // Set up at the first hit, so a triangle that contains no position skips the work.
        if (!prepared) {
          searcher.SetByPlanArea(corners[0], corners[1], corners[2]);
          prepared = true;
        }
        // Another worker may write the same position from an overlapping triangle.
        std::atomic_ref<double>(p->z).store(searcher.Evaluate(at.x, at.y), std::memory_order_relaxed);
      }
    }
}

// ---- Point count

QtplPointCountCalculator::QtplPointCountCalculator(const qpcd::SelectionFlagChecker* checker, QtplFile* file,
                                                   bool includeHidden)
    : EachPolygon(checker, file, includeHidden, kCheckInside, nullptr, kWalkParallelTriangles) {
  // The base is constructed before silent_, so it is given null and pointed at the member here.
  progress_ = &silent_;
}

bool QtplPointCountCalculator::PreExecute() {
  count_ = 0;
  counters_.clear();
  return true;
}

void QtplPointCountCalculator::VisitTriangle(std::int64_t, TriPolygon&, const TriPolygonPoint&,
                                             const TriPolygonPoint&, const TriPolygonPoint&) {
  counters_.local() += 3;
}

bool QtplPointCountCalculator::PostExecute() {
  // Workers that saw 4 and 6 triangles hold 12 and 18, giving 30. With no triangle visited the
  // result is the initial 0.
  count_ = counters_.combine([](std::uint64_t a, std::uint64_t b) { return a + b; });
  return true;
}

// ---- Point selection

QtplPointSelector::QtplPointSelector(const qpcd::SelectionFlagChecker& current, QtplFile* file,
                                     qel::TPoint2d<double> position, bool includeHidden, std::uint8_t snap,
                                     Mode mode, const qel::TPoint3d<double>& origin)
    : EachPolygon(nullptr, file, includeHidden, kCheckInside, nullptr, kWalkParallelTriangles),
      current_(current),
      position_(position),
      snap_(snap),
      mode_(mode),
      origin_(origin),
      bestDistance_(DBL_MAX) {
  // Both members are constructed after the base, hence the nulls passed to it and the pointers set
  // here.
  checker_ = &own_;
  progress_ = &silent_;
}

bool QtplPointSelector::PreExecute() {
  if (!file_) return qel::Fail("no file");
  if (!own_.CheckBlocks(*file_, false, 1)) return qel::Fail("the blocks cannot be classified");
  own_.MatchBlockGrid(current_);
  // The matrices come from the caller's checker, not from own_, which only filters the walk.
  view_ = current_.view;
  best_ = -1;
  bestDistance_ = DBL_MAX;
  return true;
}

// Used by both the hit test and PostExecute, so the final interpolation runs in the same XY space
// in which the triangle was hit.
std::array<qel::TPoint3d<double>, 3> QtplPointSelector::Tested(const TriPolygonPoint& p0,
                                                               const TriPolygonPoint& p1,
                                                               const TriPolygonPoint& p2) const {
  std::array<qel::TPoint3d<double>, 3> corners{Position(p0), Position(p1), Position(p2)};
  if (mode_ == Mode::Screen) {
    static const qel::TransformWithInverse identity;
    for (auto& c : corners) {
      qel::TPoint3d<double> window;
      view_.Project(c, window, origin_, identity);
      c = window;
    }
  }
  return corners;
}

void QtplPointSelector::VisitTriangle(std::int64_t index, TriPolygon&, const TriPolygonPoint& p0,
                                      const TriPolygonPoint& p1, const TriPolygonPoint& p2) {
  const std::array<qel::TPoint3d<double>, 3> tested = Tested(p0, p1, p2);
  // Only a triangle with all corners past depth 1 can be dropped here. One that crosses that depth
  // is decided by its depth at the position itself, below.
  if (mode_ == Mode::Screen && tested[0].z > 1.0 && tested[1].z > 1.0 && tested[2].z > 1.0) return;
  if (!InTriangle(position_, tested)) return;
  double distance = 0;
  if (mode_ == Mode::Screen) {
    distance = Interpolate(tested, {tested[0].z, tested[1].z, tested[2].z}, position_, true);
    if (distance > 1.0) return;
  } else if (snap_ == 0) {
    // Negated so that the smallest value is the highest surface: heights 12 and 15 become -12 and
    // -15, and 15 wins.
    distance = -Interpolate(tested, {p0.z, p1.z, p2.z}, position_, true);
  } else if (snap_ == 1) {
    distance = DBL_MAX;
    for (const auto& c : tested) {
      const double dx = c.x - position_.x, dy = c.y - position_.y;
      // The squared distance is enough for comparing: a corner 3 and 4 away counts as 25.
      distance = std::min(distance, dx * dx + dy * dy);
    }
  }
  // All work before this uses locals, so only the comparison and the two writes are serialized.
  // They must stay together, or best_ and bestDistance_ could come from different triangles. On a
  // tie the first worker to get here keeps its triangle, so the choice may vary between runs.
  const std::lock_guard lock(bestLock_);
  if (distance < bestDistance_) {
    bestDistance_ = distance;
    best_ = index;
  }
}

bool QtplPointSelector::PostExecute() {
  if (best_ < 0) return false;
  const TriPolygon t = (*triangles_)[best_];
  const TriPolygonPoint p[3] = {(*points_)[t.i0], (*points_)[t.i1], (*points_)[t.i2]};
  const std::array<qel::TPoint3d<double>, 3> tested = Tested(p[0], p[1], p[2]);
  // When snapping, every field below is taken at the same position and so from the same corner:
  // coordinates and colour belong to one mesh point.
  const bool planar = snap_ == 0;
  auto value = [&](auto field) {
    return Interpolate(tested, {field(p[0]), field(p[1]), field(p[2])}, position_, planar);
  };
  TriPolygonPoint out;
  out.x = value([](const TriPolygonPoint& q) { return double{q.x}; });
  out.y = value([](const TriPolygonPoint& q) { return double{q.y}; });
  out.z = value([](const TriPolygonPoint& q) { return double{q.z}; });
  auto channel = [&](auto field) {
    // Fractions are cut off, so 127.9 becomes 127. The clamp comes before the cast because
    // converting a double outside the byte range is undefined.
    return static_cast<std::uint8_t>(std::clamp(std::trunc(value(field)), 0.0, 255.0));
  };
  out.color = QRGB{channel([](const TriPolygonPoint& q) { return double(QRGB(q.color).red); }),
                   channel([](const TriPolygonPoint& q) { return double(QRGB(q.color).green); }),
                   channel([](const TriPolygonPoint& q) { return double(QRGB(q.color).blue); })};
  out.flags = 255;
  result_ = out;
  return true;
}

// ---- Triangle edits

TriPolygonChecker::TriPolygonChecker(const qpcd::SelectionFlagChecker* checker, QtplFile* file, Action action,
                                     std::uint8_t checkMode, qel::RangeStackCallback* progress, QRGB color)
    : EachPolygon(checker, file, true, checkMode, progress, kWalkTrianglesAndRewrite),
      action_(action),
      color_(color) {}

// The list grows without a lock, which holds only as long as this walk mode visits triangles one
// after another.
void TriPolygonChecker::VisitTriangle(std::int64_t index, TriPolygon&, const TriPolygonPoint&,
                                      const TriPolygonPoint&, const TriPolygonPoint&) {
  selected_.push_back(index);
}

bool TriPolygonChecker::PostExecute() {
  for (std::int64_t i : selected_) {
    TriPolygon& t = (*triangles_)[i];
    switch (action_) {
      case Action::Hide:
        t.SetHidden(true);
        break;
      case Action::Show:
        t.SetHidden(false);
        break;
      case Action::SetColor:
        // The walk includes hidden triangles because Show needs them, so the colour actions have
        // to pass over them here.
        if (!t.IsHidden()) {
          t.useDefaultColor = 0;
          t.color = color_;
        }
        break;
      case Action::DefaultColor:
        // Only the switch changes; the triangle's stored colour stays in place.
        if (!t.IsHidden()) t.useDefaultColor = 1;
        break;
    }
  }
  // Also set when the selection was empty: it records that the walk got this far, not that a
  // triangle changed.
  applied_ = true;
  return true;
}

}  // namespace qtrp
