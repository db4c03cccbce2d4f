// Small files whose stated figures are far above what their bytes hold, used through the libraries as a
// host would: each is refused with a reason that names the figure, or fails at the first read of what is
// missing or belongs to the next block, before anything of the stated size is made. A file with one damaged
// block opens and serves what does not read it. The sanitizer build runs the same table.

#include <gtest/gtest.h>
#include <qel/QelTriMesh.h>

#include <array>
#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "support/e57_bytes.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

template <typename T>
void Put(std::string& bytes, std::size_t at, T value) {
  if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T), '\0');
  std::memcpy(bytes.data() + at, &value, sizeof(T));
}
template <typename T>
T Get(const std::string& bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof(T));
  return value;
}

std::uint32_t Crc32c(const char* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint8_t>(data[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
  }
  return ~crc;
}

/// An E57 file of one scan: the prototype's fields (XML), `streams` bytes for each field in one data
/// packet, and a record count stated in the XML, laid out in 1024-byte pages with their checksums.
std::string E57Scan(const std::string& fields, const std::vector<std::string>& streams,
                    std::uint64_t recordCount) {
  const std::string xml = qel::test::OneScanE57Xml(fields, recordCount);
  std::string packet;
  Put<std::uint8_t>(packet, 0, 1);
  Put<std::uint16_t>(packet, 4, static_cast<std::uint16_t>(streams.size()));
  for (std::size_t f = 0; f < streams.size(); ++f)
    Put<std::uint16_t>(packet, 6 + 2 * f, static_cast<std::uint16_t>(streams[f].size()));
  for (const std::string& stream : streams) packet += stream;
  packet.resize((packet.size() + 3) / 4 * 4, '\0');
  Put<std::uint16_t>(packet, 2, static_cast<std::uint16_t>(packet.size() - 1));

  std::string logical = "ASTM-E57";
  const std::size_t xmlAt = 80 + packet.size();
  Put<std::uint32_t>(logical, 8, 1);
  Put<std::uint64_t>(logical, 24, xmlAt);  // inside the first page, so physical and logical agree
  Put<std::uint64_t>(logical, 32, xml.size());
  Put<std::uint64_t>(logical, 40, 1024);
  Put<std::uint8_t>(logical, 48, 1);
  Put<std::uint64_t>(logical, 56, 32 + packet.size());
  Put<std::uint64_t>(logical, 64, 80);
  logical.resize(80, '\0');
  logical += packet + xml;
  const std::size_t pages = (logical.size() + 1019) / 1020;
  logical.resize(pages * 1020, '\0');
  Put<std::uint64_t>(logical, 16, pages * 1024);
  std::string file;
  for (std::size_t page = 0; page < pages; ++page) {
    file += logical.substr(page * 1020, 1020);
    const std::uint32_t crc = Crc32c(file.data() + page * 1024, 1020);
    for (int k = 0; k < 4; ++k) file += static_cast<char>(crc >> (24 - 8 * k));
  }
  return file;
}

/// What a host does with a file: the call must answer its failure value, and one line of the error log
/// must hold `logged` (a reason, or "function number").
struct Row {
  std::string what;
  std::function<bool()> call;  ///< True when the call answered its failure value.
  std::string logged;
};

/// Offsets of a mesh block header's counts: points, removed points, triangles.
constexpr std::size_t kPoints = 8, kRemoved = 12, kTriangles = 16;

class StatedFigures : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(CalculateContours);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_ClearDataTypes);
  QEL_MESH_EXPORT(ExportData_AddDataType);
  QEL_MESH_EXPORT(IsDataCorrect);
  QEL_MESH_EXPORT(GetTriMeshConstants);
  QEL_MESH_EXPORT(GetPointCount);
  QEL_MESH_EXPORT(CalculatePointCountInLevel);
  QEL_MESH_EXPORT(RemoveOrRetrievePoints);

  fs::path dir = qel::test::TempDir() / "statedfigures";

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }

  fs::path WriteAs(const std::string& name, const std::string& bytes) const {
    const fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  /// The made mesh of two blocks, (0, 0) stored first and (1, 1) last, and where its block headers lie.
  struct PatchMesh {
    std::wstring made;
    std::string mesh, companion;
    std::size_t table = 0;  ///< Offset of the block header table.
    std::int32_t rows = 0;
    std::size_t Header(int x, int y) const { return table + 48 * (static_cast<std::size_t>(x) * rows + y); }
  };
  /// Makes the patch mesh under `folder`; `made` is empty when the make failed.
  PatchMesh MakePatches(const std::string& folder) {
    PatchMesh patches;
    patches.made = qel::test::MakePatchMesh(library, folder, 0.1);
    if (patches.made.empty()) return patches;
    patches.mesh = qel::test::ReadFile(fs::path(patches.made));
    patches.companion = qel::test::ReadFile(fs::path(patches.made).replace_extension(".qpcz"));
    patches.rows = Get<std::int32_t>(patches.mesh, 1304 + 4 + 4);
    patches.table = 1304 + 4 + 8 * Get<std::uint32_t>(patches.mesh, 1052);
    return patches;
  }
  /// A copy of the patch mesh, with its companion, in folder `name`, whose header of block (x, y) states
  /// `count` at `field`.
  fs::path MeshWith(const PatchMesh& patches, const std::string& name, int x, int y, std::size_t field,
                    std::int32_t count) const {
    std::string bytes = patches.mesh;
    Put(bytes, patches.Header(x, y) + field, count);
    WriteAs(name + "/mesh.qpcz", patches.companion);
    return WriteAs(name + "/mesh.qtm", bytes);
  }

  /// True when the make failed.
  bool MakeFails(const fs::path& input) {
    MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    return !MakeTriMeshFile(qel::test::Wide(input).c_str(), qel::test::Wide(dir / "made.qtm").c_str(),
                            DBL_MAX, nullptr);
  }
  /// True when the mesh does not open, or when `use` fails on it.
  bool MeshFails(const fs::path& mesh, const std::function<bool()>& use) {
    const std::int32_t id = OpenTriMeshFile(qel::test::Wide(mesh).c_str());
    if (id < 0) return true;
    const double origin[3] = {0, 0, 0};
    const bool used = SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin) && use();
    CloseTriMeshFile(id);
    return !used;
  }
  bool Contours() {
    const QelTriMesh::ContourFilter filter{};
    return CalculateContours(qel::test::Wide(dir / "lines.qctr").c_str(), 2, 0, 0, 0, 0, &filter, 0, nullptr);
  }
  bool ExportPoints(bool removed) {
    ExportData_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) ExportData_AddDataType(column, 9);
    ExportData_SetOutputFileName(qel::test::Wide(dir / "points.txt").c_str());
    return ExportData(removed ? 0 : 1, removed ? 1 : 0, nullptr);
  }

  void RunRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      const qel::test::ErrorLogMark mark;
      EXPECT_TRUE(row.call()) << row.what << ": accepted";
      std::string lines;
      bool found = false;
      for (const qel::test::LogLine& line : mark.LinesSince()) {
        const std::string text = fmt::format("{} {} {}", line.function, line.number, line.message);
        found |= text.find(row.logged) != std::string::npos;
        lines += text + "\n";
      }
      EXPECT_TRUE(found) << row.what << ": no line holds \"" << row.logged << "\"; the log:\n" << lines;
    }
  }
};

