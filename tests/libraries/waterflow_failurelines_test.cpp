// The failure lines of the water-flow routes as a host reads them back from the error log: for each failure
// that a host can cause through the route exports (a missing, damaged or cut route file, a full disk while
// routes are recognised or a file is first opened, a cancel in every stage of the recognition), the mesh
// library's lines in the order they are written, each with its function and its fixed number.

#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Compared with the start of a log line's path, and also handed to the row comparison as the
// folder of the expected lines, so the filter and the comparison cannot drift apart.
constexpr std::string_view kLibrarySources = "source/cpp/qeltrimesh/";

// Used as the `counts` rule when a row is compared: a line logged from a source outside the mesh
// library's folder is not counted against the row.
bool IsLibraryLine(const qel::test::LogLine& line) { return line.path.starts_with(kLibrarySources); }

/// A line of the table, "file function number message" (a number "*" for a check of our own).
constexpr auto& Expected = qel::test::ExpectedFromText;

/// The progress share of the recognition stage to cancel in, and the report within it (-1: any).
double cancelShare = -1;
// Both values are set by `cancelIn` just before it calls `Calculate`, so what an earlier row left
// here has no effect. Rows that pass no callback do not read them.
std::int64_t cancelReport = -1;

// Answers 0 to cancel and 1 to go on. A stage is recognised by `rangeSize`, its share of the whole
// progress, and not by its order. With a share of 0.000714 and report 2, the stage's reports 0 and
// 1 are let through and report 2 cancels; with report -1 the first report of the stage does.
std::uint32_t CancelInStage(std::uint64_t, std::int64_t, std::uint32_t current, std::uint32_t, double, double,
                            double rangeSize) {
  // The tolerance absorbs rounding alone, while neighbouring stages stay apart: 0.00695 and
  // 0.006903 differ by 0.000047. The shares in the table must therefore match the library's own to
  // the last digit; if the library divides its progress differently, the row no longer cancels and
  // its call succeeds.
  const bool there = std::abs(rangeSize - cancelShare) < 1e-12 &&
                     (cancelReport < 0 || static_cast<std::int64_t>(current) == cancelReport);
  return there ? 0 : 1;
}

/// The mesh library loaded afresh for a row, with its mesh opened, selected and wholly in the selection.
struct Host {
  // Must stay the first member: members are initialised in the order of declaration and destroyed
  // in reverse, so the library is there before the exports below and outlives them.
  qel::test::MeshLibrary library;
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(SelectTriMeshFile);
  QEL_MESH_EXPORT(SetSelection);
  QEL_MESH_EXPORT(QwfrCalculate);
  QEL_MESH_EXPORT(QwfrOpen);
  QEL_MESH_EXPORT(QwfrClose);

  fs::path dir;
  // Belongs to the one Host, so a row may change it before calling `Calculate` without touching
  // the rows after it.
  QelTriMesh::WaterFlowParameters flow{DBL_MAX, 55, {}, {0, 0}};

  // Stops at the first step that fails: a negative id is neither selected nor given a selection,
  // and the answer is false.
  bool Select(const std::wstring& mesh) {
    const double origin[3] = {0, 0, 0};
    const std::int32_t id = OpenTriMeshFile(mesh.c_str());
    return id >= 0 && SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin);
  }
  // Hands over `flow` as it stands at the moment of the call. The widened path is a temporary that
  // lives until the export returns, which is long enough for its `c_str()`.
  bool Calculate(const fs::path& output, QelTriMesh::ProgressCallback callback = nullptr) {
    return QwfrCalculate(&flow, qel::test::Wide(output).c_str(), callback);
  }
  std::int32_t Open(const fs::path& file) { return QwfrOpen(qel::test::Wide(file).c_str()); }
};

