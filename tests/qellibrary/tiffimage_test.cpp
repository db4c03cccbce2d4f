#include "qellibrary/raster/tiffimage.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/log/log.h"
#include "support/support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

fs::path Fresh(const std::string& name) {
  const fs::path folder =
      test::TempDir() / "tiff" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(folder);
  return folder / name;
}

std::size_t ErrorLineCount() {
  const std::string log = test::ReadFile(LogFilePaths()[0]);
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

/// A raster whose every pixel differs: (x, y) gives (10 x + 1, 20 y + 2, x + y + 3).
Raster<QRGB> Pattern(int width, int height) {
  Raster<QRGB> raster;
  EXPECT_TRUE(raster.Create(TPoint2d<int>{width, height}));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      raster(x, y) = QRGB(std::uint8_t(10 * x + 1), std::uint8_t(20 * y + 2), std::uint8_t(x + y + 3));
  return raster;
}

/// Layout of a TIFF written by the test itself with libtiff, for the images our writer never makes.
struct Layout {
  std::uint32_t width = 20;
  std::uint32_t height = 12;
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint32_t tile = 0;  ///< Tile side; 0 writes strips.
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint32_t rowsPerStrip = 0;  ///< 0: libtiff's default.
};

/// Creates `path` with libtiff and sets the tags of `layout`; null when it cannot be created.
TIFF* CreateTiff(const fs::path& path, const Layout& layout) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) return nullptr;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, layout.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, layout.height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  if (layout.rowsPerStrip) TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
  if (layout.samples == 4 && layout.photometric == PHOTOMETRIC_RGB) {
    const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (layout.tile) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tile);
  }
  return tiff;
}

/// Writes an image whose sample s of pixel (x, y from the top) is sample(x, y, s).
void WriteTiff(const fs::path& path, const Layout& layout,
               const std::function<std::uint8_t(std::uint32_t, std::uint32_t, int)>& sample) {
  TIFF* tiff = CreateTiff(path, layout);
  ASSERT_NE(tiff, nullptr);
  const std::size_t bytes = layout.bits / 8;
  if (layout.tile) {
    std::vector<std::uint8_t> buffer(std::size_t(layout.tile) * layout.tile * layout.samples * bytes);
    for (std::uint32_t ty = 0; ty < layout.height; ty += layout.tile)
      for (std::uint32_t tx = 0; tx < layout.width; tx += layout.tile) {
        std::fill(buffer.begin(), buffer.end(), 0);
        for (std::uint32_t y = 0; y < layout.tile; ++y)
          for (std::uint32_t x = 0; x < layout.tile; ++x)
            for (int s = 0; s < layout.samples; ++s)
              buffer[((y * layout.tile + x) * layout.samples + s) * bytes] = sample(tx + x, ty + y, s);
        ASSERT_GE(TIFFWriteTile(tiff, buffer.data(), tx, ty, 0, 0), 0);
      }
  } else if (layout.planar == PLANARCONFIG_SEPARATE) {
    std::vector<std::uint8_t> line(layout.width);
    for (std::uint16_t s = 0; s < layout.samples; ++s)
      for (std::uint32_t y = 0; y < layout.height; ++y) {
        for (std::uint32_t x = 0; x < layout.width; ++x) line[x] = sample(x, y, s);
        ASSERT_EQ(TIFFWriteScanline(tiff, line.data(), y, s), 1);
      }
  } else {
    std::vector<std::uint8_t> line(std::size_t(layout.width) * layout.samples * bytes);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
      for (std::uint32_t x = 0; x < layout.width; ++x)
        for (int s = 0; s < layout.samples; ++s) line[(x * layout.samples + s) * bytes] = sample(x, y, s);
      ASSERT_EQ(TIFFWriteScanline(tiff, line.data(), y, 0), 1);
    }
  }
  TIFFClose(tiff);
}

std::uint8_t Smooth(std::uint32_t x, std::uint32_t y, int s) {
  return std::uint8_t(1 + 7 * x + 13 * y + 50 * s);
}

/// Writes the pattern of `width` x `height` pixels as `name` in the test's folder, placed by a world file
/// of square pixels of `pixel` metres from the north-west corner (`west`, `north`). Its path.
fs::path SavePlaced(const std::string& name, int width, int height, double pixel, double west, double north,
                    TiffImageHeader& header) {
  const fs::path image = Fresh(name);
  EXPECT_TRUE(SaveToTiff(Pattern(width, height), test::Wide(image)));
  header.pixelWidth = pixel;
  header.pixelHeight = pixel;
  header.extent.min = {west, north - height * pixel};
  header.extent.max = {west + width * pixel, north};
  EXPECT_TRUE(header.SaveWorldFile(test::Wide(image)));
  return image;
}

TiffImageHeader Loaded(const fs::path& path) {
  TiffImageHeader header;
  EXPECT_TRUE(header.LoadFromFile(test::Wide(path)));
  return header;
}

