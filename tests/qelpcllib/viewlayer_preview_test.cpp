#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>

#include "qelpcllib/processing/viewer/viewlayer/previewstate.h"
#include "support/headlessgl.h"
#include "support/support.h"
#include "viewlayer_support.h"

namespace qpcd {
namespace {

using test::LevelFile;

const qel::TPoint3d<double> kOrigin{500000, 4000000, 0};

/// One metre per pixel over window x in [left, left + width) of the viewport, y from 0.
void LookAt(double left, int viewportX, int width, int height) {
  glViewport(viewportX, 0, width, height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(left, left + width, 0, height, -100, 100);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

int VisibleCount(const PreviewState& p, int* maxX = nullptr) {
  int n = 0;
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y)
      if (p.IsVisible(x, y)) {
        ++n;
        if (maxX) *maxX = std::max(*maxX, x);
      }
  return n;
}

/// The 8 x 8 level file seen in a headless 100 x 80 window, one metre a pixel from the origin.
class PreviewDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_GL(gl);
    p.file = &file;
    LookAt(0, 0, 100, 80);
  }

  qel::test::HeadlessGl gl{100, 80};
  LevelFile file;
  PreviewState p;
};

TEST_F(PreviewDrawing, FindsTheBlocksOnScreenAndSkipsAnUnchangedView) {
  const std::uint8_t flags = 0;
  ASSERT_EQ(p.DrawPreview(nullptr, kOrigin, {}, 0, &flags), PreviewResult::Refreshed);
  EXPECT_EQ(VisibleCount(p), 64);
  // A 10 m block spans 10 window units: log2(128 / 10) in uniform mode.
  EXPECT_NEAR(p.blockValues.At(3, 3), std::log2(12.8), 1e-6);  // OpenGL keeps float matrices
  EXPECT_EQ(p.DrawPreview(nullptr, kOrigin, {}, 0, &flags), PreviewResult::Unchanged);

  // An offset viewport still sees the blocks under it: x 0..40 m.
  LookAt(0, 60, 40, 80);
  ASSERT_EQ(p.DrawPreview(nullptr, kOrigin, {}, 0, &flags), PreviewResult::Refreshed);
  int maxX = -1;
  const int offsetView = VisibleCount(p, &maxX);
  EXPECT_EQ(offsetView, 4 * 8 + (maxX == 4 ? 8 : 0));
  EXPECT_LE(maxX, 4);

  // Frozen: nothing changes although the view moved.
  const std::uint8_t frozen = PreviewViewerFlag::Freeze;
  LookAt(0, 0, 100, 80);
  EXPECT_EQ(p.DrawPreview(nullptr, kOrigin, {}, 0, &frozen), PreviewResult::Unchanged);
  EXPECT_EQ(VisibleCount(p), offsetView);

  LookAt(5000, 0, 100, 80);
  EXPECT_EQ(p.DrawPreview(nullptr, kOrigin, {}, 0, &flags), PreviewResult::NothingVisible);
}

TEST_F(PreviewDrawing, DistancesOfVisibleBlockCentresThroughTheFileMatrix) {
  const std::uint8_t flags = 0;
  // Centre of block (2, 3): (500025, 4000035, 0.5).
  ASSERT_EQ(p.DrawPreview(nullptr, kOrigin, {500025, 4000035, 10.5}, PreviewOption::Distances, &flags),
            PreviewResult::Refreshed);
  EXPECT_DOUBLE_EQ(p.blockValues.At(2, 3), 10.0);
  EXPECT_DOUBLE_EQ(p.blockValues.At(2, 4), std::sqrt(200.0));

  // The file's matrix moves data 1000 m east: centres are mapped back by its inverse.
  file.matrix = qel::Matrix4d::Translation(1000, 0, 0);
  ASSERT_TRUE(p.CalculateBlockDistances({499025, 4000035, 10.5}));
  EXPECT_DOUBLE_EQ(p.blockValues.At(2, 3), 10.0);
}

TEST_F(PreviewDrawing, TakesOverANewHostSelectionWithoutAViewChange) {
  const std::uint8_t flags = 0;
  Selection host;
  host.SelectAll(file, 0, SelectValue::Inside);
  ASSERT_EQ(p.DrawPreview(&host, kOrigin, {}, PreviewOption::FollowHostSelection, &flags),
            PreviewResult::Refreshed);
  EXPECT_EQ(VisibleCount(p), 64);
  const std::uint64_t before = p.stateHash;

  // The host's region now keeps only x below 30 m.
  const Selection::Polygon region = RectangleToPolygon({{500000, 4000000}, {500030, 4000080}});
  ASSERT_TRUE(host.SelectRange(ShapeKind::XyPolygon, region, 0, file, false, 1, {}));
  ASSERT_EQ(p.DrawPreview(&host, kOrigin, {}, PreviewOption::FollowHostSelection, &flags),
            PreviewResult::Refreshed);
  EXPECT_NE(p.stateHash, before);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y)
      if (x != 3) {  // column 3 touches the border
        EXPECT_EQ(p.IsVisible(x, y), x < 3) << x << "," << y;
      }
  EXPECT_EQ(p.DrawPreview(&host, kOrigin, {}, PreviewOption::FollowHostSelection, &flags),
            PreviewResult::Unchanged);

