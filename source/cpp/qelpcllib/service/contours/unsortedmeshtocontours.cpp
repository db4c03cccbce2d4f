#include "qelpcllib/service/contours/unsortedmeshtocontours.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/geometry/segmentlinker.h"

namespace qpcd {

namespace {

// The key of a crossing: x and y snapped to 0.0001, so that the crossing of an edge computed for its two
// triangles is one point. z does not enter it.
std::uint64_t CrossingKey(const qel::TPoint3d<double>& p) {
  return qel::HashPoint2d({std::round(p.x / 0.0001) * 0.0001, std::round(p.y / 0.0001) * 0.0001});
}

// Both triangles at an edge must get the same crossing bit for bit, or the route breaks there.
void CrossEdge(double cut, LevelCrossings& crossings, const qel::TPoint3d<double>& a,
               const qel::TPoint3d<double>& b) {
  if (b.z < a.z)
    EdgeLevelCrossing(cut, crossings, b, a);
  else
    EdgeLevelCrossing(cut, crossings, a, b);
}

// What a run takes for each level: a whole run through the mesh library over 20 x 20 points with one spike
// cut at 0.2 m (the benchmark of mesh contours of a spike) grows by about 550, 500 and 420 bytes a level
// resident and 660, 570 and 430 of address space at 10^4, 10^5 and 10^6 levels. The tables alone (the level
// heights six times, a list of each level in the cutting, the joining and the writer, and one route's
// records) take 392, below every one of these. The budget takes the largest rounded up: a few levels pay for
// the run's fixed tables, and an address-space limit counts what is reserved as well as what is touched.
constexpr std::uint64_t kBytesPerLevel = 700;

}  // namespace

UnsortedMeshToContours::UnsortedMeshToContours(ContourRunSettings settings, const IDataFile& file,
                                               const SelectionFlagChecker* checker,
                                               qel::RangeStackCallback* progress)
    : file(file), checker(checker), progress(progress), settings_(std::move(settings)) {}

bool UnsortedMeshToContours::Execute() try {
  making_ = Making::Levels;
  std::vector<double> levels;
  if (settings_.levelMode == 0) {
    const Box3dRange range = file.GetXYZRange();
    if (!MakeLevels(settings_.scaleIndex, range.min.z, range.max.z, levels, kBytesPerLevel))
      return qel::Fail("Cannot make levels");
  } else {
    if (!std::isfinite(settings_.singleLevel)) return qel::Fail("The single contour level is not finite");
    levels.push_back(settings_.singleLevel);
  }
  // The filter is read only by a run that filters.
  constexpr std::uint8_t kFiltering = static_cast<std::uint8_t>(ContourOption::FilterBlocks) |
                                      static_cast<std::uint8_t>(ContourOption::FilterAll);
  if ((settings_.options & kFiltering) != 0 && !CheckFilterValues(settings_.filter)) return false;
  if (!LevelsToArray(levels, levels_)) return qel::Fail("Cannot keep the levels");
  identity_ = file.GetMatrix().IsIdentity();
  cuts_.clear();
  for (double l : levels) cuts_.push_back(l + kLevelOffset);
  const auto& zooms = file.GetZoomSizes();
  if (zooms.GetCount() <= blockLevel_) return qel::Fail("The file has no block grid");
  auto blockRange = [this](const qel::TPoint2d<int>& b) { return file.GetBlockRange(blockLevel_, b); };
  making_ = Making::Collections;
  if (!calculator_.Initialize(settings_.outputPath, settings_.filter, settings_.options, settings_.scaleIndex,
                              settings_.levelMode, zooms[blockLevel_], blockRange, &levels_, progress,
                              file.GetMatrix()))
    return qel::Fail(qel::Site{94});
  making_ = Making::Blocks;
  if (!ExportMesh()) return qel::Fail(qel::Site{102});
  // A block that failed would be missing from the file: the run fails without writing it.
  if (failed_) return qel::Fail("A block failed");
  making_ = Making::File;
  if (!calculator_.Finalize()) return qel::Fail(qel::Site{107});
  return true;
} catch (const std::bad_alloc&) {
  // The level budget leaves room for a run's usual needs; a mesh whose blocks cross far more levels than
  // its neighbours, or a host that takes memory meanwhile, can still exhaust it. The tables of the step are
  // gone with the exception and the run's level tables are dropped here, so that the line can be written.
  const std::int64_t levelCount = levels_.GetCount();
  std::vector<double>().swap(cuts_);
  levels_.Free();
  static constexpr std::array<std::string_view, 4> kWhat = {"the level list", "the route collections",
                                                            "the routes of block", "the contour file"};
  std::string what(kWhat[static_cast<std::size_t>(making_)]);
  if (making_ == Making::Blocks) what += fmt::format(" ({}, {})", currentBlock.x, currentBlock.y);
  if (making_ != Making::Levels) what += fmt::format(" of {} levels", levelCount);
  return qel::Fail("Out of memory making " + what);
}

void UnsortedMeshToContours::ReceiveMesh(std::int32_t vertexCount, const qel::TPoint3d<double>* vertices,
                                         std::int32_t triangleCount,
                                         const qel::TPoint3d<std::int64_t>* triangles) {
  if (failed_) return;
  if (vertexCount < 0 || triangleCount < 0 || (vertexCount > 0 && !vertices) ||
      (triangleCount > 0 && !triangles)) {
    failed_ = true;
    qel::LogError("Bad mesh block");
    return;
  }
  std::vector<qel::TPoint3d<double>> copy(vertices, vertices + vertexCount);
  blockRange_ = file.GetBlockRange(blockLevel_, currentBlock);
  // Each block arrives through the export callback, whose lines these are.
  static constexpr std::string_view kCallback = "qpcd::UnsortedMeshToContours::ExportMeshCallback";
  if (!calculator_.BeginBlock(currentBlock)) {
    failed_ = true;
    qel::LogError(qel::Site{136, kCallback});
    return;
  }
  if (!CutBlock(copy, triangleCount, triangles)) {
    failed_ = true;
    qel::LogError(qel::Site{144, kCallback});
    return;
  }
  if (!calculator_.EndBlock()) {
    failed_ = true;
    qel::LogError(qel::Site{150, kCallback});
  }
}

bool UnsortedMeshToContours::CutBlock(const std::vector<qel::TPoint3d<double>>& vertices,
                                      std::int32_t triangleCount,
                                      const qel::TPoint3d<std::int64_t>* triangles) {
  // Each triangle goes to the levels between its lowest and highest corner, in the given order.
  std::vector<std::vector<std::int32_t>> perLevel(cuts_.size());
  const auto n = static_cast<std::int64_t>(vertices.size());
  for (std::int32_t t = 0; t < triangleCount; ++t) {
    const auto& tri = triangles[t];
    if (tri.x < 0 || tri.y < 0 || tri.z < 0 || tri.x >= n || tri.y >= n || tri.z >= n)
      return qel::Fail("Triangle index outside the vertices");
    const double z0 = vertices[tri.x].z, z1 = vertices[tri.y].z, z2 = vertices[tri.z].z;
    const double lo = std::min({z0, z1, z2});
    const double hi = std::max({z0, z1, z2});
    auto from = std::upper_bound(cuts_.begin(), cuts_.end(), lo);
    auto to = std::upper_bound(from, cuts_.end(), hi);
    for (auto it = from; it != to; ++it) perLevel[static_cast<std::size_t>(it - cuts_.begin())].push_back(t);
  }
  for (std::size_t i = 0; i < cuts_.size(); ++i) {
    if (perLevel[i].empty()) continue;
    // The level logs why it failed.
    if (!CalculateBlockLevel(static_cast<std::uint32_t>(i), vertices, perLevel[i], triangles)) return false;
  }
  return true;
}

bool UnsortedMeshToContours::IsOnBlockBorder(const qel::TPoint3d<double>& p) const {
  const qel::TPoint3d<double> q = identity_ ? p : file.GetMatrix().Transformed(p);
  const qel::TMinMax2d<double>& r = blockRange_;
  constexpr double kTolerance = 1e-7;  // the joining's test of an end on a block side
  return std::abs(q.x - r.min.x) < kTolerance || std::abs(q.x - r.max.x) < kTolerance ||
         std::abs(q.y - r.min.y) < kTolerance || std::abs(q.y - r.max.y) < kTolerance;
}

// Crossings closer than the key's grid are one point, and the point of the last one is kept, except that a
// crossing on the block border is never replaced by one beside it: the piece must end on the border where
// the neighbouring block's piece begins, or the two are not joined.
qtrm::SegmentPointNode& UnsortedMeshToContours::Enter(qtrm::SegmentNodeMap& nodes, std::uint64_t key,
                                                      const qel::TPoint3d<double>& p) const {
  auto [it, added] = nodes.try_emplace(key);
  qtrm::SegmentPointNode& node = it->second;
  if (!added && !(node.point == p) && IsOnBlockBorder(node.point) && !IsOnBlockBorder(p)) return node;
  node = qtrm::SegmentPointNode{p, {}, false, key};
  return node;
}

bool UnsortedMeshToContours::CalculateBlockLevel(std::uint32_t levelIndex,
                                                 const std::vector<qel::TPoint3d<double>>& vertices,
                                                 const std::vector<std::int32_t>& triangleList,
                                                 const qel::TPoint3d<std::int64_t>* triangles) {
  const double cut = cuts_[levelIndex];
  qtrm::SegmentNodeMap nodes;
  qtrm::SegmentLinkMap links;
  for (std::int32_t t : triangleList) {
    const auto& tri = triangles[t];
    const qel::TPoint3d<double>& p0 = vertices[tri.x];
    const qel::TPoint3d<double>& p1 = vertices[tri.y];
    const qel::TPoint3d<double>& p2 = vertices[tri.z];
    LevelCrossings crossings;
    CrossEdge(cut, crossings, p0, p1);
    CrossEdge(cut, crossings, p1, p2);
    if (crossings.count < 2) CrossEdge(cut, crossings, p2, p0);
    if (crossings.count != 2) continue;
    const qel::TPoint3d<double>& s1 = crossings.points[0];
    const qel::TPoint3d<double>& s2 = crossings.points[1];
    const std::uint64_t k1 = CrossingKey(s1);
    const std::uint64_t k2 = CrossingKey(s2);
    qtrm::SegmentPointNode& n1 = Enter(nodes, k1, s1);
    qtrm::SegmentPointNode& n2 = Enter(nodes, k2, s2);
    if (k1 == k2) continue;
    links.emplace(k1, qtrm::SegmentLink{&n1, k1, k2});
    links.emplace(k2, qtrm::SegmentLink{&n2, k2, k1});
  }
  std::list<qtrm::LinkedPolyline> routes;
  if (!qtrm::LinkSegmentsToPolylines(links, nodes, routes)) return qel::Fail(qel::Site{222});
  for (const qtrm::LinkedPolyline& route : routes)
    if (!calculator_.AddRoute(route.points, route.closed, levelIndex)) return qel::Fail(qel::Site{232});
  return true;
}

}  // namespace qpcd
