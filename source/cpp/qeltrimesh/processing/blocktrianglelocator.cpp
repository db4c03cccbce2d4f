/*
 * Finds the triangle of a mesh at an XY position through a square grid, and interpolates heights,
 * field values and colours in it. Build copies the accepted triangles' corners and files their
 * indices by cell; ForEachHit and Locate then look through the one cell of the position. Both
 * prefer a triangle that contains the position and fall back to the nearest within
 * kNearTriangleDistance. The located triangles keep pointers to mesh edges and vertex records, so
 * the mesh has to outlive their use, and a new Build invalidates the results handed out.
 */
#include "qeltrimesh/processing/blocktrianglelocator.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "qellibrary/geometry/betweensearcher.h"

namespace qtrm {

namespace {

/// Twice the signed area of (a, b, p), relative to a so that survey coordinates keep their digits.
double Orientation(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                   const qel::TPoint2d<double>& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

double SquaredSegmentDistance(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                              const qel::TPoint2d<double>& p) {
  const double dx = b.x - a.x, dy = b.y - a.y, px = p.x - a.x, py = p.y - a.y;
  const double length = dx * dx + dy * dy;
  // A segment without length is treated as its start point. For (0, 0) to (10, 0) and the position
  // (12, 3), t is 1.2, clamped to 1, and the squared distance is 2 * 2 + 3 * 3 = 13.
  double t = length > 0 ? (px * dx + py * dy) / length : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = px - t * dx, ey = py - t * dy;
  return ex * ex + ey * ey;
}

}  // namespace

double InterpolateValue(const std::array<qel::TPoint2d<double>, 3>& corners,
                        const std::array<double, 3>& values, bool fillable, const qel::TPoint2d<double>& at) {
  qel::TBetweenSearcher<double> searcher;
  // The value takes the place of the height, so the plane through the corners yields the value at
  // the position.
  searcher.SetByPlanArea({corners[0].x, corners[0].y, values[0]}, {corners[1].x, corners[1].y, values[1]},
                         {corners[2].x, corners[2].y, values[2]});
  // Comes after SetByPlanArea, so that it overrides whatever the setup left in the flag.
  if (!fillable) searcher.valid = 0;
  return searcher.Evaluate(at.x, at.y);
}

// Runs each channel through InterpolateValue on its own. `vertices` and `corners` must be in the
// same order; the cast drops the fraction, so 127.9 becomes 127.
qel::QRGB InterpolateColor(const std::array<TriMeshPoint*, 3>& vertices,
                           const std::array<qel::TPoint2d<double>, 3>& corners,
                           const qel::TPoint2d<double>& at) {
  qel::QRGB colour;
  std::uint8_t* channels[3] = {&colour.red, &colour.green, &colour.blue};
  for (int c = 0; c < 3; ++c) {
    std::array<double, 3> values{};
    for (int k = 0; k < 3; ++k) {
      const qel::QRGB v = vertices[k]->color;
      values[k] = c == 0 ? v.red : c == 1 ? v.green : v.blue;
    }
    // Kept within the corners' values, which are bytes.
    *channels[c] = static_cast<std::uint8_t>(InterpolateValue(corners, values, true, at));
  }
  return colour;
}

// An index out of range gives 0. The vertex must carry its user bytes right behind the fixed part.
double FieldValue(const qel::UserStruct& fields, int field, const TriMeshPoint* vertex) {
  if (field < 0 || field >= fields.count) return 0;
  return fields.GetValue(field, reinterpret_cast<const unsigned char*>(vertex) + sizeof(TriMeshPoint), false);
}

double LocatedTriangle::Height(const qel::TPoint2d<double>& at) const {
  qel::TBetweenSearcher<double> searcher;
  searcher.SetByPlanArea(corners[0], corners[1], corners[2]);
  return searcher.Evaluate(at.x, at.y);
}

// Works for either winding and counts the border as inside, so a position on a shared edge lies in
// both triangles.
bool LocatedTriangle::Contains(const qel::TPoint2d<double>& at) const {
  const double d0 = Orientation(corners[0], corners[1], at);
  const double d1 = Orientation(corners[1], corners[2], at);
  const double d2 = Orientation(corners[2], corners[0], at);
  return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

double LocatedTriangle::SquaredDistance(const qel::TPoint2d<double>& at) const {
  if (Contains(at)) return 0;
  return std::min({SquaredSegmentDistance(corners[0], corners[1], at),
                   SquaredSegmentDistance(corners[1], corners[2], at),
                   SquaredSegmentDistance(corners[2], corners[0], at)});
}

// Fills the grid in two rounds, counting the entries of the cells and then placing them, so that
// all cells share one array. A triangle is entered in every cell its widened box overlaps.
void BlockTriangleLocator::Build(qel::TriMesh& mesh, const Accept& accept) {
  triangles_.clear();
  extent_ = {};
  for (qel::TriMeshEdge* edge : mesh.Triangles()) {
    if (!accept(edge)) continue;
    LocatedTriangle t;
    t.edge = edge;
    qel::TriMeshEdge* e = edge;
    for (int k = 0; k < 3; ++k, e = e->next) {
      t.vertices[k] = GetVertexRecord(e->vertex);
      t.corners[k] = PositionOf(t.vertices[k]);
      extent_.Update({t.corners[k].x, t.corners[k].y});
    }
    triangles_.push_back(t);
  }
  const std::size_t n = triangles_.size();
  // Aims at about two triangles a cell: 200 triangles give sqrt(100) = 10, a grid of 10 by 10. The
  // lower bound keeps one cell when nothing was accepted.
  side_ = std::clamp(static_cast<int>(std::sqrt(static_cast<double>(n) / 2.0)), 1, 1024);
  const double width = std::max(extent_.max.x - extent_.min.x, extent_.max.y - extent_.min.y);
  // Without any width the size falls back to 1, as the cell lookup divides by it.
  cellSize_ = width > 0 ? width / side_ : 1.0;
  const auto cells = static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_);
  std::vector<std::uint32_t> counts(cells + 1, 0);
  auto cellRange = [&](const LocatedTriangle& t, int(&r)[4]) {
    double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
    for (const auto& c : t.corners) {
      lo[0] = std::min(lo[0], c.x), lo[1] = std::min(lo[1], c.y);
      hi[0] = std::max(hi[0], c.x), hi[1] = std::max(hi[1], c.y);
    }
    // Widened so that the positions read from a triangle nearby find it too.
    auto cell = [&](double v, double origin) {
      // The clamp takes in the far border, where the quotient reaches side_, and the widened boxes
      // that stick out of the extent.
      return std::clamp(static_cast<int>(std::floor((v - origin) / cellSize_)), 0, side_ - 1);
    };
    r[0] = cell(lo[0] - kNearTriangleDistance, extent_.min.x),
    r[1] = cell(lo[1] - kNearTriangleDistance, extent_.min.y);
    r[2] = cell(hi[0] + kNearTriangleDistance, extent_.min.x),
    r[3] = cell(hi[1] + kNearTriangleDistance, extent_.min.y);
  };
  for (const LocatedTriangle& t : triangles_) {
    int r[4];
    cellRange(t, r);
    for (int x = r[0]; x <= r[2]; ++x)
      for (int y = r[1]; y <= r[3]; ++y) ++counts[static_cast<std::size_t>(y) * side_ + x + 1];
  }
  // Counts were entered one place up, so the running sum turns them into starts: cells with 2, 0
  // and 3 entries give 0, 2, 2, 5. Cell c then holds the items from cellStart_[c] up to
  // cellStart_[c + 1].
  for (std::size_t c = 1; c <= cells; ++c) counts[c] += counts[c - 1];
  cellStart_ = counts;
  cellItems_.assign(counts[cells], 0);
  // A moving write position for each cell, kept apart because cellStart_ must stay as it is.
  // Triangles go in by rising index, so a cell lists them in mesh order.
  std::vector<std::uint32_t> fill(counts.begin(), counts.end() - 1);
  for (std::size_t i = 0; i < n; ++i) {
    int r[4];
    cellRange(triangles_[i], r);
    for (int x = r[0]; x <= r[2]; ++x)
      for (int y = r[1]; y <= r[3]; ++y)
        cellItems_[fill[static_cast<std::size_t>(y) * side_ + x]++] = static_cast<std::uint32_t>(i);
  }
}

template <typename F>
void BlockTriangleLocator::ForEachCandidate(const qel::TPoint2d<double>& at, F&& f) const {
  // Must come first: without triangles there is no extent to compare with.
  if (triangles_.empty()) return;
  if (at.x < extent_.min.x - kNearTriangleDistance || at.x > extent_.max.x + kNearTriangleDistance ||
      at.y < extent_.min.y - kNearTriangleDistance || at.y > extent_.max.y + kNearTriangleDistance)
    return;
  // One cell is enough, because Build widened the boxes by the same distance that is allowed here.
  // A position just outside the extent is clamped into a border cell.
  const int x = std::clamp(static_cast<int>(std::floor((at.x - extent_.min.x) / cellSize_)), 0, side_ - 1);
  const int y = std::clamp(static_cast<int>(std::floor((at.y - extent_.min.y) / cellSize_)), 0, side_ - 1);
  const std::size_t c = static_cast<std::size_t>(y) * side_ + x;
  for (std::uint32_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) f(triangles_[cellItems_[k]]);
}

// Calls `visit` at once for a triangle that contains the position, so a shared edge gives 2 hits.
// The nearest one is visited only when there was none, and counts as 1.
int BlockTriangleLocator::ForEachHit(const qel::TPoint2d<double>& at, const Visit& visit) const {
  int hits = 0;
  const LocatedTriangle* nearest = nullptr;
  double nearestDistance = kNearTriangleDistance * kNearTriangleDistance;
  ForEachCandidate(at, [&](const LocatedTriangle& t) {
    if (t.Contains(at)) {
      ++hits;
      visit(t);
      return;
    }
    if (hits > 0) return;
    const double d = t.SquaredDistance(at);
    // The limit itself still counts, and among equal distances the later triangle wins.
    if (d <= nearestDistance) {
      nearestDistance = d;
      nearest = &t;
    }
  });
  if (hits == 0 && nearest) {
    visit(*nearest);
    hits = 1;
  }
  return hits;
}

// Returns the first containing triangle in mesh order, else the nearest, else null. The walk over
// the cell is not broken off; the callback just ignores what follows a find.
const LocatedTriangle* BlockTriangleLocator::Locate(const qel::TPoint2d<double>& at) const {
  const LocatedTriangle* found = nullptr;
  const LocatedTriangle* nearest = nullptr;
  double nearestDistance = kNearTriangleDistance * kNearTriangleDistance;
  ForEachCandidate(at, [&](const LocatedTriangle& t) {
    if (found) return;
    if (t.Contains(at)) {
      found = &t;
      return;
    }
    const double d = t.SquaredDistance(at);
    if (d <= nearestDistance) {
      nearestDistance = d;
      nearest = &t;
    }
  });
  return found ? found : nearest;
}

}  // namespace qtrm
