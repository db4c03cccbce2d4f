// The lines that the contour library writes to the error log when a host call fails: the function name and
// number of every line, in order, for each failure that a host can bring about through the exports. Support
// staff look these numbers up, so they are part of what the library promises.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "libraries/contours_support.h"
#include "libraries/failurelines.h"
#include "support/headlessgl.h"

namespace contours {
namespace {

// Calls the contour library's exports so that they fail in known ways and compares what the error
// log gained with a fixed expectation. A good file of ten levels is made first, and copies of it
// are damaged at chosen offsets or cut short. A table then pairs a call with its expected log
// lines, and one loop runs it from top to bottom against a single library object. Rows share the
// open file, the selection and the maker's state, so many depend on what an earlier row left
// behind. Rows that draw need a headless GL context and are listed as unchecked without one.
constexpr double kCx = 500000, kCy = 4000000;
/// A line whose number belongs to a layer below the exports, which keeps its real source line.
using qel::test::kAnyNumber;
/// The message of a failure that no fixed line describes: the line says why.
const char* const kReason = qel::test::kAnyReason;

using Line = qel::test::ExpectedLine;
/// The exports' lines come from the exports' own file.
const qel::test::LineRules kRules{
    .ownFolder = "source/cpp/qelcontours/dllentries/",
    .isOwn = [](const Line& line) { return line.function.starts_with("qctr::"); }};

// The answer 0 tells the library to stop, so an operation given this callback ends at its first
// progress report and logs "Cancel".
std::uint32_t Cancelling(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return 0;
}
/// Cancels once the work has moved past its first stage.
std::uint32_t CancellingLater(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double start,
                              double) {
  // The sixth argument is 0 during the first stage and greater afterwards. Finishing a file
  // therefore gets through writing the whole routes, where the answer is 1, and stops while the
  // block details are written.
  return start > 0 ? 0 : 1;
}
// The exports need somewhere to send their pieces, but here only the log counts, so whatever
// arrives is dropped.
void IgnoreLines(const wchar_t*, QelContours::Rgb, std::int32_t, const QelContours::Point3d*,
                 const QelContours::Rgba*, std::int32_t, const QelContours::LineIndex*) {}
void IgnorePieces(const QelContours::Point2d*, std::int32_t, std::int32_t) {}

/// Offsets into a contour file's bytes: the section table and the block grids of one level.
struct FileBytes {
  // Holds a whole file in memory. Put changes it in place and never resizes it, so offsets read
  // earlier stay valid. Offsets must lie within these bytes, because Put does not check them.
  std::string bytes;
  // The table starts at byte 368 with one 8-byte file offset per section: the entry of section 2
  // is at 384 and that of section 7 at 424.
  std::uint64_t Section(int k) const { return At<std::uint64_t>(bytes, 368 + 8 * k); }
  // Section 2 starts with the two block counts, 4 bytes each, which ForEachBlockHeader multiplies
  // to get the number of cells.
  std::int32_t GridX() const { return At<std::int32_t>(bytes, Section(2)); }
  std::int32_t GridY() const { return At<std::int32_t>(bytes, Section(2) + 4); }
  // Gives the place of the entry, not the grid itself: section 7 is an array of 8-byte offsets, so
  // level 4 has its entry 32 bytes in, and the value stored there is where that level's block grid
  // starts.
  std::uint64_t LevelOffsetAt(int level) const { return Section(7) + 8 * static_cast<std::uint64_t>(level); }
  template <class T>
  void Put(std::uint64_t offset, T value) {
    // The size of T decides how many bytes are overwritten, so callers name the type:
    // Put<std::int64_t>(offset, 0) clears a whole 8-byte offset, while a plain 0 would clear only
    // its first 4 bytes. Copying bytes also works at offsets that are not aligned for T.
    std::memcpy(bytes.data() + offset, &value, sizeof value);
  }
  /// Calls f(offset of the block header) for every block of `level` that holds route pieces.
  template <class F>
  void ForEachBlockHeader(int level, F&& f) const {
    // A block header takes 16 bytes: the 8-byte offset of its route headers, then at +8 a 4-byte
    // count of them. Cell 3 therefore starts at grid + 48 and has its count at grid + 56. The
    // level's own entry must still be intact, since the walk starts from it.
    const auto grid = At<std::int64_t>(bytes, LevelOffsetAt(level));
    for (std::int64_t cell = 0; cell < static_cast<std::int64_t>(GridX()) * GridY(); ++cell) {
      const std::uint64_t header = static_cast<std::uint64_t>(grid) + 16 * static_cast<std::uint64_t>(cell);
      // An empty block has no route headers, so its offset leads nowhere that a change could
      // matter.
      if (At<std::int32_t>(bytes, header + 8) > 0) f(header);
    }
  }
};

// Keeps one loaded library for the whole table, with the ids opened through OpenOnly, so that a
// row can return to a state with no file open.
class ContoursFailureLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so nothing there has to check again
    // that the library loaded.
    if (!lib.Loaded()) GTEST_SKIP() << "libQelContours.so not built";
    dir = qel::test::TestFolder();
  }

