/*
 * Expects the shared 2 x 2 scratch grid still at its load-time pixels, so no reduction may run
 * earlier in the process.
 */
#include "qellibrary/raster/combinescratch.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(Combine4to1Scratch, IsMadeAtLoadWithFourDefaultPixels) {
  ASSERT_EQ(Combine4to1Scratch.GetSize(), (TPoint2d<int>{2, 2}));
  for (int x = 0; x < 2; ++x)
    for (int y = 0; y < 2; ++y) EXPECT_EQ(Combine4to1Scratch[x][y], QRGBA(128, 128, 128, 255));
}

}  // namespace
}  // namespace qel