TEST(TiffImageHeader, PlacesTheImageByItsWorldFileAndFindsThePixelUnderAPosition) {
  const fs::path image = Fresh("photo.tif");
  ASSERT_TRUE(SaveToTiff(Pattern(100, 50), test::Wide(image)));
  WriteText(Fresh("photo.tfw"), "0.5\n0\n0\n-0.5\n1000\n2000\n");

  TiffImageHeader header = Loaded(image);
  EXPECT_EQ(header.worldFileRead, 1);
  EXPECT_EQ(header.worldFileFound, 1);
  EXPECT_EQ(header.title, L"photo");
  EXPECT_EQ(header.width, 100u);
  EXPECT_EQ(header.height, 50u);
  EXPECT_EQ(header.pixelHeight, 0.5);
  EXPECT_EQ(header.extent.min, (TPoint2d<double>{1000, 1975}));
  EXPECT_EQ(header.extent.max, (TPoint2d<double>{1050, 2000}));
  EXPECT_EQ(header.centre, (TPoint2d<double>{1025, 1987.5}));

  Raster<QRGBA> raster;
  ASSERT_TRUE(header.MakeAndReadRaster(raster));
  struct Case {
    TPoint2d<double> position;
    bool inside;
    TPoint2d<int> pixel;
  };
  const Case cases[] = {
      {{1000, 1975}, true, {0, 0}},                                   // the bottom-left pixel of the image
      {{1049.9, 1999.9}, true, {99, 49}}, {{1050, 1990}, false, {}},  // max x is outside
      {{1020, 2000}, false, {}},                                      // and so is max y
      {{999.99, 1980}, false, {}},        {{1e300, 1980}, false, {}}, {{std::nan(""), 1980}, false, {}},
  };
  for (const Case& c : cases) {
    QRGBA colour(1, 2, 3, 4);
    EXPECT_EQ(header.GetPixelAt(raster, c.position, colour), c.inside)
        << c.position.x << ", " << c.position.y;
    EXPECT_EQ(colour, c.inside ? raster(c.pixel.x, c.pixel.y) : QRGBA(1, 2, 3, 4));
  }
  QRGBA colour;
  EXPECT_FALSE(header.GetPixelAt(Raster<QRGBA>{}, {1000, 1975}, colour));
}

TEST(TiffImageHeader, ReadsWorldFilesAsTheyComeAndRefusesUnusablePlacements) {
  struct Case {
    const char* name;
    std::string worldFileName;  ///< Beside "image.tif".
    std::string text;
    std::uint8_t read;
    double pixelWidth;
  };
  const std::string longLine(300, '1');
  const Case cases[] = {
      {"six lines", "image.tfw", "2\n0\n0\n-3\n10\n20\n", 1, 2},
      {"CR LF and leading blanks", "image.tfw", "  2\r\n 0\r\n0\r\n  -3\r\n10\r\n20\r\n", 1, 2},
      {"no final line feed, a blank seventh line", "image.tfw", "2\n0\n0\n-3\n10\n20\n\n", 1, 2},
      {"upper-case extension", "image.TFW", "2\n0\n0\n-3\n10\n20", 1, 2},
      {"five lines", "image.tfw", "2\n0\n0\n-3\n10\n", 0, 2},
      {"a line without a number", "image.tfw", "pixel\n0\n0\n-3\n10\n20\n", 0, 0},
      {"not a number", "image.tfw", "nan\n0\n0\n-3\n10\n20\n", 0, std::nan("")},
      {"south-up", "image.tfw", "2\n0\n0\n3\n10\n20\n", 0, 2},
      {"a line of 300 characters", "image.tfw", "2\n0\n" + longLine + "\n-3\n10\n20\n", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Fresh(""));
    const fs::path image = Fresh("image.tif");
    ASSERT_TRUE(SaveToTiff(Pattern(4, 2), test::Wide(image)));
    WriteText(Fresh(c.worldFileName), c.text);
    const TiffImageHeader header = Loaded(image);
    EXPECT_EQ(header.worldFileFound, 1);
    EXPECT_EQ(header.worldFileRead, c.read);
    if (std::isnan(c.pixelWidth)) {
      EXPECT_TRUE(std::isnan(header.pixelWidth));
    } else {
      EXPECT_EQ(header.pixelWidth, c.pixelWidth);
    }
  }
}

TEST(TiffImageHeader, SeeksTheWorldFileOfABareNameInTheCurrentFolder) {
  const fs::path image = Fresh("bare.tif");
  ASSERT_TRUE(SaveToTiff(Pattern(4, 2), test::Wide(image)));
  WriteText(Fresh("bare.tfw"), "1\n0\n0\n-1\n0\n2\n");
  const fs::path before = fs::current_path();
  fs::current_path(image.parent_path());
  TiffImageHeader header;
  const bool loaded = header.LoadFromFile(L"bare.tif");
  fs::current_path(before);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(header.worldFileRead, 1);

  TiffImageHeader missing;
  EXPECT_FALSE(missing.LoadFromFile(test::Wide(Fresh("absent.tif"))));
  EXPECT_EQ(missing.worldFileFound, 0);
}

