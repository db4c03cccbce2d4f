// What route files draw, pick and export: the threshold cut and the thinning of routes, the nearest route,
// the weight scale, the borders thinned by position, and the region figures.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qeltrimesh/service/waterflow/routeview.h"

namespace qtrm {
namespace {

// One route coordinate as the tables below write it. The weight stands before the height, so a row
// such as {2, 0, 7} sets x, y and weight and leaves z at 0.
struct Coord {
  double x, y;
  std::int32_t weight;
  double z = 0;
};

// Overwrites the whole route. The ASSERT leaves only this helper: if the count can't be set, the
// test is marked as failed but the caller runs on with an unfilled route.
void SetRoute(WfrFlowRoute& route, std::uint64_t key, const std::vector<Coord>& coords) {
  route.first = key;
  ASSERT_TRUE(route.second.SetUsedCount(static_cast<std::int64_t>(coords.size())));
  for (std::size_t i = 0; i < coords.size(); ++i)
    route.second[static_cast<std::int64_t>(i)] = {coords[i].x, coords[i].y, coords[i].z, coords[i].weight, 0};
}

std::vector<std::int32_t> Weights(const qel::ArrayBuffer<WfrRouteCoord>& c) {
  std::vector<std::int32_t> w;
  for (const auto& p : c) w.push_back(p.weight);
  return w;
}

// Fields other than the two set here keep their defaults, the angles among them; a test that needs
// an angle sets it on the result.
WfrSimplifyParameters Tests(std::uint32_t flags, double tolerance = 0) {
  WfrSimplifyParameters p;
  p.flags = flags;
  p.distanceTolerance = tolerance;
  return p;
}

TEST(RoutePreparation, CutsThinsAndKeepsWhatTheSettingsAsk) {
  struct Case {
    const char* what;
    std::vector<Coord> route;
    std::uint32_t flags;
    std::int32_t threshold;
    std::vector<std::int32_t> weights;  ///< After preparing in mode 2.
  };
  // The weights also tell which coordinates are left: {9, 8, 7} thinned to {9, 7} has lost its
  // middle one. The cut row holds 9, 9, 7, 7, 6 with threshold 7; the last weight that reaches 7
  // is the fourth, so only the 6 goes. The first two rows have a threshold above all their weights
  // and still lose nothing.
  const Case cases[] = {
      {"no flags: unchanged below the threshold", {{0, 0, 9}, {1, 1, 9}, {2, 0, 7}}, 0, 100, {9, 9, 7}},
      {"two coordinates: unchanged", {{0, 0, 9}, {1, 0, 1}}, 4, 100, {9, 1}},
      {"cut after the last coordinate at the threshold",
       {{0, 0, 9}, {1, 1, 9}, {2, 0, 7}, {3, 1, 7}, {4, 0, 6}},
       1,
       7,
       {9, 9, 7, 7}},
      {"the default angles mark nothing", {{0, 0, 9}, {1, 0, 8}, {2, 0, 7}}, 3, 0, {9, 8, 7}},
      {"a straight middle goes with the distance test", {{0, 0, 9}, {1, 0, 8}, {2, 0, 7}}, 4, 0, {9, 7}},
      {"a repeated position goes", {{0, 0, 9}, {1, 1, 8}, {1, 1, 8}, {2, 3, 7}}, 1, 0, {9, 8, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WfrFlowRoutes routes;
    ASSERT_TRUE(routes.Create(1));
    SetRoute(routes[0], 5, c.route);
    const WfrSimplifyParameters settings = Tests(c.flags);
    routes.Prepare(&settings, 2, c.threshold);
    EXPECT_EQ(Weights(routes[0].second), c.weights);
  }
}

TEST(RoutePreparation, CurvesTakeHeightAndWeightFromTheRouteBeyondItsFirstCoordinate) {
  WfrFlowRoutes routes;
  ASSERT_TRUE(routes.Create(1));
  // Every coordinate has a height of its own, so a 1.0 in the result would point to the first one.
  // The -30 is there to show that a negative weight leaves no negative weight in the curve.
  SetRoute(routes[0], 5,
           {{0, 0, 50, 1.0}, {1, 1, 40, 2.0}, {2, 0, -30, 3.0}, {3, 1, 20, 4.0}, {4, 0, 10, 5.0}});
  const WfrSimplifyParameters settings = Tests(2);
  routes.Prepare(&settings, 0, 0);
  ASSERT_GE(routes[0].second.GetCount(), 2);
  for (const WfrRouteCoord& c : routes[0].second) {
    EXPECT_GE(c.weight, 0);
    EXPECT_NE(c.z, 1.0) << "no point takes the first coordinate's height";
  }
}

TEST(RoutePreparation, FindsTheNearestRouteAndStillPicksAStraightRouteSimplifiedToItsEnds) {
  WfrFlowRoutes routes;
  ASSERT_TRUE(routes.Create(3));
  SetRoute(routes[0], 1, {{0, 0, 60}, {5, 0, 60}, {10, 0, 60}});  // straight: thinned to two points
  SetRoute(routes[1], 2, {{0, 10, 60}, {10, 10, 60}});
  SetRoute(routes[2], 1, {{20, 0, 60}, {20, 5, 10}});
  const WfrSimplifyParameters settings = Tests(4);
  routes.Prepare(&settings, 2, 55);
  // Makes sure the route really is down to two points. The pick must still tell it from the second
  // route, which had two from the start, so the count left by Prepare can't decide what is a link.
  ASSERT_EQ(routes[0].second.GetCount(), 2);
  const double nearFirst[2] = {4, 1};
  EXPECT_EQ(routes.FindNearestRoute(nearFirst, {1, 2}), &routes[0].second);
  EXPECT_EQ(routes.FindNearestRoute(nearFirst, {2}), nullptr) << "a route of two coordinates is a link";
  EXPECT_EQ(routes.FindNearestRoute(nearFirst, {}), nullptr);
  // Beyond the end of a segment its nearer end counts.
  const double beyond[2] = {13, 0.5};
  EXPECT_EQ(routes.FindNearestRoute(beyond, {1}), &routes[0].second);
}

TEST(RouteDrawing, WeightsLieOnALogarithmicScaleFromTheThreshold) {
  EXPECT_DOUBLE_EQ(WeightFraction(1, 100, 0), 0.0);
  EXPECT_DOUBLE_EQ(WeightFraction(100, 100, 0), 1.0);
  // log 10 / log 100 = 0.5: with a maximum of 100, each factor of ten is half of the scale. With
  // threshold 0 the scale begins at weight 1, whose logarithm is 0.
  EXPECT_DOUBLE_EQ(WeightFraction(10, 100, 0), 0.5);
  EXPECT_EQ(LineWidthFromFraction(0.0), 1);
  EXPECT_EQ(LineWidthFromFraction(1.0), 5);
  // Widths run from 1 to 5 over the fractions 0 to 1. Carried on in a straight line, 7.0 would
  // give 1 + 4 * 7 = 29; the width stops at 10.
  EXPECT_EQ(LineWidthFromFraction(7.0), 10);
  // No scale to lie on: the threshold at the maximum, or a maximum of 1.
  EXPECT_DOUBLE_EQ(WeightFraction(100, 100, 100), 1.0);
  EXPECT_DOUBLE_EQ(WeightFraction(1, 1, 0), 1.0);
  // Negative thresholds are taken relative to the maximum. The values fit the maximum divided by
  // the magnitude and rounded up: 10 / 1 = 10, and 10 / 3 = 3.33 gives 4.
  EXPECT_EQ(ResolveWeightThreshold(-1, 10), 10);
  EXPECT_EQ(ResolveWeightThreshold(-3, 10), 4);
  EXPECT_EQ(ResolveWeightThreshold(std::numeric_limits<std::int32_t>::min(), 10), 1);
}

/// Two squares side by side sharing the side x = 1 through (1, 0), (1, 0.5), (1, 1); the left one has an
/// extra point (0.5, 0) on its bottom.
WfrBorderRoutes TwoSquares() {
  WfrBorderRoutes borders;
  // EXPECT and not ASSERT, as ASSERT needs a function that returns nothing.
  EXPECT_TRUE(borders.Create(2));
  const std::vector<std::vector<qel::TPoint3d<double>>> rings = {
      {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 0.5, 0}, {1, 1, 0}, {0, 1, 0}},
      {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 0.5, 0}}};
  for (int r = 0; r < 2; ++r) {
    borders[r].first = 10 + r;
    EXPECT_TRUE(borders[r].second.Create(1));
    borders[r].second[0].first = true;
    qel::Array<qel::TPoint3d<double>> points(rings[r].data(), static_cast<std::int64_t>(rings[r].size()));
    borders[r].second[0].second = points;
  }
  return borders;
}

TEST(BorderSimplification, DropsASharedPointFromBothRegionsAndNothingElse) {
  WfrBorderRoutes borders = TwoSquares();
  const WfrSimplifyParameters none = Tests(0);
  borders.Simplify(&none, 2);
  EXPECT_EQ(borders[0].second[0].second.GetCount(), 6);

  // The distance test measures the difference of the legs: it keeps a point between its neighbours.
  const WfrSimplifyParameters distance = Tests(4, 1e-9);
  borders.Simplify(&distance, 2);
  EXPECT_EQ(borders[1].second[0].second.GetCount(), 5);
  WfrSimplifyParameters straight = Tests(1);
  // At (1, 0.5) the angle is 180 degrees, above the limit of 179; the corners (1, 0) and (1, 1)
  // are shared too but have 90 degrees and stay.
  straight.maximumAngle = 179;
  borders.Simplify(&straight, 2);
  // (1, 0.5) lies on a straight shared side and goes from both; (0.5, 0) is not shared and stays.
  EXPECT_EQ(borders[0].second[0].second.GetCount(), 5);
  EXPECT_EQ(borders[1].second[0].second.GetCount(), 4);
  for (int r = 0; r < 2; ++r)
    for (const auto& p : borders[r].second[0].second) EXPECT_FALSE(p.x == 1 && p.y == 0.5);
  EXPECT_TRUE(borders.pointsByPosition.empty());
}

TEST(RegionQueries, AHoleTouchingTheOuterBorderIsTakenOut) {
  QwfrFile file;
  WfrBorderRoutes& borders = file.blockData.borderRoutes;
  ASSERT_TRUE(borders.Create(1));
  borders[0].first = 7;
  ASSERT_TRUE(borders[0].second.Create(2));
  const std::vector<qel::TPoint3d<double>> outer = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
  // Its area is |2 * 2 - 1 * 1| / 2 = 1.5. The ring runs counter-clockwise like the outer one and
  // gets the same flag below, so only its position shows that it is a hole.
  const std::vector<qel::TPoint3d<double>> hole = {{0, 0, 0}, {2, 1, 0}, {1, 2, 0}};  // touches at (0, 0)
  borders[0].second[0] = {true, qel::Array<qel::TPoint3d<double>>(outer.data(), 4)};
  borders[0].second[1] = {true, qel::Array<qel::TPoint3d<double>>(hole.data(), 3)};
  WfrRegionSelection all;
  all.mode = 2;
  const auto& records = file.CalculateRegionParameters(all);
  ASSERT_EQ(records.GetCount(), 1);
  EXPECT_DOUBLE_EQ(records[0].area, 16.0 - 1.5);
  EXPECT_EQ(records[0].regionKey, 7u);

  // A click in the hole selects no region: it lies inside two of the region's rings.
  WfrRegionSelection click;
  // A click is a polygon of a single point. (1, 1) is the centroid of the hole, while (3, 3) lies
  // in the outer ring alone.
  click.polygon = {{1, 1}};
  EXPECT_TRUE(QwfrFile::FindRegion(borders, click).empty());
  click.polygon = {{3, 3}};
  EXPECT_EQ(QwfrFile::FindRegion(borders, click).size(), 1u);
}

TEST(RegionQueries, ColoursArePaleAndDependOnTheSeed) {
  const qel::QRGB a = QwfrFile::ColorFromKey(12345, 0), b = QwfrFile::ColorFromKey(12345, 1);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == QwfrFile::ColorFromKey(12345, 0));
  for (std::uint64_t key = 1; key < 200; ++key) {
    const qel::QRGB c = QwfrFile::ColorFromKey(key * 7919, 3);
    const int high = std::max({c.red, c.green, c.blue}), low = std::min({c.red, c.green, c.blue});
    EXPECT_GE(high, 127) << "never dark";
    // Saturation is (high - low) / high; the extra 1 allows for rounding to whole channel values.
    // With high = 200 the channels may lie up to 81 apart.
    EXPECT_LE(high - low, high * 0.4 + 1) << "saturation at most 0.4";
  }
}

}  // namespace
}  // namespace qtrm
