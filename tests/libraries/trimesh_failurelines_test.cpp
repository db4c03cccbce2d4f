// The failure lines of the mesh library as hosts and support staff read them: for every failure a host can
// provoke through the exports, the functions and site numbers written to the error log, in order, from the
// export's own source file. A line that a shared helper writes names the operation it stands for.

#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

/// What is open when the export is called: nothing; a mesh opened (current, but no selection checker); a
/// mesh opened and selected, with every block selected.
enum class State { NoFile, Opened, Selected };

// Names the state in the run's title, which needs it when a case is run in more than one state.
const char* StateName(State state) {
  switch (state) {
    case State::NoFile:
      return "nothing open";
    case State::Opened:
      return "opened";
    case State::Selected:
      return "selected";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler can warn when a new state lacks its name.
  return "";
}

/// The mesh library with every export that the cases call, and the mesh a case works on.
struct Host {
  // Stands first because members are initialised in declaration order and the exports below are
  // looked up in this library.
  qel::test::MeshLibrary library;
  QEL_MESH_EXPORT(SetLanguage);
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(CloseTriMeshFile);
  QEL_MESH_EXPORT(SelectTriMeshFile);
  QEL_MESH_EXPORT(View);
  QEL_MESH_EXPORT(SetTriMeshViewParameters);
  QEL_MESH_EXPORT(InitializeMatrixes);
  QEL_MESH_EXPORT(ApplyRememberedBlocksByRegion);
  QEL_MESH_EXPORT(GetViewStatistics);
  QEL_MESH_EXPORT(Compare);
  QEL_MESH_EXPORT(MakeTriMeshFile_SetPriorities);
  QEL_MESH_EXPORT(MakeTriMeshFile);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_SetExportBlocks);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(ExportDataFromXyList);
  QEL_MESH_EXPORT(CalculatePointCountInLevel);
  QEL_MESH_EXPORT(GetPointCount);
  QEL_MESH_EXPORT(GetBlockIndexFromCoords);
  QEL_MESH_EXPORT(IsDataCorrect);
  QEL_MESH_EXPORT(GetAddFieldCount);
  QEL_MESH_EXPORT(GetAddFieldNameLength);
  QEL_MESH_EXPORT(GetAddFieldName);
  QEL_MESH_EXPORT(GetAddFieldParameters);
  QEL_MESH_EXPORT(GetTriMeshMatrix);
  QEL_MESH_EXPORT(GetTriMeshConstants);
  QEL_MESH_EXPORT(CheckBlocksInRange);
  QEL_MESH_EXPORT(PickHeights);
  QEL_MESH_EXPORT(SelectPointFromCoords);
  QEL_MESH_EXPORT(SelectPointFromScreen);
  QEL_MESH_EXPORT(SelectAddFieldFromCoords);
  QEL_MESH_EXPORT(SelectAddFieldFromScreen);
  QEL_MESH_EXPORT(CalculateContours_GetDefaults);
  QEL_MESH_EXPORT(SetSelection);
  QEL_MESH_EXPORT(SetColorRamp);
  QEL_MESH_EXPORT(HideOrShowTriangles);
  QEL_MESH_EXPORT(ColorTriangles);
  QEL_MESH_EXPORT(RemoveOrRetrievePoints);
  QEL_MESH_EXPORT(RemoveOrRetrievePointFromScreen);
  QEL_MESH_EXPORT(FilterConvex);
  QEL_MESH_EXPORT(ApplyFromQpcd);
  QEL_MESH_EXPORT(CalculateContours);
  QEL_MESH_EXPORT(GeometryExporter_AddQtrmData);
  QEL_MESH_EXPORT(CallbackQtrmData);
  QEL_MESH_EXPORT(QwfrCalculate);
  QEL_MESH_EXPORT(QwfrOpen);
  QEL_MESH_EXPORT(QwfrClose);
  QEL_MESH_EXPORT(QwfrGetConstants);
  QEL_MESH_EXPORT(QwfrCalculateRegionParameters);
  QEL_MESH_EXPORT(QwfrGetSelectedBorderRoute);
  QEL_MESH_EXPORT(QwfrSelectRoute);
  QEL_MESH_EXPORT(QwfrCalculateViewArrays);
  QEL_MESH_EXPORT(QwfrView);
  QEL_MESH_EXPORT(GeometryExporter_AddQwfrData);
  QEL_MESH_EXPORT(CallbackQwfrData);
  QEL_MESH_EXPORT(CalculateCrossSection);
  QEL_MESH_EXPORT(GetCrossSection);
  QEL_MESH_EXPORT(ViewCrossSection);
  QEL_MESH_EXPORT(ClearCrossSection);
  QEL_MESH_EXPORT(Debug_SetViewCrossSection);
  QEL_MESH_EXPORT(TestFunction);

  fs::path folder;    ///< This case's own folder, with its own copy of the mesh.
  std::wstring mesh;  ///< The copy's path.
  std::int32_t id = -1;
  std::int32_t route = -1;  ///< A route file made, opened and closed by the cases that need one.

  const double origin[3] = {0, 0, 0};
  const double eye[3] = {0, 0, 100};
  const double line[4] = {500001, 4000005, 500009, 4000005};
  // The settings from here on are value-initialised, so a case passes defined contents and sets
  // just the fields its failure depends on.
  QelTriMesh::QtrmExportParameters exportSettings{};
  QelTriMesh::WaterFlowParameters flow{};
  QelTriMesh::RouteSimplification simplification{};
  QelTriMesh::Rgb colour{0, 0, 255};
  QelTriMesh::TriMeshDrawStyle style{};
  QelTriMesh::TriMeshViewParameters viewParameters{};
  QelTriMesh::ContourFilter contourFilter{};
  // Inside the mesh, which reaches 9.5 m from its corner in both directions: a query that fails
  // here fails for another reason than a position off the mesh.
  QelTriMesh::Point2d position{500005, 4000005};
  QelTriMesh::Point2i pixel{10, 10};
  QelTriMesh::Point3d point{500005, 4000005, 0};
  // Large enough for the calls that state a length of up to 255. Cases that need a text too long
  // state a smaller length for the same buffer.
  wchar_t text[256] = {};
  // Sixteen values hold a whole matrix; the calls that return fewer use the front of the array.
  double values[16] = {};
  std::uint32_t count = 0;
  bool withoutGl = false;  ///< Set by a case that needs a drawing context when none can be made.

  /// Makes, opens and closes a route file of the selected mesh; its id stays known to the library.
  bool OpenClosedRoute() {
    // Needs a selected mesh, since the routes are calculated from it. Each step returns false on
    // failure, and the cases join this call to theirs with &&, so a failed preparation shows up as
    // a case that did not answer its failure value.
    const std::wstring path = qel::test::Wide(folder / "routes.qwfr");
    if (!QwfrCalculate(&flow, path.c_str(), nullptr)) return false;
    route = QwfrOpen(path.c_str());
    // The id is kept in `route` after closing: the cases call the exports with it to get past the
    // lookup that fails for an unknown id.
    return route >= 0 && QwfrClose(route);
  }
};

