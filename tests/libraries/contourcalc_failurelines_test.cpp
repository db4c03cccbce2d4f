// The lines that contour making writes to the error log when it fails, as hosts reach it: the mesh
// library's and the tri-polygon library's contour exports, which cut a mesh into contour routes and write the
// contour file, and the contour library's maker, which writes a file of the host's own routes. For each
// failure a host can bring about (a temporary file or the output that cannot be made, a cancel at each stage
// of the run, a disk that fills up at any write) the function and number of every line, innermost first.

#include <qel/QelContours.h>
#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libraries/contours_support.h"
#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using Line = qel::test::ExpectedLine;
using Lines = std::vector<Line>;
using qel::test::kAnyNumber;

constexpr double kX0 = 500000, kY0 = 4000000;

/// A line of the contour calculation, which its hosts look up by function and number.
Line Calculator(const std::string& function, std::uint32_t number, std::string message = {}) {
  return {"qpcd::ContourCalculator::" + function, number, std::move(message), "contourcalculator.cpp"};
}
Line Collection(const std::string& function, std::uint32_t number, std::string message = {}) {
  return {"qpcd::FilterableCollection::" + function, number, std::move(message), "filterablecollection.cpp"};
}
Line Writer(const std::string& function, std::uint32_t number, std::string message = {}) {
  return {"qpcd::QctrFile::" + function, number, std::move(message), "qctrfile_make.cpp"};
}
Line Driver(const std::string& function, std::uint32_t number) {
  return {"qpcd::UnsortedMeshToContours::" + function, number, {}, "unsortedmeshtocontours.cpp"};
}
/// Our own check that a run whose block failed writes no file: it says why.
const Line kBlockFailed{"qpcd::UnsortedMeshToContours::Execute", kAnyNumber, qel::test::kAnyReason,
                        "unsortedmeshtocontours.cpp"};
const Line kMeshExport{"qtrm::CalculateContours", 694, {}, "dllentries_contours.cpp"};

/// Every line comes from the source tree; the report of a container (its text, then "Error at line N in")
/// is not a failure line and is not counted.
const qel::test::LineRules kRules{
    .ownFolder = "source/cpp/",
    .isOwn = [](const Line& line) { return line.number != kAnyNumber; },
    .counts = [](const qel::test::LogLine& line) { return line.path.starts_with("source/cpp/"); }};

Lines Then(Lines lines, const Lines& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}
/// After the run's finish failed: the driver's line and the mesh export's.
Lines Finished(Lines lines) { return Then(std::move(lines), {Driver("Execute", 107), kMeshExport}); }
/// After a block failed: the run writes no file.
Lines InABlock(Lines lines) { return Then(std::move(lines), {kBlockFailed, kMeshExport}); }
/// After the writer failed in the run's finish.
Lines Written(Lines lines) { return Finished(Then(std::move(lines), {Calculator("Finalize", 330)})); }

/// The progress share from whose start on the callback cancels.
double cancelFrom = 2;
std::uint32_t CancelFrom(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double start,
                         double) {
  return start >= cancelFrom - 1e-9 ? 0 : 1;
}

/// A slope with ripples across it, in three patches of 10 x 10 m with points 0.25 m apart at (0, 0),
/// (50, 50) and (100, 100) from the survey origin: the mesh's blocks are about 64 m, so the middle patch lies
/// across the border of four blocks and its contours are joined there.
double Height(double x, double y) { return 10 + 0.1 * x + 1.5 * std::sin(y / 3); }

