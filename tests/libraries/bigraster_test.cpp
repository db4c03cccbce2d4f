// The big-raster library through its exports: making, the file layout, the pyramid, opening and the TIFF
// export.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "libraries/bigraster_support.h"

namespace bigraster {
namespace {

using qel::test::kNoId;

class BigRasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelBigRaster.so not built";
    dir = qel::test::TestFolder();
  }
  fs::path dir;
  BigRaster lib;
};

/// The pixel of the export that shows world point (x, y), for an export whose south-west corner is at
/// (minX, minY) with square pixels of size q.
const std::uint8_t* ExportPixel(const Image& image, double minX, double minY, double q, double x, double y) {
  return image.At(int(std::floor((x - minX) / q)), int(std::floor((y - minY) / q)));
}

bool IsWhite(const std::uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

TEST_F(BigRasterTest, OneImageGivesTheDocumentedFileAndExportsWithWhiteAround) {
  const Image source = Pattern(300, 200);
  WriteImage(dir / "a.tif", source, 1000, 2200, 1.0);
  ASSERT_TRUE(lib.Make({dir / "a.tif"}, dir / "a.qras"));

  const std::string bytes = qel::test::ReadFile(dir / "a.qras");
  ASSERT_EQ(bytes.size(), 393643u);  // 3 + 320 + 8 x 1 level + 16 x 6 headers + 6 x 65,536
  EXPECT_EQ(bytes.substr(0, 3), "QBR");
  std::int32_t grid[2];
  std::memcpy(grid, &bytes[323], 8);
  EXPECT_EQ(grid[0], 3);
  EXPECT_EQ(grid[1], 2);
  std::uint64_t first[2];  // block (0, 0): the first data byte, serial 0
  std::memcpy(first, &bytes[331], 16);
  EXPECT_EQ(first[0], 323u + 8 + 96);
  EXPECT_EQ(first[1], 0u);

  ASSERT_EQ(lib.Open(dir / "a.qras"), 0u);
  const auto c = lib.Constants();
  EXPECT_EQ(c.blockCount, 6u);
  EXPECT_EQ(c.columns, 3);
  EXPECT_EQ(c.rows, 2);
  EXPECT_EQ(c.levelCount, 1);
  EXPECT_EQ(c.version, 2);
  EXPECT_EQ(c.range.minX, 1000);
  EXPECT_EQ(c.range.minY, 2000);
  EXPECT_EQ(c.range.maxX, 1300);
  EXPECT_EQ(c.blockSize, 128);
  EXPECT_GE(c.endTime, c.startTime);
  EXPECT_GT(c.startTime, 0);

  ASSERT_TRUE(lib.Export(dir / "a_out.tif", 0));
  const Image out = ReadRgbTiff(dir / "a_out.tif");
  ASSERT_EQ(out.width, 384);
  ASSERT_EQ(out.height, 256);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const std::uint8_t* p = out.At(x, y);
      if (x < 300 && y < 200)
        ASSERT_EQ(std::memcmp(p, source.At(x, y), 3), 0) << x << "," << y;
      else
        ASSERT_TRUE(IsWhite(p)) << x << "," << y;
    }
  EXPECT_EQ(ReadWorldFile(dir / "a_out.tfw"), (std::vector<double>{1, 0, 0, -1, 1000, 2256}));
}

TEST_F(BigRasterTest, LevelGridsHalveUntilTheyFitTheScreen) {
  struct Case {
    int width, height;
    std::int32_t levels;
    std::int32_t columns, rows;
  };
  // 5,000 x 3,000: (40, 24), (20, 12), (10, 6). 10,000 x 300: (79, 3), (40, 2), (20, 2), (10, 2).
  for (const Case& k : {Case{300, 200, 1, 3, 2}, Case{5000, 3000, 3, 40, 24}, Case{10000, 300, 4, 79, 3}}) {
    // Only the world file sets the extent: a tiny image with large pixels stands for a large one.
    const double pixel = 0.25;
    Image image(4, 4);
    const fs::path tif = dir / fmt::format("g{}.tif", k.width);
    WriteImage(tif, image, 0, k.height * pixel, pixel);
    fs::path world = tif;
    std::ofstream(world.replace_extension(".tfw"))
        << fmt::format("{}\n0\n0\n{}\n0\n{}\n", k.width * pixel / 4, -k.height * pixel / 4, k.height * pixel);
    // The smallest pixel size sets level 0: add a one-pixel image of the finest size in the corner.
    const fs::path fine = dir / fmt::format("f{}.tif", k.width);
    WriteImage(fine, Image(1, 1), 0, pixel, pixel);
    const fs::path out = dir / fmt::format("g{}.qras", k.width);
    ASSERT_TRUE(lib.Make({tif, fine}, out));
    const std::uint32_t id = lib.Open(out);
    ASSERT_NE(id, kNoId);
    ASSERT_TRUE(lib.select(id));
    const auto c = lib.Constants();
    EXPECT_EQ(c.levelCount, k.levels) << k.width;
    EXPECT_EQ(c.columns, k.columns);
    EXPECT_EQ(c.rows, k.rows);
  }
}

