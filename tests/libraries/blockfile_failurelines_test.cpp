// The failure lines of the point-cloud block file as hosts and support staff read them: a host reaches the
// block file through the mesh library (the overview companion of a mesh, a block file given to the maker,
// the host's point cloud applied to a mesh) and through the host's own point-cloud library. Every row damages
// one file and checks the lines in order: the block file's own, with their fixed numbers, then the line of
// the layer that opened it.

#include <dlfcn.h>
#include <qel/QelPointCloud.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::ExpectedLine;
using qel::test::kAnyNumber;
using qel::test::kAnyReason;
using qpcd::test::Bytes;

constexpr char kOpen[] = "qpcd::QpcdFile::Open";
constexpr char kTableLoad[] = "qel::Array3dVariable<struct qpcd::BlockHeader>::LoadFromFile";
constexpr char kLoadBlock[] = "qpcd::QpcdFile::LoadBlock";

using Loaded = qel::test::LoadedLibrary;

/// One damage of a block file and the lines it must write. `report` is a base-library report that must
/// stand among them (its text, with the number of the line it names); such reports span two log lines
/// outside the failure lines and are not counted with them.
struct Damage {
  std::string name;
  std::function<void(Bytes&)> apply;  ///< Null: the file is missing.
  std::vector<ExpectedLine> lines;
  std::string report = {};
};

/// The plan of every file below: two levels of 3 x 3 blocks of 4 x 4 cells, detail points in three blocks.
qpcd::test::TestFile Plan() { return qpcd::test::StandardFile(); }

std::size_t ZoomHeaders() { return qpcd::test::LayoutOf(Plan()).zoomHeaders; }
std::size_t BlockHeaders() { return qpcd::test::LayoutOf(Plan()).blockHeaders; }
void CutAt(Bytes& b, std::size_t size) { b.data.resize(size); }

/// The damages of the headers, each with the block file's own lines.
std::vector<Damage> HeaderDamages() {
  const ExpectedLine levelGrids{kOpen, 168, "", "qpcdfile.cpp"};
  const ExpectedLine blockTable{kOpen, 179, "", "qpcdfile.cpp"};
  return {
      {"missing", nullptr, {{kOpen, 133, "", "qpcdfile.cpp"}}},
      {"version 3", [](Bytes& b) { b.Put<std::uint8_t>(80, 3); }, {{kOpen, 142, "", "qpcdfile.cpp"}}},
      {"version 255", [](Bytes& b) { b.Put<std::uint8_t>(80, 255); }, {{kOpen, 142, "", "qpcdfile.cpp"}}},
      {"a negative level count", [](Bytes& b) { b.Put<std::int32_t>(0, -1); }, {levelGrids}},
      {"cut inside the main header", [](Bytes& b) { CutAt(b, 60); }, {levelGrids}, "Trying to read 88 bytes"},
      {"cut inside the second header", [](Bytes& b) { CutAt(b, 600); }, {levelGrids}, "Trying to read"},
      {"a user-struct description that the file ends inside",
       [](Bytes& b) { b.Put<std::uint32_t>(84, b.Get<std::uint32_t>(84) | 0x8); },
       {levelGrids},
       "Trying to read"},
      {"cut inside the level grids",
       [](Bytes& b) { CutAt(b, ZoomHeaders() + 20); },
       {levelGrids},
       "Trying to read 32 bytes"},
      {"a level count beyond the file",
       [](Bytes& b) { b.Put<std::int32_t>(0, 1 << 20); },
       {levelGrids},
       "Trying to read"},
      {"no levels",
       [](Bytes& b) { b.Put<std::int32_t>(0, 0); },
       {{kTableLoad, 301, "", "qpcdfile.cpp"}, blockTable}},
      {"a negative grid", [](Bytes& b) { b.Put<std::int64_t>(ZoomHeaders() + 16, -3); }, {blockTable}},
      {"cut inside the block table",
       [](Bytes& b) { CutAt(b, BlockHeaders() + 40); },
       {blockTable},
       "Error at line 318 in"},
      {"cut inside the second level's block table",
       [](Bytes& b) { CutAt(b, BlockHeaders() + std::size_t{9 * 32} + 40); },
       {blockTable},
       "Trying to read block [1;0] of [2;3] from file"},
      // Checks of our own: values that would size buffers or divide.
      {"no cells per block side",
       [](Bytes& b) { b.Put<std::int32_t>(48, 0); },
       {{"qpcd::QpcdFile::ReadHeaders", kAnyNumber, kAnyReason}}},
      {"a point distance of 0",
       [](Bytes& b) { b.Put<double>(40, 0.0); },
       {{"qpcd::QpcdFile::ReadHeaders", kAnyNumber, kAnyReason}}},
  };
}

