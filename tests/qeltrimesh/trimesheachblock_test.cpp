// The block walks over mesh files: which blocks and triangles they hand on, stopping and cancelling, whole
// rewrites, and the pooled neighbourhood walk under a small and a large budget.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qeltrimesh/gridmesh_support.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"
#include "support/support.h"

// In the namespace of the grid mesh support, whose names the tests use throughout.
namespace qtrm::test {
namespace {

const qel::TPoint2d<int> kAbsent{1, 2};

/// A 3 x 3 mesh at survey coordinates with one absent block and its two-level companion. Block (0, 0) also
/// stores two points that no triangle uses.
class WalkTest : public ::testing::Test {
 protected:
  std::wstring path = qel::test::Wide(qel::test::TempDir() / "walk.qtm");
  TriMeshFile file;
  qpcd::SelectionFlagChecker checker;
  qel::RangeStackCallback progress;

  void SetUp() override {
    qel::UserStruct fields;
    std::mt19937 random(7);
    std::vector<std::unique_ptr<BlockMesh>> meshes;
    {
      TriMeshFile made;
      ASSERT_TRUE(made.Create(path));
      ASSERT_TRUE(MakeGridHeaders(made, fields));
      for (int x = 0; x < kGrid; ++x)
        for (int y = 0; y < kGrid; ++y) {
          if (qel::TPoint2d<int>{x, y} == kAbsent) continue;
          meshes.push_back(std::make_unique<BlockMesh>(fields, qel::TPoint2d<int>{x, y}, 30, random));
          PointArray extra;
          ASSERT_TRUE(extra.Reset(fields, 0));
          if (x == 0 && y == 0)
            for (int k = 0; k < 2; ++k) {
              TriMeshPoint p;
              p.x = kMinX + 1 + k;
              p.y = kMinY + 1;
              p.z = 42;
              ASSERT_TRUE(extra.Append(p, nullptr));
            }
          ASSERT_TRUE(made.AddBlock({x, y}, meshes.back()->mesh, nullptr, nullptr, &extra));
        }
      ASSERT_TRUE(made.SaveHeaders());
    }
    WriteCompanion(path);
    ASSERT_TRUE(file.Load(path));
    ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Inside));
  }

  /// Breaks the first triangle's ring of a block on disk, so that loading it fails.
  void BreakBlock(const qel::TPoint2d<int>& xy) {
    const TriMeshBlockHeader h = file.BlockHeader(xy);
    file.Close();
    std::fstream out(std::filesystem::path(path), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(h.position + h.pointCount * TriMeshFile::TriMeshPointBytes + 4));
    const std::uint32_t none = kNoIndex;
    out.write(reinterpret_cast<const char*>(&none), sizeof none);
    out.close();
    ASSERT_TRUE(file.Load(path));
  }
};

/// Records what the walk hands on.
class Recorder : public TriMeshEachBlock_Single {
 public:
  using TriMeshEachBlock_Single::TriMeshEachBlock_Single;
  bool PreExecute() override { return ++preExecuted, true; }
  bool PostExecute() override { return ++postExecuted, true; }
  bool ProcessBlock() override {
    visited.push_back(block);
    listed[block] = static_cast<int>(work.mesh.TriangleCount());
    if (stopAfterFirst) stopWalk = true;
    return ForEachTriangle(true, false) && ForEachPoint(false, false, false);
  }
  void ProcessTriangle() override {
    indices.push_back(triangleIndex);
    ++triangles;
  }
  void ProcessPoint() override { ++points; }

  bool stopAfterFirst = false;
  int preExecuted = 0, postExecuted = 0, triangles = 0, points = 0;
  std::vector<qel::TPoint2d<int>> visited;
  struct Less {
    bool operator()(const qel::TPoint2d<int>& a, const qel::TPoint2d<int>& b) const {
      return std::tie(a.x, a.y) < std::tie(b.x, b.y);
    }
  };
  std::map<qel::TPoint2d<int>, int, Less> listed;
  std::vector<int> indices;
};

TEST_F(WalkTest, SingleWalkVisitsPresentBlocksXOuterAndHandsOnEveryTriangleAndPoint) {
  Recorder walk(checker, file, progress, kAllParts, 0, false, 0);
  ASSERT_TRUE(walk.ExecuteSelectedBlocks());
  std::vector<qel::TPoint2d<int>> expected;
  int triangles = 0, points = 0;
  for (int x = 0; x < kGrid; ++x)
    for (int y = 0; y < kGrid; ++y)
      if (qel::TPoint2d<int>{x, y} != kAbsent) {
        expected.push_back({x, y});
        triangles += file.BlockHeader({x, y}).triangleCount;
        points += file.BlockHeader({x, y}).pointCount;
      }
  EXPECT_EQ(walk.visited, expected);
  EXPECT_EQ(walk.triangles, triangles);
  EXPECT_EQ(walk.points, points);
  EXPECT_EQ(walk.preExecuted, 1);
  EXPECT_EQ(walk.postExecuted, 1);
  // The index is the list position within each block.
  std::size_t at = 0;
  for (const auto& xy : expected)
    for (int i = 0; i < walk.listed[xy]; ++i) ASSERT_EQ(walk.indices.at(at++), i);
}

