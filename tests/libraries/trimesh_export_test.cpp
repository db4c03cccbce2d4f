// The mesh geometry exports as a host uses them: host callbacks get every shown triangle of the selection in
// pieces with indices inside them and, for a ramp colouring, the texture and its colours; the exporter
// library gets the same mesh and writes a 3D PDF that the stream decoder and qpdf accept.

#include <dlfcn.h>
#include <qel/QelGeometryExporter.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "pdf3d/dump.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Sums what the mesh callback was handed. The last three counters collect faults, so a correct
// export leaves them at zero and the tests check them after the call returns.
struct Received {
  std::size_t pieces = 0, triangles = 0, outOfRange = 0, withoutTexture = 0, withoutColours = 0;
  std::vector<std::wstring> names;
};
// The callback signature has no argument for host data, so the totals live at namespace scope.
// SetUp clears them; a test that exports twice has to clear them again, or the second count adds
// to the first.
Received received;

void OnMesh(const wchar_t* name, QelTriMesh::Rgb, std::int32_t n, const QelTriMesh::Point3d*,
            const QelTriMesh::Rgba* colours, const QelTriMesh::Point3d*, const QelTriMesh::Point2d*,
            std::int32_t triangleCount, const QelTriMesh::TriangleIndex* triangles, QelTriMesh::Rgba*,
            const std::uint8_t* pixels, QelTriMesh::Point2i size, std::int32_t channels) {
  ++received.pieces;
  received.names.push_back(name);
  received.triangles += static_cast<std::size_t>(triangleCount);
  // Corners are judged one by one against this piece's own vertex count: with n = 4, indices 0 to
  // 3 pass while -1 or 4 adds one, so a single bad triangle can add up to three.
  for (std::int32_t t = 0; t < triangleCount; ++t)
    for (std::int64_t v : {triangles[t].a, triangles[t].b, triangles[t].c})
      if (v < 0 || v >= n) ++received.outOfRange;
  // A usable ramp texture here has pixels, three channels and one row of at least one pixel. A
  // piece that misses several of these still counts once.
  if (!pixels || channels != 3 || size.x <= 0 || size.y != 1) ++received.withoutTexture;
  if (n > 0 && !colours) ++received.withoutColours;
}

struct ReceivedPoints {
  std::size_t count = 0, inside = 0, painted = 0, active = 0;
  std::vector<std::wstring> names;
};
// Unlike the mesh totals, these are not cleared by SetUp: the test resets them before each export
// it measures.
ReceivedPoints receivedPoints;

void OnPoints(const wchar_t* name, QelTriMesh::Rgb, std::int32_t n, const QelTriMesh::Point3d* vertices,
              const QelTriMesh::Rgba* colours) {
  receivedPoints.names.push_back(name);
  for (std::int32_t i = 0; i < n; ++i) {
    ++receivedPoints.count;
    // Offsets from the plane's corner make the bounds below match the removal square: its edge
    // 500010 becomes 10. The comparison is strict, so a point exactly on an edge counts as
    // outside.
    const double dx = vertices[i].x - 500000, dy = vertices[i].y - 4000000;
    receivedPoints.inside += dx > 10 && dx < 20 && dy > 10 && dy < 20;
    receivedPoints.painted += colours[i].red == 1 && colours[i].green == 2 && colours[i].blue == 3;
    receivedPoints.active += (colours[i].alpha & 0x80) != 0;
  }
}

class MeshGeometryExport : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(GetTriMeshConstants);
  QEL_MESH_EXPORT(CallbackQtrmData);
  QEL_MESH_EXPORT(GeometryExporter_AddQtrmData);
  QEL_MESH_EXPORT(RemoveOrRetrievePoints);
  QEL_MESH_EXPORT(CalculatePointCountInLevel);
  // -1 means that there is no mesh to close. A test that closes the mesh itself must set this back
  // to -1, or TearDown closes the same id again.
  std::int32_t id = -1;
  QelTriMesh::TriMeshStatistics figures{};
  QelTriMesh::QtrmExportParameters settings{};

  // Makes a text plane into a mesh, opens it and selects it whole. The order counts: the selection
  // needs a current, selected mesh. A failed assertion here skips the test body, while TearDown
  // still runs.
  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(CallbackQtrmData && GeometryExporter_AddQtrmData && SetSelection);
    const fs::path dir = qel::test::TempDir() / "meshexport";
    fs::create_directories(dir);
    qel::test::WritePlaneText(dir / "plane.txt", 2000, 40, 5);
    MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    const std::wstring output = qel::test::Wide(dir / "plane.qtm");
    ASSERT_TRUE(MakeTriMeshFile(qel::test::Wide(dir / "plane.txt").c_str(), output.c_str(), DBL_MAX, nullptr))
        << qel::test::ErrorLogText();
    id = OpenTriMeshFile(output.c_str());
    ASSERT_NE(id, -1);
    ASSERT_TRUE(SelectTriMeshFile(id));
    ASSERT_TRUE(GetTriMeshConstants(&figures));
    ASSERT_TRUE(SetSelection(0, nullptr, 0, 0, nullptr));
    settings.flags = 4;
    settings.coloringMode = 2;
    // The plane rises 0.01 per metre, so over its 40 m side the heights run from 0 to 0.4 and this
    // range spreads the ramp over them.
    settings.valueRange[0] = 0;
    settings.valueRange[1] = 0.4;
    settings.fieldIndex = 0xFFFFFFFF;
    received = {};
  }
  void TearDown() override {
    if (id != -1) CloseTriMeshFile(id);
  }
};

