/*
 * Copies and moves the flow-route and border containers and corrects recognised flow routes. The
 * correction runs through Rebuild, whose steps hand on the routes themselves and a map from start
 * positions to route indices; that map is how a step finds the routes branching off at a
 * coordinate. Positions are compared by their snapped hash key alone, never by coordinates. Steps
 * that splice routes work from a copy of the old coordinates, because they rewrite several routes
 * while still reading the old path.
 */
#include "qeltrimesh/service/waterflow/routecontainers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace qtrm {
namespace {

// Snapping goes by rounding, not by distance: 1.00004 becomes 1.0 and 1.00006 becomes 1.0001, so
// two points closer than a step can still get different keys.
double Snap(double v) { return std::round(v / kPositionKeyStep) * kPositionKeyStep; }

double DistanceXY(const WfrRouteCoord& a, const WfrRouteCoord& b) { return std::hypot(b.x - a.x, b.y - a.y); }

double Distance3d(const WfrRouteCoord& a, const WfrRouteCoord& b) {
  const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Plane length, so heights do not count; 0 for fewer than two coordinates.
double LengthXY(const qel::ArrayBuffer<WfrRouteCoord>& coords) {
  double length = 0;
  for (std::int64_t i = 1; i < coords.GetCount(); ++i) length += DistanceXY(coords[i - 1], coords[i]);
  return length;
}

std::vector<WfrRouteCoord> CopyCoords(const qel::ArrayBuffer<WfrRouteCoord>& coords) {
  return std::vector<WfrRouteCoord>(coords.Data(), coords.Data() + coords.GetCount());
}

/// Replaces the route's coordinates. Growth goes through the memory check; a refusal keeps the old ones.
bool SetCoords(qel::ArrayBuffer<WfrRouteCoord>& coords, const std::vector<WfrRouteCoord>& values) {
  const auto n = static_cast<std::int64_t>(values.size());
  // The larger buffer replaces `coords` only once its size is granted. Old content need not be
  // carried over, since every used coordinate is overwritten below.
  if (n > coords.GetCapacity()) {
    qel::ArrayBuffer<WfrRouteCoord> grown;
    if (!grown.SetUsedCount(n)) return false;
    coords = std::move(grown);
  }
  if (!coords.SetUsedCount(n)) return false;
  std::copy(values.begin(), values.end(), coords.Data());
  return true;
}

/// -|w|; the lowest weight, which has no positive counterpart, stays as it is.
std::int32_t NegativeWeight(std::int32_t w) {
  // std::abs of the lowest value would overflow. Marking twice does no harm: 5 and -5 both give
  // -5.
  return w == std::numeric_limits<std::int32_t>::min() ? w : -std::abs(w);
}

}  // namespace

std::uint64_t PositionKey(double x, double y) { return qel::HashPoint2d({Snap(x), Snap(y)}); }

// NOLINTNEXTLINE(bugprone-copy-constructor-init): the routes start empty, and the assignment copies them.
WfrFlowRoutes::WfrFlowRoutes(const WfrFlowRoutes& other)
    : qel::IArrayCommon<WfrFlowRoute>(),
      qel::Array<WfrFlowRoute>(),
      simplifyParameters(other.simplifyParameters),
      smoothingMode(other.smoothingMode),
      weightThreshold(other.weightThreshold) {
  *this = other;
}

// The base move takes the routes alone; the settings are this class's own.
// NOLINTBEGIN(bugprone-use-after-move)
WfrFlowRoutes::WfrFlowRoutes(WfrFlowRoutes&& other) noexcept
    : qel::IArrayCommon<WfrFlowRoute>(),
      qel::Array<WfrFlowRoute>(std::move(other)),
      simplifyParameters(other.simplifyParameters),
      smoothingMode(other.smoothingMode),
      weightThreshold(other.weightThreshold) {}
// NOLINTEND(bugprone-use-after-move)

WfrFlowRoutes& WfrFlowRoutes::operator=(const WfrFlowRoutes& other) {
  // Without the self check, Free below would discard the very coordinates that are to be copied.
  if (this == &other || !other.Data()) return *this;
  if (GetCount() != other.GetCount()) {
    // Fresh routes, so that no coordinates of an old route linger behind a shorter copy.
    if (!Create(other.GetCount())) return *this;
  }
  for (std::int64_t i = 0; i < GetCount(); ++i) {
    (*this)[i].first = other[i].first;
    (*this)[i].second.Free();
    (*this)[i].second = other[i].second;
  }
  return *this;
}

// Unlike copy assignment, this takes over the three settings as well.
WfrFlowRoutes& WfrFlowRoutes::operator=(WfrFlowRoutes&& other) noexcept {
  simplifyParameters = other.simplifyParameters;
  smoothingMode = other.smoothingMode;
  weightThreshold = other.weightThreshold;
  qel::Array<WfrFlowRoute>::operator=(std::move(other));
  return *this;
}

// Each pair counts once, so long routes weigh more: segments of 2 and 4 in one route and a lone
// coordinate in another give 6 / 2 = 3. Negative weights are not left out.
double WfrFlowRoutes::MeanSegmentLength() const {
  double sum = 0;
  std::int64_t pairs = 0;
  for (const WfrFlowRoute& route : *this) {
    const auto& coords = route.second;
    for (std::int64_t i = 1; i < coords.GetCount(); ++i) sum += Distance3d(coords[i - 1], coords[i]);
    pairs += std::max<std::int64_t>(coords.GetCount() - 1, 0);
  }
  // Without any pair there is no length to average; 0 keeps offsets built from it finite.
  return pairs == 0 ? 0.0 : sum / static_cast<double>(pairs);
}

// Routes are visited in ascending order, so the front of each list is the group's lowest index;
// ExtendLongestRoute relies on that to choose the route it lengthens.
std::map<std::uint64_t, std::vector<std::int64_t>> WfrFlowRoutes::GroupByKey() const {
  std::map<std::uint64_t, std::vector<std::int64_t>> groups;
  for (std::int64_t r = 0; r < GetCount(); ++r) groups[(*this)[r].first].push_back(r);
  return groups;
}

// The order matters. Loops go first, so that marking sees the corrected paths, and `starts` loses
// the routes that were joined to a detour. Weights are propagated again at the end because
// splicing in a branch can put a higher weight behind a lower one.
void WfrFlowRoutes::Rebuild() {
  StartMap starts = MapRouteStarts();
  RemoveLoops(starts);
  MarkSharedCoordinates();
  PropagateWeights();
  ExtendLongestRoute(starts);
  PropagateWeights();
}

// A multimap, as several routes may start at one position. Each route with coordinates has one
// entry.
WfrFlowRoutes::StartMap WfrFlowRoutes::MapRouteStarts() const {
  StartMap starts;
  for (std::int64_t r = 0; r < GetCount(); ++r) {
    const auto& coords = (*this)[r].second;
    if (coords.GetCount() > 0) starts.emplace(PositionKey(coords[0]), r);
  }
  return starts;
}

// For positions A B C D B E, the second B marks C and D, leaving A B B E. A branch starting at D
// then becomes B C D and onwards. Routes are handled in array order, and a branch with a higher
// index is checked later with its joined part included.
void WfrFlowRoutes::RemoveLoops(StartMap& starts) {
  for (std::int64_t r = 0; r < GetCount(); ++r) {
    const std::vector<WfrRouteCoord> old = CopyCoords((*this)[r].second);
    const auto n = static_cast<std::int64_t>(old.size());
    // A revisit of a position cuts out everything since its first visit.
    std::unordered_map<std::uint64_t, std::int64_t> firstSeen;
    std::vector<bool> marked(old.size(), false);
    bool anyMarked = false;
    for (std::int64_t i = 0; i < n; ++i) {
      const auto [it, added] = firstSeen.try_emplace(PositionKey(old[i]), i);
      if (added) continue;
      // Both visits stay, only what lies between them goes. Index 0 is never marked, so a route
      // keeps its start. On a third visit the range again begins at the first one, which takes out
      // the second visit too.
      for (std::int64_t k = it->second + 1; k < i; ++k) {
        marked[k] = true;
        anyMarked = true;
      }
    }
    if (!anyMarked) continue;

    std::vector<WfrRouteCoord> kept;
    std::int64_t lastKept = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      if (!marked[i]) {
        kept.push_back(old[i]);
        lastKept = i;
        continue;
      }
      // Routes that branched off the detour now start where the detour began, along its path.
      const auto [from, to] = starts.equal_range(PositionKey(old[i]));
      if (from == to) continue;
      for (auto it = from; it != to; ++it) {
        auto& branch = (*this)[it->second].second;
        // The weight for the joined part is read from the branch's second coordinate, so a branch
        // needs at least two.
        if (it->second == r || branch.GetCount() < 2) continue;
        const std::int32_t weight = branch[1].weight;
        // Stops before i, because the branch itself begins at that position.
        std::vector<WfrRouteCoord> joined(old.begin() + lastKept, old.begin() + i);
        for (WfrRouteCoord& c : joined) c.weight = weight;
        joined.insert(joined.end(), branch.Data(), branch.Data() + branch.GetCount());
        SetCoords(branch, joined);
      }
      // Erasing a joined route's only entry keeps it from being joined again and from being picked
      // as a branch in ExtendLongestRoute.
      starts.erase(from, to);
    }
    SetCoords((*this)[r].second, kept);
  }
}

