// The point locators on the tilted plane at survey coordinates: the interpolated point and the nearest vertex
// under a world position and under a pixel of a top-down view, on block borders too, and their refusals; and
// which block's record a position on a shared border takes.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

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