// Answers 0, which the library takes as a request to stop, at each report that reaches it. Cases
// pass it where the other arguments are good, so that the stop is the cause of the failure.
std::uint32_t Cancel(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return 0;
}

/// A line an export must write, with an empty message: the function and its fixed number.
using Expected = qel::test::ExpectedLine;

/// One failure a host can provoke: what is open, the call (true when it answered its failure value), and
/// the lines it must write. `file` is the source file of the export's own lines.
struct Case {
  std::string name;
  std::vector<State> states;  ///< The call fails alike in each.
  std::string file;
  // Returns true when the export failed as expected. For an export without a return value the
  // lambda ends in `, true`, so such a case rests on its lines alone.
  std::function<bool(Host&)> fails;
  // In the order they are written. An empty list stands for a failure without any line that counts
  // under IsExportLine.
  std::vector<Expected> lines;
};

/// The operations that the exports' lines may name besides the exports themselves, with their files.
const std::map<std::string, std::string>& Operations() {
  // Built on the first call and then shared by reference. A function belongs here when its line
  // can appear in a case whose export may be in another source file.
  static const std::map<std::string, std::string> operations{
      {"qtrm::Select", "dllentries_trimeshfilemap.cpp"},
      {"qtrm::FindTriMeshFileWithAdditionsByID", "dllentries_trimeshfilemap.cpp"},
      {"qtrm::FindTriMeshFileByID", "dllentries_trimeshfilemap.cpp"},
      {"qtrm::FindCurrentTriMeshFileWithAdditions", "dllentries_trimeshfilemap.cpp"},
      {"qtrm::FindCurrentCrossSection", "dllentries_trimeshfilemap.cpp"},
      {"qtrm::QwfrFile::Open", "service/waterflow/routefile.cpp"},
      {"qtrm::QpcdApplier::PreExecute", "processing/qpcdapplier/qpcdapplier.cpp"},
  };
  return operations;
}

/// The lines of the exports' own files and of the named operations count; the layers below keep lines of
/// their own, which the exports' lines follow.
bool IsExportLine(const qel::test::LogLine& line) {
  // The folder alone is not enough: the route file and the point cloud applier lie outside
  // `dllentries`, so their lines are recognised by function name. A new operation outside that
  // folder has to be added to the table, or its lines go uncounted.
  return line.path.find("/dllentries/") != std::string::npos || Operations().contains(line.function);
}

/// The lines `c` must write, each from its export's file or its operation's.
std::vector<Expected> FromTheirFiles(const Case& c) {
  // Works on a copy, because the case table is constant and a shared line such as `notOpen` is
  // used by exports from several files.
  std::vector<Expected> lines = c.lines;
  for (Expected& line : lines) {
    // The table wins over the case's file. For "View, id not open" the two lookup lines get
    // `dllentries_trimeshfilemap.cpp`, while `qtrm::View` is not in the table and gets the case's
    // `dllentries_viewer.cpp`.
    const auto operation = Operations().find(line.function);
    line.file = operation != Operations().end() ? operation->second : c.file;
  }
  return lines;
}

/// A mesh of 20 x 20 points 0.5 m apart on a tilted plane, with one additional field "Intensity".
fs::path MakeFieldMesh() {
  // Returns an empty path when the mesh cannot be made, which the test checks before it runs a
  // case.
  const fs::path dir = qel::test::TempDir() / "failurelines_mesh";
  fs::create_directories(dir);
  {
    // The stream lives in its own block so that it is flushed and closed before the library reads
    // the file.
    std::ofstream text(dir / "points.txt");
    // Writes 400 lines. The position runs up to 9.5 m from the corner, the height from 10 to 11.9,
    // and the field from 0 to 399 with a different value at each point: x = 2, y = 3 gives 500001,
    // 4000001.5, 10.2 and 43.
    for (int x = 0; x < 20; ++x)
      for (int y = 0; y < 20; ++y)
        text << fmt::format("{},{},{},{}\n", 500000 + 0.5 * x, 4000000 + 0.5 * y, 10 + 0.1 * x, x * 20 + y);
  }
  Host host;
  // Cleared first, so that the four columns added next are the whole list and match the four
  // values of each line in order.
  host.library.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes")();
  auto* add = host.library.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) add(column, 9);
  // The name has nine characters, which the case with a length of 8 relies on. As the mesh's
  // single additional field it has index 0, so 1 and -1 are bad indices.
  add(L"Intensity", 5);
  fs::path output = dir / "mesh.qtm";
  if (!host.MakeTriMeshFile(qel::test::Wide(dir / "points.txt").c_str(), qel::test::Wide(output).c_str(),
                            DBL_MAX, nullptr))
    return {};
  return output;
}

