// The route exports as a host uses them: a route file made from a mesh of two basins, opened under ids of
// its own, queried, closed and made again.

#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>

#include <GL/glew.h>

#include <map>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Runs the route exports from end to end on a mesh whose shape is known in advance. MakeMesh
// builds and selects the two-basin mesh, calculate writes a route file from it, and open turns
// that file into an id that the queries, the drawing and the export to host functions take.
// Calculation needs a current mesh, while the later calls work from the route file's id. The local
// corner (kX0, kY0) is the mesh's south-west corner and also the drawing origin, so at 10 pixels a
// metre a pixel divided by ten is a position in metres.
constexpr double kX0 = 500000, kY0 = 4000000;

class RouteExports : public ::testing::Test {
 protected:
  // Has to stay ahead of the export pointers, whose initializers call Get on it. In the same way
  // routes below is built from dir.
  qel::test::MeshLibrary library;
  template <class T>
  T* Get(const char* name) {
    T* f = library.Get<T>(name);
    // A missing export is reported by name but does not stop the test at this point.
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
          // Heights follow the squared distance to the nearer centre, (10, 10) or (30, 10), plus a
          // slight rise to the east. The basin floors lie at 10.01 m and 10.03 m, so they are not
          // equal, and the saddle between them at px = 20 is 10 + 0.02 * 100 + 0.02 = 12.02 m. The
          // smallest step in a height is 0.0005 m, so four decimals lose nothing.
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
    // The text lists easting, northing and height. The library's X is the northing, so the first
    // column is named Y.
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);
    const std::wstring mesh = qel::test::Wide(dir / "basins.qtm");
    // A failed ASSERT here leaves only MakeMesh, not the calling test. The tests go on to assert
    // their own calculate, which cannot succeed without a current mesh.
    ASSERT_TRUE(make(qel::test::Wide(dir / "basins.txt").c_str(), mesh.c_str(), DBL_MAX, nullptr));
    ASSERT_TRUE(selectMesh(openMesh(mesh.c_str())));
    const double origin[3] = {0, 0, 0};
    // A selection without a polygon takes in the whole mesh, which the area check of 800 square
    // metres relies on.
    ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  }
  QelTriMesh::WaterFlowParameters Parameters() const {
    // The braces zero the fields that are not set below.
    QelTriMesh::WaterFlowParameters p{};
    p.fillDepth = DBL_MAX;
    p.minRouteWeight = 20;
    return p;
  }
};

TEST_F(RouteExports, MakeOpenQueryAndCloseARouteFile) {
  ASSERT_TRUE(library.Loaded());
  const QelTriMesh::WaterFlowParameters parameters = Parameters();
  // Has to run before MakeMesh, while no mesh is current yet.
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

  // The library hands back a pointer into its own memory, which the test reads but does not free.
  const QelTriMesh::RegionParameters* records = nullptr;
  std::uint32_t count = 0;
  ASSERT_TRUE(regions(id, nullptr, 0, 2, &records, &count));
  ASSERT_GE(count, 1u);
  double area = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    area += records[i].area;
    if (i > 0) {
      // Regions come largest first, so records[0], used from here on, is the largest one.
      EXPECT_LE(records[i].area, records[i - 1].area);
    }
  }
  // The mesh measures 40 m by 20 m. A gap or an overlap between regions would move the sum away
  // from 800.
  EXPECT_NEAR(area, 40.0 * 20.0, 1e-6) << "the regions cover the mesh";
  EXPECT_GT(records[0].length, 0);
  EXPECT_GT(records[0].heightDifference, 0) << "routes climb from the outlet";

  // A click inside the first region picks it, its border and a route of it.
  const QelTriMesh::Point2d click{records[0].labelPoint.x, records[0].labelPoint.y};
  const QelTriMesh::Point3d* ring = nullptr;
  std::uint32_t ringCount = 0;
  ASSERT_TRUE(border(id, &click, 1, 0, &ring, &ringCount));
  // Three points are the fewest that can enclose an area, and a route needs at least two to form a
  // line.
  EXPECT_GE(ringCount, 3u);
  const QelTriMesh::RouteSimplification none{};
  const QelTriMesh::RouteCoord* route = nullptr;
  std::uint32_t routeCount = 0;
  const double xy[2] = {click.x, click.y};
  ASSERT_TRUE(selectRoute(id, &click, 1, 0, xy, 0, &none, 2, &route, &routeCount));
  EXPECT_GE(routeCount, 2u);
  // Differs from the call above only in the argument after the position: 0 finds a route,
  // INT32_MAX finds none.
  EXPECT_FALSE(selectRoute(id, &click, 1, 0, xy, INT32_MAX, &none, 2, &route, &routeCount));

  QelTriMesh::Rgb a{}, b{};
  colour(0, &records[0].outletPoint, &a);
  colour(1, &records[0].outletPoint, &b);
  // The same point is coloured under both settings of the first argument, and a difference in one
  // channel is enough.
  EXPECT_FALSE(a.red == b.red && a.green == b.green && a.blue == b.blue);

  // A closed id stays, empty; the path opens again under a new id.
  ASSERT_TRUE(close(id));
  // Closing an id a second time still succeeds, while an id that was not handed out is refused.
  EXPECT_TRUE(close(id));
  EXPECT_FALSE(close(99));
  EXPECT_FALSE(regions(id, nullptr, 0, 2, &records, &count));
  // The count is reset on failure, so a host that loops up to it does not walk over old records.
  EXPECT_EQ(count, 0u);
  const std::int32_t again = open(routes.c_str());
  // Ids are not reused. The first open gave 0, and 1 and 2 were passed over by the opens in
  // between that handed out no new id, so the path comes back as 3 and, after the file is made
  // again, as 4.
  EXPECT_EQ(again, 3);
  // Making the file again forgets the id it was open under.
  ASSERT_TRUE(calculate(&parameters, routes.c_str(), nullptr));
  EXPECT_FALSE(constants(again, &created, &finished));
  EXPECT_EQ(open(routes.c_str()), 4);
}

