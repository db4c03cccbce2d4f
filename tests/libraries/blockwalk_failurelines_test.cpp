// The lines that making a point-cloud block file and walking its blocks write to the error log when a host
// call fails: the function and number of every line, in order, innermost first, for each failure a host can
// bring about through the mesh library's exports (a make from point files cancelled at each of its stages, a
// disk that fills up, an input without points). Support staff look these numbers up.

#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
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
using Line = qel::test::ExpectedLine;
using qel::test::kAnyNumber;
const char* const kReason = qel::test::kAnyReason;

/// The lines of the libraries count; the base library's reports of its containers do not.
const qel::test::LineRules kRules{.counts = [](const qel::test::LogLine& line) {
  return line.path.starts_with("source/cpp/") && !line.path.starts_with("source/cpp/qellibrary/");
}};

// The stages of a make from point files, as the progress callback's code carries them (with the progress
// bit 2): the range of the inputs, their mean point distance, the block-sorted temporary file, the detail
// blocks, the zoom pass over the blocks, and the meshing of the blocks.
constexpr std::uint64_t kRange = 0x10, kDistance = 0x20, kSorting = 0x40, kWriting = 0x80, kZooms = 0x100,
                        kCoarserLevels = 0x200, kMeshing = 0;
constexpr std::uint64_t kProgressBit = 2;

/// The stage a callback cancels in, and whether it cancels at the stage's closing report (the whole of the
/// range done) or at any other report of it.
std::uint64_t cancelStage = 0;
bool cancelAtClose = false;

std::uint32_t CancelInStage(std::uint64_t code, std::int64_t, std::uint32_t current, std::uint32_t total,
                            double, double, double) {
  if ((code & kProgressBit) == 0 || (code & ~std::uint64_t{0xF}) != cancelStage) return 1;
  const bool closing = current > 0 && current == total;
  return closing == cancelAtClose ? 0 : 1;
}

/// The lines every failed make from point files ends with: the mesh maker's and its export's.
const std::vector<Line> kMakeFailed = {{"qtrm::TriMeshFileMaker::MakeQpcdFile", 135},
                                       {"qtrm::TriMeshFileMaker::OpenOrMakeQpcdFile", 112},
                                       {"qtrm::MakeTriMeshFile", 45}};

std::vector<Line> ThenMakeFails(std::vector<Line> lines) {
  lines.insert(lines.end(), kMakeFailed.begin(), kMakeFailed.end());
  return lines;
}

/// The mesh library as a host loads it, with the calls that the rows make.
struct Host {
  qel::test::MeshLibrary library;
  QEL_MESH_EXPORT(MakeTriMeshFile);
  QEL_MESH_EXPORT(MakeTriMeshFile_ResetParameters);
  QEL_MESH_EXPORT(MakeTriMeshFile_SetPriorities);
  QEL_MESH_EXPORT(MakeTriMeshFile_ClearDataTypes);
  QEL_MESH_EXPORT(MakeTriMeshFile_AddDataType);
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(SelectTriMeshFile);
  QEL_MESH_EXPORT(SetSelection);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData);
  fs::path dir;

  /// Exports every point of the mesh `mesh` to the block file `output`.
  bool ExportTo(const fs::path& mesh, const fs::path& output,
                QelTriMesh::ProgressCallback callback = nullptr) {
    const std::int32_t id = OpenTriMeshFile(qel::test::Wide(mesh).c_str());
    const double origin[3] = {0, 0, 0};
    if (id < 0 || !SelectTriMeshFile(id) || !SetSelection(0, nullptr, 0, 0, origin)) return false;
    ExportData_SetOutputFileName(qel::test::Wide(output).c_str());
    return ExportData(1, 0, callback);
  }

  /// Makes `output` from `inputs` with the columns X, Y, Z and the field "Intensity".
  bool Make(const std::vector<fs::path>& inputs, const fs::path& output,
            QelTriMesh::ProgressCallback callback = nullptr, bool priorities = false) {
    MakeTriMeshFile_ResetParameters();
    MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    MakeTriMeshFile_AddDataType(L"Intensity", 5);
    const std::uint8_t order[2] = {0, 1};
    if (priorities) MakeTriMeshFile_SetPriorities(order, static_cast<std::int32_t>(inputs.size()));
    std::wstring list;
    for (const fs::path& input : inputs)
      list += (list.empty() ? L"\"" : L" \"") + qel::test::Wide(input) + L"\"";
    return MakeTriMeshFile(list.c_str(), qel::test::Wide(output).c_str(), DBL_MAX, callback);
  }
};