/// Writes the plan's file with the damage at `path`, or removes it for a missing file.
void WriteDamaged(const Damage& damage, const fs::path& path) {
  fs::remove(path);
  if (!damage.apply) return;
  Bytes b = qpcd::test::Assemble(Plan());
  damage.apply(b);
  qpcd::test::WriteFile(b, fs::relative(path, qel::test::TempDir()).string());
}

/// Lines from the source tree are failure lines; a base-library report's two lines are not.
bool IsFailureLine(const qel::test::LogLine& line) { return line.path.starts_with("source/cpp/"); }

/// Only the block file's own lines; the layers above it keep theirs.
bool IsBlockFileLine(const qel::test::LogLine& line) {
  return line.path.starts_with("source/cpp/qelpcllib/service/qpcdfile/");
}

/// Whether the lines written hold the report; a row that does not is reported.
bool HoldsReport(const std::string& row, const std::vector<qel::test::LogLine>& written,
                 const std::string& report) {
  if (report.empty()) return true;
  for (const qel::test::LogLine& line : written)
    if (line.text.find(report) != std::string::npos) return true;
  ADD_FAILURE() << row << ": no report \"" << report << "\" was written";
  return false;
}

/// The overview companion of a mesh: a mesh whose companion is missing or damaged is refused after the
/// block file's lines, with the mesh file's own.
TEST(BlockFileFailureLines, AMeshWithADamagedCompanionLogsTheBlockFilesLinesThenTheMeshFiles) {
  qel::test::MeshLibrary library;
  ASSERT_TRUE(library.Loaded()) << dlerror();
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(CloseTriMeshFile);
  ASSERT_TRUE(OpenTriMeshFile && CloseTriMeshFile);
  fs::create_directories(qel::test::TempDir() / "blockfilelines");
  const fs::path mesh = qel::test::WriteMesh("blockfilelines/mesh");
  const fs::path companion = fs::path(mesh).replace_extension(".qpcz");
  const qel::test::LineRules rules{.ownFolder = "source/cpp/", .counts = IsFailureLine};

  int failed = 0;
  for (const Damage& damage : HeaderDamages()) {
    WriteDamaged(damage, companion);
    std::vector<ExpectedLine> lines = damage.lines;
    lines.push_back({"qtrm::TriMeshFile::Load", 460, "", "trimeshfile.cpp"});
    const qel::test::ErrorLogMark mark;
    const std::int32_t id = OpenTriMeshFile(qel::test::Wide(mesh).c_str());
    if (id != -1) CloseTriMeshFile(id);
    const auto written = mark.LinesSince();
    const std::string row = "companion " + damage.name;
    const bool holds = qel::test::RowHolds(row, written, lines, rules, id == -1 ? "" : "the mesh opened");
    failed += !(holds && HoldsReport(row, written, damage.report));
  }
  EXPECT_EQ(failed, 0) << failed << " of " << HeaderDamages().size() << " rows fail";

  // The undamaged companion opens, so that the rows above fail by their damage alone.
  qpcd::test::WriteFile(qpcd::test::Assemble(Plan()), "blockfilelines/mesh.qpcz");
  const qel::test::ErrorLogMark mark;
  const std::int32_t id = OpenTriMeshFile(qel::test::Wide(mesh).c_str());
  EXPECT_NE(id, -1);
  EXPECT_TRUE(mark.LinesSince().empty());
  if (id != -1) CloseTriMeshFile(id);
}

