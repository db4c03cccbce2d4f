// The point export of the mesh library as a host drives it: the settings, the outputs with their
// selections, and the files that ExportData leaves behind.

#include <dlfcn.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"
#include "trimesh_fixture.h"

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

class ExportDataExports : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(ExportData_ResetParameters);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_SetExportBlocks);
  QEL_MESH_EXPORT(ExportData_AddDataType);
  QEL_MESH_EXPORT(ExportData_SetTxtReader);
  QEL_MESH_EXPORT(ExportData_SetTransformMatrix);
  QEL_MESH_EXPORT(ExportData_SetTransformFunction);
  QEL_MESH_EXPORT(ExportData_SetLasProperties);
  QEL_MESH_EXPORT(ExportData_SetSamplingType);
  QEL_MESH_EXPORT(ExportData_SetStepDistance);
  QEL_MESH_EXPORT(ExportData_ClearDataTypes);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(ExportDataFromXyList);
  QEL_MESH_EXPORT(GetTriMeshMatrix);
  QEL_MESH_EXPORT(MakeTriMeshFile_ResetParameters);
  QEL_MESH_EXPORT(MakeTriMeshFile_SetTransformMatrix);
  QEL_MESH_EXPORT(MakeTriMeshFile_SetViewMatrix);
  QEL_MESH_EXPORT(MakeTriMeshFile_SetTransformFunction);

  void SetUp() override {
    ASSERT_TRUE(library.Loaded()) << dlerror();
    dir = qel::test::TestFolder();
    const fs::path cloud = dir / "grid.qpcd";
    const qpcd::test::Bytes bytes =
        qpcd::test::Assemble(qpcd::test::GridFile(kSide, kSpacing, kCellsPerBlock, Height));
    std::ofstream(cloud, std::ios::binary)
        .write(bytes.data.data(), static_cast<std::streamsize>(bytes.data.size()));
    mesh = qel::test::Wide(dir / "grid.qtm");
    ASSERT_TRUE(MakeTriMeshFile(qel::test::Wide(cloud).c_str(), mesh.c_str(), DBL_MAX, nullptr));
    fs::remove(cloud);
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

  /// The rows of numbers of a text output.
  static std::vector<std::vector<double>> Rows(const fs::path& file) {
    std::vector<std::vector<double>> rows;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::vector<double> row;
      for (double value; fields >> value;) row.push_back(value);
      if (!row.empty()) rows.push_back(row);
    }
    return rows;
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

/// A host's transform of each point: the points east of 500010 are left out, the others lifted by 2 m.
bool LiftTheWest(double* xyz) {
  if (xyz[0] > 500010) return false;
  xyz[2] += 2;
  return true;
}

TEST_F(ExportDataExports, MakingTransformsReachTheStoredPoints) {
  // Points on z = 0.01 x over 20 x 20 m; each case makes a mesh of them with one transform and exports its
  // points, which must be the input moved as the transform says.
  const fs::path input = dir / "plane.txt";
  qel::test::WritePlaneText(input, 600, 20, 5);
  const double shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, -5, 100, 1};
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Case {
    const char* name;
    std::function<void()> set;
    double dx, dy, dz;
    bool westOnly;
  };
  const Case cases[] = {
      {"transform matrix", [&] { MakeTriMeshFile_SetTransformMatrix(shift); }, 10, -5, 100, false},
      // The view matrix moves the stored points too, but becomes the mesh's own matrix, which the export
      // undoes: the written points are the input.
      {"view matrix", [&] { MakeTriMeshFile_SetViewMatrix(shift); }, 0, 0, 0, false},
      {"transform function", [&] { MakeTriMeshFile_SetTransformFunction(LiftTheWest); }, 0, 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeTriMeshFile_ResetParameters();
    MakeTriMeshFile_SetViewMatrix(identity);
    MakeTriMeshFile_SetTransformFunction(nullptr);
    MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    c.set();
    const std::wstring made = qel::test::Wide(dir / "moved.qtm");
    ASSERT_TRUE(MakeTriMeshFile(qel::test::Wide(input).c_str(), made.c_str(), DBL_MAX, nullptr));
    const std::int32_t id = OpenTriMeshFile(made.c_str());
    ASSERT_TRUE(SelectTriMeshFile(id));
    ASSERT_TRUE(SetSelection(0, nullptr, 0, 0, nullptr));
    ExportData_ResetParameters();
    TextColumns();
    ExportData_SetOutputFileName(qel::test::Wide(dir / "moved.txt").c_str());
    ASSERT_TRUE(ExportData(1, 0, nullptr));
    double matrix[16];
    ASSERT_TRUE(GetTriMeshMatrix(matrix));
    EXPECT_EQ(matrix[12], std::string(c.name) == "view matrix" ? 10 : 0);
    ASSERT_TRUE(CloseTriMeshFile(id));

    std::multiset<std::tuple<long, long, long>> expected, written;
    const auto key = [](double x, double y, double z) {
      return std::tuple(std::lround(x * 1000), std::lround(y * 1000), std::lround(z * 1000));
    };
    std::ifstream in(input);
    for (std::string line; std::getline(in, line);) {
      double x, y, z;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf", &x, &y, &z), 3);
      if (!c.westOnly || x <= 500010) expected.insert(key(x + c.dx, y + c.dy, z + c.dz));
    }
    for (const auto& row : Rows(dir / "moved.txt")) written.insert(key(row[0], row[1], row[2]));
    EXPECT_EQ(written, expected);
  }
  MakeTriMeshFile_ResetParameters();
  MakeTriMeshFile_SetViewMatrix(identity);
  MakeTriMeshFile_SetTransformFunction(nullptr);
}

TEST_F(ExportDataExports, ExportSettingsShapeTheWrittenPoints) {
  OpenWhole();
  TextColumns();
  ExportData_SetOutputFileName(qel::test::Wide(dir / "plain.txt").c_str());
  ASSERT_TRUE(ExportData(1, 0, nullptr));
  const std::string plain = qel::test::ReadFile(dir / "plain.txt");

  // Sampling type and step distance are kept for the host alone: the output is the same.
  ExportData_SetSamplingType(7);
  ExportData_SetStepDistance(3.5);
  ASSERT_TRUE(ExportData(1, 0, nullptr));
  EXPECT_EQ(qel::test::ReadFile(dir / "plain.txt"), plain);

  // The transform function stands in for the matrix: the eastern points are left out, the rest lifted.
  ExportData_SetTransformFunction(LiftTheWest);
  ASSERT_TRUE(ExportData(1, 0, nullptr));
  const auto rows = Rows(dir / "plain.txt");
  ASSERT_EQ(rows.size(), std::size_t{21 * kSide});  // x from 500000 to 500010 every 0.5 m
  for (const auto& row : rows) {
    ASSERT_LE(row[0], 500010);
    EXPECT_NEAR(row[2], HeightAt(row[0], row[1]) + 2, 1e-6);
  }
  ExportData_SetTransformFunction(nullptr);

  // Fields cleared and one added: a single column of heights.
  ExportData_ClearDataTypes();
  ExportData_AddDataType(L"Z", 9);
  ASSERT_TRUE(ExportData(1, 0, nullptr));
  const auto heights = Rows(dir / "plain.txt");
  ASSERT_EQ(heights.size(), std::size_t{kSide * kSide});
  EXPECT_EQ(heights.front().size(), 1u);

  // The LAS settings reach the header: version, scale factors and offsets.
  QelTriMesh::LasProperties las{};
  las.versionMinor = 2;
  las.scale[0] = las.scale[1] = 0.001;
  las.scale[2] = 0.0001;
  las.offset[0] = 500000;
  las.offset[1] = 4000000;
  las.offset[2] = 0;
  ExportData_SetLasProperties(&las);
  ExportData_SetOutputFileName(qel::test::Wide(dir / "points.las").c_str());
  ASSERT_TRUE(ExportData(1, 0, nullptr));
  const std::string header = qel::test::ReadFile(dir / "points.las");
  ASSERT_GT(header.size(), 227u);
  EXPECT_EQ(header.substr(0, 4), "LASF");
  EXPECT_EQ(header[25], 2) << "minor version";
  double factors[6];
  std::memcpy(factors, header.data() + 131, sizeof factors);
  EXPECT_EQ(std::vector<double>(factors, factors + 6),
            (std::vector<double>{0.001, 0.001, 0.0001, 500000, 4000000, 0}));
  std::uint32_t count = 0;
  std::memcpy(&count, header.data() + 107, sizeof count);
  EXPECT_EQ(count, std::uint32_t{kSide * kSide});
}

TEST_F(ExportDataExports, PointsAtListedPositionsTakeTheSurfaceThere) {
  // Positions inside the grid, between its points and on them, and two outside it.
  const std::vector<std::pair<double, double>> inside = {
      {500001.25, 4000002.75}, {500010, 4000010}, {500020.1, 4000005.3}, {500023.4, 4000000.2}};
  const std::vector<std::pair<double, double>> outside = {{499990, 4000005}, {500005, 4000100}};
  const fs::path list = dir / "positions.bin";
  {
    std::ofstream out(list, std::ios::binary);
    for (const auto& group : {inside, outside})
      for (const auto& [x, y] : group) {
        out.write(reinterpret_cast<const char*>(&x), sizeof x);
        out.write(reinterpret_cast<const char*>(&y), sizeof y);
      }
  }
  EXPECT_FALSE(ExportDataFromXyList(qel::test::Wide(list).c_str(), nullptr)) << "no current mesh";
  OpenWhole();
  TextColumns();
  ExportData_SetOutputFileName(qel::test::Wide(dir / "listed.txt").c_str());
  ASSERT_TRUE(ExportDataFromXyList(qel::test::Wide(list).c_str(), nullptr));
  const auto rows = Rows(dir / "listed.txt");
  ASSERT_EQ(rows.size(), inside.size());
  std::set<std::pair<long, long>> found;
  for (const auto& row : rows) {
    found.insert({std::lround(row[0] * 1000), std::lround(row[1] * 1000)});
    // The grid's heights lie on one plane, so the surface between its points is that plane.
    const double i = (row[0] - 500000) / kSpacing, j = (row[1] - 4000000) / kSpacing;
    EXPECT_NEAR(row[2], 10 + 0.25 * i - 0.125 * j, 1e-6);
  }
  for (const auto& [x, y] : inside)
    EXPECT_TRUE(found.contains({std::lround(x * 1000), std::lround(y * 1000)}));
  EXPECT_FALSE(ExportDataFromXyList(qel::test::Wide(dir / "missing.bin").c_str(), nullptr));
  EXPECT_EQ(Files(dir), (std::set<std::string>{"grid.qpcz", "grid.qtm", "listed.txt", "positions.bin"}));
}

}  // namespace
