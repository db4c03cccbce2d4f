// Preparing a copy of the flow routes for drawing, picking and export: the threshold cut, the angle and
// distance tests, the curve, and the route nearest a picked point.

#include <algorithm>
#include <cmath>
#include <limits>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/geometry/spline.h"
#include "qeltrimesh/service/waterflow/nearestgrid.h"
#include "qeltrimesh/service/waterflow/routecontainers.h"

namespace qtrm {
namespace {

void MarkRemoved(WfrRouteCoord& c) {
  if (c.weight != std::numeric_limits<std::int32_t>::min()) c.weight = -std::abs(c.weight);
}

double PlaneDistance(const WfrRouteCoord& a, const WfrRouteCoord& b) {
  return std::hypot(b.x - a.x, b.y - a.y);
}

/// The length of the route up to its last coordinate that reaches the threshold; 0 when none does.
std::int64_t LengthToThreshold(const WfrRouteCoord* c, std::int64_t n, std::int32_t threshold) {
  for (std::int64_t i = n - 1; i >= 0; --i)
    if (c[i].weight >= threshold) return i + 1;
  return 0;
}

/// Marks removed each middle coordinate that the angle and distance tests find adds little to the shape,
/// judged against the kept coordinates before and after it.
void MarkByShapeTests(WfrRouteCoord* c, std::int64_t k, const WfrSimplifyParameters& settings) {
  const std::uint32_t flags = settings.flags;
  // The nearest kept coordinate after each middle; marks only ever fall on the middle itself.
  std::vector<std::int64_t> nextKept(static_cast<std::size_t>(k), -1);
  for (std::int64_t i = k - 2, next = -1; i >= 0; --i) {
    if (c[i + 1].weight >= 0) next = i + 1;
    nextKept[static_cast<std::size_t>(i)] = next;
  }
  const bool angles = HasSimplifyFlag(flags, WfrSimplifyFlag::MaximumAngle) ||
                      HasSimplifyFlag(flags, WfrSimplifyFlag::MinimumAngle);
  std::int64_t p = c[0].weight >= 0 ? 0 : -1;
  for (std::int64_t m = 1; m <= k - 2; ++m) {
    const std::int64_t q = nextKept[static_cast<std::size_t>(m)];
    bool marked = false;
    if (p >= 0 && q >= 0) {
      if (angles) {
        const double a = TurningAngle(c[p], c[m], c[q]);
        marked = (HasSimplifyFlag(flags, WfrSimplifyFlag::MinimumAngle) && settings.minimumAngle > a) ||
                 (HasSimplifyFlag(flags, WfrSimplifyFlag::MaximumAngle) && a > settings.maximumAngle);
      }
      if (!marked && HasSimplifyFlag(flags, WfrSimplifyFlag::Distance)) {
        const double detour =
            PlaneDistance(c[p], c[q]) - (PlaneDistance(c[p], c[m]) + PlaneDistance(c[m], c[q]));
        marked = std::abs(detour) <= settings.distanceTolerance;
      }
      if (marked) MarkRemoved(c[m]);
    }
    if (c[m].weight >= 0) p = m;
  }
}

/// Marks removed each coordinate with a positive weight at the position of the one with a positive weight
/// before it.
void MarkRepeatedPositions(WfrRouteCoord* c, std::int64_t k) {
  const WfrRouteCoord* remembered = nullptr;
  for (std::int64_t i = 0; i < k; ++i) {
    if (c[i].weight <= 0) continue;
    const bool same = remembered && c[i].x == remembered->x && c[i].y == remembered->y;
    remembered = &c[i];
    if (same) MarkRemoved(c[i]);
  }
}

/// The curve of `mode` through the kept coordinates; empty when none is kept or the memory is refused.
std::vector<WfrRouteCoord> CurveThroughKept(const WfrRouteCoord* c, std::int64_t k, std::uint8_t mode) {
  std::vector<WfrRouteCoord> result;
  qel::Array<qel::TPoint2d<double>> kept;
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < k; ++i) count += c[i].weight >= 0 ? 1 : 0;
  if (count == 0 || !kept.Create(count)) return result;
  std::int64_t j = 0;
  for (std::int64_t i = 0; i < k; ++i)
    if (c[i].weight >= 0) kept[j++] = {c[i].x, c[i].y};
  std::vector<qel::TPoint2d<double>> from;
  for (std::int64_t i = 1; i < k; ++i) from.push_back({c[i].x, c[i].y});
  const NearestInPlane nearest(std::move(from));
  qel::Spline::Calculate(kept, mode, [&](const qel::TPoint2d<double>& s) {
    // Heights and weights come from the route itself, never from its first coordinate.
    const WfrRouteCoord& at = c[nearest.Find(s) + 1];
    WfrRouteCoord point = at;
    point.x = s.x;
    point.y = s.y;
    point.weight = std::abs(at.weight);
    point.padding = 0;
    result.push_back(point);
  });
  return result;
}

/// The route as drawn with smoothing `mode`: its kept coordinates, or a curve through them; empty for an
/// unknown mode.
std::vector<WfrRouteCoord> DrawnCoordinates(const WfrRouteCoord* c, std::int64_t k, std::uint8_t mode) {
  std::vector<WfrRouteCoord> result;
  if (mode == qel::Spline::kStraight) {
    for (std::int64_t i = 0; i < k; ++i)
      if (c[i].weight >= 0) result.push_back(c[i]);
  } else if (mode == qel::Spline::kCubic || mode == qel::Spline::kQuadratic) {
    result = CurveThroughKept(c, k, mode);
  }
  return result;
}

/// Puts `result` in place of the route's coordinates; the route stays as it is when the memory is refused.
void ReplaceCoordinates(qel::ArrayBuffer<WfrRouteCoord>& coords, const std::vector<WfrRouteCoord>& result) {
  const auto length = static_cast<std::int64_t>(result.size());
  if (length > coords.GetCapacity()) {
    qel::ArrayBuffer<WfrRouteCoord> grown;
    if (!grown.SetUsedCount(length)) return;
    coords = std::move(grown);
  }
  coords.SetUsedCount(length);
  std::copy(result.begin(), result.end(), coords.Data());
}

}  // namespace

