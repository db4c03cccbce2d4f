/*
 * Checks that MakePointArray keeps its arguments in order and returns an empty array for no
 * arguments or when memory is refused, which also raises a message box.
 */
#include "qellibrary/array/pointarray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "qellibrary/text/text.h"

namespace qel {
namespace {

using ::testing::StartsWith;

TEST(MakePointArray, HoldsTheGivenPointsInOrderOrNothing) {
  const TPoint2d<double> a{500000.25, 4000000.5}, b{-1, 2}, c{3, -4}, d{32500000, 0};
  const Array<TPoint2d<double>> four = MakePointArray(a, b, c, d);
  ASSERT_EQ(four.GetCount(), 4);
  EXPECT_EQ(std::vector<TPoint2d<double>>(four.begin(), four.end()), (std::vector{a, b, c, d}));
  EXPECT_EQ(MakePointArray(c).GetCount(), 1);
  EXPECT_TRUE(MakePointArray().IsEmpty());

  platform::testing::CaptureMessageBoxes boxes;
  // Four points hold eight doubles, 64 bytes, so 16 are too few.
  platform::testing::PretendAvailableMemory(16);
  const bool refused = MakePointArray(a, b, c, d).IsEmpty();
  // Lifted before the checks, since a failed ASSERT would leave the test early.
  platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_TRUE(refused);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_THAT(ToNarrow(boxes.Boxes()[0].text), StartsWith("Trying make array with size 4("));
}

}  // namespace
}  // namespace qel
