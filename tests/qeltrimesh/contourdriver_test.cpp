// Contours of mesh files made from analytic surfaces at survey coordinates: a paraboloid gives one closed
// circle per level inside the data and routes that end on the mesh's border beyond; a tilted plane gives
// straight lines on the analytic line; hidden triangles count only on request; a cancel at any point fails
// the run and leaves neither a contour file nor a temporary file.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>

#include "qelpcllib/contour_support.h"
#include "qeltrimesh/processing/contourcalculator/qtrmcontourcalculatortransformed.h"
#include "qeltrimesh/surface_support.h"
#include "support/support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;
using qpcd::test::PolylineLength;
using qpcd::test::ReadContourFile;

// Over 2 x 2 blocks of about 512 m.
constexpr double kSide = 600, kCentre = 300, kSpacing = 2;
constexpr std::uint8_t kJoin = 2;

double Paraboloid(double dx, double dy) {
  return ((dx - kCentre) * (dx - kCentre) + (dy - kCentre) * (dy - kCentre)) / 1000;
}
double Plane(double dx, double dy) { return 50 + 0.01 * dx + 0.02 * dy; }

fs::path Folder(const char* name) {
  const fs::path folder = qel::test::TempDir() / "contours" / name;
  fs::create_directories(folder);
  return folder;
}

int TemporaryFiles(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".tmp";
  return n;
}

class MeshContourDriver : public ::testing::Test {
 protected:
  static inline fs::path paraboloid, plane, trimmedPlane;
  static void SetUpTestSuite() {
    paraboloid = test::MakeSurfaceMesh("paraboloid", Paraboloid, kSide, kSpacing, DBL_MAX);
    plane = test::MakeSurfaceMesh("contourplane", Plane, kSide, kSpacing, DBL_MAX);
    trimmedPlane = test::MakeSurfaceMesh("trimmedplane", Plane, 30, 1.0, 1.25);
  }

  /// Runs the driver over every block of the mesh at `mesh`.
  bool Run(const fs::path& mesh, const fs::path& output, std::uint8_t scale, std::uint8_t options,
           std::uint8_t includeHidden = 0, qel::RangeStackCallback* progress = nullptr,
           const qel::Matrix4d* matrix = nullptr) {
    TriMeshFile file;
    if (!file.Load(qel::test::Wide(mesh))) return false;
    if (matrix) file.Header().matrix = *matrix;
    qpcd::SelectionFlagChecker checker;
    checker.SelectAll(file, 0, qpcd::SelectValue::Inside);
    checker.SelectAll(file, 1, qpcd::SelectValue::Inside);
    grid = file.Grid();
    qpcd::ContourRunSettings settings;
    settings.outputPath = qel::test::Wide(output);
    settings.scaleIndex = scale;
    settings.options = options;
    qel::RangeStackCallback silent;
    QtrmContourCalculatorTransformed run(settings, includeHidden, 2, checker, file,
                                         progress ? *progress : silent);
    return run.Execute();
  }

  qel::TPoint2d<int> grid{0, 0};
};

TEST_F(MeshContourDriver, ParaboloidGivesOneCircleAPerLevelAndBorderEndsBeyond) {
  ASSERT_FALSE(paraboloid.empty());
  const fs::path out = Folder("paraboloid") / "paraboloid.qctr";
  ASSERT_TRUE(Run(paraboloid, out, 4, kJoin)) << qel::test::ErrorLogText();
  ASSERT_GT(grid.x * grid.y, 1) << "the circles must cross block borders";
  const ReadContourFile f(out);
  ASSERT_TRUE(f.error.empty()) << f.error;
  ASSERT_EQ(f.levels.size(), 35u);  // 5 to 175 m every 5 m: no point lies at the very bottom
  std::vector<int> closedPerLevel(f.levels.size(), 0);
  for (const auto& route : f.routes) {
    const auto level = static_cast<std::size_t>(route.header.levelIndex);
    ASSERT_LT(level, f.levels.size());
    const double cut = f.levels[level] + qpcd::UnsortedMeshToContours::kLevelOffset;
    const double r = std::sqrt(1000 * cut);
    if (route.header.closed) {
      ++closedPerLevel[level];
      // Chords of a circle through mesh edges: the shape within a few centimetres, the length within 1 %.
      for (const auto& p : route.points)
        EXPECT_NEAR(std::hypot(p.x - test::kOriginX - kCentre, p.y - test::kOriginY - kCentre), r, 0.05);
      if (r > 3) {
        EXPECT_NEAR(PolylineLength(route.points, true), 2 * std::numbers::pi * r,
                    0.01 * 2 * std::numbers::pi * r);
      }
      continue;
    }
    // An open route ends on the border of the data.
    for (const auto& end : {route.points.front(), route.points.back()}) {
      const double dx = end.x - test::kOriginX, dy = end.y - test::kOriginY;
      EXPECT_LT(std::min({dx, dy, kSide - dx, kSide - dy}), 1e-3) << "level " << f.levels[level];
    }
  }
  // Circles of radius below 300 m lie inside the data, wider ones reach its border.
  for (std::size_t level = 0; level < f.levels.size(); ++level)
    EXPECT_EQ(closedPerLevel[level], f.levels[level] < 90 ? 1 : 0) << "level " << f.levels[level];
}

