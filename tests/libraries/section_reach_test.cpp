// Sections of the mesh and the tri-polygon library where a line runs along the outer edge of the data, ends
// as far away as a double reaches, or finds nothing to cut; and vertical cuts of a selection beside a block
// border, which select the block they cross and not its neighbour.

#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr double kX0 = 500000, kY0 = 4000000;
constexpr int kSide = 19;  ///< The grid's 20 x 20 points span 19 m each way.

double Ground(double x, double y) { return 100 + 0.3 * (x - kX0) - 0.2 * (y - kY0); }

using Cut = qel::test::SectionPieces;

/// Every progress report's whole (rangeStart + fraction x rangeSize), as a host's bar shows it.
std::vector<double> wholes;
std::uint32_t Record(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t, double fraction,
                     double rangeStart, double rangeSize) {
  if ((code & 2) != 0) wholes.push_back(rangeStart + fraction * rangeSize);
  return 1;
}

/// The same ground in both libraries: a mesh made from a 20 x 20 grid of points 1 m apart from (kX0, kY0),
/// those inside jittered and those of the outer edge on its straight lines, and a tri-polygon file of the
/// unjittered grid.
class BothLibraries : public ::testing::Test {
 protected:
  struct MeshExports : qel::test::MeshHostExports {
    QEL_MESH_EXPORT(CalculateCrossSection);
    QEL_MESH_EXPORT(GetCrossSection);
  } mesh;
  tripolygon::TriPolygon tp;
  std::int32_t meshId = -1, tpId = -1;

  void SetUp() override {
    ASSERT_TRUE(mesh.library.Loaded());
    ASSERT_TRUE(tp.Loaded());
    const fs::path dir = qel::test::TestFolder();
    {
      std::ofstream text(dir / "points.txt");
      for (int i = 0; i <= kSide; ++i)
        for (int j = 0; j <= kSide; ++j) {
          const bool edge = i == 0 || j == 0 || i == kSide || j == kSide;
          const auto [x, y] =
              edge ? std::pair{kX0 + i, kY0 + j} : qel::test::JitteredGridPoint(i, j, kX0, kY0);
          text << fmt::format("{:.17g},{:.17g},{:.17g}\n", x, y, Ground(x, y));
        }
    }
    mesh.MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) mesh.MakeTriMeshFile_AddDataType(column, 9);
    const std::wstring made = qel::test::Wide(dir / "mesh.qtm");
    ASSERT_TRUE(
        mesh.MakeTriMeshFile(qel::test::Wide(dir / "points.txt").c_str(), made.c_str(), DBL_MAX, nullptr))
        << qel::test::ErrorLogText();
    meshId = mesh.OpenTriMeshFile(made.c_str());
    const double origin[3] = {0, 0, 0};
    ASSERT_TRUE(mesh.SelectTriMeshFile(meshId) && mesh.SetSelection(0, nullptr, 0, 0, origin));

    std::vector<tripolygon::FilePoint> points;
    std::vector<tripolygon::FileTriangle> triangles;
    tripolygon::Grid(kSide, kX0, kY0, 1.0, Ground, points, triangles);
    tpId = tp.Open(tripolygon::WriteQtpl(dir / "grid.qtpl", points, triangles));
    ASSERT_TRUE(tp.SelectTriPolygonsFile(tpId) && tp.SetSelection(0, nullptr, 0, 0, nullptr));
  }
  void TearDown() override {
    if (meshId >= 0) mesh.CloseTriMeshFile(meshId);
    if (tpId >= 0) tp.CloseTriPolygonsFile(tpId);
  }

  /// Section 1 of the mesh (`inMesh`) or of the tri-polygon file along `line`; its answer.
  bool Calculate(bool inMesh, const double (&line)[4], QelTriMesh::ProgressCallback progress = nullptr) {
    return inMesh ? mesh.CalculateCrossSection(1, line, progress)
                  : tp.CalculateCrossSection(1, line, 0, progress);
  }
  Cut Get(bool inMesh) {
    Cut cut;
    if (inMesh) {
      const std::uint8_t* records = nullptr;
      std::int32_t count = 0;
      double extent[4];
      EXPECT_TRUE(mesh.GetCrossSection(1, &records, &count, extent));
      for (std::int32_t i = 0; i < count; ++i) {
        QelTriMesh::TriMeshPoint p{};
        std::memcpy(&p, records + 32 * static_cast<std::size_t>(i), sizeof p);
        cut.stations.push_back(p.x);
        cut.heights.push_back(p.y);
      }
    } else {
      const QelTriPolygon::CrossSectionSegment* segments = nullptr;
      std::uint32_t count = 0;
      double range[4];
      EXPECT_TRUE(tp.GetCrossSection(1, &segments, &count, range));
      for (std::uint32_t i = 0; i < count; ++i)
        for (const QelTriPolygon::TriPolygonPoint& p : {segments[i].first, segments[i].second}) {
          cut.stations.push_back(p.x);
          cut.heights.push_back(p.y);
        }
    }
    return cut;
  }
  /// Every end of the section lies on the ground at its station along `line`.
  static void ExpectOnTheGround(const Cut& cut, const double (&line)[4]) {
    const double dx = line[2] - line[0], dy = line[3] - line[1], length = std::hypot(dx, dy);
    for (std::size_t i = 0; i < cut.stations.size(); ++i) {
      const double s = cut.stations[i];
      ASSERT_NEAR(cut.heights[i], Ground(line[0] + s * (dx / length), line[1] + s * (dy / length)), 1e-6)
          << "end " << i << " at station " << s;
    }
  }
};