void WfrFlowRoutes::MarkSharedCoordinates() {
  struct Place {
    std::uint64_t key;
    std::int64_t route;
    std::int64_t index;
    bool operator<(const Place& o) const {
      return key != o.key ? key < o.key : route != o.route ? route < o.route : index < o.index;
    }
  };
  // All coordinates sorted by position key; equal keys keep array order, then coordinate order. Each
  // coordinate (by its running number over all routes) finds the run of places at its position.
  std::vector<std::size_t> firstNumber(static_cast<std::size_t>(GetCount()) + 1, 0);
  // Running numbers start at the sum of the counts before: routes of 4 and 3 coordinates give 0,
  // 4, 7, so coordinate 2 of route 1 is number 6.
  for (std::int64_t r = 0; r < GetCount(); ++r) {
    firstNumber[static_cast<std::size_t>(r) + 1] =
        firstNumber[static_cast<std::size_t>(r)] + static_cast<std::size_t>((*this)[r].second.GetCount());
  }
  std::vector<Place> places;
  places.reserve(firstNumber.back());
  for (std::int64_t r = 0; r < GetCount(); ++r) {
    const auto& coords = (*this)[r].second;
    for (std::int64_t i = 0; i < coords.GetCount(); ++i) places.push_back({PositionKey(coords[i]), r, i});
  }
  std::sort(places.begin(), places.end());
  std::vector<std::size_t> runBegin(places.size()), runEnd(places.size());
  for (std::size_t begin = 0; begin < places.size();) {
    std::size_t end = begin + 1;
    while (end < places.size() && places[end].key == places[begin].key) ++end;
    for (std::size_t p = begin; p < end; ++p) {
      const std::size_t number =
          firstNumber[static_cast<std::size_t>(places[p].route)] + static_cast<std::size_t>(places[p].index);
      runBegin[number] = begin;
      runEnd[number] = end;
    }
    begin = end;
  }
  // Counts places, not routes: a position that one route holds twice is shared as well.
  const auto shared = [&](std::size_t number) { return runEnd[number] - runBegin[number] > 1; };

  for (std::int64_t r = 0; r < GetCount(); ++r) {
    const std::size_t first = firstNumber[static_cast<std::size_t>(r)];
    const std::size_t count = firstNumber[static_cast<std::size_t>(r) + 1] - first;
    // Adding 1 to i, rather than subtracting it from the unsigned count, keeps an empty route out
    // of the loop. The next coordinate must be shared too, so a mere crossing marks nothing.
    for (std::size_t i = 0; i + 1 < count; ++i) {
      if (!shared(first + i) || !shared(first + i + 1)) continue;
      const auto from = places.begin() + static_cast<std::ptrdiff_t>(runBegin[first + i]);
      const auto to = places.begin() + static_cast<std::ptrdiff_t>(runEnd[first + i]);
      // Longest means most coordinates here, not metres. The strict comparison gives ties to the
      // lowest route index, as the run is sorted by route.
      std::int64_t longest = from->route;
      for (auto it = from; it != to; ++it) {
        if ((*this)[it->route].second.GetCount() > (*this)[longest].second.GetCount()) longest = it->route;
      }
      for (auto it = from; it != to; ++it) {
        if (it->route == longest) continue;
        WfrRouteCoord& c = (*this)[it->route].second[it->index];
        c.weight = NegativeWeight(c.weight);
      }
    }
  }
}