class ContourCalcFailureLines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mesh.Loaded() || !contours.Loaded() || !polygons.Loaded()) GTEST_SKIP() << "libraries not built";
    dir = qel::test::TestFolder();
    {
      std::ofstream text(dir / "ripples.txt");
      for (int patch = 0; patch < 3; ++patch)
        for (int i = 0; i < 40; ++i)
          for (int j = 0; j < 40; ++j) {
            const double x = 50 * patch + 0.25 * i, y = 50 * patch + 0.25 * j;
            text << fmt::format("{:.3f},{:.3f},{:.4f}\n", kX0 + x, kY0 + y, Height(x, y));
          }
    }
    resetParameters();
    clearDataTypes();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);
    const std::wstring made = qel::test::Wide(dir / "ripples.qtm");
    ASSERT_TRUE(makeMesh(qel::test::Wide(dir / "ripples.txt").c_str(), made.c_str(), DBL_MAX, nullptr));
    // The same mesh stored through a matrix, whose pieces the contour run moves before it keeps them.
    const double shift[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -500000, -4000000, 0, 1};
    setViewMatrix(shift);
    ASSERT_TRUE(makeMesh(qel::test::Wide(dir / "ripples.txt").c_str(),
                         qel::test::Wide(dir / "moved.qtm").c_str(), DBL_MAX, nullptr));
    resetParameters();
    meshId = openMesh(made.c_str());
    ASSERT_GE(meshId, 0);
    ASSERT_TRUE(selectMesh(meshId));
    ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));

    std::vector<tripolygon::FilePoint> points;
    std::vector<tripolygon::FileTriangle> triangles;
    tripolygon::Grid(
        12, kX0, kY0, 2.0, [](double x, double y) { return Height(x - kX0, y - kY0); }, points, triangles);
    tripolygon::WriteQtpl(dir / "ripples.qtpl", points, triangles);
    polygonId = polygons.Open(dir / "ripples.qtpl");
    ASSERT_GE(polygonId, 0);
    ASSERT_TRUE(polygons.SelectTriPolygonsFile(polygonId));
    ASSERT_TRUE(polygons.SetSelection(0, nullptr, 0, 0, nullptr));
  }
  void TearDown() override {
    if (meshId >= 0) closeMesh(meshId);
    if (polygonId >= 0) polygons.CloseTriPolygonsFile(polygonId);
    cancelFrom = 2;
  }

  /// Contours of the selected mesh at every 2 m into `output`, filtered per block and at the end (points
  /// whose angle is above 170 degrees go) and joined across blocks.
  bool MeshContours(const fs::path& output, QelTriMesh::ProgressCallback progress = nullptr) const {
    const QelTriMesh::ContourFilter filter{1, 0, 0, 0, 0, 170};
    return calculateContours(qel::test::Wide(output).c_str(), 3, 0, 0, 0, 0, &filter, 7, progress);
  }
  /// Contours of the tri-polygon surface, unfiltered and joined across blocks.
  bool PolygonContours(const fs::path& output, QelTriPolygon::ProgressCallback progress = nullptr) {
    static const double kParameters[5] = {0, 0, 0, 0, 180};
    return polygons.CalculateContours(qel::test::Wide(output).c_str(), 3, 0, 0, 0, 0, kParameters, 7,
                                      progress);
  }
  /// A contour file of the host's own routes through the maker: closed rings around the centre, one per
  /// level, and an open route at the first level.
  bool MakerFile(const fs::path& output) const {
    std::vector<contours::Route> routes;
    std::vector<double> levels;
    for (std::uint32_t k = 0; k < 4; ++k) {
      routes.push_back({contours::DenseSquare(kX0, kY0, 10 + 8.0 * k), k, true});
      levels.push_back(2.0 * (k + 1));
    }
    // An open route 1 m a point across a few blocks of the file's grid.
    std::vector<QelContours::Point2d> line;
    for (int i = 0; i <= 600; ++i) line.push_back({kX0 - 300 + i, kY0 + 0.1 * i});
    routes.push_back({line, 0, false});
    // A short route last: its points wait in the collection's buffer until the writer reads them.
    routes.push_back({{{kX0 - 50, kY0 + 3}, {kX0, kY0 + 45}, {kX0 + 50, kY0 + 3}}, 1, false});
    return contours.Make(output, levels, routes);
  }

  qel::test::MeshLibrary mesh;
  QelTriMesh::MakeTriMeshFile* makeMesh = mesh.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  QelTriMesh::MakeTriMeshFile_AddDataType* addDataType =
      mesh.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  QelTriMesh::MakeTriMeshFile_ClearDataTypes* clearDataTypes =
      mesh.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes");
  QelTriMesh::MakeTriMeshFile_ResetParameters* resetParameters =
      mesh.Get<QelTriMesh::MakeTriMeshFile_ResetParameters>("MakeTriMeshFile_ResetParameters");
  QelTriMesh::MakeTriMeshFile_SetViewMatrix* setViewMatrix =
      mesh.Get<QelTriMesh::MakeTriMeshFile_SetViewMatrix>("MakeTriMeshFile_SetViewMatrix");
  QelTriMesh::OpenTriMeshFile* openMesh = mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  QelTriMesh::CloseTriMeshFile* closeMesh = mesh.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  QelTriMesh::SelectTriMeshFile* selectMesh = mesh.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  QelTriMesh::SetSelection* setSelection = mesh.Get<QelTriMesh::SetSelection>("SetSelection");
  QelTriMesh::CalculateContours* calculateContours =
      mesh.Get<QelTriMesh::CalculateContours>("CalculateContours");
  contours::Contours contours;
  tripolygon::TriPolygon polygons;
  const double origin[3] = {0, 0, 0};
  fs::path dir;
  std::int32_t meshId = -1, polygonId = -1;
};