/// 30 x 30 points 0.5 m apart on a tilted plane at survey coordinates, with an intensity each.
void WritePoints(const fs::path& path) {
  std::ofstream text(path);
  for (int x = 0; x < 30; ++x)
    for (int y = 0; y < 30; ++y)
      text << fmt::format("{},{},{},{}\n", 500000 + 0.5 * x, 4000000 + 0.5 * y, 10 + 0.1 * x + 0.05 * y,
                          x * 30 + y);
}

/// 4200 points along a strip 2.1 km long and 1 m wide: its block file has three levels and more, so that
/// making it walks the detail blocks and then each coarser level.
void WriteStrip(const fs::path& path) {
  std::ofstream text(path);
  for (int x = 0; x < 1400; ++x)
    for (int y = 0; y < 3; ++y)
      text << fmt::format("{},{},{},{}\n", 500000 + 1.5 * x, 4000000 + 0.5 * y, 10 + 0.01 * x, x * 3 + y);
}

/// The lines every failed export to a block file ends with: the point exporter's.
const std::vector<Line> kExportFailed = {{"qtrm::PointExporter::ExportBlock", 199},
                                         {"qtrm::PointExporter::Execute", 58}};

std::vector<Line> ThenExportFails(std::vector<Line> lines) {
  lines.insert(lines.end(), kExportFailed.begin(), kExportFailed.end());
  return lines;
}

struct Row {
  std::string name;
  std::function<bool(Host&)> fails;  ///< True when the call answered as it should.
  std::vector<Line> lines;
};

/// A make into the folder "w" whose `failAt`-th write into that folder fails as on a full disk; counted from
/// the end of a make that succeeds when `failAt` is 0 or less.
std::function<bool(Host&)> MakeFailingAt(std::int64_t failAt, bool priorities = false) {
  return [=](Host& h) {
    const fs::path folder =
        h.dir / fmt::format("w{}{}", failAt < 0 ? "m" : "", failAt < 0 ? -failAt : failAt);
    fs::create_directories(folder);
    auto at = static_cast<std::uint64_t>(failAt);
    if (failAt <= 0) {
      const qel::test::FailingWrites count(folder, 0);
      if (!h.Make({h.dir / "points.txt"}, folder / "counted.qtm", nullptr, priorities)) return false;
      at = count.Writes() - static_cast<std::uint64_t>(-failAt);
    }
    const qel::test::FailingWrites seam(folder, at);
    return !h.Make({h.dir / "points.txt"}, folder / "mesh.qtm", nullptr, priorities);
  };
}

/// An export of the strip's mesh to a block file in the folder "e" whose `failAt`-th write into that
/// folder fails as on a full disk.
std::function<bool(Host&)> ExportFailingAt(std::uint64_t failAt) {
  return [=](Host& h) {
    const fs::path folder = h.dir / fmt::format("e{}", failAt);
    fs::create_directories(folder);
    const qel::test::FailingWrites seam(folder, failAt);
    return !h.ExportTo(h.dir / "strip.qtm", folder / "points.qpcd");
  };
}

std::function<bool(Host&)> ExportCancelledIn(std::uint64_t stage) {
  return [=](Host& h) {
    cancelStage = stage;
    cancelAtClose = false;
    return !h.ExportTo(h.dir / "strip.qtm", h.dir / fmt::format("cancelled{:x}.qpcd", stage), CancelInStage);
  };
}

