/*
 * Finds the mesh point under a window pixel. Select narrows the mesh to the blocks under the pixel
 * and walks them in depth order; ProcessTriangle projects each triangle, tests it against the
 * pixel and files a candidate under its window depth. ProcessBlock takes the first candidate of
 * the first block that has one, and Select then moves it to world coordinates.
 */
#include "qeltrimesh/processing/pointlocator/pointlocatorfromscreen.h"

#include "qellibrary/log/log.h"

namespace qtrm {

namespace {

// A NaN depth fails both comparisons and is rejected; so is exactly 1.
bool InDepthRange(double depth) { return depth >= 0 && depth < 1; }

}  // namespace

PointLocatorFromScreen::PointLocatorFromScreen(TriMeshFile& file, const qpcd::SelectionFlagChecker& current,
                                               qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Single(LocatorSelection::search, file, progress, kTriangleParts, 0, false, 1),
      current_(current) {}

LocateResult PointLocatorFromScreen::Select(bool hidden, const qel::TPoint2d<int>& window,
                                            const qel::ViewMatrixes& view, std::uint8_t mode,
                                            const qel::TPoint3d<double>& origin, TriMeshPoint& out,
                                            double& value, std::int32_t field) {
  field_ = field;
  origin_ = origin;
  includeHidden = hidden;
  selectionMode = 1;
  if (field >= userStruct->count) return qel::Fail(qel::Site{82}), LocateResult::Failed;
  if (mode > 1) return qel::Fail("no such picking mode"), LocateResult::Failed;
  mode_ = mode;
  screen_ = {static_cast<double>(window.x), static_cast<double>(window.y)};
  // The block search and the triangle projection must use the same view, or the walked blocks
  // would not match the pixel tested.
  view_ = view;
  search.view = view;
  // The pixel is passed as a polygon with a single vertex.
  qpcd::Selection::Polygon pixel;
  if (!pixel.Create(1)) return LocateResult::Failed;
  pixel[0] = screen_;
  if (!search.SelectRange(qpcd::ShapeKind::ScreenPolygon, pixel, 0, file, false, 0, origin))
    return qel::Fail("the blocks under the pixel cannot be found"), LocateResult::Failed;
  search.MatchBlockGrid(current_);
  qpcd::BlockMap map;
  const int levels[2] = {0, 1};
  if (!search.SelectedBlocksToBlockMap(levels, file, qpcd::BlockOrder::ByDepth, map, {}))
    return LocateResult::NotFound;
  // Reset for each call, otherwise ProcessBlock would skip every block after an earlier success.
  found_ = false;
  if (!ExecuteBlockMap(map)) return qel::Fail(qel::Site{129}), LocateResult::Failed;
  if (!found_) return LocateResult::NotFound;
  // Candidates hold stored coordinates until here. The outputs are written only on success, so
  // earlier returns leave them untouched.
  if (!file.GetMatrix().IsIdentity()) MoveToWorld(result_.point, transform);
  out = result_.point;
  value = result_.value;
  return LocateResult::Found;
}

// Returns true even after a hit: the remaining blocks are passed over without ending the walk as
// failed.
bool PointLocatorFromScreen::ProcessBlock() {
  if (found_) return true;
  candidates_.clear();
  ForEachTriangle(true, field_ >= 0);
  if (!candidates_.empty()) {
    result_ = candidates_.begin()->second;
    found_ = true;
  }
  return true;
}

void PointLocatorFromScreen::ProcessTriangle() {
  const std::array<TriMeshPoint*, 3> v{vertices[0], vertices[1], vertices[2]};
  std::array<qel::TPoint3d<double>, 3> stored, projected;
  for (int k = 0; k < 3; ++k) {
    stored[k] = PositionOf(v[k]);
    view_.Project(stored[k], projected[k], origin_, transform);
  }
  // Built from projected corners, so the test runs in window x and y.
  const LocatedTriangle under{nullptr, v, projected};
  if (!under.Contains(screen_)) return;
  const std::array<qel::TPoint2d<double>, 3> corners = PlanCorners(projected);
  if (mode_ == 1) {
    // With corners (0,0), (40,0), (0,40) and pixel (10,20) the squared distances are 500, 1300 and
    // 500; the tie goes to corner 0. If that vertex is out of depth range, the triangle gives no
    // candidate.
    const int nearest = NearestCorner(corners, screen_);
    if (!InDepthRange(projected[nearest].z)) return;
    // Ranked by window depth, so the surface the viewer sees wins.
    candidates_[projected[nearest].z] = VertexPoint(v[nearest], *userStruct, field_, triangleIndex);
    return;
  }
  if (!itemChecker->CheckBlockBox(2, stored[0], stored[1], stored[2], 1)) return;
  qel::TPoint3d<double> position;
  // Each pass interpolates one stored coordinate: a = 1 gathers the three y values and writes
  // position.y.
  double* axes[3] = {&position.x, &position.y, &position.z};
  for (int a = 0; a < 3; ++a) {
    const std::array<double, 3> values{a == 0   ? stored[0].x
                                       : a == 1 ? stored[0].y
                                                : stored[0].z,
                                       a == 0   ? stored[1].x
                                       : a == 1 ? stored[1].y
                                                : stored[1].z,
                                       a == 0   ? stored[2].x
                                       : a == 1 ? stored[2].y
                                                : stored[2].z};
    *axes[a] = InterpolateValue(corners, values, true, screen_);
  }
  // The interpolated position is projected again to get its own depth, which serves as range check
  // and key.
  qel::TPoint3d<double> window;
  view_.Project(position, window, origin_, transform);
  if (!InDepthRange(window.z)) return;
  LocatedPoint found = InterpolatedPoint(v, corners, *userStruct, field_, screen_, position);
  found.triangleIndex = triangleIndex;
  // At equal depth the later triangle replaces the earlier one.
  candidates_[window.z] = found;
}

}  // namespace qtrm
