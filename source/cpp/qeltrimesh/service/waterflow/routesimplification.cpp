// Thinning and smoothing the region borders by position, so that two neighbouring regions keep one border.

#include <algorithm>
#include <cmath>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/geometry/spline.h"
#include "qeltrimesh/service/waterflow/nearestgrid.h"
#include "qeltrimesh/service/waterflow/routecontainers.h"

namespace qtrm {
namespace {

// Height is left out, so points with the same x and y but different z count as one position.
std::uint64_t KeyOf(const qel::TPoint3d<double>& p) { return PositionKey(p.x, p.y); }

double PlaneDistance(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

}  // namespace

// Indexes all border points by position, judges each polyline, and in straight mode then drops the
// marked points. The curve modes move points instead and leave their number unchanged. Without
// parameters or test flags the borders stay untouched, whatever the mode.
void WfrBorderRoutes::Simplify(const WfrSimplifyParameters* parameters, std::uint8_t mode) {
  simplifyParameters = parameters;
  smoothingMode = mode;
  if (!parameters || (parameters->flags & kWfrSimplifyTests) == 0) return;
  fixedPoints.clear();
  pointsByPosition.clear();
  removedPoints.clear();
  // Every point is entered by address, so the number of entries under a key tells how many points
  // lie at that position. The arrays must not be reallocated while these addresses are in use.
  for (WfrRegionBorder& region : *this)
    for (WfrBorderPolyline& polyline : region.second)
      for (qel::TPoint3d<double>& p : polyline.second) pointsByPosition.emplace(KeyOf(p), &p);
  for (WfrRegionBorder& region : *this)
    for (WfrBorderPolyline& polyline : region.second) SimplifyPolyline(polyline.second);
  if (mode == qel::Spline::kStraight) {
    // Every polyline is judged before any is replaced: the marks refer to points by their addresses.
    std::vector<std::vector<qel::TPoint3d<double>>> kept;
    for (WfrRegionBorder& region : *this)
      for (WfrBorderPolyline& polyline : region.second) kept.push_back(KeptPoints(polyline.second));
    std::size_t k = 0;
    for (WfrRegionBorder& region : *this)
      for (WfrBorderPolyline& polyline : region.second) {
        // The index advances before either `continue`, which keeps the lists in step with the
        // polylines.
        const auto& points = kept[k++];
        if (static_cast<std::int64_t>(points.size()) == polyline.second.GetCount()) continue;
        qel::Array<qel::TPoint3d<double>> replaced;
        if (!replaced.Create(static_cast<std::int64_t>(points.size()))) continue;
        std::copy(points.begin(), points.end(), replaced.Data());
        polyline.second = std::move(replaced);
      }
  }
  // Replaced polylines have freed their old points, so the addresses held here must not outlive
  // this call.
  fixedPoints.clear();
  pointsByPosition.clear();
  removedPoints.clear();
}

// Judges each point between the two ends against its nearest unmarked neighbours, so a mark set
// earlier in the pass changes what later points are compared with. The end points are not judged.
void WfrBorderRoutes::SimplifyPolyline(qel::Array<qel::TPoint3d<double>>& points) {
  const std::int64_t n = points.GetCount();
  const WfrSimplifyParameters& settings = *simplifyParameters;
  const std::uint32_t flags = settings.flags;
  const auto shared = [&](const qel::TPoint3d<double>& p) { return pointsByPosition.count(KeyOf(p)) > 1; };
  for (std::int64_t i = 1; i + 1 < n; ++i) {
    qel::TPoint3d<double>* point = &points[i];
    // A point may already be marked through its copy in a polyline handled earlier.
    if (IsPointerRemoved(point) || !shared(*point)) continue;
    std::int64_t previous = i - 1, next = i + 1;
    while (previous >= 0 && IsPointerRemoved(&points[previous])) --previous;
    while (next < n && IsPointerRemoved(&points[next])) ++next;
    // All three points must lie at shared positions, so a stretch that belongs to one region alone
    // is not thinned.
    if (previous < 0 || next >= n || !shared(points[previous]) || !shared(points[next])) continue;
    const auto& p = points[previous];
    const auto& q = points[next];
    bool marked = false;
    if (HasSimplifyFlag(flags, WfrSimplifyFlag::MaximumAngle) ||
        HasSimplifyFlag(flags, WfrSimplifyFlag::MinimumAngle)) {
      const double d = TurningAngle(p, *point, q);
      marked = (HasSimplifyFlag(flags, WfrSimplifyFlag::MinimumAngle) && d < settings.minimumAngle) ||
               (HasSimplifyFlag(flags, WfrSimplifyFlag::MaximumAngle) && d > settings.maximumAngle);
    }
    if (!marked && HasSimplifyFlag(flags, WfrSimplifyFlag::Distance)) {
      // The difference of the legs, as the contour filter measures a detour.
      const double a = PlaneDistance(p, *point), b = PlaneDistance(q, *point), c = PlaneDistance(p, q);
      marked = std::abs(c - std::abs(a - b)) <= settings.distanceTolerance;
    }
    // Goes through the position rather than this one point, so the neighbouring region's copy is
    // marked as well.
    if (marked) MarkRemoved(point);
  }
  // In straight mode the marks are all that is needed here; Simplify drops the points once every
  // polyline has been judged.
  if (smoothingMode != qel::Spline::kCubic && smoothingMode != qel::Spline::kQuadratic) return;

  qel::ArrayBuffer<qel::TPoint2d<double>> unmarked;
  for (std::int64_t i = 0; i < n; ++i)
    if (!IsPointerRemoved(&points[i])) unmarked.Emplace({points[i].x, points[i].y});
  std::vector<qel::TPoint2d<double>> curve;
  qel::Array<qel::TPoint2d<double>> input(unmarked.Data(), unmarked.GetCount());
  qel::Spline::Calculate(input, smoothingMode, [&](const qel::TPoint2d<double>& s) { curve.push_back(s); });
  if (curve.empty()) return;
  const NearestInPlane nearest(curve);
  // Marked points only shape the curve by their absence; they remain in the polyline and can be
  // moved onto it like the others.
  for (std::int64_t i = 0; i < n; ++i) {
    if (!shared(points[i])) continue;
    if (i > 1 && !shared(points[i - 1])) continue;
    if (i + 1 < n && !shared(points[i + 1])) continue;
    const qel::TPoint2d<double> s = curve[static_cast<std::size_t>(nearest.Find({points[i].x, points[i].y}))];
    // The key comes from the coordinates, so it has to be taken before they change.
    const std::uint64_t old = KeyOf(points[i]);
    // Collected before the erase, which invalidates the iterators of these entries.
    std::vector<qel::TPoint3d<double>*> copies;
    for (auto [it, end] = pointsByPosition.equal_range(old); it != end; ++it) copies.push_back(it->second);
    pointsByPosition.erase(old);
    // All copies move together, which keeps the two borders coincident; each keeps its own z. As
    // fixed points they can no longer be marked when a later polyline is judged.
    for (qel::TPoint3d<double>* copy : copies) {
      copy->x = s.x;
      copy->y = s.y;
      fixedPoints.insert(copy);
    }
    const std::uint64_t moved = PositionKey(s.x, s.y);
    // Entered again under the new position, because later lookups compute the key from the moved
    // coordinates.
    for (qel::TPoint3d<double>* copy : copies) pointsByPosition.emplace(moved, copy);
  }
}

// A position held by three or more points, as where several borders meet, is kept: two copies are
// both marked, three are left alone.
void WfrBorderRoutes::MarkRemoved(qel::TPoint3d<double>* point) {
  const auto [first, last] = pointsByPosition.equal_range(KeyOf(*point));
  if (std::distance(first, last) > 2) return;
  for (auto it = first; it != last; ++it) MarkPointerRemoved(it->second);
}

void WfrBorderRoutes::MarkPointerRemoved(qel::TPoint3d<double>* point) {
  if (!fixedPoints.contains(point)) removedPoints.insert(point);
}

// One unmarked copy is enough to keep the position, so the regions sharing it drop it together or
// not at all.
bool WfrBorderRoutes::IsPositionRemoved(qel::TPoint3d<double>* point) const {
  const auto [first, last] = pointsByPosition.equal_range(KeyOf(*point));
  for (auto it = first; it != last; ++it)
    if (!removedPoints.contains(it->second)) return false;
  return true;
}

// Takes the points by reference because the marks are tied to their addresses; a copied array
// would match none of them.
std::vector<qel::TPoint3d<double>> WfrBorderRoutes::KeptPoints(
    qel::Array<qel::TPoint3d<double>>& points) const {
  std::vector<qel::TPoint3d<double>> kept;
  for (qel::TPoint3d<double>& p : points)
    if (!IsPositionRemoved(&p)) kept.push_back(p);
  // A polyline that would lose every point keeps them all instead of becoming empty.
  if (kept.empty()) kept.assign(points.begin(), points.end());
  return kept;
}

}  // namespace qtrm
