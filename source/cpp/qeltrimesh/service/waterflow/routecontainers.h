#pragma once
// The containers in which route files hold their drainage-region borders and their flow routes, the keys
// by which points and positions are known, and the one-time correction of the recognised flow routes.

#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/shapes.h"
#include "qeltrimesh/service/waterflow/routerecords.h"

namespace qtrm {

/// Grid step of position keys in metres.
inline constexpr double kPositionKeyStep = 0.0001;

/// Key of a point: qel::HashPoint3d of x, y and z. Stored in route files as end, region and route keys.
inline std::uint64_t PointKey(const qel::TPoint3d<double>& p) { return qel::HashPoint3d(p); }

/// Key of a position in the plane: x and y snapped to the nearest multiple of 0.0001 (halves away from
/// zero), then hashed as a plane point. Heights do not take part.
std::uint64_t PositionKey(double x, double y);
inline std::uint64_t PositionKey(const WfrRouteCoord& c) { return PositionKey(c.x, c.y); }

/// The turning angle in degrees at m between the plane legs to p and q: 180 on a straight run, near 0 at a
/// sharp turn back. Route coordinates and border points are thinned by the same angle.
template <typename Point>
double TurningAngle(const Point& p, const Point& m, const Point& q) {
  double d =
      qel::DirectionAngleDegrees(p.x - m.x, p.y - m.y) - qel::DirectionAngleDegrees(q.x - m.x, q.y - m.y);
  while (d < -180) d += 360;
  while (d >= 180) d -= 360;
  return std::abs(d);
}

/// One flow route: the key of the recogniser's group it belongs to (several routes share one) and its
/// coordinates in flow order (the used count is the route's length).
using WfrFlowRoute = std::pair<std::uint64_t, qel::ArrayBuffer<WfrRouteCoord>>;

/// The flow routes of a route file.
class WfrFlowRoutes : public qel::Array<WfrFlowRoute> {
 public:
  WfrFlowRoutes() = default;
  /// The routes and the three settings.
  WfrFlowRoutes(const WfrFlowRoutes& other);
  WfrFlowRoutes(WfrFlowRoutes&& other) noexcept;
  /// Copies the routes only (keys and used coordinates); the settings stay. A source without routes
  /// leaves this container as it was.
  WfrFlowRoutes& operator=(const WfrFlowRoutes& other);
  WfrFlowRoutes& operator=(WfrFlowRoutes&& other) noexcept;
  ~WfrFlowRoutes() override = default;

  /// Corrects the recognised routes in place: cuts loops out (joining the routes that branch off a cut
  /// detour to where it began), marks with negative weights the coordinates that a longer route shares,
  /// makes weights non-increasing along each route and runs the first route of each group along its
  /// longest branch.
  void Rebuild();

  /// The mean 3D distance of consecutive coordinates over all routes; 0 when there is no such pair.
  double MeanSegmentLength() const;

  /// Route indices by route key (ascending), each list in array order.
  std::map<std::uint64_t, std::vector<std::int64_t>> GroupByKey() const;

  /// Prepares the routes for drawing, picking and export with the settings given: each route is cut after
  /// its last coordinate that reaches `threshold`, coordinates that add little to its shape are marked
  /// removed (negative weight) by the tests of `parameters`, and the rest is kept (smoothing mode 2) or
  /// replaced by a curve through it (modes 0 and 1). Without any test flag the routes stay as they are.
  /// `parameters` is kept, not copied.
  void Prepare(const WfrSimplifyParameters* parameters, std::uint8_t mode, std::int32_t threshold);
  /// PrepareRoute on each of the listed routes, in list order.
  void PrepareRoutes(const std::vector<std::int64_t>& routes);
  void PrepareRoute(qel::ArrayBuffer<WfrRouteCoord>& coords) const;
  /// Whether a route had exactly two coordinates before the last Prepare (or has now, when none ran): such
  /// short links are left out of picking, drawing and export while the threshold is positive.
  bool IsShortLink(std::int64_t route) const;
  /// The coordinates of the route of one of `regions` whose nearest segment at or above the threshold lies
  /// closest to (x, y); null when none qualifies.
  const qel::ArrayBuffer<WfrRouteCoord>* FindNearestRoute(const double* xy,
                                                          const std::set<std::uint64_t>& regions) const;

  const WfrSimplifyParameters* simplifyParameters = nullptr;  ///< Not owned; set by route preparation.
  std::uint8_t smoothingMode = 0;
  std::int32_t weightThreshold = 0;
  /// Coordinate counts of the routes before the last Prepare; empty before any.
  std::vector<std::int64_t> countsBeforePrepare;

 private:
  using StartMap = std::multimap<std::uint64_t, std::int64_t>;

  StartMap MapRouteStarts() const;
  void RemoveLoops(StartMap& starts);
  void MarkSharedCoordinates();
  void PropagateWeights();
  void ExtendLongestRoute(const StartMap& starts);
};

/// One border polyline of a region: closed flag and points.
using WfrBorderPolyline = std::pair<bool, qel::Array<qel::TPoint3d<double>>>;
/// One drainage region: its key and its border polylines.
using WfrRegionBorder = std::pair<std::uint64_t, qel::Array<WfrBorderPolyline>>;

/// The border polylines of every drainage region, with the working state of their simplification.
class WfrBorderRoutes : public qel::Array<WfrRegionBorder> {
 public:
  WfrBorderRoutes() = default;
  /// A deep copy of the regions and their polylines, with the simplification members as they are.
  WfrBorderRoutes(const WfrBorderRoutes& other);
  WfrBorderRoutes(WfrBorderRoutes&& other) noexcept;
  WfrBorderRoutes& operator=(WfrBorderRoutes&& other) noexcept;
  ~WfrBorderRoutes() override = default;

  /// Thins and smooths every polyline with the settings of the flow routes. A border between two regions is
  /// held once by each, so points are dropped or moved by position, in every polyline that holds them at
  /// once; a position where three or more polylines meet is never dropped. Mode 2 drops the marked points,
  /// modes 0 and 1 move the shared points onto a curve. Without a test flag nothing changes.
  void Simplify(const WfrSimplifyParameters* parameters, std::uint8_t mode);
  void SimplifyPolyline(qel::Array<qel::TPoint3d<double>>& points);
  /// Marks the copies of the point's position removed, unless more than two polylines hold it.
  void MarkRemoved(qel::TPoint3d<double>* point);
  void MarkPointerRemoved(qel::TPoint3d<double>* point);
  /// True when no copy of the point's position is left unmarked.
  bool IsPositionRemoved(qel::TPoint3d<double>* point) const;
  bool IsPointerRemoved(qel::TPoint3d<double>* point) const { return removedPoints.contains(point); }
  /// The points of a polyline whose position is not removed; all of them when none would be left.
  std::vector<qel::TPoint3d<double>> KeptPoints(qel::Array<qel::TPoint3d<double>>& points) const;

  std::multimap<std::uint64_t, qel::TPoint3d<double>*> pointsByPosition;
  std::set<qel::TPoint3d<double>*> fixedPoints;               ///< Points moved onto a smoothed curve.
  const WfrSimplifyParameters* simplifyParameters = nullptr;  ///< Not owned.
  std::uint8_t smoothingMode = 0;
  std::set<qel::TPoint3d<double>*> removedPoints;
};

}  // namespace qtrm
