// The point locators on the tilted plane at survey coordinates: the interpolated point and the nearest vertex
// under a world position and under a pixel of a top-down view, on block borders too and on triangles of a
// fraction of a pixel, and their refusals; and which block's record a position on a shared border takes; and
// the topmost crossing of a surface that the file matrix folds over itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "qellibrary/geometry/matrix.h"
#include "qeltrimesh/gridmesh_support.h"
#include "qeltrimesh/processing/pointlocator/pointlocatorfromcoords.h"
#include "qeltrimesh/processing/pointlocator/pointlocatorfromscreen.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

class PointLocators : public ::testing::Test {
 protected:
  TriMeshFile file;
  qpcd::SelectionFlagChecker current;
  qel::RangeStackCallback progress;

  void SetUp() override {
    ASSERT_TRUE(file.Load(test::SharedTiltedMesh()));
    ASSERT_TRUE(current.SelectAll(file, 0, qpcd::SelectValue::Inside));
  }
  std::vector<qel::TPoint2d<double>> Positions() {
    std::vector<qel::TPoint2d<double>> at;
    at.reserve(43);
    std::mt19937 random(9);
    std::uniform_real_distribution<double> inside(2.0, 297.0);
    for (int i = 0; i < 40; ++i) at.push_back({test::kX0 + inside(random), test::kY0 + inside(random)});
    const qel::TPoint2d<double> border = file.GetLocalOrigin({1, 1});
    at.push_back({border.x, test::kY0 + 77.7});
    at.push_back({test::kX0 + 33.3, border.y});
    at.push_back(border);
    return at;
  }
  /// Looks straight down on the 300 m square from (kX0, kY0): window (a, 300 - b) shows world (kX0 + a,
  /// kY0 + b), and higher ground is nearer.
  static qel::ViewMatrixes TopDown() {
    qel::ViewMatrixes view;
    view.projection.e = {1 / 150.0, 0, 0, 0, 0, 1 / 150.0, 0, 0, 0, 0, -1 / 100.0, 0, -1, -1, 0, 1};
    view.viewportOrigin = {0, 0};
    view.viewportSize = {300, 300};
    view.valid = 1;
    return view;
  }
};

TEST_F(PointLocators, CoordinatesGiveThePlaneOrItsNearestVertex) {
  for (const qel::TPoint2d<double>& at : Positions()) {
    TriMeshPoint point;
    double value = -1;
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 0, point, value, -1),
              LocateResult::Found)
        << at.x << " " << at.y;
    EXPECT_NEAR(point.z, test::TiltedPlane(at.x, at.y), 1e-6);
    EXPECT_EQ(point.x, at.x);
    EXPECT_EQ(point.flags & 0x80, 0x80);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 1, point, value, -1),
              LocateResult::Found);
    EXPECT_NEAR(point.z, test::TiltedPlane(point.x, point.y), 1e-9);
    EXPECT_LT(std::hypot(point.x - at.x, point.y - at.y), 1.5);
  }
}

TEST_F(PointLocators, RefusalsLeaveTheOutputs) {
  TriMeshPoint point;
  point.z = 7;
  double value = 3;
  const qel::TPoint2d<double> inside{test::kX0 + 50, test::kY0 + 50}, outside{test::kX0 - 50, test::kY0};
  struct Case {
    qel::TPoint2d<double> at;
    std::uint8_t mode = 0;
    std::int32_t field = -1;
    LocateResult expected = LocateResult::Found;
  } cases[] = {{outside, 0, -1, LocateResult::NotFound},
               {inside, 2, -1, LocateResult::Failed},
               {inside, 0, 0, LocateResult::Failed}};  // the mesh has no fields
  for (const Case& c : cases) {
    EXPECT_EQ(
        PointLocatorFromCoords(file, current, progress).Select(false, c.at, c.mode, point, value, c.field),
        c.expected);
    EXPECT_EQ(point.z, 7);
    EXPECT_EQ(value, 3);
  }
}

