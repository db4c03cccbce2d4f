// Depression merging: regions in the order of their lowest pass, each filled up to the lowest way out into a
// neighbouring region and merged into it when the water stays on the mesh and, for a finite fill depth,
// fits into the region's area times that depth.
//
// The border points of a region keep, in height order, their neighbours in other regions. Once two regions
// are merged their common neighbours no longer lead out; they are dropped when a border point comes up for
// use rather than after every merge, which gives the same first way out at a fraction of the work. Region
// labels are joined through a parent table instead of being rewritten point by point.

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizer.h"
#include "qeltrimesh/service/waterflow/progressranges.h"

namespace qtrm {
namespace {

qel::TPoint3d<double> CornerOf(const qel::TriMeshEdge* edge) {
  const qel::VertexXy xy = qel::LoadXy(edge->vertex);
  return {xy.x, xy.y, WfrRecognizer::Height(edge)};
}

struct BorderPoint {
  std::int32_t point;
  std::vector<std::pair<double, std::int32_t>> outside;  ///< By height, equal heights as found.
};

struct RegionRecord {
  std::int32_t region;
  std::vector<std::int32_t> points;  ///< Sorted before use.
  double capacity;
  bool processed = false;
  bool erased = false;
};

using BorderList = std::multimap<double, std::int32_t>;  ///< Height -> border point.

/// Moves the border points of `from` into `into`, after those of equal height that `into` holds.
void MergeBorders(BorderList& into, BorderList& from) {
  if (into.size() < from.size()) {
    std::swap(into, from);
    for (auto it = from.rbegin(); it != from.rend(); ++it)
      into.emplace_hint(into.lower_bound(it->first), *it);
  } else {
    for (const auto& entry : from) into.insert(entry);
  }
  from.clear();
}

}  // namespace

double WfrRecognizer::PlaneArea(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                                const qel::TPoint3d<double>& c) {
  // Differences from one corner keep their digits at survey coordinates, and a sliver gives 0, not NaN.
  return std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5;
}

double WfrRecognizer::PrismVolume(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                                  const qel::TPoint3d<double>& c, double level) {
  return PlaneArea(a, b, c) * ((level - a.z) + (level - b.z) + (level - c.z)) / 3;
}

double WfrRecognizer::SubmergedVolume(qel::TriMeshEdge* edge, double level) {
  const qel::TPoint3d<double> p[3] = {CornerOf(edge), CornerOf(edge->next), CornerOf(edge->next->next)};
  int below = 0;
  for (const auto& q : p) below += q.z < level ? 1 : 0;
  if (below == 0) return 0;
  if (below == 3) return PrismVolume(p[0], p[1], p[2], level);
  // The part below the level, cut along the plane z = level.
  std::vector<qel::TPoint3d<double>> part;
  for (int k = 0; k < 3; ++k) {
    const auto& a = p[k];
    const auto& b = p[(k + 1) % 3];
    if (a.z < level) part.push_back(a);
    if ((a.z < level) != (b.z < level)) {
      const double t = (level - a.z) / (b.z - a.z);
      part.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, level});
    }
  }
  double volume = 0;
  for (std::size_t k = 1; k + 1 < part.size(); ++k)
    volume += PrismVolume(part[0], part[k], part[k + 1], level);
  return volume;
}

bool WfrRecognizer::SpillsOut(qel::TriMeshEdge* edge, double level) {
  qel::TriMeshEdge* e[3] = {edge, edge->next, edge->next->next};
  const double z[3] = {Height(e[0]), Height(e[1]), Height(e[2])};
  for (int k = 0; k < 3; ++k) {
    if (!(level > z[k] || level > z[(k + 1) % 3])) continue;
    if (!e[k]->twin || !IsTriangleEnabled(e[k]->twin)) return true;
  }
  return false;
}

std::int32_t WfrRecognizer::AddChannelCopy(std::int32_t of) {
  TriMeshPoint copy;
  std::memcpy(&copy,
              reinterpret_cast<const unsigned char*>(points[of].edge->vertex) - offsetof(TriMeshPoint, x),
              sizeof copy);
  channelPoints.push_back(copy);
  auto* vertex = reinterpret_cast<double*>(reinterpret_cast<unsigned char*>(&channelPoints.back()) +
                                           offsetof(TriMeshPoint, x));
  qel::TriMeshEdge& edge = channelEdges.emplace_back();
  edge.vertex = vertex;
  edge.flags = static_cast<std::uint8_t>(qel::TriMeshEdgeFlag::First) |
               static_cast<std::uint8_t>(qel::TriMeshEdgeFlag::Kept);
  const std::int32_t index = PointCount();
  channelIndex_[vertex] = index;
  originOf_.push_back(originOf_[static_cast<std::size_t>(of)]);
  WfrPoint point;
  point.edge = &edge;
  points.push_back(point);
  return index;
}

