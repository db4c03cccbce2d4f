// The big-raster viewer through the View export, drawing into a headless OpenGL context.

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/failurelines.h"
#include "support/headlessgl.h"

namespace bigraster {
namespace {

class BigRasterViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelBigRaster.so not built";
    QEL_REQUIRE_GL(gl);
    dir = qel::test::TestFolder();
  }

  /// A top view with one world unit a pixel: window pixel (x, y) shows world (x + 0.5, y + 0.5) - origin.
  void TopView(int x, int y, int width, int height) {
    glViewport(x, y, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }

  bool Draw(std::uint32_t id, std::uint8_t flags = 0) {
    const QelBigRaster::Point3d origin{1000, 2000, 0}, eye{1032, 2032, 50};
    const bool drawn = lib.view(id, &origin, &eye, flags);
    glFinish();
    return drawn;
  }

  /// Makes a file of `image` at (1000, 2000) with pixels of 1 and opens it with nearest filtering.
  std::uint32_t MakeAndOpen(const Image& image, const std::string& name, bool alpha = false) {
    WriteImage(dir / (name + ".tif"), image, 1000, 2000 + image.height, 1.0, alpha);
    EXPECT_TRUE(lib.Make({dir / (name + ".tif")}, dir / "view.qras"));
    const std::uint32_t id = lib.Open(dir / "view.qras");
    const QelBigRaster::ViewParameters nearest{0, 0, 0};
    EXPECT_TRUE(lib.select(id) && lib.setViewParameters(&nearest));
    return id;
  }

  void ExpectShows(const Image& image, int ox, int oy, int width, int height) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = image.At(x, y);
        ASSERT_EQ(gl.PixelAt(ox + x, oy + y), qel::test::Rgba(p[0], p[1], p[2])) << x << "," << y;
      }
  }

  qel::test::HeadlessGl gl{64, 64};
  BigRaster lib;
  fs::path dir;
};

TEST_F(BigRasterViewTest, ATopViewAtOneTexelAPixelReproducesTheImage) {
  const Image image = Pattern(300, 200);
  const std::uint32_t id = MakeAndOpen(image, "a");
  glEnable(GL_DEPTH_TEST);
  TopView(0, 0, 64, 64);
  ASSERT_TRUE(Draw(id));
  ExpectShows(image, 0, 0, 64, 64);
  ASSERT_TRUE(Draw(id, 1));  // by the distance to the eye: a single level is level 0 too
  ExpectShows(image, 0, 0, 64, 64);

  // A viewport away from the window's corner still finds its blocks.
  TopView(32, 32, 32, 32);
  ASSERT_TRUE(Draw(id));
  ExpectShows(image, 32, 32, 32, 32);

  // Outlines leave the host's capabilities as they were.
  QelBigRaster::ViewTestParameters test;
  test.flags = 1;
  lib.setViewTest(&test);
  ASSERT_TRUE(Draw(id));
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));

  EXPECT_FALSE(Draw(7));
  EXPECT_FALSE(lib.view(id, nullptr, nullptr, 0));
}

// A frame, with outlines or without, hands the host its drawing state back and draws the image whatever
// arrays the host left on.
TEST_F(BigRasterViewTest, FramesLeaveTheHostsDrawingStateAsTheyFoundIt) {
  const qel::test::HostDrawingState host;
  const Image image = Pattern(300, 200);
  const std::uint32_t id = MakeAndOpen(image, "state");
  for (const std::uint8_t outlines : {0, 1}) {
    SCOPED_TRACE(int(outlines));
    QelBigRaster::ViewTestParameters test;
    test.flags = outlines;
    lib.setViewTest(&test);
    TopView(0, 0, 64, 64);
    host.Set();
    ASSERT_TRUE(Draw(id));
    EXPECT_EQ(host.Changed(), "");
    if (!outlines) ExpectShows(image, 0, 0, 64, 64);
  }
}

