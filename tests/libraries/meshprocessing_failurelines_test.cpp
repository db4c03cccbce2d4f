// The failure lines of the mesh library's processing steps as hosts and support staff read them: for every
// failure of an edit, query, export or drawing that a host can provoke, the whole chain of lines written to
// the error log, from the file and the block walk below to the step and the export above, with their numbers.

#include <dlfcn.h>
#include <qel/QelPointCloud.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "qelpcllib/qpcd_fixture.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using Expected = qel::test::ExpectedLine;

/// Answers "go on" to the first `gReportsLeft` progress reports and "cancel" from then on.
std::atomic<int> gReportsLeft{0};

std::uint32_t CancelLater(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return gReportsLeft.fetch_sub(1) > 0 ? 1 : 0;
}

/// The mesh a row works on: whole; with the triangles of its first block damaged (a vertex index beyond the
/// block's points), so that opening succeeds and the first read of that block's triangles fails; with every
/// point removed and the file cut short inside the removed points; or made from a point-cloud block file that
/// the host then keeps current in its point-cloud library.
enum class Mesh { Whole, Damaged, CutInRemovedPoints, FromCloud };

/// The point-cloud block file that the FromCloud mesh was made from, and a copy of it cut short by 8 bytes,
/// inside the points of its last block.
fs::path gCloud, gCutCloud;

