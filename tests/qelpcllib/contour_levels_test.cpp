#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qelpcllib/service/contours/contourlevels.h"

namespace qpcd {
namespace {

TEST(ContourLevels, MultiplesOfTheMinorIntervalInTheRange) {
  struct Case {
    std::uint8_t scale;
    double lo, hi;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      // Whole multiples are exact and each index contour appears once.
      {0, 0, 2.5, {0, 0.2, 0.4, 0.6, 0.8, 1, 1.2, 1.4, 1.6, 1.8, 2, 2.2, 2.4}},
      {3, -5, 25, {-4, -2, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}},
      {3, -4, 4, {-2, 0, 2}},      // neither a negative minimum nor the maximum
      {2, 2, 7, {2, 3, 4, 5, 6}},  // a non-negative minimum is a level
      {2, -3, -1, {-2}},
      {1, -1, 1, {-0.5, 0, 0.5}},
      {4, 0, 0, {}},
      {4, 3, -3, {}},
      {8, 120, 199, {}},
      {0, 500000.1, 500000.5, {500000.2, 500000.4}},
  };
  for (const Case& c : cases) {
    std::vector<double> levels;
    ASSERT_TRUE(MakeLevels(c.scale, c.lo, c.hi, levels)) << int(c.scale) << " " << c.lo;
    ASSERT_EQ(levels.size(), c.expected.size()) << int(c.scale) << " " << c.lo;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      if (c.lo < 100000)
        EXPECT_EQ(levels[i], c.expected[i]) << i;  // bit for bit: k / 5.0 is the correctly rounded 0.2 k
      else
        EXPECT_NEAR(levels[i], c.expected[i], 1e-9) << i;
    }
  }
  std::vector<double> index;
  ASSERT_TRUE(MakeLevels(0, 0, 100, index));
  EXPECT_EQ(std::count(index.begin(), index.end(), 2.0), 1);
  EXPECT_EQ(std::count_if(index.begin(), index.end(), [](double v) { return std::abs(v - 2) < 1e-9; }), 1);
}

TEST(ContourLevels, RefusesWhatHasNoEndOrNoRow) {
  std::vector<double> levels{1.0};
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(MakeLevels(9, 0, 10, levels));
  EXPECT_TRUE(levels.empty());
  EXPECT_FALSE(MakeLevels(0, 0, inf, levels));
  EXPECT_FALSE(MakeLevels(0, -std::numeric_limits<double>::quiet_NaN(), 1, levels));
  EXPECT_FALSE(MakeLevels(0, -1e300, 1e300, levels));
  EXPECT_FALSE(MakeLevels(0, 0, 1e17, levels));  // far more levels than memory holds
  EXPECT_TRUE(levels.empty());
}

TEST(ContourLevels, EdgeCrossingExcludesTheLowerEnd) {
  const qel::TPoint3d<double> a{0, 0, 1}, b{2, 4, 3};
  struct Case {
    double level;
    bool crossed;
    qel::TPoint3d<double> at;
  };
  for (const Case& c : {Case{3, true, {2, 4, 3}}, Case{1, false, {}}, Case{2, true, {1, 2, 2}},
                        Case{0.5, false, {}}, Case{3.5, false, {}}}) {
    for (bool swapped : {false, true}) {
      LevelCrossings x;
      EdgeLevelCrossing(c.level, x, swapped ? b : a, swapped ? a : b);
      EXPECT_EQ(x.count, c.crossed ? 1u : 0u) << c.level;
      if (c.crossed) {
        EXPECT_EQ(x.points[0], c.at) << c.level;
      }
    }
  }
  // A summit at the level: both edges from it cross at the summit, the flat edge below not at all.
  const qel::TPoint3d<double> top{0, 0, 5}, p{1, 0, 2}, q{0, 1, 2};
  LevelCrossings x;
  EdgeLevelCrossing(5, x, top, p);
  EdgeLevelCrossing(5, x, p, q);
  EdgeLevelCrossing(5, x, q, top);
  EXPECT_EQ(x.count, 2u);
  EXPECT_EQ(x.points[0], top);
  EXPECT_EQ(x.points[1], top);
}

}  // namespace
}  // namespace qpcd