TEST_F(PointLocators, ScreenGivesThePointUnderThePixel) {
  const qel::ViewMatrixes view = TopDown();
  for (const qel::TPoint2d<int> window : {qel::TPoint2d<int>{150, 150}, qel::TPoint2d<int>{37, 201}}) {
    const double x = test::kX0 + window.x, y = test::kY0 + 300 - window.y;
    TriMeshPoint point;
    double value = 0;
    ASSERT_EQ(PointLocatorFromScreen(file, current, progress)
                  .Select(false, window, view, 0, {test::kX0, test::kY0, 0}, point, value, -1),
              LocateResult::Found);
    EXPECT_NEAR(point.x, x, 1e-6);
    EXPECT_NEAR(point.y, y, 1e-6);
    EXPECT_NEAR(point.z, test::TiltedPlane(x, y), 1e-6);
    ASSERT_EQ(PointLocatorFromScreen(file, current, progress)
                  .Select(false, window, view, 1, {test::kX0, test::kY0, 0}, point, value, -1),
              LocateResult::Found);
    EXPECT_LT(std::hypot(point.x - x, point.y - y), 1.5);
    EXPECT_NEAR(point.z, test::TiltedPlane(point.x, point.y), 1e-9);
  }
  TriMeshPoint untouched;
  double value = 0;
  EXPECT_EQ(PointLocatorFromScreen(file, current, progress)
                .Select(false, {150, 150}, view, 0, {test::kX0 - 1000, test::kY0, 0}, untouched, value, -1),
            LocateResult::NotFound);
}

}  // namespace
}  // namespace qtrm

namespace qtrm {
namespace {

// In a view of 1 m a pixel, triangles of 5 cm cover a hundredth of a square pixel: the screen pick still
// gives the point of the triangle's plane under the pixel, with its colour and fields.
TEST_F(PointLocators, ScreenPicksOnSmallTrianglesGiveTheirPlane) {
  TriMeshFile fine;
  ASSERT_TRUE(fine.Load(test::SharedFineMesh()));
  qpcd::SelectionFlagChecker all;
  ASSERT_TRUE(all.SelectAll(fine, 0, qpcd::SelectValue::Inside));
  const int intensity = fine.GetUserStruct().FindField(L"intensity");
  ASSERT_GE(intensity, 0);
  const test::PlaneValues mesh(fine, intensity);
  const qel::ViewMatrixes view = TopDown();
  int picked = 0;
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) {
      const qel::TPoint2d<int> window{a, 300 - b};
      const double x = test::kX0 + a, y = test::kY0 + b;
      TriMeshPoint point;
      double value = 0;
      ASSERT_EQ(PointLocatorFromScreen(fine, all, progress)
                    .Select(false, window, view, 0, {test::kX0, test::kY0, 0}, point, value, intensity),
                LocateResult::Found)
          << a << " " << b;
      EXPECT_NEAR(point.x, x, 1e-6) << a << " " << b;
      EXPECT_NEAR(point.y, y, 1e-6) << a << " " << b;
      EXPECT_TRUE(mesh.Holds(x, y, point.z, point.color, value))
          << a << " " << b << ": height " << point.z << ", colour " << int(point.color.red) << " "
          << int(point.color.green) << " " << int(point.color.blue) << ", intensity " << value;
      ++picked;
    }
  EXPECT_EQ(picked, 9);
}

TEST(PointLocatorFields, InterpolateFillableFieldsAndTakeOthersFromAVertex) {
  TriMeshFile file;
  ASSERT_TRUE(file.Load(test::SharedFieldMesh()));
  const qel::UserStruct& fields = file.GetUserStruct();
  const int intensity = fields.FindField(L"intensity"), fileIndex = fields.FindField(L"fileIndex");
  ASSERT_GE(intensity, 0);
  ASSERT_GE(fileIndex, 0);
  ASSERT_EQ(fields.headers[fileIndex].fillable, 0);
  qpcd::SelectionFlagChecker current;
  ASSERT_TRUE(current.SelectAll(file, 0, qpcd::SelectValue::Inside));
  qel::RangeStackCallback progress;
  for (const qel::TPoint2d<double> at : {qel::TPoint2d<double>{test::kX0 + 20.3, test::kY0 + 41.7},
                                         qel::TPoint2d<double>{test::kX0 + 61.1, test::kY0 + 5.5}}) {
    TriMeshPoint point;
    double value = -1;
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 0, point, value, intensity),
              LocateResult::Found);
    EXPECT_NEAR(value, 2 * (at.x - test::kX0) + 3 * (at.y - test::kY0), 1e-6);
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 0, point, value, fileIndex),
              LocateResult::Found);
    EXPECT_EQ(value, std::round(value));
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 4);
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 1, point, value, intensity),
              LocateResult::Found);
    EXPECT_NEAR(value, 2 * (point.x - test::kX0) + 3 * (point.y - test::kY0), 1e-9);
  }
}

}  // namespace
}  // namespace qtrm