// The source files of the exports' own lines.
const char *const registry = "dllentries_trimeshfilemap.cpp", *const viewer = "dllentries_viewer.cpp",
                  *const allFiles = "dllentries_allfiles.cpp", *const making = "dllentries_maketrimesh.cpp",
                  *const exportData = "dllentries_exportdata.cpp",
                  *const xyList = "dllentries_exportxylist.cpp", *const queries = "dllentries_queries.cpp",
                  *const single = "dllentries_singlecommands.cpp",
                  *const contours = "dllentries_contours.cpp", *const edits = "dllentries_edits.cpp",
                  *const applier = "dllentries_applyfromqpcd.cpp",
                  *const geometry = "dllentries_singlecommands_geometryexporter.cpp",
                  *const routes = "dllentries_singlecommands_flowingareas.cpp",
                  *const sections = "dllentries_crosssections.cpp", *const debug = "dllentries_debug.cpp";

// The lines of the registry's lookups that many exports share.
const Expected byId{"qtrm::FindTriMeshFileWithAdditionsByID", 124}, notOpen{"qtrm::Select", 193},
    noId{"qtrm::Select", 187}, fileById{"qtrm::FindTriMeshFileByID", 111},
    noEntry{"qtrm::FindCurrentTriMeshFileWithAdditions", 137},
    noSection{"qtrm::FindCurrentCrossSection", 165};
using S = State;

