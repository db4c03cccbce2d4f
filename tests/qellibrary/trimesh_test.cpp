/*
 * Builds small and random triangle meshes with TriMesh and checks list order, edge links and flag
 * bits after changes to them. A triangle is a ring of three edges joined by next; twin leads to
 * the same side in the neighbouring triangle and is null at a border. The mesh lists a triangle by
 * its first edge, and ListOf takes a snapshot of that list. Vertices are addresses of coordinates,
 * so the arrays and vectors behind them must stay in place while the mesh is in use.
 */
#include "qellibrary/geometry/trimesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include "qellibrary/geometry/delaunay.h"
#include "qellibrary/meshchecks.h"

namespace qel {
namespace {

using Flag = TriMeshEdgeFlag;

// Copies the list order but not the edges: the entries still point into the mesh and show later
// changes.
std::vector<TriMeshEdge*> ListOf(const TriMesh& mesh) {
  return {mesh.Triangles().begin(), mesh.Triangles().end()};
}

TEST(TriMesh, FrameIsTwoTrianglesListedNewestFirst) {
  TriMesh mesh;
  TriMeshEdge* bottom = mesh.MakeFrame({0, 0}, {4, 3});
  EXPECT_EQ(bottom->vertex, mesh.CornerVertex(0));
  EXPECT_EQ(bottom->End(), mesh.CornerVertex(1));
  EXPECT_EQ(bottom->twin, nullptr);
  EXPECT_TRUE(mesh.IsEmpty());
  EXPECT_EQ(mesh.Validate(), "");
  EXPECT_EQ(mesh.Corner(2), (TPoint2d<double>{4, 3}));

  // The newest triangle runs through corners 0, 2, 3 and comes first; the other runs through 2, 0,
  // 1 and holds bottom as its second edge. Both first edges lie on the diagonal, which makes them
  // twins.
  const auto list = ListOf(mesh);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->vertex, mesh.CornerVertex(0));
  EXPECT_EQ(list[0]->End(), mesh.CornerVertex(2));
  EXPECT_EQ(list[1]->vertex, mesh.CornerVertex(2));
  EXPECT_EQ(list[0]->twin, list[1]);
  for (TriMeshEdge* first : list) EXPECT_EQ(first->flags, 5);

  mesh.NumberEdges();
  EXPECT_EQ(list[0]->index, 0);
  EXPECT_EQ(list[0]->next->index, 1);
  EXPECT_EQ(list[0]->next->vertex, mesh.CornerVertex(2));
  EXPECT_EQ(list[0]->next->next->index, 2);
  EXPECT_EQ(list[0]->next->next->vertex, mesh.CornerVertex(3));
  EXPECT_EQ(list[1]->next->next->index, 5);

  TriMeshVertexMap vertices;
  // A vertex is numbered where the walk over the list first meets it: corners 0, 2, 3 in the first
  // triangle, then 2 and 0 again, and corner 1 last with number 3.
  mesh.NumberVertices(vertices);
  EXPECT_EQ(vertices.at(mesh.CornerVertex(0)), 0);
  EXPECT_EQ(vertices.at(mesh.CornerVertex(2)), 1);
  EXPECT_EQ(vertices.at(mesh.CornerVertex(3)), 2);
  EXPECT_EQ(vertices.at(mesh.CornerVertex(1)), 3);