namespace qtrm::test {
namespace {

/// A 3 x 3 grid of flat 10 m blocks from `origin`, world height 5, each block its own square of four
/// triangles around its centre, coloured red 10 x + y + 1. The blocks are written in the given order, which
/// gives their ids; the matrix, when `lifted`, stores heights 100 m up.
struct ColouredGrid {
  std::wstring path;
  TriMeshFile file;
  qpcd::SelectionFlagChecker current;
  bool loaded = false;

  ColouredGrid(const std::string& name, const qel::TPoint2d<double>& origin, bool reversed, bool lifted) {
    path = qel::test::Wide(qel::test::TempDir() / (name + ".qtm"));
    const double lift = lifted ? 100 : 0;
    qel::UserStruct fields;
    {
      TriMeshFile made;
      const double range[6] = {origin.x, origin.y, lift, origin.x + 30, origin.y + 30, lift + 10};
      const double projected[4] = {origin.x, origin.y, origin.x + 30, origin.y + 30};
      const double offset[2] = {0, 0}, offer[2] = {0, 10};
      const double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, lift, 1};
      if (!made.Create(path) || !made.MakeHeaders(kBlockMeters, 2.5, 4, ZoomSizes(), fields, range, projected,
                                                  offset, offer, 5.0, matrix, 1, 1, 0.0))
        return;
      for (int k = 0; k < kGrid * kGrid; ++k) {
        const int n = reversed ? kGrid * kGrid - 1 - k : k;
        if (!AddSquare(made, fields, origin, {n / kGrid, n % kGrid}, lift)) return;
      }
      if (!made.SaveHeaders()) return;
    }
    WriteCompanion(path);
    loaded = file.Load(path) && current.SelectAll(file, 0, qpcd::SelectValue::Inside);
  }

  static bool AddSquare(TriMeshFile& made, const qel::UserStruct& fields, const qel::TPoint2d<double>& origin,
                        const qel::TPoint2d<int>& block, double lift) {
    const double x0 = origin.x + block.x * kBlockMeters, y0 = origin.y + block.y * kBlockMeters;
    const double at[5][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}};
    PointArray points;
    points.Reserve(fields, 5);
    qel::TriMesh mesh;
    qel::TriMeshCreater creater(mesh);
    creater.Initialize({x0 - 100, y0 - 100}, {x0 + 100, y0 + 100});
    for (int i = 0; i < 5; ++i) {
      TriMeshPoint& p = *points.FixedPart(i);
      p = TriMeshPoint{};
      p.x = x0 + at[i][0];
      p.y = y0 + at[i][1];
      p.z = lift + 5;
      p.flags = 0x80;
      p.color = {static_cast<std::uint8_t>(10 * block.x + block.y + 1), 0, 0};
      creater.InsertPoint(VertexOf(&p));
    }
    creater.Finish();
    return made.AddBlock(block, mesh, nullptr, nullptr, nullptr);
  }
};

