// The point export of the mesh library as a host drives it: the settings, the outputs with their
// selections, and the files that ExportData leaves behind.

#include <dlfcn.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 48;
constexpr double kSpacing = 0.5;
constexpr int kCellsPerBlock = 16;

double Height(int i, int j) { return 10 + 0.25 * i - 0.125 * j; }
/// The height of the grid point at a written position.
double HeightAt(double x, double y) {
  return Height(static_cast<int>(std::lround((x - 500000) / kSpacing)),
                static_cast<int>(std::lround((y - 4000000) / kSpacing)));
}

class ExportDataExports : public ::testing::Test {
 protected:
  void* handle = dlopen((qel::test::LibraryDir() / "libQelTriMesh.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  template <class Export>
  Export* Get(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(handle, name));
  }
#define QEL_GET(name) QelTriMesh::name* name = Get<QelTriMesh::name>(#name)
  QEL_GET(MakeTriMeshFile);
  QEL_GET(OpenTriMeshFile);
  QEL_GET(CloseTriMeshFile);
  QEL_GET(SelectTriMeshFile);
  QEL_GET(SetSelection);
  QEL_GET(ExportData_ResetParameters);
  QEL_GET(ExportData_SetOutputFileName);
  QEL_GET(ExportData_SetExportBlocks);
  QEL_GET(ExportData_AddDataType);
  QEL_GET(ExportData_SetTxtReader);
  QEL_GET(ExportData_SetTransformMatrix);
  QEL_GET(ExportData);
#undef QEL_GET

  void SetUp() override {
    ASSERT_NE(handle, nullptr) << dlerror();
    dir = qel::test::TempDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    const fs::path cloud = dir / "grid.qpcd";
    const qpcd::test::Bytes bytes =
        qpcd::test::Assemble(qpcd::test::GridFile(kSide, kSpacing, kCellsPerBlock, Height));
    std::ofstream(cloud, std::ios::binary)
        .write(bytes.data.data(), static_cast<std::streamsize>(bytes.data.size()));
    mesh = qel::test::Wide(dir / "grid.qtm");
    ASSERT_TRUE(MakeTriMeshFile(qel::test::Wide(cloud).c_str(), mesh.c_str(), DBL_MAX, nullptr));
    fs::remove(cloud);
  }
  void TearDown() override {
    if (handle) dlclose(handle);
  }

  /// Opens and selects the mesh with every block selected.
  void OpenWhole() {
    const std::int32_t id = OpenTriMeshFile(mesh.c_str());
    ASSERT_TRUE(SelectTriMeshFile(id));
    ASSERT_TRUE(SetSelection(0, nullptr, 0, 0, nullptr));
  }

  /// Text outputs of "easting northing height" lines: in survey columns X is the northing.
  void TextColumns() {
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) ExportData_AddDataType(column, 9);
    const QelTriMesh::TxtReaderSettings spaces{0, 1, 0};
    ExportData_SetTxtReader(&spaces);
  }

  static std::set<std::string> Files(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  static std::size_t Lines(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  }

  fs::path dir;
  std::wstring mesh;
};

TEST_F(ExportDataExports, WritesTheMeshPointsToTheLastOutputSet) {
  EXPECT_FALSE(ExportData(1, 0, nullptr)) << "no current mesh";
  ExportData_SetOutputFileName(qel::test::Wide(dir / "early.txt").c_str());  // no selection yet: ignored
  OpenWhole();
  EXPECT_TRUE(ExportData(1, 0, nullptr));
  EXPECT_FALSE(fs::exists(dir / "early.txt"));

  TextColumns();
  ExportData_SetOutputFileName(qel::test::Wide(dir / "first.txt").c_str());
  ExportData_SetOutputFileName(qel::test::Wide(dir / "points.txt").c_str());
  ASSERT_TRUE(ExportData(1, 1, nullptr));
  EXPECT_FALSE(fs::exists(dir / "first.txt"));
  EXPECT_EQ(Lines(dir / "points.txt"), std::size_t{kSide * kSide});
  std::ifstream in(dir / "points.txt");
  double x, y, z;
  ASSERT_TRUE(in >> x >> y >> z);
  EXPECT_NEAR(z, HeightAt(x, y), 1e-6);

  // The export transform comes before the file's own; the mesh has none.
  const double lift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 100, 1};
  ExportData_SetTransformMatrix(lift);
  ASSERT_TRUE(ExportData(1, 0, nullptr));
  std::ifstream lifted(dir / "points.txt");
  ASSERT_TRUE(lifted >> x >> y >> z);
  EXPECT_NEAR(z, HeightAt(x, y) + 100, 1e-6);

  ExportData_ResetParameters();
  fs::remove(dir / "points.txt");
  EXPECT_TRUE(ExportData(1, 0, nullptr)) << "no outputs";
  EXPECT_FALSE(fs::exists(dir / "points.txt"));
}

TEST_F(ExportDataExports, OneOutputPerGroupOfTheBlockList) {
  ExportData_SetExportBlocks(L"A 500000 4000000 500100 4000100", qel::test::Wide(dir / "pts.txt").c_str(), 1);
  OpenWhole();
  TextColumns();
  // Group West holds the two western columns of points, East everything from x = 500020 on.
  ExportData_SetExportBlocks(L"West 499999 3999999 500000.6 4000100 East 500020 3999999 500100 4000100",
                             qel::test::Wide(dir / "pts.txt").c_str(), 2);
  ASSERT_TRUE(ExportData(1, 0, nullptr));
  EXPECT_EQ(Lines(dir / "ptsWest.txt"), std::size_t{2 * kSide});
  EXPECT_EQ(Lines(dir / "ptsEast.txt"), std::size_t{(kSide - 40) * kSide});

  // A count of 0 leaves no outputs; a group name that is a path leaves none either.
  for (const wchar_t* list : {L"", L"../x 0 0 1 1"}) {
    ExportData_SetExportBlocks(list, qel::test::Wide(dir / "none.txt").c_str(), list[0] ? 1 : 0);
    ASSERT_TRUE(ExportData(1, 0, nullptr));
  }
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "x.txt"));
}

TEST_F(ExportDataExports, APointCloudOutputLeavesNothingBesideIt) {
  OpenWhole();
  std::ofstream(dir / "cloud.qpoi") << "kept";
  ExportData_SetOutputFileName(qel::test::Wide(dir / "cloud.qpcd").c_str());
  ASSERT_TRUE(ExportData(1, 0, nullptr));
  EXPECT_EQ(qel::test::ReadFile(dir / "cloud.qpoi"), "kept");
  EXPECT_EQ(Files(dir), (std::set<std::string>{"cloud.qpcd", "cloud.qpoi", "grid.qpcz", "grid.qtm"}));

  // The mesh itself is no output.
  const std::string before = qel::test::ReadFile(dir / "grid.qtm");
  ExportData_SetOutputFileName(mesh.c_str());
  EXPECT_FALSE(ExportData(1, 0, nullptr));
  EXPECT_EQ(qel::test::ReadFile(dir / "grid.qtm"), before);
}

}  // namespace