void WfrFlowRoutes::PropagateWeights() {
  for (WfrFlowRoute& route : *this) {
    auto& c = route.second;
    const std::int64_t n = c.GetCount();
    // The first coordinate is lowered to the second before the backward pass raises each weight to
    // the highest one after it: 9 4 6 2 becomes 4 4 6 2, then 6 6 6 2. A negative weight therefore
    // stays negative only if all later ones are.
    if (n >= 2 && c[1].weight < c[0].weight) c[0].weight = c[1].weight;
    for (std::int64_t i = n - 2; i >= 0; --i) c[i].weight = std::max(c[i].weight, c[i + 1].weight);
  }
}

// Only the first route of each group is lengthened, and once. Coordinates change hands but keys
// stay, so the groups remain valid during the loop. `starts` does too: both rewritten routes still
// begin at their former positions.
void WfrFlowRoutes::ExtendLongestRoute(const StartMap& starts) {
  for (const auto& [key, group] : GroupByKey()) {
    const std::int64_t r = group.front();
    const std::vector<WfrRouteCoord> old = CopyCoords((*this)[r].second);
    double along = 0;
    double bestTotal = -1;
    std::int64_t best = -1, bestIndex = 0;
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (i > 0) along += DistanceXY(old[i - 1], old[i]);
      const auto [from, to] = starts.equal_range(PositionKey(old[i]));
      for (auto it = from; it != to; ++it) {
        // The route finds its own start at index 0.
        if (it->second == r) continue;
        const double total = along + LengthXY((*this)[it->second].second);
        if (total > bestTotal) {
          bestTotal = total;
          best = it->second;
          bestIndex = static_cast<std::int64_t>(i);
        }
      }
    }
    // By now `along` is the route's full length. With a length of 10 and a branch of 7 leaving at
    // 6, the total of 13 wins: the route grows to 13 and the branch's owner gets the remaining 4.
    if (best < 0 || !(bestTotal > along)) continue;
    // The route follows its longest branch; the branch's owner takes the route's old remainder.
    auto& branch = (*this)[best].second;
    std::vector<WfrRouteCoord> main(old.begin(), old.begin() + bestIndex);
    main.insert(main.end(), branch.Data(), branch.Data() + branch.GetCount());
    // Begins at the junction, which the main route takes from the branch, so both routes contain
    // that position.
    const std::vector<WfrRouteCoord> rest(old.begin() + bestIndex, old.end());
    SetCoords((*this)[r].second, main);
    SetCoords(branch, rest);
  }
}

