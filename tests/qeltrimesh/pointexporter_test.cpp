// Writing the points of a mesh file back out: every point once, inside each output's selection, through the
// transforms, and never a success after a failed write or at the cost of a file that was there before.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qellibrary/text/text.h"
#include "qelpcllib/qpcd_fixture.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qeltrimesh/processing/pointexporter/pointexporter.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "support/support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

/// A point by its millimetre position.
using Key = std::tuple<long long, long long, long long>;
Key KeyOf(double x, double y, double z) {
  return {std::llround(x * 1000), std::llround(y * 1000), std::llround(z * 1000)};
}

constexpr int kSide = 96;
constexpr double kSpacing = 0.5;
constexpr double kX0 = 500000, kY0 = 4000000;
/// Blocks of 32 cells of kSpacing: every 32nd row lies on a block border.
constexpr int kCellsPerBlock = 32;

double HeightAt(int i, int j) { return 50 + 0.01 * i + 0.02 * j; }

/// A mesh made once from a point-cloud block file of 3 x 3 blocks holding a grid of kSide x kSide points,
/// kSpacing apart at survey coordinates (from kX0, kY0).
class PointExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = qel::test::TempDir() / "pointexport";
    fs::create_directories(dir);
    const qpcd::test::TestFile cloud = qpcd::test::GridFile(kSide, kSpacing, kCellsPerBlock, HeightAt);
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j)
        grid.insert(KeyOf(kX0 + kSpacing * i, kY0 + kSpacing * j, HeightAt(i, j)));
    const fs::path input = qpcd::test::WriteFile(qpcd::test::Assemble(cloud), "pointexport/grid.qpcd");
    meshPath = dir / "grid.qtm";
    qpcd::MakerParameters parameters;
    qel::RangeStackCallback progress;
    const std::vector<std::wstring> inputs{qel::test::Wide(input)};
    TriMeshFileMaker maker(qel::test::Wide(meshPath), inputs, parameters, DBL_MAX, progress);
    ASSERT_TRUE(maker.Execute());
  }

  void SetUp() override { ASSERT_TRUE(file.Load(qel::test::Wide(meshPath))); }

  /// One output over the whole mesh.
  qpcd::ExportOutput WholeMesh(const fs::path& path) {
    qpcd::ExportOutput output;
    output.fileName = qel::test::Wide(path);
    output.selection.SelectAll(file, 0, qpcd::SelectValue::Inside);
    output.selection.SelectAll(file, 1, qpcd::SelectValue::Inside);
    output.selection.UpdateSelectedRanges();
    return output;
  }

  bool Export(bool points = true, bool removed = false, qel::RangeStackCallback* host = nullptr) {
    qel::RangeStackCallback silent;
    PointExporter exporter(points, removed, file, host ? *host : silent, parameters, false);
    return exporter.Execute();
  }

  /// The points of a written file by position; a position read twice counts twice.
  static std::multiset<Key> Read(const fs::path& path) {
    std::multiset<Key> keys;
    qpcd::DataLoader loader;
    if (!loader.OpenFile(qel::test::Wide(path), 7)) return keys;
    qpcd::ColoredPoint p;
    while (!loader.IsEof())
      if (loader.LoadNextPoint(p)) keys.insert(KeyOf(p.x, p.y, p.z));
    EXPECT_FALSE(loader.HasReadError()) << path;
    loader.CloseFile();
    return keys;
  }

  static fs::path dir;
  static fs::path meshPath;
  static std::set<Key> grid;
  TriMeshFile file;
  qpcd::ExportParameters parameters;
};

fs::path PointExport::dir;
fs::path PointExport::meshPath;
std::set<Key> PointExport::grid;