  // Leaving the host's selection selects every block again.
  ASSERT_EQ(p.DrawPreview(&host, kOrigin, {}, 0, &flags), PreviewResult::Refreshed);
  EXPECT_EQ(VisibleCount(p), 64);
}

TEST_F(PreviewDrawing, BoxesAreColouredByTheirValues) {
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glViewport(0, 0, 100, 80);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-0.5, 99.5, -0.5, 79.5, -100, 100);  // pixel centres on whole metres
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const std::uint8_t flags = PreviewViewerFlag::DrawBoxes;
  // Far blocks (large x) get the warm end of the ramp, the near ones the cold end.
  ASSERT_EQ(p.DrawPreview(nullptr, kOrigin, {499000, 4000040, 0}, PreviewOption::Distances, &flags),
            PreviewResult::Refreshed);
  glFinish();
  test::SavePng(qel::test::TempDir() / "preview_boxes.png", gl.ReadPixels(), 100, 80);
  EXPECT_EQ(gl.PixelAt(0, 45), qel::test::Rgba(127, 44, 255));  // left edge of the nearest column
  EXPECT_EQ(gl.PixelAt(80, 5), qel::test::Rgba(255, 52, 0));    // right edge of a farthest block
  EXPECT_EQ(gl.PixelAt(5, 45), qel::test::Rgba(255, 255, 255));
  // Drawn again every frame while boxes are asked for.
  EXPECT_EQ(p.DrawPreview(nullptr, kOrigin, {499000, 4000040, 0}, PreviewOption::Distances, &flags),
            PreviewResult::Refreshed);
}

TEST(PreviewState, ChangeKeys) {
  ViewLayerParameters a, b;
  EXPECT_EQ(SquareMeshParametersHash(a), SquareMeshParametersHash(b));
  EXPECT_EQ(ViewParametersHashFolded(a), ViewParametersHashFolded(b));
  b.enabled = 0;  // not a level setting
  EXPECT_EQ(ViewParametersHashFolded(a), ViewParametersHashFolded(b));
  b.levelLimit = 5;
  EXPECT_NE(ViewParametersHashFolded(a), ViewParametersHashFolded(b));
  b.activePointQualifier.classMask = 3;
  EXPECT_NE(SquareMeshParametersHash(a), SquareMeshParametersHash(b));
  a.levelScale = 0.0, b = a, b.levelScale = -0.0;
  EXPECT_EQ(ViewParametersHashFolded(a), ViewParametersHashFolded(b));
}

}  // namespace
}  // namespace qpcd
