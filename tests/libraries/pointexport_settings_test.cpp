// The point export's settings weighed against the points they will write: LAS scale factors and offsets
// that cannot hold the mesh's coordinates, or would keep none of their resolution, fail before the output
// is touched, with the reason, and leave a user's file at the output as it was.

#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 48;
constexpr double kSpacing = 0.5;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr char kUsersFile[] = "the user's points\n";

double Height(int i, int j) { return 10 + 0.25 * i - 0.125 * j; }

/// The LAS settings at load: version 1.4, scale factors and offsets 0 (a scale of 0 stands for 0.01).
QelTriMesh::LasProperties DefaultLas() {
  QelTriMesh::LasProperties las{};
  las.versionMinor = 4;
  return las;
}

/// What an outside LAS reader (QEL_LAS_READER) prints after its line of column names: one "x y z ..." line
/// a point. Empty without a reader.
std::vector<std::vector<double>> OutsidePoints(const fs::path& path) {
  std::vector<std::vector<double>> points;
  const char* command = std::getenv("QEL_LAS_READER");
  if (!command || !*command) return points;
  FILE* pipe = popen((std::string(command) + " '" + path.string() + "'").c_str(), "r");
  if (!pipe) return points;
  std::string text;
  char buffer[65536];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0) << "the outside reader refused " << path;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<double> xyz(3);
    if (words >> xyz[0] >> xyz[1] >> xyz[2]) points.push_back(xyz);
  }
  return points;
}

class PointExportSettings : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(ExportData_ResetParameters);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_SetTransformMatrix);
  QEL_MESH_EXPORT(ExportData_SetLasProperties);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(ExportDataFromXyList);

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    dir = qel::test::TestFolder();
    const fs::path cloud = dir / "grid.qpcd";
    const qpcd::test::Bytes bytes = qpcd::test::Assemble(qpcd::test::GridFile(kSide, kSpacing, 16, Height));
    std::ofstream(cloud, std::ios::binary)
        .write(bytes.data.data(), static_cast<std::streamsize>(bytes.data.size()));
    const std::wstring mesh = qel::test::Wide(dir / "grid.qtm");
    ASSERT_TRUE(MakeTriMeshFile(qel::test::Wide(cloud).c_str(), mesh.c_str(), DBL_MAX, nullptr));
    id = OpenTriMeshFile(mesh.c_str());
    ASSERT_TRUE(SelectTriMeshFile(id));
    ASSERT_TRUE(SetSelection(0, nullptr, 0, 0, nullptr));
    ExportData_ResetParameters();
  }
  void TearDown() override {
    // The LAS settings outlive a reset: the next test starts from those at load.
    const QelTriMesh::LasProperties las = DefaultLas();
    ExportData_SetLasProperties(&las);
    ExportData_ResetParameters();
    CloseTriMeshFile(id);
  }

  /// Exports the mesh onto a user's file at `name`; the lines that the export added to the error log go to
  /// `logged`.
  bool ExportOntoUsersFile(const std::string& name, std::string& logged) {
    std::ofstream(dir / name) << kUsersFile;
    ExportData_SetOutputFileName(qel::test::Wide(dir / name).c_str());
    const std::size_t before = qel::test::ErrorLogText().size();
    const bool done = ExportData(1, 0, nullptr);
    logged = qel::test::ErrorLogText().substr(before);
    return done;
  }

  fs::path dir;
  std::int32_t id = -1;
};

struct LasCase {
  const char* name;
  std::function<void(QelTriMesh::LasProperties&)> set;
  /// Empty: the settings are written; else a part of the reason logged.
  std::string reason;
  /// The largest distance of a written coordinate from the point's own.
  double tolerance = 0.005 + 1e-6;
};