TEST_F(PointExport, EveryPointComesBackOnceAlsoOnBlockBorders) {
  // The grid has rows on the borders between blocks, where stitching adds points of its own.
  ASSERT_EQ(file.Grid(), (qel::TPoint2d<int>{3, 3}));
  ASSERT_EQ(file.GetBlockOrigin(0, {1, 1}).x, kX0 + kSpacing * kCellsPerBlock);

  for (const char* name : {"all.qpoi", "all.las", "all.e57", "all.poi"}) {
    parameters.outputs = {WholeMesh(dir / name)};
    ASSERT_TRUE(Export()) << name;
    const std::multiset<Key> read = Read(dir / name);
    EXPECT_EQ(read.size(), grid.size()) << name;
    EXPECT_TRUE(std::equal(read.begin(), read.end(), grid.begin(), grid.end())) << name;
  }
}

TEST_F(PointExport, EachOutputWritesThePointsInsideItsSelection) {
  // Two rectangles that cut through blocks, given as the host's export block list.
  std::vector<qpcd::ExportBlock> blocks;
  qpcd::ParseExportBlockList(fmt::format(L"A {} {} {} {} B {} {} {} {}", kX0 + 3.2, kY0 + 5.1, kX0 + 41.7,
                                         kY0 + 30.3, kX0 + 20.05, kY0 + 20.05, kX0 + 47.9, kY0 + 47.9),
                             2, blocks);
  ASSERT_TRUE(qpcd::MakeSelectionFromExportBlocks(qel::test::Wide(dir / "part.qpoi"), file, blocks, {},
                                                  parameters.outputs));
  ASSERT_TRUE(Export());
  for (const qpcd::ExportBlock& b : blocks) {
    std::multiset<Key> inside;
    for (const Key& k : grid) {
      const double x = std::get<0>(k) / 1000.0, y = std::get<1>(k) / 1000.0;
      if (x >= b.x1 && x <= b.x2 && y >= b.y1 && y <= b.y2) inside.insert(k);
    }
    const std::multiset<Key> read = Read(dir / qel::ToNarrow(L"part" + b.name + L".qpoi"));
    EXPECT_GT(read.size(), 100u);
    EXPECT_EQ(read, inside) << qel::ToNarrow(b.name);
  }
}

bool DropWestHalf(double* xyz) { return xyz[0] >= kX0 + 16; }

TEST_F(PointExport, TheTransformComesFirstAndTheHostFunctionReplacesIt) {
  parameters.outputs = {WholeMesh(dir / "moved.qpoi")};
  parameters.transformMatrix = qel::Matrix4d::Translation(1, 2, 3);
  ASSERT_TRUE(Export());
  std::multiset<Key> moved;
  for (const Key& k : grid)
    moved.insert({std::get<0>(k) + 1000, std::get<1>(k) + 2000, std::get<2>(k) + 3000});
  EXPECT_EQ(Read(dir / "moved.qpoi"), moved);

  // The function sees the stored coordinates and leaves out the points it refuses; no matrix is applied.
  parameters.transformFunction = DropWestHalf;
  ASSERT_TRUE(Export());
  std::multiset<Key> east;
  for (const Key& k : grid)
    if (std::get<0>(k) >= std::llround((kX0 + 16) * 1000)) east.insert(k);
  EXPECT_EQ(Read(dir / "moved.qpoi"), east);
}

TEST_F(PointExport, APointCloudBlockFileLeavesTheUsersPointFileAlone) {
  std::ofstream(dir / "cloud.qpoi") << "the user's own file";
  parameters.outputs = {WholeMesh(dir / "cloud.qpcd")};
  ASSERT_TRUE(Export());
  EXPECT_EQ(qel::test::ReadFile(dir / "cloud.qpoi"), "the user's own file");
  EXPECT_FALSE(fs::exists(dir / "cloud_1.qpoi"));
  qpcd::QpcdFile cloud;
  ASSERT_TRUE(cloud.Open(qel::test::Wide(dir / "cloud.qpcd")));
  qpcd::QpcdFileInfo info;
  cloud.GetInfo(info);
  EXPECT_EQ(info.pointCount, grid.size());
}