TEST(TiffImageHeader, WritesTheWorldFileItReads) {
  TiffImageHeader written;
  const fs::path image = SavePlaced("export.tif", 8, 4, 0.25, 500000.125, 4000000, written);
  EXPECT_EQ(test::ReadFile(Fresh("export.tfw")),
            "0.250000\n0.000000\n0.000000\n-0.250000\n500000.125000\n4000000.000000\n");
  const TiffImageHeader read = Loaded(image);
  EXPECT_EQ(read.worldFileRead, 1);
  EXPECT_EQ(read.extent, written.extent);
}

/// Runs a command and gives its standard output; empty when it cannot run.
std::string RunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    pclose(pipe);
  }
  return output;
}

TEST(SaveToTiff, WritesAnRgbImageTopRowFirstThatReadsBackWithAlpha255) {
  const fs::path image = Fresh("pattern.tif");
  const Raster<QRGB> raster = Pattern(3, 2);
  ASSERT_TRUE(SaveToTiff(raster, test::Wide(image)));

  Raster<QRGBA> back;
  TiffImageHeader header = Loaded(image);
  ASSERT_TRUE(header.ReadRaster(back));
  ASSERT_EQ(back.size, raster.size);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const QRGB p = raster(x, y);
      EXPECT_EQ(back(x, y), QRGBA(p.red, p.green, p.blue, 255)) << x << ", " << y;
    }

  // A reader that is not ours sees row 1 of the raster at its top.
  const std::string seen =
      RunCommand("identify -format '%w %h %z %[channels] %C %[pixel:p{0,0}] %[pixel:p{2,1}]' '" +
                 image.string() + "' 2>&1");
  if (seen.empty() || seen.find("not found") != std::string::npos) GTEST_SKIP() << "identify is not at hand";
  const QRGB top = raster(0, 1), bottom = raster(2, 0);
  EXPECT_EQ(seen, fmt::format("3 2 8 srgb None srgb({},{},{}) srgb({},{},{})", top.red, top.green, top.blue,
                              bottom.red, bottom.green, bottom.blue));
}

TEST(SaveToTiff, GdalPlacesTheImageByTheWorldFileWrittenBesideIt) {
  TiffImageHeader header;
  const fs::path image = SavePlaced("placed.tif", 30, 20, 0.5, 500000, 4000000, header);
  const std::string info = RunCommand("gdalinfo '" + image.string() + "' 2>&1");
  if (info.find("Driver:") == std::string::npos) GTEST_SKIP() << "gdalinfo is not at hand";
  EXPECT_NE(info.find("Size is 30, 20"), std::string::npos) << info;
  EXPECT_NE(info.find("Pixel Size = (0.500000000000000,-0.500000000000000)"), std::string::npos) << info;
  // GDAL reads lines 5 and 6 as the centre of the top-left pixel; here they are its corner.
  EXPECT_NE(info.find("Origin = (499999.750000000000000,4000000.250000000000000)"), std::string::npos)
      << info;
}

TEST(SaveToTiff, RefusesRastersThatDoNotMatchTheImage) {
  const fs::path image = Fresh("never.tif");
  Raster<QRGB> negative;
  negative.size = {-1, 5};
  EXPECT_FALSE(SaveToTiff(negative, test::Wide(image)));
  EXPECT_FALSE(fs::exists(image));

  TiffImageHeader header;
  header.width = 4;
  header.height = 4;
  EXPECT_FALSE(header.SaveToFile(Pattern(4, 2), test::Wide(image)));
  EXPECT_FALSE(fs::exists(image));
  EXPECT_FALSE(SaveToTiff(Raster<QRGB>{}, test::Wide(image)));
}

TEST(ReadRaster, TiledAndStripCopiesLoadAlike) {
  for (const std::uint16_t samples : {3, 4}) {
    SCOPED_TRACE(samples);
    Layout layout;  // 20 x 12 in 16 x 16 tiles: partial edge tiles in both directions
    layout.samples = samples;
    const fs::path strips = Fresh("strips.tif"), tiles = Fresh("tiles.tif");
    WriteTiff(strips, layout, Smooth);
    layout.tile = 16;
    WriteTiff(tiles, layout, Smooth);
    Raster<QRGBA> fromStrips, fromTiles;
    ASSERT_TRUE(Loaded(strips).MakeAndReadRaster(fromStrips));
    ASSERT_TRUE(Loaded(tiles).MakeAndReadRaster(fromTiles));
    ASSERT_EQ(fromTiles.size, (TPoint2d<int>{20, 12}));
    EXPECT_TRUE(std::equal(fromStrips.begin(), fromStrips.end(), fromTiles.begin()));
    // Row 0 is the bottom: image row 11 from the top.
    EXPECT_EQ(fromTiles(19, 0), QRGBA(Smooth(19, 11, 0), Smooth(19, 11, 1), Smooth(19, 11, 2),
                                      samples == 4 ? Smooth(19, 11, 3) : 255));
  }
}

