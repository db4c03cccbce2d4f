// The contour viewer through the View export, drawing into a headless OpenGL context: minor contours in the
// Base colour, index contours in the Extra colour, the visible-only flag, the drawn-contour flags of
// crossed points and the viewers' memory figures.

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "libraries/contours_support.h"
#include "libraries/failurelines.h"
#include "support/headlessgl.h"

namespace contours {
namespace {

constexpr double kCx = 500000, kCy = 4000000;

/// Level k + 1 of half side 2 + 2 k: levels 5 and 10 (half sides 10 and 20) are index contours.
double HalfSide(int level) { return 2 + 2.0 * level; }

class ContoursViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelContours.so not built";
    QEL_REQUIRE_GL(gl);
    dir = qel::test::TestFolder();
    id = lib.MakeLevels(dir / "squares.qctr", 10,
                        [](std::uint32_t k) { return Square(kCx, kCy, HalfSide(static_cast<int>(k))); });
    ASSERT_NE(id, kNoId);
  }
  void TearDown() override {
    if (lib.Loaded()) lib.close(static_cast<std::int32_t>(id));
  }
  /// A top view of one metre a pixel centred on the squares: world (kCx + i, kCy + j) lies at the centre of
  /// pixel (32 + i, 32 + j).
  bool Draw(std::uint8_t flags = 0) {
    gl.TopViewAround(32, 1);
    const double origin[3] = {kCx - 0.5, kCy - 0.5, 0}, eye[3] = {kCx, kCy, 100};
    const bool drawn = lib.view(id, origin, eye, flags);
    glFinish();
    return drawn;
  }
  /// In place of the squares: levels 50 to 500 (minor 50, index 200) on squares of half side 2 + 2 k with a
  /// point every metre, which gives the file two zoom levels; made, opened and selected.
  bool OpenFifty() {
    std::vector<Route> routes;
    std::vector<double> levels;
    for (std::uint32_t k = 0; k < 10; ++k) {
      routes.push_back({DenseSquare(kCx, kCy, HalfSide(static_cast<int>(k))), k, true});
      levels.push_back(50.0 * (k + 1));
    }
    if (!lib.Make(dir / "fifty.qctr", levels, routes)) return false;
    lib.close(static_cast<std::int32_t>(id));
    id = lib.Open(dir / "fifty.qctr");
    return lib.select(id);
  }
  std::uint32_t At(int i) const { return gl.PixelAt(32 + i, 32); }
  std::wstring Statistics() const {
    std::vector<wchar_t> buffer(4096);
    return lib.statistics(buffer.data(), 4095) ? std::wstring(buffer.data()) : std::wstring();
  }

  qel::test::HeadlessGl gl{64, 64};
  Contours lib;
  fs::path dir;
  std::uint32_t id = kNoId;
};

TEST_F(ContoursViewTest, MinorAndIndexContoursShowInTheirSetsColours) {
  const QelContours::QctrViewParameters contour{{0, 0, 255}, {255, 0, 0}, {}, 1, 1, 1, 0, 2, 0, 0};
  const QelContours::QctrZoomParameters zoom{-1, -1, 1, {}, 1.0};
  ASSERT_TRUE(lib.setViewParameters(&contour, &zoom));
  const QelContours::Point3d onIndex{kCx + 10, kCy, 5}, beside{kCx + 10, kCy, 5.5};
  const QelContours::Point3d points[2] = {onIndex, beside};
  std::uint8_t flags[2] = {7, 7};
  lib.viewFlags(id, points, 2, flags);  // nothing drawn yet: nothing changes
  EXPECT_EQ(flags[0], 7);

  ASSERT_TRUE(Draw());
  const std::uint32_t white = qel::test::Rgba(255, 255, 255), red = qel::test::Rgba(255, 0, 0),
                      blue = qel::test::Rgba(0, 0, 255);
  for (int level = 0; level < 10; ++level) {
    const int r = static_cast<int>(HalfSide(level));
    const std::uint32_t expected = (level + 1) % 5 == 0 ? red : blue;
    EXPECT_EQ(At(r), expected) << level;
    EXPECT_EQ(At(-r), expected) << level;
    EXPECT_EQ(At(r + 1), white) << level;
  }
  flags[0] = flags[1] = 0;
  lib.viewFlags(id, points, 2, flags);
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);

  // With the visible-only flag the invisible Extra set is left out; without it both sets are drawn.
  ASSERT_TRUE(Draw(static_cast<std::uint8_t>(QelContours::ViewFlag::VisibleOnly)));
  EXPECT_EQ(At(10), white);
  EXPECT_EQ(At(12), blue);
  ASSERT_TRUE(Draw());
  EXPECT_EQ(At(10), red);

  const std::wstring stats = Statistics();
  EXPECT_NE(stats.find(L"Qctr File Count: 1\r\n"), std::wstring::npos) << stats.size();
  EXPECT_NE(stats.find(L"File name: squares\n"), std::wstring::npos);
  EXPECT_EQ(stats.find(L"Used Memory: 0.00 B\r\n"), std::wstring::npos);  // buffers are counted
  lib.removeRedundant();                                                  // far below the limit: nothing goes
  ASSERT_TRUE(Draw());
  EXPECT_EQ(At(20), red);

  EXPECT_FALSE(lib.view(id + 5, nullptr, nullptr, 0));
  lib.close(static_cast<std::int32_t>(id));
  id = kNoId;
  EXPECT_NE(Statistics().find(L"Used Memory: 0.00 B\r\n"), std::wstring::npos);
}