/// A 15 x 15 m mesh of a bumpy slope at survey coordinates: a field of small pits that the recognition
/// merges into the regions they spill into.
std::wstring MakeBumpyMesh() {
  const fs::path dir = qel::test::TempDir() / "waterflow_failurelines_mesh";
  fs::create_directories(dir);
  {
    // The inner block closes the stream, so the whole text is on disk before the mesh is made from
    // it.
    std::ofstream text(dir / "points.txt");
    for (int x = 0; x < 30; ++x)
      for (int y = 0; y < 30; ++y) {
        // The wave changes by up to about 0.27 from one point to the next, far more than the
        // slope's 0.02, so it leaves closed pits instead of a plain ramp. At x = 0 the sine is 0
        // and all 30 points have height 10, which gives the recognition equal heights to make
        // distinct.
        const double z = 10 + 0.02 * x + 0.3 * std::sin(0.9 * x) * std::cos(0.9 * y);
        text << fmt::format("{},{},{}\n", 500000 + 0.5 * x, 4000000 + 0.5 * y, z);
      }
  }
  qel::test::MeshLibrary library;
  library.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes")();
  auto* add = library.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  // Declared in the order the numbers stand in a text line: the 500000 values go in as Y, the
  // 4000000 values as X, then the height.
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) add(column, 9);
  std::wstring output = qel::test::Wide(dir / "mesh.qtm");
  auto* make = library.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  // An empty path stands for failure; the test stops on it and prints the error log.
  if (!make(qel::test::Wide(dir / "points.txt").c_str(), output.c_str(), DBL_MAX, nullptr)) return {};
  return output;
}

/// Where the sections of a route file's first set start: end points, region borders, flow routes,
/// triangles.
struct Sections {
  // The first section has a fixed place behind the 288 bytes in front of it. The other three
  // depend on the counts in the file and are filled in by `FindSections`.
  std::uint64_t endPoints = 288, borders = 0, routes = 0, triangles = 0;
};

// The sections vary in length, so each start is found by stepping over everything before it. The
// walk needs a complete file, as a finished recognition leaves it, because it follows the counts
// it reads; it covers the first set and stops at its triangles.
Sections FindSections(const std::string& file) {
  std::uint64_t at = 288;
  // Reads a count and moves `at` past it. The copy through `memcpy` matters because a count can
  // lie at an odd offset: each polyline adds a single byte to the position.
  const auto u32 = [&] {
    std::uint32_t value = 0;
    std::memcpy(&value, file.data() + at, 4);
    at += 4;
    return value;
  };
  Sections s;
  // `u32()` moves `at` as well, and the right side of `+=` is evaluated first, so the count itself
  // is stepped over before the records. With 3 end points, `at` goes from 288 to 292 and then by
  // 96 to 388.
  at += 32ull * u32();
  s.borders = at;
  for (std::uint32_t regions = u32(), r = 0; r < regions; ++r) {
    const std::uint32_t polylines = u32();
    // Eight bytes follow a region's polyline count, ahead of its polylines. A region with one
    // polyline of 4 points takes 4 + 8 + 4 + 1 + 96 = 113 bytes.
    at += 8;
    for (std::uint32_t p = 0; p < polylines; ++p) {
      const std::uint32_t points = u32();
      at += 1 + 24ull * points;
    }
  }
  s.routes = at;
  for (std::uint32_t routes = u32(), r = 0; r < routes; ++r) {
    const std::uint32_t coordinates = u32();
    // A route of 5 coordinates takes 4 bytes for its count, 8 more, and 160 for the coordinates:
    // 172 in all.
    at += 8 + 32ull * coordinates;
  }
  s.triangles = at;
  return s;
}

// One failure to provoke. `call` may prepare files first, but whatever it logs on the way is
// compared with `lines` too, so the preparation must log nothing.
struct Row {
  const char* what;
  std::function<bool(Host&)> call;  ///< The failing call; true when it answered its failure value.
  std::vector<std::string> lines;
};

