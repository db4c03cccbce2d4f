#include "qellibrary/geometry/shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qellibrary/array/array.h"

namespace qel {
namespace {

using P2 = TPoint2d<double>;
using P3 = TPoint3d<double>;

TEST(PlaneTests, PointInPolygonFollowsTheHalfOpenUpwardRay) {
  const std::vector<P2> square{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  struct Case {
    P2 p;
    bool inside;
  };
  const Case cases[] = {
      {{0.5, 0.5}, true}, {{1.5, 0.5}, false}, {{0.5, -0.1}, false},
      {{0.5, 0}, false},  // bottom and top edges cancel
      {{0.5, 1}, true},   {{0, 0.5}, true},    {{1, 0.5}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPointInPolygon2dArray(c.p, square), c.inside) << c.p.x << "," << c.p.y;
  EXPECT_TRUE(IsPointInPolygon2d(P3{0.5, 0.5, 99}, square.data(), square.size()));
  EXPECT_TRUE(IsPointInPolygon2dArray(P2{0.5, 0.5}, Array<P2>(square.data(), 4)));
  EXPECT_FALSE(IsPointInPolygon2dArray(P2{0.5, 0.5}, Array<P2>()));
  const P2 vertical[] = {{0, 0}, {0, 1}, {0, 2}};
  EXPECT_FALSE(IsPointInPolygon2d(P2{0, 0.5}, vertical, 3));
  // The winding rule: a point covered twice by a self-overlapping loop stays inside.
  const P2 twice[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}, {2, 0}, {2, 2}, {0, 2}};
  EXPECT_TRUE(IsPointInPolygon2d(P2{1, 1}, twice, 8));
}

TEST(PlaneTests, RectangleBorderTolerance) {
  TMinMax2d<double> r;
  r.Update({500000, 4000000});
  r.Update({500010, 4000020});
  EXPECT_TRUE(IsPointOnRectangleBorder(r, {500005, 4000000 - 5e-9}));
  EXPECT_FALSE(IsPointOnRectangleBorder(r, {500005, 4000000 - 2e-8}));
  EXPECT_TRUE(IsPointOnRectangleBorder(r, {500010 + 5e-9, 4000007}));
  EXPECT_FALSE(IsPointOnRectangleBorder(r, {500005, 4000007}));
  EXPECT_FALSE(IsPointOnRectangleBorder(r, {500020, 4000000}));
}

TEST(PlaneTests, DirectionAngles) {
  struct Case {
    double x, y, degrees;
  };
  const Case cases[] = {{0, 0, 0},    {0, 1, 90}, {0, -1, 270}, {1, 0, 0},
                        {-1, 0, 180}, {1, 1, 45}, {1, -1, -45}, {-1, -1, -135}};
  for (const Case& c : cases) {
    EXPECT_NEAR(DirectionAngleDegrees(c.x, c.y), c.degrees, 1e-12) << c.x << "," << c.y;
    EXPECT_NEAR(DirectionAngleDegreesF(float(c.x), float(c.y)), float(c.degrees), 1e-4f);
  }
}

TEST(PlaneTests, SegmentTests) {
  struct Case {
    P2 a0, a1, b0, b1;
    bool intersect2d, spline;
  };
  const Case cases[] = {
      {{0, 0}, {2, 2}, {0, 2}, {2, 0}, true, true},     // an X
      {{0, 0}, {2, 0}, {1, 0}, {3, 0}, false, false},   // collinear, overlapping
      {{0, 0}, {1, 0}, {2, 1}, {3, -1}, false, false},  // apart
      {{0, 0}, {2, 0}, {1, -1}, {1, 0}, true, true},  // ends on a's line from below: zero counts as positive
      {{0, 0}, {2, 0}, {1, 0}, {1, 1}, false, true},  // ... and from above it does not
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntersectSegments2d(c.a0, c.a1, c.b0, c.b1), c.intersect2d) << &c - cases;
    EXPECT_EQ(SegmentsIntersect(c.a0, c.a1, c.b0, c.b1), c.spline) << &c - cases;
  }
  P2 at;
  const P2 o{500000, 4000000};
  ASSERT_TRUE(LineIntersection2d(o + P2{0, 0}, o + P2{4, 2}, o + P2{0, 2}, o + P2{4, 0}, at));
  EXPECT_NEAR(at.x, o.x + 2, 1e-6);
  EXPECT_NEAR(at.y, o.y + 1, 1e-6);
  EXPECT_FALSE(LineIntersection2d({0, 0}, {2, 0}, {1, 0}, {3, 0}, at));
}

TEST(SpaceTests, NormalsAndSegmentPlaneCrossings) {
  EXPECT_EQ(TriangleNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), (P3{0, 0, 1}));
  EXPECT_EQ(NormalizeVector3d({3, 0, 4}), (P3{0.6, 0, 0.8}));
  EXPECT_EQ(NormalizeVector3d({0, 0, 0}), (P3{0, 0, 0}));

