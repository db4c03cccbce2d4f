// Contours of a mesh through the mesh library's exports, read back through the contour library: a
// paraboloid at survey coordinates gives its circles at every level, and the contour defaults follow the
// mesh's mini-block and block sizes.

#include <dlfcn.h>
#include <qel/QelContours.h>
#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Both offsets run from 0 to 600 m, so the bowl's lowest point is at (500300, 4000300).
constexpr double kX0 = 500000, kY0 = 4000000, kCentre = 300;

// The height is r² / 1000 at distance r from the centre: 90 m at the middle of a side, where r is
// 300, and 180 m at a corner.
double Paraboloid(double dx, double dy) {
  return ((dx - kCentre) * (dx - kCentre) + (dy - kCentre) * (dy - kCentre)) / 1000;
}

/// Points 2 m apart over 600 x 600 m, as "easting,northing,height" lines.
void WriteParaboloid(const fs::path& path) {
  // The stream closes when the function returns, so the file is complete before the mesh is made
  // from it.
  std::ofstream out(path);
  for (int i = 0; i <= 300; ++i)
    for (int j = 0; j <= 300; ++j) {
      // A slight shear keeps any four points off one circle.
      const double dx = 2 * i + 0.01 * (j % 7), dy = 2 * j + 0.01 * (i % 5);
      // The height is taken at the shifted position, so every point stays on the analytic surface
      // to the six decimals written.
      out << fmt::format("{:.3f},{:.3f},{:.6f}\n", kX0 + dx, kY0 + dy, Paraboloid(dx, dy));
    }
}

struct Delivered {
  std::size_t points = 0;
  double worst = 0;  ///< Largest distance from the analytic circle of the piece's level.
  double first = 0, interval = 0;
};
// The contour callback has no context parameter, so the test passes the level spacing in and gets
// the results back through this global.
Delivered delivered;

// Inverts Paraboloid: level h is a circle of radius sqrt(1000 h). The height is taken 0.001 above
// the nominal level, so 5 m gives 70.718 rather than 70.711.
void OnContour(const QelContours::Point2d* points, std::int32_t count, std::int32_t level) {
  const double r = std::sqrt(1000 * (delivered.first + level * delivered.interval + 0.001));
  for (std::int32_t i = 0; i < count; ++i) {
    const double d = std::hypot(points[i].x - kX0 - kCentre, points[i].y - kY0 - kCentre);
    delivered.worst = std::max(delivered.worst, std::abs(d - r));
  }
  delivered.points += static_cast<std::size_t>(count);
}

class MeshContourExports : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(CalculateContours);
  QEL_MESH_EXPORT(CalculateContours_GetDefaults);
  fs::path dir = qel::test::TempDir() / "meshcontours";
  std::int32_t id = -1;

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(CalculateContours && CalculateContours_GetDefaults && SetSelection);
    fs::create_directories(dir);
    WriteParaboloid(dir / "bowl.txt");
    MakeTriMeshFile_ClearDataTypes();
    // The order follows the columns of the text file, so Y receives the easting and X the
    // northing.
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    const std::wstring mesh = qel::test::Wide(dir / "bowl.qtm");
    ASSERT_TRUE(MakeTriMeshFile(qel::test::Wide(dir / "bowl.txt").c_str(), mesh.c_str(), DBL_MAX, nullptr))
        << qel::test::ErrorLogText();
    id = OpenTriMeshFile(mesh.c_str());
    ASSERT_NE(id, -1);
  }
  void TearDown() override {
    // Runs even when SetUp stopped early, when id is still -1.
    if (id != -1) CloseTriMeshFile(id);
  }
};

