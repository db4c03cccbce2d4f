/*
 * Checks a table made of levels, where each level has its own number of columns (x) and of cells
 * per column (y). The tests go through creation, refusal, ownership of cell contents and the file
 * image. Sizes builds the shapes, and the fixture captures the message boxes and lifts the
 * pretended memory limit. That limit and the counter in Held are shared by the tests, so each test
 * has to start from a known state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "support/support.h"

namespace qel {
namespace {

class ArrayTableTest : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT, so a limit set by one test never reaches the next.
  void TearDown() override { platform::testing::PretendAvailableMemory(std::nullopt); }
  platform::testing::CaptureMessageBoxes boxes_;
};

Array<TPoint2d<int>> Sizes(std::initializer_list<TPoint2d<int>> sizes) {
  return Array<TPoint2d<int>>(sizes.begin(), static_cast<std::int64_t>(sizes.size()));
}

/// Counts the live objects of a block cache.
struct Held {
  // Only default construction counts up, while every destruction counts down, so the tests create
  // these objects with new Held and never copy them.
  static inline int alive = 0;
  Held() { ++alive; }
  ~Held() { --alive; }
};

TEST_F(ArrayTableTest, ShapesCountsAndKeepsTheSameShape) {
  Array3dVariable<OffsetAndLength> table(Sizes({{2, 3}, {1, 1}}));
  // 2 * 3 cells in level 0 and 1 * 1 in level 1 make 7.
  EXPECT_EQ(table.GetCount(), 7);
  EXPECT_EQ(table.GetByteSize(), 242u);
  EXPECT_EQ(table(0, 1, 2).count, 0);
  table(0, 1, 2).count = 9;
  EXPECT_TRUE(table.Create(Sizes({{2, 3}, {1, 1}})));
  EXPECT_EQ(table(0, 1, 2).count, 9);

  Array3dVariable<int> zeros(Sizes({{3, 3}}));
  EXPECT_EQ(zeros(0, 2, 2), 0) << "plain numbers start at 0";

  // An empty list of sizes is a valid request that drops the cells, not a refusal.
  EXPECT_TRUE(table.Create(Array<TPoint2d<int>>()));
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.GetCount(), 0);
}

TEST_F(ArrayTableTest, RefusalsLeaveNoCellsAndNoFalseSuccess) {
  Array3dVariable<int> table(Sizes({{2, 2}}));
  // The first level alone would be acceptable; the -1 in the second refuses the whole request
  // before the old cells are touched.
  EXPECT_FALSE(table.Create(Sizes({{3, 3}, {-1, 2}})));
  EXPECT_EQ(table.GetCount(), 4) << "a negative extent changes nothing";
  EXPECT_FALSE(table.IsEmpty());

  platform::testing::PretendAvailableMemory(100);
  const auto big = Sizes({{100, 100}});
  // 10000 ints need 40000 bytes against a limit of 100. By then the old cells are gone and the new
  // sizes are set, so a count of 10000 goes with an empty table, and GetCount does not prove that
  // cells exist.
  EXPECT_FALSE(table.Create(big));
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.GetCount(), 10000) << "the new sizes stay";
  EXPECT_FALSE(table.Create(big)) << "the same sizes without cells are no success";
  // Three creations were refused, but only the two that lacked memory raised a box; the negative
  // extent is refused without one.
  EXPECT_EQ(boxes_.Boxes().size(), 2u);

  Array3dVariable<int> target(Sizes({{1, 1}}));
  Array3dVariable<int> source;
  platform::testing::PretendAvailableMemory(std::nullopt);
  ASSERT_TRUE(source.Create(big));
  platform::testing::PretendAvailableMemory(100);
  target = source;
  EXPECT_FALSE(target.HasCells()) << "nothing copied into cells that do not exist";
}

TEST_F(ArrayTableTest, CacheCellsOwnWhatTheyHold) {
  Held::alive = 0;
  {
    Array3dVariable<PrioritedPointer<Held>> cache(Sizes({{2, 2}, {1, 3}}));
    cache(0, 1, 1).Reset(new Held);
    cache(1, 0, 2).Reset(new Held);
    cache(1, 0, 2).priority = 3;
    EXPECT_TRUE(cache.Create(Sizes({{2, 2}, {1, 3}})));
    EXPECT_EQ(Held::alive, 2) << "the same shape keeps held objects";

    PrioritedPointer<Held> five;
    five.priority = 5;
    five.Reset(new Held);
    // Fill destroys the two objects held by the cells and copies the priority but not the pointer,
    // so 2 + 1 - 2 leaves one object alive.
    cache.Fill(five);
    EXPECT_EQ(Held::alive, 1) << "only the value's own object is left";
    EXPECT_EQ(cache(1, 0, 2).priority, 5u);
    EXPECT_EQ(cache(1, 0, 2).Get(), nullptr);

    cache(0, 0, 0).Reset(new Held);
    cache.Free();
    EXPECT_EQ(Held::alive, 1);
    EXPECT_TRUE(cache.IsEmpty());
  }
  EXPECT_EQ(Held::alive, 0);
}

TEST_F(ArrayTableTest, FileImageIsTheColumnsBackToBack) {
  Array3dVariable<std::int32_t> table(Sizes({{2, 3}, {1, 2}}));
  // Each value spells its own indices, so the order in the file can be read off: 101 is level 1,
  // column 0, cell 1.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < table.LevelSize(i).x; ++j)
      for (int k = 0; k < table.LevelSize(i).y; ++k) table(i, j, k) = 100 * i + 10 * j + k;
  std::stringstream stream;
  stream << std::string(100, '-');
  stream.seekp(0);
  ASSERT_TRUE(table.SaveToFile(stream, 0)) << "0 writes at the current position";
  ASSERT_TRUE(table.SaveToFile(stream, 100));
  const std::string bytes = stream.str();
  // Eight values of 4 bytes behind the first 100 bytes. The save at position 0 only overwrote
  // dashes.
  ASSERT_EQ(bytes.size(), 132u);
  std::int32_t values[8];
  std::memcpy(values, bytes.data() + 100, sizeof values);
  EXPECT_THAT(values, ::testing::ElementsAre(0, 1, 2, 10, 11, 12, 100, 101));

  Array3dVariable<std::int32_t> back(Sizes({{2, 3}, {1, 2}}));
  stream.seekg(100);
  ASSERT_TRUE(back.LoadFromFile(stream));
  EXPECT_EQ(back(1, 0, 1), 101);
  EXPECT_FALSE(back.LoadFromFile(stream)) << "nothing left";
  EXPECT_THAT(ToNarrow(boxes_.Boxes().back().text),
              ::testing::StartsWith("Trying to read block [0;0] of [2;2]"));
  EXPECT_FALSE(Array3dVariable<std::int32_t>().LoadFromFile(stream));
}

}  // namespace
}  // namespace qel