TEST_F(BigRasterTest, ImagesFarApartLeaveCoarserBlocksOnlyAbovePaintedOnes) {
  // 4 km apart in both directions: level 0 of 33 x 33 blocks, of which the two images paint 8.
  WriteImage(dir / "a.tif", Pattern(128, 128), 1000, 2128, 1.0);
  WriteImage(dir / "b.tif", Pattern(128, 128, 5), 5000, 6128, 1.0);
  ASSERT_TRUE(lib.Make({dir / "a.tif", dir / "b.tif"}, dir / "far.qras"));
  Pyramid pyramid(qel::test::ReadFile(dir / "far.qras"));
  ASSERT_EQ(pyramid.Levels(), 3);  // (33, 33), (17, 17), (9, 9)
  for (int l = 1; l < pyramid.Levels(); ++l)
    for (int x = 0; x < pyramid.grids[l].first; ++x)
      for (int y = 0; y < pyramid.grids[l].second; ++y) {
        const bool child = pyramid.Exists(l - 1, 2 * x, 2 * y) || pyramid.Exists(l - 1, 2 * x + 1, 2 * y) ||
                           pyramid.Exists(l - 1, 2 * x, 2 * y + 1) ||
                           pyramid.Exists(l - 1, 2 * x + 1, 2 * y + 1);
        ASSERT_EQ(pyramid.Exists(l, x, y), child) << l << " " << x << "," << y;
      }
  // The file's size follows its blocks: 8 + 5 + 5 of the 1,459 headers.
  EXPECT_EQ(pyramid.Blocks(), 18u);
  EXPECT_EQ(pyramid.bytes.size(), 323 + 8 * 3 + 16 * pyramid.Headers() + 65536 * pyramid.Blocks());

  // Every level exports as it does with each absent coarser block written as empty pixels.
  Pyramid filled = pyramid;
  filled.FillCoarserLevels();
  std::ofstream(dir / "filled.qras", std::ios::binary) << filled.bytes;
  ASSERT_EQ(lib.Open(dir / "far.qras"), 0u);
  ASSERT_EQ(lib.Open(dir / "filled.qras"), 1u);
  EXPECT_EQ(lib.Constants().blockCount, 8u);
  for (int level = 1; level < 3; ++level) {
    std::string exported[2];
    for (std::uint32_t id : {0u, 1u}) {
      ASSERT_TRUE(lib.select(id));
      const fs::path out = dir / fmt::format("level{}_{}.tif", level, id);
      ASSERT_TRUE(lib.Export(out, level));
      exported[id] = qel::test::ReadFile(out) + qel::test::ReadFile(fs::path(out).replace_extension(".tfw"));
    }
    EXPECT_TRUE(exported[0] == exported[1]) << "level " << level;
  }
}

