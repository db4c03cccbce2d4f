// The failure lines of the tri-polygon library as hosts and support staff read them in the error log: for
// every failure a host can bring about through the exports, the function, number and text of each line the
// call writes, in order. The exports' lines carry fixed numbers under the names hosts know the operations by,
// and so do the lines of the file, its tables and the polygon walk below them, from their own files; the
// lines of the shared layers, and the checks that give their own reason, keep their source lines, so only
// their function and text are pinned.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/tripolygon_support.h"

namespace tripolygon {
namespace {

constexpr double kX = 500000, kY = 4000000;
using Line = qel::test::ExpectedLine;

/// A line of an export or of the registry's operations, with its fixed number and an empty text.
Line At(std::string function, std::uint32_t number) { return {"qtrp::" + std::move(function), number}; }
/// A line of a layer below the exports, which keeps its own source line; its text is pinned only where given.
Line Below(std::string function, std::string message = qel::test::kAnyMessage) {
  return {std::move(function), qel::test::kAnyNumber, std::move(message)};
}
/// A line of the file layer or the walk below the exports, with its fixed number and the end of its path.
Line Fixed(std::string function, std::uint32_t number, std::string file, std::string message = {}) {
  return {"qtrp::" + std::move(function), number, std::move(message), std::move(file)};
}
Line Walk(std::uint32_t number) { return Fixed("EachPolygon::Execute", number, "eachpolygon.cpp", "Cancel"); }
Line Removal(std::uint32_t number) {
  return Fixed("QtplData::RemoveHiddenTriangles", number, "qtpldata.cpp", "Cancel");
}
Line Rewrite(std::uint32_t number) { return Fixed("QtplFile::Update", number, "qtplfile.cpp"); }
/// The base library's line of matrices read off the main thread.
const Line kMatricesNotRead{"qel::ViewMatrixes::Initialize", 153, {}, "viewmatrixes.cpp"};

std::uint32_t CancelAtOnce(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  return 0;
}
/// The progress reports that CancelLater lets pass before it cancels.
std::atomic<int> reportsToPass = 0;
std::uint32_t CancelLater(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return reportsToPass.fetch_sub(1) > 0 ? 1 : 0;
}

/// What is open when a row's call runs.
enum class State {
  Nothing,   ///< No file open (or the one opened is closed again).
  Opened,    ///< A file open and current, never selected: no current selection.
  Selected,  ///< A file open and selected.
};

class TriPolygonFailureLines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelTriPolygon.so not built";
    dir = qel::test::TestFolder();
    std::vector<FilePoint> points;
    std::vector<FileTriangle> triangles;
    Grid(4, kX, kY, 1.0, [](double x, double) { return 100 + 0.5 * (x - kX); }, points, triangles);
    surface = qel::test::QtplBytes(points, triangles);
    Write("surface.qtpl", surface);
  }
  void TearDown() override { CloseAll(); }

  fs::path Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
    return dir / name;
  }
  void CloseAll() {
    if (!lib.Loaded()) return;
    for (std::int32_t id = 0; id < lastId + 1; ++id) lib.CloseTriPolygonsFile(id);
  }
  /// Brings the library into `state` with a fresh copy of the surface; the open file's id, or -1.
  std::int32_t Enter(State state) {
    CloseAll();
    Write("surface.qtpl", surface);
    if (state == State::Nothing) return -1;
    const std::int32_t id = lib.Open(dir / "surface.qtpl");
    lastId = std::max(lastId, id);
    EXPECT_GE(id, 0);
    if (state == State::Selected) {
      EXPECT_TRUE(lib.SelectTriPolygonsFile(id));
      EXPECT_TRUE(lib.SetSelection(0, nullptr, 0, 0, nullptr));
    }
    return id;
  }

  TriPolygon lib;
  fs::path dir;
  std::string surface;
  std::int32_t lastId = 0;
};

/// The id of the open file, or -1; filled in before each call.
struct Call {
  std::int32_t id = -1;
  TriPolygon* lib = nullptr;
  fs::path dir;
};