  /// Closes every file this test opened, so that none is current.
  void CloseAll() {
    // Only ids that went through OpenOnly are known here. The rows that open damaged headers call
    // lib.Open directly, as those opens are meant to fail and leave nothing to close.
    for (const std::uint32_t id : opened) lib.close(static_cast<std::int32_t>(id));
    opened.clear();
  }
  // Closes the earlier files first, so the one just opened is the only candidate for the current
  // file.
  std::uint32_t OpenOnly(const fs::path& file) {
    CloseAll();
    const std::uint32_t id = lib.Open(file);
    EXPECT_NE(id, kNoId) << file;
    opened.push_back(id);
    return id;
  }
  /// Open, chosen by SelectQctrFile and with every block selected by both shapes.
  std::uint32_t Selected(const fs::path& file) {
    // The order counts: the selection applies to the current file, and rows that read blocks need
    // both the selection and the calculator that choosing the file brings. Without these steps
    // they would stop at the export's own check and never reach the damaged block data.
    const std::uint32_t id = OpenOnly(file);
    EXPECT_TRUE(lib.select(id));
    EXPECT_TRUE(lib.setSelection(0, nullptr, 0, 0));
    EXPECT_TRUE(lib.applyRegion(id, nullptr, 0));
    return id;
  }
  /// An id that no open file has.
  static constexpr std::uint32_t kNotOpen = 0x7FFF0000;

