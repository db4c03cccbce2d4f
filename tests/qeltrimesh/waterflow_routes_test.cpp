// Flow-route containers: position keys, the one-time rebuild of recognised routes and the mean segment
// length.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "qeltrimesh/service/waterflow/routecontainers.h"

namespace qtrm {
namespace {

struct Coord {
  double x, y;
  std::int32_t weight;
};

void AddRoute(WfrFlowRoutes& routes, std::int64_t index, std::uint64_t key,
              const std::vector<Coord>& coords) {
  routes[index].first = key;
  ASSERT_TRUE(routes[index].second.SetUsedCount(static_cast<std::int64_t>(coords.size())));
  for (std::size_t i = 0; i < coords.size(); ++i) {
    routes[index].second[static_cast<std::int64_t>(i)] = {coords[i].x, coords[i].y, 0.0, coords[i].weight, 0};
  }
}

std::vector<Coord> Coords(const WfrFlowRoutes& routes, std::int64_t index) {
  std::vector<Coord> out;
  for (const WfrRouteCoord& c : routes[index].second) out.push_back({c.x, c.y, c.weight});
  return out;
}

void ExpectCoords(const std::vector<Coord>& actual, const std::vector<Coord>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].x, expected[i].x) << i;
    EXPECT_EQ(actual[i].y, expected[i].y) << i;
    EXPECT_EQ(actual[i].weight, expected[i].weight) << i;
  }
}

TEST(WaterflowRoutes, PositionKeysSnapToATenthOfAMillimetreAndIgnoreHeight) {
  EXPECT_EQ(PositionKey(1.00004, 2.0), PositionKey(0.99996, 2.0));
  EXPECT_EQ(PositionKey(500000.00004, 4000000.0), PositionKey(500000.0, 3999999.99996));
  EXPECT_NE(PositionKey(1.0, 2.0), PositionKey(1.0001, 2.0));
  EXPECT_NE(PositionKey(1.0, 2.0), PositionKey(2.0, 1.0));
  EXPECT_EQ(PositionKey(WfrRouteCoord{3, 4, 1, 0, 0}), PositionKey(WfrRouteCoord{3, 4, 9, 0, 0}));
  // Plane key of the snapped position, as the stored keys are made.
  EXPECT_EQ(PositionKey(-0.00004, 1.0), qel::HashPoint2d({0.0, 1.0}));
}

TEST(WaterflowRoutes, WeightsBecomeNonIncreasingAlongEachRoute) {
  struct Case {
    std::vector<std::int32_t> weights, expected;
  };
  const std::vector<Case> cases = {
      {{10, 9, 8, -7, -6}, {9, 9, 8, -6, -6}},
      {{10, 9, -8, 7, 6}, {9, 9, 7, 7, 6}},
      {{4}, {4}},
      {{3, 8}, {8, 8}},
  };
  for (const Case& c : cases) {
    WfrFlowRoutes routes;
    ASSERT_TRUE(routes.Create(1));
    std::vector<Coord> coords;
    for (std::size_t i = 0; i < c.weights.size(); ++i) coords.push_back({double(i), 0.0, c.weights[i]});
    AddRoute(routes, 0, 1, coords);
    routes.Rebuild();
    std::vector<std::int32_t> weights;
    for (const Coord& k : Coords(routes, 0)) weights.push_back(k.weight);
    EXPECT_EQ(weights, c.expected);
  }
}

TEST(WaterflowRoutes, LoopIsCutAndItsBranchJoinsWhereTheDetourBegan) {
  // Route 0 runs A B C D and back to A, then on to E; route 1 starts at C on the detour.
  WfrFlowRoutes routes;
  ASSERT_TRUE(routes.Create(2));
  AddRoute(routes, 0, 1, {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {2, 1, 4}, {0, 0, 5}, {0, -1, 6}});
  AddRoute(routes, 1, 2, {{2, 0, 10}, {3, 0, 20}});
  routes.Rebuild();
  // The route keeps A, the revisit of A and E. Both As are shared with the longer route 1 and marked; the
  // marks give way to E's weight.
  ExpectCoords(Coords(routes, 0), {{0, 0, 6}, {0, 0, 6}, {0, -1, 6}});
  // The branch now starts at A along the detour, the new coordinates taking its old second weight.
  ExpectCoords(Coords(routes, 1), {{0, 0, 20}, {1, 0, 20}, {2, 0, 20}, {3, 0, 20}});
}

