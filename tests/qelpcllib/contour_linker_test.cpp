/*
 * Links loose segments into polylines and checks that no edge is lost, invented or walked twice.
 * AddSegment collects each segment in a node map and a link map, and LinkSegmentsToPolylines then
 * walks both. Points are compared by SnappedPointKey, so ends that differ by a tiny amount count
 * as one node.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "qelpcllib/service/geometry/segmentlinker.h"

namespace qtrm {
namespace {

using P = qel::TPoint3d<double>;
using Edge = std::pair<std::uint64_t, std::uint64_t>;

// An edge without direction: the smaller key comes first, so a to b and b to a compare equal.
Edge MakeEdge(const P& a, const P& b) {
  auto ka = SnappedPointKey(a), kb = SnappedPointKey(b);
  return ka < kb ? Edge{ka, kb} : Edge{kb, ka};
}

// The maps are local, so each call links its own segments and nothing carries over from an earlier
// one.
std::list<LinkedPolyline> Link(const std::vector<std::pair<P, P>>& segments) {
  SegmentNodeMap nodes;
  SegmentLinkMap links;
  for (const auto& [a, b] : segments) AddSegment(a, b, nodes, links);
  std::list<LinkedPolyline> out;
  EXPECT_TRUE(LinkSegmentsToPolylines(links, nodes, out));
  return out;
}

// The polylines' edges, closing edges included, are exactly the distinct segments, each once.
void ExpectSameEdges(const std::vector<std::pair<P, P>>& segments, const std::list<LinkedPolyline>& lines) {
  std::set<Edge> wanted;
  // A segment whose two ends share one key has no length after snapping and is not expected as an
  // edge.
  for (const auto& [a, b] : segments)
    if (SnappedPointKey(a) != SnappedPointKey(b)) wanted.insert(MakeEdge(a, b));
  // A multiset keeps repeats. The set comparison below finds missing or foreign edges, and the
  // size comparison finds an edge walked twice.
  std::multiset<Edge> got;
  for (const auto& line : lines) {
    for (std::size_t i = 1; i < line.points.size(); ++i)
      got.insert(MakeEdge(line.points[i - 1], line.points[i]));
    if (line.closed) got.insert(MakeEdge(line.points.back(), line.points.front()));
  }
  EXPECT_EQ(std::set<Edge>(got.begin(), got.end()), wanted);
  EXPECT_EQ(got.size(), wanted.size()) << "an edge was walked twice";
}

TEST(SegmentLinker, SmallShapes) {
  EXPECT_TRUE(Link({}).empty());

  auto one = Link({{{0, 0, 0}, {1, 0, 0}}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.front().points.size(), 2u);
  EXPECT_FALSE(one.front().closed);

  auto triangle = Link({{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 0}}});
  ASSERT_EQ(triangle.size(), 1u);
  // The first point is not repeated at the end; the closed flag alone stands for the last edge.
  EXPECT_EQ(triangle.front().points.size(), 3u);
  EXPECT_TRUE(triangle.front().closed);

  auto dot = Link({{{5, 5, 0}, {5.00001, 5, 0}}});  // one key: a polyline of one point
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(dot.front().points.size(), 1u);
}

TEST(SegmentLinker, ShuffledChainBecomesOneLineFromEndToEnd) {
  std::vector<std::pair<P, P>> segments;
  for (int i = 0; i < 50; ++i)
    segments.push_back(
        {{500000.0 + i, 4000000.0 + (i % 3), 0}, {500001.0 + i, 4000000.0 + ((i + 1) % 3), 0}});
  // The fixed seed gives the same order on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::shuffle(segments.begin(), segments.end(), random);
  // Reversing about half the segments shows that linking does not depend on their direction.
  for (auto& s : segments)
    if (random() % 2) std::swap(s.first, s.second);
  auto lines = Link(segments);
  ASSERT_EQ(lines.size(), 1u);
  const auto& points = lines.front().points;
  ASSERT_EQ(points.size(), 51u);
  // The line may start from either end, so the smaller and larger x are compared instead of front
  // and back.
  EXPECT_EQ(std::min(points.front().x, points.back().x), 500000.0);
  EXPECT_EQ(std::max(points.front().x, points.back().x), 500050.0);
  ExpectSameEdges(segments, lines);
}

TEST(SegmentLinker, JunctionsPairNeighboursInDirectionOrder) {
  // Two lines crossing at the origin: the copies join 0 with 90 degrees and 180 with 270.
  const P o{0, 0, 0};
  std::vector<std::pair<P, P>> cross = {{o, {1, 0, 0}}, {o, {0, 1, 0}}, {o, {-1, 0, 0}}, {o, {0, -1, 0}}};
  auto lines = Link(cross);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    ASSERT_EQ(line.points.size(), 3u);
    EXPECT_EQ(line.points[1], o);
    const P& a = line.points.front();
    const P& b = line.points.back();
    // An end on the x axis adds 1 and an end on the y axis adds 0. A line running straight through
    // the origin would give 2 or 0.
    EXPECT_EQ(std::abs(a.x) + std::abs(b.x), 1.0) << "one end on each axis";
  }
  ExpectSameEdges(cross, lines);

  // Neighbours at one angle (a segment of the star lies on another's line) are all paired.
  std::vector<std::pair<P, P>> star = {{o, {1, 0, 0}},         {o, {2, 0, 0}},          {o, {0, 1, 0}},
                                       {{1, 0, 0}, {2, 0, 0}}, {{0, 1, 0}, {-1, 1, 0}}, {o, {-1, -1, 0}},
                                       {o, {3, 0, 0}}};
  // Several orders are tried because the order in which segments arrive must not change which
  // edges are covered.
  for (int seed = 0; seed < 8; ++seed) {
    std::mt19937 random(seed);
    std::shuffle(star.begin(), star.end(), random);
    ExpectSameEdges(star, Link(star));
  }

  // A random web of grid points with many junctions.
  std::mt19937 random(3);
  std::vector<std::pair<P, P>> web;
  for (int i = 0; i < 300; ++i) {
    const P a{double(random() % 8), double(random() % 8), 0};
    // Picks one of four unit steps: 0 is right, 1 left, 2 up and 3 down. At most 144 distinct
    // edges are possible, so 300 draws are certain to contain repeats, which must collapse into
    // one edge.
    const int d = random() % 4;
    const P b{a.x + (d == 0) - (d == 1), a.y + (d == 2) - (d == 3), 0};
    web.push_back({a, b});
  }
  ExpectSameEdges(web, Link(web));
}

}  // namespace
}  // namespace qtrm