TEST_F(BigRasterTest, EachCoarserPixelIsTheTruncatedMeanOfFour) {
  Image source(2000, 300);
  std::srand(7);
  for (auto& byte : source.rgba) byte = std::uint8_t(std::rand());
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 2000; ++x) source.At(x, y)[3] = 255;
  WriteImage(dir / "wide.tif", source, 0, 300, 1.0);
  ASSERT_TRUE(lib.Make({dir / "wide.tif"}, dir / "wide.qras"));
  ASSERT_EQ(lib.Open(dir / "wide.qras"), 0u);
  ASSERT_EQ(lib.Constants().levelCount, 2);  // (16, 3), then (8, 2)
  ASSERT_TRUE(lib.Export(dir / "level1.tif", 1));
  const Image out = ReadRgbTiff(dir / "level1.tif");
  ASSERT_EQ(out.width, 8 * 128);
  ASSERT_EQ(out.height, 2 * 128);
  EXPECT_EQ(ReadWorldFile(dir / "level1.tfw"), (std::vector<double>{2, 0, 0, -2, 0, 512}));
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 1000; ++x)
      for (int ch = 0; ch < 3; ++ch) {
        const int sum = source.At(2 * x, 2 * y)[ch] + source.At(2 * x + 1, 2 * y)[ch] +
                        source.At(2 * x, 2 * y + 1)[ch] + source.At(2 * x + 1, 2 * y + 1)[ch];
        ASSERT_EQ(out.At(x, y)[ch], sum >> 2) << x << "," << y;
      }
}

TEST_F(BigRasterTest, AbuttingAndCoarserImagesLeaveNoGap) {
  // Four tiles of 10 m at 0.1 m and, east of them, one coarse image at 0.3 m, at survey coordinates.
  const double x0 = 500000, y0 = 4000000;
  std::vector<fs::path> images;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      images.push_back(dir / fmt::format("t{}{}.tif", i, j));
      WriteImage(images.back(), Pattern(100, 100, 10 * i + j), x0 + 10 * i, y0 + 10 * (j + 1), 0.1);
    }
  images.push_back(dir / "coarse.tif");
  WriteImage(images.back(), Pattern(41, 67, 5), x0 + 20, y0 + 20.1, 0.3);
  ASSERT_TRUE(lib.Make(images, dir / "tiles.qras"));
  ASSERT_EQ(lib.Open(dir / "tiles.qras"), 0u);
  ASSERT_TRUE(lib.Export(dir / "tiles.tif", 0));
  const Image out = ReadRgbTiff(dir / "tiles.tif");
  const auto world = ReadWorldFile(dir / "tiles.tfw");
  ASSERT_EQ(world.size(), 6u);
  const double q = world[0], minX = world[4], minY = world[5] - out.height * q;
  EXPECT_NEAR(q, 0.1, 1e-12);
  int inside = 0;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const double cx = minX + (x + 0.5) * q, cy = minY + (y + 0.5) * q;
      const bool tiles = cx < x0 + 20 && cy < y0 + 20;
      const bool coarse =
          cx >= x0 + 20 && cx < x0 + 20 + 41 * 0.3 && cy >= y0 + 20.1 - 67 * 0.3 && cy < y0 + 20.1;
      if (!tiles && !coarse) continue;
      ++inside;
      ASSERT_FALSE(IsWhite(out.At(x, y))) << x << "," << y;
    }
  EXPECT_EQ(inside, 200 * 200 + 123 * 201);
  // A tile pixel comes back where it was.
  const std::uint8_t* p = ExportPixel(out, minX, minY, q, x0 + 10 + 0.35, y0 + 0.75);
  EXPECT_EQ(std::memcmp(p, Pattern(100, 100, 10).At(3, 7), 3), 0);
}

TEST_F(BigRasterTest, OverlapsTakeTheNearestCentreAndTheBackgroundCanBeLeftOut) {
  Image red(100, 100), blue(100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) red.Set(x, y, 200, 0, 0), blue.Set(x, y, 0, 0, 200);
  red.Set(60, 50, 250, 248, 252);  // mean difference from white 5: background
  red.Set(61, 50, 240, 240, 240);  // 15: kept
  WriteImage(dir / "red.tif", red, 0, 100, 1.0);
  WriteImage(dir / "blue.tif", blue, 50, 100, 1.0);  // overlaps red's east half
  const QelBigRaster::Rgb white{255, 255, 255};
  ASSERT_TRUE(lib.Make({dir / "red.tif", dir / "blue.tif"}, dir / "o.qras", 1, &white, 10));
  ASSERT_EQ(lib.Open(dir / "o.qras"), 0u);
  ASSERT_TRUE(lib.Export(dir / "o.tif", 0));
  const Image out = ReadRgbTiff(dir / "o.tif");
  EXPECT_EQ(out.At(70, 50)[0], 200);  // nearer red's centre (50, 50) than blue's (100, 50)
  EXPECT_EQ(out.At(80, 50)[2], 200);  // nearer blue's
  EXPECT_EQ(out.At(61, 50)[0], 240);
  // Red is nearer there, but its near-white pixel was left out, so blue fills in.
  EXPECT_EQ(out.At(60, 50)[0], 0);
  EXPECT_EQ(out.At(60, 50)[2], 200);
  EXPECT_FALSE(lib.Make({dir / "red.tif"}, dir / "x.qras", 1, nullptr, 10));  // no background given
}

