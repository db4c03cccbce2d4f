// The convex filter on meshes of 2 x 2 blocks: it removes exactly the steep spikes and pits planted in a
// gently tilted surface, also under hidden triangles, and of an evenly steep one only points where its border
// turns.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>

#include "qeltrimesh/processing/filters/convexfilter.h"
#include "qeltrimesh/processing/pointremover/trimeshrecalculator.h"
#include "qeltrimesh/processing/trianglechecker.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

using Node = std::pair<int, int>;  // grid position of a point of MakeSurfaceMesh

/// Spikes (up) and pits (down) of 5 m at grid nodes away from the block borders near 150.
const std::set<Node> kSpikes{{40, 40}, {41, 80}, {100, 60}, {230, 230}, {260, 40}};
const std::set<Node> kPits{{60, 200}, {200, 100}, {120, 250}};

double Planted(double x, double y) {
  const Node node{static_cast<int>(std::lround(x - test::kX0)), static_cast<int>(std::lround(y - test::kY0))};
  const double spike = kSpikes.contains(node) ? 5.0 : kPits.contains(node) ? -5.0 : 0.0;
  return test::TiltedPlane(x, y) + spike;
}

/// The grid nodes of the removed points of the file.
std::set<Node> RemovedNodes(TriMeshFile& file) {
  std::set<Node> out;
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y) {
      TriMeshWithBlock block;
      if (!file.IsPresent({x, y}) || !file.LoadBlock_Parts({x, y}, kAllParts, block.data, &block.mesh))
        continue;
      for (std::int64_t i = 0; i < block.data.removedPoints.usedCount; ++i) {
        const TriMeshPoint& p = *block.data.removedPoints.FixedPart(i);
        out.insert(
            {static_cast<int>(std::lround(p.x - test::kX0)), static_cast<int>(std::lround(p.y - test::kY0))});
      }
    }
  return out;
}

bool Filter(TriMeshFile& file, double angle, std::uint32_t levels) {
  qpcd::SelectionFlagChecker all;
  if (!all.SelectAll(file, 0, qpcd::SelectValue::Inside)) return false;
  qel::RangeStackCallback progress;
  ConvexFilter filter(all, file, angle, levels, progress);
  return filter.ExecuteSelectedBlocks();
}

TEST(ConvexFilter, RemovesThePlantedSpikesAndPitsAlsoUnderHiddenTriangles) {
  const std::wstring path = test::MakeSurfaceMesh(qel::test::TempDir() / "spikes", "mesh", 300, Planted);
  ASSERT_FALSE(path.empty());
  TriMeshFile file;
  ASSERT_TRUE(file.Load(path));
  {
    // Hidden triangles around one spike still take part.
    qpcd::SelectionFlagChecker patch;
    const qel::TMinMax2d<double> around{{test::kX0 + 35, test::kY0 + 35}, {test::kX0 + 45, test::kY0 + 45}};
    ASSERT_TRUE(patch.SelectRange(qpcd::ShapeKind::XyPolygon, qpcd::RectangleToPolygon(around), 0, file,
                                  false, 0, {}));
    qel::RangeStackCallback progress;
    TriangleChecker hide(patch, file, static_cast<std::uint8_t>(TriangleMode::Hide), 0, progress, {});
    ASSERT_TRUE(hide.ExecuteSelectedBlocks());
  }
  ASSERT_TRUE(Filter(file, 45.0, 3));
  std::set<Node> planted = kSpikes;
  planted.insert(kPits.begin(), kPits.end());
  EXPECT_EQ(RemovedNodes(file), planted);
  EXPECT_TRUE(file.IsDataCorrect());

  // Filtered again, the smoothed mesh keeps everything else.
  ASSERT_TRUE(Filter(file, 45.0, 3));
  EXPECT_EQ(RemovedNodes(file), planted);
}

TEST(ConvexFilter, AnEvenSteepSlopeKeepsItsBorders) {
  const auto steep = [](double x, double y) { return 2.0 * ((x - test::kX0) - (y - test::kY0)); };
  const std::wstring path = test::MakeSurfaceMesh(qel::test::TempDir() / "steep", "mesh", 300, steep);
  ASSERT_FALSE(path.empty());
  TriMeshFile file;
  ASSERT_TRUE(file.Load(path));
  ASSERT_TRUE(Filter(file, 45.0, 0));
  // Along the mesh border every point has a higher and a lower neighbour. Only where the border turns (the
  // mesh's corners, and the block corners on it, where a point sees the triangles of its own block only)
  // real extremes appear, and the smoothed heights of the first ones make their neighbours extremes too.
  const std::set<Node> removed = RemovedNodes(file);
  EXPECT_TRUE(removed.contains({0, 299}) && removed.contains({299, 0}));
  const Node turns[] = {{0, 0}, {0, 299}, {299, 0}, {299, 299}, {0, 149}, {299, 149}, {149, 0}, {149, 299}};
  for (const Node& n : removed) {
    bool nearTurn = false;
    for (const Node& t : turns)
      nearTurn = nearTurn || (std::abs(n.first - t.first) <= 6 && std::abs(n.second - t.second) <= 6);
    EXPECT_TRUE(nearTurn) << n.first << "," << n.second;
  }
}

}  // namespace
}  // namespace qtrm