TEST_F(PointExportSettings, LasScalesAndOffsetsAreWeighedAgainstThePointsBeforeTheOutputIsTouched) {
  const LasCase cases[] = {
      {"x offset NaN", [](auto& las) { las.offset[0] = kNan; }, "x offset nan is not finite"},
      {"y offset infinite", [](auto& las) { las.offset[1] = kInf; }, "y offset inf is not finite"},
      {"z offset minus infinite", [](auto& las) { las.offset[2] = -kInf; }, "z offset -inf is not finite"},
      {"x scale 1e-9 at offset 0", [](auto& las) { las.scale[0] = 1e-9; }, "cannot hold the points' x"},
      {"x offset 1e308", [](auto& las) { las.offset[0] = 1e308; }, "cannot hold the points' x"},
      {"y scale 1e-8 at the data: its extent does not fit",
       [](auto& las) {
         las.scale[1] = 1e-8;
         las.offset[1] = 4000000;
       },
       "cannot hold the points' y"},
      {"x scale 1e308", [](auto& las) { las.scale[0] = 1e308; },
       "x scale 1e+308 would write every x of the points"},
      {"z scale beyond the heights' distance from the offset", [](auto& las) { las.scale[2] = 100; },
       "z scale 100 would write every z of the points"},
      // Written: the settings at load, millimetres at the data, metres, a scale of 0.1 µm at the data, a
      // scale that is not finite (read as 0.01) and a negative one.
      {"the settings at load", [](auto&) {}, ""},
      {"millimetres at the data",
       [](auto& las) {
         las.scale[0] = las.scale[1] = las.scale[2] = 0.001;
         las.offset[0] = 500000;
         las.offset[1] = 4000000;
       },
       "", 0.0005 + 1e-6},
      {"metres", [](auto& las) { las.scale[0] = las.scale[1] = las.scale[2] = 1; }, "", 0.5 + 1e-6},
      {"0.1 micrometre in x at the data",
       [](auto& las) {
         las.scale[0] = 1e-7;
         las.offset[0] = 500000;
       },
       ""},
      {"x scale NaN", [](auto& las) { las.scale[0] = kNan; }, ""},
      // Coarser than the points' extent, yet the points lie far from the offset: written, as asked.
      {"x scale 100", [](auto& las) { las.scale[0] = 100; }, "", 50 + 1e-6},
      {"y scale -0.01", [](auto& las) { las.scale[1] = -0.01; }, ""},
  };
  for (const LasCase& c : cases) {
    SCOPED_TRACE(c.name);
    QelTriMesh::LasProperties las = DefaultLas();
    c.set(las);
    ExportData_SetLasProperties(&las);
    std::string logged;
    const bool done = ExportOntoUsersFile("user.las", logged);
    if (!c.reason.empty()) {
      EXPECT_FALSE(done);
      EXPECT_TRUE(qel::test::ReadFile(dir / "user.las") == kUsersFile) << "the user's file was changed";
      EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
      continue;
    }
    ASSERT_TRUE(done) << logged;
    const std::string written = qel::test::ReadFile(dir / "user.las");
    ASSERT_GT(written.size(), 375u);
    std::uint64_t count = 0;
    std::memcpy(&count, written.data() + 247, sizeof count);
    EXPECT_EQ(count, std::uint64_t{kSide * kSide});
    const auto points = OutsidePoints(dir / "user.las");
    if (points.empty()) continue;
    ASSERT_EQ(points.size(), std::size_t{kSide * kSide});
    for (const auto& p : points) {
      const double i = std::round((p[0] - 500000) / kSpacing), j = std::round((p[1] - 4000000) / kSpacing);
      ASSERT_NEAR(p[0], 500000 + kSpacing * i, c.tolerance);
      ASSERT_NEAR(p[1], 4000000 + kSpacing * j, c.tolerance);
      ASSERT_NEAR(p[2], Height(static_cast<int>(i), static_cast<int>(j)), c.tolerance);
    }
  }
}

// The range weighed is that of the coordinates as written, after the export transform; the positions at
// listed XY take the same check.
TEST_F(PointExportSettings, TheRangeWeighedIsThatOfTheWrittenCoordinates) {
  std::string logged;
  const double stretch[16] = {1e7, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ExportData_SetTransformMatrix(stretch);
  EXPECT_FALSE(ExportOntoUsersFile("stretched.las", logged));
  EXPECT_TRUE(qel::test::ReadFile(dir / "stretched.las") == kUsersFile) << "the user's file was changed";
  EXPECT_NE(logged.find("cannot hold the points' x from 5000000000000 to 5000240000000"), std::string::npos)
      << logged;

  // Millimetres about the origin hold the grid once the transform has moved it there.
  const double home[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -500000, -4000000, 0, 1};
  ExportData_SetTransformMatrix(home);
  QelTriMesh::LasProperties las = DefaultLas();
  las.scale[0] = las.scale[1] = las.scale[2] = 0.001;
  ExportData_SetLasProperties(&las);
  EXPECT_TRUE(ExportOntoUsersFile("home.las", logged)) << logged;
  for (const auto& p : OutsidePoints(dir / "home.las")) {
    ASSERT_GE(p[0], 0);
    ASSERT_LE(p[0], kSpacing * (kSide - 1));
  }

  const fs::path list = dir / "positions.bin";
  {
    std::ofstream out(list, std::ios::binary);
    for (const double xy : {500001.25, 4000002.75}) out.write(reinterpret_cast<const char*>(&xy), sizeof xy);
  }
  ExportData_SetTransformMatrix(stretch);
  std::ofstream(dir / "listed.las") << kUsersFile;
  ExportData_SetOutputFileName(qel::test::Wide(dir / "listed.las").c_str());
  EXPECT_FALSE(ExportDataFromXyList(qel::test::Wide(list).c_str(), nullptr));
  EXPECT_TRUE(qel::test::ReadFile(dir / "listed.las") == kUsersFile) << "the user's file was changed";
}

}  // namespace