TEST(WaterFlowFailureLines, EveryReachableFailureWritesItsLinesInOrder) {
  const std::wstring mesh = MakeBumpyMesh();
  ASSERT_FALSE(mesh.empty()) << qel::test::ErrorLogText();
  const fs::path dir = qel::test::TestFolder();
  const fs::path made = dir / "made.qwfr";
  // Taken from an undisturbed run, so that rows can aim at the last write, or the one before it,
  // however many writes the library needs.
  std::uint64_t calculateWrites = 0, firstOpenWrites = 0;
  {
    Host h;
    ASSERT_TRUE(h.library.Loaded());
    ASSERT_TRUE(h.Select(mesh));
    fs::create_directories(dir / "counted");
    {
      // Write number 0 makes nothing fail, so the object merely counts. The inner block ends this
      // count before the one for the first open begins on the same folder.
      const qel::test::FailingWrites count(dir / "counted", 0);
      ASSERT_TRUE(h.Calculate(dir / "counted" / "r.qwfr")) << qel::test::ErrorLogText();
      calculateWrites = count.Writes();
    }
    // Copied before the first open, which stores rebuilt routes in the file. The rows need the
    // file as the recognition left it; otherwise their opens would not be first ones and would
    // have nothing to write.
    fs::copy_file(dir / "counted" / "r.qwfr", made);
    const qel::test::FailingWrites count(dir / "counted", 0);
    ASSERT_GE(h.Open(dir / "counted" / "r.qwfr"), 0);
    firstOpenWrites = count.Writes();
  }
  // The header, the first set in at least two writes (end points to flow routes, then the rest), and the
  // header once more; a first open writes the rebuilt routes, then the header.
  ASSERT_GE(calculateWrites, 4u);
  // Below these minimums, rows would fall together. With 4 writes in a recognition, the four disk
  // rows fail at writes 1, 2, 3 and 4; with 2 in a first open, its rows fail at 1 and 2.
  ASSERT_GE(firstOpenWrites, 2u);
  const std::string good = qel::test::ReadFile(made);
  const Sections sections = FindSections(good);
  // Confirms that the walk ended inside the file, with something behind that point to cut off.
  ASSERT_LT(sections.triangles, good.size());

  const auto copy = [&](Host& h, const std::string& name, const std::string& bytes) {
    fs::create_directories(h.dir);
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before the caller opens it.
    std::ofstream(h.dir / name, std::ios::binary | std::ios::trunc) << bytes;
    return h.dir / name;
  };
  // The rows change byte 0 inside the signature, byte 4 where the signature has to end, and byte 5
  // for the version.
  const auto withByte = [&](std::size_t at, char value) {
    std::string bytes = good;
    bytes[at] = value;
    return bytes;
  };
  // Rows cut a few bytes past a section's start: `borders + 6` keeps the region count and half of
  // the first region's polyline count.
  const auto cutAt = [&](std::uint64_t size) { return good.substr(0, static_cast<std::size_t>(size)); };
  // Opens a file whose routes were rebuilt and stored on its first open, cut `bytes` short of its end.
  const auto rebuiltAndCut = [&](Host& h, std::uint64_t bytes) {
    // The first open has to succeed and the file be closed before it is shortened. If that
    // preparation fails, the answer is false and the row is reported as failed, not taken for the
    // expected refusal.
    const fs::path file = copy(h, "rebuilt.qwfr", good);
    const std::int32_t id = h.Open(file);
    if (id < 0 || !h.QwfrClose(id)) return false;
    fs::resize_file(file, fs::file_size(file) - bytes);
    return h.Open(file) == -1;
  };
  // `write` is captured by value because the returned function runs long after this call has
  // ended; the rest is held by reference and lives as long as the test.
  const auto firstOpenFailingAt = [&](std::uint64_t write) {
    return [&, write](Host& h) {
      const fs::path file = copy(h, "full.qwfr", good);
      // Set up after the copy is written, so the count covers what `Open` writes and not the
      // preparation.
      const qel::test::FailingWrites seam(h.dir, write);
      return h.Open(file) == -1;
    };
  };
  const auto calculateFailingAt = [&](std::uint64_t write) {
    return [&, write](Host& h) {
      fs::create_directories(h.dir);
      const qel::test::FailingWrites seam(h.dir, write);
      return !h.Calculate(h.dir / "r.qwfr");
    };
  };
  // The two globals are set when the row runs, not when the table is built; otherwise the last
  // cancel row in the table would decide for all of them.
  const auto cancelIn = [&](double share, std::int64_t report = -1) {
    return [share, report](Host& h) {
      cancelShare = share;
      cancelReport = report;
      return !h.Calculate(h.dir / "r.qwfr", CancelInStage);
    };
  };

  // The pieces are listed from the inside out: a failure is logged first where it occurs, then by
  // each caller, and last by the export.
  const std::string open = "routefile qtrm::QwfrFile::Open 21";
  const std::string load = "routefile qtrm::QwfrFile::LoadData";
  const std::string exportOpen = "dllentries_singlecommands_flowingareas qtrm::QwfrOpen 98";
  const std::string header = "routerecords qtrm::QwfrFileHeader::LoadFromFile";
  const std::string blocks = "routefile qtrm::QwfrFile::LoadBlockData";
  // Below a block's recognition: the executer's line, the mesh walk's block step and its block loop, the
  // export's line.
  const std::vector<std::string> walk = {"wfrrecognizerexecuter qtrm::WfrRecognizerExecuter::ProcessBlock 52",
                                         "trimesheachblock qtrm::TriMeshEachBlock::ProcessBlockCommon 323",
                                         "trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks 110",
                                         "dllentries_singlecommands_flowingareas qtrm::QwfrCalculate 45"};
  // `wfr` is kept separate because methods of that class also log from other sources: it is joined
  // to `wfrwalks`, `wfrborders` and `wfrrecognizer` alike.
  const std::string wfr = "qtrm::WfrRecognizer::", recognizer = "wfrrecognizer " + wfr;
  const std::string calculateBlock = recognizer + "CalculateBlock ";
  // Builds six lines: the cancelled step, the line in `CalculateBlock` that passes it on, and the
  // four of `walk`. `blockLine` differs by step, from 107 to 209; the three `ConnectRegions` rows
  // share 155 because they stop inside the same step.
  const auto stage = [&](const std::string& cancelLine, int blockLine) {
    std::vector<std::string> lines = {cancelLine + " Cancel", calculateBlock + std::to_string(blockLine)};
    lines.insert(lines.end(), walk.begin(), walk.end());
    return lines;
  };
  // A block that could not be saved: the step's own line says why (a cancel, a full disk), the save's none.
  const auto saving = [&](const std::string& first, int saveLine) {
    // `saveLine` tells the two halves of a save apart: 54 when filling the block's data was
    // cancelled, 59 when writing it failed. Both reach `CalculateBlock` at 223.
    std::vector<std::string> lines = {first, fmt::format("routefile qtrm::QwfrFile::SaveBlock {}", saveLine),
                                      calculateBlock + "223"};
    lines.insert(lines.end(), walk.begin(), walk.end());
    return lines;
  };
  const std::string depressions = "wfrdepressions qtrm::WfrRecognizer::ConnectRegions ";

  const std::vector<Row> rows = {
      // Opening a route file.
      {"open a file that does not exist",
       [](Host& h) { return h.Open(h.dir / "none.qwfr") == -1; },
       {load + " 37", open, exportOpen}},
      {"open a file of another signature",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", withByte(0, 'Q'))) == -1; },
       {header + " 77", load + " 44", open, exportOpen}},
      {"open a file whose signature runs on",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", withByte(4, 'x'))) == -1; },
       {header + " 77", load + " 44", open, exportOpen}},
      {"open a file of version 2",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", withByte(5, 2))) == -1; },
       {header + " 82", load + " 44", open, exportOpen}},
      {"open a file of version 0",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", withByte(5, 0))) == -1; },
       {header + " 87", load + " 44", open, exportOpen}},
      {"open a file cut inside its header",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", cutAt(100))) == -1; },
       {load + " 44", open, exportOpen}},
      {"open a file cut inside its end points",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", cutAt(sections.endPoints + 2))) == -1; },
       {blocks + " * The end points or region borders cannot be read", load + " 58", open, exportOpen}},
      {"open a file cut inside its region borders",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", cutAt(sections.borders + 6))) == -1; },
       {blocks + " * The end points or region borders cannot be read", load + " 58", open, exportOpen}},
      {"open a file cut inside its flow routes",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", cutAt(sections.routes + 6))) == -1; },
       {blocks + " 135", load + " 58", open, exportOpen}},
      {"open a file cut inside its triangles",
       [&](Host& h) { return h.Open(copy(h, "a.qwfr", cutAt(sections.triangles + 6))) == -1; },
       {blocks + " * The triangles or lines cannot be read", load + " 58", open, exportOpen}},
      {"open a rebuilt file cut inside its rebuilt routes",
       [&](Host& h) { return rebuiltAndCut(h, 2); },
       {blocks + " 192", load + " 58", open, exportOpen}},
      {"open a file for the first time on a full disk",
       firstOpenFailingAt(1),
       {blocks + " 176", load + " 58", open, exportOpen}},
      {"open a file for the first time on a disk full at its header",
       firstOpenFailingAt(firstOpenWrites),
       {blocks + " 185", load + " 58", open, exportOpen}},

      // Recognising routes into a new file.
      {"calculate into a folder that does not exist",
       [](Host& h) { return !h.Calculate(h.dir / "none" / "r.qwfr"); },
       {"routefile qtrm::QwfrFile::Create *", "routefile qtrm::QwfrFile::Create 28",
        "trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks 85",
        "dllentries_singlecommands_flowingareas qtrm::QwfrCalculate 45"}},
      {"calculate onto a full disk",
       calculateFailingAt(1),
       {"routefile qtrm::QwfrFile::Create *", "routefile qtrm::QwfrFile::Create 34",
        "trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks 85",
        "dllentries_singlecommands_flowingareas qtrm::QwfrCalculate 45"}},
      {"calculate onto a disk full at the flow routes", calculateFailingAt(2),
       [&] {
         std::vector<std::string> lines = saving("routefile qtrm::QwfrFile::SaveBlockData 254", 59);
         // The failed write is logged by a check of its own before the numbered line, so it goes
         // in front of what `saving` built.
         lines.insert(lines.begin(), "routefile qtrm::QwfrFile::SaveBlockData *");
         return lines;
       }()},
      {"calculate onto a disk full at the triangles", calculateFailingAt(calculateWrites - 1),
       [&] {
         // Counted back from the end, because the last write is the finished header and the one
         // before it belongs to the triangles and lines.
         std::vector<std::string> lines = saving(
             "routefile qtrm::QwfrFile::SaveBlockData * The triangles or lines of the block could not be "
             "written",
             59);
         lines.insert(lines.begin(), "routefile qtrm::QwfrFile::SaveBlockData *");
         return lines;
       }()},
      {"calculate onto a disk full at the finished header",
       calculateFailingAt(calculateWrites),
       {"routefile qtrm::QwfrFile::SetMaxRouteWeight *", recognizer + "Finalize 241",
        "trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks 129",
        "dllentries_singlecommands_flowingareas qtrm::QwfrCalculate 45"}},
      {"cancel after the block",
       cancelIn(1.0),
       {"trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks 116 Cancel",
        "dllentries_singlecommands_flowingareas qtrm::QwfrCalculate 45"}},
      {"cancel while triangles below the seed are left out",
       [&](Host& h) {
         // Set before `Calculate` reads `flow`. The point lies 7.2 m into the mesh in both
         // directions, about its middle.
         h.flow.seedPoint = {500007.2, 4000007.2};
         return cancelIn(0.005581)(h);
       },
       stage(recognizer + "DisableTriangles 302", 107)},
      {"cancel while equal heights are made distinct", cancelIn(0.006903),
       stage(recognizer + "ChangeSameHeightPoints 340", 120)},
      {"cancel while the height links are made", cancelIn(0.025405),
       stage(recognizer + "CalculateHeightLinks 477", 132)},
      {"cancel in the first downhill walks", cancelIn(0.00819),
       stage("wfrwalks " + wfr + "FindLowestFirst 596", 144)},
      {"cancel while the region borders are gathered", cancelIn(0.00695), stage(depressions + "726", 155)},
      {"cancel while the regions are queued", cancelIn(0.109818), stage(depressions + "810", 155)},
      {"cancel while the regions are merged", cancelIn(0.308434), stage(depressions + "1482", 155)},
      {"cancel in the second downhill walks", cancelIn(0.497259),
       stage("wfrwalks " + wfr + "FindLowestSecond 1689", 161)},
      {"cancel while points no walk reached are labelled", cancelIn(0.012846),
       stage("wfrwalks " + wfr + "FillNeighbourLowest 1788", 173)},
      {"cancel while the region borders are traced", cancelIn(0.009018),
       stage("wfrborders " + wfr + "CalculareBorders 1972", 185)},
      {"cancel while the upstream links are made", cancelIn(0.005919),
       stage("wfrwalks " + wfr + "MakeUppersFromLowers 2039", 197)},
      {"cancel while the flow routes are traced", cancelIn(0.002506),
       stage("wfrborders " + wfr + "RecognizeFlows 2154", 209)},
      {"cancel before the end points are stored", cancelIn(0.000714, 0),
       saving("routefile qtrm::QwfrFile::FillBlockData 89 Cancel", 54)},
      {"cancel before the region borders are stored", cancelIn(0.000714, 1),
       saving("routefile qtrm::QwfrFile::FillBlockData 114 Cancel", 54)},
      {"cancel before the flow routes are stored", cancelIn(0.000714, 2),
       saving("routefile qtrm::QwfrFile::FillBlockData 162 Cancel", 54)},
      {"cancel before the lines are stored", cancelIn(0.000714, 3),
       saving("routefile qtrm::QwfrFile::FillBlockData 206 Cancel", 54)},
  };

  const qel::test::LineRules rules{.ownFolder = std::string(kLibrarySources), .counts = IsLibraryLine};
  // Rows are counted and not asserted, so one wrong row does not hide those after it. A library
  // that does not load or a mesh that cannot be selected still ends the test.
  int failed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.what);
    Host h;
    ASSERT_TRUE(h.library.Loaded());
    ASSERT_TRUE(h.Select(mesh));
    // Rows reuse names such as `a.qwfr` and `r.qwfr`, so each gets its own folder, which is also
    // the one its failing writes apply to.
    h.dir = dir / fmt::format("row{}", i);
    fs::create_directories(h.dir);
    std::vector<qel::test::ExpectedLine> expected;
    expected.reserve(row.lines.size());
    for (const std::string& line : row.lines) expected.push_back(Expected(line));
    // Placed after loading and selecting, so lines from the setup are left out of the comparison.
    const qel::test::ErrorLogMark mark;
    const bool answered = row.call(h);
    if (!qel::test::RowHolds(row.what, mark.LinesSince(), expected, rules,
                             answered ? "" : "did not answer its failure value"))
      ++failed;
  }
  EXPECT_EQ(failed, 0) << "of " << rows.size() << " rows";
}