/// The route file of the basins seen from above at 10 pixels a metre, drawn by a freshly loaded library.
std::vector<std::uint8_t> DrawBasins(const qel::test::HeadlessGl& gl, const std::wstring& path,
                                     std::uint16_t parts) {
  qel::test::MeshLibrary library;
  auto* open = library.Get<QelTriMesh::QwfrOpen>("QwfrOpen");
  auto* arrays = library.Get<QelTriMesh::QwfrCalculateViewArrays>("QwfrCalculateViewArrays");
  auto* view = library.Get<QelTriMesh::QwfrView>("QwfrView");
  auto* close = library.Get<QelTriMesh::QwfrClose>("QwfrClose");
  // The caller asserts that the picture is not empty, so a missing export ends the test there.
  if (!open || !arrays || !view || !close) return {};
  gl.TopView(10.0, 1);
  // Lit faces take the colours of the arrays, as the host sets it up.
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_LIGHT0);
  const std::int32_t id = open(path.c_str());
  const QelTriMesh::Point3d origin{kX0, kY0, 0};
  const QelTriMesh::Rgb red{255, 0, 0}, blue{0, 0, 255};
  // Nothing is drawn before the first calculation.
  EXPECT_TRUE(view(id, &origin, parts, &red, &blue));
  // Pixel (100, 100) is the centre of the first basin, 10 m along both axes, so it would be
  // coloured if the mesh were drawn. The call still answers true.
  EXPECT_EQ(gl.PixelAt(100, 100), qel::test::Rgba(255, 255, 255));
  // The host's drawing state comes back after the arrays are made and after they are drawn, and none of
  // its arrays or buffers is drawn with.
  const qel::test::HostDrawingState host;
  // Set once for both calls, so the check after view also covers anything that the making of the
  // arrays left behind.
  host.Set();
  const QelTriMesh::RouteSimplification none{};
  EXPECT_TRUE(arrays(id, nullptr, 0, 2, 0, 0, 0, &none, 2));
  EXPECT_EQ(host.Changed(), "") << "view arrays";
  EXPECT_TRUE(view(id, &origin, parts, &red, &blue));
  EXPECT_EQ(host.Changed(), "") << "view";
  // Read before the file is closed and the frame cleared, since the drawing below replaces it.
  std::vector<std::uint8_t> picture = gl.ReadPixels();
  // Closed, the id draws nothing, and a second calculation and drawing find nothing freed in use.
  EXPECT_TRUE(close(id));
  // Without this clear the earlier picture would still be in the frame, and the white pixel could
  // not show that a closed id draws nothing.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  EXPECT_TRUE(view(id, &origin, parts, &red, &blue));
  EXPECT_EQ(gl.PixelAt(100, 100), qel::test::Rgba(255, 255, 255));
  EXPECT_TRUE(arrays(id, nullptr, 0, 2, 0, 0, 0, &none, 2));
  EXPECT_TRUE(view(id, &origin, parts, &red, &blue));
  return picture;
}