/// One failure: what stands in the output's folder beforehand, the call (true when it answered failure)
/// and its lines.
struct Row {
  std::string name;
  std::vector<std::string> folders;  ///< Made beside the output, in the way of a file of that name.
  std::function<bool(const fs::path& output)> fails;
  Lines lines;
  bool needsWriteChecks = false;  ///< A read-only folder stops only a process that file permissions bind.
};
constexpr bool kNeedsWriteChecks = true;

TEST_F(ContourCalcFailureLines, EveryFailureOfContourMakingLogsItsStepsLinesInOrder) {
  const auto cancelledFrom = [&](double start) {
    return [this, start](const fs::path& output) {
      cancelFrom = start;
      const bool failed = !MeshContours(output, CancelFrom);
      cancelFrom = 2;
      return failed;
    };
  };
  const auto meshFails = [this](const fs::path& output) { return !MeshContours(output); };
  const auto polygonFails = [this](const fs::path& output) { return !PolygonContours(output); };
  const auto makerFails = [this](const fs::path& output) { return !MakerFile(output); };
  // A temporary file takes a free name, which no folder can stand in the way of: its making is refused.
  const auto refusing = [](std::string prefix, std::function<bool(const fs::path&)> fails) {
    return [prefix = std::move(prefix), fails = std::move(fails)](const fs::path& output) {
      const qel::test::FailingOpens seam(output.parent_path(), prefix);
      return fails(output);
    };
  };
  const Lines headersFailed = {
      {"qpcd::QctrFile::MakeAndSaveHeaders", kAnyNumber, qel::test::kAnyReason, "qctrfile_make.cpp"},
      Writer("MakeAndSaveHeaders", 116),
      Writer("Make", 55)};
  const Lines levelFailed = {{"qpcd::QctrFile::MakeAndSaveBlocksDetail_Level", kAnyNumber,
                              qel::test::kAnyReason, "qctrfile_make.cpp"},
                             Writer("MakeAndSaveBlocksDetail_Level", 489),
                             Writer("MakeAndSaveBlocksDetail", 438),
                             Writer("Make", 65)};
  const Line poolNotCreated{"qpcd::ContourCalculator::Initialize", kAnyNumber, qel::test::kAnyReason,
                            "contourcalculator.cpp"};
  const Line collectionNotCreated{"qpcd::FilterableCollection::Initialize", kAnyNumber, qel::test::kAnyReason,
                                  "filterablecollection.cpp"};
  const std::vector<Row> rows = {
      // The output's folder, and the temporary files beside the output, one by one.
      {"mesh contours into a missing folder",
       {},
       [&](const fs::path& output) { return !MeshContours(output.parent_path() / "missing" / "c.qctr"); },
       {poolNotCreated, Calculator("Initialize", 124), Driver("Execute", 94), kMeshExport}},
      {"mesh contours into a read-only folder",
       {},
       [&](const fs::path& output) {
         fs::permissions(output.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
         const bool failed = !MeshContours(output);
         fs::permissions(output.parent_path(), fs::perms::owner_all);
         return failed;
       },
       {poolNotCreated, Calculator("Initialize", 124), Driver("Execute", 94), kMeshExport},
       kNeedsWriteChecks},
      {"mesh contours with the border pieces' file refused",
       {},
       refusing("c_allRoutesPool", meshFails),
       {poolNotCreated, Calculator("Initialize", 124), Driver("Execute", 94), kMeshExport}},
      {"mesh contours with the routes' file refused",
       {},
       refusing("c_totalCollection", meshFails),
       {collectionNotCreated, Collection("Initialize", 234), Calculator("Initialize", 136),
        Driver("Execute", 94), kMeshExport}},
      {"mesh contours with a block's file refused",
       {},
       refusing("c_oneBlockCollection", meshFails),
       InABlock({collectionNotCreated, Collection("Initialize", 234), Calculator("BeginBlock", 164),
                 Driver("ExportMeshCallback", 136)})},
      {"mesh contours with a level's joining file refused",
       {},
       refusing("c_levelRoutePool", meshFails),
       Finished({Calculator("PrepareRouteArrays", 356), Calculator("Finalize", 262)})},
      {"mesh contours into a folder's name", {"c.qctr"}, meshFails, Written(headersFailed)},
      {"mesh contours with the block pieces' file refused",
       {},
       refusing("c_buffer", meshFails),
       Written(levelFailed)},
      // A cancel at each stage of the run.
      {"mesh contours cancelled while the mesh is cut",
       {},
       cancelledFrom(0),
       {{"qtrm::TriMeshEachBlock::ExecuteSelectedBlocks", 116, "Cancel", "trimesheachblock.cpp"},
        Driver("Execute", 102),
        kMeshExport}},
      {"mesh contours cancelled while pieces are joined",
       {},
       cancelledFrom(0.4),
       Finished({Calculator("Finalize", 286, "Cancel")})},
      {"mesh contours cancelled while routes are filtered",
       {},
       cancelledFrom(0.5),
       Finished({Collection("Filtering", 292, "Cancel"), Calculator("Finalize", 307)})},
      {"mesh contours cancelled while whole routes are written",
       {},
       cancelledFrom(0.9),
       Written({Writer("SaveWholeRoutes", 381, "Cancel"), Writer("Make", 60)})},
      {"mesh contours cancelled while the block pieces are written",
       {},
       cancelledFrom(0.94),
       Written({Writer("MakeAndSaveBlocksDetail", 443, "Cancel"), Writer("Make", 65)})},
      // The tri-polygon library runs the same contour code over its own mesh; its export adds no line.
      {"tri-polygon contours into a missing folder",
       {},
       [&](const fs::path& output) { return !PolygonContours(output.parent_path() / "missing" / "c.qctr"); },
       {poolNotCreated, Calculator("Initialize", 124), Driver("Execute", 94)}},
      {"tri-polygon contours cancelled while the mesh is cut",
       {},
       [&](const fs::path& output) {
         cancelFrom = 0;
         const bool failed = !PolygonContours(output, CancelFrom);
         cancelFrom = 2;
         return failed;
       },
       {{"qtrp::EachPolygon::Execute", 59, "Cancel", "eachpolygon.cpp"}, Driver("Execute", 102)}},
      {"tri-polygon contours with a level's joining file refused",
       {},
       refusing("c_levelRoutePool", polygonFails),
       {Calculator("PrepareRouteArrays", 356), Calculator("Finalize", 262), Driver("Execute", 107)}},
      {"tri-polygon contours into a folder's name",
       {"c.qctr"},
       polygonFails,
       Then(headersFailed, {Calculator("Finalize", 330), Driver("Execute", 107)})},
      // The contour library's maker writes through the same writer; its exports add no line.
      // The maker refuses the folder when it starts, before anything is collected.
      {"made contours into a folder's name",
       {"c.qctr"},
       makerFails,
       {{"qpcd::QctrFileMaker::Initialize", qel::test::kAnyNumber, qel::test::kAnyReason,
         "qctrfilemaker.cpp"}}},
      {"made contours with the block pieces' file refused",
       {},
       refusing("c_buffer", makerFails),
       levelFailed},
  };

  int failed = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row& row = rows[k];
    if (row.needsWriteChecks && geteuid() == 0) {
      std::cout << "not checked here (run as root): " << row.name << "\n";
      continue;
    }
    const fs::path folder = dir / fmt::format("row{}", k);
    fs::create_directories(folder);
    for (const std::string& name : row.folders) fs::create_directories(folder / name);
    const qel::test::ErrorLogMark mark;
    const bool answered = row.fails(folder / "c.qctr");
    if (!qel::test::RowHolds(row.name, mark.LinesSince(), row.lines, kRules,
                             answered ? "" : "answered success"))
      ++failed;
  }
  EXPECT_EQ(failed, 0) << failed << " of " << rows.size() << " rows logged other lines";
}

