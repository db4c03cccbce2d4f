// The tri-polygon library drawing through its exports into a headless OpenGL context: heights under white
// ambient light carry the ramp's end colours, hidden triangles leave the background, a pick at a window
// position finds the point under it, and a cross section is drawn in its own frame.

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "libraries/failurelines.h"
#include "libraries/tripolygon_support.h"
#include "support/headlessgl.h"

namespace tripolygon {
namespace {

using qel::test::Rgba;

constexpr double kX = 500000, kY = 4000000;
constexpr int kN = 8;

class TriPolygonViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelTriPolygon.so not built";
    QEL_REQUIRE_GL(gl);
    const fs::path dir = qel::test::TestFolder();
    std::vector<FilePoint> points;
    std::vector<FileTriangle> triangles;
    // Height = x offset; the cell (2, 5) hidden.
    Grid(kN, kX, kY, 1.0, [](double x, double) { return x - kX; }, points, triangles);
    triangles[2 * (5 * kN + 2)].flags = triangles[2 * (5 * kN + 2) + 1].flags = 1;
    id = lib.Open(WriteQtpl(dir / "slope.qtpl", points, triangles));
    ASSERT_GE(id, 0);
    ASSERT_TRUE(lib.SelectTriPolygonsFile(id));
  }
  void TearDown() override {
    if (lib.Loaded() && id >= 0) lib.CloseTriPolygonsFile(id);
  }
  /// A top view of 8 pixels a metre from `origin`, everything lit by white ambient light alone.
  void BeginFrame() {
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, kN, 0, kN, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat white[4] = {1, 1, 1, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, white);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  static bool Near(std::uint32_t pixel, std::uint8_t r, std::uint8_t g, std::uint8_t b, int tolerance) {
    return std::abs(int(pixel & 0xFF) - r) <= tolerance &&
           std::abs(int((pixel >> 8) & 0xFF) - g) <= tolerance &&
           std::abs(int((pixel >> 16) & 0xFF) - b) <= tolerance;
  }

  TriPolygon lib;
  qel::test::HeadlessGl gl{64, 64};
  std::int32_t id = -1;
};

TEST_F(TriPolygonViewTest, HeightsCarryTheRampsEndColoursAndAPickFindsThePointUnderTheWindowPosition) {
  // A two-stop ramp from blue to red over [0, 8].
  const tp::RampColor stops[2] = {{{0, 0, 255}, 1, 0.0}, {{255, 0, 0}, 1, 8.0}};
  ASSERT_TRUE(lib.SetColorRamp(-1, stops, 2));
  tp::ViewParameters record;
  record.colorMode = 2;
  record.rangeMin = 0;
  record.rangeMax = kN;
  record.defaultColor = {255, 255, 255};
  ASSERT_TRUE(lib.SetViewParameters(&record));
  BeginFrame();
  const double origin[3] = {kX, kY, 0};
  ASSERT_TRUE(lib.View(id, origin, 0));  // also stores the matrices for screen picks
  glFinish();
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));  // given back as the host had it
  EXPECT_TRUE(Near(gl.PixelAt(0, 10), 0, 0, 255, 10)) << std::hex << gl.PixelAt(0, 10);
  EXPECT_TRUE(Near(gl.PixelAt(63, 10), 255, 0, 0, 10)) << std::hex << gl.PixelAt(63, 10);
  EXPECT_TRUE(Near(gl.PixelAt(32, 10), 128, 0, 127, 10)) << std::hex << gl.PixelAt(32, 10);
  EXPECT_EQ(gl.PixelAt(8 * 2 + 4, 8 * 5 + 4), Rgba(0, 0, 0));

  // Window positions count from the top.
  const tp::Point3d viewOrigin{kX, kY, 0};
  tp::TriPolygonPoint picked{};
  ASSERT_TRUE(lib.SelectPointFromScreen({28, 64 - 44}, 0, &viewOrigin, 0, &picked));
  EXPECT_NEAR(picked.x, kX + 3.5, 1e-6);
  EXPECT_NEAR(picked.y, kY + 5.5, 1e-6);
  EXPECT_NEAR(picked.z, 3.5, 1e-6);
  // Over the hidden cell there is nothing to pick.
  EXPECT_FALSE(lib.SelectPointFromScreen({20, 64 - 44}, 0, &viewOrigin, 0, &picked));
}

