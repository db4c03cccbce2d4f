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
#include <string_view>
#include <unordered_map>

#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizer.h"
#include "qeltrimesh/service/waterflow/progressranges.h"

namespace qtrm {
namespace {

/// The merge's phases log their cancels under the step that hosts know, which runs them.
constexpr std::string_view kConnectRegions = "qtrm::WfrRecognizer::ConnectRegions";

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
  std::memcpy(&copy, GetVertexRecord(points[of].edge->vertex), sizeof copy);
  channelPoints.push_back(copy);
  const qel::VertexPtr vertex = VertexOf(&channelPoints.back());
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

/// The regions of one block while their depressions are merged: the border points of each region with
/// their neighbours outside it, the queue of regions by their lowest pass, and the parent table through which
/// merged regions find the region they became part of.
class WfrRecognizer::DepressionMerge {
 public:
  explicit DepressionMerge(WfrRecognizer& recognizer)
      : r_(recognizer),
        isMax_(recognizer.parameters.fillDepth == DBL_MAX),
        count_(static_cast<std::size_t>(recognizer.PointCount())),
        members_(count_),
        recordOf_(count_, kNone) {}

  /// Gathers the points of every region and its border points, each with its neighbours in other regions.
  bool CollectBorders();
  /// Queues the regions that have a border point by the height of the lowest one, each with the water it
  /// holds at the fill depth.
  bool QueueRegions();
  /// Fills the queued regions in turn and merges each into the region it spills into, then gives every point
  /// the label of the region it ended up in.
  bool MergeRegions();

 private:
  /// The point's neighbours in other regions, by height.
  BorderPoint NeighboursOutside(std::int32_t p, std::int32_t region) const;
  /// The lowest border point of the list that still leads out of the region, with the neighbours that no
  /// longer do dropped; null when none is left.
  BorderPoint* FirstWayOut(BorderList& list);
  /// Fills and merges one region. False when it stays a region of its own.
  bool MergeIntoNeighbour(RegionRecord& record);
  /// The path from the region's sink up to the border point q, then on to its neighbour outside.
  void FindPassPath(std::int32_t q, std::int32_t neighbour);
  /// Whether water standing at `level` over the region stays on the mesh and, for a finite fill depth, fits
  /// into it; `volume` gets the water below the level.
  bool HoldsWater(RegionRecord& record, double level, double& volume) const;
  /// Hands the region's points, border points and the capacity its water leaves to `into`, and makes it a
  /// part of `intoRegion` in the parent table.
  void MergeInto(RegionRecord& record, RegionRecord& into, std::int32_t intoRegion, double volume);
  /// The region that `region` has become part of, with the parent links on the way pointed straight at it.
  std::int32_t Root(std::int32_t region);
  std::int32_t RegionOf(std::int32_t p) { return Root(r_.points[p].region); }