/// The lines of one failed run, as the table below spells them.
struct Chain {
  std::string name;
  Lines lines;
};

/// Runs `run` once with every write into `folder` passing, counting them, then once failing from each write
/// on (a disk that fills up there): each failed run must answer failure and log one of `chains`. Adds the
/// names of the chains met to `met`.
void EveryWriteFailsAsListed(const std::string& host, const fs::path& folder,
                             const std::function<bool(const fs::path&)>& run,
                             const std::vector<Chain>& chains, std::set<std::string>& met) {
  fs::create_directories(folder);
  std::uint64_t total = 0;
  {
    qel::test::FailingWrites disk(folder, 0);
    if (!run(folder / "c.qctr")) {
      ADD_FAILURE() << host << ": the run fails without a full disk";
      return;
    }
    total = disk.Writes();
  }
  for (std::uint64_t k = 1; k <= total; ++k) {
    const qel::test::ErrorLogMark mark;
    bool answered = false;
    {
      qel::test::FailingWrites disk(folder, k);
      answered = !run(folder / "c.qctr");
    }
    // The line that says why (the bytes a write needed and those free) comes first where it is known: the
    // chains below are the step's own lines after it.
    std::vector<qel::test::LogLine> written = mark.LinesSince();
    if (!written.empty() &&
        written.front().message.find(" bytes could not be written to ") != std::string::npos)
      written.erase(written.begin());
    const auto found = std::find_if(chains.begin(), chains.end(), [&](const Chain& c) {
      return qel::test::LinesDiffer(written, c.lines, kRules).empty();
    });
    if (found == chains.end() || !answered) {
      ADD_FAILURE() << host << ", a full disk from write " << k << " of " << total << ": "
                    << (answered ? "" : "answered success; ") << qel::test::LinesDiffer(written, {}, kRules);
      continue;
    }
    met.insert(found->name);
  }
}