// The host answers every report but the question whether to go on past a point with a NaN coordinate.
std::uint32_t CancelAtNanPoints(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t, double,
                                double, double) {
  return (code & qpcd::kNanPointQuery) != 0 ? 0 : 1;
}
bool NanHeights(double* xyz) {
  xyz[2] = NAN;
  return true;
}

TEST_F(PointExport, AFailedWriteFailsTheExportAndLeavesNoTemporaryFile) {
  // A full disk, and a write the host cancels at a point without a height.
  fs::create_symlink("/dev/full", dir / "full.las");
  parameters.outputs = {WholeMesh(dir / "full.las")};
  EXPECT_FALSE(Export());

  qel::RangeStackCallback host(CancelAtNanPoints);
  parameters.transformFunction = NanHeights;
  for (const char* name : {"nan.las", "nan.qpcd"}) {
    parameters.outputs = {WholeMesh(dir / name)};
    EXPECT_FALSE(Export(true, false, &host)) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "nan.qpoi"));
  EXPECT_FALSE(fs::exists(dir / "nan.qpcd"));
}

TEST_F(PointExport, RefusesToWriteOverTheMeshOrItsOverviewFile) {
  const std::string mesh = qel::test::ReadFile(meshPath);
  const std::string overview = qel::test::ReadFile(dir / "grid.qpcz");
  for (const fs::path& output : {meshPath, dir / "grid.qpcz", dir / "." / "grid.qtm"}) {
    parameters.outputs = {WholeMesh(output)};
    EXPECT_FALSE(Export()) << output;
  }
  EXPECT_EQ(qel::test::ReadFile(meshPath), mesh);
  EXPECT_EQ(qel::test::ReadFile(dir / "grid.qpcz"), overview);
}

TEST_F(PointExport, NoOutputsIsSuccessAndNoSwitchWritesEmptyFiles) {
  EXPECT_TRUE(Export());
  parameters.outputs = {WholeMesh(dir / "none.qpoi")};
  ASSERT_TRUE(Export(false, false));
  EXPECT_TRUE(Read(dir / "none.qpoi").empty());
  EXPECT_TRUE(fs::exists(dir / "none.qpoi"));
}

/// Everything an outside reader prints for a file, with its exit status.
std::optional<std::string> Outside(const char* variable, const fs::path& path) {
  const char* command = std::getenv(variable);
  if (!command || !*command) return std::nullopt;
  FILE* pipe = popen((std::string(command) + " '" + path.string() + "'").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
  EXPECT_EQ(pclose(pipe), 0) << "the outside reader refused " << path;
  return text;
}

// QEL_LAS_READER and QEL_E57_READER name outside readers that print the points of a file (see the writers'
// tests): what they read of our export is the grid.
TEST_F(PointExport, OutsideReadersReadTheExportedFiles) {
  parameters.outputs = {WholeMesh(dir / "outside.las"), WholeMesh(dir / "outside.e57")};
  ASSERT_TRUE(Export());
  int checked = 0;
  for (const auto& [variable, name, header] : {std::tuple{"QEL_LAS_READER", "outside.las", true},
                                               std::tuple{"QEL_E57_READER", "outside.e57", false}}) {
    const auto text = Outside(variable, dir / name);
    if (!text) continue;
    std::istringstream lines(*text);
    std::string line;
    if (header) std::getline(lines, line);  // the LAS reader names its columns first; X, Y, Z lead
    std::multiset<Key> read;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      double x, y, z;
      if (words >> x >> y >> z) read.insert(KeyOf(x, y, z));
    }
    EXPECT_EQ(read.size(), grid.size()) << name;
    EXPECT_TRUE(std::equal(read.begin(), read.end(), grid.begin(), grid.end())) << name;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no outside readers (QEL_LAS_READER, QEL_E57_READER)";
}

}  // namespace
}  // namespace qtrm
