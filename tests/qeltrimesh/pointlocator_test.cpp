// The point locators on the tilted plane at survey coordinates: the interpolated point and the nearest vertex
// under a world position and under a pixel of a top-down view, on block borders too, and their refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "qeltrimesh/processing/pointlocator/pointlocatorfromcoords.h"
#include "qeltrimesh/processing/pointlocator/pointlocatorfromscreen.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

class PointLocators : public ::testing::Test {
 protected:
  TriMeshFile file;
  qpcd::SelectionFlagChecker current;
  qel::RangeStackCallback progress;

  void SetUp() override {
    ASSERT_TRUE(file.Load(test::SharedTiltedMesh()));
    ASSERT_TRUE(current.SelectAll(file, 0, qpcd::SelectValue::Inside));
  }
  std::vector<qel::TPoint2d<double>> Positions() {
    std::vector<qel::TPoint2d<double>> at;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> inside(2.0, 297.0);
    for (int i = 0; i < 40; ++i) at.push_back({test::kX0 + inside(random), test::kY0 + inside(random)});
    const qel::TPoint2d<double> border = file.GetLocalOrigin({1, 1});
    at.push_back({border.x, test::kY0 + 77.7});
    at.push_back({test::kX0 + 33.3, border.y});
    at.push_back(border);
    return at;
  }
  /// Looks straight down on the 300 m square from (kX0, kY0): window (a, 300 - b) shows world (kX0 + a,
  /// kY0 + b), and higher ground is nearer.
  static qel::ViewMatrixes TopDown() {
    qel::ViewMatrixes view;
    view.projection.e = {1 / 150.0, 0, 0, 0, 0, 1 / 150.0, 0, 0, 0, 0, -1 / 100.0, 0, -1, -1, 0, 1};
    view.viewportOrigin = {0, 0};
    view.viewportSize = {300, 300};
    view.valid = 1;
    return view;
  }
};

TEST_F(PointLocators, CoordinatesGiveThePlaneOrItsNearestVertex) {
  for (const qel::TPoint2d<double>& at : Positions()) {
    TriMeshPoint point;
    double value = -1;
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 0, point, value, -1),
              LocateResult::Found)
        << at.x << " " << at.y;
    EXPECT_NEAR(point.z, test::TiltedPlane(at.x, at.y), 1e-6);
    EXPECT_EQ(point.x, at.x);
    EXPECT_EQ(point.flags & 0x80, 0x80);
    EXPECT_EQ(value, 0);
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 1, point, value, -1),
              LocateResult::Found);
    EXPECT_NEAR(point.z, test::TiltedPlane(point.x, point.y), 1e-9);
    EXPECT_LT(std::hypot(point.x - at.x, point.y - at.y), 1.5);
  }
}

TEST_F(PointLocators, RefusalsLeaveTheOutputs) {
  TriMeshPoint point;
  point.z = 7;
  double value = 3;
  const qel::TPoint2d<double> inside{test::kX0 + 50, test::kY0 + 50}, outside{test::kX0 - 50, test::kY0};
  struct Case {
    qel::TPoint2d<double> at;
    std::uint8_t mode;
    std::int32_t field;
    LocateResult expected;
  } cases[] = {{outside, 0, -1, LocateResult::NotFound},
               {inside, 2, -1, LocateResult::Failed},
               {inside, 0, 0, LocateResult::Failed}};  // the mesh has no fields
  for (const Case& c : cases) {
    EXPECT_EQ(
        PointLocatorFromCoords(file, current, progress).Select(false, c.at, c.mode, point, value, c.field),
        c.expected);
    EXPECT_EQ(point.z, 7);
    EXPECT_EQ(value, 3);
  }
}

TEST_F(PointLocators, ScreenGivesThePointUnderThePixel) {
  const qel::ViewMatrixes view = TopDown();
  for (const qel::TPoint2d<int> window : {qel::TPoint2d<int>{150, 150}, qel::TPoint2d<int>{37, 201}}) {
    const double x = test::kX0 + window.x, y = test::kY0 + 300 - window.y;
    TriMeshPoint point;
    double value = 0;
    ASSERT_EQ(PointLocatorFromScreen(file, current, progress)
                  .Select(false, window, view, 0, {test::kX0, test::kY0, 0}, point, value, -1),
              LocateResult::Found);
    EXPECT_NEAR(point.x, x, 1e-6);
    EXPECT_NEAR(point.y, y, 1e-6);
    EXPECT_NEAR(point.z, test::TiltedPlane(x, y), 1e-6);
    ASSERT_EQ(PointLocatorFromScreen(file, current, progress)
                  .Select(false, window, view, 1, {test::kX0, test::kY0, 0}, point, value, -1),
              LocateResult::Found);
    EXPECT_LT(std::hypot(point.x - x, point.y - y), 1.5);
    EXPECT_NEAR(point.z, test::TiltedPlane(point.x, point.y), 1e-9);
  }
  TriMeshPoint untouched;
  double value = 0;
  EXPECT_EQ(PointLocatorFromScreen(file, current, progress)
                .Select(false, {150, 150}, view, 0, {test::kX0 - 1000, test::kY0, 0}, untouched, value, -1),
            LocateResult::NotFound);
}

}  // namespace
}  // namespace qtrm

namespace qtrm {
namespace {

TEST(PointLocatorFields, InterpolateFillableFieldsAndTakeOthersFromAVertex) {
  TriMeshFile file;
  ASSERT_TRUE(file.Load(test::SharedFieldMesh()));
  const qel::UserStruct& fields = file.GetUserStruct();
  const int intensity = fields.FindField(L"intensity"), fileIndex = fields.FindField(L"fileIndex");
  ASSERT_GE(intensity, 0);
  ASSERT_GE(fileIndex, 0);
  ASSERT_EQ(fields.headers[fileIndex].fillable, 0);
  qpcd::SelectionFlagChecker current;
  ASSERT_TRUE(current.SelectAll(file, 0, qpcd::SelectValue::Inside));
  qel::RangeStackCallback progress;
  for (const qel::TPoint2d<double> at : {qel::TPoint2d<double>{test::kX0 + 20.3, test::kY0 + 41.7},
                                         qel::TPoint2d<double>{test::kX0 + 61.1, test::kY0 + 5.5}}) {
    TriMeshPoint point;
    double value = -1;
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 0, point, value, intensity),
              LocateResult::Found);
    EXPECT_NEAR(value, 2 * (at.x - test::kX0) + 3 * (at.y - test::kY0), 1e-6);
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 0, point, value, fileIndex),
              LocateResult::Found);
    EXPECT_EQ(value, std::round(value));
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 4);
    ASSERT_EQ(PointLocatorFromCoords(file, current, progress).Select(false, at, 1, point, value, intensity),
              LocateResult::Found);
    EXPECT_NEAR(value, 2 * (point.x - test::kX0) + 3 * (point.y - test::kY0), 1e-9);
  }
}

}  // namespace
}  // namespace qtrm
