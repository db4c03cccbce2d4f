#pragma once
// What a route file draws and exports: the route segments that pass a selection and a threshold, with the
// main-stream rule and their colours, and the view arrays built from them.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>

#include "qellibrary/coloring/color.h"
#include "qeltrimesh/service/waterflow/routefile.h"

namespace qtrm {

/// The keys of the selected regions, or every region.
struct RegionFilter {
  bool all = false;
  std::set<std::uint64_t> keys;
  bool outside = false;  ///< Passes the regions that are not selected instead.
  bool Contains(std::uint64_t key) const { return (all || keys.contains(key)) != outside; }
};

/// Where a weight lies on a logarithmic scale from the threshold (0) to the maximum weight (1). 1 when the
/// scale has no length: the threshold at the maximum, or a maximum of 1 or less.
double WeightFraction(std::int32_t weight, std::int32_t maxWeight, std::int32_t threshold);
/// 1 to 10: five times the fraction, truncated.
std::int32_t LineWidthFromFraction(double fraction);
/// The rainbow colour of a fraction.
qel::QRGB RouteColor(double fraction);

/// One route segment that reaches the threshold.
struct RouteSegment {
  std::int64_t route;
  std::int64_t index;  ///< Its first coordinate.
  const WfrRouteCoord* from;
  const WfrRouteCoord* to;
  std::int32_t weight;  ///< The smaller of the two weights.
  bool mainStream;      ///< The route is the first of its region.
  bool flat;            ///< Both ends at one x and y.
};

/// Calls f(segment) for the segments of `routes` (prepared) in route and coordinate order whose route lies
/// in `regions` and whose smaller weight reaches `threshold`. A route is a main stream when its key differs
/// from that of the route looked at before it; short links are skipped while the threshold is positive.
template <typename F>
void ForEachRouteSegment(const WfrFlowRoutes& routes, std::int32_t threshold, const RegionFilter& regions,
                         F&& f) {
  std::uint64_t previous = 0;
  for (std::int64_t r = 0; r < routes.GetCount(); ++r) {
    const WfrFlowRoute& route = routes[r];
    if (routes.IsShortLink(r) && threshold > 0) continue;
    const bool mainStream = route.first != previous;
    previous = route.first;
    if (!regions.Contains(route.first)) continue;
    const auto& c = route.second;
    for (std::int64_t j = 0; j + 1 < c.GetCount(); ++j) {
      const std::int32_t w = std::min(c[j].weight, c[j + 1].weight);
      if (w < threshold) continue;
      f(RouteSegment{r, j, &c[j], &c[j + 1], w, mainStream, c[j].x == c[j + 1].x && c[j].y == c[j + 1].y});
    }
  }
}

/// The smaller weight of segment j of a route; below every threshold when the route has no such segment.
inline std::int32_t SegmentWeight(const qel::ArrayBuffer<WfrRouteCoord>& c, std::int64_t j) {
  if (j < 0 || j + 1 >= c.GetCount()) return std::numeric_limits<std::int32_t>::min();
  return std::min(c[j].weight, c[j + 1].weight);
}

/// Empties the view arrays; their storage stays.
void ResetViewArrays(QwfrFile& file);
/// Builds the view arrays from simplified copies of the file's borders and routes with the settings stored
/// in the file (simplification, smoothing mode, colour seed, resolved threshold). True.
bool MakeViewArrays(QwfrFile& file, const WfrRegionSelection& selection, bool smoothNormals);

}  // namespace qtrm