  mesh.Clear();
  EXPECT_TRUE(mesh.Triangles().empty());
  EXPECT_EQ(mesh.Corner(1), (TPoint2d<double>{4, 0}));
}

TEST(TriMesh, SplitPutsTheThreeNewTrianglesInFrontInTheOrderCBA) {
  TriMesh mesh;
  TriMeshEdge* bottom = mesh.MakeFrame({0, 0}, {4, 3});
  double p[2] = {3, 1};
  // A, B and C are corners 0, 1 and 2, since bottom runs from A to B. The returned edge goes from
  // the point to A and closes the ring p, A, B, so its next is the old bottom edge.
  TriMeshEdge* pa = mesh.SplitTriangle(bottom, AsVertex(p));
  EXPECT_FALSE(mesh.IsEmpty());
  EXPECT_EQ(mesh.Validate(), "");
  EXPECT_EQ(pa->vertex, AsVertex(p));
  EXPECT_EQ(pa->next, bottom);
  EXPECT_EQ(pa->twin->vertex, mesh.CornerVertex(0));

  const auto list = ListOf(mesh);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->vertex, mesh.CornerVertex(2));
  EXPECT_EQ(list[1]->vertex, mesh.CornerVertex(1));
  EXPECT_EQ(list[2]->vertex, mesh.CornerVertex(0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list[i]->End(), AsVertex(p));
  EXPECT_EQ(list[3]->End(), mesh.CornerVertex(2));  // the frame triangle that was not split
  // The old first edge lost its bit; the edge from B to the point carries it now.
  EXPECT_FALSE(bottom->Has(Flag::First) || pa->Has(Flag::First));
  EXPECT_TRUE(bottom->next->Has(Flag::First));
}

TEST(TriMesh, FlipTurnsTheDiagonalAndListsTheTwinFirst) {
  TriMesh mesh;
  mesh.MakeFrame({0, 0}, {4, 3});
  TriMeshEdge* e = ListOf(mesh)[1];  // corner 2 to corner 0, in the triangle with corner 1
  TriMeshEdge* twin = e->twin;
  // The diagonal turns in place: e and twin remain the same objects and get new end points, so
  // pointers held by the caller survive. The mesh stops counting as empty although no vertex was
  // added.
  mesh.FlipEdge(e);
  EXPECT_EQ(mesh.Validate(), "");
  EXPECT_EQ(e->vertex, mesh.CornerVertex(3));
  EXPECT_EQ(e->End(), mesh.CornerVertex(1));
  EXPECT_EQ(twin->vertex, mesh.CornerVertex(1));
  const auto list = ListOf(mesh);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], twin);
  EXPECT_EQ(list[1], e);
  EXPECT_FALSE(mesh.IsEmpty());
}

TEST(TriMesh, MakeTriangleLinksTwinsAndListsAtEitherEnd) {
  TriMesh mesh;
  double a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {0, 1}, d[2] = {1, 1};
  TriMeshEdge* first = mesh.MakeTriangle(AsVertex(a), AsVertex(b), AsVertex(c), nullptr, nullptr, nullptr);
  // The fourth argument is the twin for the first side, here c to b, which matches first->next
  // from b to c. The call sets the link from both ends.
  TriMeshEdge* second =
      mesh.MakeTriangle(AsVertex(c), AsVertex(b), AsVertex(d), first->next, nullptr, nullptr);
  EXPECT_EQ(first->next->twin, second);
  EXPECT_EQ(first->flags, 5);
  EXPECT_EQ(first->next->flags, 4);
  EXPECT_EQ(second->index, -1);
  EXPECT_EQ(second->userValue, 0u);
  mesh.ListTriangleAtBack(first);
  mesh.ListTriangleAtBack(second);
  EXPECT_EQ(ListOf(mesh), (std::vector<TriMeshEdge*>{first, second}));
  EXPECT_EQ(mesh.Validate(), "");
  EXPECT_TRUE(mesh.UnlistTriangle(second));
  EXPECT_FALSE(mesh.UnlistTriangle(second));
  EXPECT_FALSE(second->Has(Flag::First));
  EXPECT_EQ(ListOf(mesh), std::vector<TriMeshEdge*>{first});
  // The step count wraps round the ring: 5 modulo 3 is 2, hence two steps on from first.
  EXPECT_EQ(TriMeshEdge::NthEdgeOfTriangle(first, 5), first->next->next);
  int record = 0;
  EXPECT_EQ(first->UserPointer<int>(), nullptr);
  first->SetUserPointer(&record);
  EXPECT_EQ(first->UserPointer<int>(), &record);
}

TEST(TriMesh, ValidatorNamesTheBrokenRule) {
  TriMesh mesh;
  double a[2] = {0, 0}, b[2] = {1, 0}, c[2] = {0, 1}, d[2] = {1, 1};
  TriMeshEdge* first = mesh.MakeTriangle(AsVertex(a), AsVertex(b), AsVertex(c), nullptr, nullptr, nullptr);
  TriMeshEdge* second =
      mesh.MakeTriangle(AsVertex(c), AsVertex(b), AsVertex(d), first->next, nullptr, nullptr);
  mesh.ListTriangleAtFront(first);
  EXPECT_EQ(mesh.Validate(), "a twin outside the listed triangles");
  mesh.ListTriangleAtFront(second);
  ASSERT_EQ(mesh.Validate(), "");
  second->twin = second->next;
  EXPECT_EQ(mesh.Validate(), "twins that are not mutual");
  // The link is restored first, so that the extra first bit is the one rule broken in the next
  // check.
  second->twin = first->next;
  second->next->Set(Flag::First);
  EXPECT_EQ(mesh.Validate(), "a triangle with more than one first edge");

  // The order a, c, b gives the cross product 0 * 0 - 1 * 1 = -1 and so turns clockwise. Passing
  // false to Validate leaves the turning test out.
  TriMesh clockwise;
  clockwise.ListTriangleAtFront(
      clockwise.MakeTriangle(AsVertex(a), AsVertex(c), AsVertex(b), nullptr, nullptr, nullptr));
  EXPECT_EQ(clockwise.Validate(), "a triangle that does not turn counter-clockwise");
  EXPECT_EQ(clockwise.Validate(false), "");
}

