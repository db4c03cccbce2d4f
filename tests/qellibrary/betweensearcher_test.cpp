#include "qellibrary/geometry/betweensearcher.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

using P3 = TPoint3d<double>;

TEST(BetweenSearcher, InterpolatesExactlyAtSurveyCoordinates) {
  // A one-metre triangle on the plane v = 100 + 0.5 dx + 0.25 dy.
  const double x0 = 500000.123, y0 = 4000000.456;
  auto v = [&](double x, double y) { return 100 + 0.5 * (x - x0) + 0.25 * (y - y0); };
  TBetweenSearcher<double> s;
  s.Set({x0, y0, v(x0, y0)}, {x0 + 1, y0, v(x0 + 1, y0)}, {x0, y0 + 1, v(x0, y0 + 1)});
  ASSERT_EQ(s.valid, 1);
  for (const auto& [dx, dy] : {std::pair{0.2, 0.3}, {0.5, 0.5}, {0.01, 0.9}, {0.7, 0.1}})
    EXPECT_NEAR(s.Evaluate(x0 + dx, y0 + dy), v(x0 + dx, y0 + dy), 1e-9) << dx << "," << dy;

  // Outside the triangle the plane value is clamped to the corners' range.
  EXPECT_EQ(s.Evaluate(x0 + 5, y0 + 5), s.max);
  EXPECT_EQ(s.Evaluate(x0 - 5, y0 - 5), s.min);
}

TEST(BetweenSearcher, EdgeOfTheTwoHighestCornersKeepsItsValue) {
  TBetweenSearcher<double> s;
  s.Set({0, 0, 0}, {1, 0, 10}, {0, 1, 10});
  // On the edge between the two corners of value 10, nearest to the low corner's side of the box.
  EXPECT_EQ(s.Evaluate(0.5, 0.5), 10);
  EXPECT_DOUBLE_EQ(s.Evaluate(0.25, 0.25), 5);
}

TEST(BetweenSearcher, DegenerateAndVerticalPlanesGiveTheNearestCorner) {
  TBetweenSearcher<double> flat;  // a tiny triangle: every coefficient within 0.01
  flat.Set({0, 0, 1}, {0.01, 0, 1.5}, {0, 0.01, 1.2});
  EXPECT_EQ(flat.valid, 0);
  EXPECT_EQ(flat.Evaluate(0.009, 0.001), 1.5);

  TBetweenSearcher<double> vertical;  // corners on one line in the plane: c = 0
  vertical.Set({0, 0, 1}, {1, 1, 5}, {2, 2, 2});
  EXPECT_EQ(vertical.valid, 1);
  EXPECT_EQ(vertical.Evaluate(1.9, 1.8), 2);
  EXPECT_EQ(vertical.Evaluate(1.0, 0.0), 1);  // a tie between the first two: the first

  TBetweenSearcher<double> empty;
  EXPECT_EQ(empty.Evaluate(3, 4), 0);

  TBetweenSearcher<double> split;  // plane and corners set apart, values from bytes
  const std::array<TPoint2d<double>, 3> xy{{{0, 0}, {2, 0}, {0, 2}}};
  split.SetPlane(xy, std::array<std::uint8_t, 3>{0, 200, 100});
  split.SetPoints(xy, std::array<std::uint8_t, 3>{0, 200, 100});
  EXPECT_DOUBLE_EQ(split.Evaluate(1, 0), 100);
  EXPECT_EQ(split.max, 200);
}

}  // namespace
}  // namespace qel