/// A block file given to the mesh maker and the host's current point cloud are opened by the same code: the
/// block file's lines come first, whatever the layer above writes after them.
TEST(BlockFileFailureLines, ABlockFileGivenToTheMakerOrAsTheHostsPointCloudLogsTheBlockFilesLinesFirst) {
  const Loaded mesh("libQelTriMesh.so"), host("libQelPointCloud.so");
  ASSERT_TRUE(mesh.Loaded() && host.Loaded()) << dlerror();
  auto* make = mesh.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  auto* setCloud = host.Get<QelPointCloud::SetCurrentQpcdFile>("SetCurrentQpcdFile");
  ASSERT_TRUE(make && setCloud);
  const fs::path dir = qel::test::TempDir() / "blockfilelines";
  fs::create_directories(dir);
  const fs::path cloud = dir / "cloud.qpcd";
  const std::wstring output = qel::test::Wide(dir / "made.qtm");
  const qel::test::LineRules rules{.ownFolder = "source/cpp/qelpcllib/", .counts = IsBlockFileLine};

  int failed = 0, rows = 0;
  for (const Damage& damage : HeaderDamages()) {
    WriteDamaged(damage, cloud);
    const auto counted = [&](const std::string& row, bool answered, const qel::test::ErrorLogMark& mark) {
      const auto written = mark.LinesSince();
      const bool holds =
          qel::test::RowHolds(row, written, damage.lines, rules, answered ? "" : "it succeeded");
      failed += !(holds && HoldsReport(row, written, damage.report));
      ++rows;
    };
    {
      const qel::test::ErrorLogMark mark;
      counted("maker input " + damage.name,
              !make(qel::test::Wide(cloud).c_str(), output.c_str(), DBL_MAX, nullptr), mark);
    }
    {
      const qel::test::ErrorLogMark mark;
      counted("host point cloud " + damage.name, !setCloud(qel::test::Wide(cloud).c_str()), mark);
    }
  }
  setCloud(nullptr);
  EXPECT_EQ(failed, 0) << failed << " of " << rows << " rows fail";
}

/// Block data that the file ends inside: the loads that read it log their line, the single-block load of
/// the host's point cloud 40, the combined load of the maker 220.
TEST(BlockFileFailureLines, BlockDataCutShortLogsTheLineOfTheLoadThatReadsIt) {
  const Loaded mesh("libQelTriMesh.so"), host("libQelPointCloud.so");
  ASSERT_TRUE(mesh.Loaded() && host.Loaded()) << dlerror();
  auto* make = mesh.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  auto* open = mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  auto* close = mesh.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  auto* select = mesh.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  auto* setSelection = mesh.Get<QelTriMesh::SetSelection>("SetSelection");
  auto* apply = mesh.Get<QelTriMesh::ApplyFromQpcd>("ApplyFromQpcd");
  auto* setCloud = host.Get<QelPointCloud::SetCurrentQpcdFile>("SetCurrentQpcdFile");
  auto* setChecker = host.Get<QelPointCloud::SetCurrentChecker>("SetCurrentChecker");
  ASSERT_TRUE(make && open && close && select && setSelection && apply && setCloud && setChecker);
  const fs::path dir = qel::test::TempDir() / "blockfilelines";
  fs::create_directories(dir);
  const qel::test::LineRules rules{.ownFolder = "source/cpp/qelpcllib/", .counts = IsBlockFileLine};

  // A grid of 32 x 32 points in 3 x 3 blocks; the last block's points are cut off the file's end.
  const qpcd::test::TestFile plan =
      qpcd::test::GridFile(32, 0.5, 16, [](int i, int j) { return 5 + 0.1 * i + 0.01 * j; });
  const Bytes whole = qpcd::test::Assemble(plan);
  Bytes cut = whole;
  cut.data.resize(cut.data.size() - 32);
  const std::wstring cloud = qel::test::Wide(qpcd::test::WriteFile(whole, "blockfilelines/grid.qpcd"));
  const std::wstring meshPath = qel::test::Wide(dir / "grid.qtm");
  ASSERT_TRUE(make(cloud.c_str(), meshPath.c_str(), DBL_MAX, nullptr));
  const std::int32_t id = open(meshPath.c_str());
  ASSERT_TRUE(select(id));
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, nullptr));
  const QelPointCloud::ActivePointQualifier everyActive{1, 1, 1, 0xFFFF};
  setChecker(&everyActive);
  ASSERT_TRUE(setCloud(cloud.c_str()));
  ASSERT_TRUE(apply(nullptr)) << "the whole point cloud applies";

  qpcd::test::WriteFile(cut, "blockfilelines/grid.qpcd");
  ASSERT_TRUE(setCloud(cloud.c_str())) << "block data is read when a block is loaded, not at the open";
  {
    const qel::test::ErrorLogMark mark;
    const bool applied = apply(nullptr);
    qel::test::RowHolds("applying a point cloud cut short", mark.LinesSince(),
                        {{kLoadBlock, 40, "", "qpcdfile_block_load.cpp"}}, rules,
                        applied ? "it succeeded" : "");
  }
  setCloud(nullptr);
  close(id);
  {
    const qel::test::ErrorLogMark mark;
    const bool made = make(cloud.c_str(), qel::test::Wide(dir / "cut.qtm").c_str(), DBL_MAX, nullptr);
    qel::test::RowHolds("making a mesh of a block file cut short", mark.LinesSince(),
                        {{kLoadBlock, 220, "", "qpcdfile_block_load.cpp"}}, rules,
                        made ? "it succeeded" : "");
  }
}

