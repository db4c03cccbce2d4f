// The questions an open route file answers: which regions a selection designates, the route nearest a
// picked point, a region's outer border, the parameters of each region and the colour of a region key.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "qellibrary/geometry/shapes.h"
#include "qeltrimesh/service/waterflow/routefile.h"

namespace qtrm {
namespace {

/// FNV-1a of a value's bytes plus 0x9e3779b9.
template <typename T>
std::uint64_t H(const T& value) {
  // Hashes exactly the bytes of the value, so its type matters: a 32-bit number feeds 4 bytes and
  // the same number as 64-bit feeds 8. A record with padding must not come here whole, because its
  // unset bytes would change the result.
  return qel::Fnv1a64(&value, sizeof value) + 0x9e3779b9ull;
}

/// The seed combination over a value's bytes.
template <typename T>
std::uint64_t C(std::uint64_t seed, const T& value) {
  // The seed arrives by value, so the caller's copy keeps its state and calls can be nested, as in
  // C(C(H(threshold), record), mode).
  qel::HashCombine(seed, value);
  return seed;
}

// Maps a 64-bit hash to 0..1 by dividing by 2^64: 2^63 gives 0.5. The top end can be reached,
// since the largest values round up to 2^64 as a double and give exactly 1.
double Fraction(std::uint64_t s) { return static_cast<double>(s) / 18446744073709551616.0; }

/// |sum (y(i) - y(i+1)) (x(i) + x(i+1))| / 2 over the closed ring.
double RingArea(const qel::Array<qel::TPoint3d<double>>& ring) {
  const std::int64_t n = ring.GetCount();
  double sum = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto& a = ring[i];
    // The last point pairs with the first, so the ring need not repeat its first point; if it
    // does, the extra edge has no length and adds 0. For the unit square (0,0), (1,0), (1,1),
    // (0,1) only the second edge counts, (0 - 1) * (1 + 1) = -2, and the area is 1.
    const auto& b = ring[i + 1 == n ? 0 : i + 1];
    sum += (a.y - b.y) * (a.x + b.x);
  }
  return std::abs(sum) * 0.5;
}

bool InsideRing(const qel::TPoint3d<double>& p, const qel::Array<qel::TPoint3d<double>>& ring) {
  return qel::IsPointInPolygon2d(p, ring.Data(), static_cast<std::size_t>(ring.GetCount()));
}

/// What the figures of the selected regions come from, by region key, each found in one pass over its list:
/// the closed border polylines, the longest flow route, the outlet and the first triangle.
struct RegionSources {
  // These maps hold pointers into the block data, which must stay in place and unchanged while
  // this object is in use. A region without a closed polyline gets no entry in `rings`.
  std::map<std::uint64_t, std::vector<const WfrBorderPolyline*>> rings;
  std::map<std::uint64_t, const qel::ArrayBuffer<WfrRouteCoord>*> longest;
  std::map<std::uint64_t, const WfrEndCoord*> outlets;
  std::map<std::uint64_t, const WfrTriangle*> firstTriangles;