// A path down from a pass may run through the channels of depressions merged before, which climb back over
// points the path has passed. Copying such a path copies those channels again, and the channels of nested
// depressions grow without bound. The channel is therefore laid over the points themselves (a copy stands
// for the point it copies), without the detours that come back to a point already on it.
std::vector<std::int32_t> WfrRecognizer::SimpleChannel(const std::deque<std::int32_t>& path) const {
  std::vector<std::int32_t> channel;
  std::unordered_map<std::int32_t, std::size_t> at;
  for (std::size_t k = 1; k < path.size(); ++k) {
    const std::int32_t p = originOf_[static_cast<std::size_t>(path[k])];
    const auto seen = at.find(p);
    if (seen != at.end()) {
      for (std::size_t j = seen->second + 1; j < channel.size(); ++j) at.erase(channel[j]);
      channel.resize(seen->second + 1);
      continue;
    }
    at.emplace(p, channel.size());
    channel.push_back(p);
  }
  return channel;
}

void WfrRecognizer::ConnectPath(std::int32_t sink, const std::vector<std::int32_t>& path) {
  const std::int32_t sinkVertex = VertexIndex(points[sink].edge);
  std::vector<std::int32_t> list;
  for (std::int32_t p : path)
    if (VertexIndex(points[p].edge) != sinkVertex) list.push_back(p);
  std::int32_t previous = sink;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::int32_t current = k + 1 == list.size() ? list[k] : AddChannelCopy(list[k]);
    if (previous != sink) points[previous].edge->next = points[current].edge;
    LinkPoints(previous, current);
    previous = current;
  }
}