TEST_F(MeshContourExports, ParaboloidContoursReadBackAsCircles) {
  const QelTriMesh::ContourFilter filter{0, 0, 0, 0, 0, 180};
  const std::wstring out = qel::test::Wide(dir / "bowl.qctr");
  // At this point the mesh is open but neither selected nor given a block selection; the same
  // arguments succeed below once both are done.
  EXPECT_FALSE(CalculateContours(out.c_str(), 4, 0, 0, 0, 2, &filter, 2, nullptr)) << "no mesh selected yet";
  ASSERT_TRUE(SelectTriMeshFile(id));
  ASSERT_TRUE(SetSelection(0, nullptr, 0, 0, nullptr));
  EXPECT_FALSE(CalculateContours(out.c_str(), 4, 0, 0, 0, 2, nullptr, 2, nullptr));
  EXPECT_FALSE(CalculateContours(out.c_str(), 9, 0, 0, 0, 2, &filter, 2, nullptr)) << "no such interval row";
  ASSERT_TRUE(CalculateContours(out.c_str(), 4, 0, 0, 0, 2, &filter, 2, nullptr))
      << qel::test::ErrorLogText();

  // Both libraries export a SetSelection, so the contour library stays local and its functions are
  // looked up through its own handle.
  void* contours = dlopen((qel::test::LibraryDir() / "libQelContours.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(contours) << dlerror();
  auto get = [contours](const char* name) { return dlsym(contours, name); };
  auto* open = reinterpret_cast<QelContours::OpenQctrFile*>(get("OpenQctrFile"));
  auto* close = reinterpret_cast<QelContours::CloseQctrFile*>(get("CloseQctrFile"));
  auto* select = reinterpret_cast<QelContours::SelectQctrFile*>(get("SelectQctrFile"));
  auto* constants = reinterpret_cast<QelContours::GetQctrConstants*>(get("GetQctrConstants"));
  auto* selectAll = reinterpret_cast<QelContours::SetSelection*>(get("SetSelection"));
  auto* walk = reinterpret_cast<QelContours::GetContours*>(get("GetContours"));
  ASSERT_TRUE(open && close && select && constants && selectAll && walk);
  const std::uint32_t file = open(out.c_str());
  ASSERT_NE(file, 0xFFFFFFFFu);
  ASSERT_TRUE(select(file));
  QelContours::QctrConstants figures{};
  ASSERT_TRUE(constants(&figures));
  // Every 5 m up to 180 m: the far corner lies a little above.
  const double first = figures.minimum[2];
  EXPECT_TRUE(first == 0 || first == 5) << first;
  // A first level of 0 gives 37 levels, a first level of 5 gives 36.
  EXPECT_EQ(figures.levelCount, static_cast<std::int32_t>((180 - first) / 5) + 1);
  EXPECT_GT(figures.gridX * figures.gridY, 1);
  ASSERT_TRUE(selectAll(0, nullptr, 0, 0));
  // The levels from 5 m to below 90 m are whole circles inside the data.
  std::vector<std::int32_t> levels;
  // Level 0 is skipped when present, leaving the 17 levels from 5 to 85 m. The 90 m circle has
  // radius 300 and would touch the edge of the data.
  for (std::int32_t k = first == 0 ? 1 : 0; first + 5 * k < 90; ++k) levels.push_back(k);
  // Must be set before the walk, as OnContour reads the spacing; it also zeroes the count and the
  // worst distance.
  delivered = {.first = figures.minimum[2], .interval = 5};
  ASSERT_TRUE(walk(levels.data(), static_cast<std::int32_t>(levels.size()), 2, OnContour, nullptr));
  // Without this check a walk that delivers nothing would pass, as worst would stay 0.
  EXPECT_GT(delivered.points, 1000u);
  // Linear interpolation over a 2.8 m cell diagonal errs by about 0.002 m in height, which at the
  // 5 m circle's slope of 0.14 is about 0.014 m sideways.
  EXPECT_LT(delivered.worst, 0.05);
  EXPECT_TRUE(close(static_cast<std::int32_t>(file)));
  // The looked-up function pointers are invalid from here on, so the file is closed first.
  dlclose(contours);
}

TEST_F(MeshContourExports, DefaultsFollowTheMeshSizes) {
  double v[4] = {-1, -1, -1, -1};
  // The call still returns true for an unknown preset, so the -1 values are what reveal that
  // nothing was written.
  ASSERT_TRUE(CalculateContours_GetDefaults(7, &v[0], &v[1], &v[2], &v[3]));
  EXPECT_EQ(v[0], -1) << "an unknown preset writes nothing";
  ASSERT_TRUE(CalculateContours_GetDefaults(3, &v[0], &v[1], &v[2], &v[3]));
  // The length that preset 3 returns serves as the unit for the mesh-dependent values of the other
  // presets.
  const double m = v[2];
  EXPECT_GT(m, 0);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[3], m);
  ASSERT_TRUE(CalculateContours_GetDefaults(1, &v[0], &v[1], &v[2], &v[3]));
  // The first two values of this preset are fixed numbers; only the last two scale with the mesh.
  EXPECT_EQ(v[0], 7.6);
  EXPECT_EQ(v[1], 151.875);
  EXPECT_DOUBLE_EQ(v[2], 25 * m);
  EXPECT_DOUBLE_EQ(v[3], 2.375 * m);
  ASSERT_TRUE(CalculateContours_GetDefaults(4, &v[0], &v[1], &v[2], &v[3]));
  EXPECT_DOUBLE_EQ(v[2], 10000 * 128 * m) << "blocks of 128 mini-blocks";
  EXPECT_FALSE(CalculateContours_GetDefaults(0, nullptr, &v[1], &v[2], &v[3]));
  ASSERT_TRUE(CloseTriMeshFile(id));
  // Keeps TearDown from closing the same id again.
  id = -1;
  EXPECT_FALSE(CalculateContours_GetDefaults(3, &v[0], &v[1], &v[2], &v[3])) << "no mesh current";
}

}  // namespace