  RegionSources(const QwfrBlockData& data, const std::set<std::uint64_t>& keys) {
    for (const WfrRegionBorder& region : data.borderRoutes)
      if (keys.contains(region.first))
        for (const WfrBorderPolyline& polyline : region.second)
          if (polyline.first) rings[region.first].push_back(&polyline);
    for (const WfrFlowRoute& route : data.flowRoutes) {
      if (!keys.contains(route.first) || route.second.GetCount() == 0) continue;
      // The map creates a null pointer on first access, so the first route of a region is taken as
      // it comes. "Longest" goes by the number of coordinates, not by distance, and on a tie the
      // earlier route stays.
      const auto*& chosen = longest[route.first];
      if (!chosen || route.second.GetCount() > chosen->GetCount()) chosen = &route.second;
    }
    // Assignment lets the last end point with a key win, while emplace below keeps the first
    // triangle met.
    for (const WfrEndCoord& end : data.endCoords)
      if (keys.contains(end.key)) outlets[end.key] = &end;
    for (const WfrTriangle& triangle : data.triangles)
      if (keys.contains(triangle.regionKey)) firstTriangles.emplace(triangle.regionKey, &triangle);
  }
};

/// The area of the largest ring less the rings inside it (the holes), plus the other rings.
double NetArea(const std::vector<std::pair<double, const WfrBorderPolyline*>>& polygons) {
  // Needs at least one polygon, sorted by falling area, so that the front one is the outer ring.
  // With areas 100, 10 and 5, where the 10 lies inside the outer ring and the 5 outside, the
  // result is 100 - 10 + 5 = 95.
  const auto& outer = polygons.front().second->second;
  // Shared vertices are recognised by equal x and y, without a tolerance.
  std::set<std::pair<double, double>> outerPoints;
  for (const auto& p : outer) outerPoints.insert({p.x, p.y});
  double area = polygons.front().first;
  for (std::size_t k = 1; k < polygons.size(); ++k) {
    // A hole may touch the outer ring at a vertex; such a shared point counts as inside.
    bool hole = true;
    for (const auto& p : polygons[k].second->second)
      if (!outerPoints.contains({p.x, p.y}) && !InsideRing(p, outer)) {
        hole = false;
        break;
      }
    area += hole ? -polygons[k].first : polygons[k].first;
  }
  return area;
}

/// The length, rise and slope of the region's longest route, and its midpoint as the label point.
void MeasureLongestRoute(const qel::ArrayBuffer<WfrRouteCoord>& c, QwfrRegionParameters& record) {
  // The route must have at least one coordinate, or run.back() below has nothing to read;
  // RegionSources leaves out empty routes for that reason.
  const std::int64_t n = c.GetCount();
  // run[i] is the 3D distance along the route from its first coordinate to coordinate i.
  std::vector<double> run(static_cast<std::size_t>(n), 0.0);
  for (std::int64_t i = 1; i < n; ++i) {
    const double dx = c[i].x - c[i - 1].x, dy = c[i].y - c[i - 1].y, dz = c[i].z - c[i - 1].z;
    run[static_cast<std::size_t>(i)] =
        run[static_cast<std::size_t>(i - 1)] + std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  record.length = run.back();
  const double half = record.length * 0.5;
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    const double a = run[static_cast<std::size_t>(i)], b = run[static_cast<std::size_t>(i + 1)];
    // The strict test on the left guarantees b > a, so the division below cannot be by zero. With
    // run = 0, 4, 10 the half is 5, the second segment matches and f = (5 - 4) / (10 - 4) = 1/6. A
    // route of no length matches no segment and leaves the label at the origin, which
    // RegionFigures treats as unset.
    if (a < half && half <= b) {
      const double f = (half - a) / (b - a);
      record.labelPoint = {c[i].x + f * (c[i + 1].x - c[i].x), c[i].y + f * (c[i + 1].y - c[i].y),
                           c[i].z + f * (c[i + 1].z - c[i].z)};
      break;
    }
  }
  record.heightDifference = c[n - 1].z - c[0].z;
  // The sign follows the height difference: a length of 50 that ends 5 lower than it starts gives
  // -10. A level route keeps the default 0.
  if (record.heightDifference != 0) record.slopeRatio = record.length / record.heightDifference;
}

/// The figures of one region from its closed rings.
QwfrRegionParameters RegionFigures(std::uint64_t key, const std::vector<const WfrBorderPolyline*>& rings,
                                   const RegionSources& sources) {
  std::vector<std::pair<double, const WfrBorderPolyline*>> polygons;
  polygons.reserve(rings.size());
  for (const WfrBorderPolyline* ring : rings) polygons.emplace_back(RingArea(ring->second), ring);
  // NetArea and `outer` below both rely on the largest ring being first. Rings of equal area keep
  // their file order.
  std::stable_sort(polygons.begin(), polygons.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  QwfrRegionParameters record;
  record.regionKey = key;
  const auto& outer = polygons.front().second->second;
  record.area = NetArea(polygons);
  if (const auto route = sources.longest.find(key); route != sources.longest.end())
    MeasureLongestRoute(*route->second, record);
  if (const auto outlet = sources.outlets.find(key); outlet != sources.outlets.end())
    record.outletPoint = {outlet->second->x, outlet->second->y, outlet->second->z};
  // A label off the region goes to the centre of the region's first triangle.
  const bool unset = record.labelPoint.x == 0 && record.labelPoint.y == 0 && record.labelPoint.z == 0;
  // This has to follow MeasureLongestRoute, which sets the label being tested. If the region has
  // no triangle either, the label stays as it was.
  if (unset || !InsideRing(record.labelPoint, outer)) {
    if (const auto triangle = sources.firstTriangles.find(key); triangle != sources.firstTriangles.end()) {
      const auto& v = triangle->second->vertices;
      record.labelPoint = {(v[1][0] + v[0][0] + v[2][0]) / 3.0f, (v[1][1] + v[0][1] + v[2][1]) / 3.0f,
                           (v[1][2] + v[0][2] + v[2][2]) / 3.0f};
    }
  }
  return record;
}

}  // namespace

// A threshold of 0 or more is used as it is; a negative one asks for a fraction of the largest
// weight, rounded up. With a maximum of 1000, -3 gives ceil(333.33) = 334 and -1 gives 1000.
std::int32_t ResolveWeightThreshold(std::int32_t threshold, std::int32_t maxWeight) {
  if (threshold >= 0) return threshold;
  // In double before negating: -INT_MIN does not fit.
  const double resolved = std::ceil(static_cast<double>(maxWeight) / -static_cast<double>(threshold));
  return static_cast<std::int32_t>(std::clamp(resolved, -2147483648.0, 2147483647.0));
}

// Condenses everything that shapes a prepared copy into one number, so SelectRoute can tell
// whether its copy still fits. The threshold should already be resolved, so that a relative and an
// absolute threshold with the same outcome share a key.
std::uint64_t PreparationKey(std::int32_t threshold, const WfrSimplifyParameters& parameters,
                             std::uint8_t mode) {
  // The record's padding carries whatever the host left there, so only the flags stand for its first 8 bytes.
  const std::uint8_t head[8] = {static_cast<std::uint8_t>(parameters.flags),
                                static_cast<std::uint8_t>(parameters.flags >> 8),
                                static_cast<std::uint8_t>(parameters.flags >> 16),
                                static_cast<std::uint8_t>(parameters.flags >> 24),
                                0,
                                0,
                                0,
                                0};
  // The same steps as H, applied to the eight bytes built above. The order of the combinations
  // that follow is part of the key.
  std::uint64_t record = qel::Fnv1a64(head, sizeof head) + 0x9e3779b9ull;
  qel::HashCombine(record, parameters.unused);
  qel::HashCombine(record, parameters.distanceTolerance);
  qel::HashCombine(record, parameters.minimumAngle);
  qel::HashCombine(record, parameters.maximumAngle);
  return C(C(H(threshold), record), mode);
}

// Returns the keys in ascending order without duplicates. An empty polygon designates nothing
// except in mode All, and a mode outside the three known ones takes no region.
std::set<std::uint64_t> QwfrFile::FindRegion(const WfrBorderRoutes& borders,
                                             const WfrRegionSelection& selection) {
  std::set<std::uint64_t> keys;
  const auto mode = static_cast<WfrSelectionMode>(selection.mode);
  if (selection.polygon.empty() && mode != WfrSelectionMode::All) return keys;
  const auto* polygon = selection.polygon.data();
  const std::size_t corners = selection.polygon.size();
  for (const WfrRegionBorder& region : borders) {
    bool take = false;
    if (mode == WfrSelectionMode::All) {
      take = true;
    } else if (mode == WfrSelectionMode::Inside) {
      // Assumed inside until one border point falls outside the polygon; after that `take` cuts
      // the remaining point tests short.
      take = true;
      for (const WfrBorderPolyline& polyline : region.second)
        for (const auto& p : polyline.second)
          if (take && !qel::IsPointInPolygon2d(p, polygon, corners)) take = false;
    } else if (mode == WfrSelectionMode::Containing) {
      // A click inside a hole lies inside the outer ring too: two rings, not this region.
      int holding = 0;
      for (const WfrBorderPolyline& polyline : region.second) {
        // A ring counts once, however many of the polygon's vertices it holds.
        const bool holds =
            std::any_of(selection.polygon.begin(), selection.polygon.end(),
                        [&](const auto& v) { return InsideRing({v.x, v.y, 0}, polyline.second); });
        holding += holds ? 1 : 0;
      }
      take = holding == 1;
    }
    if (take) keys.insert(region.first);
  }
  return keys;
}

// Resolves the threshold, renews the prepared copy if the settings changed, then searches it for
// the route nearest `xy` among the designated regions. The selection is not part of the key
// because it only filters the search. The returned pointer leads into `selectedRoutes`, so a later
// call with other settings makes it invalid.
const qel::ArrayBuffer<WfrRouteCoord>* QwfrFile::SelectRoute(const double* xy,
                                                             const WfrRegionSelection& selection,
                                                             std::int32_t threshold,
                                                             const WfrSimplifyParameters* parameters,
                                                             std::uint8_t mode) {
  if (!xy || !parameters) return nullptr;
  const std::int32_t t = ResolveWeightThreshold(threshold, GetMaxRouteWeight());
  const std::uint64_t key = PreparationKey(t, *parameters, mode);
  if (key != selectionHash) {
    // Prepare keeps the pointer it is given, so it gets the address of this member copy rather
    // than the caller's record, which may not live as long.
    selectionParameters = *parameters;
    // Each preparation starts again from the stored routes, since Prepare cuts and thins in place
    // and its effects would otherwise add up.
    selectedRoutes = blockData.flowRoutes;
    selectedRoutes.simplifyParameters = blockData.flowRoutes.simplifyParameters;
    selectedRoutes.smoothingMode = blockData.flowRoutes.smoothingMode;
    selectedRoutes.weightThreshold = blockData.flowRoutes.weightThreshold;
    selectedRoutes.Prepare(&selectionParameters, mode, t);
  }
  selectionHash = key;
  return selectedRoutes.FindNearestRoute(xy, FindRegion(blockData.borderRoutes, selection));
}

const qel::Array<qel::TPoint3d<double>>* QwfrFile::GetSelectedBorderRoute(
    const WfrRegionSelection& selection) const {
  const std::set<std::uint64_t> keys = FindRegion(blockData.borderRoutes, selection);
  if (keys.empty()) return nullptr;
  // When several regions are designated, the one with the lowest key answers.
  const std::uint64_t key = *keys.begin();
  for (const WfrRegionBorder& region : blockData.borderRoutes) {
    if (region.first != key) continue;
    const qel::Array<qel::TPoint3d<double>>* best = nullptr;
    double largest = 0;
    for (const WfrBorderPolyline& polyline : region.second) {
      const double area = RingArea(polyline.second);
      // Starting from 0 means that a ring without area is never chosen; if an entry offers nothing
      // better, the search goes on to a later entry with the same key.
      if (area > largest) {
        largest = area;
        best = &polyline.second;
      }
    }
    if (best) return best;
  }
  return nullptr;
}

// Gathers the sources for all designated regions first, then works out each region's figures and
// sorts them by falling area. The result is a member that the next call refills, so callers must
// not hold on to its contents.
const qel::Array<QwfrRegionParameters>& QwfrFile::CalculateRegionParameters(
    const WfrRegionSelection& selection) {
  const std::set<std::uint64_t> keys = FindRegion(blockData.borderRoutes, selection);
  const RegionSources sources(blockData, keys);
  std::vector<QwfrRegionParameters> records;
  for (std::uint64_t key : keys) {
    auto found = sources.rings.find(key);
    // RegionFigures reads the front ring, so a region without closed rings must be left out here.
    if (found == sources.rings.end()) continue;
    records.push_back(RegionFigures(key, found->second, sources));
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.area > b.area; });
  // Released first, so that an empty selection does not hand back the records of the previous
  // call.
  regionParameters.Free();
  if (!records.empty() && regionParameters.Create(static_cast<std::int64_t>(records.size())))
    std::copy(records.begin(), records.end(), regionParameters.Data());
  return regionParameters;
}