// Each row is independent and runs in a fresh Host. The order of the lines is the order of the
// failures: a lookup writes its line before the export that called it adds its own. The shared
// lines above must stay defined before this table, because objects at namespace scope in one file
// are initialised in order of definition and the rows copy them.
const std::vector<Case> kCases = {
    {"CloseTriMeshFile, id not open",
     {S::NoFile},
     registry,
     [](Host& h) { return !h.CloseTriMeshFile(12345); },
     {{"qtrm::CloseTriMeshFile", 44}}},
    {"CloseTriMeshFile, closed twice",
     {S::Opened},
     registry,
     [](Host& h) { return h.CloseTriMeshFile(h.id) && !h.CloseTriMeshFile(h.id); },
     {{"qtrm::CloseTriMeshFile", 44}}},
    {"SelectTriMeshFile(-1)",
     {S::Opened},
     registry,
     [](Host& h) { return !h.SelectTriMeshFile(-1); },
     {noId}},
    {"SelectTriMeshFile, id not open",
     {S::Opened},
     registry,
     [](Host& h) { return !h.SelectTriMeshFile(7); },
     {byId, notOpen}},
    {"OpenTriMeshFile, no such file",
     {S::NoFile},
     registry,
     [](Host& h) { return h.OpenTriMeshFile(qel::test::Wide(h.folder / "none.qtm").c_str()) == -1; },
     {}},
    {"SetLanguage, unknown tag",
     {S::NoFile},
     "general.cpp",
     [](Host& h) { return !h.SetLanguage(L"de-DE"); },
     {}},
    {"View(-1)",
     {S::Selected},
     viewer,
     [](Host& h) { return !h.View(-1, h.origin, h.eye, 0); },
     {noId, {"qtrm::View", 28}}},
    {"View, id not open",
     {S::Selected},
     viewer,
     [](Host& h) { return !h.View(9, h.origin, h.eye, 0); },
     {byId, notOpen, {"qtrm::View", 28}}},
    {"View off the main thread",
     {S::Selected},
     viewer,
     [](Host& h) {
       // Starts as true, so the case holds only if the call on the thread really answers false.
       // The id is good, which makes the thread the cause and gives site 37 where a bad id gives
       // 28.
       bool drawn = true;
       // The join makes the result complete before it is read, and keeps the captured variables
       // alive while the thread uses them.
       std::thread([&] { drawn = h.View(h.id, h.origin, h.eye, 0); }).join();
       return !drawn;
     },
     {{"qtrm::View", 37}}},
    {"SetTriMeshViewParameters, no viewer",
     {S::NoFile},
     viewer,
     [](Host& h) { return !h.SetTriMeshViewParameters(&h.style, &h.viewParameters); },
     {{"qtrm::SetTriMeshViewParameters", 69}}},
    {"InitializeMatrixes(-1)",
     {S::Selected},
     viewer,
     [](Host& h) { return !h.InitializeMatrixes(-1); },
     {noId, {"qtrm::InitializeMatrixes", 55}}},
    {"InitializeMatrixes, id not open",
     {S::Selected},
     viewer,
     [](Host& h) { return !h.InitializeMatrixes(5); },
     {byId, notOpen, {"qtrm::InitializeMatrixes", 55}}},
    {"ApplyRememberedBlocksByRegion(-1)",
     {S::Selected},
     viewer,
     [](Host& h) { return !h.ApplyRememberedBlocksByRegion(-1, nullptr, 0); },
     {noId, {"qtrm::ApplyRememberedBlocksByRegion", 90}}},
    {"ApplyRememberedBlocksByRegion, id not open",
     {S::Selected},
     viewer,
     [](Host& h) { return !h.ApplyRememberedBlocksByRegion(5, nullptr, 0); },
     {byId, notOpen, {"qtrm::ApplyRememberedBlocksByRegion", 90}}},
    {"GetViewStatistics, text too long",
     {S::NoFile},
     allFiles,
     [](Host& h) { return !h.GetViewStatistics(h.text, 3); },
     {{"qtrm::GetViewStatistics", 78}}},
    {"Compare, both ids not open",
     {S::NoFile},
     allFiles,
     [](Host& h) { return !h.Compare(3, 4, L"report.txt", nullptr); },
     {byId, fileById, byId, fileById, {"qtrm::Compare", 100}}},
    {"Compare, second id not open",
     {S::Opened},
     allFiles,
     [](Host& h) { return !h.Compare(h.id, 8, L"report.txt", nullptr); },
     {byId, fileById, {"qtrm::Compare", 100}}},
    {"MakeTriMeshFile_SetPriorities(null)",
     {S::NoFile},
     making,
     [](Host& h) { return h.MakeTriMeshFile_SetPriorities(nullptr, 3), true; },
     {{"qtrm::MakeTriMeshFile_SetPriorities", 148}}},
    {"MakeTriMeshFile, no such input",
     {S::NoFile},
     making,
     [](Host& h) {
       // The folder holds the copied mesh but no `none.txt`, so the input is what fails, not the
       // output path.
       return !h.MakeTriMeshFile(qel::test::Wide(h.folder / "none.txt").c_str(),
                                 qel::test::Wide(h.folder / "made.qtm").c_str(), DBL_MAX, nullptr);
     },
     {{"qtrm::MakeTriMeshFile", 45}}},
    {"ExportData_SetOutputFileName, no file or no checker",
     {S::NoFile, S::Opened},
     exportData,
     [](Host& h) { return h.ExportData_SetOutputFileName(L"out.txt"), true; },
     {{"qtrm::ExportData_SetOutputFileName", 97}}},
    {"ExportData_SetExportBlocks, no file or no checker",
     {S::NoFile, S::Opened},
     exportData,
     [](Host& h) { return h.ExportData_SetExportBlocks(L"A 0 0 1 1", L"out.txt", 1), true; },
     {{"qtrm::ExportData_SetExportBlocks", 81}}},
    {"ExportData, no file",
     {S::NoFile},
     exportData,
     [](Host& h) { return !h.ExportData(1, 1, nullptr); },
     {{"qtrm::ExportData", 26}}},
    {"ExportData, output cannot be written",
     {S::Selected},
     exportData,
     [](Host& h) {
       // Nothing creates the folder `none`, so the file cannot be opened there. Setting the name
       // reports nothing to the host; the failure shows when the export runs.
       h.ExportData_SetOutputFileName(qel::test::Wide(h.folder / "none" / "out.txt").c_str());
       return !h.ExportData(1, 0, nullptr);
     },
     {}},
    {"ExportDataFromXyList, no file",
     {S::NoFile},
     xyList,
     [](Host& h) { return !h.ExportDataFromXyList(L"list.txt", nullptr); },
     {{"qtrm::ExportDataFromXyList", 47}}},
    {"CalculatePointCountInLevel, no file or no checker",
     {S::NoFile, S::Opened},
     queries,
     [](Host& h) { return h.CalculatePointCountInLevel(0, 0) == -1; },
     {{"qtrm::CalculatePointCountInLevel", 815}}},
    {"GetPointCount, no file",
     {S::NoFile},
     queries,
     [](Host& h) { return h.GetPointCount(0) == -1; },
     {{"qtrm::GetPointCount", 135}}},
    {"GetPointCount, level -1",
     {S::Selected},
     queries,
     [](Host& h) { return h.GetPointCount(-1) == -1; },
     {}},
    {"GetPointCount, level beyond the last",
     {S::Selected},
     queries,
     [](Host& h) { return h.GetPointCount(99) == -1; },
     {}},
    {"GetBlockIndexFromCoords, no file",
     {S::NoFile},
     queries,
     [](Host& h) {
       QelTriMesh::Point2i block{};
       return !h.GetBlockIndexFromCoords(&h.position, &block);
     },
     {{"qtrm::GetBlockIndexFromCoords", 769}}},
    {"IsDataCorrect, no file",
     {S::NoFile},
     single,
     [](Host& h) { return !h.IsDataCorrect(); },
     {{"qtrm::IsDataCorrect", 758}}},
    {"GetAddFieldCount, no file",
     {S::NoFile},
     queries,
     [](Host& h) { return h.GetAddFieldCount() == -1; },
     {{"qtrm::GetAddFieldCount", 67}}},
    {"GetAddFieldNameLength, no file",
     {S::NoFile},
     queries,
     [](Host& h) { return h.GetAddFieldNameLength(0) == 0; },
     {{"qtrm::GetAddFieldNameLength", 78}}},
    {"GetAddFieldNameLength, bad index",
     {S::Selected},
     queries,
     [](Host& h) { return h.GetAddFieldNameLength(1) == 0; },
     {{"qtrm::GetAddFieldNameLength", 78}}},
    {"GetAddFieldName, no file",
     {S::NoFile},
     queries,
     [](Host& h) { return !h.GetAddFieldName(0, h.text, 99); },
     {{"qtrm::GetAddFieldName", 89}}},
    {"GetAddFieldName, bad index",
     {S::Selected},
     queries,
     [](Host& h) { return !h.GetAddFieldName(-1, h.text, 99); },
     {{"qtrm::GetAddFieldName", 89}}},
    {"GetAddFieldName, text too long",
     {S::Selected},
     queries,
     [](Host& h) { return !h.GetAddFieldName(0, h.text, 8); },
     {{"qtrm::GetAddFieldName", 94}}},
    {"GetAddFieldParameters, no file",
     {S::NoFile},
     queries,
     [](Host& h) {
       std::uint32_t type = 0;
       std::uint8_t mode = 0, constant = 0;
       QelTriMesh::Range a{}, b{};
       return !h.GetAddFieldParameters(0, &type, &mode, &a, &b, &constant);
     },
     {{"qtrm::GetAddFieldParameters", 115}}},
    {"GetAddFieldParameters, bad index",
     {S::Selected},
     queries,
     [](Host& h) {
       // Here a mesh is selected and the index is wrong, yet the expected line is the same site
       // 115 as without a mesh: the log does not tell the two causes apart.
       std::uint32_t type = 0;
       std::uint8_t mode = 0, constant = 0;
       QelTriMesh::Range a{}, b{};
       return !h.GetAddFieldParameters(-1, &type, &mode, &a, &b, &constant);
     },
     {{"qtrm::GetAddFieldParameters", 115}}},
    {"GetTriMeshMatrix, no file",
     {S::NoFile},
     queries,
     [](Host& h) { return !h.GetTriMeshMatrix(h.values); },
     {{"qtrm::GetTriMeshMatrix", 54}}},
    {"GetTriMeshConstants, no file",
     {S::NoFile},
     single,
     [](Host& h) {
       QelTriMesh::TriMeshStatistics figures{};
       return !h.GetTriMeshConstants(&figures);
     },
     {{"qtrm::GetTriMeshConstants", 42}}},
    {"CheckBlocksInRange, no file or no checker",
     {S::NoFile, S::Opened},
     queries,
     [](Host& h) { return !h.CheckBlocksInRange(h.text, 255, nullptr); },
     {{"qtrm::CheckBlocksInRange", 583}}},
    {"CheckBlocksInRange, cancelled",
     {S::Selected},
     queries,
     [](Host& h) { return !h.CheckBlocksInRange(h.text, 255, Cancel); },
     {}},
    {"CheckBlocksInRange, text too long",
     {S::Selected},
     queries,
     [](Host& h) { return !h.CheckBlocksInRange(h.text, 4, nullptr); },
     {{"qtrm::CheckBlocksInRange", 614}}},
    {"PickHeights, no file or no checker",
     {S::NoFile, S::Opened},
     queries,
     [](Host& h) { return !h.PickHeights(&h.point, 1, 0, nullptr); },
     {{"qtrm::PickHeights", 559}}},
    {"SelectPointFromScreen, no file or no checker",
     {S::NoFile, S::Opened},
     queries,
     [](Host& h) {
       // Opened is among the states because a mesh that is current still has no selection checker
       // until it is selected; site 225 covers both gaps.
       QelTriMesh::TriMeshPoint out{};
       return !h.SelectPointFromScreen(h.pixel, 0, &h.point, 0, &out);
     },
     {{"qtrm::SelectPointFromScreen", 225}}},
    {"SelectPointFromCoords, no file or no checker",
     {S::NoFile, S::Opened},
     queries,
     [](Host& h) {
       QelTriMesh::TriMeshPoint out{};
       return !h.SelectPointFromCoords(&h.position, 0, 0, &out);
     },
     {{"qtrm::SelectPointFromCoords", 265}}},
    {"SelectAddFieldFromScreen, no file or no checker",
     {S::NoFile, S::Opened},
     queries,
     [](Host& h) { return !h.SelectAddFieldFromScreen(h.pixel, 0, &h.point, 0, 0, h.values); },
     {{"qtrm::SelectAddFieldFromScreen", 298}}},
    {"SelectAddFieldFromCoords, no file or no checker",
     {S::NoFile, S::Opened},
     queries,
     [](Host& h) { return !h.SelectAddFieldFromCoords(&h.position, 0, 0, 0, h.values); },
     {{"qtrm::SelectAddFieldFromCoords", 328}}},
    {"SelectAddFieldFromCoords, field beyond the last",
     {S::Selected},
     queries,
     [](Host& h) { return !h.SelectAddFieldFromCoords(&h.position, 0, 5, 0, h.values); },
     {}},
    {"CalculateContours_GetDefaults, no file",
     {S::NoFile},
     contours,
     [](Host& h) {
       return !h.CalculateContours_GetDefaults(0, h.values, h.values + 1, h.values + 2, h.values + 3);
     },
     {{"qtrm::CalculateContours_GetDefaults", 712}}},
    {"SetSelection, no file or no checker",
     {S::NoFile, S::Opened},
     single,
     [](Host& h) { return !h.SetSelection(0, nullptr, 0, 0, h.origin); },
     {{"qtrm::SetSelection", 153}}},
    {"SetColorRamp, no file",
     {S::NoFile},
     single,
     [](Host& h) { return !h.SetColorRamp(0, nullptr, 0); },
     {{"qtrm::SetColorRamp", 629}}},
    {"HideOrShowTriangles, no file or no checker",
     {S::NoFile, S::Opened},
     edits,
     [](Host& h) { return !h.HideOrShowTriangles(1, 1, nullptr); },
     {{"qtrm::HideOrShowTriangles", 410}}},
    {"ColorTriangles, no file or no checker",
     {S::NoFile, S::Opened},
     edits,
     [](Host& h) { return !h.ColorTriangles(1, 1, &h.colour, nullptr); },
     {{"qtrm::ColorTriangles", 441}}},
    {"RemoveOrRetrievePoints, no file or no checker",
     {S::NoFile, S::Opened},
     edits,
     [](Host& h) { return !h.RemoveOrRetrievePoints(1, nullptr); },
     {{"qtrm::RemoveOrRetrievePoints", 352}}},
    {"RemoveOrRetrievePoints, cancelled",
     {S::Selected},
     edits,
     [](Host& h) { return !h.RemoveOrRetrievePoints(1, Cancel); },
     {{"qtrm::RemoveOrRetrievePoints", 362}}},
    {"RemoveOrRetrievePointFromScreen, no file or no checker",
     {S::NoFile, S::Opened},
     edits,
     [](Host& h) { return !h.RemoveOrRetrievePointFromScreen(h.pixel, 1, &h.point, nullptr); },
     {{"qtrm::RemoveOrRetrievePointFromScreen", 379}}},
    {"RemoveOrRetrievePointFromScreen, cancelled",
     {S::Selected},
     edits,
     [](Host& h) {
       // The click is projected through the view of the last drawing, so the mesh is drawn first.
       const qel::test::HeadlessGl gl(64, 64);
       // Without a drawing context the case cannot be judged. The assignment sets the flag and
       // answers true in one step; the test reads the flag and skips the run before it compares
       // any lines.
       if (!gl.Ok()) return h.withoutGl = true;
       gl.TopView(10.0, 0);
       // Drawing and click use the same origin, the mesh's corner, so that the pixel is projected
       // back into the coordinates the mesh was drawn in.
       const double from[3] = {500000, 4000000, 0};
       const QelTriMesh::Point3d origin{500000, 4000000, 0};
       // A failed drawing makes the case fail rather than pass by accident. The drawing is needed
       // because a click with no view behind it finds no point and succeeds, leaving nothing to
       // cancel. Pixel (30, 30) lies near the middle of the 64 x 64 image.
       return h.View(h.id, from, nullptr, 0) &&
              !h.RemoveOrRetrievePointFromScreen({30, 30}, 1, &origin, Cancel);
     },
     {{"qtrm::RemoveOrRetrievePointFromScreen", 400}}},
    {"FilterConvex, no file or no checker",
     {S::NoFile, S::Opened},
     edits,
     [](Host& h) { return !h.FilterConvex(1, 0, 0, nullptr); },
     {{"qtrm::FilterConvex", 786}}},
    {"FilterConvex, cancelled",
     {S::Selected},
     edits,
     [](Host& h) { return !h.FilterConvex(1, 0, 0, Cancel); },
     {{"qtrm::FilterConvex", 801}}},
    {"ApplyFromQpcd, no file or no checker",
     {S::NoFile, S::Opened},
     applier,
     [](Host& h) { return !h.ApplyFromQpcd(nullptr); },
     {{"qtrm::ApplyFromQpcd", 736}}},
    {"ApplyFromQpcd, no point cloud in the host",
     {S::Selected},
     applier,
     [](Host& h) { return !h.ApplyFromQpcd(nullptr); },
     {{"qtrm::QpcdApplier::PreExecute", 46}, {"qtrm::ApplyFromQpcd", 745}}},
    {"CalculateContours, no file or no checker",
     {S::NoFile, S::Opened},
     contours,
     [](Host& h) { return !h.CalculateContours(L"c.qctr", 0, 0, 0, 1, 1, &h.contourFilter, 0, nullptr); },
     {{"qtrm::CalculateContours", 660}}},
    {"CalculateContours, cancelled",
     {S::Selected},
     contours,
     [](Host& h) {
       // The output lies in the case's own folder and the mesh is selected, so the cancel is left
       // as the cause of the failure at site 694.
       const std::wstring out = qel::test::Wide(h.folder / "c.qctr");
       return !h.CalculateContours(out.c_str(), 0, 0, 0, 1, 1, &h.contourFilter, 0, Cancel);
     },
     {{"qtrm::CalculateContours", 694}}},
    {"GeometryExporter_AddQtrmData, no file or no checker",
     {S::NoFile, S::Opened},
     geometry,
     [](Host& h) { return !h.GeometryExporter_AddQtrmData(L"Mesh", &h.exportSettings, 0, 0, nullptr); },
     {{"qtrm::GeometryExporter_AddQtrmData", 29}}},
    {"CallbackQtrmData, no file or no checker",
     {S::NoFile, S::Opened},
     geometry,
     [](Host& h) { return !h.CallbackQtrmData(nullptr, nullptr, &h.exportSettings, 0, 0, nullptr); },
     {{"qtrm::CallbackQtrmData", 60}}},
    {"CallbackQtrmData, cancelled",
     {S::Selected},
     geometry,
     [](Host& h) {
       // The value 4 asks for triangles, so the export has blocks to walk and to report on.
       // Missing receivers alone do not make it fail, which leaves the cancel as the cause.
       h.exportSettings.flags = 4;
       return !h.CallbackQtrmData(nullptr, nullptr, &h.exportSettings, 0, 0, Cancel);
     },
     {}},
    {"QwfrCalculate, no file or no checker",
     {S::NoFile, S::Opened},
     routes,
     [](Host& h) { return !h.QwfrCalculate(&h.flow, L"r.qwfr", nullptr); },
     {{"qtrm::QwfrCalculate", 27}}},
    {"QwfrCalculate, output cannot be written",
     {S::Selected},
     routes,
     [](Host& h) {
       // The mesh is selected here, so the failure comes after the lookup: site 45 instead of 27.
       return !h.QwfrCalculate(&h.flow, qel::test::Wide(h.folder / "none" / "r.qwfr").c_str(), nullptr);
     },
     {{"qtrm::QwfrCalculate", 45}}},
    {"QwfrOpen, no such file",
     {S::NoFile},
     routes,
     [](Host& h) { return h.QwfrOpen(qel::test::Wide(h.folder / "none.qwfr").c_str()) == -1; },
     {{"qtrm::QwfrFile::Open", 21}, {"qtrm::QwfrOpen", 98}}},
    {"QwfrClose, id of a failed open",
     {S::NoFile},
     routes,
     [](Host& h) {
       // Closing 0 after a failed open must fail too, so a failed open may not leave an entry
       // behind under that id. The close adds its own line after the two of the open.
       return h.QwfrOpen(qel::test::Wide(h.folder / "none.qwfr").c_str()) == -1 && !h.QwfrClose(0);
     },
     {{"qtrm::QwfrFile::Open", 21}, {"qtrm::QwfrOpen", 98}, {"qtrm::QwfrClose", 142}}},
    {"QwfrCalculateViewArrays, id not open",
     {S::NoFile},
     routes,
     [](Host& h) { return !h.QwfrCalculateViewArrays(3, nullptr, 0, 2, 1, 0, 0, &h.simplification, 0); },
     {{"qtrm::QwfrCalculateViewArrays", 120}}},
    {"QwfrClose, id not open",
     {S::NoFile},
     routes,
     [](Host& h) { return !h.QwfrClose(-1); },
     {{"qtrm::QwfrClose", 142}}},
    {"QwfrView, id not open",
     {S::NoFile},
     routes,
     [](Host& h) { return !h.QwfrView(3, &h.point, 0xFFFF, &h.colour, &h.colour); },
     {{"qtrm::QwfrView", 163}}},
    {"QwfrCalculateRegionParameters, id not open",
     {S::NoFile},
     routes,
     [](Host& h) {
       const QelTriMesh::RegionParameters* out = nullptr;
       return !h.QwfrCalculateRegionParameters(3, nullptr, 0, 2, &out, &h.count);
     },
     {{"qtrm::QwfrCalculateRegionParameters", 181}}},
    {"QwfrCalculateRegionParameters, no region",
     {S::Selected},
     routes,
     [](Host& h) {
       const QelTriMesh::RegionParameters* out = nullptr;
       // The closed route's id is still known, so the call gets past the lookup that writes site
       // 181 and fails for lack of a region. That failure writes no line that counts, hence the
       // empty list.
       return h.OpenClosedRoute() && !h.QwfrCalculateRegionParameters(h.route, nullptr, 0, 2, &out, &h.count);
     },
     {}},
    {"QwfrGetConstants, id not open",
     {S::NoFile},
     routes,
     [](Host& h) {
       std::uint64_t created = 0, finished = 0;
       return !h.QwfrGetConstants(3, &created, &finished);
     },
     {{"qtrm::QwfrGetConstants", 202}}},
    {"GeometryExporter_AddQwfrData, id not open",
     {S::NoFile},
     routes,
     [](Host& h) {
       return !h.GeometryExporter_AddQwfrData(3, L"Routes", nullptr, 0, 2, 1, 0, &h.simplification, 0, 0xFFFF,
                                              &h.colour, &h.colour, 0, 0, nullptr);
     },
     {{"qtrm::GeometryExporter_AddQwfrData", 230}}},
    {"CallbackQwfrData, id not open",
     {S::NoFile},
     routes,
     [](Host& h) {
       return !h.CallbackQwfrData(nullptr, nullptr, nullptr, 3, nullptr, 0, 2, 1, 0, &h.simplification, 0,
                                  0xFFFF, &h.colour, &h.colour, 0, nullptr);
     },
     {{"qtrm::CallbackQwfrData", 282}}},
    {"QwfrSelectRoute, id not open",
     {S::NoFile},
     routes,
     [](Host& h) {
       const QelTriMesh::RouteCoord* out = nullptr;
       const double xy[2] = {500005, 4000005};
       return !h.QwfrSelectRoute(3, nullptr, 0, 2, xy, 0, &h.simplification, 0, &out, &h.count);
     },
     {{"qtrm::QwfrSelectRoute", 329}}},
    {"QwfrSelectRoute, no route",
     {S::Selected},
     routes,
     [](Host& h) {
       const QelTriMesh::RouteCoord* out = nullptr;
       const double xy[2] = {500005, 4000005};
       // With the id known, the search itself has to be what fails: no route is found at this
       // position with these settings, and no counted line is expected.
       return h.OpenClosedRoute() &&
              !h.QwfrSelectRoute(h.route, nullptr, 0, 2, xy, 0, &h.simplification, 0, &out, &h.count);
     },
     {}},
    {"QwfrGetSelectedBorderRoute, id not open",
     {S::NoFile},
     routes,
     [](Host& h) {
       const QelTriMesh::Point3d* out = nullptr;
       return !h.QwfrGetSelectedBorderRoute(3, nullptr, 0, 2, &out, &h.count);
     },
     {{"qtrm::QwfrGetSelectedBorderRoute", 393}}},
    {"QwfrGetSelectedBorderRoute, no border",
     {S::Selected},
     routes,
     [](Host& h) {
       const QelTriMesh::Point3d* out = nullptr;
       return h.OpenClosedRoute() && !h.QwfrGetSelectedBorderRoute(h.route, nullptr, 0, 2, &out, &h.count);
     },
     {}},
    {"CalculateCrossSection, no file",
     {S::NoFile},
     sections,
     [](Host& h) { return !h.CalculateCrossSection(1, h.line, nullptr); },
     {noEntry, {"qtrm::CalculateCrossSection", 471}}},
    {"CalculateCrossSection, cancelled",
     {S::Opened},
     sections,
     [](Host& h) { return !h.CalculateCrossSection(1, h.line, Cancel); },
     {{"qtrm::CalculateCrossSection", 482}}},
    {"GetCrossSection, no file or no checker",
     {S::NoFile, S::Opened},
     sections,
     [](Host& h) {
       // Both states give the same pair of lines: the shared lookup of the current section fails
       // first, then the export adds site 495.
       const std::uint8_t* points = nullptr;
       std::int32_t n = 0;
       return !h.GetCrossSection(1, &points, &n, h.values);
     },
     {noSection, {"qtrm::GetCrossSection", 495}}},
    {"ViewCrossSection, no file or no checker",
     {S::NoFile, S::Opened},
     sections,
     [](Host& h) { return !h.ViewCrossSection(1, h.origin, 1, &h.style, &h.viewParameters); },
     {noSection, {"qtrm::ViewCrossSection", 518}}},
    {"ViewCrossSection, no ramp for the field",
     {S::Selected},
     sections,
     [](Host& h) {
       // Starts from default parameters and asks for colouring by a field. The test mesh has a
       // single additional field and no ramp was set in this run, so there is nothing to colour
       // field 7 with.
       QelTriMesh::TriMeshViewParameters byField{};
       byField.colorMode = 3;
       byField.fieldIndex = 7;
       return !h.ViewCrossSection(1, h.origin, 1, &h.style, &byField);
     },
     {}},
    {"ClearCrossSection, no file",
     {S::NoFile},
     sections,
     [](Host& h) { return !h.ClearCrossSection(1); },
     {noEntry, {"qtrm::ClearCrossSection", 534}}},
    {"ClearCrossSection, id never used",
     {S::Selected},
     sections,
     [](Host& h) { return !h.ClearCrossSection(1); },
     {}},
    {"Debug_SetViewCrossSection, no viewer",
     {S::NoFile},
     sections,
     [](Host& h) { return !h.Debug_SetViewCrossSection(h.line); },
     {{"qtrm::Debug_SetViewCrossSection", 135}}},
    {"TestFunction, no file or no checker",
     {S::NoFile, S::Opened},
     debug,
     [](Host& h) { return !h.TestFunction(0, 0, nullptr); },
     {{"qtrm::TestFunction", 28}}},
    {"TestFunction, unknown selector",
     {S::Selected},
     debug,
     [](Host& h) { return !h.TestFunction(9, 0, nullptr); },
     {}},
};