  const Plane3d ground{{0, 0, 1}, {0, 0, 2}};
  P3 at{7, 7, 7};
  EXPECT_EQ(IntersectSegmentWithPlane(ground, {1, 2, 0}, {1, 2, 4}, at), PlaneCrossing::Point);
  EXPECT_EQ(at, (P3{1, 2, 1}));
  EXPECT_EQ(IntersectSegmentWithPlane(ground, {0, 0, 2}, {0, 0, 4}, at), PlaneCrossing::None);
  EXPECT_EQ(IntersectSegmentWithPlane(ground, {0, 0, 1}, {5, 3, 1}, at), PlaneCrossing::InPlane);
  EXPECT_EQ(IntersectSegmentWithPlane(ground, {0, 0, 2}, {5, 3, 2}, at), PlaneCrossing::None);
}

TEST(SpaceTests, SegmentThroughTriangle) {
  const P3 o{500000, 4000000, 50};
  const std::array<P3, 3> t{o + P3{0, 0, 0}, o + P3{4, 0, 1}, o + P3{0, 4, 2}};
  struct Case {
    P3 s, e;
    bool hit;
  };
  const Case cases[] = {
      {{1, 1, -10}, {1, 1, 10}, true}, {{3, 3, -10}, {3, 3, 10}, false},  // beyond the hypotenuse
      {{2, 2, -10}, {2, 2, 10}, true},                                    // on the hypotenuse
      {{1, 1, 10}, {1, 1, 5}, false},                                     // stops above the plane
      {{0, 0, 0}, {4, 0, 1}, false},                                      // lies in the plane
  };
  for (const Case& c : cases) {
    const std::array<P3, 2> segment{o + c.s, o + c.e};
    P3 at;
    EXPECT_EQ(IntersectLineWithTriangle(t, segment, at), c.hit) << &c - cases;
  }
  P3 at;
  ASSERT_TRUE(IntersectLineWithTriangle(t, std::array<P3, 2>{o + P3{1, 1, -10}, o + P3{1, 1, 10}}, at));
  EXPECT_NEAR(at.z - o.z, 0.25 + 0.5, 1e-9);
}

TEST(Shapes, BoxRectangleAndQuadrangleRelinkOnCopy) {
  Box3d box;
  box.FromRange({0, 0, 0}, {2, 2, 2});
  EXPECT_EQ(box.corners[5], (P3{2, 0, 2}));
  EXPECT_TRUE(box.IntersectsLine({1, 1, -1}, {1, 1, 3}));
  EXPECT_TRUE(box.IntersectsLine({1, 1, 1}, {5, 1, 1}));     // leaves through a side
  EXPECT_FALSE(box.IntersectsLine({1, 1, 1}, {1.5, 1, 1}));  // stays inside
  EXPECT_FALSE(box.IntersectsLine({3, 3, -1}, {3, 3, 3}));
  const Box3d copy = box;
  for (const auto& face : copy.faces)
    for (const P3* c : face) EXPECT_TRUE(c >= copy.corners.data() && c < copy.corners.data() + 8);
  EXPECT_EQ(copy.edges[0][0], &copy.corners[4]);

  Rectangle2d r;
  TMinMax2d<double> range;
  range.Update({1, 2});
  range.Update({3, 4});
  r.FromRange(range);
  const Rectangle2d rc = r;
  EXPECT_EQ(rc.corners[1], (P2{1, 4}));
  EXPECT_EQ(rc.corners[3], (P2{3, 2}));
  EXPECT_EQ(rc.edges[3][0], &rc.corners[3]);
  EXPECT_EQ(rc.edges[3][1], &rc.corners[0]);

  Quad3d q;
  q.CopyFrom(TQuadrangle3d({1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}));
  EXPECT_EQ(*q.edges[2][0], (P3{2, 1, 0}));
  EXPECT_EQ(q.edges[2][0], &q.corners[2]);
}

TEST(Shapes, PointValueListAndNearestHeight) {
  const std::array<P2, 3> points{{{0, 0}, {10, 0}, {0, 10}}};
  const std::array<double, 3> heights{5, -2, 9};
  const PointValueList list = BuildPointRangeList(points, heights);
  EXPECT_EQ(list.range.min, -2);
  EXPECT_EQ(list.range.max, 9);
  EXPECT_EQ(qtrm::NearestSearchingPointHeight(list, {8, 1}), -2);
  EXPECT_EQ(qtrm::NearestSearchingPointHeight(list, {5, 0}), 5);  // a tie: the first of equal ones
  EXPECT_EQ(qtrm::NearestSearchingPointHeight(list, {1, 6}), 9);
}

TEST(TriangleIntersection, CoplanarGivesNothingAndCrossingGivesTheOverlap) {
  std::array<P3, 2> out;
  const std::array<P3, 3> a{P3{0, 0, 0}, P3{4, 0, 0}, P3{0, 4, 0}};
  const std::array<P3, 3> same{P3{1, 1, 0}, P3{5, 1, 0}, P3{1, 5, 0}};
  EXPECT_EQ(IntersectTriangles(a, same, out), 0);

  // A vertical triangle in the plane y = 1 through the flat one: the cut runs along y = 1 from x = 0 to x =
  // 3, clipped to the vertical triangle's x extent [1, 6].
  const std::array<P3, 3> wall{P3{1, 1, -1}, P3{6, 1, -1}, P3{1, 1, 1}};
  ASSERT_EQ(IntersectTriangles(a, wall, out), 1);
  const double low = std::min(out[0].x, out[1].x), high = std::max(out[0].x, out[1].x);
  EXPECT_NEAR(low, 1, 1e-12);
  EXPECT_NEAR(high, 3, 1e-12);
  EXPECT_NEAR(out[0].y, 1, 1e-12);
  EXPECT_NEAR(out[1].z, 0, 1e-12);

  // Segments that only touch give no overlap.
  const std::array<P3, 3> touching{P3{3, 1, -1}, P3{6, 1, -1}, P3{3, 1, 1}};
  EXPECT_EQ(IntersectTriangles(a, touching, out), 0);
}

TEST(TriangleIntersection, CornerOnThePlaneIsTakenOnceAndTheOriginIsAResult) {
  // Corner 1 of the flat triangle lies on the wall's plane x = 0: the old rule found it from both of its
  // edges and lost the crossing (0, 1, 0) of the opposite edge, and the end at the origin counted as no
  // result.
  const std::array<P3, 3> wall{P3{0, -10, -10}, P3{0, 10, -10}, P3{0, 0, 10}};
  const std::array<P3, 3> flat{P3{1, 1, 0}, P3{0, 0, 0}, P3{-1, 1, 0}};
  std::array<P3, 2> out;
  ASSERT_EQ(IntersectTriangles(wall, flat, out), 1);
  const double low = std::min(out[0].y, out[1].y), high = std::max(out[0].y, out[1].y);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 1);
  EXPECT_EQ(out[0].x, 0);
}