// An image that cannot be read paints nothing, so it decides no overlap either: where it lies nearest, the
// nearer of the images that paint wins.
TEST_F(BigRasterTest, AnImageThatCannotBeReadDecidesNoOverlap) {
  Image red(100, 100), blue(100, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) red.Set(x, y, 200, 0, 0), blue.Set(x, y, 0, 0, 200);
  WriteImage(dir / "red.tif", red, 0, 100, 1.0);
  WriteImage(dir / "blue.tif", blue, 50, 100, 1.0);
  WriteImage(dir / "damaged.tif", red, 30, 100, 1.0);  // centre (80, 50); its strip lies outside the file
  PatchTag(dir / "damaged.tif", 273, 1u << 30);
  ASSERT_TRUE(lib.Make({dir / "red.tif", dir / "blue.tif", dir / "damaged.tif"}, dir / "o.qras"));
  ASSERT_EQ(lib.Open(dir / "o.qras"), 0u);
  ASSERT_TRUE(lib.Export(dir / "o.tif", 0));
  const Image out = ReadRgbTiff(dir / "o.tif");
  ASSERT_GE(out.width, 150);
  EXPECT_EQ(out.At(70, 50)[0], 200);  // nearer red's centre (50, 50) than blue's (100, 50)
  EXPECT_EQ(out.At(80, 50)[2], 200);  // nearer blue's
}

TEST_F(BigRasterTest, MakingFailsCleanlyWithoutUsableImagesAndSkipsUnreadableOnes) {
  EXPECT_FALSE(lib.Make({}, dir / "none.qras"));
  EXPECT_FALSE(lib.Make({dir / "missing.tif"}, dir / "none.qras"));
  EXPECT_FALSE(fs::exists(dir / "none.qras"));  // nothing is written without an image
  EXPECT_FALSE(lib.make(nullptr, nullptr, nullptr, 0, nullptr, 0));

  WriteImage(dir / "good.tif", Pattern(50, 50), 0, 50, 1.0);
  std::ofstream(dir / "broken.tif") << "II*";
  std::ofstream(dir / "broken.tfw") << "1\n0\n0\n-1\n0\n50\n";
  EXPECT_TRUE(lib.Make({dir / "broken.tif", dir / "good.tif"}, dir / "one.qras"));
  // One path without quotes is the whole list.
  EXPECT_TRUE(lib.make(qel::test::Wide(dir / "good.tif").c_str(), qel::test::Wide(dir / "two.qras").c_str(),
                       nullptr, 0, nullptr, 0));
  // Numbered form: a number before each quoted path.
  const std::wstring numbered =
      L"1 \"" + qel::test::Wide(dir / "good.tif") + L"\" 2 \"" + qel::test::Wide(dir / "broken.tif") + L"\"";
  EXPECT_TRUE(
      lib.make(numbered.c_str(), qel::test::Wide(dir / "three.qras").c_str(), nullptr, 0, nullptr, 0));
}

TEST_F(BigRasterTest, CancellingStopsTheMakeAndLeavesNoFile) {
  WriteImage(dir / "c.tif", Pattern(600, 600), 0, 600, 1.0);
  auto cancel = [](std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                   double) -> std::uint32_t { return 0; };
  EXPECT_FALSE(lib.Make({dir / "c.tif"}, dir / "c.qras", 0, nullptr, 0, cancel));
  // The file was begun beside the output under a name of its own, and went with the cancel.
  EXPECT_EQ(FileNames(dir), (std::vector<std::string>{"c.tfw", "c.tif"}));
}