// Runs each case in each of its states: prepare a fresh host, mark the log, make the failing call,
// then compare the lines written since the mark. A row that does not hold is counted and the loop
// goes on, so one run shows all bad rows, while a failed preparation ends the whole test.
TEST(MeshFailureLines, EveryFailureWritesTheLinesHostsLookUp) {
  // Made once because the cases work on copies: an edit in one run cannot reach the mesh of
  // another.
  const fs::path made = MakeFieldMesh();
  ASSERT_FALSE(made.empty()) << qel::test::ErrorLogText();
  // Lines from lower layers are kept out of the comparison by IsExportLine, since the table lists
  // none of them.
  const qel::test::LineRules rules{.ownFolder = "source/cpp/qeltrimesh/", .counts = IsExportLine};
  // Runs are counted apart from rows: a row with two states makes two runs, and a skipped run
  // makes none.
  int failedRuns = 0, runs = 0;
  const std::vector<Case>& cases = kCases;
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    for (const State state : c.states) {
      // A row with several states gets the state added, for example "GetCrossSection, no file or
      // no checker (opened)", so a failure names the exact run.
      const std::string name =
          c.states.size() > 1 ? fmt::format("{} ({})", c.name, StateName(state)) : c.name;
      SCOPED_TRACE(name);
      // Made anew for each run, so fields that a case has changed, such as `exportSettings.flags`
      // or `withoutGl`, start from their defaults.
      Host host;
      ASSERT_TRUE(host.library.Loaded());
      // Row and state together make the name unique: the first row, run as NoFile, gives `row0-0`,
      // and a row run as Opened ends in `-1`.
      host.folder = qel::test::TestFolder() / fmt::format("row{}-{}", row, static_cast<int>(state));
      host.mesh = qel::test::CopyMesh(made, host.folder);
      if (state != State::NoFile) {
        // Opening alone makes the mesh current. The selected state builds on it, so the two blocks
        // have to run in this order.
        host.id = host.OpenTriMeshFile(host.mesh.c_str());
        ASSERT_GE(host.id, 0);
      }
      if (state == State::Selected) {
        ASSERT_TRUE(host.SelectTriMeshFile(host.id));
        // Mode 0 without points selects every block, so a case that cancels a walk or searches the
        // mesh has blocks to work on.
        ASSERT_TRUE(host.SetSelection(0, nullptr, 0, 0, host.origin));
      }
      // Set after the preparation and just before the call, so lines written while opening or
      // selecting are not held against the case.
      const qel::test::ErrorLogMark mark;
      const bool failed = c.fails(host);
      const std::vector<qel::test::LogLine> written = mark.LinesSince();
      // Checked before the lines, because a case without a drawing context has not called its
      // export and has written none of the expected lines. Leaving here keeps the run out of both
      // counts.
      if (host.withoutGl) {
        std::cout << "[  SKIPPED ] " << name << ": no headless OpenGL context\n";
        continue;
      }
      // The call's answer and its lines are judged together: a wrong answer is passed on as a
      // text, and an empty text means that the call failed as it should.
      if (!qel::test::RowHolds(name, written, FromTheirFiles(c), rules,
                               failed ? "" : "did not answer its failure value"))
        ++failedRuns;
      ++runs;
    }
  }
  EXPECT_EQ(failedRuns, 0) << "of " << runs << " runs of " << cases.size() << " rows";
}

}  // namespace
