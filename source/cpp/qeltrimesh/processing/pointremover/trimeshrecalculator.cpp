#include "qeltrimesh/processing/pointremover/trimeshrecalculator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/qpcdfile/algorithms/zoomfromprevious.h"

namespace qtrm {

namespace {

const qel::TMinMax2d<int> kNeighbourhood{{-1, -1}, {2, 2}};
/// The rebuild reads points only: the stored border points give the old border hashes without the
/// triangulation.
constexpr std::uint8_t kPointParts = BlockPart::Points | BlockPart::RemovedPoints;
constexpr double kSideTolerance = 1e-6;

/// The index of a neighbourhood block in the per-block arrays, dx outer.
int NeighbourIndex(int dx, int dy) { return (dx + 1) * 3 + (dy + 1); }

bool OnSide(double difference) { return difference >= -kSideTolerance && difference <= kSideTolerance; }

}  // namespace

namespace {

void AddBorderPoint(const TriMeshPoint& p, const qel::TMinMax2d<double>& square, BorderHashes& hashes) {
  if ((p.flags & kBorderPointFlag) == 0) return;
  const double x = p.x, y = p.y;
  int side = -1;
  if (OnSide(square.min.x - x))
    side = 0;
  else if (OnSide(square.max.x - x))
    side = 2;
  else if (OnSide(square.min.y - y))
    side = 3;
  else if (OnSide(square.max.y - y))
    side = 1;
  if (side >= 0) hashes[side] ^= qel::HashPoint3d({p.x, p.y, p.z});
}

}  // namespace

BorderHashes CalculateBorderHashes(const qel::TriMesh& mesh, const qel::TMinMax2d<double>& square) {
  BorderHashes hashes{0, 0, 0, 0};
  if (mesh.IsEmpty()) return hashes;
  std::unordered_set<qel::ConstVertexPtr> seen;
  for (qel::TriMeshEdge* first : mesh.Triangles()) {
    qel::TriMeshEdge* e = first;
    for (int k = 0; k < 3; ++k, e = e->next)
      if (seen.insert(e->vertex).second) AddBorderPoint(*GetVertexRecord(e->vertex), square, hashes);
  }
  return hashes;
}

BorderHashes CalculateBorderHashes(const PointArray& points, const qel::TMinMax2d<double>& square) {
  BorderHashes hashes{0, 0, 0, 0};
  for (std::int64_t i = 0; i < points.usedCount; ++i) AddBorderPoint(*points.FixedPart(i), square, hashes);
  return hashes;
}

qpcd::BlockMap MergeBlockMaps(const qpcd::BlockMap& a, const qpcd::BlockMap& b) {
  qpcd::BlockMap merged;
  std::set<std::tuple<int, int, int>> taken;
  for (const qpcd::BlockMap* map : {&a, &b})
    for (const auto& [key, entry] : *map)
      if (taken.emplace(entry.level, entry.block.x, entry.block.y).second) merged.emplace(0.0, entry);
  return merged;
}

// ---- The block worker

TriMeshRecalculator_Implement::TriMeshRecalculator_Implement(qpcd::SelectionFlagChecker& checker,
                                                             TriMeshFile& file,
                                                             qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Combined(checker, file, progress, kPointParts, kNeighbourhood, true),
      side_(std::max(1, file.GetBlockPixelSize())),
      // The margin and the mini-block range follow the block's own mini blocks: the stored one-byte margin
      // cannot hold 256.
      triangulator_(file, TriangulationSettings{side_, file.Header().maxEdgeLength, false, kRebuildSteps}),
      useMask_(file.Header().useMiniblockMask != 0) {
  removed_.Reset(file.GetUserStruct(), 0);
  changed_.Create(file.Grid());
}

bool TriMeshRecalculator_Implement::PreExecute() {
  if (changed_.GetCount() != static_cast<std::int64_t>(file.Grid().x) * file.Grid().y || changed_.IsEmpty())
    return qel::Fail("no memory for the changed-block flags");
  if (useMask_ && !mask_.Create({3 * side_, 3 * side_})) return qel::Fail(qel::Site{110});
  miniBlocks_.assign(static_cast<std::size_t>(9) * side_ * side_, {});
  changed_.Fill(0);
  return true;
}

std::vector<qpcd::ColoredPoint*>* TriMeshRecalculator_Implement::MiniBlock(int x, int y) {
  const int n = 3 * side_;
  const int i = x + side_, j = y + side_;
  if (i < 0 || j < 0 || i >= n || j >= n) return nullptr;
  std::vector<qpcd::ColoredPoint*>& list = miniBlocks_[static_cast<std::size_t>(i) * n + j];
  return list.empty() ? nullptr : &list;
}

void TriMeshRecalculator_Implement::CollectPoints() {
  for (auto& list : miniBlocks_) list.clear();
  removed_.usedCount = 0;
  const double mini = file.Header().miniBlockMeters;
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) {
      const int k = NeighbourIndex(dx, dy);
      std::vector<qpcd::ColoredPoint>& points = points_[k];
      std::vector<const unsigned char*>& bytes = userBytes_[k];
      points.clear();
      bytes.clear();
      const qel::TPoint2d<int> xy{block.x + dx, block.y + dy};
      TriMeshWithBlock* work = file.InGrid(xy) ? Loaded(xy) : nullptr;
      if (!work) continue;
      const bool self = dx == 0 && dy == 0;
      points.reserve(
          static_cast<std::size_t>(work->data.points.usedCount + work->data.removedPoints.usedCount));
      for (PointArray* part : {&work->data.points, &work->data.removedPoints})
        for (std::int64_t i = 0; i < part->usedCount; ++i) {
          const TriMeshPoint& record = *part->FixedPart(i);
          // Border points are made again by every cut.
          if (record.flags & kBorderPointFlag) continue;
          if (record.flags & kRemovedPointFlag) {
            if (self) removed_.Append(record, part->UserPart(i));
            continue;
          }
          qpcd::ColoredPoint copy;
          std::memcpy(static_cast<void*>(&copy), &record, sizeof copy);
          copy.flags = kInsertedPointFlags;
          points.push_back(copy);
          bytes.push_back(part->UserPart(i));
        }
      // Each point goes to a mini block of its own block, also when rounding puts it on the far border.
      const qel::TPoint2d<double> origin = file.GetBlockOrigin(0, xy);
      for (qpcd::ColoredPoint& p : points) {
        const int i = std::clamp(static_cast<int>(std::floor((p.x - origin.x) / mini)), 0, side_ - 1);
        const int j = std::clamp(static_cast<int>(std::floor((p.y - origin.y) / mini)), 0, side_ - 1);
        const std::size_t row = static_cast<std::size_t>(dx + 1) * side_ + i;
        const std::size_t column = static_cast<std::size_t>(dy + 1) * side_ + j;
        miniBlocks_[row * static_cast<std::size_t>(3 * side_) + column].push_back(&p);
      }
      if (self)
        for (std::size_t i = 0; i < points.size(); ++i) triangulator_.AddOwnPoint(&points[i], bytes[i]);
    }
  // Every rebuild stores its points in a new order. Inserted by position, the same points make the same
  // triangulation whatever their order, so that a block rebuilt again meets its neighbours as before.
  const auto byPosition = [](const qpcd::ColoredPoint* a, const qpcd::ColoredPoint* b) {
    return std::tie(a->x, a->y, a->z) < std::tie(b->x, b->y, b->z);
  };
  for (auto& list : miniBlocks_) std::sort(list.begin(), list.end(), byPosition);
}

bool TriMeshRecalculator_Implement::ProcessBlock() {
  TriMeshWithBlock* self = Loaded(block);
  if (!self) return qel::Fail("the block is not loaded");
  // A neighbour whose read failed would leave its border out of the block's new triangles.
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) {
      const qel::TPoint2d<int> xy{block.x + dx, block.y + dy};
      if (file.IsPresent(xy) && !Loaded(xy))
        return qel::Fail(
            fmt::format("block ({}, {}) beside it cannot be read: the block is not triangulated "
                        "again without its border",
                        xy.x, xy.y));
    }
  const BorderHashes old = CalculateBorderHashes(self->data.points, file.GetBlockRange(0, block));
  triangulator_.Begin(block);
  CollectPoints();