TEST_F(MeshGeometryExport, HostCallbacksGetEveryTriangleWithItsTexture) {
  ASSERT_TRUE(CallbackQtrmData(OnMesh, nullptr, &settings, 0, 0, nullptr));
  EXPECT_EQ(received.pieces, static_cast<std::size_t>(figures.blockCount));
  EXPECT_EQ(received.triangles, figures.triangleCount);  // made without a border limit: nothing is hidden
  EXPECT_EQ(received.outOfRange, 0u);
  EXPECT_EQ(received.withoutTexture, 0u);
  EXPECT_EQ(received.withoutColours, 0u);
  for (const std::wstring& name : received.names) EXPECT_EQ(name, L"\\メッシュ");

  // Without receivers the export still runs; without settings or a current mesh it fails.
  received = {};
  EXPECT_TRUE(CallbackQtrmData(nullptr, nullptr, &settings, 0, 0, nullptr));
  EXPECT_EQ(received.pieces, 0u);
  EXPECT_FALSE(CallbackQtrmData(OnMesh, nullptr, nullptr, 0, 0, nullptr));
  // Closing first leaves no current mesh, which makes both exports below fail even with good
  // settings.
  ASSERT_TRUE(CloseTriMeshFile(id));
  id = -1;
  EXPECT_FALSE(CallbackQtrmData(OnMesh, nullptr, &settings, 0, 0, nullptr));
  EXPECT_FALSE(GeometryExporter_AddQtrmData(L"Ground", &settings, 0, 0, nullptr));
}

TEST_F(MeshGeometryExport, RemovedPointsArriveInTheirLayerAndColour) {
  ASSERT_TRUE(RemoveOrRetrievePoints && CalculatePointCountInLevel);
  const double square[8] = {500010, 4000010, 500010, 4000020, 500020, 4000020, 500020, 4000010};
  ASSERT_TRUE(SetSelection(2, square, 4, 0, nullptr));
  ASSERT_TRUE(RemoveOrRetrievePoints(0, nullptr)) << qel::test::ErrorLogText();
  // Widens the selection back to the whole mesh, so that the export is not limited to the square.
  // The check that all points lie inside it then shows that removed points alone were sent.
  ASSERT_TRUE(SetSelection(0, nullptr, 0, 0, nullptr));
  const std::int64_t removed = CalculatePointCountInLevel(0, 1);
  ASSERT_GT(removed, 50);  // about 2000 / 16

  // The value 1 asks for removed points, where SetUp's 4 asks for triangles. OnMesh is still
  // passed, to show that it stays unused.
  settings.flags = 1;
  settings.removedPointsInOneColor = 1;
  settings.removedPointColor = {1, 2, 3};
  receivedPoints = {};
  ASSERT_TRUE(CallbackQtrmData(OnMesh, OnPoints, &settings, 0, 0, nullptr));
  EXPECT_EQ(received.pieces, 0u) << "only the removed points were asked for";
  EXPECT_EQ(receivedPoints.count, static_cast<std::size_t>(removed));
  EXPECT_EQ(receivedPoints.inside, receivedPoints.count);
  EXPECT_EQ(receivedPoints.painted, receivedPoints.count);
  for (const std::wstring& name : receivedPoints.names) EXPECT_EQ(name, L"\\除外点");

  // In their own colours the flag byte travels as alpha.
  settings.removedPointsInOneColor = 0;
  receivedPoints = {};
  ASSERT_TRUE(CallbackQtrmData(nullptr, OnPoints, &settings, 0, 0, nullptr));
  EXPECT_EQ(receivedPoints.count, static_cast<std::size_t>(removed));
  EXPECT_EQ(receivedPoints.active, receivedPoints.count);
}

TEST_F(MeshGeometryExport, TheExporterLibraryWritesTheMeshIntoAPdf) {
  QEL_REQUIRE_DUMP_TOOL();
  // The mesh library loads the exporter from its own folder: the same library as this one.
  void* exporter =
      dlopen((qel::test::LibraryDir() / "libQelGeometryExporter.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_TRUE(exporter) << dlerror();
  auto* begin = reinterpret_cast<QelGeometryExporter::Begin*>(dlsym(exporter, "Begin"));
  auto* clear = reinterpret_cast<QelGeometryExporter::Clear*>(dlsym(exporter, "Clear"));
  auto* write = reinterpret_cast<QelGeometryExporter::ExportToPDF3D*>(dlsym(exporter, "ExportToPDF3D"));
  ASSERT_TRUE(begin && clear && write);
  // Begin comes before the mesh is added and Clear after the PDF is written, while the exporter is
  // still loaded: the exporter holds the added mesh between these calls.
  begin();
  settings.normalMode = 2;
  ASSERT_TRUE(GeometryExporter_AddQtrmData(L"Ground", &settings, 0, 0, nullptr)) << qel::test::ErrorLogText();
  const fs::path pdf = qel::test::TempDir() / "meshexport" / "plane.pdf";
  const fs::path obj = qel::test::TempDir() / "meshexport" / "plane.obj";
  const QelGeometryExporter::Pdf3dExportParameters page;
  ASSERT_TRUE(write(qel::test::Wide(pdf).c_str(), &page, nullptr));
  clear();
  dlclose(exporter);
  std::string report;
  EXPECT_TRUE(qel::test::QpdfAccepts(pdf, &report)) << report;
  const qel::test::Dump dump = qel::test::RunDump(pdf, obj);
  ASSERT_EQ(dump.status, 0) << dump.output;
  // The mesh may be spread over several models in the dump, so their faces are summed before the
  // comparison with the mesh's triangle count.
  std::size_t faces = 0;
  for (const auto& model : qel::test::ReadObj(obj)) faces += model.faces.size();
  EXPECT_EQ(faces, figures.triangleCount);
}

}  // namespace