// The same key and seed give the same colour, and another seed gives another set of colours. Each
// component draws on a further hash of the one before.
qel::QRGB QwfrFile::ColorFromKey(std::uint64_t key, std::uint32_t seed) {
  const std::uint64_t s1 = C(key, H(seed));
  const std::uint64_t s3 = H(H(s1)), s4 = H(s3), s5 = H(s4);
  qel::QHSV hsv;
  // The ranges keep colours pale and never very dark: saturation 0.1 to 0.4, value 0.5 to 1. Three
  // fractions of 0.5 would give hue 180, saturation 0.25 and value 0.75.
  hsv.hue = static_cast<float>(Fraction(s3)) * 360.0f;
  hsv.saturation = static_cast<float>(Fraction(s4)) * 0.3f + 0.1f;
  hsv.value = static_cast<float>(Fraction(s5)) * 0.5f + 0.5f;
  qel::QRGB rgb{0, 0, 0};
  qel::HsvToRgb(hsv, rgb);
  return rgb;
}

// Either pointer may be null when the caller does not want that time.
void QwfrFile::GetTimes(std::uint64_t* created, std::uint64_t* finished) const {
  if (created) *created = static_cast<std::uint64_t>(header.GetTime(QwfrFileHeader::kCreationTime));
  if (finished) *finished = static_cast<std::uint64_t>(header.GetTime(QwfrFileHeader::kFinishTime));
}

}  // namespace qtrm
