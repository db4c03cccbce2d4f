// The failure lines of the mesh file, its block walks and the mesh maker as a host reads them back from the
// error log: each failure provoked through the mesh library's exports (a missing, damaged or cut mesh or
// overview file, a full disk, a cancel) writes the lines of these layers in order, each with its function
// and its fixed number, followed by the export's own. The lines of the point-cloud layers and of the
// operations that run a walk are shown but not compared: they are theirs to keep.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include <fmt/format.h>

#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

/// The files whose lines the rows compare: the mesh file, the walks, the maker and the exports.
bool Counts(const qel::test::LogLine& line) {
  static const char* const kFolders[] = {
      "source/cpp/qeltrimesh/service/trimeshfile/", "source/cpp/qeltrimesh/service/foreach/",
      "source/cpp/qeltrimesh/service/common/", "source/cpp/qeltrimesh/dllentries/"};
  static const char* const kMakerFiles[] = {"qpcdtotrimeshconverter.cpp", "trimeshfilemaker.cpp",
                                            "qpcdnodetailmaker.cpp",      "blocktriangulator.cpp",
                                            "blockborderclipper.cpp",     "pointnormals.cpp"};
  for (const char* folder : kFolders)
    if (line.path.starts_with(folder)) return true;
  if (!line.path.starts_with("source/cpp/qeltrimesh/processing/")) return false;
  for (const char* file : kMakerFiles)
    if (line.path.ends_with(std::string("/") + file)) return true;
  return false;
}

/// A line of the table, "file function number message" (a number "*" for a check of our own).
constexpr auto& Expected = qel::test::ExpectedFromText;

/// The compared lines in the form of a row, for the sweeps that gather the chains of many runs.
std::string Chain(const std::vector<qel::test::LogLine>& written) {
  std::string chain;
  for (const qel::test::LogLine& line : written) {
    if (!Counts(line)) continue;
    const std::string file = fs::path(line.path).stem().string();
    const bool own = line.path.find("/dllentries/") == std::string::npos && line.number != 0 &&
                     !line.message.empty() && line.message != "Cancel";
    chain += fmt::format("{}{} {} {}{}", chain.empty() ? "" : " | ", file, line.function,
                         own ? std::string("*") : std::to_string(line.number),
                         line.message.empty() || own ? "" : " " + line.message);
  }
  return chain;
}

const qel::test::LineRules kRules{.ownFolder = "source/cpp/qeltrimesh/", .counts = Counts};

/// Offsets of a made mesh's block headers, read from its own header (no extra point fields).
struct MeshLayout {
  std::uint32_t zoomCount = 0;
  std::int32_t columns = 0, rows = 0;
  std::size_t Table() const { return 1304 + 4 + 8 * zoomCount; }
  std::size_t Header(int x, int y) const { return Table() + 48 * (static_cast<std::size_t>(x) * rows + y); }
};

template <typename T>
T Get(const std::string& bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}
template <typename T>
void Put(std::string& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}

MeshLayout LayoutOf(const std::string& bytes) {
  MeshLayout layout;
  layout.zoomCount = Get<std::uint32_t>(bytes, 1052);
  layout.columns = Get<std::int32_t>(bytes, 1304 + 4);
  layout.rows = Get<std::int32_t>(bytes, 1304 + 8);
  return layout;
}

struct Block {
  std::uint64_t position;
  std::int32_t points, triangles;
};
Block BlockOf(const std::string& bytes, const MeshLayout& layout, int x, int y) {
  const std::size_t h = layout.Header(x, y);
  return {Get<std::uint64_t>(bytes, h), Get<std::int32_t>(bytes, h + 8), Get<std::int32_t>(bytes, h + 16)};
}

std::uint32_t Cancel(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return 0;
}

