// One click in a top view of a mesh of 2 x 2 blocks: the point nearest to the viewer within the pick radius
// is removed (or restored), never a border point made by the cut, and a click beside the mesh changes
// nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "qeltrimesh/processing/pointremover/onepointremoverfromscreen.h"
#include "qeltrimesh/processing/pointremover/pointremover.h"
#include "qeltrimesh/processing/pointremover/trimeshrecalculator.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

using Node = std::pair<int, int>;
const Node kSpike{60, 60};

double WithSpike(double x, double y) {
  const Node node{static_cast<int>(std::lround(x - test::kX0)), static_cast<int>(std::lround(y - test::kY0))};
  return test::TiltedPlane(x, y) + (node == kSpike ? 3.0 : 0.0);
}

/// Looking straight down on the mesh: 2 pixels a metre, nearer points higher.
qel::ViewMatrixes TopView() {
  qel::ViewMatrixes view;
  view.projection.e = {1.0 / 150, 0, 0, 0, 0, 1.0 / 150, 0, 0, 0, 0, -1.0 / 1000, 0, 0, 0, 0, 1};
  view.viewportOrigin = {0, 0};
  view.viewportSize = {600, 600};
  view.valid = 1;
  return view;
}
const qel::TPoint3d<double> kOrigin{test::kX0 + 150, test::kY0 + 150, 0};

class ScreenRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    path = test::MakeSurfaceMesh(qel::test::TempDir() / "click", "mesh", 300, WithSpike);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(file.Load(path));
    ASSERT_TRUE(host.SelectAll(file, 0, qpcd::SelectValue::Inside));
  }

  /// The window pixel of a world position.
  qel::TPoint2d<int> Pixel(double x, double y) {
    qel::TPoint3d<double> w;
    view.Project({x, y, 0}, w, kOrigin, qel::TransformWithInverse(file.GetMatrix()));
    return {static_cast<int>(std::lround(w.x)), static_cast<int>(std::lround(w.y))};
  }

  ScreenEditResult Click(const qel::TPoint2d<int>& at, EditMode mode) {
    qel::RangeStackCallback progress;
    OnePointRemoverFromScreen remover(file, host, progress, kOrigin, static_cast<std::uint8_t>(mode));
    return remover.Execute(at, view);
  }

  /// The removed points' positions.
  std::multiset<std::pair<double, double>> Removed() {
    std::multiset<std::pair<double, double>> out;
    for (int x = 0; x < file.Grid().x; ++x)
      for (int y = 0; y < file.Grid().y; ++y) {
        TriMeshWithBlock block;
        if (!file.IsPresent({x, y}) || !file.LoadBlock_Parts({x, y}, kAllParts, block.data, nullptr))
          continue;
        for (std::int64_t i = 0; i < block.data.removedPoints.usedCount; ++i) {
          const TriMeshPoint& p = *block.data.removedPoints.FixedPart(i);
          out.insert({double{p.x}, double{p.y}});
        }
      }
    return out;
  }

  std::wstring path;
  TriMeshFile file;
  qpcd::SelectionFlagChecker host;
  qel::ViewMatrixes view = TopView();
};

TEST_F(ScreenRemoval, TheNearestPointToTheViewerGoesAndComesBack) {
  // Two metres beside the spike, a plane point lies nearer in pixels; the spike is nearer to the viewer.
  const qel::TPoint2d<int> beside = Pixel(test::kX0 + kSpike.first + 2.0, test::kY0 + kSpike.second);
  ASSERT_EQ(Click(beside, EditMode::Remove), ScreenEditResult::Changed);
  const auto removed = Removed();
  ASSERT_EQ(removed.size(), 1u);
  const auto [x, y] = *removed.begin();
  EXPECT_EQ(
      (Node{static_cast<int>(std::lround(x - test::kX0)), static_cast<int>(std::lround(y - test::kY0))}),
      kSpike);

  // Restoring searches the removed points only.
  ASSERT_EQ(Click(beside, EditMode::Restore), ScreenEditResult::Changed);
  EXPECT_TRUE(Removed().empty());
  EXPECT_TRUE(file.IsDataCorrect());
}

TEST_F(ScreenRemoval, ABorderPointNeverWins) {
  // On the border between the blocks the cut's points lie as near to the viewer as any: clicks there
  // still each take a point of the input.
  const double border = file.GetBlockOrigin(0, {1, 0}).x;
  for (int k = 0; k < 8; ++k) {
    const qel::TPoint2d<int> at = Pixel(border, test::kY0 + 20.3 + 13.1 * k);
    ASSERT_EQ(Click(at, EditMode::Remove), ScreenEditResult::Changed) << k;
    EXPECT_EQ(Removed().size(), static_cast<std::size_t>(k + 1)) << k;
  }
}

TEST_F(ScreenRemoval, AClickBesideTheMeshChangesNothing) {
  const std::string before = qel::test::ReadFile(std::filesystem::path(path));
  EXPECT_EQ(Click(Pixel(test::kX0 - 30, test::kY0 + 100), EditMode::Remove), ScreenEditResult::NoPoint);
  EXPECT_EQ(Click(Pixel(test::kX0 + 100, test::kY0 + 100), EditMode::Restore), ScreenEditResult::NoPoint);
  EXPECT_EQ(qel::test::ReadFile(std::filesystem::path(path)), before);
}

}  // namespace
}  // namespace qtrm