  const qel::TMinMax2d<int> range{{-side_, -side_}, {2 * side_, 2 * side_}};
  if (useMask_) {
    const auto lists = [this](int x, int y) -> const std::vector<qpcd::ColoredPoint*>* {
      return MiniBlock(x, y);
    };
    if (!MiniblockMaskFiller::Execute(file, lists, range, everyPoint_, mask_))
      return qel::Fail(qel::Site{365});
  }
  for (int x = range.min.x; x < range.max.x; ++x)
    for (int y = range.min.y; y < range.max.y; ++y) {
      if (useMask_ && !(mask_[x - range.min.x][y - range.min.y] & BlockMaskFlag::Used)) continue;
      std::vector<qpcd::ColoredPoint*>* points = MiniBlock(x, y);
      if (!points) continue;
      const int k = NeighbourIndex((x + side_) / side_ - 1, (y + side_) / side_ - 1);
      records_.clear();
      for (const qpcd::ColoredPoint* p : *points)
        records_.push_back(userBytes_[k][static_cast<std::size_t>(p - points_[k].data())]);
      triangulator_.AddMiniBlock(x, y, *points, records_, everyPoint_);
    }
  // Every failure of the shaping steps and of the store has logged its own line, right under which the walk
  // logs its own.
  return triangulator_.Finish(
      [&](qel::TriMesh& mesh, PointUserData* userData, const PointArray* extraPoints) {
        return StoreBlock(old, mesh, userData, extraPoints);
      });
}