/// The host's point-cloud library, loaded while a row needs it, with the host's point cloud and checker set.
struct HostCloud {
  void* handle = dlopen((qel::test::LibraryDir() / "libQelPointCloud.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  bool ok = false;
  explicit HostCloud(const fs::path& path = gCloud) {
    auto* file = reinterpret_cast<QelPointCloud::SetCurrentQpcdFile*>(dlsym(handle, "SetCurrentQpcdFile"));
    auto* checker = reinterpret_cast<QelPointCloud::SetCurrentChecker*>(dlsym(handle, "SetCurrentChecker"));
    const QelPointCloud::ActivePointQualifier everyPoint{1, 1, 1, 0xFFFF};
    ok = file && checker && file(qel::test::Wide(path).c_str());
    if (checker) checker(&everyPoint);
  }
  ~HostCloud() {
    if (handle) dlclose(handle);
  }
  HostCloud(const HostCloud&) = delete;
  HostCloud& operator=(const HostCloud&) = delete;
};

/// The mesh library with the exports that the rows call, and the mesh a row works on, open and selected.
struct Host {
  qel::test::MeshLibrary library;
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(CloseTriMeshFile);
  QEL_MESH_EXPORT(SelectTriMeshFile);
  QEL_MESH_EXPORT(SetSelection);
  QEL_MESH_EXPORT(View);
  QEL_MESH_EXPORT(SetTriMeshViewParameters);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_AddDataType);
  QEL_MESH_EXPORT(ExportData_ClearDataTypes);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(ExportDataFromXyList);
  QEL_MESH_EXPORT(CheckBlocksInRange);
  QEL_MESH_EXPORT(PickHeights);
  QEL_MESH_EXPORT(SelectPointFromCoords);
  QEL_MESH_EXPORT(SelectPointFromScreen);
  QEL_MESH_EXPORT(SelectAddFieldFromCoords);
  QEL_MESH_EXPORT(SelectAddFieldFromScreen);
  QEL_MESH_EXPORT(HideOrShowTriangles);
  QEL_MESH_EXPORT(ColorTriangles);
  QEL_MESH_EXPORT(RemoveOrRetrievePoints);
  QEL_MESH_EXPORT(RemoveOrRetrievePointFromScreen);
  QEL_MESH_EXPORT(FilterConvex);
  QEL_MESH_EXPORT(ApplyFromQpcd);
  QEL_MESH_EXPORT(CalculateContours);
  QEL_MESH_EXPORT(CallbackQtrmData);
  QEL_MESH_EXPORT(CalculateCrossSection);
  QEL_MESH_EXPORT(TestFunction);

  fs::path folder;  ///< This row's own folder, with its own copy of the mesh.
  std::int32_t id = -1;
  const double origin[3] = {0, 0, 0};
  const double line[4] = {500001, 4000005, 500009, 4000005};
  QelTriMesh::QtrmExportParameters exportSettings{};
  QelTriMesh::Rgb colour{0, 0, 255};
  QelTriMesh::ContourFilter contourFilter{};
  QelTriMesh::Point2d position{500005, 4000005};
  QelTriMesh::Point3d point{500005, 4000005, 0};
  QelTriMesh::TriMeshPoint found{};
  wchar_t text[256] = {};
  bool withoutGl = false;  ///< Set by a row that needs a drawing context when none can be made.

  std::wstring Path(const std::string& name) const { return qel::test::Wide(folder / name); }

  /// Draws the mesh from above in `gl`, so that screen positions meet it; the view is what the screen
  /// locators and the one-point removal project through.
  bool DrawFromAbove(const qel::test::HeadlessGl& gl,
                     const QelTriMesh::Point3d& from = {500000, 4000000, 0}) {
    gl.TopView(10.0, 0);
    const double at[3] = {from.x, from.y, from.z};
    return View(id, at, nullptr, 0);
  }

  /// Draws the mesh from above `from` and removes the point at `pixel`, which must fail: cancelled after
  /// `reports` progress reports, or, with -1, with every write into the row's folder failing.
  bool RemoveAtPixel(QelTriMesh::Point2i pixel, int reports,
                     const QelTriMesh::Point3d& from = {500000, 4000000, 0});

  /// Exports the overview level 1 with `flags` (hidden triangles in a layer of their own), cancelled after
  /// `reports` progress reports; true when it failed.
  bool ExportOverview(std::uint8_t flags, int reports) {
    exportSettings.flags = flags;
    exportSettings.removedTrianglesInOneColor = 1;
    gReportsLeft = reports;
    return !CallbackQtrmData(nullptr, nullptr, &exportSettings, 1, 1, CancelLater);
  }
};

bool Host::RemoveAtPixel(QelTriMesh::Point2i pixel, int reports, const QelTriMesh::Point3d& from) {
  const qel::test::HeadlessGl gl(64, 64);
  if (!gl.Ok()) return withoutGl = true;
  if (!DrawFromAbove(gl, from)) return false;
  if (reports < 0) {
    const qel::test::FailingWrites seam(folder, 1);
    return !RemoveOrRetrievePointFromScreen(pixel, 0, &from, nullptr);
  }
  gReportsLeft = reports;
  return !RemoveOrRetrievePointFromScreen(pixel, 0, &from, CancelLater);
}

/// One failure a host can provoke: on which mesh, the call (true when it answered as it must), and the
/// lines it must write, innermost first.
struct Row {
  std::string name;
  Mesh mesh;
  std::function<bool(Host&)> fails;
  std::vector<Expected> lines;
};

// The lines of the block walk and of the mesh file below the processing steps.
const Expected walkCancel{"qtrm::TriMeshEachBlock::ExecuteSelectedBlocks", 116, "Cancel"},
    mapCancel{"qtrm::TriMeshEachBlock::ExecuteBlockMap", 186, "Cancel"},
    walkPostExecute{"qtrm::TriMeshEachBlock::ExecuteSelectedBlocks", 129},
    badVertex{"qtrm::TriMeshFile::LoadBlock_Parts", 1031},
    singleLoad{"qtrm::TriMeshEachBlock_Single::LoadBlock", 287},
    blockLoad{"qtrm::TriMeshEachBlock::ProcessBlockCommon", 304},
    walkBlock{"qtrm::TriMeshEachBlock::ExecuteSelectedBlocks", 110},
    mapBlock{"qtrm::TriMeshEachBlock::ExecuteBlockMap", 180},
    overviewCancel{"qpcd::EachBlock::ExecuteSelectedBlocks", 85, "Cancel"};
/// The reason of the mesh viewer's own line after a block in view that it could not buffer.
constexpr char kDrawnWithout[] = "a block in view could not be buffered: the frame is drawn without it";
/// The progress reports of the applier's walk over the blocks of the FromCloud mesh: the walk that follows
/// is the re-triangulation's.
constexpr int kCloudBlockReports = 5;
/// A damaged block met by a single-block walk over the selection, and by one over a block map.
const std::vector<Expected> damagedWalk{badVertex, singleLoad, blockLoad, walkBlock},
    damagedMap{badVertex, singleLoad, blockLoad, mapBlock};

std::vector<Expected> Then(std::vector<Expected> lines, const std::vector<Expected>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

const std::vector<Row> kRows = {
    // Edits
    {"RemoveOrRetrievePoints, cancelled in the flag walk",
     Mesh::Whole,
     [](Host& h) { return gReportsLeft = 0, !h.RemoveOrRetrievePoints(1, CancelLater); },
     {walkCancel, {"qtrm::PointRemover::Execute", 40}, {"qtrm::RemoveOrRetrievePoints", 362}}},
    {"RemoveOrRetrievePoints, cancelled in the re-triangulation",
     Mesh::Whole,
     // The flag walk reports its one block twice; the rebuild's walk comes next.
     [](Host& h) { return gReportsLeft = 2, !h.RemoveOrRetrievePoints(1, CancelLater); },
     {walkCancel,
      {"qtrm::TriMeshRecalculator::Execute", 617},
      {"qtrm::PointRemover::Execute", 55},
      {"qtrm::RemoveOrRetrievePoints", 362}}},
    {"RemoveOrRetrievePoints, cancelled in the re-triangulation's pass over the neighbours",
     Mesh::FromCloud,
     [](Host& h) {
       // A strip across the border of blocks (0, 0) and (1, 0): the blocks beside it follow in the second
       // pass.
       const double strip[8] = {500007.6, 4000001, 500008.4, 4000001, 500008.4, 4000006, 500007.6, 4000006};
       return h.SetSelection(2, strip, 4, 0, h.origin) &&
              (gReportsLeft = 7, !h.RemoveOrRetrievePoints(0, CancelLater));
     },
     {mapCancel,
      {"qtrm::TriMeshRecalculator::Execute", 641},
      {"qtrm::PointRemover::Execute", 55},
      {"qtrm::RemoveOrRetrievePoints", 362}}},
    {"FilterConvex, cancelled in the filter walk",
     Mesh::Whole,
     [](Host& h) { return gReportsLeft = 0, !h.FilterConvex(1, 0, 0, CancelLater); },
     {walkCancel, {"qtrm::FilterConvex", 801}}},
    {"FilterConvex, cancelled in the re-triangulation",
     Mesh::Whole,
     [](Host& h) { return gReportsLeft = 2, !h.FilterConvex(1, 0, 0, CancelLater); },
     {walkCancel,
      {"qtrm::TriMeshRecalculator::Execute", 617},
      {"qtrm::ConvexFilter::PostExecute", 120},
      walkPostExecute,
      {"qtrm::FilterConvex", 801}}},
    {"RemoveOrRetrievePoints, full disk at the rebuilt block",
     Mesh::Whole,
     [](Host& h) {
       // Writes 1 to 4 store the flags and the headers (each part flushed as it is written); the fifth is
       // the first of the rebuilt block.
       const qel::test::FailingWrites seam(h.folder, 5);
       return !h.RemoveOrRetrievePoints(1, nullptr);
     },
     {{"qtrm::TriMeshFile::WriteBlockPoints", qel::test::kAnyNumber, qel::test::kAnyReason},
      {"qtrm::TriMeshFile::SavePoints", 1520},
      {"qtrm::TriMeshFile::UpdateBlock", 1175},
      {"qtrm::TriMeshRecalculator_Implement::ProcessBlock", 519},
      {"qtrm::TriMeshEachBlock::ProcessBlockCommon", 323},
      walkBlock,
      {"qtrm::TriMeshRecalculator::Execute", 617},
      {"qtrm::PointRemover::Execute", 55},
      {"qtrm::RemoveOrRetrievePoints", 362}}},
    {"RemoveOrRetrievePoints, full disk at the headers after the rebuild",
     Mesh::Whole,
     [](Host& h) {
       // The twelfth write is the first of the headers after the rebuilt block and its overview cells.
       const qel::test::FailingWrites seam(h.folder, 12);
       return !h.RemoveOrRetrievePoints(1, nullptr);
     },
     {{"qtrm::TriMeshFile::SaveHeaders", qel::test::kAnyNumber, qel::test::kAnyReason},
      {"qtrm::TriMeshFile::SaveHeaders", 570},
      {"qtrm::TriMeshRecalculator_Implement::PostExecute", 530},
      walkPostExecute,
      {"qtrm::TriMeshRecalculator::Execute", 617},
      {"qtrm::PointRemover::Execute", 55},
      {"qtrm::RemoveOrRetrievePoints", 362}}},
    {"FilterConvex, damaged block", Mesh::Damaged, [](Host& h) { return !h.FilterConvex(1, 0, 0, nullptr); },
     Then(damagedWalk, {{"qtrm::FilterConvex", 801}})},
    {"HideOrShowTriangles, cancelled",
     Mesh::Whole,
     [](Host& h) { return gReportsLeft = 0, !h.HideOrShowTriangles(1, 1, CancelLater); },
     {walkCancel}},
    {"HideOrShowTriangles, full disk",
     Mesh::Whole,
     [](Host& h) {
       const qel::test::FailingWrites seam(h.folder, 1);
       return !h.HideOrShowTriangles(1, 1, nullptr);
     },
     {{"qtrm::TriMeshFile::UpdateBlock_Parts", 1272},
      {"qtrm::TriMeshEachBlock_Single::SaveBlock", 314},
      {"qtrm::TriMeshEachBlock::ProcessBlockCommon", 348},
      walkBlock}},
    {"ColorTriangles, damaged block", Mesh::Damaged,
     [](Host& h) { return !h.ColorTriangles(1, 1, &h.colour, nullptr); }, damagedWalk},
    {"RemoveOrRetrievePointFromScreen, cancelled in the first search",
     Mesh::Whole,
     [](Host& h) { return h.RemoveAtPixel({30, 30}, 0); },
     {mapCancel,
      {"qtrm::OnePointRemoverFromScreen::Execute", 81},
      {"qtrm::RemoveOrRetrievePointFromScreen", 400}}},
    {"RemoveOrRetrievePointFromScreen, cancelled in the second search",
     Mesh::Whole,
     // Nothing lies within 5 pixels of a click 4 m beside the mesh's corner; each search reports twice.
     [](Host& h) { return h.RemoveAtPixel({20, 20}, 2, {499995, 3999995, 0}); },
     {mapCancel,
      {"qtrm::OnePointRemoverFromScreen::Execute", 90},
      {"qtrm::RemoveOrRetrievePointFromScreen", 400}}},
    {"RemoveOrRetrievePointFromScreen, cancelled in the re-triangulation",
     Mesh::Whole,
     [](Host& h) { return h.RemoveAtPixel({30, 30}, 2); },
     {walkCancel,
      {"qtrm::TriMeshRecalculator::Execute", 617},
      {"qtrm::OnePointRemoverFromScreen::Execute", 155},
      {"qtrm::RemoveOrRetrievePointFromScreen", 400}}},
    {"RemoveOrRetrievePointFromScreen, full disk at the removed point",
     Mesh::Whole,
     [](Host& h) {
       const qel::test::HeadlessGl gl(64, 64);
       if (!gl.Ok()) return h.withoutGl = true;
       const QelTriMesh::Point3d from{500000, 4000000, 0};
       // Removed first, the point is then brought back.
       if (!h.DrawFromAbove(gl) || !h.RemoveOrRetrievePointFromScreen({30, 30}, 0, &from, nullptr) ||
           !h.DrawFromAbove(gl))
         return false;
       const qel::test::FailingWrites seam(h.folder, 1);
       return !h.RemoveOrRetrievePointFromScreen({30, 30}, 1, &from, nullptr);
     },
     {{"qtrm::TriMeshFile::UpdateBlock_Parts", 1341},
      {"qtrm::OnePointRemoverFromScreen::Execute", 143},
      {"qtrm::RemoveOrRetrievePointFromScreen", 400}}},
    {"RemoveOrRetrievePointFromScreen, full disk at the point",
     Mesh::Whole,
     [](Host& h) { return h.RemoveAtPixel({30, 30}, -1); },
     {{"qtrm::TriMeshFile::UpdateBlock_Parts", 1272},
      {"qtrm::OnePointRemoverFromScreen::Execute", 131},
      {"qtrm::RemoveOrRetrievePointFromScreen", 400}}},
    {"ApplyFromQpcd, cancelled",
     Mesh::FromCloud,
     [](Host& h) {
       const HostCloud cloud;
       return cloud.ok && (gReportsLeft = 0, !h.ApplyFromQpcd(CancelLater));
     },
     {walkCancel, {"qtrm::ApplyFromQpcd", 745}}},
    {"ApplyFromQpcd, cancelled in the re-triangulation",
     Mesh::FromCloud,
     [](Host& h) {
       const HostCloud cloud;
       return cloud.ok && (gReportsLeft = kCloudBlockReports, !h.ApplyFromQpcd(CancelLater));
     },
     {walkCancel,
      {"qtrm::TriMeshRecalculator::Execute", 617},
      {"qtrm::QpcdApplier::PostExecute", 105},
      walkPostExecute,
      {"qtrm::ApplyFromQpcd", 745}}},
    {"ApplyFromQpcd, the host's point cloud cut short",
     Mesh::FromCloud,
     [](Host& h) {
       const HostCloud cloud(gCutCloud);
       return cloud.ok && !h.ApplyFromQpcd(nullptr);
     },
     {{"qpcd::QpcdFile::LoadBlock", 40},
      {"qtrm::QpcdApplier::ProcessBlock", 72},
      {"qtrm::TriMeshEachBlock::ProcessBlockCommon", 323},
      walkBlock,
      {"qtrm::ApplyFromQpcd", 745}}},
    {"ApplyFromQpcd, no point cloud in the host",
     Mesh::Whole,
     [](Host& h) { return !h.ApplyFromQpcd(nullptr); },
     {{"qtrm::QpcdApplier::PreExecute", 46},
      {"qtrm::TriMeshEachBlock::ExecuteSelectedBlocks", 85},
      {"qtrm::ApplyFromQpcd", 745}}},

    // Queries
    {"CheckBlocksInRange, cancelled",
     Mesh::Whole,
     [](Host& h) { return gReportsLeft = 0, !h.CheckBlocksInRange(h.text, 255, CancelLater); },
     {walkCancel}},
    {"PickHeights, no point",
     Mesh::Whole,
     [](Host& h) { return !h.PickHeights(&h.point, 0, 0, nullptr); },
     {{"qtrm::TriMeshHeightPicker::Execute", 46}}},
    {"PickHeights, damaged block", Mesh::Damaged,
     [](Host& h) { return !h.PickHeights(&h.point, 1, 0, nullptr); }, damagedMap},
    {"SelectPointFromCoords, damaged block", Mesh::Damaged,
     [](Host& h) { return !h.SelectPointFromCoords(&h.position, 0, 0, &h.found); },
     Then(damagedMap, {{"qtrm::PointLocatorFromCoords::Select", 114}, {"qtrm::SelectPointFromCoords", 275}})},
    {"SelectPointFromCoords off the main thread",
     Mesh::Whole,
     [](Host& h) {
       bool picked = false;
       std::thread([&] { picked = h.SelectPointFromCoords(&h.position, 0, 0, &h.found); }).join();
       return picked && h.found.z > 0;
     },
     {{"qel::ViewMatrixes::Initialize", 153}}},
    {"SelectAddFieldFromCoords, field beyond the last",
     Mesh::Whole,
     [](Host& h) {
       double value = 0;
       return !h.SelectAddFieldFromCoords(&h.position, 0, 7, 0, &value);
     },
     {}},
    {"SelectAddFieldFromScreen, field beyond the last",
     Mesh::Whole,
     [](Host& h) {
       double value = 0;
       return !h.SelectAddFieldFromScreen({10, 10}, 0, &h.point, 7, 0, &value);
     },
     {{"qtrm::PointLocatorFromScreen::Select", 82}}},
    {"SelectPointFromScreen, damaged block", Mesh::Damaged,
     [](Host& h) {
       const qel::test::HeadlessGl gl(64, 64);
       if (!gl.Ok()) return h.withoutGl = true;
       const QelTriMesh::Point3d from{500000, 4000000, 0};
       // The drawing reads the damaged block first and logs it; the locator's lines follow.
       return !h.DrawFromAbove(gl) && !h.SelectPointFromScreen({30, 30}, 0, &from, 0, &h.found);
     },
     Then({badVertex,
           {"qtrm::TriMeshViewer::BufferizeMeshBlock", 210, "block[0][0] load error"},
           {"qtrm::TriMeshViewer::View", qel::test::kAnyNumber, kDrawnWithout}},
          Then(damagedMap,
               {{"qtrm::PointLocatorFromScreen::Select", 129}, {"qtrm::SelectPointFromScreen", 240}}))},
    {"CalculateCrossSection, cancelled",
     Mesh::Whole,
     [](Host& h) { return gReportsLeft = 0, !h.CalculateCrossSection(1, h.line, CancelLater); },
     {mapCancel, {"qtrm::CalculateCrossSection", 482}}},

    // Drawing
    {"View, damaged block",
     Mesh::Damaged,
     // One read of the block serves every pool type, so its failure is told once; the view draws the rest
     // and says that it left the block out.
     [](Host& h) {
       const qel::test::HeadlessGl gl(64, 64);
       if (!gl.Ok()) return h.withoutGl = true;
       return !h.DrawFromAbove(gl);
     },
     {badVertex,
      {"qtrm::TriMeshViewer::BufferizeMeshBlock", 210, "block[0][0] load error"},
      {"qtrm::TriMeshViewer::View", qel::test::kAnyNumber, kDrawnWithout}}},

    {"View, removed points cut short",
     Mesh::CutInRemovedPoints,
     [](Host& h) {
       const qel::test::HeadlessGl gl(64, 64);
       if (!gl.Ok()) return h.withoutGl = true;
       const QelTriMesh::TriMeshDrawStyle style{};
       QelTriMesh::TriMeshViewParameters parameters{};
       parameters.showRemovedPoints = 1;
       return h.SetTriMeshViewParameters(&style, &parameters) && !h.DrawFromAbove(gl);
     },
     {{"qtrm::TriMeshFile::LoadBlock_Parts", 1075},
      {"qtrm::TriMeshViewer::BufferizeRemovedPointsBlock", 95},
      {"qtrm::TriMeshViewer::View", qel::test::kAnyNumber, kDrawnWithout}}},

    {"TestFunction, test image onto a full disk",
     Mesh::Whole,
     [](Host& h) {
       const fs::path images = qel::test::ErrorLogPath().parent_path() / "Test Images";
       fs::create_directories(images);
       const qel::test::FailingWrites seam(images, 1);
       return !h.TestFunction(2, 0, nullptr);
     },
     {{"qel::TiffImageHeader::SaveToFile", qel::test::kAnyNumber, qel::test::kAnyReason},
      {"qel::TiffImageHeader::SaveToFile", 201},
      {"qel::Raster<struct qel::QRGB>::SaveToTiff", 42},
      walkPostExecute}},

    // Geometry and contours
    {"CallbackQtrmData, colour ramp refused",
     Mesh::Whole,
     [](Host& h) {
       h.exportSettings.flags = 4;
       h.exportSettings.coloringMode = 3;
       h.exportSettings.fieldIndex = 7;
       return !h.CallbackQtrmData(nullptr, nullptr, &h.exportSettings, 0, 0, nullptr);
     },
     {{"qtrm::QtrmToQgeExporter::Execute", 71}}},
    {"CallbackQtrmData, cancelled in the mesh",
     Mesh::Whole,
     [](Host& h) {
       h.exportSettings.flags = 4;
       return gReportsLeft = 0, !h.CallbackQtrmData(nullptr, nullptr, &h.exportSettings, 0, 0, CancelLater);
     },
     {walkCancel, {"qtrm::QtrmToQgeExporter::Execute", 107}}},
    {"CallbackQtrmData, cancelled in the removed points",
     Mesh::Whole,
     [](Host& h) {
       h.exportSettings.flags = 1;
       return gReportsLeft = 0, !h.CallbackQtrmData(nullptr, nullptr, &h.exportSettings, 0, 0, CancelLater);
     },
     {walkCancel, {"qtrm::QtrmToQgeExporter::Execute", 88}}},
    {"CallbackQtrmData, damaged block", Mesh::Damaged,
     [](Host& h) {
       h.exportSettings.flags = 4;
       return !h.CallbackQtrmData(nullptr, nullptr, &h.exportSettings, 0, 0, nullptr);
     },
     Then(damagedWalk, {{"qtrm::QtrmToQgeExporter::Execute", 107}})},
    {"CallbackQtrmData, cancelled in the overview's usual layer",
     Mesh::Whole,
     [](Host& h) { return h.ExportOverview(4, 0); },
     {overviewCancel, {"qtrm::QtrmToQgeExporter::Execute", 165}}},
    {"CallbackQtrmData, cancelled in the overview's coloured layer",
     Mesh::Whole,
     // Each layer reports twice.
     [](Host& h) { return h.ExportOverview(4, 2); },
     {overviewCancel, {"qtrm::QtrmToQgeExporter::Execute", 200}}},
    {"CallbackQtrmData, cancelled in the overview's hidden layer",
     Mesh::Whole,
     [](Host& h) { return h.ExportOverview(6, 5); },
     {overviewCancel, {"qtrm::QtrmToQgeExporter::Execute", 239}}},
    {"CalculateContours, cancelled",
     Mesh::Whole,
     [](Host& h) {
       return gReportsLeft = 0,
              !h.CalculateContours(h.Path("c.qctr").c_str(), 0, 0, 0, 1, 1, &h.contourFilter, 0, CancelLater);
     },
     {walkCancel, {"qpcd::UnsortedMeshToContours::Execute", 102}, {"qtrm::CalculateContours", 694}}},

    // Point exports
    {"ExportData, output folder missing",
     Mesh::Whole,
     [](Host& h) {
       h.ExportData_SetOutputFileName(h.Path("none/out.txt").c_str());
       return !h.ExportData(1, 0, nullptr);
     },
     {{"qpcd::DataSaver_Base::CreateFileImplement", qel::test::kAnyNumber, qel::test::kAnyReason},
      {"qpcd::DataSaver_Base::CreateFileImplement", 136},
      {"qpcd::DataSaver_Base::MakeFile", 74},
      {"qpcd::DataSaver::MakeFile", 145},
      {"qtrm::PointExporter::ExportBlock", 147},
      {"qtrm::PointExporter::Execute", 58}}},
    {"ExportData, cancelled",
     Mesh::Whole,
     [](Host& h) {
       h.ExportData_SetOutputFileName(h.Path("out.txt").c_str());
       return gReportsLeft = 0, !h.ExportData(1, 0, CancelLater);
     },
     {walkCancel, {"qtrm::PointExporter::ExportBlock", 167}, {"qtrm::PointExporter::Execute", 58}}},
    {"ExportData, full disk",
     Mesh::Whole,
     [](Host& h) {
       h.ExportData_SetOutputFileName(h.Path("w/out.txt").c_str());
       const qel::test::FailingWrites seam(h.folder / "w", 1);
       return !h.ExportData(1, 0, nullptr);
     },
     {{"qpcd::DataSaver_Base::CloseFile", 103},
      {"qpcd::DataSaver::CloseFile", 168},
      {"qtrm::PointExporter::ExportBlock", 188},
      {"qtrm::PointExporter::Execute", 58}}},
    {"ExportData, cancelled while the point-cloud block file is made",
     Mesh::Whole,
     [](Host& h) {
       h.ExportData_SetOutputFileName(h.Path("out.qpcd").c_str());
       // The walk and the first steps of the making report six times before the distance pass ends.
       return gReportsLeft = 6, !h.ExportData(1, 0, CancelLater);
     },
     {{"qpcd::QpcdMaker::CalculateDistance", 152, "Cancel"},
      {"qtrm::PointExporter::ExportBlock", 199},
      {"qtrm::PointExporter::Execute", 58}}},
    {"ExportDataFromXyList, no list",
     Mesh::Whole,
     [](Host& h) {
       h.ExportData_SetOutputFileName(h.Path("out.txt").c_str());
       return !h.ExportDataFromXyList(h.Path("none.txt").c_str(), nullptr);
     },
     {{"qpcd::PointCountInBlocksCalculator::Execute", 36},
      {"qtrm::XyListPointExporter::PreExportBlock", 193},
      {"qtrm::PointExporter::ExportBlock", 162},
      {"qtrm::PointExporter::Execute", 58}}},
    {"ExportDataFromXyList, cancelled while the list is sorted",
     Mesh::Whole,
     [](Host& h) {
       h.ExportData_SetOutputFileName(h.Path("out.txt").c_str());
       {
         std::ofstream list(h.folder / "list.bin", std::ios::binary);
         // The sort reports every 10,000 positions.
         for (int i = 0; i < 10000; ++i) {
           const double xy[2] = {500001 + 0.0007 * i, 4000001 + 0.0007 * i};
           list.write(reinterpret_cast<const char*>(xy), sizeof xy);
         }
       }
       return gReportsLeft = 0, !h.ExportDataFromXyList(h.Path("list.bin").c_str(), CancelLater);
     },
     {{"qpcd::PointCountInBlocksCalculator::Execute", 136, "Cancel"},
      {"qtrm::XyListPointExporter::PreExportBlock", 193},
      {"qtrm::PointExporter::ExportBlock", 162},
      {"qtrm::PointExporter::Execute", 58}}},
};

/// A mesh of 20 x 20 points 0.5 m apart on a tilted plane, with one additional field "Intensity"; with
/// `damaged`, the first block's stored triangles name a vertex beyond its points.
fs::path MakeMesh(const std::string& name, bool damaged) {
  const fs::path dir = qel::test::TempDir() / name;
  fs::create_directories(dir);
  {
    std::ofstream text(dir / "points.txt");
    for (int x = 0; x < 20; ++x)
      for (int y = 0; y < 20; ++y)
        text << fmt::format("{},{},{}\n", 500000 + 0.5 * x, 4000000 + 0.5 * y, 10 + 0.1 * x);
  }
  qel::test::MeshLibrary library;
  library.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes")();
  auto* add = library.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) add(column, 9);
  fs::path output = dir / "mesh.qtm";
  if (!library.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile")(
          qel::test::Wide(dir / "points.txt").c_str(), qel::test::Wide(output).c_str(), DBL_MAX, nullptr))
    return {};
  if (!damaged) return output;
  // Without fields: a 1304-byte header, 4 bytes of field description, 8 bytes per level, then 48 bytes per
  // level-0 block (position, point count, removed-point count, triangle count, ...).
  std::fstream file(output, std::ios::in | std::ios::out | std::ios::binary);
  const auto read = [&](std::streamoff at, auto& value) {
    file.seekg(at);
    file.read(reinterpret_cast<char*>(&value), sizeof value);
  };
  std::uint32_t levels = 0;
  std::int32_t gx = 0, gy = 0;
  read(1052, levels);
  read(1308, gx);
  read(1312, gy);
  const std::streamoff headers = 1304 + 4 + 8 * static_cast<std::streamoff>(levels);
  for (std::streamoff b = 0; b < static_cast<std::streamoff>(gx) * gy; ++b) {
    std::uint64_t position = 0;
    std::int32_t points = 0, triangles = 0;
    read(headers + 48 * b, position);
    read(headers + 48 * b + 8, points);
    read(headers + 48 * b + 16, triangles);
    if (triangles <= 0) continue;
    const std::string garbage(static_cast<std::size_t>(triangles) * 43, '\xFF');
    file.seekp(static_cast<std::streamoff>(position) + 32 * static_cast<std::streamoff>(points));
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    return file ? output : fs::path{};
  }
  return {};
}

