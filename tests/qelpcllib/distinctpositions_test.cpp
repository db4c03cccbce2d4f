// The count of distinct plan positions of a stream of points.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "qelpcllib/service/functions/distinctpositions.h"

namespace qpcd {
namespace {

TEST(DistinctPositions, CountsEachPositionOnceInAnyOrder) {
  struct Case {
    int positions;
    int repeats;
    // 0 asks for the exact count, as the smallest cases do; 0.03 of 300000 allows 9000 either way.
    double tolerance;  ///< Share of the count.
  };
  for (const Case c : {Case{1, 100000, 0}, Case{2, 50000, 0}, Case{3, 1000, 0}, Case{500, 40, 0.01},
                       Case{20000, 3, 0.03}, Case{300000, 1, 0.03}}) {
    SCOPED_TRACE(c.positions);
    DistinctPositions forward, backward;
    for (int r = 0; r < c.repeats; ++r)
      for (int i = 0; i < c.positions; ++i) forward.Add(500000 + 0.01 * i, 4000000 + 0.001 * (i % 7));
    // Each position goes in once here and in reverse order, while forward got it c.repeats times;
    // equal estimates thus show that neither repetition nor order counts.
    for (int i = c.positions - 1; i >= 0; --i) backward.Add(500000 + 0.01 * i, 4000000 + 0.001 * (i % 7));
    EXPECT_EQ(forward.Estimate(), backward.Estimate());
    EXPECT_NEAR(static_cast<double>(forward.Estimate()), c.positions, c.tolerance * c.positions);
  }
}

TEST(DistinctPositions, TakesZeroOnceAndNoPositionThatIsNotFinite) {
  DistinctPositions positions;
  EXPECT_EQ(positions.Estimate(), 0u);
  positions.Add(std::numeric_limits<double>::quiet_NaN(), 1);
  positions.Add(std::numeric_limits<double>::infinity(), 1);
  EXPECT_EQ(positions.Estimate(), 0u);
  // The two zeros compare equal but differ in their sign bit, so a count that went by the raw bits
  // alone would take them for two positions.
  positions.Add(0.0, 1);
  positions.Add(-0.0, 1);
  EXPECT_EQ(positions.Estimate(), 1u);
  positions.Add(1, 0.0);  // the axes are told apart
  EXPECT_EQ(positions.Estimate(), 2u);
}

}  // namespace
}  // namespace qpcd
