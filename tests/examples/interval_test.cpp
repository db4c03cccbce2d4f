// The example host's choice of a contour interval from a mesh's height range.

#include <gtest/gtest.h>

#include <limits>

#include "interval.h"

namespace {

TEST(ContourInterval, IsTheFinestWithAtMostSixtyLevels) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double low, high;
    double minor;  // expected
    std::uint8_t row;
  } cases[] = {
      {31.23, 62.67, 1, 2},    // the generated terrain: 31 levels; 0.2 would give 157
      {406.14, 590.28, 5, 4},  // an airborne tile in feet: 37 levels; 2 would give 92
      {0, 11, 0.2, 0},         // gentle ground: 55 levels of 0.2
      {0, 12, 0.2, 0},         // exactly 60 levels
      {0, 13, 1, 2},           // 0.5 would give 26 levels, but its index contours are every second
      {100, 160, 1, 2},        // 60 levels at a height far from zero
      {100, 160.5, 2, 3},      // 61 at 1
      {-50, 50, 2, 3},         // below and above zero
      {0, 300, 5, 4},          //
      {0, 301, 10, 5},         //
      {3000, 4000, 20, 6},     //
      {0, 1200, 20, 6},        //
      {0, 2500, 100, 8},       // 50 would give 50 levels, but its index contours are every fourth
      {0, 5000, 100, 8},       //
      {-11000, 9000, 100, 8},  // more than 60 levels at the coarsest interval: it still serves
      {5, 5, 1, 2},            // no range, a range upside down and one that is not finite: the default
      {10, 0, 1, 2},           //
      {kNaN, 10, 1, 2},        //
      {0, std::numeric_limits<double>::infinity(), 1, 2},
  };
  for (const auto& c : cases) {
    const demo::ContourInterval chosen = demo::ChooseContourInterval(c.low, c.high);
    EXPECT_EQ(chosen.minor, c.minor) << c.low << " to " << c.high;
    EXPECT_EQ(chosen.row, c.row) << c.low << " to " << c.high;
    EXPECT_EQ(chosen.index, 5 * chosen.minor) << c.low << " to " << c.high;  // every fifth level
  }
}

}  // namespace
