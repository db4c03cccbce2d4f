// Cutting a block's mesh to its square: the pieces of every block cover the block once, and neighbouring
// blocks end on the same border points.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "qellibrary/geometry/delaunay.h"
#include "qeltrimesh/processing/blockborderclipper.h"

namespace qtrm {
namespace {

constexpr double kSide = 10.0;

/// A closed mesh file object that only answers the block geometry of a 3 x 3 grid at (x0, y0).
struct Grid {
  TriMeshFile file;
  Grid(double x0, double y0) {
    file.Header().blockMeters = kSide;
    file.Header().range[0] = x0;
    file.Header().range[1] = y0;
  }
};

/// Points of the 3 x 3 blocks, triangulated whole; the mesh refers to the records.
struct Cloud {
  qel::UserStruct fields;
  PointArray points;
  qel::TriMesh mesh;

  Cloud(const std::vector<qel::TPoint3d<double>>& xyz, double x0, double y0) {
    points.Reserve(fields, static_cast<std::int64_t>(xyz.size()));
    for (std::size_t i = 0; i < xyz.size(); ++i) {
      TriMeshPoint& p = *points.FixedPart(static_cast<std::int64_t>(i));
      p = TriMeshPoint{};
      p.x = xyz[i].x;
      p.y = xyz[i].y;
      p.z = xyz[i].z;
    }
    qel::TriMeshCreater creater(mesh);
    creater.Initialize({x0 - 50, y0 - 50}, {x0 + 80, y0 + 80});
    for (std::int64_t i = 0; i < points.usedCount; ++i) creater.InsertPoint(VertexOf(points.FixedPart(i)));
    creater.Finish();
  }
};

/// Rings of three, mutual twins, and twins whose ends agree within `tolerance`: a cut that makes two
/// crossing points closer than 1e-9 may leave twins on different but coinciding records.
std::string Conforms(const qel::TriMesh& mesh, double tolerance) {
  auto near = [&](qel::ConstVertexPtr a, qel::ConstVertexPtr b) {
    const TriMeshPoint* p = GetVertexRecord(a);
    const TriMeshPoint* q = GetVertexRecord(b);
    return std::fabs(p->x - q->x) <= tolerance && std::fabs(p->y - q->y) <= tolerance;
  };
  for (qel::TriMeshEdge* first : mesh.Triangles()) {
    if (first->next->next->next != first) return "a ring not of three";
    qel::TriMeshEdge* e = first;
    for (int k = 0; k < 3; ++k, e = e->next) {
      if (!e->twin) continue;
      if (e->twin->twin != e) return "one-way twins";
      if (!near(e->vertex, e->twin->next->vertex) || !near(e->next->vertex, e->twin->vertex))
        return "twins apart";
    }
  }
  return "";
}

double AreaInBlock(const qel::TriMesh& mesh, double ox, double oy) {
  double area = 0;
  for (qel::TriMeshEdge* first : mesh.Triangles()) {
    const TriMeshPoint* a = GetVertexRecord(first->vertex);
    const TriMeshPoint* b = GetVertexRecord(first->next->vertex);
    const TriMeshPoint* c = GetVertexRecord(first->next->next->vertex);
    area += 0.5 * ((b->x - ox) * (c->y - oy) - (c->x - ox) * (b->y - oy) - (a->x - ox) * (c->y - oy) +
                   (c->x - ox) * (a->y - oy) + (a->x - ox) * (b->y - oy) - (b->x - ox) * (a->y - oy));
  }
  return area;
}

std::vector<qel::TPoint3d<double>> RandomPoints(double x0, double y0, int count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-kSide, 4 * kSide);  // beyond the blocks tested
  std::vector<qel::TPoint3d<double>> points;
  for (int i = 0; i < count; ++i) {
    const double x = u(random), y = u(random);
    points.push_back({x0 + x, y0 + y, 0.3 * x + 0.1 * y});  // a tilted plane
  }
  return points;
}

std::vector<qel::TPoint3d<double>> GridPoints(double x0, double y0, double step) {
  std::vector<qel::TPoint3d<double>> points;
  const int steps = static_cast<int>(5 * kSide / step);
  for (int i = 0; i <= steps; ++i)
    for (int j = 0; j <= steps; ++j) {
      const double x = -kSide + i * step, y = -kSide + j * step;
      points.push_back({x0 + x, y0 + y, x - y});
    }
  return points;
}

class ClipperTest : public ::testing::TestWithParam<std::tuple<double, bool>> {};

TEST_P(ClipperTest, PiecesCoverTheBlockOnceAndMeetTheNeighbour) {
  const double x0 = std::get<0>(GetParam()), y0 = std::get<0>(GetParam()) * 8;
  const auto xyz = std::get<1>(GetParam()) ? GridPoints(x0, y0, 1.0) : RandomPoints(x0, y0, 5000, 17);
  Grid grid(x0, y0);
  std::map<int, std::vector<double>> sideHeights;  // block x -> y of its points on its right or left side
  for (int bx : {1, 2}) {
    Cloud cloud(xyz, x0, y0);
    NewPointStore added(cloud.fields, 16);  // small chunks: records must not move as the store grows
    PointUserData user;
    BlockBorderClipper clipper({bx, 1}, grid.file, cloud.mesh, added, &user);
    ASSERT_TRUE(clipper.Execute());
    EXPECT_EQ(Conforms(cloud.mesh, 1e-8), "");
    if (!std::get<1>(GetParam())) {
      EXPECT_EQ(cloud.mesh.Validate(), "");
    }
    const double ox = x0 + bx * kSide, oy = y0 + kSide;
    const double shrunk = kSide - 2e-9;
    EXPECT_NEAR(AreaInBlock(cloud.mesh, ox, oy), shrunk * shrunk, 1e-6);
    for (qel::TriMeshEdge* first : cloud.mesh.Triangles()) {
      qel::TriMeshEdge* e = first;
      for (int k = 0; k < 3; ++k, e = e->next) {
        const TriMeshPoint* p = GetVertexRecord(e->vertex);
        ASSERT_GE(p->x, clipper.minX - 1e-12);
        ASSERT_LE(p->x, clipper.maxX + 1e-12);
        ASSERT_GE(p->y, clipper.minY - 1e-12);
        ASSERT_LE(p->y, clipper.maxY + 1e-12);
        const double onSide = bx == 1 ? clipper.maxX : clipper.minX;
        // Near the corners the two blocks cut in another order of sides and may make different points.
        if (p->x == onSide && p->y > clipper.minY + 2 && p->y < clipper.maxY - 2)
          sideHeights[bx].push_back(p->y);
      }
    }
    for (std::int64_t i = 0; i < added.Count(); ++i) EXPECT_EQ(added.At(i)->flags, 0xD0);
  }
  // Both blocks end on the same points of their common side, 2e-9 apart; points made twice within 1e-9 of
  // each other by neighbouring edges count as one.
  ASSERT_FALSE(sideHeights[1].empty());
  for (auto [a, b] : {std::pair{1, 2}, std::pair{2, 1}})
    for (double y : sideHeights[a]) {
      double nearest = DBL_MAX;
      for (double other : sideHeights[b]) nearest = std::min(nearest, std::fabs(other - y));
      EXPECT_LT(nearest, 1e-5) << "a border point of block " << a << " at y " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, ClipperTest,
                         ::testing::Combine(::testing::Values(0.0, 500000.0), ::testing::Bool()));

TEST(Clipper, OneTriangleOverTheWholeBlockIsCutToIt) {
  Grid grid(0, 0);
  qel::UserStruct fields;
  fields.AppendField(qel::AddField(L"v", qel::DataType::Float));
  fields.AppendField(qel::AddField(L"k", qel::DataType::Uint8));
  ASSERT_TRUE(fields.Build());
  grid.file.Header().blockMeters = kSide;
  PointArray corners;
  corners.Reserve(fields, 3);
  const double xy[3][2] = {{-100, -100}, {100, -100}, {0, 100}};
  for (int i = 0; i < 3; ++i) {
    TriMeshPoint& p = *corners.FixedPart(i);
    p = TriMeshPoint{};
    p.x = xy[i][0] + 15;
    p.y = xy[i][1] + 15;
    fields.SetValue(i * 10.0, 0, corners.UserPart(i), false);
    fields.SetValue(i, 1, corners.UserPart(i), false);
  }
  qel::TriMesh mesh;
  mesh.ListTriangleAtBack(mesh.MakeTriangle(VertexOf(corners.FixedPart(0)), VertexOf(corners.FixedPart(1)),
                                            VertexOf(corners.FixedPart(2)), nullptr, nullptr, nullptr));
  NewPointStore added(fields);
  PointUserData user;
  for (int i = 0; i < 3; ++i) user[corners.FixedPart(i)] = corners.UserPart(i);
  // The block file's own fields decide what new points carry; a closed file has none.
  BlockBorderClipper clipper({1, 1}, grid.file, mesh, added, &user);
  ASSERT_TRUE(clipper.Execute());
  EXPECT_EQ(mesh.Validate(), "");
  const double shrunk = kSide - 2e-9;
  EXPECT_NEAR(AreaInBlock(mesh, 10, 10), shrunk * shrunk, 1e-9);
  EXPECT_GT(clipper.NewPointCount(), 0);
}

TEST(Clipper, TriangleBeyondASideWithCornersOnItGoes) {
  Grid grid(0, 0);
  qel::UserStruct fields;
  PointArray points;
  points.Reserve(fields, 4);
  const double line = 10.0 + 1e-9;  // the shrunk left side of block (1, 1)
  const double xy[4][2] = {{line, 12}, {line, 18}, {15, 15}, {5, 15}};
  for (int i = 0; i < 4; ++i) {
    TriMeshPoint& p = *points.FixedPart(i);
    p = TriMeshPoint{};
    p.x = xy[i][0];
    p.y = xy[i][1];
  }
  auto v = [&](int i) { return VertexOf(points.FixedPart(i)); };
  qel::TriMesh mesh;
  qel::TriMeshEdge* inside = mesh.MakeTriangle(v(0), v(2), v(1), nullptr, nullptr, nullptr);
  qel::TriMeshEdge* beyond = mesh.MakeTriangle(v(0), v(1), v(3), inside->next->next, nullptr, nullptr);
  mesh.ListTriangleAtBack(inside);
  mesh.ListTriangleAtBack(beyond);
  NewPointStore added(fields);
  BlockBorderClipper clipper({1, 1}, grid.file, mesh, added, nullptr);
  ASSERT_TRUE(clipper.Execute());
  EXPECT_EQ(mesh.TriangleCount(), 1u);
  EXPECT_NEAR(AreaInBlock(mesh, 10, 10), 0.5 * 6 * (5 - 1e-9), 1e-9);
  EXPECT_EQ(clipper.NewPointCount(), 0);
}

}  // namespace
}  // namespace qtrm
