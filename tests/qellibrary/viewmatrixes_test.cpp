/*
 * Compares computed window positions with what OpenGL draws, and checks how matrices are read from
 * and loaded into a context. ViewMatrixes holds a snapshot of projection, model-view and viewport;
 * Initialize() fills it, Project() calculates from it without a context, and Load() puts the
 * matrices back. ScopedModelTransform changes the current projection between Apply() and
 * Restore(), so a snapshot meant for Project() has to be taken before Apply(). Both refuse to work
 * off the main thread.
 */
#include "qellibrary/opengl/viewmatrixes.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>

#include "qellibrary/log/log.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace qel {
namespace {

// Counts lines in the first log file, so a test can compare the numbers before and after a call
// that should report.
std::size_t ErrorLineCount() {
  const std::string log = test::ReadFile(LogFilePaths()[0]);
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

Matrix4d Scaling(double factor) {
  Matrix4d m;
  m.e[0] = m.e[5] = m.e[10] = factor;
  return m;
}

ViewMatrixes Screen(int width, int height) {
  ViewMatrixes view;
  view.viewportOrigin = {0, 0};
  view.viewportSize = {width, height};
  return view;
}

Matrix4d CurrentMatrix(GLenum which) {
  Matrix4d m;
  glGetDoublev(which, m.e.data());
  return m;
}

void ExpectNear(const TPoint3d<double>& actual, const TPoint3d<double>& expected, double tolerance = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(ViewMatrixes, ProjectsThroughTheProjectionAloneWithYFromTheTop) {
  ViewMatrixes view = Screen(800, 600);
  view.modelView = Scaling(5);      // takes no part
  view.viewportOrigin = {100, 50};  // neither does this
  const TransformWithInverse identity;
  struct Case {
    TPoint3d<double> point;
    TPoint3d<double> window;
  };
  // The range -1 to 1 maps onto the viewport: x = 1 gives (1 + 1) / 2 * 800 = 800, y is flipped so
  // that 1 gives 0, and depth goes from 0 to 1.
  const Case cases[] = {
      {{0, 0, 0}, {400, 300, 0.5}},
      {{1, 1, 0}, {800, 0, 0.5}},
      {{-1, -1, -1}, {0, 600, 0}},
  };
  for (const Case& c : cases) {
    TPoint3d<double> window;
    view.Project(c.point, window, {}, identity);
    ExpectNear(window, c.window);
  }
}

TEST(ViewMatrixes, ProjectMovesByTheInverseTransformThenTheOrigin) {
  ViewMatrixes view = Screen(200, 100);
  view.projection = Scaling(0.001);
  const TransformWithInverse shift(Matrix4d::Translation(10, 0, 0));
  TPoint3d<double> window;
  // Survey coordinates: the point lands where (500010, 4000000) − (10, 0) − origin does.
  const TPoint3d<double> origin{500000, 4000000, 0};
  // The moves leave (100, 50, 0), which the projection scales to (0.1, 0.05). That gives x = 1.1 /
  // 2 * 200 = 110 and y = 0.95 / 2 * 100 = 47.5.
  view.Project({500010 + 100, 4000000 + 50, 0}, window, origin, shift);
  ExpectNear(window, {100 + 0.1 / 2 * 200, 100 - (0.05 / 2 * 100 + 50), 0.5});
}

TEST(ViewMatrixes, ProjectHandlesZeroAndNegativeW) {
  ViewMatrixes view = Screen(800, 600);
  view.projection.e[15] = 0;  // w = 0 for every point with z = 0
  TPoint3d<double> window;
  // Nothing can be divided by a zero w, so the moved point itself comes back, without mapping to
  // the viewport.
  view.Project({3, 4, 0}, window, {}, TransformWithInverse{});
  ExpectNear(window, {3, 4, 0});

  view.projection.e[15] = -1;  // behind the eye: x and y keep their side, z leaves 0..1
  // Positive x and y must still end up right of and above the centre (400, 300); dividing by the
  // signed w would mirror them.
  view.Project({0.5, 0.5, 3}, window, {}, TransformWithInverse{});
  EXPECT_GT(window.x, 400);
  EXPECT_LT(window.y, 300);
  EXPECT_FALSE(window.z >= 0 && window.z <= 1);
}

// The fixed values catch a change in which members are hashed or in what order, which the
// comparisons between two hashes could miss.
TEST(ViewMatrixes, HashCoversMatricesAndViewportButNotValid) {
  ViewMatrixes view;
  // Folded by hand from the FNV-1a bytes of the reset record.
  EXPECT_EQ(view.GetHash(), 0x7b5e5c8bf52f0bf9ull);
  EXPECT_EQ(Screen(800, 600).GetHash(), 0x9ae5c7b3f9524169ull);

  ViewMatrixes same = view;
  same.valid = 1;
  EXPECT_EQ(same.GetHash(), view.GetHash());
  ViewMatrixes moved = view;
  moved.modelView.e[12] = 1;
  EXPECT_NE(moved.GetHash(), view.GetHash());
  ViewMatrixes swapped = Screen(600, 800);
  EXPECT_NE(swapped.GetHash(), Screen(800, 600).GetHash());
}

TEST(ViewMatrixes, InitializeReadsOnlyOnTheMainThread) {
  ViewMatrixes view;
  // The odd 7, like the result preset to true, shows whether the refused call touched anything.
  view.valid = 7;
  const std::size_t before = ErrorLineCount();
  bool result = true;
  std::thread([&] { result = view.Initialize(); }).join();
  EXPECT_FALSE(result);
  EXPECT_EQ(view.valid, 7);
  EXPECT_TRUE(view.projection.IsIdentity());
  EXPECT_EQ(ErrorLineCount(), before + 1);
}

TEST(ViewMatrixes, InitializeAndLoadCarryTheContextsMatrices) {
  test::HeadlessGl gl(32, 16);
  QEL_REQUIRE_GL(gl);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-2, 2, -1, 1, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslated(0.5, 0, 0);

  ViewMatrixes view;
  ASSERT_TRUE(view.Initialize());
  EXPECT_EQ(view.valid, 1);
  EXPECT_EQ(view.projection, CurrentMatrix(GL_PROJECTION_MATRIX));
  EXPECT_EQ(view.modelView, CurrentMatrix(GL_MODELVIEW_MATRIX));
  EXPECT_EQ(view.viewportOrigin, (TPoint2d<int>{0, 0}));
  EXPECT_EQ(view.viewportSize, (TPoint2d<int>{32, 16}));

  // Both matrices are reset and the projection is left selected, so Load() has to restore the two
  // of them and switch back to model-view mode itself.
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  view.Load();
  GLint mode = 0;
  glGetIntegerv(GL_MATRIX_MODE, &mode);
  EXPECT_EQ(mode, GL_MODELVIEW);
  EXPECT_EQ(CurrentMatrix(GL_PROJECTION_MATRIX), view.projection);
  EXPECT_EQ(CurrentMatrix(GL_MODELVIEW_MATRIX), view.modelView);
}

// Finds the one lit pixel of the frame; (-1, -1) when there is none. y counts from the top.
TPoint2d<int> LitPixel(const test::HeadlessGl& gl) {
  // Rows come bottom first, as OpenGL stores them, so in a frame 64 high row 0 is returned as y =
  // 63. Four bytes make a pixel and its first one decides.
  const std::vector<std::uint8_t> pixels = gl.ReadPixels();
  for (int y = 0; y < gl.Height(); ++y)
    for (int x = 0; x < gl.Width(); ++x)
      if (pixels[(std::size_t(y) * gl.Width() + x) * 4] > 128) return {x, gl.Height() - 1 - y};
  return {-1, -1};
}

TEST(ScopedModelTransform, DrawsWhereProjectSaysAndGivesTheHostsMatricesBack) {
  test::HeadlessGl gl(64, 64);
  QEL_REQUIRE_GL(gl);
  // The camera lies in the projection matrix, the model-view stays the identity.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glFrustum(-1, 1, -1, 1, 1, 100);
  glRotated(10, 0, 0, 1);
  glTranslated(0, 0, -20);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  const Matrix4d hostProjection = CurrentMatrix(GL_PROJECTION_MATRIX);

  Matrix4d transform = Matrix4d::Translation(-3, 2, 0);
  transform.RotateZ(30);
  // OpenGL transforms in single precision, so the origin stays moderate here.
  const TPoint3d<double> origin{1000, 2000, 100};
  // Undoing the transform and subtracting the origin leaves (4.2, 2.7, 1). The camera shift of -20
  // puts it at depth 19, between the near plane at 1 and the far plane at 100.
  const TPoint3d<double> world = transform.Transformed(origin + TPoint3d<double>{4.2, 2.7, 1});

  ViewMatrixes view;
  // Project() applies the transform and origin on its own, so the matrices have to be read before
  // Apply() changes them; otherwise both would count twice.
  ASSERT_TRUE(view.Initialize());
  TPoint3d<double> expected;
  view.Project(world, expected, origin, TransformWithInverse(transform));

  ScopedModelTransform model;
  ASSERT_TRUE(model.Apply(transform, origin));
  EXPECT_TRUE(model.IsApplied());
  // The transform goes into the projection matrix, and the model-view matrix stays as the host set
  // it.
  EXPECT_EQ(CurrentMatrix(GL_MODELVIEW_MATRIX), view.modelView);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glColor3ub(255, 255, 255);
  glBegin(GL_POINTS);
  glVertex3d(world.x, world.y, world.z);
  glEnd();
  glFinish();
  // The host's projection is restored before the checks; the drawn pixels stay in the frame.
  model.Restore();

  const TPoint2d<int> lit = LitPixel(gl);
  ASSERT_NE(lit.x, -1) << "the point is off screen";
  // A pixel's centre lies half a unit past its index, hence the 0.5; one pixel of tolerance allows
  // for rasterization and single precision.
  EXPECT_LE(std::fabs(lit.x + 0.5 - expected.x), 1.0);
  EXPECT_LE(std::fabs(lit.y + 0.5 - expected.y), 1.0);
  EXPECT_EQ(CurrentMatrix(GL_PROJECTION_MATRIX), hostProjection);

  // A second restore loads nothing: what the host set since stays.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  model.Restore();
  EXPECT_TRUE(CurrentMatrix(GL_PROJECTION_MATRIX).IsIdentity());
}

TEST(ScopedModelTransform, OffTheMainThreadLoadsNothing) {
  std::thread([] {
    test::HeadlessGl gl(8, 8);
    // Without a context on this thread the test ends here without checking anything.
    if (!gl.Ok()) return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 8, 0, 8, -1, 1);
    const Matrix4d hostProjection = CurrentMatrix(GL_PROJECTION_MATRIX);
    {
      ScopedModelTransform model;
      EXPECT_FALSE(model.Apply(Matrix4d::Translation(1, 2, 3), {10, 20, 30}));
      EXPECT_FALSE(model.IsApplied());
      EXPECT_EQ(CurrentMatrix(GL_PROJECTION_MATRIX), hostProjection);
      // Restoring after a refused Apply() must load nothing; the check after the block covers the
      // destructor as well.
      model.Restore();
    }
    EXPECT_EQ(CurrentMatrix(GL_PROJECTION_MATRIX), hostProjection);
  }).join();
}

}  // namespace
}  // namespace qel
