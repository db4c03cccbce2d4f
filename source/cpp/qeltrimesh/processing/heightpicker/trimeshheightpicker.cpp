/*
 * Finds mesh heights by first sorting the vertical lines into the blocks they can meet, then
 * visiting each such block once with its own list. MakeBlockMap resets the results and fills
 * lists_, and ProcessBlock tests a block's lines either through the locator or triangle by
 * triangle. Both ways end in Hit, which keeps the maximum in highest_; the caller's points receive
 * their heights only in PostExecute, when all blocks have been seen.
 */
#include "qeltrimesh/processing/heightpicker/trimeshheightpicker.h"

#include <cfloat>
#include <limits>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qtrm {

TriMeshHeightPicker::TriMeshHeightPicker(TriMeshFile& file, qpcd::SelectionFlagChecker& checker,
                                         std::span<qel::TPoint3d<double>> points, bool includeHidden,
                                         qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Single(checker, file, progress, kAllParts, 0, includeHidden, 1), points_(points) {
  const qel::Matrix4d& m = file.GetMatrix();
  // The matrix is stored by columns, so elements 8 and 9 carry the world z into stored x and y.
  // Both must be exactly 0; the slightest tilt selects the slower way.
  vertical_ = m.e[8] == 0 && m.e[9] == 0;
}

bool TriMeshHeightPicker::Execute() {
  progress.SetStage(0);
  if (!MakeBlockMap()) return qel::Fail(qel::Site{46});
  qpcd::BlockMap map;
  // All blocks share the key 0.0, since the maximum kept by Hit does not depend on their order.
  for (int x = 0; x < grid_.x; ++x)
    for (int y = 0; y < grid_.y; ++y)
      if (file.IsPresent({x, y}) && !ListOf({x, y}).empty()) map.emplace(0.0, qpcd::LevelBlock{0, {x, y}});
  return ExecuteBlockMap(map);
}

bool TriMeshHeightPicker::MakeBlockMap() {
  double range[6];
  file.GetInverseTransformedRange(range);
  // Lengthened at both ends, so that a flat mesh and the extreme heights are met.
  const double low = range[2] - 1.0, high = range[5] + 1.0;
  grid_ = file.Grid();
  lists_.assign(
      static_cast<std::size_t>(std::max(0, grid_.x)) * static_cast<std::size_t>(std::max(0, grid_.y)), {});
  highest_.assign(points_.size(), -DBL_MAX);
  const qel::Matrix4d& m = file.GetMatrix();
  bool any = false;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    qel::TPoint3d<double>& p = points_[i];
    // Clears whatever height the caller left in z, so that a point without a hit cannot pass off
    // an old value as a result.
    p.z = std::numeric_limits<double>::quiet_NaN();
    const SearchingPoint line{i, m.Transformed({p.x, p.y, low}), m.Transformed({p.x, p.y, high})};
    if (vertical_) {
      const qel::TPoint2d<double> at{line.start.x, line.start.y};
      const qpcd::BlockIndex home = file.GetBlockIndex(0, at);
      // The neighbours are tried as well because a point on a border may be met only by a triangle
      // of the next block. The range test then drops the blocks farther away than
      // kNearTriangleDistance.
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
          const qel::TPoint2d<int> b{home.x + dx, home.y + dy};
          if (!file.IsPresent(b)) continue;
          const qel::TMinMax2d<double> r = file.GetBlockRange(0, b);
          if (at.x < r.min.x - kNearTriangleDistance || at.x > r.max.x + kNearTriangleDistance ||
              at.y < r.min.y - kNearTriangleDistance || at.y > r.max.y + kNearTriangleDistance)
            continue;
          ListOf(b).push_back(line);
          any = true;
        }
      continue;
    }
    // A slanted line can cross several blocks, so it is tested against the box of every block
    // present.
    for (int x = 0; x < grid_.x; ++x)
      for (int y = 0; y < grid_.y; ++y) {
        if (!file.IsPresent({x, y})) continue;
        const qpcd::Box3dRange r = file.GetBlockRange3d(0, {x, y});
        qel::Box3d box;
        box.FromRange(r.min, r.max);
        if (!box.IntersectsLine(line.start, line.end)) continue;
        ListOf({x, y}).push_back(line);
        any = true;
      }
  }
  return any;
}

bool TriMeshHeightPicker::ProcessBlock() {
  current_ = &ListOf(block);
  if (!vertical_) return ForEachTriangle(true, false);
  // The locator bypasses ForEachTriangle, so the filter and selection tests are made here.
  // SetTriangle has to come before the selection test, which judges the current triangle.
  locator_.Build(work.mesh, [&](qel::TriMeshEdge* edge) {
    if (!PassesTriangleFilter(edge, includeHidden)) return false;
    SetTriangle(edge, false);
    return PassesTriangleSelection();
  });
  for (const SearchingPoint& point : *current_) {
    const qel::TPoint2d<double> at{point.start.x, point.start.y};
    locator_.ForEachHit(at, [&](const LocatedTriangle& t) { Hit(point.index, {at.x, at.y, t.Height(at)}); });
  }
  return true;
}

void TriMeshHeightPicker::ProcessTriangle() {
  const std::array<qel::TPoint3d<double>, 3> triangle{PositionOf(vertices[0]), PositionOf(vertices[1]),
                                                      PositionOf(vertices[2])};
  for (const SearchingPoint& point : *current_) {
    const std::array<qel::TPoint3d<double>, 2> segment{point.start, point.end};
    qel::TPoint3d<double> at;
    if (qel::IntersectLineWithTriangle(triangle, segment, at)) Hit(point.index, at);
  }
}

// Heights are compared in the world frame, as a tilted matrix can order stored z differently. Hits
// at 12 and 15.5 leave 15.5 in either order.
void TriMeshHeightPicker::Hit(std::size_t index, const qel::TPoint3d<double>& stored) {
  const qel::Matrix4d& inverse = transform.inverse;
  const double z =
      inverse.e[2] * stored.x + inverse.e[6] * stored.y + inverse.e[10] * stored.z + inverse.e[14];
  if (z > highest_[index]) highest_[index] = z;
}

bool TriMeshHeightPicker::PostExecute() {
  for (std::size_t i = 0; i < points_.size(); ++i)
    if (highest_[i] > -DBL_MAX) points_[i].z = highest_[i];
  return true;
}

}  // namespace qtrm