TEST(TriMesh, RemoveUnflaggedTrianglesLeavesBorderTwins) {
  TriMesh mesh;
  double p[2] = {3, 1};
  mesh.SplitTriangle(mesh.MakeFrame({0, 0}, {4, 3}), AsVertex(p));
  const auto before = ListOf(mesh);
  mesh.RemoveUnflaggedTriangles();
  EXPECT_EQ(ListOf(mesh), before);

  TriMeshEdge* gone = before[1];  // the triangle of corner 1, corner 2 and p
  gone->Unset(Flag::Kept);
  std::vector<TriMeshEdge*> neighbours;
  // The neighbours are noted before the removal, because gone no longer belongs to the mesh after
  // it. One entry is null, as one side of the triangle lies on the frame border.
  for (TriMeshEdge* e = gone; neighbours.size() < 3; e = e->next) neighbours.push_back(e->twin);
  mesh.RemoveUnflaggedTriangles();
  EXPECT_EQ(ListOf(mesh), (std::vector<TriMeshEdge*>{before[0], before[2], before[3]}));
  EXPECT_EQ(mesh.Validate(), "");
  for (TriMeshEdge* n : neighbours) {
    if (n != nullptr) {
      EXPECT_EQ(n->twin, nullptr);
    }
  }
}

TEST(TriMesh, MarkIfLongEdgeNeedsAStrictlyLongerEdgeAndMarksOnce) {
  TriMesh mesh;
  double a[2] = {0, 0}, b[2] = {4, 0}, c[2] = {0, 3};  // sides 4, 5 and 3
  TriMeshEdge* first = mesh.MakeTriangle(AsVertex(a), AsVertex(b), AsVertex(c), nullptr, nullptr, nullptr);
  mesh.ListTriangleAtFront(first);
  // first->next is the side of length 5. A limit of exactly 5 does not mark, 4.999 does, and the
  // mark goes to the first edge although another edge was passed.
  EXPECT_FALSE(mesh.MarkIfLongEdge(first->next, 5.0));
  EXPECT_FALSE(first->Has(Flag::Marked));
  EXPECT_TRUE(mesh.MarkIfLongEdge(first->next, 4.999));
  EXPECT_TRUE(first->Has(Flag::Marked));
  // This side has length 4 and exceeds 1, yet the answer is false because the triangle is already
  // marked.
  EXPECT_FALSE(mesh.MarkIfLongEdge(first, 1.0));
}

// A regular hexagon around a centre: Delaunay gives the fan of six triangles at the centre.
struct Hexagon {
  // The mesh refers to these points by address, so the vector must be complete before the
  // triangulation and must not grow afterwards.
  std::vector<TPoint2d<double>> points;
  TriMesh mesh;
  Hexagon() {
    for (int i = 0; i < 6; ++i) {
      const double angle = i * std::numbers::pi / 3;
      points.push_back({10 * std::cos(angle), 10 * std::sin(angle)});
    }
    points.push_back({0, 0});
    test::Triangulate(mesh, points);
  }
  // Finds an edge that starts at p and lies on the border or inside, as asked. It compares
  // addresses, not coordinates, so p has to be an element of points; a copy of it gives null.
  TriMeshEdge* EdgeFrom(const TPoint2d<double>& p, bool border) {
    for (TriMeshEdge* first : mesh.Triangles()) {
      TriMeshEdge* e = first;
      for (int i = 0; i < 3; ++i, e = e->next) {
        if (e->vertex == AsVertex(&p.x) && (e->twin == nullptr) == border) return e;
      }
    }
    return nullptr;
  }
};