/// A full disk while the maker writes its block file: a block table that cannot be written is told by the
/// table's report of the column it hits, with no line of the block file's own after it.
TEST(BlockFileFailureLines, ABlockTableOnAFullDiskIsToldByTheColumnItHits) {
  const Loaded mesh("libQelTriMesh.so");
  ASSERT_TRUE(mesh.Loaded()) << dlerror();
  auto* make = mesh.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  auto* addDataType = mesh.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  auto* clearDataTypes =
      mesh.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes");
  ASSERT_TRUE(make && addDataType && clearDataTypes);
  clearDataTypes();
  // Survey columns: X is the northing, so the easting comes first as Y.
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);
  const fs::path dir = qel::test::TempDir() / "blockfilelines" / "full";
  fs::create_directories(dir);
  qel::test::WritePlaneText(dir / "points.txt", 400, 20.0, 7);
  const std::wstring input = qel::test::Wide(dir / "points.txt");
  const std::wstring output = qel::test::Wide(dir / "made.qtm");
  std::uint64_t writes = 0;
  {
    const qel::test::FailingWrites count(dir, 0);
    ASSERT_TRUE(make(input.c_str(), output.c_str(), DBL_MAX, nullptr));
    writes = count.Writes();
  }
  ASSERT_GT(writes, 0u);

  // Every write of the make fails in turn; the runs that fail at a block table are the rows.
  const qel::test::LineRules rules{.ownFolder = "source/cpp/qelpcllib/", .counts = IsBlockFileLine};
  int tableRuns = 0;
  for (std::uint64_t at = 1; at <= writes; ++at) {
    const qel::test::ErrorLogMark mark;
    bool made = false;
    {
      const qel::test::FailingWrites seam(dir, at);
      made = make(input.c_str(), output.c_str(), DBL_MAX, nullptr);
    }
    const auto written = mark.LinesSince();
    const bool atTable = std::any_of(written.begin(), written.end(), [](const qel::test::LogLine& line) {
      return line.text.find("Trying to write block [") != std::string::npos;
    });
    if (!atTable) continue;
    ++tableRuns;
    const std::string row = "a full disk at write " + std::to_string(at);
    qel::test::RowHolds(row, written, {}, rules, made ? "it succeeded" : "");
    HoldsReport(row, written, "Error at line 357 in");
  }
  EXPECT_GT(tableRuns, 0) << "no write of the " << writes << " fails at a block table";
}

}  // namespace