// The cut of a vertical quadrangle through a tilted plane, triangulated on a grid, adds up to the analytic
// length, also where it runs through vertices (the line y = 2x passes through (0, 0), (1, 2), ...) and along
// edges, which the triangles on both sides share.
double CutLength(const P3& origin, const P2& from, const P2& to) {
  auto height = [](double x, double y) { return 5 + 0.3 * x - 0.2 * y; };
  const TQuadrangle3d quad(origin + P3{from.x, from.y, -100}, origin + P3{to.x, to.y, -100},
                           origin + P3{to.x, to.y, 100}, origin + P3{from.x, from.y, 100});
  double length = 0;
  for (int i = -6; i < 6; ++i)
    for (int j = -6; j < 6; ++j) {
      const P3 c00 = origin + P3{double(i), double(j), height(i, j)};
      const P3 c10 = origin + P3{i + 1.0, double(j), height(i + 1, j)};
      const P3 c01 = origin + P3{double(i), j + 1.0, height(i, j + 1)};
      const P3 c11 = origin + P3{i + 1.0, j + 1.0, height(i + 1, j + 1)};
      for (const auto& t : {std::array<P3, 3>{c00, c10, c01}, std::array<P3, 3>{c10, c11, c01}}) {
        std::array<P3, 2> s;
        if (IntersectQuadWithTriangle(quad, t, s) == 1) length += std::sqrt(SquaredDistance(s[0], s[1]));
      }
    }
  return length;
}

TEST(TriangleIntersection, QuadrangleCutAddsUpToTheAnalyticLength) {
  struct Case {
    P2 from, to;
  };
  const Case cases[] = {{{-2, -4}, {2.5, 5}}, {{-4.3, -3.1}, {3.7, 4.2}}, {{-5, 0.5}, {5, 0.5}},
                        {{-5, 1}, {5, 1}},    {{2, 5}, {2, -5}},          {{-3, 4}, {4, -3}}};
  for (const P3& origin : {P3{0, 0, 0}, P3{500000, 4000000, 100}})
    for (const Case& c : cases) {
      const double dx = c.to.x - c.from.x, dy = c.to.y - c.from.y, dz = 0.3 * dx - 0.2 * dy;
      EXPECT_NEAR(CutLength(origin, c.from, c.to), std::sqrt(dx * dx + dy * dy + dz * dz), 1e-6)
          << c.from.x << " at " << origin.x;
    }
}

}  // namespace
}  // namespace qel