/// The mesh library with the exports the rows call.
struct Host {
  qel::test::MeshLibrary library;
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(CloseTriMeshFile);
  QEL_MESH_EXPORT(SelectTriMeshFile);
  QEL_MESH_EXPORT(SetSelection);
  QEL_MESH_EXPORT(MakeTriMeshFile);
  QEL_MESH_EXPORT(MakeTriMeshFile_AddDataType);
  QEL_MESH_EXPORT(MakeTriMeshFile_ClearDataTypes);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_ClearDataTypes);
  QEL_MESH_EXPORT(ExportData_AddDataType);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(PickHeights);
  QEL_MESH_EXPORT(RemoveOrRetrievePoints);
  QEL_MESH_EXPORT(HideOrShowTriangles);
  QEL_MESH_EXPORT(CalculateCrossSection);
  QEL_MESH_EXPORT(ApplyFromQpcd);
  QEL_MESH_EXPORT(SetColorRamp);

  fs::path opened;  ///< The mesh opened last.
  std::int32_t id = -1;

  /// Opens and selects `mesh` with every block selected; false when it does not open.
  bool OpenAndSelect(const fs::path& mesh) {
    const double origin[3] = {0, 0, 0};
    opened = mesh;
    const std::int32_t id = OpenTriMeshFile(qel::test::Wide(mesh).c_str());
    this->id = id;
    return id >= 0 && SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin);
  }
  bool Make(const fs::path& points, const fs::path& mesh, QelTriMesh::ProgressCallback progress = nullptr) {
    MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    return MakeTriMeshFile(qel::test::Wide(points).c_str(), qel::test::Wide(mesh).c_str(), DBL_MAX, progress);
  }
  /// Exports the mesh's points to a text file beside it: a walk over the selected blocks.
  bool ExportPoints(const fs::path& beside, QelTriMesh::ProgressCallback progress = nullptr,
                    bool removed = false) {
    ExportData_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) ExportData_AddDataType(column, 9);
    ExportData_SetOutputFileName(qel::test::Wide(beside.parent_path() / "points.txt").c_str());
    return ExportData(removed ? 0 : 1, removed ? 1 : 0, progress);
  }
  /// Picks the heights under two points: a walk over a map of the blocks they lie in.
  bool Pick(QelTriMesh::ProgressCallback progress = nullptr) {
    QelTriMesh::Point3d points[2] = {{500005, 4000005, 0}, {500105, 4000105, 0}};
    return PickHeights(points, 2, 0, progress);
  }
};

/// A mesh made once from "<dir>/points.txt": "<dir>/mesh.qtm" of two patches in blocks (0, 0) and (1, 1),
/// and its bytes.
struct Made {
  fs::path dir;
  std::string mesh, companion;
  MeshLayout layout;
};

/// Writes `bytes` as `name`.qtm with a copy of the companion (or `companion`) beside it in a folder of its
/// own; the mesh's path.
fs::path Write(const Made& made, const std::string& name, const std::string& bytes,
               const std::string* companion = nullptr) {
  const fs::path dir = made.dir / name;
  fs::create_directories(dir);
  std::ofstream(dir / "mesh.qtm", std::ios::binary | std::ios::trunc) << bytes;
  std::ofstream(dir / "mesh.qpcz", std::ios::binary | std::ios::trunc)
      << (companion ? *companion : made.companion);
  return dir / "mesh.qtm";
}

struct Row {
  std::string what;
  std::function<bool(Host&)> fails;  ///< True when the call answered its failure value.
  std::vector<std::string> lines;
};

class MeshFileFailureLines : public ::testing::Test {
 protected:
  void SetUp() override {
    Host host;
    if (!host.library.Loaded()) GTEST_SKIP() << "libQelTriMesh.so not built";
    const fs::path mesh = qel::test::MakePatchMesh(host.library, "meshfile_failurelines", 0.1);
    ASSERT_FALSE(mesh.empty()) << qel::test::ErrorLogText();
    made.dir = mesh.parent_path();
    made.mesh = qel::test::ReadFile(mesh);
    made.companion = qel::test::ReadFile(made.dir / "mesh.qpcz");
    made.layout = LayoutOf(made.mesh);
    first = BlockOf(made.mesh, made.layout, 0, 0);
    last = BlockOf(made.mesh, made.layout, 1, 1);
    // The blocks lie one after the other from the end of the headers, in the order they were made.
    ASSERT_EQ(first.position, made.layout.Header(made.layout.columns, 0));
    ASSERT_GT(first.triangles, 0);
    ASSERT_GT(last.position, first.position);
    ASSERT_GT(last.points, 0);
  }