struct Row {
  std::string what;
  State state;
  /// Runs before the log is marked: whatever the row needs beyond its state.
  std::function<void(Call&)> prepare;
  /// The failing call; true when it answered the failure value.
  std::function<bool(Call&)> call;
  std::vector<Line> lines;
};

TEST_F(TriPolygonFailureLines, EveryFailureAHostCanCauseWritesItsLinesInOrder) {
  static const double kOrigin[3] = {0, 0, 0}, kLine[4] = {kX, kY + 2, kX + 4, kY + 2},
                      kXy[2] = {kX + 1, kY + 1};
  static const tp::Rgb kRed{255, 0, 0};
  static const tp::ExportParameters kExport;
  static const tp::ViewParameters kView;
  static const tp::Point2d kRegion[3] = {{kX, kY}, {kX + 2, kY}, {kX, kY + 2}};
  static const tp::Point3d kViewOrigin{0, 0, 0};
  static const double kContourParameters[5] = {0, 0, 1, 1, 0};
  constexpr std::int32_t kNotOpen = 1000;
  constexpr std::int32_t kNoId = static_cast<std::int32_t>(0xFFFFFFFFu);
  tp::TriPolygonPoint picked{};
  tp::Point3d heights[2] = {{kX + 1, kY + 1, 0}, {kX + 2, kY + 3, 0}};
  const tp::CrossSectionSegment* segments = nullptr;
  std::uint32_t count = 0;
  double range[4], d[4];
  tp::TriPolygonsConstants constants{};
  auto none = [](Call&) {};
  auto onOtherThread = [](const std::function<bool()>& f) {
    bool result = true;
    std::thread([&] { result = f(); }).join();
    return result;
  };
  auto contoursInto = [](Call& c, const fs::path& path, tp::ProgressCallback progress) {
    return c.lib->CalculateContours(qel::test::Wide(path).c_str(), 3, 0, 0, 0, 0, kContourParameters, 0,
                                    progress);
  };
  // The walks that rewrite the file meet a full disk.
  auto fullDisk = [](Call& c, std::uint64_t failAt, const std::function<bool()>& f) {
    qel::test::FailingWrites disk(c.dir, failAt);
    return f();
  };
  auto hideOne = [](Call& c) { c.lib->HideOrShowTriangles(1, 0, nullptr); };
  const Line pointsUnwritten = Fixed("QtplData::Save", 159, "qtpldata.cpp");
  const Line trianglesUnwritten = Fixed("QtplData::Save", 174, "qtpldata.cpp");
  const Line select811 = At("Select", 811);
  const Line openFailed = Fixed("QtplFile::Load", 86, "qtplfile.cpp");
  const Line headerRejected = Fixed("QtplFile::Load", 91, "qtplfile.cpp");
  const Line badSignature = Fixed("QtplFileHeader::Load", 60, "qtplfilestructures.cpp");
  auto cancelLater = [](int reports) { return [reports](Call&) { reportsToPass = reports; }; };
  const std::vector<Line> notOpen = {At("FindTriPolygonFileWithAdditionsByID", 834), At("Select", 817)};
  auto then = [](std::vector<Line> lines, Line last) {
    lines.push_back(std::move(last));
    return lines;
  };
  // The checks of the current file and selection, for the exports that need both.
  struct NeedsSelection {
    std::string name;
    std::uint32_t number;
    std::function<bool(Call&)> call;
  };
  std::vector<NeedsSelection> commands = {
      {"HideOrShowTriangles", 608, [](Call& c) { return !c.lib->HideOrShowTriangles(1, 0, nullptr); }},
      {"ColorTriangles", 642, [](Call& c) { return !c.lib->ColorTriangles(1, 0, &kRed, nullptr); }},
      {"RemoveHiddenTriangles", 673, [](Call& c) { return !c.lib->RemoveHiddenTriangles(nullptr); }},
      {"CalculatePointCount", 696, [](Call& c) { return c.lib->CalculatePointCount(0) == -1; }},
      {"CalculateContours", 555, [&](Call& c) { return !contoursInto(c, c.dir / "c.qctr", nullptr); }},
      {"GeometryExporter_AddQtplData", 724,
       [](Call& c) { return !c.lib->GeometryExporter_AddQtplData(L"layer", &kExport, 0, 0, nullptr); }},
      {"CallbackQtplData", 755,
       [](Call& c) { return !c.lib->CallbackQtplData(nullptr, nullptr, &kExport, 0, 0, nullptr); }},
      {"PickHeights", 491, [&](Call& c) { return !c.lib->PickHeights(heights, 2, 0, nullptr); }},
      {"SelectPointFromCoords", 332,
       [&](Call& c) { return !c.lib->SelectPointFromCoords(kXy, 0, 0, &picked); }},
      {"SelectPointFromScreen", 301,
       [&](Call& c) { return !c.lib->SelectPointFromScreen({0, 0}, 0, &kViewOrigin, 0, &picked); }},
      {"CalculateCrossSection", 359,
       [](Call& c) { return !c.lib->CalculateCrossSection(0, kLine, 0, nullptr); }},
      {"GetCrossSection", 398, [&](Call& c) { return !c.lib->GetCrossSection(0, &segments, &count, range); }},
      {"ViewCrossSection", 424, [](Call& c) { return !c.lib->ViewCrossSection(0, kOrigin, 1, &kView); }},
      {"ClearCrossSection", 453, [](Call& c) { return !c.lib->ClearCrossSection(0); }},
      {"ClearAllCrossSections", 471, [](Call& c) { return !c.lib->ClearAllCrossSections(); }},
      {"SetSelection", 231, [](Call& c) { return !c.lib->SetSelection(0, nullptr, 0, 0, nullptr); }},
  };

  std::vector<Row> rows = {
      // Opening: the file's own reader says why.
      {"open a missing file",
       State::Nothing,
       none,
       [](Call& c) { return c.lib->Open(c.dir / "missing.qtpl") == -1; },
       {openFailed}},
      {"open a folder",
       State::Nothing,
       [](Call& c) { fs::create_directories(c.dir / "folder.qtpl"); },
       [](Call& c) { return c.lib->Open(c.dir / "folder.qtpl") == -1; },
       {openFailed}},
      {"open a file of another kind",
       State::Nothing,
       [&](Call&) { Write("other.qtpl", "QEL Triangle Polygon File" + surface.substr(25)); },
       [](Call& c) { return c.lib->Open(c.dir / "other.qtpl") == -1; },
       {badSignature, headerRejected}},
      {"open a file whose signature runs on past its end",
       State::Nothing,
       [&](Call&) { Write("unended.qtpl", surface.substr(0, 26) + "s" + surface.substr(27)); },
       [](Call& c) { return c.lib->Open(c.dir / "unended.qtpl") == -1; },
       {badSignature, headerRejected}},
      {"open a file of a later version",
       State::Nothing,
       [&](Call&) { Write("later.qtpl", qel::test::QtplBytes({}, {}, 1)); },
       [](Call& c) { return c.lib->Open(c.dir / "later.qtpl") == -1; },
       {Fixed("QtplFileHeader::Load", 65, "qtplfilestructures.cpp"), headerRejected}},
      {"open a file shorter than its header",
       State::Nothing,
       [&](Call&) { Write("stub.qtpl", surface.substr(0, 30)); },
       [](Call& c) { return c.lib->Open(c.dir / "stub.qtpl") == -1; },
       {Below("qtrp::QtplFileHeader::Load", qel::test::kAnyReason), headerRejected}},
      {"open a file that ends inside its point table",
       State::Nothing,
       [&](Call&) { Write("short.qtpl", surface.substr(0, 39 + 28 * 3)); },
       [](Call& c) { return c.lib->Open(c.dir / "short.qtpl") == -1; },
       {Fixed("QtplData::Load", 63, "qtpldata.cpp")}},
      {"open a file that ends inside its triangle table",
       State::Nothing,
       [&](Call&) { Write("short.qtpl", surface.substr(0, surface.size() - 5)); },
       [](Call& c) { return c.lib->Open(c.dir / "short.qtpl") == -1; },
       {Fixed("QtplData::Load", 73, "qtpldata.cpp")}},

      // The registry by id.
      {"select id -1",
       State::Nothing,
       none,
       [](Call& c) { return !c.lib->SelectTriPolygonsFile(-1); },
       {select811}},
      {"select id 0xFFFFFFFF",
       State::Selected,
       none,
       [&](Call& c) { return !c.lib->SelectTriPolygonsFile(kNoId); },
       {select811}},
      {"select an id not open", State::Selected, none,
       [&](Call& c) { return !c.lib->SelectTriPolygonsFile(kNotOpen); }, notOpen},
      {"select a closed file", State::Selected, [](Call& c) { c.lib->CloseTriPolygonsFile(c.id); },
       [](Call& c) { return !c.lib->SelectTriPolygonsFile(c.id); }, notOpen},
      {"close an id not open",
       State::Selected,
       none,
       [&](Call& c) { return !c.lib->CloseTriPolygonsFile(kNotOpen); },
       {At("CloseTriPolygonsFile", 93)}},
      {"close id -1",
       State::Nothing,
       none,
       [](Call& c) { return !c.lib->CloseTriPolygonsFile(-1); },
       {At("CloseTriPolygonsFile", 93)}},
      {"close a file twice",
       State::Selected,
       [](Call& c) { c.lib->CloseTriPolygonsFile(c.id); },
       [](Call& c) { return !c.lib->CloseTriPolygonsFile(c.id); },
       {At("CloseTriPolygonsFile", 93)}},

      // The exports that reach a file by id.
      {"view id -1",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->View(-1, kOrigin, 16); },
       {select811, At("View", 155)}},
      {"view an id not open", State::Selected, none,
       [&](Call& c) { return !c.lib->View(kNotOpen, kOrigin, 16); }, then(notOpen, At("View", 155))},
      {"view off the main thread",
       State::Opened,
       none,
       [&](Call& c) { return !onOtherThread([&] { return c.lib->View(c.id, kOrigin, 0); }); },
       // The drawing's own move of the host's matrices fails silently: the export reports it.
       {kMatricesNotRead, At("View", 164)}},
      {"initialize the matrices of id -1",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->InitializeMatrixes(-1); },
       {select811, At("InitializeMatrixes", 182)}},
      {"initialize the matrices of an id not open", State::Selected, none,
       [&](Call& c) { return !c.lib->InitializeMatrixes(kNotOpen); },
       then(notOpen, At("InitializeMatrixes", 182))},
      {"initialize the matrices off the main thread",
       State::Opened,
       none,
       [&](Call& c) { return !onOtherThread([&] { return c.lib->InitializeMatrixes(c.id); }); },
       {kMatricesNotRead}},
      {"apply a region to id -1",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->ApplyRememberedBlocksByRegion(-1, kRegion, 3); },
       {select811, At("ApplyRememberedBlocksByRegion", 198)}},
      {"apply a region to an id not open", State::Selected, none,
       [&](Call& c) { return !c.lib->ApplyRememberedBlocksByRegion(kNotOpen, kRegion, 3); },
       then(notOpen, At("ApplyRememberedBlocksByRegion", 198))},

      // The exports that need a current file, a viewer or neither.
      {"set view parameters with no file",
       State::Nothing,
       none,
       [](Call& c) { return !c.lib->SetViewParameters(&kView); },
       {At("SetViewParameters", 134)}},
      {"set a colour ramp with no file",
       State::Nothing,
       none,
       [](Call& c) { return !c.lib->SetColorRamp(-1, nullptr, 0); },
       {At("SetColorRamp", 515)}},
      {"get the constants with no file",
       State::Nothing,
       none,
       [&](Call& c) { return !c.lib->GetTriPolygonsConstants(&constants); },
       {At("GetTriPolygonsConstants", 120)}},
      {"get the constants after the file is closed",
       State::Selected,
       [](Call& c) { c.lib->CloseTriPolygonsFile(c.id); },
       [&](Call& c) { return !c.lib->GetTriPolygonsConstants(&constants); },
       {At("GetTriPolygonsConstants", 120)}},
      {"get the contour defaults with no file",
       State::Nothing,
       none,
       [&](Call& c) { return !c.lib->CalculateContours_GetDefaults(0, d, d + 1, d + 2, d + 3); },
       {At("CalculateContours_GetDefaults", 586)}},
      {"choose an unknown language",
       State::Nothing,
       none,
       [](Call& c) { return !c.lib->Get<tp::SetLanguage>("SetLanguage")(L"de-DE"); },
       {}},
      {"get view statistics",
       State::Selected,
       none,
       [](Call& c) {
         wchar_t text[8];
         return !c.lib->GetViewStatistics(text, 0);
       },
       {}},

      // Walks cancelled by the host, and rewrites that meet a full disk.
      {"hide, cancelled",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->HideOrShowTriangles(1, 0, CancelAtOnce); },
       {Walk(59), At("HideOrShowTriangles", 622)}},
      {"hide, cancelled during the walk",
       State::Selected,
       cancelLater(1),
       [](Call& c) { return !c.lib->HideOrShowTriangles(1, 0, CancelLater); },
       {Walk(173), At("HideOrShowTriangles", 622)}},
      {"hide, cancelled at the end of the walk",
       State::Selected,
       cancelLater(2),
       [](Call& c) { return !c.lib->HideOrShowTriangles(1, 0, CancelLater); },
       {Walk(173), At("HideOrShowTriangles", 622)}},
      {"hide onto a full disk",
       State::Selected,
       none,
       [&](Call& c) { return fullDisk(c, 1, [&] { return !c.lib->HideOrShowTriangles(1, 0, nullptr); }); },
       {Rewrite(151), Walk(185), At("HideOrShowTriangles", 622)}},
      {"hide onto a disk that fills after the header",
       State::Selected,
       none,
       [&](Call& c) { return fullDisk(c, 2, [&] { return !c.lib->HideOrShowTriangles(1, 0, nullptr); }); },
       {pointsUnwritten, Rewrite(157), Walk(185), At("HideOrShowTriangles", 622)}},
      {"hide onto a disk that fills after the points",
       State::Selected,
       none,
       [&](Call& c) { return fullDisk(c, 3, [&] { return !c.lib->HideOrShowTriangles(1, 0, nullptr); }); },
       {trianglesUnwritten, Rewrite(157), Walk(185), At("HideOrShowTriangles", 622)}},
      {"colour, cancelled",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->ColorTriangles(1, 0, &kRed, CancelAtOnce); },
       {Walk(59), At("ColorTriangles", 657)}},
      {"colour onto a full disk",
       State::Selected,
       none,
       [&](Call& c) { return fullDisk(c, 1, [&] { return !c.lib->ColorTriangles(1, 0, &kRed, nullptr); }); },
       {Rewrite(151), Walk(185), At("ColorTriangles", 657)}},
      {"remove hidden triangles, cancelled while marking",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->RemoveHiddenTriangles(CancelAtOnce); },
       {Removal(230)}},
      {"remove hidden triangles, cancelled while counting",
       State::Selected,
       cancelLater(1),
       [](Call& c) { return !c.lib->RemoveHiddenTriangles(CancelLater); },
       {Removal(255)}},
      {"remove hidden triangles, cancelled while keeping points",
       State::Selected,
       cancelLater(2),
       [](Call& c) { return !c.lib->RemoveHiddenTriangles(CancelLater); },
       {Removal(287)}},
      {"remove hidden triangles, cancelled while renumbering",
       State::Selected,
       cancelLater(3),
       [](Call& c) { return !c.lib->RemoveHiddenTriangles(CancelLater); },
       {Removal(323)}},
      // The reduced file is written beside the old one, but its writes fail as the rewrite's do. With every
      // triangle hidden the tables are empty, so the later rows keep them all.
      {"remove hidden triangles onto a full disk",
       State::Selected,
       hideOne,
       [&](Call& c) { return fullDisk(c, 1, [&] { return !c.lib->RemoveHiddenTriangles(nullptr); }); },
       {Rewrite(151), At("RemoveHiddenTriangles", 680)}},
      {"remove hidden triangles onto a disk that fills after the header",
       State::Selected,
       none,
       [&](Call& c) { return fullDisk(c, 2, [&] { return !c.lib->RemoveHiddenTriangles(nullptr); }); },
       {pointsUnwritten, Rewrite(157), At("RemoveHiddenTriangles", 680)}},
      {"remove hidden triangles onto a disk that fills after the points",
       State::Selected,
       none,
       [&](Call& c) { return fullDisk(c, 3, [&] { return !c.lib->RemoveHiddenTriangles(nullptr); }); },
       {trianglesUnwritten, Rewrite(157), At("RemoveHiddenTriangles", 680)}},
      {"pick heights, cancelled",
       State::Selected,
       none,
       [&](Call& c) { return !c.lib->PickHeights(heights, 2, 0, CancelAtOnce); },
       {Walk(59)}},
      {"pick heights, cancelled during the walk",
       State::Selected,
       cancelLater(1),
       [&](Call& c) { return !c.lib->PickHeights(heights, 2, 0, CancelLater); },
       {Walk(173)}},
      {"calculate a cross section, cancelled",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->CalculateCrossSection(0, kLine, 0, CancelAtOnce); },
       {Walk(59)}},
      {"calculate contours, cancelled",
       State::Selected,
       none,
       [&](Call& c) { return !contoursInto(c, c.dir / "c.qctr", CancelAtOnce); },
       {Walk(59), Below("qpcd::UnsortedMeshToContours::Execute")}},
      {"hand the mesh to the host, cancelled",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->CallbackQtplData(nullptr, nullptr, &kExport, 0, 0, CancelAtOnce); },
       {Walk(59)}},

      // Answers that are no failure of the library: nothing is logged.
      {"clear a cross section never made",
       State::Selected,
       none,
       [](Call& c) { return !c.lib->ClearCrossSection(77); },
       {}},
      {"pick a point where every triangle is hidden",
       State::Selected,
       [](Call& c) { c.lib->HideOrShowTriangles(1, 0, nullptr); },
       [&](Call& c) { return !c.lib->SelectPointFromCoords(kXy, 0, 0, &picked); },
       {}},
  };
  for (const NeedsSelection& command : commands) {
    rows.push_back({command.name + " with no file",
                    State::Nothing,
                    none,
                    command.call,
                    {At(command.name, command.number)}});
    rows.push_back({command.name + " with a file never selected",
                    State::Opened,
                    none,
                    command.call,
                    {At(command.name, command.number)}});
  }
  rows.push_back({"RemoveHiddenTriangles after the file is closed",
                  State::Selected,
                  [](Call& c) { c.lib->CloseTriPolygonsFile(c.id); },
                  [](Call& c) { return !c.lib->RemoveHiddenTriangles(nullptr); },
                  {At("RemoveHiddenTriangles", 673)}});

  // The exports' lines come from the exports' own files.
  const qel::test::LineRules rules{
      .ownFolder = "source/cpp/qeltripolygon/dllentries/",
      .isOwn = [](const Line& line) { return line.number != qel::test::kAnyNumber && line.file.empty(); }};
  int wrong = 0;
  for (const Row& row : rows) {
    Call call{Enter(row.state), &lib, dir};
    row.prepare(call);
    const qel::test::ErrorLogMark mark;
    const bool failed = row.call(call);
    if (!qel::test::RowHolds(row.what, mark.LinesSince(), row.lines, rules,
                             failed ? "" : "did not answer its failure value"))
      ++wrong;
  }
  EXPECT_EQ(wrong, 0) << "of " << rows.size() << " rows";
}

}  // namespace
}  // namespace tripolygon