TEST(ReadRaster, OpaqueBlackInTilesGivesTheDefaultPixelAlsoInAReusedRaster) {
  Layout layout;
  layout.tile = 16;
  auto withBlack = [](std::uint32_t x, std::uint32_t y, int s) -> std::uint8_t {
    return x == 2 && y == 0 ? 0 : Smooth(x, y, s);
  };
  const fs::path first = Fresh("first.tif"), second = Fresh("second.tif");
  WriteTiff(first, layout, Smooth);
  WriteTiff(second, layout, withBlack);

  Raster<QRGBA> fresh;
  ASSERT_TRUE(Loaded(second).MakeAndReadRaster(fresh));
  EXPECT_EQ(fresh(2, 11), QRGBA());

  Raster<QRGBA> reused;
  ASSERT_TRUE(Loaded(first).MakeAndReadRaster(reused));
  ASSERT_TRUE(Loaded(second).ReadRaster(reused));
  EXPECT_EQ(reused(2, 11), QRGBA());
  EXPECT_EQ(reused(3, 11), fresh(3, 11));

  layout.samples = 4;  // black that is not opaque is a pixel
  const fs::path clear = Fresh("clear.tif");
  WriteTiff(clear, layout,
            [](std::uint32_t x, std::uint32_t y, int) -> std::uint8_t { return x == 2 && y == 0 ? 0 : 9; });
  ASSERT_TRUE(Loaded(clear).ReadRaster(reused));
  EXPECT_EQ(reused(2, 11), QRGBA(0, 0, 0, 0));
}

TEST(ReadRaster, RefusesLayoutsItWouldMisreadWithALoggedReason) {
  struct Case {
    const char* name;
    Layout layout;
  };
  const Case cases[] = {
      {"16 bits", {.bits = 16}},
      {"grey", {.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK}},
      {"grey tiles", {.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK, .tile = 16}},
      {"grey and alpha", {.samples = 2, .photometric = PHOTOMETRIC_MINISBLACK}},
      {"separate planes", {.planar = PLANARCONFIG_SEPARATE}},
      {"CMYK", {.samples = 4, .photometric = PHOTOMETRIC_SEPARATED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = Fresh("refused.tif");
    WriteTiff(path, c.layout, Smooth);
    const TiffImageHeader header = Loaded(path);
    EXPECT_EQ(header.sizeHeld, 1);
    EXPECT_EQ(header.readable, 0);
    Raster<QRGBA> raster;
    const std::size_t before = ErrorLineCount();
    EXPECT_FALSE(header.MakeAndReadRaster(raster));
    EXPECT_GT(ErrorLineCount(), before);
    // Refused before any raster is sized for it: an empty one stays empty, one held for another image keeps
    // its size.
    EXPECT_TRUE(raster.IsEmpty());
    ASSERT_TRUE(raster.Create(TPoint2d<int>{3, 2}));
    EXPECT_FALSE(header.ReadRaster(raster));
    EXPECT_EQ(raster.size, (TPoint2d<int>{3, 2}));
  }
}

TEST(ReadRaster, FailsOnDamagedFilesAndOnAHeaderOfAnotherSize) {
  Layout layout;
  layout.width = 64;
  layout.height = 64;
  layout.compression = COMPRESSION_ADOBE_DEFLATE;
  layout.rowsPerStrip = 8;
  const fs::path path = Fresh("damaged.tif");
  WriteTiff(path, layout, Smooth);
  TiffImageHeader header = Loaded(path);
  const std::string intact = test::ReadFile(path);

  // Strip 3 overwritten: rows 24 to 31 cannot be decoded.
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  const std::uint64_t* offsets = nullptr;
  ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets));
  const std::uint64_t strip3 = offsets[3];
  TIFFClose(tiff);
  std::string damaged = intact;
  std::fill_n(damaged.begin() + std::ptrdiff_t(strip3), 16, '\xff');
  WriteText(path, damaged);
  Raster<QRGBA> raster;
  const std::size_t before = ErrorLineCount();
  EXPECT_FALSE(header.ReadRaster(raster));
  EXPECT_GT(ErrorLineCount(), before);

  // Cut short: libtiff writes the directory last, so the file no longer opens.
  WriteText(path, intact.substr(0, intact.size() / 2));
  EXPECT_FALSE(header.ReadRaster(raster));

  WriteText(path, intact);
  EXPECT_TRUE(header.ReadRaster(raster));
  header.width = 32;
  EXPECT_FALSE(header.ReadRaster(raster));
}