// On a border that blocks share, their triangles meet at one height and every block offers its own record;
// the last block of the walk's order wins. That order runs by the largest distance from the position to a
// block's corners, which ties on a shared border and then keeps the grid order, or by block id in a file
// with a matrix.
TEST(PointLocatorBorders, TheLastBlockOfTheWalkOrderWinsAHitOnASharedBorder) {
  struct Case {
    const char* what = "";
    qel::TPoint2d<double> origin;
    bool reversed = false, lifted = false;
  } cases[] = {{"grid order", {kMinX, kMinY}, false, false},
               {"written backwards", {kMinX, kMinY}, true, false},
               {"zone prefix", {32500000, kMinY}, true, false},
               {"matrix", {kMinX, kMinY}, false, true},
               {"matrix, written backwards", {kMinX, kMinY}, true, true},
               {"matrix, zone prefix", {32500000, kMinY}, true, true}};
  qel::RangeStackCallback progress;
  for (const Case& c : cases) {
    ColouredGrid grid(c.what, c.origin, c.reversed, c.lifted);
    ASSERT_TRUE(grid.loaded) << c.what;
    // The blocks whose triangles hold the position, in grid order. A block's mesh is also read a little
    // beyond its border, but only where no other block holds the position.
    const struct {
      qel::TPoint2d<double> at;
      std::vector<qel::TPoint2d<int>> blocks;
    } borders[] = {{{10, 5}, {{0, 0}, {1, 0}}},
                   {{15, 20}, {{1, 1}, {1, 2}}},
                   {{20, 20}, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}},
                   {{10 + 5e-9, 5}, {{1, 0}}},
                   {{10 - 5e-9, 5}, {{0, 0}}},
                   {{25, 20 - 5e-9}, {{2, 1}}}};
    for (const auto& border : borders) {
      // By id, the block written last; else the last in grid order.
      qel::TPoint2d<int> winner = border.blocks.back();
      if (c.lifted && c.reversed) winner = border.blocks.front();
      const qel::TPoint2d<double> at{c.origin.x + border.at.x, c.origin.y + border.at.y};
      for (std::uint8_t mode : {0, 1}) {
        TriMeshPoint point;
        double value = 0;
        ASSERT_EQ(PointLocatorFromCoords(grid.file, grid.current, progress)
                      .Select(false, at, mode, point, value, -1),
                  LocateResult::Found);
        EXPECT_EQ(point.color.red, 10 * winner.x + winner.y + 1)
            << c.what << " at " << border.at.x << " " << border.at.y << " mode " << int(mode);
        EXPECT_EQ(point.z, 5);
      }
    }
  }
}

}  // namespace
}  // namespace qtrm::test