TEST_F(BigRasterViewTest, TheLevelFollowsTheProjectedBlockSize) {
  // A one-pixel checkerboard: black or white at level 0, grey (the mean of four) at level 1.
  Image board(2048, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 2048; ++x) {
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      board.Set(x, y, v, v, v);
    }
  const std::uint32_t id = MakeAndOpen(board, "board");
  ASSERT_EQ(lib.Constants().levelCount, 2);  // (16, 2), then (8, 2)
  auto view = [&](double worldWidth) {
    TopView(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, worldWidth, 0, worldWidth, -10, 10);
    EXPECT_TRUE(Draw(id));
    return gl.PixelAt(10, 10) & 0xFF;
  };
  EXPECT_EQ(view(64) % 255, 0u);   // a block spans 128 pixels: level 0
  EXPECT_EQ(view(128) % 255, 0u);  // 64 pixels: still level 0
  EXPECT_NEAR(view(256), 127, 1);  // 32 pixels: level 1

  QelBigRaster::ViewTestParameters keep;
  keep.flags = 8;  // draw the blocks chosen last time, whatever the view
  lib.setViewTest(&keep);
  EXPECT_NEAR(view(64), 127, 1);
}

TEST_F(BigRasterViewTest, BlocksAreChosenWhereTheyAreDrawnInAnObliqueView) {
  const Image image = Pattern(300, 200);
  const std::uint32_t id = MakeAndOpen(image, "oblique");
  const QelBigRaster::ViewParameters high{0, 0, 1000};  // drawn at z = 1000
  ASSERT_TRUE(lib.setViewParameters(&high));
  TopView(0, 0, 64, 64);
  // x on screen = x + z: the image at z = 1000 is on screen, at z = 0 it would be far to the left.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(1000, 1064, 0, 64, -5000, 5000);
  const GLdouble shear[16] = {1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1};
  glMultMatrixd(shear);
  ASSERT_TRUE(Draw(id));
  ExpectShows(image, 0, 0, 64, 64);
}

TEST_F(BigRasterViewTest, HalfTransparentPixelsAreBlendedOnce) {
  Image image(200, 200);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) image.Set(x, y, 255, 0, 0, 128);
  const std::uint32_t id = MakeAndOpen(image, "half", true);
  TopView(0, 0, 64, 64);
  ASSERT_TRUE(Draw(id));
  const std::uint32_t red = gl.PixelAt(10, 10) & 0xFF;
  EXPECT_NEAR(red, 128, 2);
}

TEST_F(BigRasterViewTest, MakingAgainOverAnOpenFileShowsTheNewImage) {
  const std::uint32_t id = MakeAndOpen(Pattern(300, 200, 1), "first");
  TopView(0, 0, 64, 64);
  ASSERT_TRUE(Draw(id));
  const Image second = Pattern(260, 140, 9);
  WriteImage(dir / "second.tif", second, 1000, 2140, 1.0);
  ASSERT_TRUE(lib.Make({dir / "second.tif"}, dir / "view.qras"));
  TopView(0, 0, 64, 64);
  ASSERT_TRUE(Draw(id));
  ExpectShows(second, 0, 0, 64, 64);
  QelBigRaster::QrasConstants c;
  ASSERT_TRUE(lib.constants(&c));
  EXPECT_EQ(c.range.maxX, 1260);

  // A file that no longer loads stays open but draws nothing.
  std::ofstream(dir / "view.qras", std::ios::trunc) << "not a raster";
  EXPECT_FALSE(lib.Make({dir / "missing.tif"}, dir / "view.qras"));
  EXPECT_FALSE(Draw(id));
  EXPECT_EQ(lib.selected(), id);
}

