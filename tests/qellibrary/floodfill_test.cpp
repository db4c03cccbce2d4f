/*
 * Checks the flood fill against a plain breadth-first labelling on random grids, then pins down
 * single cases by hand. The reference takes its seeds in the same order as the fill, so the region
 * numbers themselves must agree and not only the grouping of cells. A run sizes the grid, flags
 * cells that may not be filled, sets the area and connectivity, executes, and then reads the
 * regions.
 */
#include "qellibrary/geometry/floodfill.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "platform/platform.h"

namespace qel {
namespace {

struct Labels {
  std::vector<std::vector<std::int32_t>> region;  // [x][y], kNoRegion for none
  std::vector<int> sizes;
  std::vector<TMinMax2d<int>> boxes;
};

// Plain breadth-first labelling in the same seed order (x outer, y inner).
Labels BreadthFirst(const std::vector<std::vector<bool>>& free, bool eight) {
  const int w = int(free.size()), h = int(free[0].size());
  Labels labels{std::vector<std::vector<std::int32_t>>(w, std::vector<std::int32_t>(h, kNoRegion)), {}, {}};
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y) {
      if (!free[x][y] || labels.region[x][y] != kNoRegion) continue;
      // Taken before the push, so numbers run 0, 1, 2 in seed order and index both sizes and
      // boxes.
      const std::int32_t r = std::int32_t(labels.sizes.size());
      labels.sizes.push_back(0);
      labels.boxes.emplace_back();
      std::deque<TPoint2d<int>> queue{{x, y}};
      // Cells get their number when they are queued, not when they are popped; a cell with two
      // queued neighbours would otherwise enter the queue twice and be counted twice in sizes.
      labels.region[x][y] = r;
      while (!queue.empty()) {
        const TPoint2d<int> c = queue.front();
        queue.pop_front();
        ++labels.sizes[r];
        labels.boxes[r].Update(c);
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy) {
            if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
            const int nx = c.x + dx, ny = c.y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || !free[nx][ny] || labels.region[nx][ny] != kNoRegion)
              continue;
            labels.region[nx][ny] = r;
            queue.push_back({nx, ny});
          }
      }
    }
  return labels;
}

TEST(FloodFill, EqualsBreadthFirstLabellingOnRandomGrids) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 40; ++trial) {
    // Sizes run from 1 to 40 by 1 to 30, never zero, since BreadthFirst reads free[0].
    const int w = 1 + int(random() % 40), h = 1 + int(random() % 30);
    const double blockedShare = 0.2 + 0.1 * (trial % 5);
    for (bool eight : {false, true}) {
      std::vector<std::vector<bool>> free(w, std::vector<bool>(h));
      FloodFill fill;
      ASSERT_TRUE(fill.Resize({w, h}));
      // Seeded by the trial alone, so both connectivities see the same blocked cells.
      std::mt19937 cells(trial);
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
          free[x][y] = std::uniform_real_distribution<double>(0, 1)(cells) >= blockedShare;
          // Odd trials use Blocked and even ones Done, as either flag must keep a cell out of the
          // regions.
          if (!free[x][y]) fill.grid[x][y].Set(trial % 2 ? FillFlag::Blocked : FillFlag::Done);
        }
      fill.area = {{0, 0}, {w, h}};
      fill.eightConnected = eight;
      ASSERT_TRUE(fill.Execute());
      const Labels expected = BreadthFirst(free, eight);
      // Stops the test on a different count, because the loop below indexes the expected sizes by
      // the fill's numbers.
      ASSERT_EQ(fill.regionCount, std::int32_t(expected.sizes.size())) << trial << " " << eight;
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) ASSERT_EQ(fill.grid[x][y].region, expected.region[x][y]) << x << "," << y;
      for (std::int32_t r = 0; r < fill.regionCount; ++r) {
        EXPECT_EQ(fill.regionSizes[r], expected.sizes[r]);
        EXPECT_EQ(fill.regionBoxes[r], expected.boxes[r]);
      }
    }
  }
}

TEST(FloodFill, CornerContactDependsOnConnectivity) {
  for (bool eight : {false, true}) {
    FloodFill fill;
    ASSERT_TRUE(fill.Resize({2, 2}));
    // Leaves (0,0) and (1,1) free, which touch only at a corner: one region with eight neighbours,
    // two with four.
    fill.grid[0][1].Set(FillFlag::Blocked);
    fill.grid[1][0].Set(FillFlag::Blocked);
    fill.area = {{0, 0}, {2, 2}};
    fill.eightConnected = eight;
    ASSERT_TRUE(fill.Execute());
    EXPECT_EQ(fill.regionCount, eight ? 1 : 2);
  }
}

TEST(FloodFill, BlockedGridsAreasAndRepeatedRuns) {
  FloodFill fill;
  ASSERT_TRUE(fill.Resize({3, 3}));
  fill.area = {{0, 0}, {3, 3}};
  ASSERT_TRUE(fill.Execute());
  EXPECT_EQ(fill.regionCount, 1);
  // A second run finds every cell done: no regions, and the old numbers write nowhere.
  ASSERT_TRUE(fill.Execute());
  EXPECT_EQ(fill.regionCount, 0);
  EXPECT_TRUE(fill.regionSizes.IsEmpty());
  EXPECT_TRUE(fill.regionBoxes.IsEmpty());

  // Resizing to the same size keeps the cells; to a zero width keeps the grid.
  ASSERT_TRUE(fill.Resize({3, 3}));
  EXPECT_EQ(fill.grid[2][2].region, 0);
  ASSERT_TRUE(fill.Resize({0, 5}));
  EXPECT_EQ(fill.grid.GetSize(), (TPoint2d<int>{3, 3}));

  // Only the area is filled; its edge is a wall, and free cells outside it start no region.
  FloodFill part;
  ASSERT_TRUE(part.Resize({4, 4}));
  // The upper corner is exclusive: x takes 1 and 2, y takes 1 to 3, hence 6 cells, while the
  // region's box ends at the last cell, (2,3).
  part.area = {{1, 1}, {3, 4}};
  ASSERT_TRUE(part.Execute());
  EXPECT_EQ(part.regionCount, 1);
  EXPECT_EQ(part.regionSizes[0], 6);
  EXPECT_EQ(part.regionBoxes[0], (TMinMax2d<int>{{1, 1}, {2, 3}}));
  EXPECT_TRUE(part.grid[0][0].IsFree());

  FloodFill empty;  // the area starts empty: nothing is filled
  ASSERT_TRUE(empty.Resize({2, 2}));
  ASSERT_TRUE(empty.Execute());
  EXPECT_EQ(empty.regionCount, 0);
}

TEST(FloodFill, RefusedRegionArraysFailTheRun) {
  FloodFill fill;
  ASSERT_TRUE(fill.Resize({4, 4}));
  fill.area = {{0, 0}, {4, 4}};
  platform::testing::CaptureMessageBoxes boxes;
  // Set only after Resize, so the grid exists and the refusal meets what Execute itself allocates.
  platform::testing::PretendAvailableMemory(0);
  const bool ok = fill.Execute();
  platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(boxes.Boxes().empty());
}

}  // namespace
}  // namespace qel