TEST_F(StatedFigures, CountsAboveTheDataFailAtTheirReadBeforeAnythingIsMadeOfThem) {
  // E57: three constant coordinates take no bits, so no packet could ever end a million records; a float
  // scan of one record stating a million.
  const std::string constant = R"(<cartesianX type="Integer" minimum="5" maximum="5">5</cartesianX>)"
                               R"(<cartesianY type="Integer" minimum="7" maximum="7">7</cartesianY>)"
                               R"(<cartesianZ type="Integer" minimum="1" maximum="1">1</cartesianZ>)";
  const fs::path noBits = WriteAs("constant.e57", E57Scan(constant, {"", "", ""}, 1'000'000));
  std::string coordinate(8, '\0');
  Put<double>(coordinate, 0, 500000.0);
  const fs::path oneRecord =
      WriteAs("onerecord.e57",
              E57Scan(R"(<cartesianX type="Float"/><cartesianY type="Float"/><cartesianZ type="Float"/>)",
                      {coordinate, coordinate, coordinate}, 1'000'000));
  // The same scan with the four records its data holds is meshed.
  std::array<std::string, 3> corners;
  for (int k = 0; k < 4; ++k) {
    const int column = k % 2, row = k / 2;
    const double xyz[3] = {500000.0 + 10 * column, 4000000.0 + 10 * row, 20.0 + k};
    for (int c = 0; c < 3; ++c) Put(corners[c], 8 * static_cast<std::size_t>(k), xyz[c]);
  }
  const fs::path soundE57 =
      WriteAs("sound.e57",
              E57Scan(R"(<cartesianX type="Float"/><cartesianY type="Float"/><cartesianZ type="Float"/>)",
                      {corners[0], corners[1], corners[2]}, 4));
  EXPECT_FALSE(MakeFails(soundE57)) << qel::test::ErrorLogText();

  // A made mesh of two blocks, (0, 0) stored first and (1, 1) last; a block header's counts changed.
  const PatchMesh patches = MakePatches("statedfigures/patches");
  ASSERT_FALSE(patches.made.empty());
  const std::wstring& made = patches.made;
  const std::string& mesh = patches.mesh;
  const std::string& companion = patches.companion;
  auto header = [&](int x, int y) { return patches.Header(x, y); };
  ASSERT_LT(Get<std::uint64_t>(mesh, header(0, 0)), Get<std::uint64_t>(mesh, header(1, 1)));
  // The count at `field` of the header of block (x, y) stated as `count`.
  auto meshWith = [&](const std::string& name, int x, int y, std::size_t field, std::int32_t count) {
    return MeshWith(patches, name, x, y, field, count);
  };
  // One more of a count than the block holds runs into the data of the block stored next, within the file.
  auto meshWithOneMore = [&](const std::string& name, std::size_t field) {
    return meshWith(name, 0, 0, field, Get<std::int32_t>(mesh, header(0, 0) + field) + 1);
  };
  const fs::path oneMoreRemoved = meshWithOneMore("onemoreremoved", kRemoved);
  const fs::path oneMoreTriangle = meshWithOneMore("onemoretriangle", kTriangles);
  const fs::path firstTriangles = meshWith("firsttriangles", 0, 0, kTriangles, 49'000'000);
  const fs::path firstRemoved = meshWith("firstremoved", 0, 0, kRemoved, 10'000'000);
  const fs::path lastTriangles = meshWith("lasttriangles", 1, 1, kTriangles, 49'000'000);
  const fs::path lastPoints = meshWith("lastpoints", 1, 1, kPoints, 40'000'000);
  const fs::path lastRemoved = meshWith("lastremoved", 1, 1, kRemoved, 40'000'000);
  // The companion's zoom block of level 1 put just behind the start of another's data.
  std::string overlapping = companion, inflated = companion;
  std::int32_t inflatedLevel = 0;
  {
    const auto flags = Get<std::uint32_t>(companion, 84);
    const std::size_t zooms =
        88 + ((flags & 0x4) ? 21552 : 0) + ((flags & 0x4000) ? 2056 : 0) + ((flags & 0x8) ? 4 : 0);
    const int levels = Get<std::int32_t>(companion, 0);
    ASSERT_GE(levels, 2);
    std::size_t at = zooms + 16 * static_cast<std::size_t>(levels);
    std::vector<std::size_t> present;
    for (std::size_t l = 0; l < static_cast<std::size_t>(levels); ++l) {
      const auto nx = Get<std::int64_t>(companion, zooms + 16 * l),
                 ny = Get<std::int64_t>(companion, zooms + 16 * l + 8);
      for (std::int64_t b = 0; b < nx * ny; ++b, at += 32)
        if (l > 0 && Get<std::int32_t>(companion, at + 16) > 0) {
          if (present.empty()) inflatedLevel = static_cast<std::int32_t>(l);
          present.push_back(at);
        }
    }
    ASSERT_GE(present.size(), 2u);
    Put(overlapping, present[1], Get<std::int64_t>(companion, present[0]) + 4);
    // A zoom block's length only marks it present; here one states two billion points.
    Put(inflated, present[0] + 16, std::int32_t{2'000'000'000});
  }
  WriteAs("inflated/mesh.qtm", mesh);
  const fs::path inflatedMesh = WriteAs("inflated/mesh.qpcz", inflated).replace_extension(".qtm");
  const auto zoomCells = Get<std::int32_t>(companion, 56);
  WriteAs("companion/mesh.qtm", mesh);
  const fs::path overlapped = WriteAs("companion/mesh.qpcz", overlapping).replace_extension(".qtm");

  // A block file of 3 x 3 blocks, of which 2 x 2 hold points; the block (0, 1) stored second, and (1, 1)
  // stored last, state 49 million points.
  const qpcd::test::TestFile plan =
      qpcd::test::GridFile(32, 0.5, 16, [](int i, int j) { return 5 + 0.1 * i + 0.01 * j; });
  const std::string grid = qpcd::test::Assemble(plan).data;
  auto gridWith = [&](const std::string& name, int x, int y) {
    std::string bytes = grid;
    Put<std::int32_t>(bytes, qpcd::test::BlockHeaderAt(plan, 0, x, y) + 16, 49'000'000);
    return WriteAs(name, bytes);
  };
  ASSERT_LT(Get<std::int64_t>(grid, qpcd::test::BlockHeaderAt(plan, 0, 0, 1)),
            Get<std::int64_t>(grid, qpcd::test::BlockHeaderAt(plan, 0, 1, 1)));
  const fs::path middleBlock = gridWith("middle.qpcd", 0, 1);
  std::string oneMorePoint = grid;
  {
    const std::size_t length = qpcd::test::BlockHeaderAt(plan, 0, 0, 1) + 16;
    Put<std::int32_t>(oneMorePoint, length, Get<std::int32_t>(grid, length) + 1);
  }
  const fs::path middleOneMore = WriteAs("middleonemore.qpcd", oneMorePoint);
  const fs::path lastBlock = gridWith("last.qpcd", 1, 1);
  const fs::path soundGrid = WriteAs("sound.qpcd", grid);
  EXPECT_FALSE(MakeFails(soundGrid)) << qel::test::ErrorLogText();

  const std::string load = "qtrm::TriMeshFile::LoadBlock_Parts ";
  RunRows({
      {"an E57 scan of constant fields stating a million records", [&] { return MakeFails(noBits); },
       "take no bits"},
      {"an E57 scan of one record stating a million", [&] { return MakeFails(oneRecord); },
       "states 1000000 records where its section can hold 1"},
      {"a mesh block stating 49 million triangles before another block",
       [&] { return MeshFails(firstTriangles, [&] { return Contours(); }); }, load + "1031"},
      {"a mesh block stating 10 million removed points before another block",
       [&] { return MeshFails(firstRemoved, [&] { return ExportPoints(true); }); }, load + "1075"},
      {"an export of a mesh block whose removed points run into the next block's data",
       [&] { return MeshFails(oneMoreRemoved, [&] { return ExportPoints(true); }); }, load + "1075"},
      {"contours over a mesh block whose triangles run into the next block's data",
       [&] { return MeshFails(oneMoreTriangle, [&] { return Contours(); }); }, load + "1031"},
      {"contours over a last mesh block stating 49 million triangles",
       [&] { return MeshFails(lastTriangles, [&] { return Contours(); }); }, load + "1031"},
      {"an export of a last mesh block stating 40 million points",
       [&] { return MeshFails(lastPoints, [&] { return ExportPoints(false); }); }, load + "996"},
      {"an export of a last mesh block stating 40 million removed points",
       [&] { return MeshFails(lastRemoved, [&] { return ExportPoints(true); }); }, load + "1075"},
      {"a point-cloud block stating 49 million points before another block",
       [&] { return MakeFails(middleBlock); }, "qpcd::QpcdFile::LoadBlock 220"},
      {"a point-cloud block whose points run into the next block's data",
       [&] { return MakeFails(middleOneMore); }, "qpcd::QpcdFile::LoadBlock 220"},
      {"a last point-cloud block stating 49 million points", [&] { return MakeFails(lastBlock); },
       "qpcd::QpcdFile::LoadBlock"},
  });
  // A file with one damaged block opens, and what does not read that block's damaged part still serves;
  // the placement check tells of a block that runs into the next one.
  const struct {
    std::string what;
    std::function<bool()> serves;
  } serving[] = {
      {"the points of a mesh whose last block states 49 million triangles",
       [&] { return !MeshFails(lastTriangles, [&] { return ExportPoints(false); }); }},
      {"contours of a mesh whose block's removed points run into the next block's data",
       [&] { return !MeshFails(oneMoreRemoved, [&] { return Contours(); }); }},
      {"the placement check of a mesh whose block's removed points run into the next block's data",
       [&] { return MeshFails(oneMoreRemoved, [&] { return IsDataCorrect(); }); }},
      {"the placement check of a mesh whose block states 49 million triangles before another block",
       [&] { return MeshFails(firstTriangles, [&] { return IsDataCorrect(); }); }},
      {"the placement check of a sound mesh",
       [&] { return !MeshFails(fs::path(made), [&] { return IsDataCorrect(); }); }},
      {"contours of a mesh whose overview block's data starts inside another's",
       [&] { return !MeshFails(overlapped, [&] { return Contours(); }); }},
      {"the points of an overview level whose block states two billion: no more than its cells",
       [&] {
         std::int64_t sound = -1, counted = -1;
         return !MeshFails(fs::path(made), [&] { return (sound = GetPointCount(inflatedLevel)) > 0; }) &&
                !MeshFails(inflatedMesh, [&] { return (counted = GetPointCount(inflatedLevel)) > 0; }) &&
                counted <= sound + zoomCells;
       }},
      {"the corners of the selection in that level: no more than six a cell",
       [&] {
         std::int64_t sound = -1, counted = -1;
         auto corners = [&](std::int64_t& into) {
           return [&] { return (into = CalculatePointCountInLevel(inflatedLevel, 0)) > 0; };
         };
         return !MeshFails(fs::path(made), corners(sound)) && !MeshFails(inflatedMesh, corners(counted)) &&
                counted <= sound + 6 * static_cast<std::int64_t>(zoomCells);
       }},
  };
  for (const auto& row : serving) EXPECT_TRUE(row.serves()) << row.what << "\n" << qel::test::ErrorLogText();
}

TEST_F(StatedFigures, ADamagedMeshBlockMisleadsNoCheckFigureOrEdit) {
  // The made mesh of two blocks, (0, 0) stored first and (1, 1) last, and copies with one block header's
  // count raised far above what the block's bytes hold.
  const PatchMesh patches = MakePatches("statedfigures/damaged");
  ASSERT_FALSE(patches.made.empty());
  const std::wstring& made = patches.made;
  const std::string& mesh = patches.mesh;
  auto header = [&](int x, int y) { return patches.Header(x, y); };
  ASSERT_LT(Get<std::uint64_t>(mesh, header(0, 0)), Get<std::uint64_t>(mesh, header(1, 1)));
  auto meshWith = [&](const std::string& name, int x, int y, std::size_t field, std::int32_t count) {
    return MeshWith(patches, "damaged/" + name, x, y, field, count);
  };
  const QelTriMesh::TriMeshStatistics sound = [&] {
    QelTriMesh::TriMeshStatistics figures{};
    EXPECT_FALSE(MeshFails(fs::path(made), [&] { return GetTriMeshConstants(&figures); }));
    return figures;
  }();
  ASSERT_GT(sound.triangleCount, 0u);

  // Points of patch 0, which lie in block (0, 0), and of patch 1 in block (1, 1).
  const double patch0[8] = {500002, 4000002, 500002, 4000008, 500008, 4000008, 500008, 4000002};
  const double patch1[8] = {500102, 4000102, 500102, 4000108, 500108, 4000108, 500108, 4000102};
  auto removeIn = [&](const double(&square)[8]) {
    return SetSelection(2, square, 4, 0, nullptr) && RemoveOrRetrievePoints(0, nullptr);
  };
  auto use = [&](const fs::path& path, const std::function<bool()>& call) {
    const std::int32_t id = OpenTriMeshFile(qel::test::Wide(path).c_str());
    EXPECT_GE(id, 0) << qel::test::ErrorLogText();
    const double origin[3] = {0, 0, 0};
    const bool used = SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin) && call();
    CloseTriMeshFile(id);
    return used;
  };

  // An edit triangulates the neighbours of the changed block again from their points: it stops at a
  // damaged block whose points or removed points cannot be read, after the changed block was written.
  const std::string load = "qtrm::TriMeshFile::LoadBlock_Parts ";
  const struct {
    std::string what;
    int x, y;
    std::size_t field;
    std::int32_t stated;
    const double (&other)[8];  ///< A square inside the sound block.
    std::string editFailsAt;   ///< Empty when the edit succeeds.
  } cases[] = {
      {"the last block states 49 million triangles", 1, 1, kTriangles, 49'000'000, patch0, ""},
      {"the last block states 40 million points", 1, 1, kPoints, 40'000'000, patch0, load + "996"},
      {"the last block states 40 million removed points", 1, 1, kRemoved, 40'000'000, patch0, load + "1075"},
      {"the first block states 49 million triangles", 0, 0, kTriangles, 49'000'000, patch1, ""},
      {"the first block states 10 million removed points", 0, 0, kRemoved, 10'000'000, patch1, load + "1075"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& row = cases[i];
    SCOPED_TRACE(row.what);
    const fs::path damaged = meshWith(std::to_string(i), row.x, row.y, row.field, row.stated);
    const auto bytes = static_cast<std::uint64_t>(fs::file_size(damaged));

    // The placement check tells of the damaged block wherever it is stored.
    EXPECT_FALSE(use(damaged, [&] { return IsDataCorrect(); }));

    // The figures count what the blocks' bytes can hold: the sound mesh's where the damaged count is the
    // last part of its block, and never more than the file's bytes could hold.
    QelTriMesh::TriMeshStatistics figures{};
    std::int64_t points = -1, removed = -1, corners = -1;
    EXPECT_TRUE(use(damaged, [&] {
      points = GetPointCount(0);
      removed = CalculatePointCountInLevel(0, 1);
      corners = CalculatePointCountInLevel(0, 0);
      return GetTriMeshConstants(&figures);
    }));
    EXPECT_EQ(figures.blockCount, sound.blockCount);
    EXPECT_LE(figures.pointCount * 32, bytes);
    EXPECT_LE(figures.triangleCount * 43, bytes);
    EXPECT_EQ(static_cast<std::uint64_t>(points), figures.pointCount);
    EXPECT_EQ(static_cast<std::uint64_t>(corners), 3 * figures.triangleCount);
    EXPECT_LE(static_cast<std::uint64_t>(removed) * 32, bytes);
    if (row.field == kTriangles) {
      EXPECT_EQ(figures.triangleCount, sound.triangleCount);
      EXPECT_EQ(figures.pointCount, sound.pointCount);
    }

    // An edit of the sound block moves it behind the data that the file holds, not behind the stated size.
    {
      const qel::test::ErrorLogMark mark;
      EXPECT_EQ(use(damaged, [&] { return removeIn(row.other); }), row.editFailsAt.empty())
          << qel::test::ErrorLogText();
      if (!row.editFailsAt.empty()) {
        bool found = false;
        for (const qel::test::LogLine& line : mark.LinesSince())
          found |= fmt::format("{} {}", line.function, line.number) == row.editFailsAt;
        EXPECT_TRUE(found) << qel::test::ErrorLogText();
      }
    }
    const auto grown = static_cast<std::uint64_t>(fs::file_size(damaged));
    EXPECT_LE(grown, 2 * bytes) << bytes << " bytes grew to " << grown;
    EXPECT_FALSE(use(damaged, [&] { return IsDataCorrect(); }));
    EXPECT_TRUE(use(damaged, [&] { return SetSelection(2, row.other, 4, 0, nullptr) && Contours(); }))
        << qel::test::ErrorLogText();
  }
}

}  // namespace