// NOLINTNEXTLINE(bugprone-copy-constructor-init): the borders start empty, and the loop below copies them.
WfrBorderRoutes::WfrBorderRoutes(const WfrBorderRoutes& other)
    : qel::IArrayCommon<WfrRegionBorder>(),
      qel::Array<WfrRegionBorder>(),
      pointsByPosition(other.pointsByPosition),
      fixedPoints(other.fixedPoints),
      simplifyParameters(other.simplifyParameters),
      smoothingMode(other.smoothingMode),
      removedPoints(other.removedPoints) {
  // An empty source or a refused allocation leaves this container without borders.
  if (other.GetCount() == 0 || !Create(other.GetCount())) return;
  for (std::int64_t r = 0; r < GetCount(); ++r) {
    (*this)[r].first = other[r].first;
    const auto& polylines = other[r].second;
    // The region keeps its key even when it ends up without polylines.
    if (polylines.GetCount() == 0 || !(*this)[r].second.Create(polylines.GetCount())) continue;
    for (std::int64_t k = 0; k < polylines.GetCount(); ++k) {
      (*this)[r].second[k].first = polylines[k].first;
      (*this)[r].second[k].second = polylines[k].second;
    }
  }
}

// The base move takes the borders alone; the rest is this class's own. NOLINTBEGIN(bugprone-use-after-move)
WfrBorderRoutes::WfrBorderRoutes(WfrBorderRoutes&& other) noexcept
    : qel::IArrayCommon<WfrRegionBorder>(),
      qel::Array<WfrRegionBorder>(std::move(other)),
      simplifyParameters(other.simplifyParameters),
      smoothingMode(other.smoothingMode) {
  // These members start out empty here, so the swaps leave `other` with empty ones.
  pointsByPosition.swap(other.pointsByPosition);
  fixedPoints.swap(other.fixedPoints);
  removedPoints.swap(other.removedPoints);
}
// NOLINTEND(bugprone-use-after-move)

WfrBorderRoutes& WfrBorderRoutes::operator=(WfrBorderRoutes&& other) noexcept {
  // Here `other` receives this object's former entries, whereas the two settings are merely
  // copied.
  pointsByPosition.swap(other.pointsByPosition);
  fixedPoints.swap(other.fixedPoints);
  removedPoints.swap(other.removedPoints);
  simplifyParameters = other.simplifyParameters;
  smoothingMode = other.smoothingMode;
  qel::Array<WfrRegionBorder>::operator=(std::move(other));
  return *this;
}

}  // namespace qtrm