// A frame hands the host its drawing state back, and draws in its own colours whatever arrays the host left
// on.
TEST_F(ContoursViewTest, FramesLeaveTheHostsDrawingStateAsTheyFoundIt) {
  const qel::test::HostDrawingState host;
  const QelContours::QctrViewParameters contour{{0, 0, 255}, {255, 0, 0}, {}, 1, 1, 1, 0, 2, 0, 0};
  const QelContours::QctrZoomParameters zoom{-1, -1, 1, {}, 1.0};
  ASSERT_TRUE(lib.setViewParameters(&contour, &zoom));
  for (const std::uint8_t flags :
       {std::uint8_t{0}, static_cast<std::uint8_t>(QelContours::ViewFlag::VisibleOnly)}) {
    SCOPED_TRACE(int(flags));
    gl.TopViewAround(32, 1);
    host.Set();
    const double origin[3] = {kCx - 0.5, kCy - 0.5, 0}, eye[3] = {kCx, kCy, 100};
    ASSERT_TRUE(lib.view(id, origin, eye, flags));
    glFinish();
    EXPECT_EQ(host.Changed(), "");
    EXPECT_EQ(At(2), qel::test::Rgba(0, 0, 255));
  }
}

TEST_F(ContoursViewTest, AnIndexContourThatIsMinorAtACoarserZoomStillShowsAsIndexContour) {
  // At zoom 1 the intervals double, so 200 is a minor contour there.
  ASSERT_TRUE(OpenFifty());
  QelContours::QctrConstants c{};
  ASSERT_TRUE(lib.constants(&c));
  ASSERT_EQ(c.zoomCount, 2);
  const QelContours::QctrViewParameters contour{{0, 0, 255}, {255, 0, 0}, {}, 1, 1, 1, 1, 2, 0, 0};
  // By distance, with a large scale, the one block is drawn at zoom 0.
  const QelContours::QctrZoomParameters zoom{-1, -1, 1, {}, 1000.0};
  ASSERT_TRUE(lib.setViewParameters(&contour, &zoom));
  ASSERT_TRUE(Draw(static_cast<std::uint8_t>(QelContours::ViewFlag::Distances)));
  const std::uint32_t red = qel::test::Rgba(255, 0, 0), blue = qel::test::Rgba(0, 0, 255);
  ASSERT_EQ(At(static_cast<int>(HalfSide(0))), blue) << "level 50 is drawn only at zoom 0";
  for (int k = 0; k < 10; ++k) {
    const int height = 50 * (k + 1);
    EXPECT_EQ(At(static_cast<int>(HalfSide(k))), height % 200 == 0 ? red : blue) << height;
  }
}