TEST_F(BigRasterTest, DamagedFilesDoNotOpen) {
  WriteImage(dir / "d.tif", Pattern(300, 200), 0, 200, 1.0);
  ASSERT_TRUE(lib.Make({dir / "d.tif"}, dir / "d.qras"));
  const std::string good = qel::test::ReadFile(dir / "d.qras");
  auto withBytes = [&](std::size_t at, const void* value, std::size_t size) {
    std::string s = good;
    std::memcpy(&s[at], value, size);
    return s;
  };
  const std::int32_t zero = 0, many = 40, huge = 0x7FFFFFFF, negative = -1;
  const std::uint32_t version3 = 3;
  const double nan = std::numeric_limits<double>::quiet_NaN(), minus = -1;
  const std::uint64_t outside = good.size();
  std::vector<std::string> damaged = {
      "QBX" + good.substr(3),      withBytes(3, &version3, 4), withBytes(15, &zero, 4),
      withBytes(15, &many, 4),     withBytes(51, &nan, 8),     withBytes(51, &minus, 8),
      withBytes(59, &zero, 4),     withBytes(323, &huge, 4),   withBytes(327, &negative, 4),
      withBytes(331, &outside, 8), good.substr(0, 300),        good.substr(0, 400),
  };
  // Columns without rows: nothing to hold, yet a walk over 2^31 - 1 columns.
  std::string columnsOnly = withBytes(323, &huge, 4);
  std::memcpy(&columnsOnly[327], &zero, 4);
  damaged.push_back(columnsOnly);
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    std::ofstream(dir / "bad.qras", std::ios::binary | std::ios::trunc) << damaged[i];
    EXPECT_EQ(lib.Open(dir / "bad.qras"), kNoId) << i;
  }
  EXPECT_EQ(lib.Open(dir / "missing.qras"), kNoId);
  EXPECT_EQ(lib.Open(dir / "d.qras"), 0u);  // failed opens used no id
  // A file cut inside the block data still opens, but the blocks beyond the end are refused.
  std::ofstream(dir / "cut.qras", std::ios::binary | std::ios::trunc) << good.substr(0, good.size() - 10);
  EXPECT_EQ(lib.Open(dir / "cut.qras"), kNoId);
}

TEST_F(BigRasterTest, NoCutOrChangedByteOfTheHeadersBreaksOpeningOrExporting) {
  WriteImage(dir / "m.tif", Pattern(300, 200), 0, 200, 1.0);
  ASSERT_TRUE(lib.Make({dir / "m.tif"}, dir / "m.qras"));
  const std::string good = qel::test::ReadFile(dir / "m.qras");
  const std::size_t headers = 323 + 8 + 96;
  std::vector<std::string> copies;
  for (std::size_t size = 0; size <= headers; size += 7) copies.push_back(good.substr(0, size));
  std::srand(11);
  for (int k = 0; k < 300; ++k) {
    std::string s = good;
    s[std::size_t(std::rand()) % headers] = char(std::rand());
    copies.push_back(s);
  }
  int opened = 0;
  for (const std::string& copy : copies) {
    std::ofstream(dir / "bad.qras", std::ios::binary | std::ios::trunc) << copy;
    const std::uint32_t id = lib.Open(dir / "bad.qras");
    if (id == kNoId) continue;
    ++opened;
    ASSERT_TRUE(lib.select(id));
    lib.Export(dir / "bad.tif", 0);
    EXPECT_TRUE(lib.close(static_cast<std::int32_t>(id)));
  }
  EXPECT_GT(opened, 0);  // changes in reserved bytes and pixels are harmless
}