void WfrFlowRoutes::Prepare(const WfrSimplifyParameters* parameters, std::uint8_t mode,
                            std::int32_t threshold) {
  simplifyParameters = parameters;
  smoothingMode = mode;
  weightThreshold = threshold;
  countsBeforePrepare.resize(static_cast<std::size_t>(GetCount()));
  for (std::int64_t r = 0; r < GetCount(); ++r)
    countsBeforePrepare[static_cast<std::size_t>(r)] = (*this)[r].second.GetCount();
  if (!parameters || (parameters->flags & kWfrSimplifyTests) == 0) return;
  for (const auto& [key, routes] : GroupByKey()) PrepareRoutes(routes);
}

void WfrFlowRoutes::PrepareRoutes(const std::vector<std::int64_t>& routes) {
  for (std::int64_t r : routes) PrepareRoute((*this)[r].second);
}

bool WfrFlowRoutes::IsShortLink(std::int64_t route) const {
  const auto r = static_cast<std::size_t>(route);
  return (r < countsBeforePrepare.size() ? countsBeforePrepare[r] : (*this)[route].second.GetCount()) == 2;
}

void WfrFlowRoutes::PrepareRoute(qel::ArrayBuffer<WfrRouteCoord>& coords) const {
  const std::int64_t n = coords.GetCount();
  if (n < 3 || !simplifyParameters) return;
  WfrRouteCoord* c = coords.Data();
  const std::int64_t k = LengthToThreshold(c, n, weightThreshold);
  if (k < 3) return;
  coords.SetUsedCount(k);
  MarkByShapeTests(c, k, *simplifyParameters);
  MarkRepeatedPositions(c, k);
  const std::vector<WfrRouteCoord> result = DrawnCoordinates(c, k, smoothingMode);
  if (result.empty()) return;
  ReplaceCoordinates(coords, result);
}

const qel::ArrayBuffer<WfrRouteCoord>* WfrFlowRoutes::FindNearestRoute(
    const double* xy, const std::set<std::uint64_t>& regions) const {
  const qel::TPoint2d<double> at{xy[0], xy[1]};
  double best = std::numeric_limits<double>::max();
  const qel::ArrayBuffer<WfrRouteCoord>* result = nullptr;
  for (std::int64_t r = 0; r < GetCount(); ++r) {
    const WfrFlowRoute& route = (*this)[r];
    if (!regions.contains(route.first)) continue;
    if (IsShortLink(r) && weightThreshold >= 1) continue;
    const auto& c = route.second;
    for (std::int64_t j = 0; j + 1 < c.GetCount(); ++j) {
      const WfrRouteCoord& a = c[j];
      const WfrRouteCoord& b = c[j + 1];
      if (std::min(a.weight, b.weight) < weightThreshold) continue;
      const double theta = qel::DirectionAngleDegrees(b.x - a.x, b.y - a.y) + 90;
      const double d1 = std::hypot(at.x - a.x, at.y - a.y), d2 = std::hypot(at.x - b.x, at.y - b.y);
      const double reach = 2 * std::max(d1, d2);
      const double radians = theta * 3.14159265358979323846 / 180;
      const double cosine = (theta == 90 || theta == 270) ? 0.0 : std::cos(radians);
      const double sine = (theta == 0 || theta == 180) ? 0.0 : std::sin(radians);
      const qel::TPoint2d<double> across0{at.x + cosine * reach, at.y + sine * reach};
      const qel::TPoint2d<double> across1{at.x - cosine * reach, at.y - sine * reach};
      qel::TPoint2d<double> foot;
      const double distance = qel::LineIntersection2d({a.x, a.y}, {b.x, b.y}, across0, across1, foot)
                                  ? std::hypot(at.x - foot.x, at.y - foot.y)
                                  : std::min(d1, d2);
      if (distance < best) {
        best = distance;
        result = &c;
      }
    }
  }
  return result;
}

}  // namespace qtrm
