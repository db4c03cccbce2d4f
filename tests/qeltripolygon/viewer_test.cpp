// The tri-polygon viewer drawing into a headless OpenGL context: heights through the ramp texture reach the
// ramp's end colours, own-coloured and hidden triangles, and rebuilding only when something changed.

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "qeltripolygon/processing/view/qtplviewer.h"
#include "qtpl_support.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace qtrp {
namespace {

using qel::test::Rgba;
using test::FilePoint;
using test::FileTriangle;

constexpr double kX = 500000.0, kY = 4000000.0;
constexpr int kN = 8;

/// An 8 x 8 grid of one-metre cells whose height is its x offset; the cell (6, 1) in its own colour and the
/// cell (2, 5) hidden.
struct Slope {
  std::filesystem::path path;
  QtplFile file;
  qpcd::SelectionFlagChecker checker;
  Slope() {
    std::vector<FilePoint> points;
    std::vector<FileTriangle> triangles;
    test::Grid(kN, kX, kY, [](int i, int) { return double(i); }, points, triangles);
    for (int k : {0, 1}) {
      FileTriangle& own = triangles[std::size_t(2 * (1 * kN + 6) + k)];
      own.useDefault = 0;
      own.blue = 255;  // file order: blue, green, red
      triangles[std::size_t(2 * (5 * kN + 2) + k)].flags = 1;
    }
    path = test::WriteBytes("slope.qtpl", test::QtplBytes(points, triangles));
    EXPECT_TRUE(file.Load(qel::test::Wide(path)));
  }
};

class QtplViewerTest : public ::testing::Test {
 protected:
  void SetUp() override { QEL_REQUIRE_GL(gl); }
  /// A top view of 8 pixels a metre: cell (i, j) covers pixels 8 i .. 8 i + 7 and 8 j .. 8 j + 7.
  bool Draw(QtplViewer& viewer) {
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kN, 0, kN, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const double origin[3] = {kX, kY, 0};
    const bool drawn = viewer.View(origin);
    glFinish();
    return drawn;
  }
  /// The pixel in the middle of cell (i, j).
  std::uint32_t Cell(int i, int j) const { return gl.PixelAt(8 * i + 4, 8 * j + 4); }
  static bool Near(std::uint32_t pixel, QRGB c, int tolerance) {
    const int r = pixel & 0xFF, g = (pixel >> 8) & 0xFF, b = (pixel >> 16) & 0xFF;
    return std::abs(r - c.red) <= tolerance && std::abs(g - c.green) <= tolerance &&
           std::abs(b - c.blue) <= tolerance;
  }
  qel::test::HeadlessGl gl{64, 64};
};

TEST_F(QtplViewerTest, HeightsReachTheRampsEndColoursAndHiddenTrianglesLeaveTheBackground) {
  Slope mesh;
  QtplViewer viewer(mesh.file, mesh.checker);
  QtplViewParameters record;
  record.colorMode = 2;
  record.rangeMin = 0;
  record.rangeMax = kN;
  record.defaultColor = {255, 255, 255};
  viewer.SetViewParameters(record);
  ASSERT_TRUE(Draw(viewer));
  const qel::ColorRamp ramp(qel::ColorRamp(), {0, double(kN)});
  EXPECT_TRUE(Near(gl.PixelAt(0, 20), ramp.GetColor(0), 12)) << std::hex << gl.PixelAt(0, 20);
  EXPECT_TRUE(Near(gl.PixelAt(63, 20), ramp.GetColor(kN), 12)) << std::hex << gl.PixelAt(63, 20);
  EXPECT_TRUE(Near(Cell(3, 3), ramp.GetColor(3.5), 12)) << std::hex << Cell(3, 3);
  EXPECT_EQ(Cell(2, 5), Rgba(0, 0, 0));  // hidden
  EXPECT_EQ(viewer.TriangleCount(0), 2 * kN * kN - 2);
  EXPECT_EQ(viewer.TriangleCount(1), 0);

  // Shown hidden triangles take the hidden colour; in mode 0 own colours show and the rest carry the points'.
  record.colorMode = 0;
  record.showHidden = 1;
  viewer.SetViewParameters(record);
  ASSERT_TRUE(Draw(viewer));
  EXPECT_EQ(Cell(2, 5), Rgba(255, 0, 0));
  EXPECT_EQ(Cell(6, 1), Rgba(0, 0, 255));
  EXPECT_EQ(Cell(4, 4), Rgba(3, 2, 1));
  EXPECT_EQ(viewer.TriangleCount(1), 4);
}

TEST_F(QtplViewerTest, RebuildsOnlyWhenTheRecordTheRegionOrTheRampChanged) {
  Slope mesh;
  QtplViewer viewer(mesh.file, mesh.checker);
  ASSERT_TRUE(Draw(viewer));
  const QtplViewer::Corners3f* built = viewer.GetSet(0).vertices.Data();
  ASSERT_NE(built, nullptr);
  // The same record again, and a new range in mode 0, keep the arrays.
  QtplViewParameters record;
  record.rangeMin = 1;
  viewer.SetViewParameters(record);
  ASSERT_TRUE(Draw(viewer));
  EXPECT_EQ(viewer.GetSet(0).vertices.Data(), built);
  // A region over the left half rebuilds with fewer triangles.
  qpcd::Selection::Polygon half;
  ASSERT_TRUE(half.Create(4));
  half[0] = {kX - 1, kY - 1}, half[1] = {kX + 4.5, kY - 1}, half[2] = {kX + 4.5, kY + 9},
  half[3] = {kX - 1, kY + 9};
  ASSERT_TRUE(mesh.checker.SelectRange(qpcd::ShapeKind::XyPolygon, half, 0, mesh.file, false, 1, {}));
  ASSERT_TRUE(Draw(viewer));
  EXPECT_EQ(viewer.TriangleCount(0), 2 * 4 * kN - 2);
  EXPECT_EQ(Cell(6, 6), Rgba(0, 0, 0));
}

TEST_F(QtplViewerTest, SlopesComeFromEachTrianglesOwnNormalEvenWithoutLighting) {
  Slope mesh;  // z = x: every triangle leans 45 degrees
  QtplViewer viewer(mesh.file, mesh.checker);
  QtplViewParameters record;
  record.colorMode = 4;
  record.rangeMin = 0;
  record.rangeMax = 90;
  record.normals = 0;
  viewer.SetViewParameters(record);
  ASSERT_TRUE(viewer.CalculateViewArrays());
  const auto& texcoords = viewer.GetSet(0).texcoords;
  ASSERT_EQ(texcoords.GetCount(), 2 * kN * kN - 2);
  EXPECT_TRUE(viewer.GetSet(0).normals.IsEmpty());
  for (std::int64_t i = 0; i < texcoords.GetCount(); ++i)
    for (float t : texcoords[i].t) ASSERT_NEAR(t, 0.5f, 1e-6f);
  // A range of no width puts every value at the ramp's start instead of dividing by zero.
  record.rangeMin = record.rangeMax = 30;
  viewer.SetViewParameters(record);
  ASSERT_TRUE(viewer.CalculateViewArrays());
  EXPECT_EQ(viewer.GetSet(0).texcoords[0].t[0], 0.0f);
}

}  // namespace
}  // namespace qtrp