TEST_F(BigRasterTest, OpenFilesHaveIdsAndACurrentOne) {
  WriteImage(dir / "r.tif", Pattern(300, 200), 0, 200, 1.0);
  ASSERT_TRUE(lib.Make({dir / "r.tif"}, dir / "r.qras"));
  EXPECT_EQ(lib.selected(), kNoId);
  EXPECT_FALSE(lib.constants(nullptr));
  ASSERT_EQ(lib.Open(dir / "r.qras"), 0u);
  ASSERT_EQ(lib.Open(dir / "r.qras"), 1u);
  EXPECT_EQ(lib.selected(), 0u);  // the first stays current
  const QelBigRaster::ViewParameters parameters;
  EXPECT_TRUE(lib.setViewParameters(&parameters));
  EXPECT_TRUE(lib.close(0));
  EXPECT_EQ(lib.selected(), kNoId);
  EXPECT_FALSE(lib.setViewParameters(&parameters));
  EXPECT_FALSE(lib.Export(dir / "none.tif", 0));
  EXPECT_FALSE(lib.close(0));
  EXPECT_FALSE(lib.select(kNoId));
  EXPECT_FALSE(lib.select(7));
  EXPECT_TRUE(lib.select(1));
  EXPECT_EQ(lib.selected(), 1u);
  EXPECT_FALSE(lib.setViewParameters(nullptr));

  // The statistics fit a buffer of exactly their length and no shorter one.
  std::vector<wchar_t> buffer(4096, L'x');
  ASSERT_TRUE(lib.statistics(buffer.data(), 4095));
  const std::wstring text(buffer.data());
  EXPECT_NE(text.find(L"Qras File Count: 1\r\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"File name: " + qel::test::Wide(dir / "r.qras") + L"\n    Used Memory: 0.00 B\n"),
            std::wstring::npos);
  std::vector<wchar_t> exact(text.size() + 1, L'x');
  EXPECT_TRUE(lib.statistics(exact.data(), int(text.size())));
  EXPECT_EQ(exact.back(), L'\0');
  std::vector<wchar_t> small(text.size(), L'x');
  EXPECT_FALSE(lib.statistics(small.data(), int(text.size()) - 1));
  EXPECT_EQ(small[0], L'x');
  EXPECT_FALSE(lib.statistics(buffer.data(), -1));
}

// Made again, smaller and elsewhere, under two open entries of the output: both export the new image from
// its own place, and the current file stays current.
TEST_F(BigRasterTest, MakingAgainOverOpenFilesExportsTheNewImage) {
  WriteImage(dir / "big.tif", Pattern(600, 400, 1), 1000, 2400, 1.0);
  ASSERT_TRUE(lib.Make({dir / "big.tif"}, dir / "m.qras"));
  const std::uint32_t first = lib.Open(dir / "m.qras"), second = lib.Open(dir / "m.qras");
  ASSERT_TRUE(lib.select(second));
  ASSERT_TRUE(lib.Export(dir / "before.tif", 0));
  const Image small = Pattern(130, 90, 7);
  WriteImage(dir / "small.tif", small, 5000, 6180, 2.0);
  ASSERT_TRUE(lib.Make({dir / "small.tif"}, dir / "m.qras"));
  EXPECT_EQ(lib.selected(), second);
  for (const std::uint32_t id : {second, first}) {
    ASSERT_TRUE(lib.select(id));
    const auto c = lib.Constants();
    EXPECT_EQ(c.range.minY, 6000);
    EXPECT_EQ(c.range.maxX, 5260);
    EXPECT_EQ(c.columns, 2);  // 130 x 90 pixels of 2 m
    EXPECT_EQ(c.rows, 1);
    ASSERT_TRUE(lib.Export(dir / "after.tif", 0));
    const Image out = ReadRgbTiff(dir / "after.tif");
    ASSERT_EQ(out.width, 256);
    ASSERT_EQ(out.height, 128);
    EXPECT_EQ(std::memcmp(out.At(129, 89), small.At(129, 89), 3), 0);
    EXPECT_TRUE(IsWhite(out.At(130, 90)));
    EXPECT_EQ(ReadWorldFile(dir / "after.tfw"), (std::vector<double>{2, 0, 0, -2, 5000, 6256}));
  }
}

TEST_F(BigRasterTest, ExportRangesWidenToWholeBlocks) {
  WriteImage(dir / "e.tif", Pattern(300, 200), 0, 200, 1.0);  // blocks of 128 m
  ASSERT_TRUE(lib.Make({dir / "e.tif"}, dir / "e.qras"));
  ASSERT_EQ(lib.Open(dir / "e.qras"), 0u);
  struct Case {
    QelBigRaster::Range range;
    bool ok = false;
    int width = 0, height = 0;
    double west = 0;
  };
  const double s = 128, nan = std::numeric_limits<double>::quiet_NaN();
  const double big = std::numeric_limits<double>::max();
  const Case cases[] = {
      {{s - 1e-9 * s / 2, 0, 2 * s + 1e-9 * s / 2, 10}, true, 128, 128, s},  // within 1e-9 of the edges
      {{s - 1e-8 * s, 0, 2 * s, 10}, true, 256, 128, 0},                     // 1e-8 below: one block more
      {{-300, -10, 500, 300}, true, 896, 512, -384},                         // beyond the grid: white there
      {{200, 0, 100, 10}, false, 0, 0, 0},                                   // inverted
      {{big, big, -big, -big}, true, 384, 256, 0},  // exactly the empty range: the whole level
      {{big, 0, -big, 10}, false, 0, 0, 0},         // inverted along x only
      {{nan, 0, 100, 10}, false, 0, 0, 0},
      {{0, 0, 1e300, 10}, false, 0, 0, 0},
      {{0, 0, 1e8, 1e8}, false, 0, 0, 0},  // more than a TIFF holds
  };
  for (const Case& k : cases) {
    const fs::path out = dir / "range.tif";
    fs::remove(out);
    ASSERT_EQ(lib.Export(out, 0, &k.range), k.ok) << k.range.minX;
    if (!k.ok) continue;
    const Image image = ReadRgbTiff(out);
    EXPECT_EQ(image.width, k.width);
    EXPECT_EQ(image.height, k.height);
    EXPECT_EQ(ReadWorldFile(dir / "range.tfw")[4], k.west);
  }
  const QelBigRaster::Range beyond{-300, -10, 500, 300};
  ASSERT_TRUE(lib.Export(dir / "wide.tif", 0, &beyond));
  const Image wide = ReadRgbTiff(dir / "wide.tif");
  ASSERT_EQ(wide.width, 896);
  EXPECT_TRUE(IsWhite(wide.At(10, 10)));
  EXPECT_EQ(std::memcmp(wide.At(384 + 5, 128 + 6), Pattern(300, 200).At(5, 6), 3), 0);
  EXPECT_FALSE(lib.exportToTiff(L"", 0, true, nullptr, nullptr));
}

TEST_F(BigRasterTest, TheOrthophotoComesBackInPlaceAsGdalReadsIt) {
  const fs::path ortho = qel::test::SharedFile("data/tiff/autzen_ortho.tif");
  QEL_REQUIRE_SHARED(ortho);
  if (std::system("gdal_translate --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "GDAL not at hand";
  const std::string source = GdalPixels(ortho, dir / "source.raw");
  ASSERT_EQ(source.size(), 1220u * 1132 * 3);

  // Whole, and cut into abutting tiles with their own world files.
  fs::copy_file(ortho, dir / "ortho.tif");
  fs::copy_file(fs::path(ortho).replace_extension(".tfw"), dir / "ortho.tfw");
  std::vector<fs::path> tiles;
  for (int x = 0; x < 1220; x += 500)
    for (int y = 0; y < 1132; y += 400) {
      tiles.push_back(dir / fmt::format("tile_{}_{}.tif", x, y));
      ASSERT_TRUE(Gdal(fmt::format("-co TFW=YES -srcwin {} {} {} {} '{}' '{}'", x, y, std::min(500, 1220 - x),
                                   std::min(400, 1132 - y), ortho.string(), tiles.back().string())));
    }
  for (const auto& [inputs, name] :
       {std::pair{std::vector<fs::path>{dir / "ortho.tif"}, "whole"}, std::pair{tiles, "tiled"}}) {
    const fs::path file = dir / (std::string(name) + ".qras"), out = dir / (std::string(name) + ".tif");
    ASSERT_TRUE(lib.Make(inputs, file)) << name;
    const std::uint32_t id = lib.Open(file);
    ASSERT_NE(id, kNoId);
    ASSERT_TRUE(lib.select(id));
    ASSERT_TRUE(lib.Export(out, 0));
    // The source's own corners, as GDAL places it, cut from the export.
    const fs::path cut = dir / (std::string(name) + "_cut.tif");
    ASSERT_TRUE(Gdal(fmt::format("-projwin 635990.428 850109.643 637210.428 848977.643 '{}' '{}'",
                                 out.string(), cut.string())));
    EXPECT_EQ(GdalPixels(cut, dir / (std::string(name) + "_cut.raw")), source) << name;
  }
}

}  // namespace
}  // namespace bigraster