TEST_F(ContourCalcFailureLines, AFullDiskAtAnyWriteLogsTheLinesOfTheStepItHits) {
  const auto reason = [](const std::string& function) {
    return Line{function, kAnyNumber, qel::test::kAnyReason};
  };
  const auto header = [](std::uint32_t n) {
    return Lines{Writer("MakeAndSaveHeaders", n), Writer("Make", 55)};
  };
  const auto whole = [](std::uint32_t n) { return Lines{Writer("SaveWholeRoutes", n), Writer("Make", 60)}; };
  const auto details = [](std::uint32_t n) {
    return Lines{Writer("MakeAndSaveBlocksDetail", n), Writer("Make", 65)};
  };
  const auto level = [](Lines lines) {
    return Then(std::move(lines), {Writer("MakeAndSaveBlocksDetail", 438), Writer("Make", 65)});
  };
  const auto copy = [&](std::uint32_t n) {
    return level({Writer("SaveBlocksDetail", n), Writer("MakeAndSaveBlocksDetail_Level", 616)});
  };
  // What the writer logs, before its host's lines. The two rewrites of the main header are checks of our
  // own: without them a file that lacks its maxima would pass for whole.
  const std::vector<Chain> writer = {
      {"the main header", header(163)},
      {"the section table", header(169)},
      {"the zoom grids", header(178)},
      {"the level heights", header(191)},
      {"the common block headers", header(200)},
      {"the whole-route headers", whole(343)},
      {"the whole routes' points, found when their headers are written again", whole(396)},
      {"the main header after the whole routes",
       {reason("qpcd::QctrFile::SaveWholeRoutes"), Writer("Make", 60)}},
      {"the level grid offsets", details(415)},
      {"a level's last piece", level({Writer("MakeAndSaveBlocksDetail_Level", 605)})},
      {"a level's block header grid", copy(689)},
      {"a level's pieces, found when they are read back", copy(749)},
      {"a block's points", copy(764)},
      {"a level's last blocks", copy(773)},
      {"the level grid offsets again", details(452)},
      {"the section table again", details(459)},
      {"the common block headers again", details(464)},
      {"the main header at the end", {reason("qpcd::QctrFile::MakeAndSaveBlocksDetail"), Writer("Make", 65)}},
  };
  std::vector<Chain> mesh = {
      {"a block's piece", InABlock({Calculator("AddRoute", 156), Driver("CalculateBlockLevel", 232),
                                    Driver("ExportMeshCallback", 144)})},
      {"a block's filtered pieces", InABlock({Collection("Filtering", 285), Calculator("EndBlock", 183),
                                              Driver("ExportMeshCallback", 150)})},
      {"a block's pieces, found when they are read back",
       InABlock({Collection("ReadPointListById", 417), Calculator("EndBlock", 210),
                 Driver("ExportMeshCallback", 150)})},
      {"a finished piece", InABlock({Calculator("EndBlock", 231), Driver("ExportMeshCallback", 150)})},
      // A piece kept for joining, or joined, that is lost would leave a gap in its contour: the run fails.
      {"a border piece",
       InABlock({reason("qpcd::ContourCalculator::EndBlock"), Driver("ExportMeshCallback", 150)})},
      {"a level's border piece",
       Finished({reason("qpcd::ContourCalculator::PrepareRouteArrays"), Calculator("Finalize", 262)})},
      {"a joined piece, found when it is read back",
       Finished({reason("qpcd::ContourCalculator::MergeConnectedRoutes")})},
      {"a joined route", Finished({Calculator("MergeConnectedRoutes", 919)})},
      {"the filtered routes", Finished({Collection("Filtering", 285), Calculator("Finalize", 307)})},
  };
  for (const Chain& c : writer) mesh.push_back({c.name, Written(c.lines)});

  std::vector<Chain> maker = writer;
  maker.push_back({"a route", {reason("qpcd::QctrFileMaker::AddRoute")}});
  maker.push_back(
      {"the routes, found when they are read back",
       {Collection("ReadPointListById", 350), Writer("CalculateRangeAndBlockMeters", 265),
        Writer("CalculateHeaderParameters", 220), Writer("MakeAndSaveHeaders", 142), Writer("Make", 55)}});
  maker.push_back({"a piece at a block border", level({Writer("MakeAndSaveBlocksDetail_Level", 579)})});

  std::set<std::string> met;
  EveryWriteFailsAsListed(
      "mesh contours", dir / "mesh", [this](const fs::path& output) { return MeshContours(output); }, mesh,
      met);
  // A mesh stored through a matrix: its pieces are moved before they are kept.
  std::vector<Chain> moved = mesh;
  moved.push_back(
      {"a block's piece, moved", InABlock({Calculator("AddRoute", 167), Driver("CalculateBlockLevel", 232),
                                           Driver("ExportMeshCallback", 144)})});
  closeMesh(meshId);
  meshId = openMesh(qel::test::Wide(dir / "moved.qtm").c_str());
  ASSERT_GE(meshId, 0);
  ASSERT_TRUE(selectMesh(meshId));
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  EveryWriteFailsAsListed(
      "moved mesh contours", dir / "moved", [this](const fs::path& output) { return MeshContours(output); },
      moved, met);
  EveryWriteFailsAsListed(
      "made contours", dir / "maker", [this](const fs::path& output) { return MakerFile(output); }, maker,
      met);
  // Each failure is met through one host at least.
  for (const std::vector<Chain>* chains : {&mesh, &moved, &maker})
    for (const Chain& c : *chains)
      EXPECT_TRUE(met.contains(c.name)) << "no write led to \"" << c.name << "\"";
}