std::function<bool(Host&)> MakeCancelledIn(std::uint64_t stage, bool atClose, bool priorities = false) {
  return [=](Host& h) {
    cancelStage = stage;
    cancelAtClose = atClose;
    return !h.Make({h.dir / "points.txt"},
                   h.dir / fmt::format("cancelled{:x}{}.qtm", stage, atClose ? "c" : ""), CancelInStage,
                   priorities);
  };
}

TEST(BlockWalkFailureLines, EveryReachableFailureOfMakingAndWalkingBlocksWritesItsLines) {
  const fs::path dir = qel::test::TestFolder();
  WritePoints(dir / "points.txt");
  WriteStrip(dir / "strip.txt");
  {
    Host host;
    if (!host.library.Loaded()) GTEST_SKIP() << "libQelTriMesh.so not built";
    ASSERT_TRUE(host.Make({dir / "strip.txt"}, dir / "strip.qtm")) << qel::test::ErrorLogText();
  }
  fs::create_directories(dir / "folder.qpcd");
  std::ofstream(dir / "nopoints.txt") << "no numbers here\n";
  // The block file's own header write says why it failed; the base library's reports of a failed write
  // (a container's two lines) are no failure lines.
  const Line headersNotWritten{"qpcd::QpcdFile::SaveHeaders", kAnyNumber, kReason};
  // A zoom block's write that fails in the first level's walk, and in the coarser levels' walk.
  auto zoomSaveFailed = [](std::uint32_t part) {
    return std::vector<Line>{{"qpcd::QpcdFile::SaveBlock", part},
                             {"qpcd::EachBlock::ProcessBlockCommon", 217},
                             {"qpcd::EachBlock::ExecuteSelectedBlocks", 79},
                             {"qpcd::QpcdMaker::MakeZoomData", 30},
                             {"qpcd::QpcdMaker::Execute", 221}};
  };
  auto coarserSaveFailed = [](std::uint32_t part) {
    return std::vector<Line>{{"qpcd::QpcdFile::SaveBlock", part},
                             {"qpcd::EachBlock::ProcessBlockCommon", 222},
                             {"qpcd::EachBlock::ExecuteSelectedBlocks", 79},
                             {"qpcd::QpcdMaker::MakeZoomData", 41},
                             {"qpcd::QpcdMaker::Execute", 221}};
  };
  // The loader's lines for an input that does not open: the range pass and the counting pass pass it over,
  // the distance pass fails.
  const Line notOpened[] = {{"qpcd::DataLoader_Base::OpenFileImplement", 113},
                            {"qpcd::DataLoader_Base::OpenFile", 65},
                            {"qpcd::DataLoader::OpenFile", 183}};

  const std::vector<Row> rows = {
      // A cancel at each stage of making the intermediate block file. A cancelled range pass stops the make
      // without a failure of its own; the distance pass has said why when it fails.
      {"cancel while reading the range", MakeCancelledIn(kRange, false),
       ThenMakeFails({{"qpcd::QpcdMaker::GetRangeFromInputFile", 120, "Cancel"}})},
      {"cancel while measuring the point distance", MakeCancelledIn(kDistance, false),
       ThenMakeFails({{"qpcd::QpcdMaker::CalculateDistance", 142, "Cancel"}})},
      {"cancel at the end of an input's distance pass", MakeCancelledIn(kDistance, true),
       ThenMakeFails({{"qpcd::QpcdMaker::CalculateDistance", 152, "Cancel"}})},
      {"cancel while sorting the points by block", MakeCancelledIn(kSorting, false),
       ThenMakeFails({{"qpcd::QpcdMaker::MakeTempFile", 255, "Cancel"}, {"qpcd::QpcdMaker::Execute", 141}})},
      {"cancel at the end of an input's sorting", MakeCancelledIn(kSorting, true),
       ThenMakeFails({{"qpcd::QpcdMaker::MakeTempFile", 272, "Cancel"}, {"qpcd::QpcdMaker::Execute", 141}})},
      {"cancel while writing the detail blocks", MakeCancelledIn(kWriting, false),
       ThenMakeFails(
           {{"qpcd::QpcdMaker::MakeDetailData", 277, "Cancel"}, {"qpcd::QpcdMaker::Execute", 169}})},
      // With priorities the zoom step walks the detail blocks and writes them back. The walk looks at the
      // answer after each block, where it reports the block done: on this grid of one block, 1 of 1.
      {"cancel in the walk over the detail blocks", MakeCancelledIn(kZooms, true, true),
       ThenMakeFails({{"qpcd::EachBlock::ExecuteSelectedBlocks", 85, "Cancel"},
                      {"qpcd::QpcdMaker::MakeZoomData", 30},
                      {"qpcd::QpcdMaker::Execute", 221}})},
      // An input without a point: the distance grid cannot be laid out, and the make stops.
      {"a second input that does not open",
       [](Host& h) { return !h.Make({h.dir / "points.txt", h.dir / "missing.txt"}, h.dir / "second.qtm"); },
       ThenMakeFails({notOpened[0],
                      notOpened[1],
                      notOpened[2],
                      notOpened[0],
                      notOpened[1],
                      notOpened[2],
                      notOpened[0],
                      notOpened[1],
                      notOpened[2],
                      {"qpcd::QpcdMaker::CalculateDistance", 102}})},
      {"an input without points",
       [](Host& h) { return !h.Make({h.dir / "nopoints.txt"}, h.dir / "nopoints.qtm"); },
       ThenMakeFails({{"qpcd::MeanDistanceCalculator::Initialize", kAnyNumber, kReason},
                      {"qpcd::MeanDistanceCalculator::Initialize", 56},
                      {"qpcd::QpcdMaker::CalculateDistance", 70}})},
      // A disk that fills up: the headers, the first points, the field records of the first block, the
      // block headers at the end of the detail step.
      // Writes into the output's folder: 1 to 3 the headers, 4 the points of the first block, 5 their
      // field records, 6 the block headers, 7 the headers once more at the end; with priorities the zoom
      // step writes each detail block back from 7 on, then the block headers and the headers.
      {"full disk at the headers", MakeFailingAt(1),
       ThenMakeFails(
           {headersNotWritten, {"qpcd::QpcdMaker::SaveHeaders", 79}, {"qpcd::QpcdMaker::Execute", 164}})},
      {"full disk at the first points", MakeFailingAt(4),
       ThenMakeFails({{"qpcd::QpcdMaker::MakeDetailData", 215}, {"qpcd::QpcdMaker::Execute", 169}})},
      {"full disk at the first field records", MakeFailingAt(5),
       ThenMakeFails({{"qpcd::QpcdMaker::MakeDetailData", 236}, {"qpcd::QpcdMaker::Execute", 169}})},
      {"full disk at the block headers", MakeFailingAt(6),
       ThenMakeFails({{"qpcd::QpcdMaker::MakeDetailData", 296}, {"qpcd::QpcdMaker::Execute", 169}})},
      {"full disk at the closing headers", MakeFailingAt(7),
       ThenMakeFails({headersNotWritten, {"qpcd::QpcdMaker::Execute", 230}})},
      {"full disk as the walk writes a detail block back", MakeFailingAt(7, true),
       ThenMakeFails({{"qpcd::QpcdFile::SaveBlock", 25},
                      {"qpcd::EachBlock::ProcessBlockCommon", 222},
                      {"qpcd::EachBlock::ExecuteSelectedBlocks", 79},
                      {"qpcd::QpcdMaker::MakeZoomData", 30},
                      {"qpcd::QpcdMaker::Execute", 221}})},
      // A walk that cannot write the block headers back fails where it would have left them stale.
      {"full disk as the walk writes the block headers", MakeFailingAt(8, true),
       ThenMakeFails({{"qpcd::EachBlock::ExecuteSelectedBlocks", kAnyNumber, kReason},
                      {"qpcd::QpcdMaker::MakeZoomData", 30},
                      {"qpcd::QpcdMaker::Execute", 221}})},
      // The mesh maker's own walk over the blocks of the file just made, cancelled after its one block.
      {"cancel in the mesh maker's walk over the blocks",
       MakeCancelledIn(kMeshing, true),
       {{"qpcd::EachBlock::ExecuteSelectedBlocks", 85, "Cancel"},
        {"qtrm::TriMeshFileMaker::Execute", 87},
        {"qtrm::MakeTriMeshFile", 45}}},
      // An export to a block file makes it with zoom levels. Writes into the output's folder: the temporary
      // point file first, then the block file, each column of its block table flushed as it is written:
      // 36 to 38 the colours, heights and field cells of the first level-1 block, 80 to 82 those of the
      // first block of the coarser levels.
      {"export to a block file that is a folder",
       [](Host& h) { return !h.ExportTo(h.dir / "strip.qtm", h.dir / "folder.qpcd"); },
       ThenExportFails({{"qpcd::QpcdMaker::SaveHeaders", 74}, {"qpcd::QpcdMaker::Execute", 164}})},
      {"cancel in the walk from the detail blocks to the first level", ExportCancelledIn(kZooms),
       ThenExportFails({{"qpcd::EachBlock::ExecuteSelectedBlocks", 85, "Cancel"},
                        {"qpcd::QpcdMaker::MakeZoomData", 30},
                        {"qpcd::QpcdMaker::Execute", 221}})},
      {"cancel in the walk over the coarser levels", ExportCancelledIn(kCoarserLevels),
       ThenExportFails({{"qpcd::EachBlock::ExecuteSelectedBlocks", 85, "Cancel"},
                        {"qpcd::QpcdMaker::MakeZoomData", 41},
                        {"qpcd::QpcdMaker::Execute", 221}})},
      {"full disk at a level-1 block's colours", ExportFailingAt(36), ThenExportFails(zoomSaveFailed(55))},
      {"full disk at a level-1 block's heights", ExportFailingAt(37), ThenExportFails(zoomSaveFailed(65))},
      {"full disk at a level-1 block's field cells", ExportFailingAt(38),
       ThenExportFails(zoomSaveFailed(77))},
      {"full disk at a coarser block's colours", ExportFailingAt(80), ThenExportFails(coarserSaveFailed(55))},
      {"full disk at a coarser block's heights", ExportFailingAt(81), ThenExportFails(coarserSaveFailed(65))},
      {"full disk at a coarser block's field cells", ExportFailingAt(82),
       ThenExportFails(coarserSaveFailed(77))},
  };

  int failed = 0;
  for (const Row& row : rows) {
    Host host;
    if (!host.library.Loaded()) GTEST_SKIP() << "libQelTriMesh.so not built";
    host.dir = dir;
    const qel::test::ErrorLogMark mark;
    const bool answered = row.fails(host);
    if (!qel::test::RowHolds(row.name, mark.LinesSince(), row.lines, kRules,
                             answered ? "" : "the call did not fail as it should"))
      ++failed;
  }
  EXPECT_EQ(failed, 0) << failed << " of " << rows.size() << " rows do not hold";
}

/// A folder that bears the name of the intermediate block file does not stop a make: the maker takes the
/// next free name beside it and leaves the folder alone.
TEST(BlockWalkFailureLines, AFolderNamedLikeTheIntermediateFileDoesNotStopAMake) {
  const fs::path dir = qel::test::TestFolder();
  WritePoints(dir / "points.txt");
  fs::create_directories(dir / "mesh_temp.qpcd");
  Host host;
  if (!host.library.Loaded()) GTEST_SKIP() << "libQelTriMesh.so not built";
  const qel::test::ErrorLogMark mark;
  EXPECT_TRUE(host.Make({dir / "points.txt"}, dir / "mesh.qtm")) << qel::test::ErrorLogText();
  EXPECT_TRUE(qel::test::RowHolds("make beside a folder named like its intermediate file", mark.LinesSince(),
                                  {}, {}));
  EXPECT_TRUE(fs::is_directory(dir / "mesh_temp.qpcd"));
  EXPECT_TRUE(fs::exists(dir / "mesh.qtm"));
}

}  // namespace
