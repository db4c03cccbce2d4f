/*
 * Tests an array that keeps a used count apart from its allocated room. Appending moves the count
 * and grows the storage when it is full, while reading, filling, writing, copying and swapping to
 * disk follow the used count. Available memory is faked to force refusals, and message boxes are
 * captured so that a refusal can be counted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "support/support.h"

namespace qel {
namespace {

class ArrayBufferTest : public ::testing::Test {
 protected:
  // The pretended limit is set through a free function and outlives the test body, so it is lifted
  // here even when an ASSERT leaves a test early.
  void TearDown() override { platform::testing::PretendAvailableMemory(std::nullopt); }
  platform::testing::CaptureMessageBoxes boxes_;
};

// Returns a buffer holding 0, 10, 20 and so on, with room for capacity elements; a used count
// below capacity leaves free room behind the values.
ArrayBuffer<int> Counting(int used, int capacity) {
  ArrayBuffer<int> buffer(capacity);
  for (int i = 0; i < used; ++i) buffer.Emplace(i * 10);
  return buffer;
}

TEST_F(ArrayBufferTest, EmplaceAppendsAndReportsCapacityAsUsedPlusOne) {
  ArrayBuffer<TPoint3d<double>> points;
  EXPECT_TRUE(points.IsEmpty());
  ASSERT_TRUE(points.Emplace({1, 2, 3}));
  EXPECT_EQ(points.GetCount(), 1);
  EXPECT_EQ(points.GetCapacity(), 1);
  EXPECT_EQ(points[0], (TPoint3d<double>{1, 2, 3}));

  ArrayBuffer<int> roomy = Counting(3, 10);
  const int* storage = roomy.Data();
  roomy.Emplace(99);
  EXPECT_EQ(roomy.Data(), storage) << "room left: no allocation";
  EXPECT_EQ(roomy[3], 99);

  ArrayBuffer<int> full = Counting(4, 4);
  ASSERT_TRUE(full.Emplace(40));
  EXPECT_EQ(full.GetCount(), 5);
  EXPECT_EQ(full.GetCapacity(), 5);
  EXPECT_EQ(std::vector<int>(full.begin(), full.end()), (std::vector<int>{0, 10, 20, 30, 40}));
}

TEST_F(ArrayBufferTest, EmplaceOfAnOwnElementSurvivesGrowth) {
  ArrayBuffer<std::int64_t> buffer;
  buffer.Emplace(5);
  // Each value is read from the buffer and is one more than the last, so 200 appends must end at
  // 205; an element lost in any reallocation breaks the run.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(buffer.Emplace(buffer[buffer.GetCount() - 1] + 1));
  for (std::int64_t i = 0; i < buffer.GetCount(); ++i) ASSERT_EQ(buffer[i], 5 + i);
}

TEST_F(ArrayBufferTest, RefusedGrowthLeavesTheBufferAndLogsItsPlace) {
  ArrayBuffer<int> buffer = Counting(2, 2);
  // Three ints need 12 bytes, so with 10 even the smallest growth is refused; the later limit of
  // 13 just admits it.
  platform::testing::PretendAvailableMemory(10);
  EXPECT_FALSE(buffer.Emplace(7));
  EXPECT_EQ(buffer.GetCount(), 2);
  EXPECT_EQ(buffer[1], 10);
  EXPECT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_THAT(test::ReadFile(LogFilePaths()[0]), ::testing::HasSubstr("ArrayBuffer"));
  // Geometric room that does not fit falls back to one more element.
  platform::testing::PretendAvailableMemory(3 * sizeof(int) + 1);
  EXPECT_TRUE(buffer.Emplace(7));
  EXPECT_EQ(buffer.GetCount(), 3);
}

TEST_F(ArrayBufferTest, UsedCountGovernsTheCommonInterface) {
  ArrayBuffer<int> buffer = Counting(5, 8);
  ASSERT_TRUE(buffer.SetUsedCount(2));
  EXPECT_EQ(buffer.GetCount(), 2);
  EXPECT_FALSE(buffer.IsEmpty());
  EXPECT_EQ(buffer[1], 10);
  EXPECT_EQ(buffer.GetByteSize(), 8u);
  buffer.Fill(-1);
  // Raising the count again uncovers the old third element, which was neither erased by the lower
  // count nor overwritten by Fill.
  ASSERT_TRUE(buffer.SetUsedCount(3));
  EXPECT_EQ(buffer[2], 20) << "Fill touches the used elements only";

  std::stringstream stream;
  ASSERT_TRUE(buffer.Write(stream));
  EXPECT_EQ(stream.str().size(), 12u);

  EXPECT_TRUE(buffer.SetUsedCount(20));
  EXPECT_EQ(buffer.GetCapacity(), 20);
  EXPECT_FALSE(buffer.SetUsedCount(-1));

  buffer.Free();
  EXPECT_EQ(buffer.GetCount(), 0);
  EXPECT_EQ(buffer.GetCapacity(), 0);
  EXPECT_EQ(buffer.GetByteSize(), 0u);
}

TEST_F(ArrayBufferTest, AssignmentCopiesTheUsedElements) {
  const ArrayBuffer<int> source = Counting(3, 10);
  ArrayBuffer<int> target;
  target = source;
  EXPECT_EQ(target.GetCount(), 3);
  // A fresh target gets room for the 3 used elements, not the source's 10; a target that already
  // has enough room keeps its own.
  EXPECT_EQ(target.GetCapacity(), 3);
  ArrayBuffer<int> larger = Counting(6, 6);
  larger = source;
  EXPECT_EQ(larger.GetCount(), 3);
  EXPECT_EQ(larger.GetCapacity(), 6);
  EXPECT_EQ(larger[2], 20);
  // Assigning an empty buffer leaves the target as it was, so assignment cannot be used to clear
  // one; Free does that.
  larger = ArrayBuffer<int>();
  EXPECT_EQ(larger.GetCount(), 3);

  ArrayBuffer<int> moved(std::move(target));
  EXPECT_EQ(moved.GetCount(), 3);
  EXPECT_EQ(target.GetCount(), 0);
  EXPECT_EQ(target.GetCapacity(), 0);
}

TEST_F(ArrayBufferTest, APartUsedBufferSwapsBackWithItsUsedElements) {
  ArrayBuffer<int> buffer = Counting(3, 10);
  ASSERT_TRUE(buffer.SwapOut());
  EXPECT_EQ(buffer.GetCount(), 0);
  // The file holds 8 bytes besides the 3 used elements, 20 in all; the 7 unused places are not
  // written.
  EXPECT_EQ(test::ReadFile(buffer.GetSwapFilePath()).size(), 8u + 3 * sizeof(int));
  // Moving a swapped-out buffer carries the link to its file along, so the new owner can read the
  // elements back.
  ArrayBuffer<int> moved(std::move(buffer));
  ASSERT_TRUE(moved.SwapIn());
  EXPECT_EQ(std::vector<int>(moved.begin(), moved.end()), (std::vector<int>{0, 10, 20}));
  EXPECT_TRUE(moved.Emplace(30));
}

}  // namespace
}  // namespace qel
