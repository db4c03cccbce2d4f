// Making a mesh file from a point file, as the make export does: every point stored once, the overview file
// beside it and no temporary file left. Block coverage is shown on synthetic blocks elsewhere.

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <set>

#include <fmt/format.h>

#include "qelpcllib/maker_support.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "support/support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

/// Random points about 1 apart on a tilted plane with its corner at (x0, 4000000), as "x,y,z" lines; no two
/// closer than 0.002, so that none counts as a duplicate.
std::set<std::pair<double, double>> WritePlane(const fs::path& path, int count, double side,
                                               double x0 = 500000) {
  std::ofstream out(path);
  std::set<std::pair<double, double>> written;
  for (const auto& [mx, my] : qel::test::SpreadMillimetres(count, side, 99)) {
    // Millimetres, so the text holds each coordinate exactly.
    const double x = x0 + mx / 1000.0, y = 4000000 + my / 1000.0;
    written.insert({x, y});
    out << fmt::format("{:.3f},{:.3f},{:.3f}\n", x, y, 50 + 0.01 * (x - x0) + 0.02 * (y - 4000000));
  }
  return written;
}

class MeshMaking_AtEasting : public ::testing::TestWithParam<double> {};

// At a zone-prefixed easting a coordinate's last bit is worth 4e-9.
INSTANTIATE_TEST_SUITE_P(MeshMaking, MeshMaking_AtEasting, ::testing::Values(500000.0, 32500000.0));