bool WfrRecognizer::ConnectRegions() {
  if (parameters.fillDepth == 0.0) return true;
  const bool isMax = parameters.fillDepth == DBL_MAX;
  for (WfrPoint& p : points) p.mark = kNoMark;
  const auto count = static_cast<std::size_t>(PointCount());
  originOf_.resize(count);
  for (std::size_t p = 0; p < count; ++p) originOf_[p] = static_cast<std::int32_t>(p);

  std::vector<BorderPoint> borderPoints;
  std::map<std::int32_t, BorderList> borders;  // region -> its border points
  std::vector<std::vector<std::int32_t>> members(count);
  {
    qel::ScopedProgressRange range(progress, WfrProgressRange(WfrStage::ConnectRegionsFirst));
    std::int64_t i = 0;
    const auto n = static_cast<std::int64_t>(count);
    for (std::size_t pi = 0; pi < count; ++pi) {
      const auto p = static_cast<std::int32_t>(pi);
      if (!points[p].edge || points[p].region == kNone) continue;
      const std::int32_t region = points[p].region;
      members[region].push_back(p);
      BorderPoint border{p, {}};
      mesh->mesh.CollectBorder(points[p].edge, [&](qel::TriMeshEdge* edge, std::int32_t) {
        const std::int32_t q = FindPoint(edge);
        if (q == kNone || points[q].region == region || points[q].region == kNone) return true;
        for (const auto& [z, seen] : border.outside)
          if (seen == q) return true;
        border.outside.emplace_back(Height(q), q);
        return true;
      });
      borders[region];
      if (!border.outside.empty()) {
        std::stable_sort(border.outside.begin(), border.outside.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        borders[region].emplace(Height(p), static_cast<std::int32_t>(borderPoints.size()));
        borderPoints.push_back(std::move(border));
      }
      if (!Continue(i, n)) return qel::Fail("Cancel");
      ++i;
    }
  }

  std::vector<RegionRecord> queue;
  std::vector<std::int32_t> recordOf(count, kNone);
  {
    qel::ScopedProgressRange range(progress, WfrProgressRange(WfrStage::ConnectRegionsSecond));
    std::vector<std::pair<double, RegionRecord>> made;
    const auto n = static_cast<std::int64_t>(borders.size());
    for (auto& [region, list] : borders) {
      if (list.empty()) continue;
      double area = 0;
      if (!isMax) {
        for (std::int32_t p : members[region])
          ForEachPointTriangle(p, [&](qel::TriMeshEdge* e) {
            area += PlaneArea(CornerOf(e), CornerOf(e->next), CornerOf(e->next->next));
          });
      }
      const auto k = static_cast<std::int64_t>(made.size());
      made.emplace_back(list.begin()->first,
                        RegionRecord{region, std::move(members[region]), area * parameters.fillDepth});
      if (progress && !progress->Report(k, n)) return qel::Fail("Cancel");
    }
    std::stable_sort(made.begin(), made.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [height, record] : made) {
      recordOf[record.region] = static_cast<std::int32_t>(queue.size());
      queue.push_back(std::move(record));
    }
  }

  qel::ScopedProgressRange range(progress, WfrProgressRange(WfrStage::ConnectRegionsThird));
  std::vector<std::int32_t> parent(count);
  for (std::size_t p = 0; p < count; ++p) parent[p] = static_cast<std::int32_t>(p);
  const auto root = [&](std::int32_t r) {
    std::int32_t top = r;
    while (parent[top] != top) top = parent[top];
    while (parent[r] != top) r = std::exchange(parent[r], top);
    return top;
  };
  const auto regionOf = [&](std::int32_t p) { return root(points[p].region); };

  const auto total = static_cast<std::int64_t>(queue.size());
  std::int64_t live = total;
  std::int64_t merges = 0;
  std::uint32_t walkId = 0;
  std::deque<std::int32_t> path;
  for (std::size_t cursor = 0;; ++cursor) {
    while (cursor < queue.size() && (queue[cursor].processed || queue[cursor].erased)) ++cursor;
    if (cursor >= queue.size()) break;
    RegionRecord& rec = queue[cursor];
    rec.processed = true;
    BorderList& list = borders[rec.region];
    BorderPoint* border = nullptr;
    while (!list.empty()) {
      BorderPoint& candidate = borderPoints[list.begin()->second];
      const std::int32_t own = regionOf(candidate.point);
      std::erase_if(candidate.outside, [&](const auto& n) { return regionOf(n.second) == own; });
      if (!candidate.outside.empty()) {
        border = &candidate;
        break;
      }
      list.erase(list.begin());
    }
    if (!border) continue;
    const std::int32_t q = border->point;
    const std::int32_t neighbour = border->outside.front().second;
    const std::int32_t neighbourRegion = regionOf(neighbour);
    if (recordOf[neighbourRegion] == kNone) continue;
    RegionRecord& nrec = queue[recordOf[neighbourRegion]];

    path.clear();
    FollowLowest(walkId++, points[q].edge, [&](std::int32_t p, std::int32_t, bool atEnd) {
      if (points[p].edge->Has(qel::TriMeshEdgeFlag::Kept)) path.push_front(p);
      return !atEnd;
    });
    path.push_back(q);
    path.push_back(neighbour);
    double level = -DBL_MAX;
    for (std::int32_t p : path) level = std::max(level, Height(p));

    std::sort(rec.points.begin(), rec.points.end());
    rec.points.erase(std::unique(rec.points.begin(), rec.points.end()), rec.points.end());
    bool spills = false;
    double volume = 0;
    for (std::int32_t x : rec.points) {
      ForEachPointTriangle(x, [&](qel::TriMeshEdge* e) {
        if (spills) return;
        if (SpillsOut(e, level)) {
          spills = true;
          return;
        }
        if (!isMax) volume += SubmergedVolume(e, level);
      });
      if (spills) break;
    }
    if (spills || (!isMax && volume > rec.capacity)) continue;

    const std::int32_t sink = path.front();
    ConnectPath(sink, SimpleChannel(path));
    if (rec.points.size() > nrec.points.size()) std::swap(rec.points, nrec.points);
    nrec.points.insert(nrec.points.end(), rec.points.begin(), rec.points.end());
    rec.points.clear();
    MergeBorders(borders[neighbourRegion], list);
    if (!isMax) nrec.capacity = nrec.capacity + rec.capacity - volume;
    rec.erased = true;
    recordOf[rec.region] = kNone;
    borders.erase(rec.region);
    parent[rec.region] = neighbourRegion;
    --live;
    if (live < 2) break;
    if (progress && !progress->Report(merges, total)) return qel::Fail("Cancel");
    ++merges;
  }
  for (WfrPoint& p : points)
    if (p.region != kNone) p.region = root(p.region);
  return true;
}

}  // namespace qtrm