bool TriMeshRecalculator_Implement::StoreBlock(const BorderHashes& old, qel::TriMesh& mesh,
                                               PointUserData* userData, const PointArray* extraPoints) {
  FlagNeighbours(old, CalculateBorderHashes(mesh, file.GetBlockRange(0, block)));
  if (!file.UpdateBlock(block, removed_, &cells, mesh, &progress, userData, extraPoints))
    return qel::Fail(qel::Site{519, "qtrm::TriMeshRecalculator_Implement::ProcessBlock"});
  return true;
}

void TriMeshRecalculator_Implement::FlagNeighbours(const BorderHashes& old, const BorderHashes& now) {
  // Across each side, and the two blocks beside that one along the side.
  static constexpr qel::TPoint2d<int> kAcross[4] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
  const qel::TPoint2d<int> grid = file.Grid();
  for (int side = 0; side < 4; ++side) {
    // A side whose border points all went changes too: its neighbour may still hold removed points.
    if (now[side] == old[side]) continue;
    const qel::TPoint2d<int> a = kAcross[side];
    const qel::TPoint2d<int> along = a.x != 0 ? qel::TPoint2d<int>{0, 1} : qel::TPoint2d<int>{1, 0};
    for (int t = -1; t <= 1; ++t) {
      const int x = block.x + a.x + t * along.x, y = block.y + a.y + t * along.y;
      if (x >= 0 && y >= 0 && x < grid.x && y < grid.y) changed_[x][y] = 1;
    }
  }
}

bool TriMeshRecalculator_Implement::PostExecute() {
  if (!file.SaveHeaders()) return qel::Fail(qel::Site{530});
  return true;
}

qpcd::BlockMap TriMeshRecalculator_Implement::MakeChangedBlockMap() const {
  qpcd::BlockMap map;
  const qel::TPoint2d<int> grid = file.Grid();
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y)
      if (changed_[x][y] && file.IsPresent({x, y}) && !selection->IsBlockSelected(0, {x, y}))
        map.emplace(0.0, qpcd::LevelBlock{0, {x, y}});
  return map;
}

bool TriMeshRecalculator_Implement::RefreshOverviewLevels() {
  return qpcd::RefreshZoomLevels(file.Companion(), progress, *selection);
}

// ---- The two passes