// The mesh library's runs use the same temporary files as the tri-polygon library's, whose table of writes
// checks them too: a user's file at each of their names is neither written over nor removed, after a run that
// succeeds, one cancelled while pieces are joined and one whose disk fills up, and no file of the run stays.
TEST_F(ContourCalcFailureLines, MeshContoursLeaveAUsersFileAtEachTemporaryNameAsItWas) {
  const fs::path folder = dir / "users";
  fs::create_directories(folder);
  const std::vector<std::string> users = {
      "c_allRoutesPool.tmp",  "c_totalCollection.tmp", "c_oneBlockCollection.tmp",
      "c_levelRoutePool.tmp", "c_buffer.tmp",          "c_temp.qctr"};
  for (const std::string& name : users) std::ofstream(folder / name) << "the user's " << name;
  const auto names = [&] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    return found;
  };
  std::set<std::string> expected(users.begin(), users.end());
  expected.insert("c.qctr");
  const auto kept = [&](const std::string& run) {
    for (const std::string& name : users)
      EXPECT_EQ(qel::test::ReadFile(folder / name), "the user's " + name) << run << ": " << name;
    EXPECT_EQ(names(), expected) << run;
  };
  ASSERT_TRUE(MeshContours(folder / "c.qctr"));
  kept("made");
  cancelFrom = 0.4;
  EXPECT_FALSE(MeshContours(folder / "c.qctr", CancelFrom));
  cancelFrom = 2;
  kept("cancelled");
  {
    const qel::test::FailingWrites disk(folder, 40);
    EXPECT_FALSE(MeshContours(folder / "c.qctr"));
  }
  kept("out of disk");
}

}  // namespace