TEST(WaterflowRoutes, FirstRouteOfAGroupRunsAlongItsLongestBranch) {
  WfrFlowRoutes routes;
  ASSERT_TRUE(routes.Create(3));
  AddRoute(routes, 0, 7, {{0, 0, 3}, {1, 0, 2}, {2, 0, 1}});
  AddRoute(routes, 1, 9, {{1, 0, 8}, {1, 5, 4}});
  // Route 2 is in the same group as route 0 but not its first route; it has no branch to take.
  AddRoute(routes, 2, 7, {{5, 5, 1}, {6, 5, 1}});
  routes.Rebuild();
  // Weights were made monotone before the exchange ([2, 2, 1] and [4, 4]) and again after it.
  ExpectCoords(Coords(routes, 0), {{0, 0, 4}, {1, 0, 4}, {1, 5, 4}});
  ExpectCoords(Coords(routes, 1), {{1, 0, 1}, {2, 0, 1}});
  ExpectCoords(Coords(routes, 2), {{5, 5, 1}, {6, 5, 1}});

  // Of two equally long branches at one coordinate the one that comes first in array order wins.
  WfrFlowRoutes tie;
  ASSERT_TRUE(tie.Create(3));
  AddRoute(tie, 0, 7, {{0, 0, 3}, {1, 0, 3}, {2, 0, 3}});
  AddRoute(tie, 1, 8, {{1, 0, 2}, {1, 5, 2}});
  AddRoute(tie, 2, 9, {{1, 0, 1}, {1, -5, 1}});
  tie.Rebuild();
  ExpectCoords(Coords(tie, 0), {{0, 0, 2}, {1, 0, 2}, {1, 5, 2}});
  ExpectCoords(Coords(tie, 2), {{1, 0, 1}, {1, -5, 1}});

  // A branch shorter than the rest of the route changes nothing.
  WfrFlowRoutes shorter;
  ASSERT_TRUE(shorter.Create(2));
  AddRoute(shorter, 0, 7, {{0, 0, 3}, {1, 0, 2}, {9, 0, 1}});
  AddRoute(shorter, 1, 9, {{1, 0, 8}, {1, 1, 4}});
  shorter.Rebuild();
  ExpectCoords(Coords(shorter, 0), {{0, 0, 2}, {1, 0, 2}, {9, 0, 1}});
}

TEST(WaterflowRoutes, RebuiltRandomTreesNeverRiseDownstream) {
  std::mt19937 random(13);
  for (int run = 0; run < 50; ++run) {
    // Random walks on a small grid at survey coordinates, so that routes cross, share and revisit positions.
    const int count = 2 + static_cast<int>(random() % 12);
    WfrFlowRoutes routes;
    ASSERT_TRUE(routes.Create(count));
    for (int r = 0; r < count; ++r) {
      std::vector<Coord> coords;
      int x = static_cast<int>(random() % 6), y = static_cast<int>(random() % 6);
      const int length = static_cast<int>(random() % 15);
      for (int i = 0; i < length; ++i) {
        coords.push_back(
            {500000.0 + x * 0.5, 4000000.0 + y * 0.5, static_cast<std::int32_t>(random() % 100)});
        x = (x + static_cast<int>(random() % 3) + 5) % 6;
        y = (y + static_cast<int>(random() % 3) + 5) % 6;
      }
      AddRoute(routes, r, random() % 3, coords);
    }
    routes.Rebuild();
    for (std::int64_t r = 0; r < routes.GetCount(); ++r) {
      const auto& c = routes[r].second;
      if (c.GetCount() >= 2) {
        EXPECT_EQ(c[0].weight, c[1].weight) << run << " " << r;
      }
      for (std::int64_t i = 1; i < c.GetCount(); ++i)
        EXPECT_GE(c[i - 1].weight, c[i].weight) << run << " " << r;
    }
  }
}

TEST(WaterflowRoutes, MeanSegmentLengthIsZeroWithoutPairs) {
  WfrFlowRoutes routes;
  EXPECT_EQ(routes.MeanSegmentLength(), 0.0);
  ASSERT_TRUE(routes.Create(2));
  AddRoute(routes, 0, 1, {{1, 1, 0}});
  EXPECT_EQ(routes.MeanSegmentLength(), 0.0);
  routes[1].first = 2;
  ASSERT_TRUE(routes[1].second.SetUsedCount(3));
  routes[1].second[0] = {0, 0, 0, 0, 0};
  routes[1].second[1] = {3, 4, 0, 0, 0};
  routes[1].second[2] = {3, 4, 10, 0, 0};
  EXPECT_DOUBLE_EQ(routes.MeanSegmentLength(), 7.5);
}

TEST(WaterflowRoutes, CopiesTakeRoutesButNotSettings) {
  WfrFlowRoutes source;
  ASSERT_TRUE(source.Create(2));
  AddRoute(source, 0, 5, {{1, 1, 3}, {2, 2, 2}});
  AddRoute(source, 1, 6, {{4, 4, 1}});
  source.weightThreshold = 9;
  WfrFlowRoutes target;
  target.weightThreshold = 4;
  target = source;
  EXPECT_EQ(target.weightThreshold, 4);
  ASSERT_EQ(target.GetCount(), 2);
  EXPECT_EQ(target[1].first, 6u);
  ExpectCoords(Coords(target, 0), {{1, 1, 3}, {2, 2, 2}});
  const WfrFlowRoutes copy(source);
  EXPECT_EQ(copy.weightThreshold, 9);
  EXPECT_EQ(copy.GetCount(), 2);
  const auto groups = source.GroupByKey();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.begin()->first, 5u);
}

}  // namespace
}  // namespace qtrm