// Writers of sparse files leave blocks without pixels out, with byte count 0: such a strip or tile reads as
// zeros, and the rest of the image as written. An image that states a strip its tables do not list keeps its
// place in a list and fails its read.
TEST(ReadRaster, StripsAndTilesLeftEmptyReadAsZerosAndDamagedImagesFailTheirRead) {
  const struct {
    const char* what = nullptr;
    std::uint32_t tile = 0;  ///< 0: strips of 8 rows.
    std::uint16_t samples = 0;
    QRGBA empty;  ///< What the rows of the empty block read as.
  } rows[] = {
      {"RGB strips", 0, 3, {0, 0, 0, 255}},
      {"RGBA strips", 0, 4, {0, 0, 0, 0}},
      {"RGB tiles, whose opaque black is no data", 16, 3, QRGBA{}},
      {"RGBA tiles", 16, 4, {0, 0, 0, 0}},
  };
  constexpr std::uint32_t kSide = 32, kEmpty = 2;  // block 2: rows 16 to 23, or the tile at (0, 16)
  auto inEmpty = [](std::uint32_t tile, std::uint32_t x, std::uint32_t y) {
    return tile ? x < 16 && y >= 16 : y >= 16 && y < 24;
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path path = Fresh(fmt::format("sparse{}{}.tif", row.tile, row.samples));
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, row.samples);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    if (row.samples == 4) {
      const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const std::uint32_t blockWidth = row.tile ? row.tile : kSide, blockRows = row.tile ? row.tile : 8;
    if (row.tile) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, row.tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, row.tile);
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, blockRows);
    }
    const std::uint32_t blocks = row.tile ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    ASSERT_EQ(blocks, 4u);
    std::vector<std::uint8_t> data(std::size_t(blockWidth) * blockRows * row.samples);
    for (std::uint32_t b = 0; b < blocks; ++b) {
      if (b == kEmpty) continue;  // never written: libtiff stores offset 0 and byte count 0
      const std::uint32_t x0 = row.tile ? (b % 2) * row.tile : 0, y0 = row.tile ? (b / 2) * row.tile : 8 * b;
      for (std::uint32_t y = 0; y < blockRows; ++y)
        for (std::uint32_t x = 0; x < blockWidth; ++x)
          for (int c = 0; c < row.samples; ++c)
            data[(std::size_t(y) * blockWidth + x) * row.samples + c] =
                c == 3 ? 255 : Smooth(x0 + x, y0 + y, c);
      const auto size = static_cast<tmsize_t>(data.size());
      ASSERT_EQ(row.tile ? TIFFWriteEncodedTile(tiff, b, data.data(), size)
                         : TIFFWriteEncodedStrip(tiff, b, data.data(), size),
                size);
    }
    TIFFClose(tiff);

    const TiffImageHeader header = Loaded(path);
    EXPECT_EQ(header.sizeHeld, 1);
    Raster<QRGBA> raster;
    ASSERT_TRUE(header.ReadRaster(raster)) << test::ErrorLogText();
    int wrong = 0;
    for (std::uint32_t y = 0; y < kSide; ++y)
      for (std::uint32_t x = 0; x < kSide; ++x) {
        const QRGBA expected = inEmpty(row.tile, x, y)
                                   ? row.empty
                                   : QRGBA(Smooth(x, y, 0), Smooth(x, y, 1), Smooth(x, y, 2), 255);
        wrong += raster[raster.GetIndex({int(x), int(kSide - 1 - y)})] == expected ? 0 : 1;
      }
    EXPECT_EQ(wrong, 0);
  }

  // Damaged: the image states 40 rows, a fifth strip, where its tables list four.
  Layout layout;
  layout.width = layout.height = kSide;
  layout.rowsPerStrip = 8;
  const fs::path far = Fresh("taller.tif");
  WriteTiff(far, layout, Smooth);
  test::RestateTiffTag(far, TIFFTAG_IMAGELENGTH, 40);
  {
    const TiffImageHeader header = Loaded(far);
    EXPECT_EQ(header.sizeHeld, 0);
    EXPECT_EQ(header.height, 40u);
    Raster<QRGBA> raster;
    const std::size_t before = ErrorLineCount();
    EXPECT_FALSE(header.ReadRaster(raster));
    EXPECT_GE(ErrorLineCount(), before + 2) << "the reason and the read's line";
  }
}

/// Writes an RGB image of `layout` of which only the first `stored` tiles or strips are written, each of
/// one colour, the rest left empty with byte count 0 as writers of sparse files do.
void WriteSparse(const fs::path& path, const Layout& layout, std::uint32_t stored) {
  TIFF* tiff = CreateTiff(path, layout);
  ASSERT_NE(tiff, nullptr);
  const bool tiled = layout.tile != 0;
  ASSERT_EQ(TIFFWriteCheck(tiff, tiled, "sparse"), 1);  // lays out the tables of every block
  std::vector<std::uint8_t> block(
      tiled ? std::size_t(TIFFTileSize64(tiff)) : std::size_t(TIFFStripSize64(tiff)), 90);
  for (std::uint32_t b = 0; b < stored; ++b) {
    const auto size = static_cast<tmsize_t>(block.size());
    ASSERT_EQ(tiled ? TIFFWriteEncodedTile(tiff, b, block.data(), size)
                    : TIFFWriteEncodedStrip(tiff, b, block.data(), size),
              size);
  }
  TIFFClose(tiff);
}