std::uint32_t CancelAtOnce(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  return 0;
}

TEST_F(WalkTest, StopSavesAndFinishesWhileCancelFailsWithoutFinishing) {
  {
    Recorder walk(checker, file, progress, kAllParts, 0, false, 0);
    walk.stopAfterFirst = true;
    EXPECT_TRUE(walk.ExecuteSelectedBlocks());
    EXPECT_EQ(walk.visited.size(), 1u);
    EXPECT_EQ(walk.postExecuted, 1);
  }
  {
    qel::RangeStackCallback cancelling(CancelAtOnce);
    Recorder walk(checker, file, cancelling, kAllParts, 0, false, 0);
    EXPECT_FALSE(walk.ExecuteSelectedBlocks());
    EXPECT_EQ(walk.postExecuted, 0);
  }
  {
    // Map entries outside the grid are absent blocks; the rest are visited in key order.
    qpcd::BlockMap map{{2.0, {0, {2, 2}}}, {1.0, {0, {5, 5}}}, {0.5, {0, {0, 1}}}, {2.0, {0, kAbsent}}};
    Recorder walk(checker, file, progress, kAllParts, 0, false, 0);
    ASSERT_TRUE(walk.ExecuteBlockMap(map));
    EXPECT_EQ(walk.visited, (std::vector<qel::TPoint2d<int>>{{0, 1}, {2, 2}}));
    EXPECT_EQ(walk.blockRange.max.x, kGrid);
    EXPECT_TRUE(walk.ExecuteBlockMap({}));
    EXPECT_EQ(walk.blockRange.min.x, walk.blockRange.max.x);
  }
}

/// Raises every point of the walked blocks by one metre and writes back the parts of the save mask: by
/// default the block whole.
class Raiser : public TriMeshEachBlock_Single {
 public:
  Raiser(qpcd::SelectionFlagChecker& c, TriMeshFile& f, qel::RangeStackCallback& p,
         std::uint8_t save = kAllParts)
      : TriMeshEachBlock_Single(c, f, p, kAllParts, save, true, 0) {}
  bool ProcessBlock() override {
    for (std::int64_t i = 0; i < work.data.points.usedCount; ++i) {
      TriMeshPoint* point = work.data.points.FixedPart(i);
      const double z = point->z;
      point->z = z + 1;
    }
    return true;
  }
};

TEST_F(WalkTest, WholeRewriteKeepsThePointsNoTriangleUses) {
  std::vector<double> before;
  {
    TriMeshWithBlock b;
    ASSERT_TRUE(file.LoadBlock_Parts({0, 0}, kAllParts, b.data, &b.mesh));
    for (std::int64_t i = 0; i < b.data.points.usedCount; ++i)
      before.push_back(b.data.points.FixedPart(i)->z);
  }
  Raiser walk(checker, file, progress);
  ASSERT_TRUE(walk.ExecuteSelectedBlocks());
  file.Close();
  ASSERT_TRUE(file.Load(path));
  EXPECT_TRUE(file.IsDataCorrect());
  TriMeshWithBlock b;
  ASSERT_TRUE(file.LoadBlock_Parts({0, 0}, kAllParts, b.data, &b.mesh));
  ASSERT_EQ(b.data.points.usedCount, static_cast<std::int64_t>(before.size()));
  std::multiset<double> raised, now;
  for (const double z : before) raised.insert(z + 1);
  for (std::int64_t i = 0; i < b.data.points.usedCount; ++i) now.insert(b.data.points.FixedPart(i)->z);
  EXPECT_EQ(raised, now);
  EXPECT_EQ(now.count(43.0), 2u);
}

TEST_F(WalkTest, PartialWritesRecomputeOverviewCellsOnlyWhenTheyTouchTheTriangulation) {
  const std::filesystem::path companion(CompanionPath(path));
  for (const auto& [parts, cellsChange] :
       {std::pair{static_cast<std::uint8_t>(BlockPart::RemovedPoints), false},
        std::pair{static_cast<std::uint8_t>(BlockPart::Points), true}}) {
    SCOPED_TRACE(static_cast<int>(parts));
    const std::string before = qel::test::ReadFile(companion);
    Raiser walk(checker, file, progress, parts);
    ASSERT_TRUE(walk.ExecuteSelectedBlocks());
    file.Close();
    EXPECT_EQ(qel::test::ReadFile(companion) != before, cellsChange);
    ASSERT_TRUE(file.Load(path));
    TriMeshWithBlock b;
    ASSERT_TRUE(file.LoadBlock_Parts({2, 2}, kAllParts, b.data, &b.mesh));
    const double z = b.data.points.FixedPart(0)->z;
    EXPECT_EQ(z >= 1.0, cellsChange);  // the first point was at 0 before
  }
}