TEST_F(MeshContourDriver, TiltedPlaneGivesOneStraightLinePerLevelAndHiddenTrianglesOnRequest) {
  ASSERT_FALSE(plane.empty());
  const fs::path folder = Folder("plane");
  ASSERT_TRUE(Run(plane, folder / "plane.qctr", 2, kJoin)) << qel::test::ErrorLogText();
  ASSERT_GT(grid.x * grid.y, 1);
  const ReadContourFile f(folder / "plane.qctr");
  ASSERT_TRUE(f.error.empty()) << f.error;
  ASSERT_EQ(f.levels.size(), 18u);  // 50 to 67 m; the far corner reaches 68
  for (std::size_t k = 0; k < f.levels.size(); ++k) EXPECT_EQ(f.levels[k], 50.0 + k);
  std::vector<int> routesPerLevel(f.levels.size(), 0);
  for (const auto& route : f.routes) {
    const double cut = f.levels[static_cast<std::size_t>(route.header.levelIndex)] + 0.001;
    ++routesPerLevel[static_cast<std::size_t>(route.header.levelIndex)];
    EXPECT_FALSE(route.header.closed);
    for (const auto& p : route.points)
      EXPECT_NEAR(Plane(p.x - test::kOriginX, p.y - test::kOriginY), cut, 1e-6);
  }
  for (std::size_t k = 1; k < routesPerLevel.size(); ++k) EXPECT_EQ(routesPerLevel[k], 1) << "level " << k;

  // Hidden triangles add contour length only when asked for.
  ASSERT_FALSE(trimmedPlane.empty());
  auto length = [&](const char* name, std::uint8_t includeHidden) {
    EXPECT_TRUE(Run(trimmedPlane, folder / name, 0, kJoin, includeHidden));
    double total = 0;
    for (const auto& route : ReadContourFile(folder / name).routes)
      total += PolylineLength(route.points, false);
    return total;
  };
  EXPECT_GT(length("all.qctr", 1), length("shown.qctr", 0));
}

TEST_F(MeshContourDriver, AFileTurnedInThePlaneGivesTheCirclesWhereTheWorldHasThem) {
  ASSERT_FALSE(paraboloid.empty());
  // The file's frame: the world turned by 30 degrees about the vertical and moved in the plane.
  qel::Matrix4d m = qel::Matrix4d::Translation(-500000, -4000000, 0);
  m.RotateZ(30);
  qel::Matrix4d inverse = m;
  inverse.Invert();
  const qel::TPoint3d<double> centre =
      inverse.Transformed({test::kOriginX + kCentre, test::kOriginY + kCentre, 0});
  const fs::path out = Folder("turned") / "turned.qctr";
  ASSERT_TRUE(Run(paraboloid, out, 4, kJoin, 0, nullptr, &m)) << qel::test::ErrorLogText();
  const ReadContourFile f(out);
  ASSERT_TRUE(f.error.empty()) << f.error;
  std::vector<int> closedPerLevel(f.levels.size(), 0);
  for (const auto& route : f.routes) {
    if (!route.header.closed) continue;
    const auto level = static_cast<std::size_t>(route.header.levelIndex);
    ++closedPerLevel[level];
    const double r = std::sqrt(1000 * (f.levels[level] + qpcd::UnsortedMeshToContours::kLevelOffset));
    for (const auto& p : route.points) EXPECT_NEAR(std::hypot(p.x - centre.x, p.y - centre.y), r, 0.05);
  }
  for (std::size_t level = 0; level < f.levels.size(); ++level)
    EXPECT_EQ(closedPerLevel[level], f.levels[level] < 90 ? 1 : 0) << "level " << f.levels[level];
}

/// Answers "go on" until the n-th report, then cancels.
std::int64_t reportsLeft = 0;
std::uint32_t CancelLater(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return --reportsLeft > 0 ? 1 : 0;
}

TEST_F(MeshContourDriver, ACancelAnywhereFailsAndLeavesNoFileBehind) {
  ASSERT_FALSE(paraboloid.empty());
  const fs::path folder = Folder("cancel");
  const fs::path out = folder / "cancelled.qctr";
  int cancelled = 0;
  for (std::int64_t n = 1;; n *= 2) {
    reportsLeft = n;
    qel::RangeStackCallback progress(CancelLater);
    const bool done = Run(paraboloid, out, 4, kJoin | 4, 0, &progress);
    EXPECT_EQ(TemporaryFiles(folder), 0) << "after report " << n;
    if (done) break;
    ++cancelled;
    ASSERT_LT(n, 100000) << "the run never finished";
  }
  EXPECT_GT(cancelled, 3);
  EXPECT_TRUE(ReadContourFile(out).error.empty());
}

}  // namespace
}  // namespace qtrm
