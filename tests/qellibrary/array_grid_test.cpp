/*
 * Tests three two-dimensional grids: one addressed by column, one stored row after row in a single
 * array, and a raster that can mirror its index mapping. Shape changes either succeed or leave the
 * old grid intact, which is tested by pretending low memory and reading the captured message
 * boxes. Further tests cover streaming, assignment and swapping to disk, where the elements and
 * the geometry around them follow different rules.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "qellibrary/array/array2d.h"
#include "qellibrary/array/array2demul.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/text/text.h"
#include "support/support.h"

namespace qel {
namespace {

using ::testing::StartsWith;

class ArrayGridTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::testing::PretendAvailableMemory(std::nullopt); }
  std::string LastBox() const { return boxes_.Boxes().empty() ? "" : ToNarrow(boxes_.Boxes().back().text); }
  platform::testing::CaptureMessageBoxes boxes_;
};

// Stores x * 100 + y, so a value names its cell: 203 is column 2, row 3. Mixed-up axes show at
// once.
Array2d<double> Numbered(int sx, int sy) {
  Array2d<double> grid({sx, sy});
  for (int x = 0; x < sx; ++x)
    for (int y = 0; y < sy; ++y) grid[x][y] = x * 100 + y;
  return grid;
}

TEST_F(ArrayGridTest, ColumnGridShapesKeepsAndFrees) {
  Array2d<double> grid = Numbered(3, 4);
  EXPECT_EQ(grid.GetCount(), 12);
  EXPECT_EQ(grid.GetByteSize(), 96u);
  // A zero extent reports success but neither reshapes nor empties the grid; Free is what empties
  // it.
  EXPECT_TRUE(grid.Create({0, 5}));
  EXPECT_TRUE(grid.Create({3, 0}));
  EXPECT_TRUE(grid.Create({3, 4}));
  EXPECT_EQ(grid[2][3], 203) << "zero extents and the same size keep the grid";

  Array2d<std::list<int>> lists({2, 2});
  lists.Fill({1, 2, 3});
  // Fill gives each cell its own copy of the list, so adding to one must not lengthen another.
  lists[1][0].push_back(4);
  EXPECT_EQ(lists[0][0].size(), 3u);
  EXPECT_EQ(lists[1][0].size(), 4u);

  grid.Free();
  EXPECT_TRUE(grid.IsEmpty());
  EXPECT_EQ(grid.GetCount(), 0);
  EXPECT_EQ(grid.GetSize(), (TPoint2d<int>{0, 0}));
}

TEST_F(ArrayGridTest, RefusedOrImpossibleShapesAreReportedAndChangeNothing) {
  Array2d<double> grid = Numbered(2, 2);
  platform::testing::PretendAvailableMemory(1000);
  EXPECT_FALSE(grid.Create({50000, 50000}));
  // 50000 x 50000 doubles of 8 bytes are 20,000,000,000 bytes, or 18.63 when divided by 2 to the
  // 30th.
  EXPECT_THAT(LastBox(), StartsWith("Trying make array with size 50000x50000(18.63GB)"));
  EXPECT_FALSE(grid.Create({-1, 3}));
  // The same refused request is reported again, which makes three boxes with the negative size in
  // between.
  EXPECT_FALSE(grid.Create({50000, 50000}));
  EXPECT_EQ(boxes_.Boxes().size(), 3u);
  EXPECT_EQ(grid[1][1], 101);

  Array2dEmul<float> heights({2, 2});
  EXPECT_FALSE(heights.Create({50000, 50000}));
  EXPECT_EQ(heights.size, (TPoint2d<int>{2, 2}));
  EXPECT_FALSE(heights.Create({-2, 2}));
  EXPECT_EQ(heights.GetCount(), 4);
}

TEST_F(ArrayGridTest, ColumnGridStreamsColumnAfterColumn) {
  const Array2d<double> grid = Numbered(2, 3);
  std::stringstream stream;
  stream.write("head", 4);
  ASSERT_TRUE(grid.SaveToFile(stream));
  // The explicit offset returns to just behind the 4 bytes of head, so the stream stays at 52
  // bytes instead of growing by another 48.
  ASSERT_TRUE(grid.SaveToFile(stream, 4)) << "the same bytes again at 4";
  const std::string bytes = stream.str();
  ASSERT_EQ(bytes.size(), 4 + 6 * sizeof(double));
  double values[6];
  std::memcpy(values, bytes.data() + 4, sizeof values);
  EXPECT_THAT(values, ::testing::ElementsAre(0, 1, 2, 100, 101, 102));

  // The stream carries no shape, so the target needs its size beforehand; a grid without one fails
  // to load.
  Array2d<double> back({2, 3});
  stream.seekg(4);
  ASSERT_TRUE(back.LoadFromFile(stream));
  EXPECT_EQ(back[1][2], 102);
  EXPECT_FALSE(back.LoadFromFile(stream)) << "nothing left";
  // Reading goes column by column, so the message names one column, 3 doubles or 24 bytes, not the
  // whole grid.
  EXPECT_THAT(LastBox(), StartsWith("Trying to read 24 bytes"));

  Array2d<double> shapeless;
  // The failed read left error flags on the stream; without clear, seekg would fail and the next
  // check would prove nothing.
  stream.clear();
  stream.seekg(4);
  EXPECT_FALSE(shapeless.LoadFromFile(stream));
  EXPECT_TRUE(Array2d<double>().SaveToFile(stream));
}

TEST_F(ArrayGridTest, RowMajorGridIndexesAndAssigns) {
  Array2dEmul<int> grid({5, 3});
  // The index is y times the width plus x: 1 * 5 + 2 = 7.
  EXPECT_EQ(grid.GetIndex({2, 1}), 7);
  grid(2, 1) = 42;
  EXPECT_EQ(grid[7], 42);
  Array2dEmul<int> wide;
  // Setting the size alone allocates nothing, which allows an index past the 32-bit range to be
  // computed without the memory for it.
  wide.size = {50000, 50000};
  EXPECT_EQ(wide.GetIndex({49999, 49999}), 2499999999) << "64-bit index";

  grid.origin = {10, 20};
  grid.worldSize = 8;
  Array2dEmul<int> target;
  target.origin = {1, 1};
  // Assignment takes over size and elements but not the origin, whereas the copy constructor takes
  // the origin too.
  target = grid;
  EXPECT_EQ(target.size, (TPoint2d<int>{5, 3}));
  EXPECT_EQ(target(2, 1), 42);
  EXPECT_EQ(target.origin, (TPoint2d<double>{1, 1})) << "assignment keeps the target's placement";
  const Array2dEmul<int> copy(grid);
  EXPECT_EQ(copy.origin, grid.origin);

  Array2dEmul<int> refused({1, 1});
  // The source needs 15 ints, 60 bytes, so 8 refuse the reshape.
  platform::testing::PretendAvailableMemory(8);
  refused = grid;
  EXPECT_EQ(refused.size, (TPoint2d<int>{1, 1})) << "a refused reshape copies nothing";
}

TEST_F(ArrayGridTest, RasterMirrorsItsIndexMapping) {
  Raster<std::uint32_t> raster;
  raster.Create({5, 3});
  struct Case {
    bool flipX, flipY;
    std::int64_t index;
  };
  for (const Case c :
       {Case{false, false, 1}, Case{true, false, 3}, Case{false, true, 11}, Case{true, true, 13}}) {
    raster.flipX = c.flipX;
    raster.flipY = c.flipY;
    EXPECT_EQ(raster.GetIndex({1, 0}), c.index);
    EXPECT_EQ(&raster(1, 0), raster.Data() + c.index);
  }
  const std::uint32_t pixels[] = {1, 2, 3, 4, 5, 6};
  const Raster<std::uint32_t> image(pixels, {3, 2});
  EXPECT_EQ(image(2, 1), 6u);
  Raster<std::uint32_t> copy;
  // The last case left both flags set on the source, so a copied flag would show here.
  copy = raster;
  EXPECT_FALSE(copy.flipX) << "flags are the raster's own";

  platform::testing::PretendAvailableMemory(4);
  // A constructor cannot return failure, so a refused allocation shows as an empty raster of size
  // 0 by 0.
  const Raster<std::uint32_t> refused(pixels, {3, 2});
  EXPECT_TRUE(refused.IsEmpty());
  EXPECT_EQ(refused.size, (TPoint2d<int>{0, 0}));
}

TEST_F(ArrayGridTest, RowMajorGridSwapsWithItsGeometry) {
  Raster<float> grid;
  grid.Create({4, 3});
  for (int i = 0; i < 12; ++i) grid[i] = i * 0.5f;
  grid.origin = {500000.25, 4000000.75};
  grid.worldSize = 12.5;
  grid.flipY = true;
  ASSERT_TRUE(grid.SwapOut());
  EXPECT_EQ(grid.size, (TPoint2d<int>{0, 0}));
  EXPECT_EQ(grid.worldSize, 0);
  const std::filesystem::path file = grid.GetSwapFilePath();
  // The 32 bytes besides the elements equal the size (8), origin (16) and worldSize (8), which
  // have to come back with SwapIn.
  EXPECT_EQ(std::filesystem::file_size(file), 32u + 12 * sizeof(float));

  // The cleanup of stale files must spare this one, because a live grid still depends on it.
  DeleteStaleSwapFiles();
  Raster<float> moved(std::move(grid));
  platform::testing::PretendAvailableMemory(8);
  // The 12 floats need 48 bytes, so the read is refused. Grid and file must stay as they are, or
  // the data would be lost before the retry below.
  EXPECT_FALSE(moved.SwapIn());
  EXPECT_TRUE(moved.IsSwappedOut());
  EXPECT_TRUE(std::filesystem::exists(file));
  platform::testing::PretendAvailableMemory(std::nullopt);

  ASSERT_TRUE(moved.SwapIn());
  EXPECT_EQ(moved.size, (TPoint2d<int>{4, 3}));
  EXPECT_EQ(moved.origin, (TPoint2d<double>{500000.25, 4000000.75}));
  EXPECT_EQ(moved.worldSize, 12.5);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(moved[i], i * 0.5f);
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace qel