bool RebuildReachCanBeRead(const qpcd::SelectionFlagChecker& selection, TriMeshFile& file) {
  // The first pass triangulates the selected blocks from their neighbours; the second their neighbours
  // whose border changed, from theirs.
  constexpr int kReach = 2;
  const qel::TPoint2d<int> grid = file.Grid();
  if (grid.x < 1 || grid.y < 1) return true;
  std::vector<std::uint8_t> reached(static_cast<std::size_t>(grid.x) * static_cast<std::size_t>(grid.y), 0);
  for (const auto& [key, entry] : selection.CollectSelectedBlocks()) {
    if (entry.level != 0 || !file.IsPresent(entry.block)) continue;
    for (int x = std::max(0, entry.block.x - kReach); x <= std::min(grid.x - 1, entry.block.x + kReach); ++x)
      for (int y = std::max(0, entry.block.y - kReach); y <= std::min(grid.y - 1, entry.block.y + kReach);
           ++y)
        reached[static_cast<std::size_t>(x) * static_cast<std::size_t>(grid.y) +
                static_cast<std::size_t>(y)] = 1;
  }
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      if (!reached[static_cast<std::size_t>(x) * static_cast<std::size_t>(grid.y) +
                   static_cast<std::size_t>(y)] ||
          !file.IsPresent({x, y}))
        continue;
      const TriMeshBlockHeader& stated = file.BlockHeader({x, y});
      const TriMeshBlockHeader held = file.HeldCounts(stated);
      if (held.pointCount == stated.pointCount && held.removedPointCount == stated.removedPointCount)
        continue;
      qel::LogError(
          fmt::format("block ({}, {}) cannot be read, and the edit would triangulate the blocks beside "
                      "it again without its border: nothing was changed",
                      x, y));
      // The read tells which part of the block runs past its bytes.
      TriMeshBlockData scratch;
      file.LoadBlock_Parts({x, y}, kPointParts, scratch, nullptr);
      return false;
    }
  return true;
}

bool TriMeshRecalculator::Execute() {
  if (!RebuildReachCanBeRead(checker_, file_)) return false;
  // Each walk reports over the whole of the range it is given, so the passes and the refresh of the overview
  // levels each take their own part of it, and the host's bar goes on where the one before ended.
  constexpr double kFirstPass = 0.6, kSecondPass = 0.3;
  qpcd::BlockMap changed;
  {
    TriMeshRecalculator_Implement first(checker_, file_, progress_);
    {
      const qel::ScopedProgressRange share(progress_, 0.0, kFirstPass);
      if (!first.ExecuteSelectedBlocks()) return qel::Fail(qel::Site{617});
    }
    changed = first.MakeChangedBlockMap();
    // Overview levels that could not follow the edit are a failure on this path too: reported as success,
    // the companion would keep drawing the points as they were.
    if (changed.empty()) {
      const qel::ScopedProgressRange share(progress_, kFirstPass, 1 - kFirstPass);
      return first.RefreshOverviewLevels() || qel::Fail(qel::Site{657});
    }
  }
  qpcd::SelectionFlagChecker neighbours;
  if (!neighbours.SelectFromBlockMap(changed, file_)) return qel::Fail(qel::Site{634});
  TriMeshRecalculator_Implement second(neighbours, file_, progress_);
  {
    const qel::ScopedProgressRange share(progress_, kFirstPass, kSecondPass);
    if (!second.ExecuteBlockMap(changed)) return qel::Fail(qel::Site{641});
  }
  // The overview levels follow both passes.
  neighbours.Reset();
  neighbours.qualifier = qpcd::DefaultQualifier;
  qpcd::BlockMap selected;
  for (const auto& [key, entry] : checker_.CollectSelectedBlocks())
    if (entry.level == 0) selected.emplace(0.0, entry);
  if (!neighbours.SelectFromBlockMap(MergeBlockMaps(selected, changed), file_))
    return qel::Fail(qel::Site{652});
  const qel::ScopedProgressRange share(progress_, kFirstPass + kSecondPass, 1 - kFirstPass - kSecondPass);
  return second.RefreshOverviewLevels() || qel::Fail(qel::Site{657});
}

}  // namespace qtrm
