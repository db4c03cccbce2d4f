// The contour viewer over a made contour file, drawing into a headless OpenGL context: a viewer whose zoom
// levels cannot be chosen draws nothing and says so.

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "qelcontours/classes/qctrviewer.h"
#include "qelpcllib/service/contours/filterablecollection.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace qpcd {
namespace {

constexpr double kCx = 500000, kCy = 4000000;

/// Squares of half side 20 + 10 k at level k, a point every metre, so that the file has several blocks.
void MakeSquares(const std::filesystem::path& path, int count) {
  qel::Array<double> levels;
  ASSERT_TRUE(levels.Create(count));
  for (int k = 0; k < count; ++k) levels[k] = k + 1.0;
  FilterableCollection routes;
  ASSERT_TRUE(
      routes.Initialize(qel::test::Wide(path.parent_path() / "squares.tmp"), {}, &levels, nullptr, true, {}));
  for (int k = 0; k < count; ++k) {
    const double r = 20 + 10.0 * k;
    std::vector<qel::TPoint3d<double>> ring;
    ring.reserve(8 * static_cast<std::size_t>(r));
    for (int i = 0; i < 2 * r; ++i) ring.push_back({kCx - r + i, kCy - r, 0});
    for (int i = 0; i < 2 * r; ++i) ring.push_back({kCx + r, kCy - r + i, 0});
    for (int i = 0; i < 2 * r; ++i) ring.push_back({kCx + r - i, kCy + r, 0});
    for (int i = 0; i < 2 * r; ++i) ring.push_back({kCx - r, kCy + r - i, 0});
    ASSERT_TRUE(routes.AddRoute(ring, static_cast<std::uint32_t>(k), true, {}));
  }
  QctrFile file;
  ASSERT_TRUE(file.Make(qel::test::Wide(path), routes, 2, 0, 0, nullptr));
}

class QctrViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_GL(gl);
    const std::filesystem::path path = qel::test::TestFolder() / "squares.qctr";
    MakeSquares(path, 20);
    ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  }
  void TearDown() override { qel::platform::testing::PretendAvailableMemory(std::nullopt); }
  /// A top view of four metres a pixel over the squares.
  bool Draw(QctrViewer& viewer) {
    gl.TopViewAround(128, 1);
    const bool drawn = viewer.View({kCx, kCy, 0}, {kCx, kCy, 100}, 0);
    glFinish();
    return drawn;
  }
  /// Pixels that are not the white background.
  int Drawn() const {
    int n = 0;
    for (int x = 0; x < 64; ++x)
      for (int y = 0; y < 64; ++y) n += gl.PixelAt(x, y) != qel::test::Rgba(255, 255, 255);
    return n;
  }

  qel::test::HeadlessGl gl{64, 64};
  QctrFile file;
  Selection selection;
  qctr::MemoryBudget budget;
};

TEST_F(QctrViewerTest, AViewerWithoutZoomLevelsFailsEveryFrameAndDrawsNothing) {
  const qel::TPoint2d<int> grid = file.GetGrid();
  const std::uint64_t counts = std::uint64_t(file.GetZoomsCount()) * grid.x * grid.y * sizeof(int);
  ASSERT_GT(counts, 64u) << "the viewer's own small arrays must still fit";

  QctrViewer healthy(file, selection, budget);
  ASSERT_TRUE(Draw(healthy));
  EXPECT_GT(Drawn(), 0);

  // The zoom-level tables are refused while the viewer is made, and stay missing.
  qel::platform::testing::CaptureMessageBoxes boxes;
  qel::platform::testing::PretendAvailableMemory(counts);
  QctrViewer starved(file, selection, budget);
  qel::platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_FALSE(boxes.Boxes().empty());
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_FALSE(Draw(starved)) << frame;
    EXPECT_EQ(Drawn(), 0) << frame;
  }
}

}  // namespace
}  // namespace qpcd