TEST(TriMesh, CollectBorderVisitsTheFanOfAVertex) {
  Hexagon hexagon;
  ASSERT_EQ(hexagon.mesh.TriangleCount(), 6u);
  const TPoint2d<double>& centre = hexagon.points[6];
  const TPoint2d<double>& corner = hexagon.points[2];
  struct Case {
    const TPoint2d<double>* vertex;
    bool border;
    std::size_t visits;
  };
  // Six triangles meet at the centre. Corner 2 touches two, one with an outgoing border edge and
  // one with an outgoing inner edge, so the walk must reach the other triangle from either start.
  for (const Case& c : {Case{&centre, false, 6}, Case{&corner, false, 2}, Case{&corner, true, 2}}) {
    std::vector<std::int32_t> numbers;
    std::set<TriMeshEdge*> opposite;
    hexagon.mesh.CollectBorder(hexagon.EdgeFrom(*c.vertex, c.border), [&](TriMeshEdge* e, std::int32_t n) {
      numbers.push_back(n);
      opposite.insert(e);
      EXPECT_NE(e->vertex, AsVertex(&c.vertex->x));
      EXPECT_NE(e->End(), AsVertex(&c.vertex->x));
      return true;
    });
    EXPECT_EQ(opposite.size(), c.visits);
    for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<std::int32_t>(i));
  }
  int calls = 0;
  hexagon.mesh.ForEachEdgeAroundVertex(hexagon.EdgeFrom(centre, false),
                                       [&](TriMeshEdge*, std::int32_t) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST(TriMesh, CollectBorderEndsAtAnEdgeWithoutTheKeptBitInEitherDirection) {
  Hexagon hexagon;
  TriMeshEdge* start = hexagon.EdgeFrom(hexagon.points[6], false);
  // The third triangle counter-clockwise has an opposite edge without the kept bit: the first half stops
  // there, the second half comes round the other way and must stop there too.
  TriMeshEdge* third = start->next->next->twin->next->next->twin;
  third->next->Unset(Flag::Kept);
  int calls = 0;
  hexagon.mesh.CollectBorder(start, [&](TriMeshEdge* e, std::int32_t) {
    EXPECT_NE(e, third->next);
    // The bound ends a walk that would circle the fan for ever, so that a failure shows as a wrong
    // count instead of a hang.
    return ++calls < 100;
  });
  // Two edges are visited counter-clockwise before the stop and three the other way round: 2 + 3 =
  // 5 of the six.
  EXPECT_EQ(calls, 5);
}

TEST(TriMesh, RemoveLongBorderTrianglesMarksTheLongTrianglesJoinedToTheBorder) {
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int> coordinate(0, 1 << 12);
  std::vector<TPoint2d<double>> points;
  std::set<std::pair<int, int>> seen;
  while (points.size() < 400) {
    // Sparse and dense patches, so that long edges lie both at the border and inside.
    const int x = coordinate(random), y = coordinate(random);
    // Cells of 1024 units alternate like a chessboard, and a sparse cell keeps about one draw in
    // four. For example x = 1500, y = 200 lies in cell (1, 0), whose odd sum makes it sparse.
    const bool dense = (x / 1024 + y / 1024) % 2 == 0;
    if (!dense && random() % 4 != 0) continue;
    if (seen.insert({x, y}).second) points.push_back({x / 16.0, y / 16.0});
  }
  TriMesh mesh;
  test::Triangulate(mesh, points);
  ASSERT_EQ(mesh.Validate(), "");

  EXPECT_TRUE(mesh.RemoveLongBorderTriangles(1e9));
  for (TriMeshEdge* first : mesh.Triangles()) EXPECT_FALSE(first->Has(Flag::Marked));

  const double limit = 20;
  const auto isLong = [&](TriMeshEdge* first) {
    TriMeshEdge* e = first;
    for (int i = 0; i < 3; ++i, e = e->next) {
      const VertexXy a = LoadXy(e->vertex), b = LoadXy(e->End());
      if (std::hypot(b.x - a.x, b.y - a.y) > limit) return true;
    }
    return false;
  };
  // Brute force: a breadth-first spread from every long border triangle through long neighbours.
  std::set<TriMeshEdge*> expected;
  std::deque<TriMeshEdge*> queue;
  for (TriMeshEdge* first : mesh.Triangles()) {
    const bool border = !first->twin || !first->next->twin || !first->next->next->twin;
    if (border && isLong(first) && expected.insert(first).second) queue.push_back(first);
  }
  while (!queue.empty()) {
    TriMeshEdge* e = queue.front();
    queue.pop_front();
    for (int i = 0; i < 3; ++i, e = e->next) {
      if (!e->twin) continue;
      // The first edge stands for its triangle, so a triangle reached over two sides is queued
      // once.
      TriMeshEdge* neighbour = e->twin->FirstEdgeOfTriangle();
      if (isLong(neighbour) && expected.insert(neighbour).second) queue.push_back(neighbour);
    }
  }
  // The call marks and does not unlist: the triangles in question are found by their mark in the
  // same list afterwards.
  EXPECT_TRUE(mesh.RemoveLongBorderTriangles(limit));
  std::set<TriMeshEdge*> marked;
  std::size_t longOnes = 0;
  for (TriMeshEdge* first : mesh.Triangles()) {
    if (first->Has(Flag::Marked)) marked.insert(first);
    longOnes += isLong(first);
  }
  EXPECT_EQ(marked, expected);
  EXPECT_GT(marked.size(), 0u);
  EXPECT_LT(marked.size(), longOnes) << "the case should hold long triangles that the border does not reach";
}

namespace compaction {

/// Each triangle in list order: per edge its vertex, flags, index, user value and where its twin lies
/// (triangle position, edge of the ring; -1 for none). The list slot bookkeeping is checked by the list
/// operations that follow.
std::vector<std::vector<std::int64_t>> Shape(const TriMesh& mesh) {
  // The first pass gives each edge a place that does not depend on its address, since compaction
  // may move edges. The second can then write twin links as places that compare equal before and
  // after.
  std::map<const TriMeshEdge*, std::pair<std::int64_t, std::int64_t>> at;
  std::int64_t t = 0;
  for (const TriMeshEdge* first : mesh.Triangles()) {
    const TriMeshEdge* e = first;
    for (int k = 0; k < 3; ++k, e = e->next) at[e] = {t, k};
    ++t;
  }
  std::vector<std::vector<std::int64_t>> shape;
  for (const TriMeshEdge* first : mesh.Triangles()) {
    const TriMeshEdge* e = first;
    for (int k = 0; k < 3; ++k, e = e->next) {
      const auto twin = e->twin ? at.at(e->twin) : std::pair<std::int64_t, std::int64_t>{-1, -1};
      shape.push_back({reinterpret_cast<std::intptr_t>(e->vertex), e->flags, e->index,
                       static_cast<std::int64_t>(e->userValue), twin.first, twin.second});
    }
  }
  return shape;
}

}  // namespace compaction

TEST(TriMesh, CompactingKeepsListTopologyAndEdgeValuesAndLeavesAWorkingMesh) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(0.5, 99.5);
  std::vector<TPoint2d<double>> points(3000);
  for (auto& p : points) p = {coordinate(random), coordinate(random)};
  TriMesh mesh;
  {
    TriMeshCreater creater(mesh);
    creater.Initialize({0, 0}, {100, 100});
    for (auto& p : points) creater.InsertPoint(&p);
  }
  // Holes and freed edges, numbered edges and user values: everything a compaction must carry over.
  int t = 0;
  for (TriMeshEdge* first : mesh.Triangles())
    if (++t % 7 == 0) first->Unset(Flag::Kept);
  mesh.RemoveUnflaggedTriangles();
  mesh.NumberEdges();
  t = 0;
  for (TriMeshEdge* first : mesh.Triangles()) first->next->userValue = static_cast<std::uint64_t>(++t);
  ASSERT_EQ(mesh.Validate(), "");
  const auto before = compaction::Shape(mesh);
  mesh.CompactEdges();
  EXPECT_EQ(mesh.Validate(), "");
  EXPECT_EQ(compaction::Shape(mesh), before);

  // The list and the pool go on working: split, flip, remove and list again.
  TriMeshEdge* hit = ListOf(mesh)[10];
  // hit comes from the list as it is after the compaction, not from an older snapshot. The mean of
  // the corners lies strictly inside the triangle, so the split yields three proper triangles.
  const VertexXy a = LoadXy(hit->vertex), b = LoadXy(hit->next->vertex), c = LoadXy(hit->next->next->vertex);
  double p[2] = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3};
  mesh.SplitTriangle(hit, AsVertex(p));
  EXPECT_EQ(mesh.Validate(), "");
  TriMeshEdge* inner = ListOf(mesh)[20];
  // A flip needs a neighbour, and the holes made above leave some sides without one.
  for (int k = 0; k < 3 && !inner->twin; ++k) inner = inner->next;
  ASSERT_NE(inner->twin, nullptr);
  mesh.FlipEdge(inner);
  ListOf(mesh).back()->Unset(Flag::Kept);
  mesh.RemoveUnflaggedTriangles();
  // The flipped side is picked without asking whether its two triangles form a convex
  // quadrilateral, so the turning test is left out here.
  EXPECT_EQ(mesh.Validate(false), "");
  // Shape has three rows per triangle. The split adds two triangles, the flip none, and the
  // removal takes one, which makes one more than before.
  EXPECT_EQ(ListOf(mesh).size(), before.size() / 3 + 1);

  TriMesh empty;
  empty.CompactEdges();
  EXPECT_TRUE(empty.Triangles().empty());
}

}  // namespace
}  // namespace qel