/// The whole mesh with every point removed, cut short by 16 bytes: inside its one block's removed points,
/// which are stored last.
fs::path MakeCutMesh(const fs::path& whole) {
  const fs::path dir = qel::test::TempDir() / "processing_failurelines_cut";
  fs::create_directories(dir);
  fs::path cut = dir / whole.filename();
  for (const auto& entry : fs::directory_iterator(whole.parent_path()))
    if (entry.path().stem() == whole.stem())
      fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
  {
    Host host;
    host.id = host.OpenTriMeshFile(qel::test::Wide(cut).c_str());
    if (host.id < 0 || !host.SelectTriMeshFile(host.id) ||
        !host.SetSelection(0, nullptr, 0, 0, host.origin) || !host.RemoveOrRetrievePoints(0, nullptr) ||
        !host.CloseTriMeshFile(host.id))
      return {};
  }
  fs::resize_file(cut, fs::file_size(cut) - 16);
  return cut;
}

/// A mesh made from a point-cloud block file of 32 x 32 points 0.5 m apart in blocks of 16 cells, which
/// becomes the host's point cloud (gCloud).
fs::path MakeCloudMesh() {
  const fs::path dir = qel::test::TempDir() / "processing_failurelines_cloud";
  fs::create_directories(dir);
  qpcd::test::TestFile plan =
      qpcd::test::GridFile(32, 0.5, 16, [](int i, int j) { return 5 + 0.1 * i + 0.2 * j; });
  for (auto& block : plan.detail)
    for (qpcd::test::TestPoint& p : block.points) p.flags = 0x81;
  gCloud = qpcd::test::WriteFile(qpcd::test::Assemble(plan), "processing_failurelines_cloud/cloud.qpcd");
  gCutCloud = dir / "cut.qpcd";
  fs::copy_file(gCloud, gCutCloud, fs::copy_options::overwrite_existing);
  fs::resize_file(gCutCloud, fs::file_size(gCutCloud) - 8);
  fs::path output = dir / "mesh.qtm";
  qel::test::MeshLibrary library;
  if (!library.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile")(
          qel::test::Wide(gCloud).c_str(), qel::test::Wide(output).c_str(), DBL_MAX, nullptr))
    return {};
  return output;
}