// The outer edge of the data has triangles on one side only: a line along it gives the whole edge whichever
// way it runs, as a line along an inner row of edges gives each edge once.
TEST_F(BothLibraries, SectionsAlongTheOuterEdgeGiveTheWholeEdgeEitherWay) {
  const double far = kSide, out = 5;
  const struct {
    const char* name;
    double line[4];
  } rows[] = {
      {"south edge, eastward", {kX0 - out, kY0, kX0 + far + out, kY0}},
      {"south edge, westward", {kX0 + far + out, kY0, kX0 - out, kY0}},
      {"north edge, eastward", {kX0 - out, kY0 + far, kX0 + far + out, kY0 + far}},
      {"north edge, westward", {kX0 + far + out, kY0 + far, kX0 - out, kY0 + far}},
      {"west edge, northward", {kX0, kY0 - out, kX0, kY0 + far + out}},
      {"west edge, southward", {kX0, kY0 + far + out, kX0, kY0 - out}},
      {"east edge, northward", {kX0 + far, kY0 - out, kX0 + far, kY0 + far + out}},
      {"east edge, southward", {kX0 + far, kY0 + far + out, kX0 + far, kY0 - out}},
  };
  for (const bool inMesh : {true, false})
    for (const auto& row : rows) {
      SCOPED_TRACE(fmt::format("{}, {}", inMesh ? "mesh" : "tri-polygon", row.name));
      ASSERT_TRUE(Calculate(inMesh, row.line));
      const Cut cut = Get(inMesh);
      EXPECT_NEAR(cut.Covered(), far, 1e-6);
      ExpectOnTheGround(cut, row.line);
    }
  // An inner row of the tri-polygon grid: each edge once, not twice.
  const double eastward[4] = {kX0 - out, kY0 + 10, kX0 + far + out, kY0 + 10};
  const double westward[4] = {kX0 + far + out, kY0 + 10, kX0 - out, kY0 + 10};
  for (const double* line : {eastward, westward}) {
    ASSERT_TRUE(tp.CalculateCrossSection(1, line, 0, nullptr));
    EXPECT_NEAR(Get(false).Covered(), far, 1e-6);
  }
}

// Stations are distances along the line from its start: an end as far away as a double holds keeps them
// right; a line whose length is beyond a double is refused with its reason, the section kept as it was.
TEST_F(BothLibraries, SectionsToFarEndsKeepTheirStationsOrSayWhy) {
  const double sx = kX0 + 0.5, sy = kY0 + 0.5;
  const double diagonal = (kSide - 0.5) * std::sqrt(2.0);
  const struct {
    const char* name;
    double line[4];
    double covered;  ///< Of the grid; negative for a refused line.
  } rows[] = {
      {"north-east within the data", {sx, sy, kX0 + 18.5, kY0 + 18.5}, 18 * std::sqrt(2.0)},
      {"east to 1e11", {sx, sy + 10, 1e11, sy + 10}, kSide - 0.5},
      {"east to 1.4e154", {sx, sy + 10, 1.4e154, sy + 10}, kSide - 0.5},
      {"east to 1e300", {sx, sy + 10, 1e300, sy + 10}, kSide - 0.5},
      {"east to the largest double", {sx, sy + 10, DBL_MAX, sy + 10}, kSide - 0.5},
      {"west to minus the largest double", {kX0 + 18.5, sy + 10, -DBL_MAX, sy + 10}, kSide - 0.5},
      {"north to 1e300", {sx + 10, sy, sx + 10, 1e300}, kSide - 0.5},
      {"north-east to 1.4e154", {sx, sy, 1.4e154, 1.4e154}, diagonal},
      {"north-east to 1e300", {sx, sy, 1e300, 1e300}, diagonal},
      {"from 1e300 in the north-east", {1e300, 1e300, sx, sy}, -1},
      {"north-east to the largest double, longer than a double", {sx, sy, DBL_MAX, DBL_MAX}, -1},
      {"ends 1e21 away", {-1e21, sy + 10, 1e21, sy + 10}, -1},
  };
  const double good[4] = {sx, sy + 3, kX0 + 18.5, sy + 3};
  for (const bool inMesh : {true, false})
    for (const auto& row : rows) {
      SCOPED_TRACE(fmt::format("{}, {}", inMesh ? "mesh" : "tri-polygon", row.name));
      if (row.covered < 0) {
        ASSERT_TRUE(Calculate(inMesh, good));
        const std::size_t kept = Get(inMesh).stations.size();
        const std::size_t logged = qel::test::ErrorLogText().size();
        EXPECT_FALSE(Calculate(inMesh, row.line));
        EXPECT_GT(qel::test::ErrorLogText().size(), logged) << "no reason logged";
        EXPECT_EQ(Get(inMesh).stations.size(), kept);
        continue;
      }
      ASSERT_TRUE(Calculate(inMesh, row.line)) << qel::test::ErrorLogText();
      const Cut cut = Get(inMesh);
      EXPECT_NEAR(cut.Covered(), row.covered, 1e-6);
      ExpectOnTheGround(cut, row.line);
    }
}

