// Colouring the points of a made block file from georeferenced images.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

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

/// Makes "made.qpcd" in `folder` of Rows() coloured from the images of its "images" folder with `flags`;
/// whether it was made.
bool MakeColoured(const std::filesystem::path& folder, std::uint64_t flags = 0) {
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
  const bool made = maker.Execute() == MakerResult::Made;
  maker.Close();
  return made;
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
  ASSERT_TRUE(MakeColoured(folder, flags)) << qel::test::ErrorLogText();

  const bool noData = (flags & static_cast<std::uint64_t>(ColoringFlag::NoDataColour)) != 0;
  int checked = 0;
  for (const PointKey& k : ReadBack(qel::test::Wide(folder / "made.qpcd"))) {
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

// A strip and a column of a million pixels each over the same 100 m square: their widest by their tallest
// would be a raster of 4 TB, whose refusal would leave no image readable. Every point of the square takes a
// colour of theirs (the later one, on equal distances to their centres).
TEST(Colouring, ReadsEachImageWhereTheWidestByTheTallestWouldNotFit) {
  const auto folder = Folder("strips");
  std::filesystem::create_directories(folder / "images");
  const struct {
    const char* name = nullptr;
    qel::TPoint2d<int> size;
    QRGB colour;
  } images[] = {{"a.tif", {1000000, 1}, {10, 20, 30}}, {"b.tif", {1, 1000000}, {40, 50, 60}}};
  for (const auto& image : images) {
    qel::Raster<QRGB> raster;
    ASSERT_TRUE(raster.Create(image.size));
    raster.Fill(image.colour);
    qel::TiffImageHeader header;
    header.width = static_cast<std::uint32_t>(image.size.x);
    header.height = static_cast<std::uint32_t>(image.size.y);
    header.pixelWidth = 100.0 / image.size.x;
    header.pixelHeight = 100.0 / image.size.y;
    header.extent = {{kX0, kY0}, {kX0 + 100, kY0 + 100}};
    const auto path = folder / "images" / image.name;
    ASSERT_TRUE(header.SaveToFile(raster, qel::test::Wide(path)));
    ASSERT_TRUE(header.SaveWorldFile(qel::test::Wide(path)));
  }
  ASSERT_TRUE(MakeColoured(folder)) << qel::test::ErrorLogText();
  int coloured = 0;
  for (const PointKey& k : ReadBack(qel::test::Wide(folder / "made.qpcd"))) {
    const std::tuple<int, int, int> colour{std::get<3>(k), std::get<4>(k), std::get<5>(k)};
    if (std::get<0>(k) - kX0 >= 100) {
      EXPECT_EQ(colour, std::tuple(1, 2, 3));
      continue;
    }
    EXPECT_TRUE(colour == std::tuple(10, 20, 30) || colour == std::tuple(40, 50, 60));
    ++coloured;
  }
  EXPECT_EQ(coloured, static_cast<int>(Rows().size()) / 2);
}

// An image whose data cannot hold the size it states stays in the list and sizes nothing: its pass fails
// with the reason, and with it the colouring, as any image that cannot be read.
TEST(Colouring, AnImageThatCannotHoldItsStatedSizeFailsItsPass) {
  const auto folder = Folder("damaged");
  std::filesystem::create_directories(folder / "images");
  WriteImage(folder / "images" / "a.tif", 0, {200, 0, 0});
  // Stated as 40,000 rows, far more than its one strip holds.
  qel::test::RestateTiffTag(folder / "images" / "a.tif", 257, 40000);
  qel::ColoringClass list;
  ASSERT_TRUE(list.ReadFolder(qel::test::Wide(folder / "images"), false));
  ASSERT_EQ(list.images.size(), 1u);
  EXPECT_EQ(list.images[0].sizeHeld, 0);
  EXPECT_LE(list.workRaster.GetCount(), 1);
  const std::size_t before = qel::test::ErrorLogText().size();
  EXPECT_FALSE(MakeColoured(folder));
  EXPECT_NE(qel::test::ErrorLogText().substr(before).find("qel::HoldsStatedImage"), std::string::npos)
      << qel::test::ErrorLogText().substr(before);
}

// An image whose tags promise pixels that its strip cannot give (stored bytes that do not decode) is kept in
// the list, as its read alone can tell: its pass fails with libtiff's reason, and with it the colouring,
// beside a good image too.
TEST(Colouring, AnImageWhoseStripDoesNotDecodeFailsItsPassWithTheReason) {
  const auto folder = Folder("undecoded");
  std::filesystem::create_directories(folder / "images");
  WriteImage(folder / "images" / "a.tif", 0, {200, 0, 0});
  WriteImage(folder / "images" / "b.tif", 100, {0, 0, 200});
  qel::test::RestateTiffTag(folder / "images" / "b.tif", 259, 8);  // its raw bytes taken for Deflate
  qel::ColoringClass list;
  ASSERT_TRUE(list.ReadFolder(qel::test::Wide(folder / "images"), false));
  ASSERT_EQ(list.images.size(), 2u);
  EXPECT_EQ(list.images[1].readable, 1);
  const std::size_t before = qel::test::ErrorLogText().size();
  EXPECT_FALSE(MakeColoured(folder));
  EXPECT_NE(qel::test::ErrorLogText().substr(before).find("cannot be decoded: ZIPDecode"), std::string::npos)
      << qel::test::ErrorLogText().substr(before);
}

// An image that cannot be read keeps its place in the list but lays out nothing: the extent, the ranges of
// pixel and image sizes and the work raster are those of the images that can be read, wherever it lies.
TEST(ColoringClass, AnImageThatCannotBeReadWidensNothing) {
  const auto folder = Folder("widens");
  WriteImage(folder / "a.tif", 0, {200, 0, 0});
  WriteImage(folder / "b.tif", 3e6, {0, 0, 200});
  qel::test::RestateTiffTag(folder / "b.tif", 257, 40000);
  qel::ColoringClass list;
  ASSERT_TRUE(list.ReadFileList({qel::test::Wide(folder / "a.tif"), qel::test::Wide(folder / "b.tif")}));
  ASSERT_EQ(list.images.size(), 2u);
  EXPECT_EQ(list.images[1].readable, 0);
  EXPECT_EQ(list.extent.min, (qel::TPoint2d<double>{kX0, kY0}));
  EXPECT_EQ(list.extent.max, (qel::TPoint2d<double>{kX0 + 100, kY0 + 100}));
  EXPECT_EQ(list.imageSizeRange.max, (qel::TPoint2d<int>{100, 100}));
  EXPECT_EQ(list.pixelSizeRange.max, (qel::TPoint2d<double>{1, 1}));
  EXPECT_EQ(list.workRaster.size, (qel::TPoint2d<int>{100, 100}));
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