TEST_F(TriPolygonViewTest, ACrossSectionIsDrawnInItsOwnFrame) {
  const double line[4] = {kX, kY + 3.5, kX + kN, kY + 3.5};
  ASSERT_TRUE(lib.CalculateCrossSection(2, line, 0, nullptr));
  BeginFrame();
  glDisable(GL_COLOR_MATERIAL);
  const double offset[3] = {0, 0, 0};
  tp::ViewParameters record;  // the points' colours
  ASSERT_TRUE(lib.ViewCrossSection(2, offset, 3, &record));
  glFinish();
  // Station s lies at height s: the diagonal of the view, in the points' colour.
  EXPECT_EQ(gl.PixelAt(32, 32), Rgba(10, 20, 30));
  EXPECT_EQ(gl.PixelAt(8, 56), Rgba(0, 0, 0));

  // Heights go through the height ramp, and a new ramp shows at the next drawing.
  const tp::RampColor blueToRed[2] = {{{0, 0, 255}, 1, 0.0}, {{255, 0, 0}, 1, 8.0}};
  ASSERT_TRUE(lib.SetColorRamp(-1, blueToRed, 2));
  record.colorMode = 2;
  record.rangeMin = 0;
  record.rangeMax = kN;
  record.defaultColor = {255, 255, 255};
  BeginFrame();
  glDisable(GL_COLOR_MATERIAL);
  ASSERT_TRUE(lib.ViewCrossSection(2, offset, 3, &record));
  glFinish();
  EXPECT_TRUE(Near(gl.PixelAt(32, 32), 128, 0, 127, 10)) << std::hex << gl.PixelAt(32, 32);
  const tp::RampColor green[2] = {{{0, 255, 0}, 1, 0.0}, {{0, 255, 0}, 1, 8.0}};
  ASSERT_TRUE(lib.SetColorRamp(-1, green, 2));
  BeginFrame();
  glDisable(GL_COLOR_MATERIAL);
  ASSERT_TRUE(lib.ViewCrossSection(2, offset, 3, &record));
  glFinish();
  EXPECT_EQ(gl.PixelAt(32, 32), Rgba(0, 255, 0));
}

// The file and its cross section hand the host its drawing state back, and draw in their own colours
// whatever arrays the host left on.
TEST_F(TriPolygonViewTest, FramesLeaveTheHostsDrawingStateAsTheyFoundIt) {
  const qel::test::HostDrawingState host;
  tp::ViewParameters record;  // the points' colours
  ASSERT_TRUE(lib.SetViewParameters(&record));
  BeginFrame();
  host.Set();
  const double origin[3] = {kX, kY, 0};
  ASSERT_TRUE(lib.View(id, origin, 0));
  glFinish();
  EXPECT_EQ(host.Changed(), "") << "file";
  EXPECT_EQ(gl.PixelAt(4, 4), Rgba(10, 20, 30));
  const double line[4] = {kX, kY + 3.5, kX + kN, kY + 3.5};
  ASSERT_TRUE(lib.CalculateCrossSection(2, line, 0, nullptr));
  BeginFrame();
  glDisable(GL_COLOR_MATERIAL);
  host.Set();
  const double offset[3] = {0, 0, 0};
  ASSERT_TRUE(lib.ViewCrossSection(2, offset, 3, &record));
  glFinish();
  EXPECT_EQ(host.Changed(), "") << "cross section";
  EXPECT_EQ(gl.PixelAt(32, 32), Rgba(10, 20, 30));
}

// A frame that shows nothing of the file is a success, frame after frame, with nothing drawn or logged.
TEST_F(TriPolygonViewTest, FramesWithNothingInViewSucceedEveryTime) {
  tp::ViewParameters record;
  ASSERT_TRUE(lib.SetViewParameters(&record));
  const double origin[3] = {kX, kY, 0};
  for (const qel::test::EmptyView empty : qel::test::kEmptyViews) {
    SCOPED_TRACE(qel::test::Name(empty));
    gl.TopViewAround(kN, 0.5f);
    ASSERT_TRUE(lib.View(id, origin, 0));
    EXPECT_FALSE(gl.AllPixels(0.5f));  // the triangles in view
    const qel::test::ErrorLogMark mark;
    EXPECT_EQ(gl.FramesOfNothingFault(empty, kN, 0.5f, [&] { return lib.View(id, origin, 0); }), "");
    const std::vector<qel::test::LogLine> lines = mark.LinesSince();
    EXPECT_TRUE(lines.empty()) << lines.front().text;
  }
}

// A cross section of width 0 or less is drawn with the thinnest lines and leaves the host no OpenGL error.
TEST_F(TriPolygonViewTest, ACrossSectionOfNoWidthLeavesNoOpenGlError) {
  const double line[4] = {kX, kY + 3.5, kX + kN, kY + 3.5};
  ASSERT_TRUE(lib.CalculateCrossSection(2, line, 0, nullptr));
  const double offset[3] = {0, 0, 0};
  tp::ViewParameters record;
  for (const float width : {0.0f, -1.0f, NAN}) {
    SCOPED_TRACE(width);
    BeginFrame();
    glDisable(GL_COLOR_MATERIAL);
    EXPECT_TRUE(lib.ViewCrossSection(2, offset, width, &record));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(gl.PixelAt(32, 32), Rgba(10, 20, 30));
  }
}

}  // namespace
}  // namespace tripolygon
