/*
 * Tests two structures for finding data by position. A separator sorts pointers to points into the
 * cells of a square, and a combined array lays a table over equally sized blocks so that one
 * global cell index reaches the right block and its local cell. Neither owns what it refers to:
 * the points and blocks must outlive it. The last test joins the two, with separators as the
 * blocks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/array/arraycombined.h"
#include "qellibrary/array/blockseparator.h"
#include "support/support.h"

namespace qel {
namespace {

/// The two coordinates a separator reads, with some payload around them.
struct Point {
  double x = 0;
  double y = 0;
  double z = 0;
  std::uint32_t color = 0;
};
using Separator = TBlockSeparator<Point>;
using Points = ArrayBuffer<Point>;

// There is no TearDown here, so a test that pretends low memory has to lift the limit itself.
class ArrayCombinedTest : public ::testing::Test {
 protected:
  platform::testing::CaptureMessageBoxes boxes_;
};

TEST_F(ArrayCombinedTest, SeparatorLevelsAndMemoryFigure) {
  struct Case {
    std::int32_t wanted, side, levels;
  };
  // The wanted side is rounded up to a power of two, and the levels are its binary logarithm but
  // at least 1: 100 becomes 128 with 7 levels, while 0 and -5 become a single cell.
  for (const Case c : {Case{16, 16, 4}, Case{10, 16, 4}, Case{100, 128, 7}, Case{256, 256, 8}, Case{2, 2, 1},
                       Case{1, 1, 1}, Case{0, 1, 1}, Case{-5, 1, 1}}) {
    Separator separator;
    separator.Create(c.wanted);
    EXPECT_EQ(separator.GetSideCount(), c.side) << c.wanted;
    EXPECT_EQ(separator.GetLevelCount(), c.levels) << c.wanted;
    EXPECT_EQ(separator.GetLastLevel(), c.levels - 1) << c.wanted;
    // The last cell exists and the index one past it gives null, which callers can use as a bounds
    // check.
    EXPECT_NE(separator.CellList(c.side - 1, c.side - 1), nullptr);
    EXPECT_EQ(separator.CellList(c.side, 0), nullptr);
  }
  Separator four;
  four.Create(4);
  EXPECT_EQ(four.GetCells().GetByteSize(), 634u);
  EXPECT_EQ(four.GetMemoryEstimate(), 2982);
  Separator large;
  large.Create(256);
  // Cells of all levels are stored together: 4 + 16 + 64 and so on up to 65536 for the 256 by 256
  // level make 87380.
  EXPECT_EQ(large.GetCells().GetCount(), 87380);
}

TEST_F(ArrayCombinedTest, SeparatorPutsEveryPointOfTheSquareInExactlyOneCell) {
  // Cell borders of an ordinary survey origin are not exact sums; points placed on them are the test.
  const TPoint2d<double> origin{12345.67, 4000000.3};
  const double size = 10.0;
  Separator separator;
  separator.Create(16);
  const double cell = size / 16;
  Points points;
  std::mt19937_64 random(7);
  // The upper bound 16 is included, so some points fall exactly on the far border, which belongs
  // to no cell.
  std::uniform_int_distribution<int> index(0, 16);
  std::uniform_real_distribution<double> inside(0.0, size);
  for (int k = 0; k < 4000; ++k) {
    // Odd k puts x on a cell border, and k not divisible by 3 does the same for y, which mixes
    // border and interior points on both axes.
    const double x = k % 2 ? index(random) * cell + origin.x : inside(random) + origin.x;
    const double y = k % 3 ? index(random) * cell + origin.y : inside(random) + origin.y;
    points.Emplace({x, y, double(k)});
  }
  // Three points that must be dropped: one that is not a number, one just below the origin and one
  // exactly on the far border.
  points.Emplace({std::nan(""), origin.y});
  points.Emplace({origin.x - 1e-9, origin.y});
  points.Emplace({origin.x + size, origin.y});
  separator.Distribute(points, origin, size);

  // Brute force: the cell whose start is the last start at or below the coordinate.
  auto cellOf = [&](double v, double o) {
    int found = -1;
    // The start is computed as i * cell + o, not by dividing v - o, because rounding could put a
    // border point in the neighbouring cell. With cell 0.625, a point about 1.0 from the origin
    // lies past starts 0 and 0.625 but before 1.25, so it belongs to cell 1.
    for (int i = 0; i < 16; ++i)
      if (v >= i * cell + o) found = i;
    // Comparisons with NaN are false, so a NaN coordinate ends up at -1 like a point outside.
    return v < 16 * cell + o ? found : -1;
  };
  std::int64_t placed = 0;
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) {
      const auto& list = *separator.CellList(i, j);
      for (std::size_t n = 0; n < list.size(); ++n) {
        EXPECT_EQ(cellOf(list[n]->x, origin.x), i);
        EXPECT_EQ(cellOf(list[n]->y, origin.y), j);
        if (n > 0) {
          // The lists hold pointers into the points buffer, so rising addresses mean buffer order
          // and also rule out duplicates within a list.
          EXPECT_LT(list[n - 1], list[n]) << "buffer order";
        }
      }
      placed += static_cast<std::int64_t>(list.size());
    }
  }
  std::int64_t expected = 0;
  for (const Point& p : points) expected += cellOf(p.x, origin.x) >= 0 && cellOf(p.y, origin.y) >= 0;
  // With each listed point in its right cell and no duplicates, equal totals prove that no point
  // of the square was missed.
  EXPECT_EQ(placed, expected);
  EXPECT_EQ(separator.GetDistributedCount(), expected);
  EXPECT_LT(expected, 4000) << "points on the far border, NaN and the outsiders are in no list";
  EXPECT_EQ(separator.IndexOf(separator.CellList(0, 0)->front()),
            separator.CellList(0, 0)->front() - points.Data());
  EXPECT_EQ(separator.IndexOf(nullptr), -1);

  // A second distribution with fewer points leaves nothing of the first.
  Points few;
  few.Emplace({origin.x + 4 * cell, origin.y});
  separator.Distribute(few, origin, size);
  EXPECT_EQ(separator.GetDistributedCount(), 1);
  EXPECT_EQ(separator.CellList(4, 0)->size(), 1u);
  EXPECT_EQ(separator.CellList(0, 0)->size(), 0u);
}

TEST_F(ArrayCombinedTest, SeparatorSmallCases) {
  Separator two;
  two.Create(2);
  Points points;
  for (const auto& p : {Point{4, 0}, Point{8, 8}, Point{3.999, 7.999}}) points.Emplace(p);
  // Cells are 4 wide: (4, 0) sits on the inner border and goes to cell (1, 0), (3.999, 7.999) goes
  // to (0, 1), and (8, 8) on the far border goes nowhere.
  two.Distribute(points, {0, 0}, 8);
  EXPECT_EQ(two.CellList(1, 0)->size(), 1u);
  EXPECT_EQ(two.CellList(0, 1)->size(), 1u);
  EXPECT_EQ(two.GetDistributedCount(), 2);

  Separator one;
  one.Create(1);
  // None of the points lies in this square, which shows that a single cell is filled without
  // looking at coordinates.
  one.Distribute(points, {100, 100}, 1);
  EXPECT_EQ(one.CellList(0, 0)->size(), 3u) << "a single cell takes every point";

  Separator copy;
  copy = two;
  // The copied lists still point at the original points, not at copies of them.
  EXPECT_EQ(copy.CellList(1, 0)->front(), &points[0]);

  platform::testing::PretendAvailableMemory(10);
  Separator refused;
  refused.Create(64);
  platform::testing::PretendAvailableMemory(std::nullopt);
  // After a refused Create, distributing must do nothing: there are no cells to write to.
  refused.Distribute(points, {0, 0}, 8);
  EXPECT_EQ(refused.GetDistributedCount(), 0);
  EXPECT_EQ(refused.CellList(0, 0), nullptr);
}

TEST_F(ArrayCombinedTest, GeometryOfTheCoveredGrid) {
  Array2dCombined<float, Array2dEmul<float>> heights;
  // The rectangle counts blocks and its maximum is exclusive: 2 to 5 and 3 to 5 give 3 by 2
  // blocks, hence cells 32 to 80 and 48 to 80.
  ASSERT_TRUE(heights.Create({16, 16}, {{2, 3}, {5, 5}}));
  EXPECT_EQ(heights.GetTableSize(), (TPoint2d<int>{3, 2}));
  EXPECT_EQ(heights.GetCoveredSize(), (TPoint2d<int>{48, 32}));
  EXPECT_EQ(heights.GetCellRect(), (TMinMax2d<int>{{32, 48}, {80, 80}}));
  EXPECT_TRUE(heights.IsEmpty());
  Array2dEmul<float> block({16, 16});
  block.Fill(0);
  block(15, 2) = 7;
  heights.Place(2, 3, &block);
  EXPECT_FALSE(heights.IsEmpty());
  // Cell 47 is 15 past the block start at 32, and 50 is 2 past 48, which leads to the 7 stored at
  // (15, 2).
  EXPECT_EQ(heights.ElementAt({47, 50}), 7);
  TPoint2d<int> local;
  EXPECT_EQ(heights.Locate({48, 48}, local), nullptr);
  EXPECT_EQ(local, (TPoint2d<int>{0, 0}));

  // For an absent block the reference leads to a shared spare element, so a value written through
  // it is lost at the next such access.
  float& absent = heights.ElementAt({48, 48});
  absent = 5;
  EXPECT_EQ(heights.ElementAt({49, 49}), 0) << "the spare is zeroed on every absent access";

  EXPECT_FALSE(heights.Create({16, 16}, {{5, 5}, {2, 3}})) << "inverted";
  EXPECT_TRUE(heights.Create({16, 16}, {{2, 3}, {2, 9}})) << "zero width";
  EXPECT_EQ(heights.BlockAt(2, 3), nullptr);
  heights.Clear();
  EXPECT_TRUE(heights.IsEmpty());
  EXPECT_EQ(heights.GetCount(), 0);
  EXPECT_EQ(block(15, 2), 7) << "blocks belong to their owner";
}

TEST_F(ArrayCombinedTest, CellsOverRandomBlocksMatchAFlatGrid) {
  constexpr int kCells = 5;
  const TMinMax2d<int> rect{{-3, -2}, {2, 3}};
  std::mt19937 random(11);
  std::vector<std::unique_ptr<Array2dEmul<float>>> blocks;
  Array2dCombined<float, Array2dEmul<float>> grid;
  ASSERT_TRUE(grid.Create({kCells, kCells}, rect));
  // Reference: cell (x, y) is 1000 x + y where a block is present, 0 elsewhere.
  auto value = [](int x, int y) { return static_cast<float>(1000 * x + y); };
  std::vector<bool> present;
  for (int bx = rect.min.x; bx < rect.max.x; ++bx) {
    for (int by = rect.min.y; by < rect.max.y; ++by) {
      const bool here = random() % 3 != 0;
      // Recorded with bx in the outer loop, which fixes the index formula used for the lookup
      // below.
      present.push_back(here);
      if (!here) continue;
      auto block = std::make_unique<Array2dEmul<float>>(TPoint2d<int>{kCells, kCells});
      for (int i = 0; i < kCells; ++i)
        for (int j = 0; j < kCells; ++j) (*block)(i, j) = value(bx * kCells + i, by * kCells + j);
      // The grid keeps the raw pointer; moving the unique_ptr into the list afterwards does not
      // move the block itself.
      ASSERT_TRUE(grid.Place(bx, by, block.get()));
      blocks.push_back(std::move(block));
    }
  }
  // A margin of 7 is wider than a block of 5, so indices more than one whole block outside are
  // tried as well.
  for (int x = rect.min.x * kCells - 7; x < rect.max.x * kCells + 7; ++x) {
    for (int y = rect.min.y * kCells - 7; y < rect.max.y * kCells + 7; ++y) {
      const bool inside = x >= rect.min.x * kCells && x < rect.max.x * kCells && y >= rect.min.y * kCells &&
                          y < rect.max.y * kCells;
      // Integer division rounds toward zero and would put cell -1 in block 0; floor(-0.2) gives
      // block -1 as needed.
      const int bx = static_cast<int>(std::floor(double(x) / kCells));
      const int by = static_cast<int>(std::floor(double(y) / kCells));
      // The inside test must come first, since it keeps the index within the recorded list.
      const bool has = inside && present[(bx - rect.min.x) * (rect.max.y - rect.min.y) + (by - rect.min.y)];
      ASSERT_EQ(grid.ElementAt({x, y}), has ? value(x, y) : 0.0f) << x << "," << y;
    }
  }
  grid.Fill(-1);
  EXPECT_EQ((*blocks.front())(0, 0), -1);
}

TEST_F(ArrayCombinedTest, SeparatorCellsAcrossBlocks) {
  using Combined = Array2dCombined<std::vector<Point*>*, Separator>;
  Combined cells;
  ASSERT_TRUE(cells.Initialize({256, 256}, {{-1, -1}, {2, 2}}, 10.0));
  EXPECT_EQ(cells.GetCellRect(), (TMinMax2d<int>{{-256, -256}, {512, 512}}));
  EXPECT_EQ(cells.GetCoveredSize(), (TPoint2d<int>{768, 768}));
  Separator left;
  left.Create(256);
  Points points;
  points.Emplace({-0.01, 0.2});
  // A cell is 10 / 256, about 0.039, wide. The point lies 9.99 from the origin in x and 0.2 in y,
  // so it falls in cell (255, 5), which is global cell (-1, 5) in block (-1, 0).
  left.Distribute(points, {-10, 0}, 10);
  cells.Place(-1, 0, &left);
  ASSERT_NE(cells.ElementAt({-1, 5}), nullptr);
  EXPECT_EQ(cells.ElementAt({-1, 5}), left.CellList(255, 5));
  EXPECT_EQ(cells.CellIndex(-1, 5)->size(), 1u);
  EXPECT_EQ(cells.ElementAt({10, 10}), nullptr) << "block (0, 0) is absent";
  EXPECT_EQ(cells.ElementAt({-257, 5}), nullptr) << "outside";
  EXPECT_EQ(cells.ElementAt({512, 5}), nullptr) << "outside";

  Separator coarse;
  // This separator has 4 cells a side where the table assumes 256, so local indices from 4 on must
  // give null.
  coarse.Create(4);
  cells.Place(1, 1, &coarse);
  EXPECT_EQ(cells.ElementAt({256 + 3, 256 + 3}), coarse.CellList(3, 3));
  EXPECT_EQ(cells.ElementAt({256 + 4, 256}), nullptr) << "beyond the separator's side";

  Combined zero;
  // Zero cells per block is accepted, and the lookup must then return null without dividing by the
  // block size.
  EXPECT_TRUE(zero.Initialize({0, 0}, {{0, 0}, {1, 1}}, 1.0));
  zero.Place(0, 0, &left);
  EXPECT_EQ(zero.ElementAt({0, 0}), nullptr) << "no cells per block";
  EXPECT_FALSE(zero.Initialize({4, 4}, {{1, 1}, {0, 0}}, 1.0));
}

}  // namespace
}  // namespace qel
