#include "qeltrimesh/processing/pointlocator/pointlocatorfromcoords.h"

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qtrm {

PointLocatorFromCoords::PointLocatorFromCoords(TriMeshFile& file, const qpcd::SelectionFlagChecker& current,
                                               qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Single(LocatorSelection::search, file, progress, kTriangleParts, 0, false, 1),
      current_(current),
      hasTransform_(!file.GetMatrix().IsIdentity()),
      vertical_(file.GetMatrix().e[8] == 0 && file.GetMatrix().e[9] == 0) {}

qel::TPoint3d<double> PointLocatorFromCoords::ToWorld(const qel::TPoint3d<double>& stored) const {
  return hasTransform_ ? transform.inverse.Transformed(stored) : stored;
}

LocateResult PointLocatorFromCoords::Select(bool hidden, const qel::TPoint2d<double>& position,
                                            std::uint8_t mode, TriMeshPoint& out, double& value,
                                            std::int32_t field) {
  field_ = field;
  includeHidden = hidden;
  selectionMode = 1;
  if (field >= userStruct->count) return LocateResult::Failed;
  if (mode > 1) return qel::Fail("no such picking mode"), LocateResult::Failed;
  mode_ = mode;
  // The search takes the host's current view matrices, as every selection does. Off the drawing thread they
  // cannot be read (their own line says so); the search along the vertical line goes on without them.
  search.view.Initialize();
  double range[6];
  file.GetInverseTransformedRange(range);
  // Lengthened at both ends, so that a flat mesh and the extreme heights are crossed.
  lineStart_ = {position.x, position.y, range[2] - 1.0};
  lineEnd_ = {position.x, position.y, range[5] + 1.0};

  // Shape 0 admits the blocks the line can meet, shape 1 is the current selection.
  if (!search.SelectAll(file, 0, qpcd::SelectValue::Outside)) return LocateResult::Failed;
  if (!MarkCrossedBlocks()) return LocateResult::NotFound;
  // Every crossed block is walked, and where two give the same height the later one's record stands: the
  // blocks whose corners lie farthest from the position come last, or, under a matrix, the higher ids.
  qpcd::BlockMap map;
  const int levels[2] = {0, 1};
  const qpcd::BlockOrder order = hasTransform_ ? qpcd::BlockOrder::ById : qpcd::BlockOrder::ByDistance;
  if (!search.SelectedBlocksToBlockMap(levels, file, order, map, position)) return LocateResult::NotFound;
  search.MatchBlockGrid(current_);
  candidates_.clear();
  if (!ExecuteBlockMap(map)) return qel::Fail(qel::Site{114}), LocateResult::Failed;
  if (candidates_.empty()) return LocateResult::NotFound;
  LocatedPoint found = candidates_.begin()->second.located;
  if (mode_ == 1 && hasTransform_) MoveToWorld(found.point, transform);
  out = found.point;
  value = found.value;
  return LocateResult::Found;
}

bool PointLocatorFromCoords::MarkCrossedBlocks() {
  const qel::TPoint3d<double> storedStart = transform.matrix.Transformed(lineStart_);
  const qel::TPoint3d<double> storedEnd = transform.matrix.Transformed(lineEnd_);
  const qel::TPoint2d<int> grid = file.Grid();
  bool any = false;
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      if (!file.IsPresent({x, y})) continue;
      bool meets;
      if (vertical_) {
        const qel::TMinMax2d<double> r = file.GetBlockRange(0, {x, y});
        meets = storedStart.x >= r.min.x - kNearTriangleDistance &&
                storedStart.x <= r.max.x + kNearTriangleDistance &&
                storedStart.y >= r.min.y - kNearTriangleDistance &&
                storedStart.y <= r.max.y + kNearTriangleDistance;
      } else {
        const qpcd::Box3dRange r = file.GetBlockRange3d(0, {x, y});
        qel::Box3d box;
        box.FromRange(r.min, r.max);
        meets = box.IntersectsLine(storedStart, storedEnd);
      }
      if (!meets) continue;
      search.states(0, x, y) = qpcd::WithShapeValue(search.states(0, x, y), 0, qpcd::SelectValue::Inside);
      any = true;
    }
  search.UpdateSelectedRanges();
  return any;
}

bool PointLocatorFromCoords::ProcessBlock() {
  if (!vertical_) return ForEachTriangle(true, field_ >= 0);
  const bool crossed = qpcd::ShapeValue(selection->currentState, 1) == qpcd::SelectValue::Crossed;
  locator_.Build(work.mesh, [&](qel::TriMeshEdge* edge) {
    if (!PassesTriangleFilter(edge, includeHidden)) return false;
    if (!crossed) return true;
    SetTriangle(edge, false);
    return itemChecker->CheckBlockBox(2, PositionOf(vertices[0]), PositionOf(vertices[1]),
                                      PositionOf(vertices[2]), 1);
  });
  const qel::TPoint3d<double> stored = transform.matrix.Transformed(lineStart_);
  const qel::TPoint2d<double> at{stored.x, stored.y};
  locator_.ForEachHit(at, [&](const LocatedTriangle& t) {
    std::array<qel::TPoint3d<double>, 3> world;
    for (int k = 0; k < 3; ++k) world[k] = ToWorld(t.corners[k]);
    Offer(t.vertices, world, ToWorld({at.x, at.y, t.Height(at)}), t.Contains(at));
  });
  return true;
}

void PointLocatorFromCoords::ProcessTriangle() {
  const std::array<qel::TPoint3d<double>, 3> stored{PositionOf(vertices[0]), PositionOf(vertices[1]),
                                                    PositionOf(vertices[2])};
  if (!itemChecker->CheckBlockBox(2, stored[0], stored[1], stored[2], 1)) return;
  std::array<qel::TPoint3d<double>, 3> world;
  for (int k = 0; k < 3; ++k) world[k] = ToWorld(stored[k]);
  const std::array<qel::TPoint3d<double>, 2> line{lineStart_, lineEnd_};
  qel::TPoint3d<double> hit;
  if (!qel::IntersectLineWithTriangle(world, line, hit)) return;
  Offer({vertices[0], vertices[1], vertices[2]}, world, hit, true);
}

void PointLocatorFromCoords::Offer(const std::array<TriMeshPoint*, 3>& v,
                                   const std::array<qel::TPoint3d<double>, 3>& world,
                                   const qel::TPoint3d<double>& hit, bool held) {
  LocatedPoint found;
  double key = hit.z;
  if (mode_ == 1) {
    const int nearest = NearestCorner(world, hit);
    // Ranked by the vertex's world height: the topmost surface wins, whatever the file matrix. The stored
    // height ranks alike only while the matrix keeps z growing upwards; a matrix that turns z a quarter or
    // more (a cliff or a facade stored as a sheet) would let a lower fold of the surface win.
    key = world[nearest].z;
    found = VertexPoint(v[nearest], *userStruct, field_, triangleIndex);
  } else {
    found = InterpolatedPoint(v, PlanCorners(world), *userStruct, field_, {hit.x, hit.y}, hit);
    found.triangleIndex = triangleIndex;
  }
  // A block's mesh read beyond its border only bridges the gap to the next block: it never replaces the
  // record of a triangle that holds the position.
  const auto [it, added] = candidates_.try_emplace(key, Candidate{found, held});
  if (!added && (held || !it->second.held)) it->second = Candidate{found, held};
}

}  // namespace qtrm
