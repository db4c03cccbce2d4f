// The example host's choice of a contour interval from a mesh's height range.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "interval.h"

namespace {

TEST(ContourInterval, IsTheFinestWithAtMostSixtyLevels) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr std::uint8_t kNone = demo::kNoRow;
  const struct {
    double low, high;
    double minor, index;  // expected
    std::uint8_t row;
  } cases[] = {
      {31.23, 62.67, 1, 5, 2},     // the generated terrain: 31 levels; 0.5 would give 63
      {406.14, 590.28, 5, 25, 4},  // an airborne tile in feet: 37 levels; 2 would give 92
      {0, 11, 0.2, 1, 0},          // gentle ground: 55 levels of 0.2
      {0, 12, 0.2, 1, 0},          // exactly 60 levels
      {0, 13, 0.5, 1, 1},          // 26 levels of 0.5
      {100, 160, 1, 5, 2},         // 60 levels at a height far from zero
      {100, 160.5, 2, 10, 3},      // 61 at 1
      {-50, 50, 2, 10, 3},         // below and above zero
      {0, 300, 5, 25, 4},          //
      {0, 301, 10, 50, 5},         //
      {3000, 4000, 20, 100, 6},    //
      {0, 1200, 20, 100, 6},       //
      {0, 2500, 50, 200, 7},       //
      {0, 5000, 100, 500, 8},      //
      // Beyond the table, as coarse as the range needs. Before, anything above 6,000 units took 100 and
      // asked for as many levels: 43 million for the sample files that span the whole of 32 bits.
      {-11000, 9000, 500, 2500, kNone},            // 40 levels; 200 would give 100
      {0, 12000, 200, 1000, kNone},                //
      {-2147101580, 2146599318, 1e8, 5e8, kNone},  // 43 levels
      {0, 4294967295, 1e8, 5e8, kNone},            // 43 levels of the widest unsigned 32-bit range
      {-DBL_MAX, DBL_MAX, 1e307, 5e307, kNone},    // 36 levels
      {5, 5, 1, 5, 2},                             // no range, a range upside down and one that is not
      {10, 0, 1, 5, 2},                            // finite: the default
      {kNaN, 10, 1, 5, 2},                         //
      {0, std::numeric_limits<double>::infinity(), 1, 5, 2},
  };
  for (const auto& c : cases) {
    const demo::ContourInterval chosen = demo::ChooseContourInterval(c.low, c.high);
    EXPECT_EQ(chosen.minor, c.minor) << c.low << " to " << c.high;
    EXPECT_EQ(chosen.row, c.row) << c.low << " to " << c.high;
    EXPECT_EQ(chosen.index, c.index) << c.low << " to " << c.high;
    if (chosen.row != kNone) continue;
    // The levels cut one at a time are the multiples in the range, no more than a drawing shows.
    const std::vector<double> levels = demo::LevelsOf(chosen, c.low, c.high);
    ASSERT_FALSE(levels.empty()) << c.low << " to " << c.high;
    EXPECT_LE(levels.size(), std::size_t(demo::kMaxContourLevels));
    EXPECT_GE(levels.front(), c.low);
    EXPECT_LT(levels.front() - chosen.minor, c.low);
    EXPECT_LT(levels.back(), c.high);
    EXPECT_GE(levels.back() + chosen.minor, c.high);
    for (std::size_t k = 1; k < levels.size(); ++k)
      EXPECT_NEAR(levels[k] - levels[k - 1], chosen.minor, chosen.minor * 1e-12) << levels[k];
  }
}

}  // namespace