/// Only the library's own lines are held to their place in the tree; the base library's and the point
/// library's lines come from theirs.
bool IsMeshLine(const Expected& line) { return line.function.starts_with("qtrm::"); }

TEST(MeshProcessingFailureLines, EveryFailureWritesItsWholeChainOfLines) {
  const fs::path whole = MakeMesh("processing_failurelines_whole", false);
  const fs::path damaged = MakeMesh("processing_failurelines_damaged", true);
  const fs::path cut = MakeCutMesh(whole), fromCloud = MakeCloudMesh();
  ASSERT_FALSE(whole.empty() || damaged.empty() || cut.empty() || fromCloud.empty())
      << qel::test::ErrorLogText();
  const auto made = [&](Mesh mesh) -> const fs::path& {
    switch (mesh) {
      case Mesh::Whole:
        return whole;
      case Mesh::Damaged:
        return damaged;
      case Mesh::CutInRemovedPoints:
        return cut;
      case Mesh::FromCloud:
        return fromCloud;
    }
    return whole;
  };
  const qel::test::LineRules rules{.ownFolder = "source/cpp/qeltrimesh/", .isOwn = IsMeshLine};
  int failedRows = 0, runs = 0;
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    SCOPED_TRACE(row.name);
    Host host;
    ASSERT_TRUE(host.library.Loaded());
    host.folder = qel::test::TestFolder() / fmt::format("processing-row{}", i);
    const std::wstring mesh = qel::test::CopyMesh(made(row.mesh), host.folder);
    fs::create_directories(host.folder / "w");
    host.id = host.OpenTriMeshFile(mesh.c_str());
    if (host.id < 0 || !host.SelectTriMeshFile(host.id) ||
        !host.SetSelection(0, nullptr, 0, 0, host.origin)) {
      ADD_FAILURE() << row.name << ": the mesh did not open\n" << qel::test::ErrorLogText();
      ++failedRows;
      continue;
    }
    host.ExportData_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) host.ExportData_AddDataType(column, 9);
    const qel::test::ErrorLogMark mark;
    const bool answered = row.fails(host);
    const std::vector<qel::test::LogLine> written = mark.LinesSince();
    if (host.withoutGl) {
      std::cout << "[  SKIPPED ] " << row.name << ": no headless OpenGL context\n";
      continue;
    }
    if (!qel::test::RowHolds(row.name, written, row.lines, rules,
                             answered ? "" : "did not answer as it must"))
      ++failedRows;
    ++runs;
  }
  EXPECT_EQ(failedRows, 0) << "of " << runs << " rows";
}

}  // namespace