/// Per current block, every triangle of the neighbourhood by its corners and the colours it shows.
class NeighbourhoodRecorder : public TriMeshEachBlock_Combined {
 public:
  NeighbourhoodRecorder(qpcd::SelectionFlagChecker& c, TriMeshFile& f, qel::RangeStackCallback& p)
      : TriMeshEachBlock_Combined(c, f, p, kTriangleParts, {{-1, -1}, {2, 2}}, false) {}
  bool ProcessBlock() override { return ForEachTriangle(); }
  void ProcessTriangle() override {
    std::vector<double> t{static_cast<double>(block.x), static_cast<double>(block.y)};
    for (TriMeshPoint* v : vertices) {
      const double x = v->x, y = v->y;
      t.push_back(x);
      t.push_back(y);
      t.push_back(v->color.red);
    }
    seen.push_back(t);
  }
  std::vector<std::vector<double>> seen;
};

TEST_F(WalkTest, NeighbourhoodWalkSeesTheSameUnderAnyBudgetAndShowsOwnColoursOnlyOnTheirTriangle) {
  // One triangle of the centre block in its own colour.
  {
    TriMeshWithBlock b;
    ASSERT_TRUE(file.LoadBlock_Parts({1, 1}, kAllParts, b.data, &b.mesh));
    b.data.edgeUserData[0].color = {250, 250, 250};
    b.data.edgeUserData[0].flags = static_cast<std::uint8_t>(TriangleFlag::OwnColor);
    ASSERT_TRUE(file.UpdateBlock_Parts({1, 1}, static_cast<std::uint8_t>(BlockPart::EdgeUserData), b.data,
                                       &progress));
    ASSERT_TRUE(file.SaveHeaders());
  }
  NeighbourhoodRecorder large(checker, file, progress);
  ASSERT_TRUE(large.ExecuteSelectedBlocks());
  EXPECT_EQ(large.pool.freshLoads, kGrid * kGrid - 1);  // each block read once
  NeighbourhoodRecorder tiny(checker, file, progress);
  tiny.budget.limit = 0;
  ASSERT_TRUE(tiny.ExecuteSelectedBlocks());
  EXPECT_GT(tiny.pool.freshLoads, large.pool.freshLoads);
  EXPECT_EQ(tiny.seen, large.seen);
  int own = 0;
  for (const auto& t : large.seen) {
    const bool all = t[4] == 250 && t[7] == 250 && t[10] == 250;
    own += all;
    // Stored colours of the points are below 30, so 250 shows only the own colour.
    if (!all) {
      EXPECT_TRUE(t[4] < 250 && t[7] < 250 && t[10] < 250);
    }
  }
  EXPECT_EQ(own, kGrid * kGrid - 1);  // seen from every present block, all neighbours of (1, 1)
  // A second walk of the same object reads every block afresh, so it sees edits made in between.
  ASSERT_TRUE(large.ExecuteSelectedBlocks());
  EXPECT_EQ(large.pool.freshLoads, 2 * (kGrid * kGrid - 1));
  for (auto* walk : {&large, &tiny}) {
    walk->pool.DeleteAll();
    EXPECT_EQ(walk->pool.Used(), 0);
    EXPECT_EQ(walk->budget.used, 0);
  }
}

TEST_F(WalkTest, NeighbourThatCannotBeReadIsAbsentButTheCurrentBlockFails) {
  BreakBlock({0, 0});
  NeighbourhoodRecorder walk(checker, file, progress);
  ASSERT_TRUE(walk.ExecuteBlockMap({{0.0, {0, {1, 1}}}}));
  EXPECT_EQ(walk.Loaded({0, 0}), nullptr);
  EXPECT_NE(walk.Loaded({1, 0}), nullptr);
  std::int64_t held = 0;
  for (int x = 0; x < kGrid; ++x)
    for (int y = 0; y < kGrid; ++y)
      if (TriMeshWithBlock* b = walk.Loaded({x, y})) held += static_cast<std::int64_t>(b->GetMemorySize());
  EXPECT_EQ(walk.budget.used, held);
  EXPECT_FALSE(walk.ExecuteBlockMap({{0.0, {0, {0, 0}}}}));
}

}  // namespace
}  // namespace qtrm::test
