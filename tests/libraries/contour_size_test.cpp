// The bytes of contour files made through the libraries: the mesh library's contours of a plane with one
// spike and of a real survey, and a file that the contour library makes from many small rings, each against
// the bytes of its whole routes' points.

#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "libraries/contours_support.h"
#include "libraries/trimesh_fixture.h"
#include "qelpcllib/contour_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qpcd::test::ReadContourFile;

/// What the file's whole routes and block grids take, in bytes.
struct Bytes {
  double file = 0;
  double routes = 0;  ///< The whole routes' points.
  double grids = 0;   ///< A block header for each block of each level with routes, and the common ones.
};

Bytes BytesOf(const ReadContourFile& f) {
  Bytes b;
  std::set<std::uint32_t> levels;
  for (const auto& r : f.routes) {
    b.routes += 16.0 * double(r.points.size());
    levels.insert(r.header.levelIndex);
  }
  b.file = double(f.bytes.size());
  b.grids = double(f.zooms[0].x) * f.zooms[0].y * (12 + 16.0 * double(levels.size()));
  return b;
}

class ContourSizeExports : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(CalculateContours);
  const QelTriMesh::ContourFilter filter{0, 0, 0, 0, 0, 180};
  fs::path dir = qel::test::TestFolder();

  /// Makes the mesh of `points` and its contours at each interval row of `rows`, with the bytes of each file;
  /// the last file read back.
  ReadContourFile Contours(const fs::path& points, const std::vector<int>& rows, std::vector<Bytes>& bytes) {
    const std::wstring mesh = qel::test::Wide(dir / "mesh.qtm");
    EXPECT_TRUE(MakeTriMeshFile(qel::test::Wide(points).c_str(), mesh.c_str(), DBL_MAX, nullptr))
        << qel::test::ErrorLogText();
    const std::int32_t id = OpenTriMeshFile(mesh.c_str());
    EXPECT_TRUE(SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, nullptr));
    const fs::path path = dir / "contours.qctr";
    ReadContourFile last(path);
    for (int row : rows) {
      EXPECT_TRUE(CalculateContours(qel::test::Wide(path).c_str(), static_cast<std::uint8_t>(row), 0, 0, 0, 2,
                                    &filter, 2, nullptr))
          << qel::test::ErrorLogText();
      last = ReadContourFile(path);
      EXPECT_EQ(last.error, "") << row;
      bytes.push_back(BytesOf(last));
    }
    CloseTriMeshFile(id);
    return last;
  }
};

// 20 x 20 points 1 m apart rising 0.5 m a row from 10 m, one of them at 10,000 m, cut every 0.2 m: the
// 49,950 levels' block grids take no more than the routes' bytes (or 1 MiB), so that the file is a few times
// its 4.8 MB of routes, where a grid of 60 x 60 blocks at each level would make it 2.9 GB.
TEST_F(ContourSizeExports, PlaneWithASpikeGivesAFileOfItsRoutes) {
  {
    std::ofstream text(dir / "spike.txt");
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j)
        text << fmt::format("{},{},{}\n", 500000 + i, 4000000 + j, i == 10 && j == 10 ? 10000 : 10 + 0.5 * j);
  }
  MakeTriMeshFile_ClearDataTypes();
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
  std::vector<Bytes> bytes;
  const ReadContourFile f = Contours(dir / "spike.txt", {0}, bytes);
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_EQ(f.levels.size(), 49950u);
  EXPECT_LE(bytes[0].grids, std::max(bytes[0].routes, 1048576.0));
  EXPECT_LE(bytes[0].file, 6 * bytes[0].routes) << bytes[0].file << " bytes for " << bytes[0].routes;
}

// A survey's grids take a small share of its routes' bytes, so its files keep the grid that the routes'
// spacing gives: a widened grid would take nearly all the routes' bytes.
TEST_F(ContourSizeExports, SurveyKeepsTheGridOfItsSpacing) {
  const fs::path las = qel::test::SharedFile("data/las/autzen_trim.las");
  QEL_REQUIRE_SHARED(las);
  std::vector<Bytes> bytes;
  // At 1 m; the benchmarks measure 0.2 m as well, which takes most of a minute.
  Contours(las, {2}, bytes);
  ASSERT_EQ(bytes.size(), 1u);
  for (const Bytes& b : bytes) {
    EXPECT_LE(b.grids, b.routes / 2);
    EXPECT_LE(b.file, 3 * b.routes);
  }
}

// 5,000 levels 0.2 m apart, each a ring of 32 points round one summit, within a square ring at the foot: the
// maker's file follows the same rule, where a grid of 53 x 53 blocks at every level would make a file of 91
// times the routes' bytes.
TEST(ContourSizeMaker, ManySmallRingsGiveAFileOfTheirRoutes) {
  contours::Contours library;
  ASSERT_TRUE(library.Loaded());
  std::vector<double> levels;
  std::vector<contours::Route> routes{{contours::Square(500010, 4000010, 10), 0, true}};
  for (std::uint32_t k = 0; k < 5000; ++k) {
    levels.push_back(k / 5.0);
    contours::Route ring{{}, k, true};
    const double r = 1 - k / 5000.0;
    for (int i = 0; i < 32; ++i) {
      const double a = 2 * std::numbers::pi * i / 32;
      ring.points.push_back({500010 + r * std::cos(a), 4000010 + r * std::sin(a)});
    }
    routes.push_back(std::move(ring));
  }
  const fs::path path = qel::test::TestFolder() / "rings.qctr";
  ASSERT_TRUE(library.Make(path, levels, routes)) << qel::test::ErrorLogText();
  const ReadContourFile f(path);
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.routes.size(), routes.size());
  const Bytes b = BytesOf(f);
  EXPECT_LE(b.grids, b.routes);
  EXPECT_LE(b.file, 6 * b.routes) << b.file << " bytes for " << b.routes;
  // The contour library opens it with the grid that was written.
  const std::uint32_t id = library.Open(path);
  ASSERT_NE(id, contours::kNoId);
  ASSERT_TRUE(library.select(id));
  QelContours::QctrConstants figures{};
  ASSERT_TRUE(library.constants(&figures));
  EXPECT_EQ(figures.levelCount, 5000);
  EXPECT_EQ(figures.gridX * figures.gridY, f.zooms[0].x * f.zooms[0].y);
  ASSERT_TRUE(library.close(static_cast<std::int32_t>(id)));
}

}  // namespace
