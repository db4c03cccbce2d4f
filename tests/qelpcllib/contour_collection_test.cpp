/*
 * Feeds small hand-made routes into a FilterableCollection and checks which routes and points
 * survive. Each test calls Initialize with a temporary path, filter parameters and an optional
 * block range, then AddRoute, then in the filtering tests Filtering. Results are read back through
 * ReadPointListById, GetRoutes and the counters. The length rule already acts in AddRoute, while
 * thinning waits for Filtering, so the order of calls decides what a test sees.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <vector>

#include "qellibrary/geometry/shapes.h"
#include "qelpcllib/service/contours/filterablecollection.h"
#include "support/support.h"

namespace qpcd {
namespace {

using P3 = qel::TPoint3d<double>;
// The range given to collections that stand for one block. Its borders at 0 and 100 decide which
// route ends count as lying on the border.
const qel::TMinMax2d<double> kBlock{{0, 0}, {100, 100}};

std::wstring CollectionPath(const char* name) { return qel::test::Wide(qel::test::TempDir() / name); }

// Returns the points still valid for a route, so after Filtering the thinned line and not the one
// added. A failed read is reported but does not stop the test.
std::vector<qel::TPoint2d<double>> ValidPoints(FilterableCollection& c, std::int64_t id) {
  qel::ArrayBuffer<qel::TPoint2d<double>> out;
  bool closed = false;
  std::uint32_t level = 0;
  EXPECT_TRUE(c.ReadPointListById(id, out, closed, level));
  return {out.begin(), out.end()};
}

TEST(RouteCollection, LengthRuleSparesRoutesThatMayGoOn) {
  FilterParameters f;
  f.flags = static_cast<std::uint32_t>(FilterFlag::MinimumLength);
  f.minimumLength = 10;
  FilterableCollection block;
  ASSERT_TRUE(block.Initialize(CollectionPath("block.tmp"), f, nullptr, nullptr, false, kBlock));
  // Length 2 is under the minimum of 10 and neither end touches the border, so nothing can
  // lengthen this route later.
  EXPECT_TRUE(block.AddRoute(std::deque<P3>{{50, 50, 1}, {52, 50, 1}}, 0, false, {}));   // dropped
  EXPECT_TRUE(block.AddRoute(std::deque<P3>{{50, 50, 1}, {52, 100, 1}}, 0, false, {}));  // long enough
  // Also of length 2, but x = 100 is the border of kBlock, so the route may continue in the next
  // block and has to be kept.
  EXPECT_TRUE(block.AddRoute(std::deque<P3>{{98, 50, 1}, {100, 50, 1}}, 0, false, {}));  // ends on the border
  EXPECT_TRUE(block.AddRoute(std::deque<P3>{{1, 1, 1}, {3, 1, 1}, {3, 3, 1}}, 0, true, {}));  // ring of 6.83
  // An empty route is accepted with true yet adds no entry; the count below stays at 2.
  EXPECT_TRUE(block.AddRoute(std::deque<P3>{}, 0, false, {}));
  ASSERT_EQ(block.GetRoutes().size(), 2u);
  // Dropped routes take no id: the border route was the third one added and has id 1.
  EXPECT_EQ(ValidPoints(block, 1).front().x, 98);

  FilterableCollection total;  // no range: open routes are kept here, rings are not
  ASSERT_TRUE(total.Initialize(CollectionPath("total.tmp"), f, nullptr, nullptr, true, {}));
  // The same route that the block collection dropped.
  EXPECT_TRUE(total.AddRoute(std::deque<P3>{{50, 50, 1}, {52, 50, 1}}, 0, false, {}));
  EXPECT_TRUE(total.AddRoute(std::deque<P3>{{1, 1, 1}, {3, 1, 1}, {3, 3, 1}}, 0, true, {}));
  EXPECT_EQ(total.GetRoutes().size(), 1u);

  bool closed;
  std::uint32_t level;
  qel::ArrayBuffer<P3> out;
  // The one route kept has id 0, so 1 is just past the end and -1 just before the start. Both must
  // be refused.
  EXPECT_FALSE(total.ReadPointListById(1, out, closed, level));
  EXPECT_FALSE(total.ReadPointListById(-1, out, closed, level));
  // The path is copied first, because Clear also removes the file it names.
  const std::wstring path = total.GetPath();
  total.Clear();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(path)));
}

// A read between two adds must not disturb where the next route is written: route 0 has to read
// the same afterwards, and route 1 has to start at its own first point.
TEST(RouteCollection, ReadsBackAfterReadsInterleaveWithAdds) {
  FilterableCollection c;
  ASSERT_TRUE(c.Initialize(CollectionPath("interleave.tmp"), {}, nullptr, nullptr, true, {}));
  ASSERT_TRUE(c.AddRoute(std::vector<P3>{{1, 2, 3}, {4, 5, 6}}, 3, false, {}));
  EXPECT_EQ(ValidPoints(c, 0).size(), 2u);
  ASSERT_TRUE(c.AddRoute(std::vector<P3>{{7, 8, 9}}, 1, true, {}));
  EXPECT_EQ(ValidPoints(c, 0).back().x, 4);
  EXPECT_EQ(ValidPoints(c, 1).front().x, 7);
  EXPECT_EQ(c.CountValidPoints(), 3u);
}

// Default parameters with the given flag bits. The tests pair bit 1 with maximumAngle, 2 with
// minimumAngle and 4 with distance; 9 adds minimumLength to the first.
FilterParameters Filter(std::uint32_t flags) {
  FilterParameters f;
  f.flags = flags;
  return f;
}

TEST(RouteFiltering, ThinsStraightRunsButKeepsTheirLength) {
  // A straight route of length 100 with flags 9: the inner points go, the two ends stay and it is kept.
  FilterParameters f = Filter(9);
  f.maximumAngle = 170;
  f.minimumLength = 10;
  FilterableCollection c;
  ASSERT_TRUE(c.Initialize(CollectionPath("straight.tmp"), f, nullptr, nullptr, true, {}));
  std::vector<P3> line;
  // 101 points one apart. Each inner angle is 180 degrees, above the limit of 170, so 99 points
  // go, and the remaining segment still measures 100.
  for (int i = 0; i <= 100; ++i) line.push_back({500000.0 + i, 4000000.0, 5});
  ASSERT_TRUE(c.AddRoute(line, 0, false, {{0, 0, 0}}));
  ASSERT_TRUE(c.AddRoute(std::vector<P3>{{500000, 4000010, 5}, {500001, 4000010.5, 5}, {500002, 4000010, 5}},
                         0, false, {{5, 5, 0}}));  // short and far away: dropped
  ASSERT_TRUE(c.Filtering());
  const auto points = ValidPoints(c, 0);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points.front().x, 500000);
  EXPECT_EQ(points.back().x, 500100);
  // A route dropped by Filtering keeps its entry and its id with no valid points, unlike one
  // dropped by AddRoute.
  EXPECT_EQ(c.GetRoutes()[1].validCount, 0u);
}

// The corners of 90 degrees are below the limit of 100. Removing one leaves a triangle with angles
// of 45, 45 and 90, so the others fall in turn until one point is left.
TEST(RouteFiltering, SharpCornersOfARingGoOneAfterAnother) {
  FilterParameters f = Filter(2);
  f.minimumAngle = 100;
  FilterableCollection c;
  ASSERT_TRUE(c.Initialize(CollectionPath("ring.tmp"), f, nullptr, nullptr, false, kBlock));
  ASSERT_TRUE(
      c.AddRoute(std::vector<P3>{{10, 10, 0}, {11, 10, 0}, {11, 11, 0}, {10, 11, 0}}, 0, true, {{0, 0, 0}}));
  ASSERT_TRUE(c.Filtering());
  EXPECT_EQ(c.GetRoutes()[0].validCount, 1u);
  EXPECT_EQ(ValidPoints(c, 0).front(), (qel::TPoint2d<double>{10, 11}));

  // With the area flag added, the leftover point goes too. Initialize is called on the used
  // collection and starts it afresh, so the new ring is route 0 again.
  f.flags |= static_cast<std::uint32_t>(FilterFlag::NegligibleArea);
  ASSERT_TRUE(c.Initialize(CollectionPath("ring.tmp"), f, nullptr, nullptr, false, kBlock));
  ASSERT_TRUE(
      c.AddRoute(std::vector<P3>{{10, 10, 0}, {11, 10, 0}, {11, 11, 0}, {10, 11, 0}}, 0, true, {{0, 0, 0}}));
  ASSERT_TRUE(c.Filtering());
  EXPECT_EQ(c.GetRoutes()[0].validCount, 0u);
}

TEST(RouteFiltering, NeverCrossesANeighbourOrTheBorder) {
  // Two close zigzags in one block: thinning either may not make the lines cross.
  FilterParameters f = Filter(4);
  f.distance = 5;
  FilterableCollection c;
  ASSERT_TRUE(c.Initialize(CollectionPath("zigzag.tmp"), f, nullptr, nullptr, false, kBlock));
  std::vector<P3> a, b;
  for (int i = 0; i <= 40; ++i) {
    // The peaks of a reach 51.5 and the troughs of b lie at 51, so careless straightening of
    // either line would cut through the other.
    a.push_back({10.0 + i, 50.0 + (i % 2 ? 1.5 : 0), 0});
    b.push_back({10.0 + i, 51.0 + (i % 2 ? 1.5 : 0), 0});
  }
  a.front().x = b.front().x = 0;  // both start on the block border
  ASSERT_TRUE(c.AddRoute(a, 0, false, {{0, 0, 0}}));
  ASSERT_TRUE(c.AddRoute(b, 0, false, {{0, 0, 0}}));
  ASSERT_TRUE(c.Filtering());
  const auto pa = ValidPoints(c, 0);
  const auto pb = ValidPoints(c, 1);
  // Guards against passing trivially: some points must really have been removed before the
  // crossing check means anything.
  EXPECT_LT(pa.size(), a.size());
  EXPECT_EQ(pa.front().x, 0) << "a border point stays";
  for (std::size_t i = 1; i < pa.size(); ++i)
    for (std::size_t j = 1; j < pb.size(); ++j)
      EXPECT_FALSE(qel::IntersectSegments2d(pa[i - 1], pa[i], pb[j - 1], pb[j])) << i << " " << j;
  EXPECT_GT(c.GetSegmentTestCount(), 0u);
}

TEST(RouteFiltering, ALongThinnedNeighbourSegmentStillBlocks) {
  // The neighbour is thinned first to one long segment whose far end lies in a chunk of points away from the
  // tested corner; cutting the corner would cross that segment.
  FilterParameters f = Filter(1 | 2);
  f.maximumAngle = 170;
  f.minimumAngle = 60;
  FilterableCollection c;
  ASSERT_TRUE(c.Initialize(CollectionPath("long.tmp"), f, nullptr, nullptr, false, kBlock));
  std::vector<P3> line;
  for (int x = 10; x < 80; ++x) line.push_back({double(x), 50, 0});
  ASSERT_TRUE(c.AddRoute(line, 0, false, {{0, 0, 0}}));
  // The corner at (81, 50) measures about 49 degrees, below the limit of 60, so the angle rule
  // alone would remove it. The shortcut would run along x = 70 from y = 45 to 55 and cross the
  // thinned line at (70, 50), so all three points stay.
  ASSERT_TRUE(c.AddRoute(std::vector<P3>{{70, 45, 0}, {81, 50, 0}, {70, 55, 0}}, 0, false, {{0, 0, 0}}));
  ASSERT_TRUE(c.Filtering());
  EXPECT_EQ(c.GetRoutes()[0].validCount, 2u);
  EXPECT_EQ(c.GetRoutes()[1].validCount, 3u);
}

TEST(RouteFiltering, DistanceZeroRemovesOnlyRepeatedPoints) {
  FilterableCollection c;
  ASSERT_TRUE(c.Initialize(CollectionPath("repeat.tmp"), Filter(4), nullptr, nullptr, true, {}));
  ASSERT_TRUE(c.AddRoute(std::vector<P3>{{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 3, 0}}, 0, false,
                         {{0, 0, 0}}));
  ASSERT_TRUE(c.Filtering());
  // Of the five points, only the second (1, 0) lies at distance 0 from its predecessor.
  EXPECT_EQ(c.GetRoutes()[0].validCount, 4u);
}

}  // namespace
}  // namespace qpcd
