#include "qellibrary/geometry/delaunay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qellibrary/meshchecks.h"

namespace qel {
namespace {

using Points = std::vector<TPoint2d<double>>;
using test::Lattice;

// ---------------------------------------------------------------------------------------------------
// Point sets on binary lattices, so that the checks can be exact

/// Distinct random lattice points: coordinates origin + k / 2^bits with k below `range`.
Points RandomPoints(std::size_t count, std::int64_t range, const Lattice& lattice, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::int64_t> k(0, range - 1);
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  Points points;
  while (points.size() < count) {
    const std::int64_t x = k(random), y = k(random);
    if (!seen.insert({x, y}).second) continue;
    points.push_back({lattice.origin.x + std::ldexp(double(x), -lattice.bits),
                      lattice.origin.y + std::ldexp(double(y), -lattice.bits)});
  }
  return points;
}

/// A square grid turned by a rational angle (a Pythagorean triple), cut to a disc, in scan order.
Points RotatedGrid(int radius, const Lattice& lattice) {
  Points points;
  for (int i = -radius; i <= radius; ++i) {
    for (int j = -radius; j <= radius; ++j) {
      if (i * i + j * j > radius * radius) continue;
      const double u = 4 * i - 3 * j, v = 3 * i + 4 * j;  // scaled by 5, exact
      points.push_back(
          {lattice.origin.x + std::ldexp(u, -lattice.bits), lattice.origin.y + std::ldexp(v, -lattice.bits)});
    }
  }
  return points;
}

/// Points sorted along rows of cells, as block walks feed them: spatially close, not random.
void SortInCells(Points& points, double cell) {
  std::sort(points.begin(), points.end(), [cell](const auto& a, const auto& b) {
    const auto ka = std::pair(std::floor(a.y / cell), std::floor(a.x / cell));
    const auto kb = std::pair(std::floor(b.y / cell), std::floor(b.x / cell));
    return ka < kb;
  });
}

/// Distinct random points rounded to whole centimetres in a square of `side` metres at the origin: decimal
/// steps that binary doubles hold only approximately, as survey files give them.
Points CentimetrePoints(std::size_t count, int side, TPoint2d<double> origin, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> k(0, side * 100);
  std::set<std::pair<int, int>> seen;
  Points points;
  while (points.size() < count) {
    const int x = k(random), y = k(random);
    if (seen.insert({x, y}).second) points.push_back({origin.x + x / 100.0, origin.y + y / 100.0});
  }
  return points;
}

using test::CircleCheck;

struct Case {
  std::string name;
  Points points;
  Lattice lattice;
  CircleCheck circles;
};

std::vector<Case> Cases() {
  const Lattice origin{{0, 0}, 10};
  const Lattice survey{{500000, 4000000}, 10};  // millimetre-like steps at survey coordinates
  const Lattice integers{{0, 0}, 0};
  std::vector<Case> cases;
  cases.push_back({"random", RandomPoints(1500, 1 << 20, origin, 1), origin, CircleCheck::AllPoints});
  cases.push_back({"random at survey coordinates", RandomPoints(1500, 1 << 20, survey, 2), survey,
                   CircleCheck::AllPoints});
  // Few distinct values: many points on one line and many on one circle.
  cases.push_back({"small integers", RandomPoints(300, 24, integers, 3), integers, CircleCheck::AllPoints});
  cases.push_back({"rotated grid", RotatedGrid(20, origin), origin, CircleCheck::AllPoints});
  cases.push_back(
      {"rotated grid at survey coordinates", RotatedGrid(20, survey), survey, CircleCheck::AllPoints});
  Points dense = RandomPoints(40000, 1 << 20, survey, 4);
  SortInCells(dense, 16);
  cases.push_back({"dense cells at survey coordinates", std::move(dense), survey, CircleCheck::Neighbours});
  // Doubles near 500000 and 4000000 are multiples of 2^-34, so orientations stay exact in 128 bits.
  const Lattice fine{{500000, 4000000}, 34};
  Points centimetres = CentimetrePoints(20000, 60, fine.origin, 5);
  SortInCells(centimetres, 4);
  cases.push_back({"centimetres at survey coordinates", std::move(centimetres), fine, CircleCheck::None});
  return cases;
}

TEST(Delaunay, TriangulationsAreExactlyDelaunayOverTheWholeHull) {
  for (Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    TriMesh mesh;
    EXPECT_EQ(test::Triangulate(mesh, c.points, 0.5), c.points.size());
    test::ExpectDelaunay(mesh, c.points, c.lattice, c.circles);

    // The triangles cover the hull: their areas add up to the hull's, here in exact integers.
    test::Int128 twiceArea = 0;
    for (TriMeshEdge* first : mesh.Triangles()) {
      twiceArea +=
          test::ExactOrientation(c.lattice.Exact(first->vertex), c.lattice.Exact(first->next->vertex),
                                 c.lattice.Exact(first->next->next->vertex));
    }
    test::Int128 hullTwiceArea = 0;
    for (TriMeshEdge* first : mesh.Triangles()) {
      TriMeshEdge* e = first;
      for (int i = 0; i < 3; ++i, e = e->next) {
        if (e->twin != nullptr) continue;
        const auto a = c.lattice.Exact(e->vertex), b = c.lattice.Exact(e->End());
        hullTwiceArea += test::Int128(a.x) * b.y - test::Int128(b.x) * a.y;
      }
    }
    EXPECT_TRUE(twiceArea == hullTwiceArea);
  }
}

TEST(Delaunay, NoPointIsLostFromGriddedOrRoundedSetsAtSurveyCoordinates) {
  // Points on or next to an edge: the walk and the location test must agree on which side they lie.
  for (std::uint64_t trial = 0; trial < 300; ++trial) {
    Points points = CentimetrePoints(150, 1, {500000 + 0.37 * trial, 4000000 - 0.11 * trial}, trial);
    if (trial % 2 == 1) {
      for (auto& p : points) {  // whole decimetres: many points on one line
        p.x = std::round(p.x * 10) / 10 + 0.01 * (trial % 7);
        p.y = std::round(p.y * 10) / 10;
      }
      std::sort(points.begin(), points.end(),
                [](auto a, auto b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
      points.erase(std::unique(points.begin(), points.end()), points.end());
      std::shuffle(points.begin(), points.end(), std::mt19937_64(trial));
    }
    TriMesh mesh;
    ASSERT_EQ(test::Triangulate(mesh, points, 0.25), points.size()) << "trial " << trial;
    ASSERT_EQ(mesh.Validate(), "") << "trial " << trial;
    TriMeshVertexMap vertices;
    mesh.NumberVertices(vertices);
    ASSERT_EQ(vertices.size(), points.size()) << "trial " << trial;
  }
}

TEST(Delaunay, FourPointsOnACircleKeepTheDiagonalMadeFirst) {
  TriMesh mesh;
  double a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {1, 1}, d[2] = {0, 1};
  TriMeshEdge* lower = mesh.MakeTriangle(AsVertex(a), AsVertex(b), AsVertex(c), nullptr, nullptr, nullptr);
  TriMeshEdge* upper =
      mesh.MakeTriangle(AsVertex(a), AsVertex(c), AsVertex(d), lower->next->next, nullptr, nullptr);
  mesh.ListTriangleAtFront(lower);
  mesh.ListTriangleAtFront(upper);
  for (bool convex : {false, true}) {
    EXPECT_FALSE(Triangulation::NeedsFlip({upper, true}, convex));
    EXPECT_FALSE(Triangulation::NeedsFlip({lower->next->next, true}, convex));
  }
  c[0] = 0.99;  // c moves inside the circle through a, b and d: the diagonal a to c stays
  EXPECT_FALSE(Triangulation::NeedsFlip({upper, true}, false));
  c[0] = 1.01;  // outside it: b to d is the Delaunay diagonal, from either side and with either test
  EXPECT_TRUE(Triangulation::NeedsFlip({upper, true}, false));
  EXPECT_TRUE(Triangulation::NeedsFlip({lower->next->next, true}, true));
}

TEST(Delaunay, InsertionRefusesPointsOutsideTheFrameAtVerticesAndNotFinite) {
  TriMesh mesh;
  TriMeshCreater creater(mesh);
  creater.Initialize({0, 0}, {10, 10});
  double inside[2] = {4, 3};
  ASSERT_TRUE(creater.InsertPoint(AsVertex(inside)));
  EXPECT_EQ(creater.insertedCount, 1u);
  const std::string before = mesh.Validate();
  const std::size_t triangles = mesh.TriangleCount();

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  double refused[][2] = {{11, 5}, {-1e-12, 5}, {4, 3}, {0, 0}, {10, 10}, {nan, 5}, {5, inf}};
  for (auto& p : refused) {
    EXPECT_FALSE(creater.InsertPoint(AsVertex(p))) << p[0] << " " << p[1];
    EXPECT_EQ(creater.insertedCount, 1u);
    EXPECT_EQ(mesh.TriangleCount(), triangles);
  }
  EXPECT_EQ(mesh.Validate(), before);

  // A point exactly on a frame side is taken and leaves a triangle of zero area on that side.
  double onSide[2] = {5, 0};
  EXPECT_TRUE(creater.InsertPoint(AsVertex(onSide)));
  EXPECT_EQ(mesh.Validate(false), "");
  EXPECT_NE(mesh.Validate(true), "");
  creater.removeFrame = false;
}

TEST(Delaunay, FinishKeepsTheFrameBelowTwoPointsAndClearsItForTwo) {
  struct Step {
    int points;
    std::size_t triangles;
  };
  for (const Step step : {Step{0, 2}, Step{1, 4}, Step{2, 0}}) {
    TriMesh mesh;
    double points[2][2] = {{3, 4}, {6, 5}};
    {
      TriMeshCreater creater(mesh);
      creater.Initialize({0, 0}, {10, 10});
      for (int i = 0; i < step.points; ++i) ASSERT_TRUE(creater.InsertPoint(AsVertex(points[i])));
      creater.Finish();
      creater.Finish();  // a second time does nothing, and neither does the destructor
    }
    EXPECT_EQ(mesh.TriangleCount(), step.triangles) << step.points;
    EXPECT_EQ(mesh.IsEmpty(), step.points != 1);
    EXPECT_EQ(mesh.Validate(false), "");
  }
}

TEST(Delaunay, FrameRemovalLeavesNoCornerAndNoFlatTriangle) {
  struct Degenerate {
    TPoint2d<double> min, max;
    Points points;
    std::size_t triangles;
  };
  const std::vector<Degenerate> cases = {
      // A flip of a straight angle at a hull point would leave a zero-area triangle on the hull.
      {{0, 0}, {8, 6}, {{5, 5}, {7, 4}, {2, 2}, {1, 1}}, 2},
      // All points on one line through corner 3: a corner goes with every triangle.
      {{0, 0}, {8, 8}, {{2, 6}, {4, 4}, {6, 2}}, 0},
      // All points on the frame diagonal.
      {{0, 0}, {8, 8}, {{1, 1}, {2, 2}, {3, 3}, {5, 5}, {7, 7}}, 0},
      {{0, 0}, {8, 8}, {{1, 7}, {2, 6}, {3, 5}, {5, 3}}, 0},
      // Collinear points on a line parallel to a side.
      {{0, 0}, {8, 8}, {{1, 3}, {2, 3}, {4, 3}, {7, 3}}, 0},
      {{0, 0}, {8, 8}, {{1, 3}, {2, 3}, {4, 3}, {7, 3}, {4, 5}}, 3},
  };
  for (const Degenerate& c : cases) {
    TriMesh mesh;
    Points points = c.points;
    TriMeshCreater creater(mesh);
    creater.Initialize(c.min, c.max);
    for (auto& p : points) ASSERT_TRUE(creater.InsertPoint(&p));
    creater.Finish();
    EXPECT_EQ(mesh.Validate(), "") << points.size();
    EXPECT_EQ(mesh.TriangleCount(), c.triangles) << points.size();
    for (TriMeshEdge* first : mesh.Triangles()) {
      TriMeshEdge* e = first;
      for (int i = 0; i < 3; ++i, e = e->next) EXPECT_FALSE(mesh.IsCorner(e->vertex));
    }
    EXPECT_EQ(creater.StartDart().edge, nullptr);
    EXPECT_EQ(creater.CurrentEdge(), mesh.Triangles().front());
  }
}

TEST(Delaunay, WalkFindsInteriorPointsAndStopsAtTheBorder) {
  Points points = RandomPoints(200, 1 << 16, Lattice{{500000, 4000000}, 8}, 5);
  TriMesh mesh;
  test::Triangulate(mesh, points);
  TriMeshExplorer explorer(mesh);
  ASSERT_NE(explorer.CurrentEdge(), nullptr);
  std::mt19937_64 random(6);
  std::uniform_real_distribution<double> inside(500000 + 64, 500000 + 192);
  for (int i = 0; i < 200; ++i) {
    const TPoint2d<double> p{inside(random), inside(random) + 3500000};
    ASSERT_TRUE(explorer.WalkToPoint(p));
    EXPECT_TRUE(explorer.LocatePoint(p));
  }
  for (const auto& p : points) {  // vertices lie in the closed triangles around them
    ASSERT_TRUE(explorer.WalkToPoint(p));
    TriMeshEdge* hit = nullptr;
    EXPECT_TRUE(explorer.LocatePoint(AsVertex(&p.x), hit));
    EXPECT_EQ(hit, explorer.CurrentEdge());
  }
  const TPoint2d<double> beyond{500000 - 1, 4000000 + 100};
  EXPECT_FALSE(explorer.WalkToPoint(beyond));
  EXPECT_EQ(explorer.CurrentEdge()->twin, nullptr);
  EXPECT_FALSE(explorer.LocatePoint(beyond));

  TriMesh empty;
  TriMeshExplorer nowhere(empty);
  EXPECT_EQ(nowhere.CurrentEdge(), nullptr);
  EXPECT_FALSE(nowhere.WalkToPoint(TPoint2d<double>{0, 0}));
  EXPECT_FALSE(nowhere.LocatePoint(TPoint2d<double>{0, 0}));
}

TEST(Delaunay, LocateInATriangleOnOneLineAcceptsOnlyItsSegments) {
  TriMesh mesh;
  double a[2] = {0, 0}, b[2] = {2, 1}, c[2] = {6, 3};
  TriMeshEdge* flat = mesh.MakeTriangle(AsVertex(a), AsVertex(b), AsVertex(c), nullptr, nullptr, nullptr);
  mesh.ListTriangleAtFront(flat);
  struct Probe {
    TPoint2d<double> p;
    bool held;
  };
  for (const Probe& probe : {Probe{{4, 2}, true}, Probe{{0, 0}, true}, Probe{{6, 3}, true},
                             Probe{{8, 4}, false}, Probe{{-2, -1}, false}, Probe{{4, 2.5}, false}}) {
    EXPECT_EQ(TriMeshExplorer::Locate(AsVertex(&probe.p.x), {flat, true}), probe.held)
        << probe.p.x << " " << probe.p.y;
  }
}

TEST(Delaunay, WalkThatCirclesFallsBackToTheTriangleList) {
  // A vertex that is not a number makes every side test through it fail, so the walk goes round it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  double centre[2] = {nan, nan};
  double ring[6][2];
  for (int i = 0; i < 6; ++i) {
    ring[i][0] = 10 * std::cos(i * std::numbers::pi / 3);
    ring[i][1] = 10 * std::sin(i * std::numbers::pi / 3);
  }
  TriMesh mesh;
  TriMeshEdge* previous = nullptr;
  TriMeshEdge* firstSpoke = nullptr;
  for (int i = 0; i < 6; ++i) {
    TriMeshEdge* t = mesh.MakeTriangle(AsVertex(ring[i]), AsVertex(ring[(i + 1) % 6]), AsVertex(centre),
                                       nullptr, nullptr, previous);
    if (i == 0) firstSpoke = t->next->next;
    previous = t->next;
    mesh.ListTriangleAtBack(t);
  }
  firstSpoke->twin = previous;
  previous->twin = firstSpoke;
  ASSERT_EQ(mesh.Validate(false), "");
  TriMeshExplorer explorer(mesh);
  // Inside the ring, so that the walk keeps crossing the spokes; the search of the list ends it.
  EXPECT_TRUE(explorer.WalkToPoint(TPoint2d<double>{-8, 0.5}));
}

TEST(Delaunay, FixedEdgesAreNotFlipped) {
  TriMesh mesh;
  TriMeshCreater creater(mesh);
  creater.Initialize({0, 0}, {10, 10});
  TriMeshEdge* diagonal = *mesh.Triangles().begin();  // corner 0 to corner 2
  diagonal->Set(TriMeshEdgeFlag::Fixed);
  diagonal->twin->Set(TriMeshEdgeFlag::Fixed);
  double p[2] = {7, 2};  // below the diagonal, inside the circle of the other frame triangle
  ASSERT_TRUE(creater.InsertPoint(AsVertex(p)));
  EXPECT_EQ(diagonal->vertex, mesh.CornerVertex(0));
  EXPECT_EQ(diagonal->End(), mesh.CornerVertex(2));
  EXPECT_EQ(mesh.Validate(), "");
  creater.removeFrame = false;
}

}  // namespace
}  // namespace qel