TEST_F(ContoursViewTest, FarBlocksShowOnlyTheCoarseLevelsUnlessTheDetailFactorIsLarge) {
  // Level 50 shows only where a block is drawn at zoom 0; 100 shows at both zoom levels.
  ASSERT_TRUE(OpenFifty());
  const QelContours::QctrViewParameters contour{{0, 0, 255}, {255, 0, 0}, {}, 1, 1, 1, 1, 2, 0, 0};
  const std::uint32_t white = qel::test::Rgba(255, 255, 255), blue = qel::test::Rgba(0, 0, 255);
  // The zoom levels are chosen again when the view changes; a new origin height changes it, and the top view
  // looks the same from any height.
  double originHeight = 0;
  const struct {
    double height, factor;  // of the eye above the squares; of the zoom-level record
    bool finest;            // level 50 drawn
  } cases[] = {{100, 1, true}, {1e5, 1, false}, {1e5, 1e6, true}, {1e10, 1e6, false}};
  for (const auto& c : cases) {
    const QelContours::QctrZoomParameters zoom{-1, -1, 1, {}, c.factor};
    ASSERT_TRUE(lib.setViewParameters(&contour, &zoom));
    gl.TopViewAround(32, 1);
    const double origin[3] = {kCx - 0.5, kCy - 0.5, ++originHeight}, eye[3] = {kCx, kCy, c.height};
    ASSERT_TRUE(lib.view(id, origin, eye, static_cast<std::uint8_t>(QelContours::ViewFlag::Distances)));
    glFinish();
    EXPECT_EQ(At(static_cast<int>(HalfSide(0))), c.finest ? blue : white) << c.height << " " << c.factor;
    EXPECT_EQ(At(static_cast<int>(HalfSide(1))), blue) << c.height << " " << c.factor;  // 100 at zoom 1
  }
}

// A frame that shows nothing of the file is a success, frame after frame, with nothing drawn or logged.
TEST_F(ContoursViewTest, FramesWithNothingInViewSucceedEveryTime) {
  const double origin[3] = {kCx - 0.5, kCy - 0.5, 0}, eye[3] = {kCx, kCy, 100};
  for (const std::uint8_t flags :
       {std::uint8_t{0}, static_cast<std::uint8_t>(QelContours::ViewFlag::Distances)}) {
    for (const qel::test::EmptyView empty : qel::test::kEmptyViews) {
      SCOPED_TRACE(std::string(qel::test::Name(empty)) + ", flags " + std::to_string(flags));
      ASSERT_TRUE(Draw(flags));
      EXPECT_FALSE(gl.AllPixels(1));  // the contours in view
      const qel::test::ErrorLogMark mark;
      EXPECT_EQ(gl.FramesOfNothingFault(empty, 32, 1, [&] { return lib.view(id, origin, eye, flags); }), "");
      const std::vector<qel::test::LogLine> lines = mark.LinesSince();
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    }
  }
}

// Widths of 0 or less draw the thinnest lines, and leave the host no OpenGL error.
TEST_F(ContoursViewTest, WidthsBelowTheSmallestLeaveNoOpenGlError) {
  const QelContours::QctrZoomParameters zoom{-1, -1, 1, {}, 1.0};
  for (const float width : {0.0f, -1.0f, NAN}) {
    SCOPED_TRACE(width);
    const QelContours::QctrViewParameters contour{{0, 0, 255}, {255, 0, 0}, {}, width, width, 1, 1, 2, 0, 0};
    ASSERT_TRUE(lib.setViewParameters(&contour, &zoom));
    ASSERT_TRUE(Draw());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(At(static_cast<int>(HalfSide(1))), qel::test::Rgba(0, 0, 255));  // one pixel wide
    EXPECT_EQ(At(static_cast<int>(HalfSide(4))), qel::test::Rgba(255, 0, 0));
  }
}

TEST_F(ContoursViewTest, StatisticsFitExactlyOrFail) {
  std::vector<wchar_t> buffer(4096);
  ASSERT_TRUE(lib.statistics(buffer.data(), 4095));
  const std::wstring text(buffer.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<wchar_t> exact(static_cast<std::size_t>(length) + 1, L'x');
  EXPECT_TRUE(lib.statistics(exact.data(), length));
  EXPECT_EQ(std::wstring(exact.data()), text);
  std::vector<wchar_t> small(static_cast<std::size_t>(length), L'x');
  EXPECT_FALSE(lib.statistics(small.data(), length - 1));
  EXPECT_EQ(small[0], L'x');
}

}  // namespace
}  // namespace contours
