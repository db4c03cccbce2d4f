// Heights under points: the analytic plane at survey coordinates, also on a flat mesh and exactly on block
// borders; points outside the mesh, and calls where no point meets a block.

#include "qeltrimesh/processing/heightpicker/trimeshheightpicker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

/// Scattered positions inside the mesh, then the block borders: along x = border, along y = border, and
/// the corner where four blocks meet.
std::vector<qel::TPoint3d<double>> QueryPositions(const TriMeshFile& file) {
  std::vector<qel::TPoint3d<double>> points;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> inside(1.0, 298.0);
  for (int i = 0; i < 500; ++i) points.push_back({test::kX0 + inside(random), test::kY0 + inside(random), 0});
  const qel::TPoint2d<double> border = file.GetLocalOrigin({1, 1});
  for (int i = 0; i < 50; ++i) {
    points.push_back({border.x, test::kY0 + inside(random), 0});
    points.push_back({test::kX0 + inside(random), border.y, 0});
  }
  points.push_back({border.x, border.y, 0});
  return points;
}

class HeightPickerTest : public ::testing::TestWithParam<bool> {};

TEST_P(HeightPickerTest, GivesThePlaneEverywhereAndNaNOutside) {
  const bool flat = GetParam();
  const std::wstring& path = flat ? test::SharedFlatMesh() : test::SharedTiltedMesh();
  ASSERT_FALSE(path.empty());
  TriMeshFile file;
  ASSERT_TRUE(file.Load(path));
  ASSERT_EQ(file.Grid(), (qel::TPoint2d<int>{2, 2}));
  qpcd::SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Inside));
  std::vector<qel::TPoint3d<double>> points = QueryPositions(file);
  points.push_back({test::kX0 - 50, test::kY0 + 10, 0});
  qel::RangeStackCallback progress;
  TriMeshHeightPicker picker(file, checker, points, false, progress);
  ASSERT_TRUE(picker.Execute());
  const test::Surface surface = flat ? test::Surface(test::FlatPlane) : test::Surface(test::TiltedPlane);
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    ASSERT_NEAR(points[i].z, surface(points[i].x, points[i].y), 1e-6)
        << i << " at " << points[i].x << ", " << points[i].y;
  EXPECT_TRUE(std::isnan(points.back().z));
}

INSTANTIATE_TEST_SUITE_P(TiltedAndFlat, HeightPickerTest, ::testing::Bool());

TEST(HeightPicker, CarriesLinesAndHeightsThroughTheFileMatrix) {
  TriMeshFile file;
  ASSERT_TRUE(file.Load(test::SharedTiltedMesh()));
  // World to stored: less (1000, 2000, 5), so world heights are the stored ones plus 5.
  file.Header().matrix = qel::Matrix4d::Translation(-1000, -2000, -5);
  qpcd::SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Inside));
  std::vector<qel::TPoint3d<double>> points;
  for (const qel::TPoint3d<double>& p : QueryPositions(file)) points.push_back({p.x + 1000, p.y + 2000, 0});
  qel::RangeStackCallback progress;
  ASSERT_TRUE(TriMeshHeightPicker(file, checker, points, false, progress).Execute());
  for (const qel::TPoint3d<double>& p : points)
    ASSERT_NEAR(p.z, test::TiltedPlane(p.x - 1000, p.y - 2000) + 5, 1e-6) << p.x << " " << p.y;
}

TEST(HeightPicker, FailsWhenNoPointMeetsABlock) {
  TriMeshFile file;
  ASSERT_TRUE(file.Load(test::SharedTiltedMesh()));
  qpcd::SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Inside));
  qel::RangeStackCallback progress;
  std::vector<qel::TPoint3d<double>> none;
  EXPECT_FALSE(TriMeshHeightPicker(file, checker, none, false, progress).Execute());
  std::vector<qel::TPoint3d<double>> outside{{test::kX0 - 1000, test::kY0, 7}};
  EXPECT_FALSE(TriMeshHeightPicker(file, checker, outside, false, progress).Execute());
  EXPECT_TRUE(std::isnan(outside[0].z));
}

}  // namespace
}  // namespace qtrm