  /// Runs every row in a library loaded afresh; each that does not hold is a failure under its name.
  void RunRows(const std::vector<Row>& rows) {
    int failed = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      Host host;
      const qel::test::ErrorLogMark mark;
      const bool answered = row.fails(host);
      std::vector<qel::test::ExpectedLine> expected;
      for (const std::string& line : row.lines) expected.push_back(Expected(line));
      if (!qel::test::RowHolds(row.what, mark.LinesSince(), expected, kRules,
                               answered ? "" : "did not answer its failure value"))
        ++failed;
    }
    EXPECT_EQ(failed, 0) << "of " << rows.size() << " rows";
  }

  static std::string file() { return "trimeshfile qtrm::TriMeshFile::"; }
  Made made;
  Block first{}, last{};
};

TEST_F(MeshFileFailureLines, OpeningAndReadingBlocksWriteTheFileAndWalkLines) {
  auto withByte = [&](std::size_t at, std::uint8_t value) {
    std::string bytes = made.mesh;
    bytes[at] = static_cast<char>(value);
    return bytes;
  };
  auto cutAt = [&](std::uint64_t size) { return made.mesh.substr(0, size); };
  // The first triangle of block (0, 0): three stored edges of 13 bytes behind its points of 32 bytes.
  const std::size_t triangle = first.position + 32 * static_cast<std::size_t>(first.points);
  auto withEdge = [&](std::size_t field, std::uint32_t value) {
    std::string bytes = made.mesh;
    Put(bytes, triangle + field, value);
    return bytes;
  };
  std::string version5 = made.mesh;
  version5[4] = 5;
  // An overview file that belongs to another mesh: a grid of another size.
  std::string otherCompanion;
  {
    Host host;
    const fs::path other = made.dir / "other";
    fs::create_directories(other);
    {
      std::ofstream text(other / "plane.txt");
      for (int x = 0; x < 20; ++x)
        for (int y = 0; y < 20; ++y) text << fmt::format("{},{},{},{}\n", 500000 + x, 4000000 + y, 10, x + y);
    }
    host.MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) host.MakeTriMeshFile_AddDataType(column, 9);
    host.MakeTriMeshFile_AddDataType(L"Intensity", 5);
    ASSERT_TRUE(host.MakeTriMeshFile(qel::test::Wide(other / "plane.txt").c_str(),
                                     qel::test::Wide(other / "mesh.qtm").c_str(), DBL_MAX, nullptr));
    otherCompanion = qel::test::ReadFile(other / "mesh.qpcz");
  }
  const std::string damagedCompanion = made.companion.substr(0, 40);

  const fs::path missing = made.dir / "none.qtm";
  const fs::path signature = Write(made, "signature", withByte(1, 'x'));
  const fs::path v4 = Write(made, "v4", withByte(4, 4)), v9 = Write(made, "v9", withByte(4, 9));
  const fs::path shortHeader = Write(made, "short", cutAt(1000));
  const fs::path noCompanion = Write(made, "nocompanion", made.mesh);
  fs::remove(noCompanion.parent_path() / "mesh.qpcz");
  const fs::path badCompanion = Write(made, "badcompanion", made.mesh, &damagedCompanion);
  const fs::path foreign = Write(made, "foreign", made.mesh, &otherCompanion);
  const fs::path upgraded = Write(made, "version5", version5);
  const fs::path pointsCut = Write(made, "pointscut", cutAt(last.position + 40));
  const fs::path trianglesCut =
      Write(made, "trianglescut", cutAt(last.position + 32 * static_cast<std::uint64_t>(last.points) + 20));
  const fs::path badVertex = Write(made, "badvertex", withEdge(0, 0x7fffffff));
  const fs::path badNext = Write(made, "badnext", withEdge(4, 0x7fffffff));
  const fs::path badTwin = Write(made, "badtwin", withEdge(8, 0x7fffffff));
  const fs::path sound = Write(made, "sound", made.mesh);
  // A mesh with removed points in block (0, 0), cut inside them.
  std::string removedCut;
  {
    Host host;
    const fs::path mesh = Write(made, "removal", made.mesh);
    const double origin[3] = {0, 0, 0};
    const double at[8] = {500002.1, 4000002.1, 500006.1, 4000002.1, 500006.1, 4000006.1, 500002.1, 4000006.1};
    ASSERT_TRUE(host.OpenAndSelect(mesh) && host.SetSelection(2, at, 4, 0, origin) &&
                host.RemoveOrRetrievePoints(0, nullptr) && host.CloseTriMeshFile(host.id));
    removedCut = qel::test::ReadFile(mesh);
    const std::size_t h = made.layout.Header(0, 0);
    const auto position = Get<std::uint64_t>(removedCut, h);
    ASSERT_GT(Get<std::int32_t>(removedCut, h + 12), 0);
    ASSERT_GT(position, Get<std::uint64_t>(removedCut, made.layout.Header(1, 1)));
    removedCut.resize(position + 32 * Get<std::uint32_t>(removedCut, h + 8) +
                      43 * Get<std::uint32_t>(removedCut, h + 16) + 10);
  }
  const fs::path removedPointsCut = Write(made, "removedcut", removedCut);

  auto opens = [](const fs::path& mesh) { return [mesh](Host& h) { return !h.OpenAndSelect(mesh); }; };
  // A walk over each mesh's points, and one over a map of two blocks.
  auto exports = [](const fs::path& mesh, QelTriMesh::ProgressCallback progress = nullptr) {
    return [mesh, progress](Host& h) { return h.OpenAndSelect(mesh) && !h.ExportPoints(mesh, progress); };
  };
  auto picks = [](const fs::path& mesh, QelTriMesh::ProgressCallback progress = nullptr) {
    return [mesh, progress](Host& h) { return h.OpenAndSelect(mesh) && !h.Pick(progress); };
  };
  const std::string file = "trimeshfile qtrm::TriMeshFile::";
  const std::string load = file + "LoadBlock_Parts ";
  const std::string single = "trimesheachblock qtrm::TriMeshEachBlock_Single::LoadBlock 287";
  const std::string common = "trimesheachblock qtrm::TriMeshEachBlock::ProcessBlockCommon 304";
  const std::string walk = "trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks 110";
  const std::string map = "trimesheachblock qtrm::TriMeshEachBlock::ExecuteBlockMap 180";

  RunRows({
      {"a missing mesh", opens(missing), {file + "Load 441"}},
      {"a wrong signature", opens(signature), {file + "LoadHeaders 1647", file + "Load 449"}},
      {"version 4", opens(v4), {file + "LoadHeaders 1642", file + "Load 449"}},
      {"version 9", opens(v9), {file + "LoadHeaders 1642", file + "Load 449"}},
      {"a header cut short", opens(shortHeader), {file + "LoadHeaders *", file + "Load 449"}},
      {"no overview file", opens(noCompanion), {file + "Load 460"}},
      {"a damaged overview file", opens(badCompanion), {file + "Load 460"}},
      {"the overview file of another mesh", opens(foreign), {file + "Load *", file + "Load 460"}},
      {"a version-5 mesh upgraded on a full disk",
       [&](Host& h) {
         const qel::test::FailingWrites full(upgraded.parent_path(), 1);
         return !h.OpenAndSelect(upgraded);
       },
       {file + "SaveHeaders *", file + "SaveHeaders 570", file + "UpdateVersion 1939", file + "Load 465"}},
      {"points cut short", exports(pointsCut), {load + "996", single, common, walk}},
      {"triangles cut short", picks(trianglesCut), {load + "1031", single, common, map}},
      {"a vertex outside the block", picks(badVertex), {load + "1031", single, common, map}},
      {"a next edge outside the block",
       picks(badNext),
       {"trimeshfile_structures qtrm::TriMeshEdgeInFile::ToEdge 227", load + "1038", single, common, map}},
      {"a twin edge outside the block",
       picks(badTwin),
       {"trimeshfile_structures qtrm::TriMeshEdgeInFile::ToEdge 241", load + "1038", single, common, map}},
      {"removed points cut short",
       [&](Host& h) {
         return h.OpenAndSelect(removedPointsCut) && !h.ExportPoints(removedPointsCut, nullptr, true);
       },
       {load + "1075", single, common, walk}},
      {"a walk over a neighbourhood meets points cut short",
       [&](Host& h) {
         const double line[4] = {500001, 4000001, 500109, 4000109};
         return h.OpenAndSelect(pointsCut) && !h.CalculateCrossSection(1, line, nullptr);
       },
       {load + "996", "trimesheachblock qtrm::TriMeshEachBlock_Combined::LoadBlock *", common, map,
        "dllentries_crosssections qtrm::CalculateCrossSection 482"}},
      {"a colour ramp for a field the mesh does not have",
       [&](Host& h) { return h.OpenAndSelect(sound) && !h.SetColorRamp(7, nullptr, 0); },
       {"trimeshfile_queries qtrm::TriMeshFile::SetColorRamp 167"}},
      {"a walk whose operation cannot start (no point cloud to apply)",
       [&](Host& h) { return h.OpenAndSelect(sound) && !h.ApplyFromQpcd(nullptr); },
       {"trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks 85",
        "dllentries_applyfromqpcd qtrm::ApplyFromQpcd 745"}},
      {"a walk over the blocks cancelled",
       exports(sound, Cancel),
       {"trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks 116 Cancel"}},
      {"a walk over a block map cancelled",
       picks(sound, Cancel),
       {"trimesheachblock qtrm::TriMeshEachBlock::ExecuteBlockMap 186 Cancel"}},
      {"a walk over a block map meets points cut short",
       picks(pointsCut),
       {load + "996", single, common, map}},
  });
}