TEST_P(MeshMaking_AtEasting, TextPointsAreEachStoredOnceInsideTheirBlock) {
  const double x0 = GetParam();
  const fs::path dir = qel::test::TempDir() / ("making" + std::to_string(static_cast<int>(x0)));
  fs::create_directories(dir);
  const fs::path input = dir / "plane.txt";
  const std::set<std::pair<double, double>> points = WritePlane(input, 40000, 200.0, x0);
  const std::wstring output = qel::test::Wide(dir / "plane.qtm");
  std::vector<std::wstring> inputs{qel::test::Wide(input)};
  qpcd::MakerParameters parameters;
  // Survey columns: X is the northing, so the easting comes first as Y.
  for (const wchar_t* column : {L"Y", L"X", L"Z"})
    parameters.dataTypes.AppendField(qel::AddField(column, qel::DataType::Double));
  ASSERT_TRUE(parameters.dataTypes.Build());
  qel::RangeStackCallback progress;
  std::wstring temp;
  {
    TriMeshFileMaker maker(output, inputs, parameters, DBL_MAX, progress);
    temp = maker.TempPath();
    ASSERT_TRUE(maker.Execute()) << qel::test::ErrorLogText();
  }
  EXPECT_FALSE(fs::exists(fs::path(temp)));
  ASSERT_TRUE(fs::exists(dir / "plane.qpcz"));

  TriMeshFile file;
  ASSERT_TRUE(file.Load(output));
  EXPECT_TRUE(file.IsDataCorrect());
  EXPECT_NE(file.Header().timeStamps[1], 0u);
  const qel::TPoint2d<int> grid = file.Grid();
  std::set<std::pair<double, double>> stored;
  for (int bx = 0; bx < grid.x; ++bx)
    for (int by = 0; by < grid.y; ++by) {
      if (!file.IsPresent({bx, by})) continue;
      TriMeshWithBlock block;
      ASSERT_TRUE(file.LoadBlock_Parts({bx, by}, kAllParts, block.data, &block.mesh));
      for (std::int64_t i = 0; i < block.data.points.usedCount; ++i) {
        const TriMeshPoint& p = *block.data.points.FixedPart(i);
        EXPECT_EQ(file.GetBlockIndex(0, {p.x, p.y}), (qpcd::BlockIndex{bx, by}))
            << std::setprecision(17) << p.x << " " << p.y;
        if (p.flags == 0xD0) continue;  // made on the border by the cut
        EXPECT_TRUE(stored.insert({p.x, p.y}).second) << "a point stored twice";
      }
    }
  std::vector<std::pair<double, double>> missing, extra;
  std::set_difference(points.begin(), points.end(), stored.begin(), stored.end(),
                      std::back_inserter(missing));
  std::set_difference(stored.begin(), stored.end(), points.begin(), points.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing";
  EXPECT_TRUE(extra.empty()) << extra.size() << " extra";
}

TEST(MeshMaking, ReportsThePointsOwnRangeUnderAWiderLasHeaderAndKeepsItsGrid) {
  const fs::path dir = qel::test::TempDir() / "widerheader";
  fs::create_directories(dir);
  const std::vector<qpcd::ColoredPoint> points = qpcd::test::LatticeScatter(6000, 500000, 4000000);
  const std::wstring las = qpcd::test::WriteLas(dir / "tile.las", points, 500000, 4000000, 75.0);
  const qel::TMinMax2d<double> own = qpcd::test::XyRangeOf(points);
  qel::TMinMax<double> heights;
  for (const qpcd::ColoredPoint& p : points) heights.Update(p.z);
  const std::wstring output = qel::test::Wide(dir / "tile.qtm");
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  const std::vector<std::wstring> inputs{las};
  {
    TriMeshFileMaker maker(output, inputs, parameters, DBL_MAX, progress);
    ASSERT_TRUE(maker.Execute()) << qel::test::ErrorLogText();
  }
  TriMeshFile file;
  ASSERT_TRUE(file.Load(output));
  TriMeshConstants figures;
  file.CalculateStatistics(figures);
  EXPECT_EQ(figures.range[0], own.min.x);
  EXPECT_EQ(figures.range[1], own.min.y);
  EXPECT_EQ(figures.range[2], heights.min);
  EXPECT_EQ(figures.range[3], own.max.x);
  EXPECT_EQ(figures.range[4], own.max.y);
  EXPECT_EQ(figures.range[5], heights.max);
  // The grid lies centred over the header's bounds, as the block file's grid does.
  const double side = figures.blockMeters;
  const double header[2] = {own.min.x - 75, own.min.y - 75};
  const double width[2] = {own.max.x - own.min.x + 150, own.max.y - own.min.y + 150};
  const qel::TPoint2d<double> origin = file.GetBlockOrigin(0, {0, 0});
  EXPECT_NEAR(origin.x, header[0] - (figures.gridX * side - width[0]) / 2, 1e-6);
  EXPECT_NEAR(origin.y, header[1] - (figures.gridY * side - width[1]) / 2, 1e-6);
}

TEST(MeshMaking, RefusesToOverwriteAnInput) {
  const fs::path dir = qel::test::TempDir() / "refuse";
  fs::create_directories(dir);
  const fs::path input = dir / "points.txt";
  WritePlane(input, 100, 10.0);
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  const std::string before = qel::test::ReadFile(input);
  for (const fs::path& output : {input, dir / "points.qpcz", dir / "mesh.qpcz"}) {
    std::vector<std::wstring> inputs{qel::test::Wide(input)};
    if (output.filename() == "points.qpcz")
      fs::copy_file(input, output, fs::copy_options::overwrite_existing);
    if (output.filename() == "points.qpcz") inputs = {qel::test::Wide(output)};
    TriMeshFileMaker maker(qel::test::Wide(output == dir / "points.qpcz" ? dir / "points.qtm" : output),
                           inputs, parameters, DBL_MAX, progress);
    EXPECT_FALSE(maker.Execute()) << output;
  }
  EXPECT_EQ(qel::test::ReadFile(input), before);
}

TEST(MeshMaking, TakesAFreeTemporaryName) {
  const fs::path dir = qel::test::TempDir() / "temp";
  fs::create_directories(dir);
  std::ofstream(dir / "out_temp.qpcd") << "someone's file";
  const std::wstring temp = TriMeshFileMaker::MakeTempQpcdPath(qel::test::Wide(dir / "out.qtm"));
  EXPECT_EQ(fs::path(temp).filename(), "out_temp1.qpcd");
}

}  // namespace
}  // namespace qtrm