// A file of several blocks holds one set of sections per block; opening it rebuilds the routes of every set
// in memory and writes nothing, so it opens on a full disk as well and stays as it was.
TEST(WaterFlowFailureLines, AFileOfSeveralBlocksOpensOnAFullDiskUnchanged) {
  const fs::path dir = qel::test::TestFolder();
  Host h;
  ASSERT_TRUE(h.library.Loaded());
  const std::wstring mesh = qel::test::MakePatchMesh(h.library, "waterflow_two_blocks", 0.05);
  ASSERT_FALSE(mesh.empty()) << qel::test::ErrorLogText();
  ASSERT_TRUE(h.Select(mesh));
  fs::create_directories(dir / "full");
  const fs::path file = dir / "full" / "r.qwfr";
  // The recognition has to finish before writes are made to fail, since it writes the file itself.
  ASSERT_TRUE(h.Calculate(file)) << qel::test::ErrorLogText();
  const std::string before = qel::test::ReadFile(file);
  ASSERT_GT(before.size(), FindSections(before).triangles);
  // Serves twice: the first write in the folder would fail, and the count afterwards shows that
  // none was tried.
  const qel::test::FailingWrites seam(dir / "full", 1);
  const qel::test::ErrorLogMark mark;
  const std::int32_t id = h.Open(file);
  EXPECT_GE(id, 0);
  // No filter by source here: a line from anywhere in the log would fail the test.
  EXPECT_TRUE(mark.LinesSince().empty());
  EXPECT_EQ(seam.Writes(), 0u);
  // Closed before the file is read again, so a change made on closing would show in the comparison
  // as well.
  EXPECT_TRUE(h.QwfrClose(id));
  EXPECT_EQ(qel::test::ReadFile(file), before);
}

}  // namespace