TEST_F(BigRasterViewTest, AbsentCoarserBlocksDrawAsEmptyOnes) {
  // Two images 4 km apart: the coarser levels hold blocks only above painted ones.
  WriteImage(dir / "a.tif", Pattern(128, 128), 1000, 2128, 1.0);
  WriteImage(dir / "b.tif", Pattern(128, 128, 5), 5000, 6128, 1.0);
  ASSERT_TRUE(lib.Make({dir / "a.tif", dir / "b.tif"}, dir / "far.qras"));
  Pyramid filled(qel::test::ReadFile(dir / "far.qras"));
  filled.FillCoarserLevels();
  std::ofstream(dir / "filled.qras", std::ios::binary) << filled.bytes;
  ASSERT_EQ(lib.Open(dir / "far.qras"), 0u);
  ASSERT_EQ(lib.Open(dir / "filled.qras"), 1u);

  // Windows of the world, relative to (1000, 2000): the whole (level 2), and at 4 world units a pixel
  // (level 1) one over the first image's corner and one between the images; each by the projection and by
  // the distance to the eye.
  struct Window {
    double x, y, side;
    bool showsImage;
  };
  for (const Window w :
       {Window{0, 0, 4128, true}, Window{-100, -100, 256, true}, Window{2000, 2000, 256, false}})
    for (const std::uint8_t flags : {0, 1}) {
      std::vector<std::uint32_t> seen[2];
      for (const std::uint32_t id : {0u, 1u}) {
        TopView(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(w.x, w.x + w.side, w.y, w.y + w.side, -10, 10);
        ASSERT_TRUE(Draw(id, flags));
        for (int y = 0; y < 64; ++y)
          for (int x = 0; x < 64; ++x) seen[id].push_back(gl.PixelAt(x, y));
      }
      EXPECT_TRUE(seen[0] == seen[1]) << w.x << " " << w.side << " flags " << int(flags);
      const bool drawn =
          std::ranges::any_of(seen[0], [](std::uint32_t p) { return p != qel::test::Rgba(0, 0, 0); });
      EXPECT_EQ(drawn, w.showsImage) << w.x << " " << w.side << " flags " << int(flags);
    }
}

TEST_F(BigRasterViewTest, TheBudgetDropsOnlyBlocksOlderThanTheLastTrim) {
  const std::uint32_t id = MakeAndOpen(Pattern(300, 200), "b");
  TopView(0, 0, 64, 64);
  ASSERT_TRUE(Draw(id));  // one block on screen
  EXPECT_NE(lib.Statistics().find(L"Used Memory: 64.00 KB\r\n"), std::wstring::npos);
  ASSERT_TRUE(lib.setMaxBufferBytes(0));
  lib.removeRedundant();  // the block was read since the last trim: it stays
  EXPECT_NE(lib.Statistics().find(L"Used Memory: 64.00 KB\r\n"), std::wstring::npos);
  lib.removeRedundant();
  EXPECT_NE(lib.Statistics().find(L"Used Memory: 0.00 B\r\n"), std::wstring::npos);
  ASSERT_TRUE(Draw(id));  // read again
  EXPECT_TRUE(lib.close(static_cast<std::int32_t>(id)));
  EXPECT_NE(lib.Statistics().find(L"Used Memory: 0.00 B\r\n"), std::wstring::npos);
}

// A frame that shows nothing of the file is a success, frame after frame, with nothing drawn or logged. A
// view in which a block has no size on screen (a 0 x 0 viewport, a projection of zeros) fails with its line
// instead.
TEST_F(BigRasterViewTest, FramesWithNothingInViewSucceedEveryTime) {
  const std::uint32_t id = MakeAndOpen(Pattern(64, 64), "empty");
  const QelBigRaster::Point3d origin{1032, 2032, 0}, eye{1032, 2032, 50};
  for (const std::uint8_t flags : {0, 1}) {
    for (const qel::test::EmptyView empty : qel::test::kEmptyViews) {
      if (empty == qel::test::EmptyView::NoViewport || empty == qel::test::EmptyView::DegenerateProjection)
        continue;
      SCOPED_TRACE(std::string(qel::test::Name(empty)) + ", flags " + std::to_string(flags));
      gl.TopViewAround(32, 0.5f);
      ASSERT_TRUE(lib.view(id, &origin, &eye, flags));
      EXPECT_FALSE(gl.AllPixels(0.5f));  // the image in view
      const qel::test::ErrorLogMark mark;
      EXPECT_EQ(gl.FramesOfNothingFault(empty, 32, 0.5f, [&] { return lib.view(id, &origin, &eye, flags); }),
                "");
      const std::vector<qel::test::LogLine> lines = mark.LinesSince();
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    }
  }
}

}  // namespace
}  // namespace bigraster
