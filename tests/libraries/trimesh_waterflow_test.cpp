// The route exports as a host uses them: a route file made from a mesh of two basins, opened under ids of
// its own, queried, closed and made again.

#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr double kX0 = 500000, kY0 = 4000000;

class RouteExports : public ::testing::Test {
 protected:
  qel::test::MeshLibrary library;
  template <class T>
  T* Get(const char* name) {
    T* f = library.Get<T>(name);
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  QelTriMesh::QwfrCalculate* calculate = Get<QelTriMesh::QwfrCalculate>("QwfrCalculate");
  QelTriMesh::QwfrOpen* open = Get<QelTriMesh::QwfrOpen>("QwfrOpen");
  QelTriMesh::QwfrClose* close = Get<QelTriMesh::QwfrClose>("QwfrClose");
  QelTriMesh::QwfrGetConstants* constants = Get<QelTriMesh::QwfrGetConstants>("QwfrGetConstants");
  QelTriMesh::QwfrCalculateRegionParameters* regions =
      Get<QelTriMesh::QwfrCalculateRegionParameters>("QwfrCalculateRegionParameters");
  QelTriMesh::QwfrGetSelectedBorderRoute* border =
      Get<QelTriMesh::QwfrGetSelectedBorderRoute>("QwfrGetSelectedBorderRoute");
  QelTriMesh::QwfrSelectRoute* selectRoute = Get<QelTriMesh::QwfrSelectRoute>("QwfrSelectRoute");
  QelTriMesh::QwfrCalculateColorByCoord* colour =
      Get<QelTriMesh::QwfrCalculateColorByCoord>("QwfrCalculateColorByCoord");
  fs::path dir = qel::test::TempDir() / "routes";
  std::wstring routes = qel::test::Wide(dir / "basins.qwfr");

  /// Two round basins of 12 m radius whose rims meet in a saddle, 0.5 m apart, made into a selected mesh.
  void MakeMesh() {
    fs::create_directories(dir);
    {
      std::ofstream text(dir / "basins.txt");
      for (int x = 0; x <= 80; ++x)
        for (int y = 0; y <= 40; ++y) {
          const double px = x * 0.5, py = y * 0.5;
          const double a = (px - 10) * (px - 10) + (py - 10) * (py - 10);
          const double b = (px - 30) * (px - 30) + (py - 10) * (py - 10);
          text << fmt::format("{},{},{:.4f}\n", kX0 + px, kY0 + py, 10 + 0.02 * std::min(a, b) + 0.001 * px);
        }
    }
    auto* addDataType = Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
    auto* make = Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
    auto* openMesh = Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
    auto* selectMesh = Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
    auto* setSelection = Get<QelTriMesh::SetSelection>("SetSelection");
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);
    const std::wstring mesh = qel::test::Wide(dir / "basins.qtm");
    ASSERT_TRUE(make(qel::test::Wide(dir / "basins.txt").c_str(), mesh.c_str(), DBL_MAX, nullptr));
    ASSERT_TRUE(selectMesh(openMesh(mesh.c_str())));
    const double origin[3] = {0, 0, 0};
    ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  }
  QelTriMesh::WaterFlowParameters Parameters() const {
    QelTriMesh::WaterFlowParameters p{};
    p.fillDepth = DBL_MAX;
    p.minRouteWeight = 20;
    return p;
  }
};

TEST_F(RouteExports, MakeOpenQueryAndCloseARouteFile) {
  ASSERT_TRUE(library.Loaded());
  const QelTriMesh::WaterFlowParameters parameters = Parameters();
  EXPECT_FALSE(calculate(&parameters, routes.c_str(), nullptr)) << "no current mesh";
  MakeMesh();
  ASSERT_TRUE(calculate(&parameters, routes.c_str(), nullptr));

  const std::int32_t id = open(routes.c_str());
  ASSERT_EQ(id, 0);
  EXPECT_EQ(open(routes.c_str()), 0) << "an open path keeps its id";
  EXPECT_EQ(open(qel::test::Wide(dir / "missing.qwfr").c_str()), -1);
  EXPECT_EQ(open(L""), -1) << "an empty path finds no closed file";
  std::uint64_t created = 0, finished = 0;
  ASSERT_TRUE(constants(id, &created, &finished));
  EXPECT_GT(created, 0u);
  EXPECT_GE(finished, created);

  const QelTriMesh::RegionParameters* records = nullptr;
  std::uint32_t count = 0;
  ASSERT_TRUE(regions(id, nullptr, 0, 2, &records, &count));
  ASSERT_GE(count, 1u);
  double area = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    area += records[i].area;
    if (i > 0) {
      EXPECT_LE(records[i].area, records[i - 1].area);
    }
  }
  EXPECT_NEAR(area, 40.0 * 20.0, 1e-6) << "the regions cover the mesh";
  EXPECT_GT(records[0].length, 0);
  EXPECT_GT(records[0].heightDifference, 0) << "routes climb from the outlet";

  // A click inside the first region picks it, its border and a route of it.
  const QelTriMesh::Point2d click{records[0].labelPoint.x, records[0].labelPoint.y};
  const QelTriMesh::Point3d* ring = nullptr;
  std::uint32_t ringCount = 0;
  ASSERT_TRUE(border(id, &click, 1, 0, &ring, &ringCount));
  EXPECT_GE(ringCount, 3u);
  const QelTriMesh::RouteSimplification none{};
  const QelTriMesh::RouteCoord* route = nullptr;
  std::uint32_t routeCount = 0;
  const double xy[2] = {click.x, click.y};
  ASSERT_TRUE(selectRoute(id, &click, 1, 0, xy, 0, &none, 2, &route, &routeCount));
  EXPECT_GE(routeCount, 2u);
  EXPECT_FALSE(selectRoute(id, &click, 1, 0, xy, INT32_MAX, &none, 2, &route, &routeCount));

  QelTriMesh::Rgb a{}, b{};
  colour(0, &records[0].outletPoint, &a);
  colour(1, &records[0].outletPoint, &b);
  EXPECT_FALSE(a.red == b.red && a.green == b.green && a.blue == b.blue);

  // A closed id stays, empty; the path opens again under a new id.
  ASSERT_TRUE(close(id));
  EXPECT_TRUE(close(id));
  EXPECT_FALSE(close(99));
  EXPECT_FALSE(regions(id, nullptr, 0, 2, &records, &count));
  EXPECT_EQ(count, 0u);
  const std::int32_t again = open(routes.c_str());
  EXPECT_EQ(again, 3);
  // Making the file again forgets the id it was open under.
  ASSERT_TRUE(calculate(&parameters, routes.c_str(), nullptr));
  EXPECT_FALSE(constants(again, &created, &finished));
  EXPECT_EQ(open(routes.c_str()), 4);
}

}  // namespace