TEST_F(RouteExports, DrawsTheSameFromClientArraysAndBufferObjects) {
  // 400 by 200 pixels at 10 a metre show exactly the 40 m by 20 m of the mesh.
  qel::test::HeadlessGl gl(400, 200);
  QEL_REQUIRE_GL(gl);
  MakeMesh();
  const QelTriMesh::WaterFlowParameters parameters = Parameters();
  ASSERT_TRUE(calculate(&parameters, routes.c_str(), nullptr));
  const std::uint16_t parts = 0x0001 | 0x0400 | 0x0002 | 0x0004 | 0x0010 | 0x0200;
  // This drawing has to come first. glewInit fills entry points that are global to the process,
  // and until then there are no buffer objects to use.
  const std::vector<std::uint8_t> client = DrawBasins(gl, routes, parts);
  ASSERT_FALSE(client.empty());
  std::size_t marked = 0;
  // The picture has four bytes a pixel. White has red and green at 255, so a pixel with either one
  // lower counts as drawn. Of the 80000 pixels, more than 40000 must be.
  for (std::size_t i = 0; i < client.size(); i += 4)
    marked += client[i] != 255 || client[i + 1] != 255 ? 1 : 0;
  EXPECT_GT(marked, client.size() / 4 / 2) << "the mesh covers the view";
  glewInit();  // answers "no GLX display" on EGL, yet sets the buffer-object entry points
  ASSERT_NE(__glewGenBuffers, nullptr);
  const std::vector<std::uint8_t> buffered = DrawBasins(gl, routes, parts);
  // The pictures must agree byte for byte, with no tolerance.
  EXPECT_TRUE(buffered == client);
}

TEST_F(RouteExports, HandsTheLayersToTheHostsFunctions) {
  ASSERT_TRUE(library.Loaded());
  MakeMesh();
  const QelTriMesh::WaterFlowParameters parameters = Parameters();
  ASSERT_TRUE(calculate(&parameters, routes.c_str(), nullptr));
  const std::int32_t id = open(routes.c_str());
  auto* exportToHost = Get<QelTriMesh::CallbackQwfrData>("CallbackQwfrData");
  // Static because the lambdas below are passed as plain function pointers and so cannot capture
  // locals. They are emptied first, since statics outlive a single run of the test.
  static std::map<std::wstring, std::pair<std::int32_t, std::int32_t>> layers;  // name -> vertices, lines
  static std::vector<std::wstring> labels;
  layers.clear();
  labels.clear();
  const auto points = [](const wchar_t* name, QelTriMesh::Rgb, std::int32_t n, const QelTriMesh::Point3d*,
                         const QelTriMesh::Rgba*) { layers[name].first += n; };
  const auto lines = [](const wchar_t* name, QelTriMesh::Rgb, std::int32_t n, const QelTriMesh::Point3d*,
                        const QelTriMesh::Rgba*, std::int32_t count, const QelTriMesh::LineIndex* index) {
    for (std::int32_t i = 0; i < count; ++i) {
      // Line indices count within the points of the same call, so they must stay below n.
      EXPECT_LT(index[i].a, n);
      EXPECT_LT(index[i].b, n);
    }
    // Adds up, as a layer may arrive in more than one call.
    layers[name].first += n;
    layers[name].second += count;
  };
  const auto label = [](const wchar_t*, const wchar_t* text, const wchar_t* font, std::int32_t size,
                        QelTriMesh::Point3d, QelTriMesh::Rgba, double, std::int32_t, std::int32_t) {
    labels.push_back(text);
    EXPECT_EQ(std::wstring(font), L"MS Gothic");
    EXPECT_EQ(size, 11);
  };
  const QelTriMesh::RouteSimplification none{};
  const QelTriMesh::Rgb black{0, 0, 0};
  ASSERT_TRUE(exportToHost(points, lines, label, id, nullptr, 0, 2, 0, 0, &none, 2,
                           0x0001 | 0x0400 | 0x0002 | 0x0004 | 0x0010, &black, &black, 1, nullptr));
  const QelTriMesh::RegionParameters* records = nullptr;
  std::uint32_t count = 0;
  // Asks with the same region arguments as the export above, so the count can be compared with
  // what the host received: one outlet point and one label for each region.
  ASSERT_TRUE(regions(id, nullptr, 0, 2, &records, &count));
  EXPECT_EQ(layers[L"\\選択範囲内\\下流点"].first, static_cast<std::int32_t>(count));
  EXPECT_EQ(labels.size(), count);
  ASSERT_FALSE(labels.empty());
  EXPECT_TRUE(labels.front().starts_with(L"［1］\n面　積："));
  EXPECT_GT(layers[L"\\選択範囲内\\流域"].second, 0);
  EXPECT_GT(layers[L"\\選択範囲内\\水流線\\本流"].second, 0);
  // Uses contains because operator[] would itself create the missing layer.
  EXPECT_FALSE(layers.contains(L"\\選択範囲内\\メッシュ")) << "no mesh goes to the host";
  EXPECT_FALSE(exportToHost(points, lines, label, 77, nullptr, 0, 2, 0, 0, &none, 2, 0x0002, &black, &black,
                            1, nullptr));
}

}  // namespace
