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

TEST(BetweenSearcher, ByPlanAreaReadsThePlaneOfSmallAndThinTriangles) {
  // Corners relative to (500000, 4000000), values on the plane v = 100 + 0.3 dx - 0.25 dy: every one of
  // these is degenerate to Set, which gives a corner's value.
  const double x0 = 500000.25, y0 = 4000000.75;
  auto v = [&](double dx, double dy) { return 100 + 0.3 * dx - 0.25 * dy; };
  struct Case {
    const char* what = "";
    std::array<TPoint2d<double>, 3> corners;
    TPoint2d<double> at;
  };
  const Case cases[] = {
      {"5 mm triangle", {{{0, 0}, {0.005, 0}, {0, 0.005}}}, {0.001, 0.003}},
      {"sliver 2 m by 4 mm", {{{0, 0}, {0.004, 0}, {0.002, 2}}}, {0.002, 1.3}},
      {"sliver 10 m by 0.8 mm, corners in another order", {{{10, 0.0008}, {0, 0}, {10, 0}}}, {7.5, 0.0004}},
  };
  for (const Case& c : cases) {
    TPoint3d<double> p[3];
    for (int i = 0; i < 3; ++i)
      p[i] = {x0 + c.corners[i].x, y0 + c.corners[i].y, v(c.corners[i].x, c.corners[i].y)};
    TBetweenSearcher<double> raw;
    raw.Set(p[0], p[1], p[2]);
    EXPECT_EQ(raw.valid, 0) << c.what;
    TBetweenSearcher<double> s;
    s.SetByPlanArea(p[0], p[1], p[2]);
    EXPECT_EQ(s.valid, 1) << c.what;
    EXPECT_NEAR(s.Evaluate(x0 + c.at.x, y0 + c.at.y), v(c.at.x, c.at.y), 1e-9) << c.what;
    // Still clamped to the corners' range outside the triangle.
    EXPECT_EQ(s.Evaluate(x0 - 50, y0 + 50), s.min) << c.what;
  }

  // Corners on one line in the plan, or all at one place, keep the nearest corner's value.
  TBetweenSearcher<double> line;
  line.SetByPlanArea({x0, y0, 1}, {x0 + 1, y0 + 1, 5}, {x0 + 2, y0 + 2, 2});
  EXPECT_EQ(line.valid, 0);
  EXPECT_EQ(line.Evaluate(x0 + 1.1, y0 + 0.9), 5);
  TBetweenSearcher<double> point;
  point.SetByPlanArea({x0, y0, 1}, {x0, y0, 2}, {x0, y0, 3});
  EXPECT_EQ(point.valid, 0);
  EXPECT_EQ(point.Evaluate(x0 + 1, y0), 1);
}

}  // namespace
}  // namespace qel
