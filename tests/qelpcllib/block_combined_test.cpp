/*
 * Tests loading and saving a block together with its neighbours, by comparing the result with
 * loads of the single blocks or with the file's bytes. Each test plans a file with GridFileOf,
 * writes and opens it, and gathers a 3 x 3 neighbourhood into one combined record. That record
 * keeps its blocks in a pool, so a second load also depends on what the first one left there. Grid
 * lookups are relative to the centre block, while the pools of detail blocks are addressed by file
 * coordinates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qelpcllib/service/blocks/combinedblocks.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qpcd_fixture.h"

namespace qpcd {
namespace {

using test::Assemble;
using test::Bytes;
using test::TestFile;
using test::WriteFile;

constexpr std::uint8_t kPoints = static_cast<std::uint8_t>(BlockPartBit::Points);
constexpr std::uint8_t kColors = static_cast<std::uint8_t>(BlockPartBit::Colors);
constexpr std::uint8_t kHeights = static_cast<std::uint8_t>(BlockPartBit::Heights);

/// 8 x 8 blocks of 4 m, two points in every detail block, every zoom block of level 1 present.
TestFile GridFileOf(bool tilted) {
  TestFile s;
  s.nx = s.ny = 8;
  // Eight blocks of 4 m span 32 m, so an extent of 30 m leaves 1 m on each side and the block grid
  // starts at minX - 1, minY - 1.
  s.maxX = s.minX + 30;
  s.maxY = s.minY + 30;
  const double ox = s.minX - 1, oy = s.minY - 1;
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      // In 2 x 2 cells of 2 m the first point falls in cell (0, 1) and the second in cell (1, 0).
      s.detail.push_back(
          {x, y, {{ox + 4 * x + 1.5, oy + 4 * y + 2.5, 1.0 * x}, {ox + 4 * x + 3, oy + 4 * y, 2.0 * y}}});
      s.zoom.push_back({1, x, y});
    }
  if (tilted) {
    // A rotation about the y axis plus a shift, so a height taken through the matrix depends on x
    // as well as z.
    const double c = std::cos(0.3), n = std::sin(0.3);
    s.matrix = {c, 0, n, 0, 0, 1, 0, 0, -n, 0, c, 0, 5, 0, 7, 1};
  }
  return s;
}

// Comparing the counts first keeps memcmp inside both buffers; the bytes then cover colours and
// flags too.
bool SamePoints(const PointBuffer& a, const PointBuffer& b) {
  return a.GetCount() == b.GetCount() &&
         std::memcmp(a.Data(), b.Data(), a.GetCount() * sizeof(ColoredPoint)) == 0;
}

TEST(CombinedLoadTest, EveryGatheredBlockEqualsItsSingleLoad) {
  for (bool tilted : {false, true}) {
    const TestFile plan = GridFileOf(tilted);
    QpcdFile file;
    ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(Assemble(plan), "grid.qpcd"))));
    qel::ColorRamp ramp({0.0, 8.0}, qel::ColorRampMode::Rainbow);
    file.SetColorRamp(-1, ramp);
    SelectionFlagChecker checker;
    BlockConversionParameters heightColours;
    heightColours.colorMode = 2;
    BlockDetailCombined combined;
    ASSERT_TRUE(combined.Make(1, {{0, 0}, {8, 8}}, DefaultNeighbourRange, file.GetBlockMeters(0)));
    BlockDetail single;
    ASSERT_TRUE(single.Make(file.GetLargestDetailBlock(), kPoints, file.GetUserStruct(), 1));
    // The corners (0, 0) and (7, 7) have just four existing blocks in their 3 x 3 range, the inner
    // (3, 4) has all nine.
    for (BlockIndex centre : {BlockIndex{0, 0}, {3, 4}, {7, 7}}) {
      ASSERT_TRUE(file.LoadBlock({kPoints, 1}, centre.x, centre.y, combined, checker, heightColours));
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
          PointBuffer* gathered = combined.pointGrid.BlockAt(dx, dy);
          const BlockIndex at{centre.x + dx, centre.y + dy};
          if (!file.BlockExists(0, at)) {
            EXPECT_EQ(gathered, nullptr);
            continue;
          }
          ASSERT_NE(gathered, nullptr);
          ASSERT_TRUE(file.LoadBlock({kPoints, 1}, at.x, at.y, single, checker, heightColours));
          EXPECT_TRUE(SamePoints(*gathered, single.points)) << at.x << "," << at.y;
          // The mini-block grid addresses the neighbour's cells across the border.
          auto* list = combined.separatorGrid.ElementAt({dx * 2, dy * 2 + 1});
          // With two cells a side, cell (0, 1) of neighbour (-1, 1) is (-2, 3). It holds the
          // block's first point alone.
          ASSERT_NE(list, nullptr);
          EXPECT_EQ(list->size(), 1u);
        }
    }
  }
}

TEST(CombinedLoadTest, AbsolutePoolsReuseSharedBlocksAndCountTheirMemory) {
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(Assemble(GridFileOf(false)), "pool.qpcd"))));
  SelectionFlagChecker checker;
  BlockDetailCombined c;
  ASSERT_TRUE(c.Make(2, {{0, 0}, {8, 8}}, DefaultNeighbourRange, file.GetBlockMeters(0)));
  ASSERT_TRUE(file.LoadBlock({kPoints, 2}, 5, 5, c, checker, {}));
  EXPECT_EQ(c.pool.freshLoads, 9);
  // Ageing between the loads separates the blocks: the second load needs columns 5 and 6 again,
  // while column 4 stays unneeded and grows older.
  c.pool.AgeAndReduce();
  ASSERT_TRUE(file.LoadBlock({kPoints, 2}, 6, 5, c, checker, {}));
  EXPECT_EQ(c.pool.freshLoads, 12);  // only column x = 7 is read
  std::int64_t held = 0;
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y)
      if (auto* cell = c.pool.At({x, y}); cell && *cell) held += (*cell)->MemorySize();
  EXPECT_EQ(c.counter.used, held);
  EXPECT_EQ(c.pool.Used(), held);
  // Over the limit, the blocks unused for the most steps go first; the ones just used stay.
  c.counter.limit = held - 1;
  c.pool.AgeAndReduce();
  EXPECT_LE(c.counter.used, c.counter.limit);
  EXPECT_TRUE(*c.pool.At({6, 5}));
  // The pool is one byte over, so freeing one block is enough. Column 4 is the oldest and (4, 4)
  // comes first in it.
  EXPECT_FALSE(*c.pool.At({4, 4}));
  c.pool.DeleteAll();
  EXPECT_EQ(c.counter.used, 0);
}

TEST(CombinedLoadTest, AFileCutInsideANeighbourFailsTheLoad) {
  const TestFile plan = GridFileOf(false);
  Bytes b = Assemble(plan);
  // Block (4, 5) in storage order is block 4 x 8 + 5 = 37; cut inside its points.
  b.data.resize(test::LayoutOf(plan).data + 37 * 64 + 40);
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(b, "cut.qpcd"))));
  SelectionFlagChecker checker;
  BlockDetailCombined c;
  ASSERT_TRUE(c.Make(-1, {{0, 0}, {8, 8}}, DefaultNeighbourRange, file.GetBlockMeters(0)));
  // The last block around (1, 1) is number 2 x 8 + 2 = 18, well before the cut.
  EXPECT_TRUE(file.LoadBlock({kPoints, -1}, 1, 1, c, checker, {}));
  EXPECT_FALSE(file.LoadBlock({kPoints, -1}, 5, 5, c, checker, {}));
  // A half-read block must not stay in the pool, where a later load could reuse it as complete.
  EXPECT_FALSE(*c.pool.At({4, 5}));
  EXPECT_EQ(c.pointGrid.BlockAt(-1, 0), nullptr);
}

TEST(CombinedSaveTest, CentralAndRowSavesWriteTheirBlocksInPlace) {
  const TestFile plan = GridFileOf(false);
  const Bytes original = Assemble(plan);
  const auto path = WriteFile(original, "rows.qpcd");
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  SelectionFlagChecker checker;
  BlockDetailCombined c;
  ASSERT_TRUE(c.Make(-1, {{0, 0}, {8, 8}}, DefaultNeighbourRange, file.GetBlockMeters(0)));
  ASSERT_TRUE(file.LoadBlock({kPoints, -1}, 5, 5, c, checker, {}));
  // Each block gets its own z, 90 for (4, 5) and 110 for (6, 5), so the bytes show which ones were
  // written.
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) (*c.pointGrid.BlockAt(dx, dy))[0].z = 100 + 10 * dx + dy;
  ASSERT_TRUE(file.SaveBlockCentral(kPoints, 5, 5, c));
  // With no part selected nothing is written, yet the call succeeds.
  ASSERT_TRUE(file.SaveBlockRow(0, 5, 5, c));
  // A block whose header claims more points than were loaded fails the row, the others are still written.
  file.Header(0, {6, 5}).length = 100;
  EXPECT_FALSE(file.SaveBlockRow(kPoints, 5, 5, c));
  file.Header(0, {6, 5}).length = 2;
  file.Close();
  Bytes expected = original;
  const std::size_t data = test::LayoutOf(plan).data;
  // A block is two points of 32 bytes, and z starts at byte 24 of a stored point.
  auto zAt = [&](int x, int y) { return data + (x * 8 + y) * 64 + 24; };
  expected.Put<double>(zAt(5, 5), 100);
  // A row runs along x at a fixed y, so of the changed neighbours just (4, 5) reaches the file;
  // (6, 5) was refused.
  expected.Put<double>(zAt(4, 5), 90);
  EXPECT_EQ(qel::test::ReadFile(path), expected.data);
}

TEST(CombinedLoadTest, ZoomNeighbourhoodsOfAFileMatchTheirSingleLoads) {
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(Assemble(GridFileOf(true)), "zoom.qpcd"))));
  SelectionFlagChecker checker;
  checker.qualifier = AllActiveQualifier;
  BlockConversionParameters p;
  p.fillPasses = 3;
  BlockZoomCombined c;
  ASSERT_TRUE(c.MakeForFile(file, kColors | kHeights));
  BlockZoom single;
  ASSERT_TRUE(single.Make(4, kColors | kHeights, file.GetUserStruct()));
  ASSERT_TRUE(file.LoadBlock(kColors | kHeights, 1, 0, 3, c, checker, p));
  ASSERT_TRUE(file.LoadBlock(kColors | kHeights, 1, 0, 3, c, checker, p));
  // Column x = -1 does not exist, so each of the two loads reads six blocks.
  EXPECT_EQ(c.pool.freshLoads, 12);  // relative cells are refilled on every load
  for (int dy = -1; dy <= 1; ++dy) {
    EXPECT_EQ(c.colorGrid.BlockAt(-1, dy), nullptr);
    ASSERT_TRUE(file.LoadBlock(kColors | kHeights, 1, 1, 3 + dy, single, checker, p));
    auto* colors = c.colorGrid.BlockAt(1, dy);
    ASSERT_NE(colors, nullptr);
    EXPECT_EQ(colors->origin, single.colors.origin);
    EXPECT_EQ(std::memcmp(colors->Data(), single.colors.Data(), 16 * 4), 0);
    // Cell (1, 2) of a 4 x 4 block is element 2 * 4 + 1 = 9, and the block at dx = 1 starts at
    // column 4.
    EXPECT_EQ(c.heightGrid.ElementAt({4 + 1, dy * 4 + 2}), single.heights[2 * 4 + 1]);
  }
}

}  // namespace
}  // namespace qpcd