  WfrRecognizer& r_;
  const bool isMax_;
  const std::size_t count_;
  std::vector<BorderPoint> borderPoints_;
  std::map<std::int32_t, BorderList> borders_;  // region -> its border points
  std::vector<std::vector<std::int32_t>> members_;
  std::vector<RegionRecord> queue_;
  std::vector<std::int32_t> recordOf_;
  std::vector<std::int32_t> parent_;
  std::uint32_t walkId_ = 0;
  std::deque<std::int32_t> path_;
};

bool WfrRecognizer::ConnectRegions() {
  if (parameters.fillDepth == 0.0) return true;
  for (WfrPoint& p : points) p.mark = kNoMark;
  const auto count = static_cast<std::size_t>(PointCount());
  originOf_.resize(count);
  for (std::size_t p = 0; p < count; ++p) originOf_[p] = static_cast<std::int32_t>(p);
  DepressionMerge merge(*this);
  return merge.CollectBorders() && merge.QueueRegions() && merge.MergeRegions();
}

bool WfrRecognizer::DepressionMerge::CollectBorders() {
  qel::ScopedProgressRange range(r_.progress, WfrProgressRange(WfrStage::ConnectRegionsFirst));
  std::int64_t i = 0;
  const auto n = static_cast<std::int64_t>(count_);
  for (std::size_t pi = 0; pi < count_; ++pi) {
    const auto p = static_cast<std::int32_t>(pi);
    if (!r_.points[p].edge || r_.points[p].region == kNone) continue;
    const std::int32_t region = r_.points[p].region;
    members_[region].push_back(p);
    BorderPoint border = NeighboursOutside(p, region);
    borders_[region];
    if (!border.outside.empty()) {
      borders_[region].emplace(r_.Height(p), static_cast<std::int32_t>(borderPoints_.size()));
      borderPoints_.push_back(std::move(border));
    }
    if (!r_.Continue(i, n)) return qel::Fail(qel::Site{726, kConnectRegions}, "Cancel");
    ++i;
  }
  return true;
}

BorderPoint WfrRecognizer::DepressionMerge::NeighboursOutside(std::int32_t p, std::int32_t region) const {
  BorderPoint border{p, {}};
  r_.mesh->mesh.CollectBorder(r_.points[p].edge, [&](qel::TriMeshEdge* edge, std::int32_t) {
    const std::int32_t q = r_.FindPoint(edge);
    if (q == kNone || r_.points[q].region == region || r_.points[q].region == kNone) return true;
    for (const auto& [z, seen] : border.outside)
      if (seen == q) return true;
    border.outside.emplace_back(r_.Height(q), q);
    return true;
  });
  if (!border.outside.empty())
    std::stable_sort(border.outside.begin(), border.outside.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  return border;
}

bool WfrRecognizer::DepressionMerge::QueueRegions() {
  qel::ScopedProgressRange range(r_.progress, WfrProgressRange(WfrStage::ConnectRegionsSecond));
  std::vector<std::pair<double, RegionRecord>> made;
  const auto n = static_cast<std::int64_t>(borders_.size());
  for (auto& [region, list] : borders_) {
    if (list.empty()) continue;
    double area = 0;
    if (!isMax_) {
      for (std::int32_t p : members_[region])
        r_.ForEachPointTriangle(p, [&](qel::TriMeshEdge* e) {
          area += PlaneArea(CornerOf(e), CornerOf(e->next), CornerOf(e->next->next));
        });
    }
    const auto k = static_cast<std::int64_t>(made.size());
    made.emplace_back(list.begin()->first,
                      RegionRecord{region, std::move(members_[region]), area * r_.parameters.fillDepth});
    if (r_.progress && !r_.progress->Report(k, n))
      return qel::Fail(qel::Site{810, kConnectRegions}, "Cancel");
  }
  std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [height, record] : made) {
    recordOf_[record.region] = static_cast<std::int32_t>(queue_.size());
    queue_.push_back(std::move(record));
  }
  return true;
}

bool WfrRecognizer::DepressionMerge::MergeRegions() {
  qel::ScopedProgressRange range(r_.progress, WfrProgressRange(WfrStage::ConnectRegionsThird));
  parent_.resize(count_);
  for (std::size_t p = 0; p < count_; ++p) parent_[p] = static_cast<std::int32_t>(p);
  const auto total = static_cast<std::int64_t>(queue_.size());
  std::int64_t live = total;
  std::int64_t merges = 0;
  for (std::size_t cursor = 0;; ++cursor) {
    while (cursor < queue_.size() && (queue_[cursor].processed || queue_[cursor].erased)) ++cursor;
    if (cursor >= queue_.size()) break;
    RegionRecord& record = queue_[cursor];
    record.processed = true;
    if (!MergeIntoNeighbour(record)) continue;
    --live;
    if (live < 2) break;
    if (r_.progress && !r_.progress->Report(merges, total))
      return qel::Fail(qel::Site{1482, kConnectRegions}, "Cancel");
    ++merges;
  }
  for (WfrPoint& p : r_.points)
    if (p.region != kNone) p.region = Root(p.region);
  return true;
}

bool WfrRecognizer::DepressionMerge::MergeIntoNeighbour(RegionRecord& record) {
  const BorderPoint* border = FirstWayOut(borders_[record.region]);
  if (!border) return false;
  const std::int32_t q = border->point;
  const std::int32_t neighbour = border->outside.front().second;
  const std::int32_t neighbourRegion = RegionOf(neighbour);
  if (recordOf_[neighbourRegion] == kNone) return false;
  RegionRecord& into = queue_[recordOf_[neighbourRegion]];

  FindPassPath(q, neighbour);
  double level = -DBL_MAX;
  for (std::int32_t p : path_) level = std::max(level, r_.Height(p));
  double volume = 0;
  if (!HoldsWater(record, level, volume)) return false;

  const std::int32_t sink = path_.front();
  r_.ConnectPath(sink, r_.SimpleChannel(path_));
  MergeInto(record, into, neighbourRegion, volume);
  return true;
}

BorderPoint* WfrRecognizer::DepressionMerge::FirstWayOut(BorderList& list) {
  while (!list.empty()) {
    BorderPoint& candidate = borderPoints_[list.begin()->second];
    const std::int32_t own = RegionOf(candidate.point);
    std::erase_if(candidate.outside, [&](const auto& n) { return RegionOf(n.second) == own; });
    if (!candidate.outside.empty()) return &candidate;
    list.erase(list.begin());
  }
  return nullptr;
}

void WfrRecognizer::DepressionMerge::FindPassPath(std::int32_t q, std::int32_t neighbour) {
  path_.clear();
  r_.FollowLowest(walkId_++, r_.points[q].edge, [&](std::int32_t p, std::int32_t, bool atEnd) {
    if (r_.points[p].edge->Has(qel::TriMeshEdgeFlag::Kept)) path_.push_front(p);
    return !atEnd;
  });
  path_.push_back(q);
  path_.push_back(neighbour);
}

bool WfrRecognizer::DepressionMerge::HoldsWater(RegionRecord& record, double level, double& volume) const {
  std::sort(record.points.begin(), record.points.end());
  record.points.erase(std::unique(record.points.begin(), record.points.end()), record.points.end());
  bool spills = false;
  for (std::int32_t x : record.points) {
    r_.ForEachPointTriangle(x, [&](qel::TriMeshEdge* e) {
      if (spills) return;
      if (SpillsOut(e, level)) {
        spills = true;
        return;
      }
      if (!isMax_) volume += SubmergedVolume(e, level);
    });
    if (spills) break;
  }
  const bool overflows = !isMax_ && volume > record.capacity;
  return !spills && !overflows;
}

void WfrRecognizer::DepressionMerge::MergeInto(RegionRecord& record, RegionRecord& into,
                                               std::int32_t intoRegion, double volume) {
  if (record.points.size() > into.points.size()) std::swap(record.points, into.points);
  into.points.insert(into.points.end(), record.points.begin(), record.points.end());
  record.points.clear();
  MergeBorders(borders_[intoRegion], borders_[record.region]);
  if (!isMax_) into.capacity = into.capacity + record.capacity - volume;
  record.erased = true;
  recordOf_[record.region] = kNone;
  borders_.erase(record.region);
  parent_[record.region] = intoRegion;
}

std::int32_t WfrRecognizer::DepressionMerge::Root(std::int32_t region) {
  std::int32_t top = region;
  while (parent_[top] != top) top = parent_[top];
  while (parent_[region] != top) region = std::exchange(parent_[region], top);
  return top;
}

}  // namespace qtrm