  /// Whether this test loads the library afresh, so that its maker has never been given a level.
  static bool NotLoadedYet() {
    // With RTLD_NOLOAD dlopen returns a handle only if the library is already in the process, and
    // null otherwise, without loading it. A handle that is returned counts as one more reference,
    // so it is released again at once; otherwise the library would stay loaded after the fixture
    // has gone.
    void* loaded = dlopen((qel::test::LibraryDir() / "libQelContours.so").c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (loaded) dlclose(loaded);
    return loaded == nullptr;
  }

  // Must stay declared before lib: members are initialised in the order of declaration, and once
  // lib has loaded the library the answer would be false in any case.
  bool fresh = NotLoadedYet();
  Contours lib;
  fs::path dir;
  std::vector<std::uint32_t> opened;
};

// Works in three steps: it catches the maker's very first failure, prepares the good and the
// damaged files, then runs the table. A wrong row is counted and the loop goes on, so one run
// shows the whole set of differences.
TEST_F(ContoursFailureLines, EveryHostFailureLogsItsFixedLinesInOrder) {
  // Level k + 1 around the same centre: levels 5 and 10 (indices 4 and 9) are index contours.
  std::vector<Route> routes;
  // Heights are index + 1 and half sides 10 + 5 k, so index 0 is height 1 with half side 10, and
  // index 9 is height 10 with half side 55.
  std::vector<double> levels;
  for (std::uint32_t k = 0; k < 10; ++k) {
    routes.push_back({DenseSquare(kCx, kCy, 10 + 5.0 * k), k, true});
    levels.push_back(k + 1.0);
  }
  const fs::path good = dir / "good.qctr";
  // Never created, so opening it fails at the file itself and logs a single line.
  const fs::path missing = dir / "missing.qctr";
  // Before any other maker call: no level heights yet.
  const qel::test::ErrorLogMark before;
  // Has to come before lib.Make, which hands the maker its level heights and would make this
  // failure impossible to bring about. The answer and the log lines are kept here and judged
  // further down, and only if the library was freshly loaded.
  const bool finalizedEarly = lib.finalize(nullptr);
  const std::vector<qel::test::LogLine> early = before.LinesSince();
  ASSERT_TRUE(lib.Make(good, levels, routes));

  const FileBytes original{qel::test::ReadFile(good)};
  ASSERT_GT(original.bytes.size(), 448u);
  // Starts from a fresh copy of the good bytes for each name, so a file carries just the one
  // change made to it and the expected lines can be put down to that change.
  const auto damaged = [&](const char* name, const std::function<void(FileBytes&)>& change) {
    FileBytes copy = original;
    change(copy);
    WriteBytes(dir / name, copy.bytes);
    return dir / name;
  };
  // Changes the byte at offset 5 and leaves the length alone, so the header can still be read in
  // full and the open fails on the version.
  const fs::path badVersion = damaged("version.qctr", [](FileBytes& f) { f.Put<std::uint8_t>(5, 1); });
  const fs::path shortHeader = damaged("header.qctr", [](FileBytes& f) { f.bytes.resize(100); });
  // 400 bytes end inside the section table: entries 0 to 3 fill bytes 368 to 399, and entry 4
  // would start at 400.
  const fs::path noSections = damaged("sections.qctr", [](FileBytes& f) { f.bytes.resize(400); });
  // A header region or a level's block grid beyond the end of the file.
  const auto beyond = [&](const char* name, std::uint64_t offset) {
    // The stored offset is 4096 past the end, so even the first byte of the region is out of
    // reach, however small the region is.
    return damaged(name, [&](FileBytes& f) { f.Put<std::uint64_t>(offset, f.bytes.size() + 4096); });
  };
  const fs::path zoomBeyond = beyond("zooms.qctr", 368 + 8 * 2);
  const fs::path heightsBeyond = beyond("heights.qctr", 368 + 8 * 3);
  const fs::path commonBeyond = beyond("common.qctr", 368 + 8 * 4);
  const fs::path wholeBeyond = beyond("whole.qctr", 368 + 8 * 5);
  const fs::path offsetsBeyond = beyond("offsets.qctr", 368 + 8 * 7);
  // This changes a level's entry in section 7, not the section table. The header checks therefore
  // pass and the open fails later, while the level headers are loaded, which gives four log lines
  // where the other damaged headers give two.
  const fs::path levelBeyond = beyond("level.qctr", original.LevelOffsetAt(0));
  // Level index 4 (height 5, an index contour): its block grid, its route headers or its points moved out of
  // the block-detail region.
  const fs::path gridOutside =
      damaged("grid.qctr", [](FileBytes& f) { f.Put<std::int64_t>(f.LevelOffsetAt(4), 0); });
  // Every level's block grid outside, for the viewer, which reads only the levels of the zoom levels it
  // draws.
  const fs::path gridsOutside = damaged("grids.qctr", [](FileBytes& f) {
    // Offset 0 is inside the file but ahead of the block details. Such a file still opens and can
    // be selected, and the failure comes only when a block is read.
    for (int level = 0; level < 10; ++level) f.Put<std::int64_t>(f.LevelOffsetAt(level), 0);
  });
  const fs::path routesOutside = damaged("routes.qctr", [](FileBytes& f) {
    // Clears the offset but leaves the count at +8 above zero, so the reader still goes after the
    // route headers and finds them outside the region.
    f.ForEachBlockHeader(4, [&](std::uint64_t header) { f.Put<std::int64_t>(header, 0); });
  });
  const fs::path pointsOutside = damaged("points.qctr", [](FileBytes& f) {
    f.ForEachBlockHeader(4, [&](std::uint64_t header) {
      // Follows the block header to its route headers, 16 bytes apart, and clears the 8-byte point
      // offset at the start of each: route 2 is at first + 32. The grid and the route headers stay
      // valid, so reading gets one step further than in the two cases before.
      const auto first = static_cast<std::uint64_t>(At<std::int64_t>(f.bytes, header));
      for (std::int32_t r = 0; r < At<std::int32_t>(f.bytes, header + 8); ++r)
        f.Put<std::int64_t>(first + 16 * static_cast<std::uint64_t>(r), 0);
    });
  });

  // Runs from 100 m left to 100 m right of the centre, past the largest half side of 55, so it
  // meets the left and right sides of all ten squares, the damaged level's included.
  const double across[4] = {kCx - 100, kCy + 1, kCx + 100, kCy - 1};
  // These are indices, not heights: 4 is the contour at height 5, the one whose grid, route
  // headers or points the damaged copies spoil.
  const std::int32_t index4[1] = {4};
  const std::int32_t all[2] = {0, 4};
  std::uint64_t points = 0;
  std::uint32_t count = 0;
  wchar_t text[4096];
  const QelContours::Point2d region[3] = {{kCx, kCy}, {kCx + 1, kCy}, {kCx, kCy + 1}};
  const QelContours::Point3d crossed{kCx, kCy, 5};
  std::uint8_t flag = 0;
  const QelContours::QctrViewParameters viewParameters{{0, 0, 0}, {255, 0, 0}, {}, 1, 2, 1, 1, 2, 0, 0};
  const QelContours::QctrZoomParameters zoom{-1, -1, 1, {}, 1.0};
  const double origin[3] = {kCx, kCy, 0}, eye[3] = {kCx, kCy, 100};
  // Measures the text when the row runs, because it belongs to the file open at that moment. The
  // buffer holds 65536 characters and the call is told 65535, which keeps a place for the
  // terminator. The row then offers one character less than the measured length.
  const auto statisticsLength = [&] {
    std::vector<wchar_t> big(1 << 16);
    EXPECT_TRUE(lib.statistics(big.data(), static_cast<std::int32_t>(big.size() - 1)));
    return static_cast<std::int32_t>(std::wstring(big.data()).size());
  };

  // The constructor lets rows leave out the last value: those that do not draw get needsGl false.
  struct Row {
    Row(const char* n, std::function<void()> c, std::vector<Line> l, bool gl = false)
        : name(n), call(std::move(c)), lines(std::move(l)), needsGl(gl) {}
    const char* name;
    std::function<void()> call;
    // Innermost function first, then its callers, which is the order in which a failure passed
    // outwards gets logged.
    std::vector<Line> lines;
    bool needsGl;
  };
  // Id -1 is turned away before any lookup and logs one line. Another unknown id goes through the
  // lookup, so it logs the lookup's line and then a different one of Select. Each export that
  // takes an id adds its own line after these.
  const Line select578{"qctr::Select", 578}, find602{"qctr::FindQctrFileWithAdditionsByID", 602},
      select584{"qctr::Select", 584};
  // The calls capture the test's local variables by reference and do nothing until the loop below
  // runs them. Moving, removing or adding a row can change the file that later rows work on: the
  // first row closes everything, and the rows without a file count on that.
  const std::vector<Row> rows = {
      // Opening.
      {"open a missing file", [&] { CloseAll(), lib.Open(missing); }, {{"qpcd::QctrFile::Open", 32}}},
      {"open a file shorter than its header",
       [&] { lib.Open(shortHeader); },
       {{"qpcd::QctrFile::LoadHeaders", 56}, {"qpcd::QctrFile::Open", 37}}},
      {"open a file of another version",
       [&] { lib.Open(badVersion); },
       {{"qpcd::QctrFile::LoadHeaders", 61}, {"qpcd::QctrFile::Open", 37}}},
      {"open a file without its section table",
       [&] { lib.Open(noSections); },
       {{"qpcd::QctrFile::LoadHeaders", 66}, {"qpcd::QctrFile::Open", 37}}},
      {"open a file whose zoom grids lie beyond its end",
       [&] { lib.Open(zoomBeyond); },
       {{"qpcd::QctrFile::LoadHeaders", 71}, {"qpcd::QctrFile::Open", 37}}},
      {"open a file whose level heights lie beyond its end",
       [&] { lib.Open(heightsBeyond); },
       {{"qpcd::QctrFile::LoadHeaders", 81}, {"qpcd::QctrFile::Open", 37}}},
      {"open a file whose block headers lie beyond its end",
       [&] { lib.Open(commonBeyond); },
       {{"qpcd::QctrFile::LoadHeaders", 87}, {"qpcd::QctrFile::Open", 37}}},
      {"open a file whose level offsets lie beyond its end",
       [&] { lib.Open(offsetsBeyond); },
       {{"qpcd::QctrFile::LoadHeaders", 93}, {"qpcd::QctrFile::Open", 37}}},
      {"open a file whose whole routes lie beyond its end",
       [&] { lib.Open(wholeBeyond); },
       {{"qpcd::QctrFile::LoadHeaders", 104}, {"qpcd::QctrFile::Open", 37}}},
      {"open a file whose first level's grid lies beyond its end",
       [&] { lib.Open(levelBeyond); },
       {{"qpcd::QctrFile::LoadLevelHeaders", 142},
        {"qpcd::QctrFile::CalculateQctrConstants", 279},
        {"qpcd::QctrFile::LoadHeaders", 121},
        {"qpcd::QctrFile::Open", 37}}},
      // Ids: -1, and one that is not open.
      {"close an id not open",
       [&] { lib.close(static_cast<std::int32_t>(kNotOpen)); },
       {{"qctr::CloseQctrFile", 125}}},
      {"select id -1", [&] { lib.select(kNoId); }, {select578}},
      {"select an id not open", [&] { lib.select(kNotOpen); }, {find602, select584}},
      {"view id -1", [&] { lib.view(kNoId, origin, eye, 16); }, {select578, {"qctr::View", 178}}},
      {"view an id not open",
       [&] { lib.view(kNotOpen, origin, eye, 16); },
       {find602, select584, {"qctr::View", 178}}},
      {"initialize the matrices of id -1",
       [&] { lib.Get<QelContours::InitializeMatrixes>("InitializeMatrixes")(-1); },
       {select578, {"qctr::InitializeMatrixes", 256}}},
      {"initialize the matrices of an id not open",
       [&] {
         // kNotOpen fits into a signed 32-bit number, so the cast keeps its value and does not
         // turn it into the -1 of the row before.
         lib.Get<QelContours::InitializeMatrixes>("InitializeMatrixes")(static_cast<std::int32_t>(kNotOpen));
       },
       {find602, select584, {"qctr::InitializeMatrixes", 256}}},
      {"region of id -1",
       [&] { lib.applyRegion(kNoId, region, 3); },
       {select578, {"qctr::ApplyRememberedBlocksByRegion", 278}}},
      {"region of an id not open",
       [&] { lib.applyRegion(kNotOpen, region, 3); },
       {find602, select584, {"qctr::ApplyRememberedBlocksByRegion", 278}}},
      {"drawn flags of id -1",
       [&] { lib.viewFlags(kNoId, &crossed, 1, &flag); },
       {select578, {"qctr::GetViewFlagsCrossedPoints", 403}}},
      {"drawn flags of an id not open",
       [&] { lib.viewFlags(kNotOpen, &crossed, 1, &flag); },
       {find602, select584, {"qctr::GetViewFlagsCrossedPoints", 403}}},
      // No current file.
      {"view parameters without a viewer",
       [&] { lib.setViewParameters(&viewParameters, &zoom); },
       {{"qctr::SetViewParameters", 233}}},
      {"selection without a file", [&] { lib.setSelection(2, region, 3, 0); }, {{"qctr::SetSelection", 332}}},
      {"constants without a file",
       [&] {
         // Passes a real record, so the missing file is the only cause. A null record is a row of
         // its own and logs number 0 with a reason.
         QelContours::QctrConstants c{};
         lib.constants(&c);
       },
       {{"qctr::GetQctrConstants", 350}}},
      {"crossed points without a calculator",
       [&] { lib.crossedPoints(across, &points, &count, nullptr); },
       {{"qctr::CalculateCrossedPoints", 367}}},
      {"contours without a file",
       [&] { lib.getContours(all, 2, 2, IgnorePieces, nullptr); },
       {{"qctr::GetContours", 420}}},
      {"geometry export without a file",
       [&] { lib.exporterData(L"Contours", nullptr, nullptr, 1, 2, 2, 0, 0, nullptr); },
       {{"qctr::GeometryExporter_AddQctrData", 456}}},
      {"lines to the host without a file",
       [&] { lib.callbackData(IgnoreLines, nullptr, nullptr, 1, 2, 2, 0, 0, nullptr); },
       {{"qctr::CallbackQctrData", 494}}},
      {"point count without a file", [&] { lib.pointCount(0); }, {{"qctr::CalculatePointCountInLevel", 524}}},
      {"statistics into no room", [&] { lib.statistics(text, 0); }, {{"qctr::GetViewStatistics", 219}}},
      // A file open but not chosen by SelectQctrFile: current, without calculator or selection.
      {"contours before SelectQctrFile",
       [&] {
         // Opens without choosing, and gets the same line as with no file at all. The file stays
         // open for the next three rows.
         OpenOnly(good);
         lib.getContours(all, 2, 2, IgnorePieces, nullptr);
       },
       {{"qctr::GetContours", 420}}},
      {"crossed points before SelectQctrFile",
       [&] { lib.crossedPoints(across, &points, &count, nullptr); },
       {{"qctr::CalculateCrossedPoints", 367}}},
      {"statistics one character short",
       [&] { lib.statistics(text, statisticsLength() - 1); },
       {{"qctr::GetViewStatistics", 219}}},
      {"no record for the constants",
       [&] { lib.constants(nullptr); },
       {{"qctr::GetQctrConstants", 0, kReason}}},
      // A closed file.
      {"close a closed file",
       [&] {
         // Keeps the id beyond CloseAll, so the second close meets an id that was valid once. It
         // must log the same line as an id that was never open.
         const std::uint32_t id = OpenOnly(good);
         CloseAll();
         lib.close(static_cast<std::int32_t>(id));
       },
       {{"qctr::CloseQctrFile", 125}}},
      {"view a closed file",
       [&] {
         // The next row relies on this one too: it needs a file that was chosen and then closed,
         // so that the calculator is gone.
         const std::uint32_t id = Selected(good);
         CloseAll();
         lib.view(id, origin, eye, 16);
       },
       {find602, select584, {"qctr::View", 178}}},
      {"crossed points after the current file closed",
       [&] { lib.crossedPoints(across, &points, &count, nullptr); },
       {{"qctr::CalculateCrossedPoints", 367}}},
      // Long operations that the host cancels, or asks for a thinning level that does not exist.
      {"crossed points cancelled",
       [&] {
         // This selection also serves the rows that follow, up to the unknown spline mode. They
         // need an intact file, so that only the cancelling, the zoom level or the mode can fail.
         Selected(good);
         lib.crossedPoints(across, &points, &count, Cancelling);
       },
       {{"qpcd::QctrCrossedPointCalculator::Calculate", 72, "Cancel"},
        {"qctr::CalculateCrossedPoints", 374}}},
      {"contours cancelled",
       [&] { lib.getContours(all, 2, 2, IgnorePieces, Cancelling); },
       {{"qpcd::QctrForEach::Execute", 70, "Cancel"}}},
      {"lines to the host cancelled",
       [&] { lib.callbackData(IgnoreLines, nullptr, nullptr, 1, 2, 2, 0, 0, Cancelling); },
       {{"qpcd::QctrForEach::Execute", 70, "Cancel"}}},
      {"lines to the host at zoom level -1",
       [&] { lib.callbackData(IgnoreLines, nullptr, nullptr, 1, 2, 2, -1, 0, nullptr); },
       {{"qpcd::QctrToQgeExporter::PreExecute", 67}, {"qpcd::QctrForEach::Execute", 40}}},
      {"geometry export at zoom level -1",
       [&] { lib.exporterData(L"Contours", nullptr, nullptr, 1, 2, 2, -1, 0, nullptr); },
       {{"qpcd::QctrToQgeExporter::PreExecute", 67}, {"qpcd::QctrForEach::Execute", 40}}},
      {"contours in an unknown spline mode",
       [&] { lib.getContours(index4, 1, 3, IgnorePieces, nullptr); },
       {{"qel::Spline::Calculate", 89},
        {"qpcd::QctrFile::LoadBlock_Routes", 250},
        {"qpcd::QctrForEach::ProcessBlockCommon", 126},
        {"qpcd::QctrForEach::Execute", 64}}},
      // Damaged block details: a level's block grid outside the block-detail region.
      {"contours of a level whose grid lies outside",
       [&] {
         // The next three rows go on with this file. Asking for index 4 alone goes straight to the
         // damaged level.
         Selected(gridOutside);
         lib.getContours(index4, 1, 2, IgnorePieces, nullptr);
       },
       {{"qpcd::QctrFile::LoadBlock_Routes", 185},
        {"qpcd::QctrForEach::ProcessBlockCommon", 126},
        {"qpcd::QctrForEach::Execute", 64}}},
      {"lines to the host of a level whose grid lies outside",
       [&] { lib.callbackData(IgnoreLines, nullptr, nullptr, 1, 2, 2, 0, 0, nullptr); },
       {{"qpcd::QctrFile::LoadBlock_Routes", 185},
        {"qpcd::QctrForEach::ProcessBlockCommon", 126},
        {"qpcd::QctrForEach::Execute", 64}}},
      {"crossed points of a level whose grid lies outside",
       [&] { lib.crossedPoints(across, &points, &count, nullptr); },
       {{"qpcd::QctrFile::LoadBlock_Segments", 351},
        {"qpcd::QctrCrossedPointCalculator::CalculateBlock", 118},
        {"qpcd::QctrCrossedPointCalculator::Calculate", 66},
        {"qctr::CalculateCrossedPoints", 374}}},
      {"point count of a level whose grid lies outside",
       [&] { lib.pointCount(0); },
       {{"qpcd::QctrFile::CalculatePointCountInLevel", 353}}},
      {"view levels whose grids lie outside",
       [&] {
         // Reading fails at the same place as for the contours, 185, but the lines after it are
         // the viewer's, since it is the viewer that loads the blocks here.
         const std::uint32_t id = Selected(gridsOutside);
         lib.view(id, origin, eye, 16);
       },
       {{"qpcd::QctrFile::LoadBlock_Routes", 185},
        {"qpcd::QctrViewer::BufferizeBlock", 348},
        {"qpcd::QctrViewer::BufferizeAll", 273},
        {"qpcd::QctrViewer::View", 128}},
       true},
      // Route headers outside the region.
      {"contours whose route headers lie outside",
       [&] {
         // The number of the first line tells how far reading got: LoadBlock_Routes logs 185 for
         // the grid, 208 for the route headers and 228 for the points, and LoadBlock_Segments logs
         // 351, 374 and 394.
         Selected(routesOutside);
         lib.getContours(index4, 1, 2, IgnorePieces, nullptr);
       },
       {{"qpcd::QctrFile::LoadBlock_Routes", 208},
        {"qpcd::QctrForEach::ProcessBlockCommon", 126},
        {"qpcd::QctrForEach::Execute", 64}}},
      {"crossed points whose route headers lie outside",
       [&] { lib.crossedPoints(across, &points, &count, nullptr); },
       {{"qpcd::QctrFile::LoadBlock_Segments", 374},
        {"qpcd::QctrCrossedPointCalculator::CalculateBlock", 118},
        {"qpcd::QctrCrossedPointCalculator::Calculate", 66},
        {"qctr::CalculateCrossedPoints", 374}}},
      {"point count whose route headers lie outside",
       [&] { lib.pointCount(0); },
       {{"qpcd::QctrFile::CalculatePointCountInLevel", 379}}},
      // Points outside the region.
      {"contours whose points lie outside",
       [&] {
         Selected(pointsOutside);
         lib.getContours(index4, 1, 2, IgnorePieces, nullptr);
       },
       {{"qpcd::QctrFile::LoadBlock_Routes", 228},
        {"qpcd::QctrForEach::ProcessBlockCommon", 126},
        {"qpcd::QctrForEach::Execute", 64}}},
      {"crossed points whose points lie outside",
       [&] { lib.crossedPoints(across, &points, &count, nullptr); },
       {{"qpcd::QctrFile::LoadBlock_Segments", 394},
        {"qpcd::QctrCrossedPointCalculator::CalculateBlock", 118},
        {"qpcd::QctrCrossedPointCalculator::Calculate", 66},
        {"qctr::CalculateCrossedPoints", 374}}},
      {"point count whose points lie outside",
       [&] { lib.pointCount(0); },
       {{"qpcd::QctrFile::CalculatePointCountInLevel", 404}}},
      {"view in an unknown spline mode",
       [&] {
         // The parameters can be set only once a file has been chosen, because without a viewer
         // the call itself fails with 233. The change is made to a copy, so the shared parameters
         // stay as they are.
         const std::uint32_t id = Selected(good);
         QelContours::QctrViewParameters spline = viewParameters;
         spline.splineMode = 3;
         lib.setViewParameters(&spline, &zoom);
         lib.view(id, origin, eye, 16);
       },
       {{"qel::Spline::Calculate", 89},
        {"qpcd::QctrFile::LoadBlock_Routes", 250},
        {"qpcd::QctrViewer::BufferizeBlock", 348},
        {"qpcd::QctrViewer::BufferizeAll", 273},
        {"qpcd::QctrViewer::View", 128}},
       true},
      {"view off the main thread",
       [&] {
         const std::uint32_t id = Selected(good);
         // The thread makes itself the library's main thread and ends, and join makes sure that
         // this has happened before the view. The test's own thread then counts as another one.
         std::thread([&] { lib.Get<QelContours::SetAsMainThread>("SetAsMainThread")(); }).join();
         lib.view(id, origin, eye, 0);
         // Gives the role back to the test's thread; otherwise later views from it would fail in
         // the same way.
         lib.Get<QelContours::SetAsMainThread>("SetAsMainThread")();
       },
       // Off the main thread nothing is visible to the view step; the export cannot keep the matrices for the
       // host's selection.
       {{"qel::ViewMatrixes::Initialize", 153}, {"qctr::View", 187}},
       true},
      // The maker.
      {"finish a file whose levels match no interval",
       [&] {
         const std::vector<double> odd = {10, 13};
         lib.initialize(qel::test::Wide(dir / "odd.qctr").c_str(), odd.data(), 2, nullptr, nullptr);
         const Point route[2] = {{0, 0}, {1, 1}};
         lib.addRoute(route, 2, 0, 0);
         lib.finalize(nullptr);
       },
       {{"qpcd::QctrFileMaker::Finalize", 56}}},
      {"start a file whose name is a folder's",
       [&] {
         const std::vector<double> two = {1, 2};
         // The folder has to exist first, as it is what keeps a file of that name from being
         // created. The number and the text of this failure are not fixed, so the row accepts
         // whatever is logged for them.
         fs::create_directories(dir / "folder.qctr");
         lib.initialize(qel::test::Wide(dir / "folder.qctr").c_str(), two.data(), 2, nullptr, nullptr);
       },
       {{"qpcd::QctrFileMaker::Initialize", kAnyNumber, kReason}}},
      {"finish cancelled while the whole routes are written",
       [&] {
         const std::vector<double> two = {1, 2};
         lib.initialize(qel::test::Wide(dir / "cancelled.qctr").c_str(), two.data(), 2, nullptr, nullptr);
         const Point route[2] = {{0, 0}, {1, 1}};
         lib.addRoute(route, 2, 0, 0);
         // Stops at the first report, while the whole routes are being written. The next row makes
         // the same calls with the later cancelling and so ends in the second stage.
         lib.finalize(Cancelling);
       },
       {{"qpcd::QctrFile::SaveWholeRoutes", 381, "Cancel"}, {"qpcd::QctrFile::Make", 60}}},
      {"finish cancelled while the block details are written",
       [&] {
         const std::vector<double> two = {1, 2};
         lib.initialize(qel::test::Wide(dir / "cancelled.qctr").c_str(), two.data(), 2, nullptr, nullptr);
         const Point route[2] = {{0, 0}, {1, 1}};
         lib.addRoute(route, 2, 0, 0);
         lib.finalize(CancellingLater);
       },
       {{"qpcd::QctrFile::MakeAndSaveBlocksDetail", 443, "Cancel"}, {"qpcd::QctrFile::Make", 65}}},
      {"a route at a level that was not given",
       [&] {
         // The maker was last started with two heights, so 0 and 1 were its level indices and 7 is
         // beyond them.
         const Point route[2] = {{0, 0}, {1, 1}};
         lib.addRoute(route, 2, 7, 0);
       },
       {{"qpcd::QctrFileMaker::AddRoute", kAnyNumber, kReason}}},
  };

  // Created before the first row runs and destroyed only at the end of the test, so CloseAll still
  // has the context when it closes the files that were drawn.
  qel::test::HeadlessGl gl{64, 64};
  int failed = 0, checked = 0;
  std::vector<std::string> unreached;
  if (fresh) {
    // The maker's first call, made before any other: Finalize without a single level height.
    SCOPED_TRACE("finish before any start");
    ++checked;
    const std::vector<Line> want = {{"qpcd::QctrFileMaker::CalculateContourDistancePair", 80},
                                    {"qpcd::QctrFileMaker::Finalize", 56}};
    // An empty text means that the lines match. The answer is checked as well, because the right
    // lines together with a reported success would still be a failure.
    std::string why = qel::test::LinesDiffer(early, want, kRules);
    if (finalizedEarly) qel::test::PutFirst(why, "answered success");
    if (!why.empty()) {
      ++failed;
      ADD_FAILURE() << "finish before any start: " << why;
    }
  }
  for (const Row& row : rows) {
    // A machine without GL does not fail these rows: they are neither counted as checked nor as
    // failed, only named at the end.
    if (row.needsGl && !gl.Ok()) {
      unreached.emplace_back(row.name);
      continue;
    }
    // Comes before the mark, so anything logged while the view is set up is not charged to the
    // row.
    if (row.needsGl) gl.TopViewAround(32, 1);
    ++checked;
    // Everything logged from here until the call returns is compared, including what opening and
    // selecting inside the row may log. Those steps must therefore stay silent for the row to
    // hold.
    const qel::test::ErrorLogMark mark;
    row.call();
    if (!qel::test::RowHolds(row.name, mark.LinesSince(), row.lines, kRules)) ++failed;
  }
  CloseAll();
  EXPECT_EQ(failed, 0) << failed << " of " << checked << " rows logged other lines";
  // If the library was already loaded, the maker may have been given levels before, so that early
  // failure proves nothing and is listed as unchecked.
  if (!fresh) unreached.emplace_back("finish before any start");
  for (const std::string& name : unreached) std::cout << "not checked here: " << name << "\n";
}

}  // namespace
}  // namespace contours