namespace qtrm::test {
namespace {

/// A corrugated sheet as the file stores it: under a matrix that turns it upright, a vertical world line
/// crosses it at several heights, while the stored heights of those crossings say nothing of their order.
double Corrugated(double x, double y) {
  return 50 + 4 * std::sin((y - kY0) / 6) + 3 * std::sin((x - kX0) / 5);
}

/// World to stored by a turn of `degrees` about the x axis (`aboutX`) or the y axis, then a shift that keeps
/// the stored sheet where it lies.
qel::Matrix4d Turn(double degrees, bool aboutX) {
  const double c = std::cos(degrees * std::numbers::pi / 180), s = std::sin(degrees * std::numbers::pi / 180);
  qel::Matrix4d m;
  if (aboutX) {
    m.At(1, 1) = c, m.At(1, 2) = -s, m.At(2, 1) = s, m.At(2, 2) = c;
    m.At(1, 3) = kY0 + 80;
  } else {
    m.At(0, 0) = c, m.At(0, 2) = s, m.At(2, 0) = -s, m.At(2, 2) = c;
    m.At(0, 3) = kX0 + 80;
  }
  return m;
}

/// One shown triangle of the file with its corners in world coordinates.
struct WorldTriangle {
  std::array<qel::TPoint3d<double>, 3> corners;
};

std::vector<WorldTriangle> WorldTriangles(TriMeshFile& file, const qel::Matrix4d& inverse) {
  std::vector<WorldTriangle> all;
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y) {
      if (!file.IsPresent({x, y})) continue;
      TriMeshWithBlock block;
      EXPECT_TRUE(file.LoadBlock_Parts({x, y}, kTriangleParts, block.data, &block.mesh));
      for (qel::TriMeshEdge* e : block.mesh.Triangles()) {
        if (!PassesTriangleFilter(e, false)) continue;
        WorldTriangle t;
        const qel::TriMeshEdge* edge = e;
        for (auto& corner : t.corners) {
          corner = inverse.Transformed(PositionOf(GetVertexRecord(edge->vertex)));
          edge = edge->next;
        }
        all.push_back(t);
      }
    }
  return all;
}

/// What the vertical line through (x, y) meets, found over every triangle: the highest crossing, and the
/// highest of the crossed triangles' vertices nearest to their crossing. Empty when the line meets nothing,
/// or passes so near an edge or a vertex, or two answers lie so near in height, that the answer is a tie.
struct Expected {
  qel::TPoint3d<double> top, vertex;
};
std::optional<Expected> BruteForce(const std::vector<WorldTriangle>& triangles, double x, double y) {
  std::vector<std::pair<double, qel::TPoint3d<double>>> crossings, vertices;
  for (const WorldTriangle& t : triangles) {
    const auto& [a, b, c] = t.corners;
    const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    if (std::abs(area) < 1e-12) continue;
    const double u = ((b.x - x) * (c.y - y) - (c.x - x) * (b.y - y)) / area;
    const double v = ((c.x - x) * (a.y - y) - (a.x - x) * (c.y - y)) / area;
    const double w = 1 - u - v;
    if (std::min({u, v, w}) < -1e-7) continue;
    if (std::min({u, v, w}) < 1e-7) return std::nullopt;
    const qel::TPoint3d<double> hit{x, y, u * a.z + v * b.z + w * c.z};
    crossings.emplace_back(hit.z, hit);
    const auto distance = [&](const qel::TPoint3d<double>& p) {
      return (p.x - hit.x) * (p.x - hit.x) + (p.y - hit.y) * (p.y - hit.y) + (p.z - hit.z) * (p.z - hit.z);
    };
    const qel::TPoint3d<double>* nearest = &a;
    for (const qel::TPoint3d<double>* p : {&b, &c})
      if (distance(*p) < distance(*nearest)) nearest = p;
    vertices.emplace_back(nearest->z, *nearest);
  }
  if (crossings.empty()) return std::nullopt;
  const auto highest = [](auto& list) {
    std::sort(list.begin(), list.end(), [](const auto& p, const auto& q) { return p.first > q.first; });
    return list.size() == 1 || list[0].first - list[1].first > 1e-6;
  };
  if (!highest(crossings) || !highest(vertices)) return std::nullopt;
  return Expected{crossings[0].second, vertices[0].second};
}

// A matrix that turns the stored heights sideways makes the file hold a folded surface: a vertical line
// crosses it several times, and the topmost crossing is what both modes answer. Once the turn reaches a
// quarter, stored heights no longer grow along the line, and ranked by them the nearest vertex of a lower
// fold would win.
TEST(PointLocatorTurnedFile, BothModesAnswerTheTopmostCrossingOfAFoldedSurface) {
  static const std::wstring path =
      MakeSurfaceMesh(qel::test::TempDir() / "turned", "corrugated", 120, Corrugated);
  ASSERT_FALSE(path.empty());
  const struct {
    const char* what;
    double degrees;
    bool aboutX;
  } turns[] = {{"a quarter turn about x", 90, true},
               {"110 degrees about x", 110, true},
               {"100 degrees about y", 100, false}};
  qel::RangeStackCallback progress;
  for (const auto& turn : turns) {
    TriMeshFile file;
    ASSERT_TRUE(file.Load(path));
    file.Header().matrix = Turn(turn.degrees, turn.aboutX);
    qel::Matrix4d inverse = file.Header().matrix;
    inverse.Invert();
    qpcd::SelectionFlagChecker current;
    ASSERT_TRUE(current.SelectAll(file, 0, qpcd::SelectValue::Inside));
    const std::vector<WorldTriangle> triangles = WorldTriangles(file, inverse);
    ASSERT_FALSE(triangles.empty());

    // Lines through world images of points on the sheet, so that each meets it at least once.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> inside(5.0, 115.0);
    int checked = 0, folded = 0;
    for (int i = 0; i < 60; ++i) {
      const double sx = kX0 + inside(random), sy = kY0 + inside(random);
      const qel::TPoint3d<double> on = inverse.Transformed({sx, sy, Corrugated(sx, sy)});
      const std::optional<Expected> expected = BruteForce(triangles, on.x, on.y);
      if (!expected) continue;
      ++checked;
      folded += std::abs(expected->top.z - on.z) > 1e-6 ? 1 : 0;
      for (const std::uint8_t mode : {0, 1}) {
        TriMeshPoint point;
        double value = 0;
        ASSERT_EQ(PointLocatorFromCoords(file, current, progress)
                      .Select(false, {on.x, on.y}, mode, point, value, -1),
                  LocateResult::Found)
            << turn.what << " at " << on.x << " " << on.y;
        const qel::TPoint3d<double>& want = mode == 0 ? expected->top : expected->vertex;
        EXPECT_NEAR(point.x, want.x, 1e-6) << turn.what << " mode " << int(mode);
        EXPECT_NEAR(point.y, want.y, 1e-6) << turn.what << " mode " << int(mode);
        EXPECT_NEAR(point.z, want.z, 1e-6) << turn.what << " mode " << int(mode);
      }
    }
    EXPECT_GE(checked, 50) << turn.what;
    // Most lines meet a fold above the point they were drawn through.
    EXPECT_GE(folded, checked / 2) << turn.what;
  }
}

}  // namespace
}  // namespace qtrm::test