/// Calls of the progress callback so far, and the one that cancels (0: none).
int progressCalls = 0, cancelAt = 0;
std::uint32_t CancelAtCall(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  return ++progressCalls == cancelAt ? 0 : 1;
}

/// The distinct chains of compared lines that `make` writes when it fails, for each run `run` from 1 while
/// `more` says there are more; a run whose make succeeds adds none.
std::set<std::string> Chains(const std::function<bool(int)>& make, const std::function<bool(int)>& more) {
  std::set<std::string> chains;
  for (int run = 1; more(run); ++run) {
    const qel::test::ErrorLogMark mark;
    if (make(run)) continue;
    const std::string chain = Chain(mark.LinesSince());
    chains.insert(chain);
  }
  return chains;
}

TEST_F(MeshFileFailureLines, MakingWritesTheLinesOfEachStage) {
  const fs::path dir = made.dir / "making";
  fs::create_directories(dir / "folder.qtm");
  fs::create_directories(dir / "overview" / "mesh.qpcz");
  std::ofstream(dir / "damaged.qpcd", std::ios::binary) << "qpcd and nothing else";
  const std::string maker = "trimeshfilemaker qtrm::TriMeshFileMaker::";
  const std::string converter = "qpcdtotrimeshconverter qtrm::QpcdToTriMeshConverter::";
  const std::string made87 = maker + "Execute 87",
                    exported = "dllentries_maketrimesh qtrm::MakeTriMeshFile 45";
  const fs::path points = made.dir / "points.txt";
  RunRows({
      // Refused before anything is made: both would be replaced by the made files.
      {"the mesh is a folder",
       [&](Host& h) { return !h.Make(points, dir / "folder.qtm"); },
       {maker + "CheckPaths *", exported}},
      {"the overview file is a folder",
       [&](Host& h) { return !h.Make(points, dir / "overview" / "mesh.qtm"); },
       {maker + "CheckPaths *", exported}},
      {"a damaged point-cloud input",
       [&](Host& h) { return !h.Make(dir / "damaged.qpcd", dir / "damaged.qtm"); },
       {maker + "OpenOrMakeQpcdFile 105", exported}},
  });

  const std::string byPointCloud =
      maker + "MakeQpcdFile 135 | " + maker + "OpenOrMakeQpcdFile 112 | " + exported;
  const std::string byWalk = made87 + " | " + exported;
  // A cancel at every report of a make, from a source of one block and of several: in the point-cloud
  // stage, in the walk over the blocks, and at the last report.
  const fs::path one = dir / "one.txt";
  qel::test::WritePlaneText(one, 600, 10, 5);
  const std::set<std::string> cancelled = {byPointCloud, byWalk,
                                           converter + "PostExecute 503 Cancel | " + byWalk};
  for (const fs::path& source : {one, points}) {
    Host host;
    int calls = 0;
    progressCalls = cancelAt = 0;
    ASSERT_TRUE(host.Make(source, dir / "count.qtm", CancelAtCall));
    calls = progressCalls;
    const std::set<std::string> chains = Chains(
        [&](int run) {
          progressCalls = 0;
          cancelAt = run;
          return host.Make(source, dir / "cancelled.qtm", CancelAtCall);
        },
        [&](int run) { return run <= calls; });
    EXPECT_EQ(chains, cancelled) << source;
  }

  // A full disk at every write of a make.
  {
    Host host;
    fs::create_directories(dir / "w");
    std::uint64_t writes = 0;
    {
      const qel::test::FailingWrites count(dir / "w", 0);
      ASSERT_TRUE(host.Make(points, dir / "w" / "mesh.qtm"));
      writes = count.Writes();
    }
    const std::set<std::string> chains = Chains(
        [&](int run) {
          const qel::test::FailingWrites full(dir / "w", static_cast<std::uint64_t>(run));
          return host.Make(points, dir / "w" / "mesh.qtm");
        },
        [&](int run) { return static_cast<std::uint64_t>(run) <= writes; });
    // A write that fails says why first, with the bytes it needed and the free room.
    const std::string headers = file() + "SaveHeaders * | " + file() + "SaveHeaders 570 | ",
                      table = file() + "SaveHeaders * | " + file() + "SaveHeaders 576 | ";
    const std::string block = converter + "ProcessBlock 376 | " + byWalk;
    const std::string cell = converter + "ProcessBlock 383 | " + byWalk;
    const std::string noDetail = "qpcdnodetailmaker qtrm::QpcdNoDetailMaker::Execute ";
    const std::string overview = "trimeshfile_overview qtrm::TriMeshFile::";
    const std::set<std::string> expected = {
        byPointCloud,
        noDetail + "35 | " + converter + "PreExecute 186 | " + byWalk,
        noDetail + "45 | " + converter + "PreExecute 186 | " + byWalk,
        headers + file() + "MakeHeaders 548 | " + converter + "PreExecute 215 | " + byWalk,
        table + file() + "MakeHeaders 548 | " + converter + "PreExecute 215 | " + byWalk,
        "trimeshfile_write qtrm::TriMeshFile::WriteBlockPoints * | trimeshfile_write "
        "qtrm::TriMeshFile::SavePoints 1520 | trimeshfile_write qtrm::TriMeshFile::AddBlock 614 | " +
            block,
        "trimeshfile_write qtrm::TriMeshFile::AddBlock * | trimeshfile_write qtrm::TriMeshFile::AddBlock 619 "
        "| " +
            block,
        overview + "SaveOverviewBlock * | " + overview + "UpdateFirstZoomBlock 909 | " + cell,
        overview + "SaveOverviewBlock * | " + overview + "SaveOverviewBlock * | " + cell,
        headers + converter + "PostExecute 473 | " + byWalk,
        table + converter + "PostExecute 473 | " + byWalk,
        headers + converter + "PostExecute 496 | " + byWalk,
        table + converter + "PostExecute 496 | " + byWalk,
    };
    EXPECT_EQ(chains, expected) << writes << " writes";
  }
}