// An empty block stores nothing and reads as zeros: an image that stores at least one block is held, however
// many it leaves empty, and one that stores none holds no pixel. What a held image costs is its raster, sized
// after the memory check as a dense image's (below). Only the tags are read: none of these rasters is made.
TEST(TiffImageHeader, AnImageThatStoresAnyBlockIsHeldWhateverItLeavesEmpty) {
  const struct {
    const char* what;
    std::uint32_t side, tile;
    bool tiled;
    std::uint32_t stored;
    std::uint16_t compression;
    bool held;
  } rows[] = {
      {"16,384 x 16,384 in 256 empty tiles (2,200 bytes)", 16384, 1024, true, 0, COMPRESSION_NONE, false},
      {"65,536 x 65,536 in 4,096 empty tiles (33 KB)", 65536, 1024, true, 0, COMPRESSION_NONE, false},
      {"16,384 x 16,384 in 256 empty strips", 16384, 64, false, 0, COMPRESSION_NONE, false},
      {"four uniform Deflate tiles of 3 MiB and 252 empty ones", 16384, 1024, true, 4,
       COMPRESSION_ADOBE_DEFLATE, true},
      {"one uniform Deflate tile and 4,095 empty ones, 12 GiB in all", 65536, 1024, true, 1,
       COMPRESSION_ADOBE_DEFLATE, true},
      {"four stored tiles of 3 MiB and 252 empty ones: a sparse mosaic", 16384, 1024, true, 4,
       COMPRESSION_NONE, true},
      {"one Deflate tile and 63 empty ones, 12 MiB in all", 2048, 256, true, 1, COMPRESSION_ADOBE_DEFLATE,
       true},
      {"one Deflate strip and 255 empty ones, 12 MiB in all", 2048, 8, false, 1, COMPRESSION_ADOBE_DEFLATE,
       true},
      {"four Deflate strips of 8,192 rows and 124 empty ones", 8192, 64, false, 4, COMPRESSION_ADOBE_DEFLATE,
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path path = Fresh("sparse.tif");
    Layout layout{.width = row.side, .height = row.side, .compression = row.compression};
    (row.tiled ? layout.tile : layout.rowsPerStrip) = row.tile;
    WriteSparse(path, layout, row.stored);
    const TiffImageHeader header = Loaded(path);
    EXPECT_EQ(header.width, row.side);
    EXPECT_EQ(header.sizeHeld, row.held ? 1 : 0);
    EXPECT_EQ(header.readable, header.sizeHeld);
  }
}

/// What MakeAndReadRaster did with `available` bytes of memory pretended: its answer, whether the raster
/// stayed empty, how many message boxes it showed and the error log's lines that it wrote.
struct PretendedRead {
  bool read = false;
  bool empty = false;
  std::size_t boxes = 0;
  std::string lines;
};
PretendedRead MakeAndReadIn(const TiffImageHeader& header, std::uint64_t available) {
  platform::testing::CaptureMessageBoxes boxes;
  platform::testing::PretendAvailableMemory(available);
  Raster<QRGBA> raster;
  const std::size_t before = test::ErrorLogText().size();
  PretendedRead result;
  result.read = header.MakeAndReadRaster(raster);
  platform::testing::PretendAvailableMemory(std::nullopt);
  result.empty = raster.IsEmpty();
  result.boxes = boxes.Boxes().size();
  result.lines = test::ErrorLogText().substr(before);
  return result;
}

// A sparse image costs what a dense one of its size costs, and the same memory check binds it: 8,192 x 8,192
// pixels in four stored Deflate tiles of 1,024 (a file of 13 KB) read whole into 256 MiB where that fits, and
// are refused with the array's line, before anything is decoded, where it does not.
TEST(ReadRaster, ASparseImageIsReadWholeWhereItsRasterFitsTheMemory) {
  const fs::path path = Fresh("sparse-mosaic.tif");
  WriteSparse(path, {.width = 8192, .height = 8192, .tile = 1024, .compression = COMPRESSION_ADOBE_DEFLATE},
              4);
  const TiffImageHeader header = Loaded(path);
  ASSERT_EQ(header.readable, 1);
  {
    const PretendedRead refused = MakeAndReadIn(header, std::uint64_t{128} << 20);
    EXPECT_FALSE(refused.read);
    EXPECT_TRUE(refused.empty);
    EXPECT_NE(refused.lines.find("Trying make array"), std::string::npos) << refused.lines;
    EXPECT_NE(refused.lines.find("MakeAndReadRaster 171"), std::string::npos) << refused.lines;
  }
  Raster<QRGBA> raster;
  ASSERT_TRUE(header.ReadRaster(raster)) << test::ErrorLogText();
  ASSERT_EQ(raster.size, (TPoint2d<int>{8192, 8192}));
  // Tiles 0 to 3 are the top row's first four, written as 90s; the tiles left empty read as no data, the
  // default grey of a tiled RGB image.
  EXPECT_EQ(raster(0, 8191), QRGBA(90, 90, 90, 255));
  EXPECT_EQ(raster(4095, 7168), QRGBA(90, 90, 90, 255));
  EXPECT_EQ(raster(4096, 8191), QRGBA{});
  EXPECT_EQ(raster(0, 0), QRGBA{});
  EXPECT_EQ(raster(8191, 0), QRGBA{});
}

/// An uncompressed RGB image of `side` x `side` pixels in strips of one row, whose `side` offsets all name
/// the one row of 90s that the file stores.
void WriteSharedStrips(const fs::path& path, std::uint32_t side) {
  std::string s = "II";
  auto put = [&s](std::uint32_t v, int bytes) { s.append(reinterpret_cast<const char*>(&v), bytes); };
  constexpr std::uint16_t kEntries = 10;
  const std::uint32_t bits = 8 + 2 + 12 * kEntries + 4, offsets = bits + 6, counts = offsets + 4 * side,
                      data = counts + 4 * side, row = side * 3;
  put(42, 2);
  put(8, 4);
  put(kEntries, 2);
  for (const auto& [tag, type, count, value] :
       std::vector<std::array<std::uint32_t, 4>>{{256, 4, 1, side},
                                                 {257, 4, 1, side},
                                                 {258, 3, 3, bits},
                                                 {259, 3, 1, 1},
                                                 {262, 3, 1, 2},
                                                 {273, 4, side, offsets},
                                                 {277, 3, 1, 3},
                                                 {278, 4, 1, 1},
                                                 {279, 4, side, counts},
                                                 {284, 3, 1, 1}}) {
    put(tag, 2), put(type, 2), put(count, 4), put(value, 4);
  }
  put(0, 4);
  for (int i = 0; i < 3; ++i) put(8, 2);
  for (std::uint32_t r = 0; r < side; ++r) put(data, 4);
  for (std::uint32_t r = 0; r < side; ++r) put(row, 4);
  s.append(row, '\x5a');
  WriteText(path, s);
}

// Strips that share their bytes hold them once: 16,384 rows that name one stored row are a file of 176 KB,
// not the 768 MiB of pixels that they state, and uncompressed they cannot decode to more than the file.
TEST(TiffImageHeader, StripsThatShareTheirBytesHoldNoMoreThanTheFile) {
  const fs::path path = Fresh("shared.tif");
  WriteSharedStrips(path, 16384);
  const TiffImageHeader header = Loaded(path);
  EXPECT_EQ(header.width, 16384u);
  EXPECT_EQ(header.sizeHeld, 0);
}

// MakeAndReadRaster sizes the raster to the header's size only once the file's data are known to hold it:
// the fuzzer's seed of 128 x 128 pixels stating 40,000 x 40,000 would ask 6.4 GB, the empty tiles 1 GiB.
// With little memory pretended, a sizing before the check would show as a refused array and its box.
TEST(ReadRaster, MakeAndReadRasterChecksTheImageBeforeItSizesTheRaster) {
  const fs::path seed = Fresh("stated-size.tif"), empty = Fresh("empty.tif");
  ASSERT_TRUE(SaveToTiff(Pattern(128, 128), test::Wide(seed)));
  test::RestateTiffTag(seed, TIFFTAG_IMAGEWIDTH, 40000);
  test::RestateTiffTag(seed, TIFFTAG_IMAGELENGTH, 40000);
  WriteSparse(empty, {.width = 16384, .height = 16384, .tile = 1024}, 0);
  for (const fs::path& path : {seed, empty}) {
    SCOPED_TRACE(path.filename().string());
    const TiffImageHeader header = Loaded(path);
    EXPECT_EQ(header.readable, 0);
    const PretendedRead refused = MakeAndReadIn(header, std::uint64_t{256} << 20);
    EXPECT_FALSE(refused.read);
    EXPECT_TRUE(refused.empty);
    EXPECT_EQ(refused.boxes, 0u);
    EXPECT_NE(refused.lines.find("qel::HoldsStatedImage"), std::string::npos) << refused.lines;
    EXPECT_EQ(refused.lines.find("MakeAndReadRaster"), std::string::npos) << refused.lines;
  }
}

TEST(ReadRaster, UniformImagesReadWhateverTheirCodecCompressesThemTo) {
  // One strip of one colour: the most that each codec packs into a byte, which the check of the stated size
  // against the stored bytes must still allow.
  for (const std::uint16_t compression : {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW,
                                          COMPRESSION_ADOBE_DEFLATE, COMPRESSION_JPEG}) {
    if (!TIFFIsCODECConfigured(compression)) continue;
    SCOPED_TRACE(compression);
    Layout layout;
    layout.width = layout.height = 1024;
    layout.rowsPerStrip = 1024;
    layout.compression = compression;
    const fs::path path = Fresh("uniform.tif");
    WriteTiff(path, layout, [](std::uint32_t, std::uint32_t, int s) { return std::uint8_t(40 + 60 * s); });
    Raster<QRGBA> raster;
    ASSERT_TRUE(Loaded(path).MakeAndReadRaster(raster));
    const QRGBA p = raster(512, 512);
    EXPECT_NEAR(p.red, 40, 2);
    EXPECT_NEAR(p.green, 100, 2);
    EXPECT_NEAR(p.blue, 160, 2);
  }
}

/// The numbers of one field of a sample's entry in the figures file: "sampleSums": [1, 2, 3] or "width": 4.
std::vector<double> Figures(const std::string& json, const std::string& file, const std::string& field) {
  const std::size_t entry = json.find("\"tiff/" + file + "\"");
  if (entry == std::string::npos) return {};
  const std::size_t end = json.find('}', entry);
  const std::string object = json.substr(entry, end - entry);
  std::smatch match;
  if (!std::regex_search(object, match, std::regex("\"" + field + "\":\\s*(\\[[^\\]]*\\]|[-0-9.eE+]+)")))
    return {};
  std::vector<double> numbers;
  const std::string list = match[1];
  const std::regex number("[-0-9.eE+]+");
  for (std::sregex_iterator it(list.begin(), list.end(), number), last; it != last; ++it)
    numbers.push_back(std::stod(it->str()));
  return numbers;
}

/// The channels of a pixel as the figures list them (three for RGB, four with alpha).
std::vector<double> Channels(const QRGBA& p, std::size_t count) {
  std::vector<double> channels = {double(p.red), double(p.green), double(p.blue), double(p.alpha)};
  channels.resize(count);
  return channels;
}

TEST(ReadRaster, SampleImagesGiveTheirFiguresOrAreRefused) {
  const fs::path figuresFile = test::SharedFile("data/expected.json");
  QEL_REQUIRE_SHARED(figuresFile);
  const std::string json = test::ReadFile(figuresFile);
  struct Case {
    const char* file;
    bool read;
    bool tiled;           ///< Opaque black reads as the default grey.
    double sumTolerance;  ///< Relative; JPEG decoders differ slightly.
  };
  const Case cases[] = {
      {"autzen_ortho.tif", true, false, 0},
      {"toronto.tif", true, false, 0},
      {"land_shallow_topo_2048.tif", true, false, 0},
      {"rgb-3c-8b.tiff", true, false, 0},
      {"32bpp-None.tiff", true, false, 0},
      {"rgb_lzw.tif", true, true, 0},
      {"goes.tif", true, true, 0.01},
      {"alpha.tif", true, true, 0.01},
      {"rgb.tif", false, false, 0},
      {"raster.tif", false, false, 0},
      {"grey.tif", false, false, 0},
      {"grey_rot.tif", false, false, 0},
      {"rgb16.tif", false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = test::SharedFile(std::string("data/tiff/") + c.file);
    ASSERT_FALSE(path.empty());
    TiffImageHeader header = Loaded(path);
    EXPECT_EQ(
        (std::vector<double>{double(header.width), double(header.height)}),
        (std::vector<double>{Figures(json, c.file, "width").at(0), Figures(json, c.file, "height").at(0)}));
    const std::vector<double> world = Figures(json, c.file, "worldFile");
    if (world.empty()) {
      EXPECT_EQ(header.worldFileRead, 0);
    } else {
      EXPECT_EQ(header.worldFileRead, 1);
      EXPECT_EQ((std::vector<double>{header.pixelWidth, header.rotation1, header.rotation2,
                                     -header.pixelHeight, header.extent.min.x, header.extent.max.y}),
                world);
    }

    Raster<QRGBA> raster;
    const std::size_t before = ErrorLineCount();
    const bool read = header.MakeAndReadRaster(raster);
    EXPECT_EQ(read, c.read);
    if (!read) {
      EXPECT_GT(ErrorLineCount(), before) << "refused without a reason";
      continue;
    }
    const std::vector<double> sums = Figures(json, c.file, "sampleSums");
    const std::size_t channels = sums.size();
    ASSERT_TRUE(channels == 3 || channels == 4);
    // What the image holds, with the tiled images' "no data" grey taken back to black.
    auto original = [&](int x, int y) {
      const QRGBA p = raster(x, y);
      return c.tiled && p == QRGBA() ? QRGBA(0, 0, 0, 255) : p;
    };
    std::vector<double> total(channels, 0);
    for (int y = 0; y < raster.size.y; ++y)
      for (int x = 0; x < raster.size.x; ++x) {
        const std::vector<double> p = Channels(original(x, y), channels);
        for (std::size_t i = 0; i < channels; ++i) total[i] += p[i];
      }
    for (std::size_t i = 0; i < channels; ++i) EXPECT_NEAR(total[i], sums[i], sums[i] * c.sumTolerance) << i;

    // Row 0 is the bottom: the image's top-left pixel is raster pixel (0, height − 1).
    const int w = raster.size.x, h = raster.size.y;
    const double pixelTolerance = c.sumTolerance ? 3 : 0;
    const std::pair<const char*, QRGBA> pixels[] = {{"topLeft", original(0, h - 1)},
                                                    {"centre", original(w / 2, h - 1 - h / 2)},
                                                    {"bottomRight", original(w - 1, 0)}};
    for (const auto& [name, pixel] : pixels) {
      const std::vector<double> expected = Figures(json, c.file, name);
      const std::vector<double> actual = Channels(pixel, channels);
      ASSERT_EQ(expected.size(), channels) << name;
      for (std::size_t i = 0; i < channels; ++i)
        EXPECT_NEAR(actual[i], expected[i], pixelTolerance) << name << " " << i;
    }
  }
}

}  // namespace
}  // namespace qel
