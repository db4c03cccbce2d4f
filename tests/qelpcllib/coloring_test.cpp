// Colouring the points of a made block file from georeferenced images.

#include <gtest/gtest.h>

#include "maker_support.h"
#include "qellibrary/coloring/coloringclass.h"
#include "qellibrary/raster/tiffimage.h"

namespace qpcd::test {
namespace {

constexpr double kX0 = 500000, kY0 = 4000000;

/// A one-colour image of 1 m pixels over [x, x + 100) x [0, 100) of the test area, white over the columns
/// [whiteFrom, whiteTo), with its world file.
void WriteImage(const std::filesystem::path& path, double x, QRGB colour, int whiteFrom = 0,
                int whiteTo = 0) {
  qel::Raster<QRGB> raster;
  ASSERT_TRUE(raster.Create({100, 100}));
  for (int c = 0; c < 100; ++c)
    for (int r = 0; r < 100; ++r) raster(c, r) = c >= whiteFrom && c < whiteTo ? QRGB{255, 255, 255} : colour;
  qel::TiffImageHeader header;
  header.width = header.height = 100;
  header.pixelWidth = header.pixelHeight = 1;
  header.extent = {{kX0 + x, kY0}, {kX0 + x + 100, kY0 + 100}};
  ASSERT_TRUE(header.SaveToFile(raster, qel::test::Wide(path)));
  ASSERT_TRUE(header.SaveWorldFile(qel::test::Wide(path)));
}

/// Points on the rows of a grid over [0, 200) x [0, 100), half a metre off the pixel edges.
std::vector<ColoredPoint> Rows() {
  std::vector<ColoredPoint> points;
  for (int i = 0; i < 200; ++i)
    for (int j = 0; j < 100; j += 7) {
      ColoredPoint p;
      p.x = kX0 + i + 0.5;
      p.y = kY0 + j + 0.5;
      p.z = 10;
      p.flags = kActiveWithoutKind;
      p.SetColor(1, 2, 3);
      points.push_back(p);
    }
  return points;
}

struct Colouring : ::testing::TestWithParam<std::uint64_t> {};

TEST_P(Colouring, TakesTheNearerImageAndFillsNoDataFromTheOther) {
  const std::uint64_t flags = GetParam();
  const auto folder = Folder("colouring" + std::to_string(flags));
  std::filesystem::create_directories(folder / "images");
  // A is red over [0, 100) with white columns [60, 75); B blue over [50, 150). Centres at 50 and 100.
  WriteImage(folder / "images" / "a.tif", 0, {200, 0, 0}, 60, 75);
  WriteImage(folder / "images" / "b.tif", 50, {0, 0, 200});
  std::ofstream(folder / "images" / "c.tif") << "not an image";
  MakeRun run;
  run.inputs = {WriteQpoi(folder / "in.qpoi", Rows(), false)};
  run.output = qel::test::Wide(folder / "made.qpcd");
  qel::RangeStackCallback progress;
  QpcdMaker maker;
  maker.outputPath = run.output;
  maker.inputFiles = run.inputs;
  maker.progress = &progress;
  maker.parameters = &run.parameters;
  maker.imageFolder = qel::test::Wide(folder / "images");
  maker.coloringFlags = flags;
  ASSERT_EQ(maker.Execute(), MakerResult::Made);
  maker.Close();

  const bool noData = (flags & static_cast<std::uint64_t>(ColoringFlag::NoDataColour)) != 0;
  int checked = 0;
  for (const PointKey& k : ReadBack(run.output)) {
    const double x = std::get<0>(k) - kX0;
    const std::tuple<int, int, int> colour{std::get<3>(k), std::get<4>(k), std::get<5>(k)};
    std::tuple<int, int, int> expected{1, 2, 3};
    if (x < 60)
      expected = {200, 0, 0};
    else if (x < 75)
      expected = noData ? std::tuple{0, 0, 200} : std::tuple{255, 255, 255};
    else if (x < 150)
      expected = {0, 0, 200};
    EXPECT_EQ(colour, expected) << x;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(Rows().size()));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutNoDataColour, Colouring, ::testing::Values(0u, 2u));

TEST(ColoringClass, KeepsOnlyImagesWithWorldFilesAndLinksTouchingOnes) {
  const auto folder = Folder("imagelist");
  WriteImage(folder / "a.tif", 0, {1, 1, 1});
  WriteImage(folder / "b.tif", 100, {2, 2, 2});  // touches a at x = 100
  WriteImage(folder / "c.tif", 300, {3, 3, 3});
  std::filesystem::remove(folder / "c.tfw");
  qel::ColoringClass coloring;
  ASSERT_TRUE(coloring.ReadFolder(qel::test::Wide(folder), false));
  ASSERT_EQ(coloring.images.size(), 2u);
  EXPECT_EQ(coloring.images[0].neighbours, std::vector<qel::TiffImageHeader*>{&coloring.images[1]});
  EXPECT_EQ(coloring.extent.max.x, kX0 + 200);
  EXPECT_EQ(coloring.workRaster.size, (qel::TPoint2d<int>{100, 100}));
  EXPECT_TRUE(coloring.ColorDistance({242, 255, 255, 0}));     // mean distance 4 of 13
  EXPECT_FALSE(coloring.ColorDistance({200, 255, 255, 255}));  // 18
  qel::ColoringClass none;
  EXPECT_FALSE(none.ReadFolder(qel::test::Wide(folder / "missing"), false));
}

TEST(ColoringClass, HoldsTheLargestImageNotTheLargestWidthByTheLargestHeight) {
  // A strip and a column of a million pixels each: their widest by their tallest would be 4 TB.
  const auto folder = Folder("strips");
  std::filesystem::create_directories(folder);
  std::vector<std::wstring> paths;
  for (const qel::TPoint2d<int> size : {qel::TPoint2d<int>{1000000, 1}, qel::TPoint2d<int>{1, 1000000}}) {
    qel::Raster<QRGB> raster;
    ASSERT_TRUE(raster.Create(size));
    raster.Fill({10, 20, 30});
    qel::TiffImageHeader header;
    header.width = static_cast<std::uint32_t>(size.x);
    header.height = static_cast<std::uint32_t>(size.y);
    header.pixelWidth = header.pixelHeight = 1;
    header.extent = {{kX0, kY0}, {kX0 + size.x, kY0 + size.y}};
    const auto path = folder / (std::to_string(size.x) + ".tif");
    ASSERT_TRUE(header.SaveToFile(raster, qel::test::Wide(path)));
    ASSERT_TRUE(header.SaveWorldFile(qel::test::Wide(path)));
    paths.push_back(qel::test::Wide(path));
  }
  qel::ColoringClass coloring;
  ASSERT_TRUE(coloring.ReadFileList(paths));
  ASSERT_EQ(coloring.images.size(), 2u);
  EXPECT_EQ(coloring.workRaster.GetCount(), 1000000);
  for (const auto& image : coloring.images) {
    ASSERT_TRUE(image.ReadRaster(coloring.workRaster));
    QRGBA pixel;
    ASSERT_TRUE(image.GetPixelAt(coloring.workRaster, {kX0 + 0.5, kY0 + 0.5}, pixel));
    EXPECT_EQ(pixel, QRGBA(10, 20, 30, 255));
  }
}

TEST(Colouring, TheSampleOrthophotoComesCloseToTheScannedColours) {
  const std::filesystem::path las = qel::test::SharedFile("data/las/autzen_tile.las");
  const std::filesystem::path tif = qel::test::SharedFile("data/tiff/autzen_ortho.tif");
  if (las.empty() || tif.empty()) GTEST_SKIP() << "no sample files";
  const auto folder = Folder("autzen");
  std::filesystem::create_directories(folder / "images");
  std::filesystem::create_symlink(tif, folder / "images" / "autzen_ortho.tif");
  std::filesystem::create_symlink(tif.parent_path() / "autzen_ortho.tfw",
                                  folder / "images" / "autzen_ortho.tfw");
  MakeRun run;
  run.inputs = {qel::test::Wide(las)};
  for (const char* name : {"plain.qpcd", "coloured.qpcd"}) {
    qel::RangeStackCallback progress;
    QpcdMaker maker;
    maker.outputPath = qel::test::Wide(folder / name);
    maker.inputFiles = run.inputs;
    maker.progress = &progress;
    maker.parameters = &run.parameters;
    if (std::string(name) == "coloured.qpcd") maker.imageFolder = qel::test::Wide(folder / "images");
    ASSERT_EQ(maker.Execute(), MakerResult::Made);
  }
  const std::vector<PointKey> plain = ReadBack(qel::test::Wide(folder / "plain.qpcd"));
  const std::vector<PointKey> coloured = ReadBack(qel::test::Wide(folder / "coloured.qpcd"));
  ASSERT_EQ(plain.size(), coloured.size());
  ASSERT_FALSE(plain.empty());
  double difference = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    ASSERT_EQ(std::get<0>(plain[i]), std::get<0>(coloured[i]));
    for (int c = 0; c < 3; ++c)
      difference += std::abs((c == 0   ? std::get<3>(plain[i])
                              : c == 1 ? std::get<4>(plain[i])
                                       : std::get<5>(plain[i])) -
                             (c == 0   ? std::get<3>(coloured[i])
                              : c == 1 ? std::get<4>(coloured[i])
                                       : std::get<5>(coloured[i])));
  }
  const double mean = difference / (3.0 * plain.size());
  EXPECT_LT(mean, 10.0) << mean;
}

}  // namespace
}  // namespace qpcd::test
