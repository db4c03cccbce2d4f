// Where a writer puts its files when the host names them relatively and then changes its current folder
// during the call, as an event loop that serves a file dialog from the progress callback does: every output
// and every scratch file stays in the folder that was current when the call received the name, and a user's
// file of the same name in the new folder is never touched.

#include <unistd.h>

#include <qel/QelContours.h>
#include <qel/QelGeometryExporter.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/contours_support.h"
#include "libraries/rowchecks.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "libraries/writers_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::CurrentFolder;
using qel::test::ReadFile;
using qel::test::Wide;

using qel::test::kNoId;
constexpr const char* kUsersText = "the user's own file";

/// Where the progress callback takes the host, and how often it went there.
fs::path away;
int moves = 0;
std::uint32_t MoveAway(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  if (!away.empty() && fs::current_path() != away) {
    fs::current_path(away);
    ++moves;
  }
  return 1;
}

/// The names in a folder, sorted.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct Host : qel::test::MeshWriterExports {
  QEL_MESH_EXPORT(Compare);
  QEL_MESH_EXPORT(ExportDataFromXyList);
  bigraster::BigRaster raster;
  tripolygon::TriPolygon polygons;
  contours::Contours contourFiles;
  qel::test::LoadedLibrary exporter{"libQelGeometryExporter.so"};
  std::int32_t meshId = -1;

  bool Loaded() const {
    return library.Loaded() && raster.Loaded() && polygons.Loaded() && contourFiles.Loaded() &&
           exporter.Loaded();
  }
  bool MeshContours(const wchar_t* output) {
    const QelTriMesh::ContourFilter filter{0, 0, 0, 0, 0, 180};
    return CalculateContours(output, 4, 0, 0, 0, 2, &filter, 2, MoveAway);
  }
  bool PolygonContours(const wchar_t* output) {
    return polygons.CalculateContours(output, 3, 1, 5.0, 0, 0, nullptr, 0, MoveAway);
  }
  bool Routes(const wchar_t* output) {
    QelTriMesh::WaterFlowParameters parameters{};
    parameters.fillDepth = DBL_MAX;
    parameters.minRouteWeight = 20;
    return QwfrCalculate(&parameters, output, MoveAway);
  }
  /// A 3D PDF of one triangle.
  bool Pdf(const wchar_t* output) const { return qel::test::OneTrianglePdf(exporter, output, MoveAway); }
};

/// One writer: the file it makes under a bare name, the further files it puts beside it, and the call.
struct Row {
  const char* name;
  const char* output;
  std::vector<const char*> companions;
  std::function<bool(Host&, const fs::path& here)> call;
};

using WriterNames = qel::test::MadeMeshSuite;

/// The inputs of every row in `here`: the made mesh opened and selected, a pyramid, a tri-polygon file.
void OpenInputs(Host& host, const fs::path& made, const fs::path& here, qel::test::RowChecks& checks) {
  const double origin[3] = {0, 0, 0};
  const std::wstring mesh = qel::test::CopyMesh(made, here);
  host.meshId = host.OpenTriMeshFile(mesh.c_str());
  checks.Expect(
      host.meshId >= 0 && host.SelectTriMeshFile(host.meshId) && host.SetSelection(0, nullptr, 0, 0, origin),
      "the mesh did not open");
  bigraster::WriteImage(here / "a.tif", bigraster::Pattern(300, 300), 0, 300, 1.0);
  checks.Expect(host.raster.Make({here / "a.tif"}, here / "good.qras"), "the pyramid was not made");
  const std::uint32_t pyramid = host.raster.Open(here / "good.qras");
  checks.Expect(pyramid != kNoId && host.raster.select(pyramid), "the pyramid did not open");
  std::vector<qel::test::FilePoint> points;
  std::vector<qel::test::FileTriangle> triangles;
  tripolygon::Grid(
      16, 0, 0, 1, [](double x, double y) { return 10 - std::hypot(x - 8, y - 8); }, points, triangles);
  tripolygon::WriteQtpl(here / "cone.qtpl", points, triangles);
  const std::int32_t cone = host.polygons.Open(here / "cone.qtpl");
  checks.Expect(cone >= 0 && host.polygons.SelectTriPolygonsFile(cone), "the tri-polygons did not open");
}