// A section that succeeds ends its progress at exactly 1, also where it has nothing to cut.
TEST_F(BothLibraries, SectionsEndTheirProgressAtTheWholeAlsoWithNothingToCut) {
  const struct {
    const char* name;
    double line[4];
  } rows[] = {
      {"across the data", {kX0 + 0.5, kY0 + 9.5, kX0 + 18.5, kY0 + 10.5}},
      {"beside the data", {kX0 - 10, kY0 - 100, kX0 + 30, kY0 - 100}},
      {"near the data", {kX0 - 10, kY0 - 10, kX0 + 30, kY0 - 10}},
      {"of length 0 within the data", {kX0 + 5.5, kY0 + 5.5, kX0 + 5.5, kY0 + 5.5}},
      {"of length 0 beside the data", {kX0 - 100, kY0 - 100, kX0 - 100, kY0 - 100}},
  };
  for (const bool inMesh : {true, false})
    for (const auto& row : rows) {
      SCOPED_TRACE(fmt::format("{}, {}", inMesh ? "mesh" : "tri-polygon", row.name));
      wholes.clear();
      ASSERT_TRUE(Calculate(inMesh, row.line, Record));
      if (wholes.empty()) {
        ADD_FAILURE() << "no report";
        continue;
      }
      EXPECT_TRUE(std::is_sorted(wholes.begin(), wholes.end()));
      EXPECT_EQ(wholes.back(), 1.0);
    }
}

// A vertical cut of a selection 3e-9 beside a border between blocks, or on it, selects the block it lies in,
// as one a micrometre aside does: only sections take the triangles just beside their plane.
TEST(SelectionCuts, BesideABlockBorderSelectTheBlockTheyCross) {
  const fs::path las = qel::test::SharedFile("data/las/autzen_trim.las");
  QEL_REQUIRE_SHARED(las);
  qel::test::MeshHostExports host;
  QelTriMesh::GetTriMeshConstants* constants =
      host.library.Get<QelTriMesh::GetTriMeshConstants>("GetTriMeshConstants");
  QelTriMesh::GetBlockIndexFromCoords* blockOf =
      host.library.Get<QelTriMesh::GetBlockIndexFromCoords>("GetBlockIndexFromCoords");
  QelTriMesh::CalculatePointCountInLevel* pointsOf =
      host.library.Get<QelTriMesh::CalculatePointCountInLevel>("CalculatePointCountInLevel");
  const std::wstring made = qel::test::Wide(qel::test::TestFolder() / "autzen.qtm");
  host.MakeTriMeshFile_ClearDataTypes();
  ASSERT_TRUE(host.MakeTriMeshFile(qel::test::Wide(las).c_str(), made.c_str(), DBL_MAX, nullptr));
  const std::int32_t id = host.OpenTriMeshFile(made.c_str());
  ASSERT_TRUE(host.SelectTriMeshFile(id));
  QelTriMesh::TriMeshStatistics figures{};
  ASSERT_TRUE(constants(&figures));
  ASSERT_GE(figures.gridX, 2);

  // The border between the first two columns: the least x of the second.
  const double y = (figures.minimum[1] + figures.maximum[1]) / 2;
  double west = figures.minimum[0], east = figures.maximum[0];
  while (std::nextafter(west, east) < east) {
    QelTriMesh::Point2d p{west + (east - west) / 2, y};
    QelTriMesh::Point2i block{};
    ASSERT_TRUE(blockOf(&p, &block));
    (block.x == 0 ? west : east) = p.x;
  }
  const double origin[3] = {0, 0, 0};
  auto selected = [&](double aside) {
    const double cut[4] = {east + aside, figures.minimum[1] - 1, east + aside, figures.maximum[1] + 1};
    EXPECT_TRUE(host.SetSelection(2, cut, 2, 0, origin));
    return pointsOf(0, 0);
  };
  const std::int64_t first = selected(-1e-6), second = selected(1e-6);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(selected(-3e-9), first);
  EXPECT_EQ(selected(3e-9), second);
  const std::int64_t on = selected(0);
  EXPECT_TRUE(on == first || on == second) << on << " of " << first << " and " << second;
  EXPECT_TRUE(host.CloseTriMeshFile(id));
}

}  // namespace