/// The chains that `edit` writes on a full disk, at every write it makes into a fresh copy of the mesh.
std::set<std::string> FullDiskChains(const Made& made, const std::string& name,
                                     const std::function<bool(Host&)>& select,
                                     const std::function<bool(Host&)>& edit) {
  std::uint64_t writes = 0;
  const auto run = [&](std::uint64_t failAt) {
    Host host;
    const fs::path mesh = Write(made, name, made.mesh);
    if (!host.OpenAndSelect(mesh) || !select(host)) return true;
    const qel::test::FailingWrites full(mesh.parent_path(), failAt);
    const bool done = edit(host);
    if (failAt == 0) writes = full.Writes();
    return done;
  };
  EXPECT_TRUE(run(0));
  return Chains([&](int k) { return run(static_cast<std::uint64_t>(k)); },
                [&](int k) { return static_cast<std::uint64_t>(k) <= writes; });
}

TEST_F(MeshFileFailureLines, EditsOnAFullDiskWriteTheBlockWritesAndWalkLines) {
  const auto rectangle = [](Host& h) {
    const double origin[3] = {0, 0, 0};
    const double at[8] = {500002.1, 4000002.1, 500006.1, 4000002.1, 500006.1, 4000006.1, 500002.1, 4000006.1};
    return h.SetSelection(2, at, 4, 0, origin);
  };
  const std::string headers =
                        "trimeshfile qtrm::TriMeshFile::SaveHeaders * | "
                        "trimeshfile qtrm::TriMeshFile::SaveHeaders 570 | ",
                    table =
                        "trimeshfile qtrm::TriMeshFile::SaveHeaders * | "
                        "trimeshfile qtrm::TriMeshFile::SaveHeaders 576 | ",
                    write = "trimeshfile_write qtrm::TriMeshFile::",
                    overview = "trimeshfile_overview qtrm::TriMeshFile::",
                    walk = "trimesheachblock qtrm::TriMeshEachBlock::ExecuteSelectedBlocks ",
                    common = "trimesheachblock qtrm::TriMeshEachBlock::ProcessBlockCommon ",
                    saved = "trimesheachblock qtrm::TriMeshEachBlock_Single::SaveBlock ";
  // The removal writes the flagged points in place, then rebuilds the blocks whole and saves the headers.
  const std::string removal = " | dllentries_edits qtrm::RemoveOrRetrievePoints 362";
  const std::string rebuilt = common + "323 | " + walk + "110" + removal;
  EXPECT_EQ(
      FullDiskChains(made, "remove", rectangle, [](Host& h) { return h.RemoveOrRetrievePoints(0, nullptr); }),
      (std::set<std::string>{
          headers + walk + "129" + removal,
          headers + walk + "138" + removal,
          table + walk + "129" + removal,
          table + walk + "138" + removal,
          overview + "SaveOverviewBlock * | " + overview + "SaveOverviewBlock * | " + write +
              "UpdateBlock 1197 | " + rebuilt,
          overview + "SaveOverviewBlock * | " + overview + "UpdateFirstZoomBlock 909 | " + write +
              "UpdateBlock 1197 | " + rebuilt,
          write + "WriteBlockPoints * | " + write + "SavePoints 1520 | " + write + "UpdateBlock 1175 | " +
              rebuilt,
          write + "UpdateBlock 1180 | " + rebuilt,
          write + "UpdateBlock 1185 | " + rebuilt,
          write + "UpdateBlock 1206 | " + rebuilt,
          write + "UpdateBlock_Parts 1272 | " + saved + "314 | " + common + "348 | " + walk + "110" + removal,
      }));
  // Hiding writes the points and triangles of each block in place, its overview cell, then the headers.
  const std::string hidden = common + "348 | " + walk + "110";
  EXPECT_EQ(
      FullDiskChains(made, "hide", rectangle, [](Host& h) { return h.HideOrShowTriangles(1, 0, nullptr); }),
      (std::set<std::string>{
          headers + walk + "138",
          table + walk + "138",
          overview + "SaveOverviewBlock * | " + overview + "SaveOverviewBlock * | " + saved + "321 | " +
              hidden,
          overview + "SaveOverviewBlock * | " + overview + "UpdateFirstZoomBlock 909 | " + saved + "321 | " +
              hidden,
          write + "UpdateBlock_Parts * | " + saved + "314 | " + hidden,
          write + "UpdateBlock_Parts 1272 | " + saved + "314 | " + hidden,
      }));
}

}  // namespace