TEST_F(WriterNames, ARelativeNameStaysWhereItWasGivenWhenTheHostChangesFolderDuringTheCall) {
  ASSERT_FALSE(Made().empty());
  ASSERT_TRUE(Host().Loaded());
  const fs::path points = Points();
  const std::vector<Row> rows = {
      {"mesh contours", "c.qctr", {}, [](Host& h, const fs::path&) { return h.MeshContours(L"c.qctr"); }},
      {"tri-polygon contours",
       "c.qctr",
       {},
       [](Host& h, const fs::path&) { return h.PolygonContours(L"c.qctr"); }},
      {"a TIFF export",
       "x.tif",
       {"x.tfw"},
       [](Host& h, const fs::path&) { return h.raster.exportToTiff(L"x.tif", 0, false, nullptr, MoveAway); }},
      {"a pyramid",
       "b.qras",
       {},
       [](Host& h, const fs::path& here) {
         return h.raster.Make({here / "a.tif"}, "b.qras", 0, nullptr, 0, MoveAway);
       }},
      {"a mesh make",
       "m.qtm",
       {"m.qpcz"},
       [&](Host& h, const fs::path&) { return h.Make(points, "m.qtm", MoveAway); }},
      {"water-flow routes", "r.qwfr", {}, [](Host& h, const fs::path&) { return h.Routes(L"r.qwfr"); }},
      {"a 3D PDF", "x.pdf", {}, [](Host& h, const fs::path&) { return h.Pdf(L"x.pdf"); }},
      {"a comparison report",
       "report.txt",
       {},
       [](Host& h, const fs::path&) { return h.Compare(h.meshId, h.meshId, L"report.txt", MoveAway); }},
      {"LAS points named before the call",
       "p.las",
       {},
       [](Host& h, const fs::path&) {
         h.ExportData_ClearDataTypes();
         for (const wchar_t* column : {L"X", L"Y", L"Z"}) h.ExportData_AddDataType(column, 9);
         h.ExportData_SetOutputFileName(L"p.las");
         return h.ExportData(1, 0, MoveAway);
       }},
      {"a contour file begun by a bare name",
       "k.qctr",
       {},
       [](Host& h, const fs::path&) {
         const std::vector<double> levels = {1};
         const std::vector<contours::Point> ring = contours::DenseSquare(0, 0, 10);
         return h.contourFiles.initialize(L"k.qctr", levels.data(), 1, nullptr, nullptr) &&
                h.contourFiles.addRoute(ring.data(), static_cast<std::int32_t>(ring.size()), 0, 1) &&
                h.contourFiles.finalize(MoveAway);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = qel::test::TestFolder() / row.name;
    fs::remove_all(dir);
    const fs::path here = dir / "here", there = dir / "there";
    fs::create_directories(here);
    fs::create_directories(there);
    Host host;
    qel::test::RowChecks checks;
    OpenInputs(host, Made(), here, checks);
    // The user's files of the output's names in the folder that the host moves to.
    std::set<std::string> users = {row.output};
    for (const char* companion : row.companions) users.insert(companion);
    for (const std::string& name : users) std::ofstream(there / name) << kUsersText;
    const std::set<std::string> before = Names(here);
    if (checks.why.empty()) {
      const CurrentFolder inHere(here);
      away = there;
      moves = 0;
      checks.Expect(row.call(host, here), "the call failed");
      away.clear();
      checks.Expect(moves > 0, "the callback was never called");
    }
    for (const std::string& name : users) checks.Unchanged(there / name, kUsersText);
    checks.Expect(Names(there) == users, "a file was left in the new folder");
    std::set<std::string> after = before;
    after.insert(users.begin(), users.end());
    checks.Expect(Names(here) == after,
                  "the output is not all in the first folder, or a file was left there");
    checks.Expect(fs::exists(here / row.output) && fs::file_size(here / row.output) > 0,
                  "the output was not written");
    EXPECT_EQ(checks.why, "") << qel::test::ErrorLogText().substr(0, 4000);
  }
}

}  // namespace
