// What the make takes from an image is what its read gives: a sparse image, which stores some of its tiles or
// strips and leaves the others empty, is made whole as GDAL reads it, and an image whose read fails lays out
// nothing, whatever its tags promised. The images are written with libtiff, as other software writes them.

#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/failurelines.h"

namespace bigraster {
namespace {

/// How an image is stored: tiled when `tile` is set, else in strips of `rows` rows.
struct Storage {
  std::uint32_t side = 128;
  std::uint32_t tile = 0;
  std::uint32_t rows = 0;
  std::uint16_t compression = COMPRESSION_NONE;
};

/// A colour of pixel (x, y from the top) that varies smoothly, as photographs do, and is never black.
std::uint8_t Sample(std::uint32_t x, std::uint32_t y, int channel) {
  return static_cast<std::uint8_t>(channel == 0 ? 40 + (x * 3 + y) % 200 : channel == 1 ? 30 + y % 210 : 120);
}

/// Writes an 8-bit RGB image with libtiff, JPEG-coded as YCbCr when asked so, and its world file: pixels of
/// 1 with the north-west corner at (`minX`, `maxY`). Only the blocks that `stored` takes are written; the
/// others keep byte count 0, as writers of sparse files leave them.
void WriteTiff(const fs::path& path, const Storage& storage, double minX, double maxY,
               const std::function<bool(std::uint32_t)>& stored) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, storage.side);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, storage.side);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, storage.compression);
  if (storage.compression == COMPRESSION_JPEG) {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 80);
  } else {
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  }
  const bool tiled = storage.tile != 0;
  if (tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, storage.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, storage.tile);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, storage.rows);
  }
  ASSERT_EQ(TIFFWriteCheck(tiff, tiled, "sparse"), 1);  // lays out the tables of every block
  const std::uint32_t width = tiled ? storage.tile : storage.side,
                      height = tiled ? storage.tile : storage.rows;
  const std::uint32_t across = tiled ? (storage.side + storage.tile - 1) / storage.tile : 1;
  const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  std::vector<std::uint8_t> data(std::size_t(width) * height * 3);
  for (std::uint32_t b = 0; b < blocks; ++b) {
    if (!stored(b)) continue;
    const std::uint32_t x0 = (b % across) * width, y0 = (b / across) * height;
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) data[(std::size_t(y) * width + x) * 3 + c] = Sample(x0 + x, y0 + y, c);
    const auto size = static_cast<tmsize_t>(data.size());
    ASSERT_GT(tiled ? TIFFWriteEncodedTile(tiff, b, data.data(), size)
                    : TIFFWriteEncodedStrip(tiff, b, data.data(), size),
              0);
  }
  TIFFClose(tiff);
  fs::path world = path;
  std::ofstream(world.replace_extension(".tfw")) << fmt::format("1\n0\n0\n-1\n{}\n{}\n", minX, maxY);
}

/// Overwrites the first bytes of every stored block, so that no codec can decode them while every tag and
/// byte count stays as it was.
void DamageEveryBlock(const fs::path& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  ASSERT_NE(tiff, nullptr);
  std::vector<std::uint64_t> offsets(TIFFNumberOfStrips(tiff));
  for (std::uint32_t b = 0; b < offsets.size(); ++b) offsets[b] = TIFFGetStrileOffset(tiff, b);
  TIFFClose(tiff);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  for (const std::uint64_t offset : offsets) {
    file.seekp(static_cast<std::streamoff>(offset));
    file.write("\xff\xff\xff\xff", 4);
  }
}

// A corridor orthophoto as a GIS writes it: 8,192 x 8,192 pixels of which 32 tiles of 256 (JPEG, YCbCr)
// are stored and 992 left empty, or 4 Deflate strips of 128. Each is made whole: every level-0 block, the
// stored pixels as GDAL reads them, the empty ones as no data.
TEST(BigRasterImageReads, ASparseImageIsMadeWholeWithItsStoredPixelsAsGdalReadsThem) {
  BigRaster lib;
  if (!lib.Loaded()) GTEST_SKIP() << "libQelBigRaster.so not built";
  const bool gdal = std::system("gdal_translate --version > /dev/null 2>&1") == 0;
  const struct {
    const char* what;
    Storage storage;
    std::function<bool(std::uint32_t)> stored;
    std::uint32_t column, row;  ///< The top-left pixel of a stored block of 256 x 256 pixels.
  } rows[] = {
      {"JPEG tiles, 32 of 1,024 stored",
       {8192, 256, 0, COMPRESSION_JPEG},
       [](std::uint32_t t) { return t % 33 == 0 && t < 33 * 32; },
       256,
       256},
      {"Deflate strips of 64 rows, 4 of 128 stored",
       {8192, 0, 64, COMPRESSION_ADOBE_DEFLATE},
       [](std::uint32_t s) { return s < 4; },
       512,
       0},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = qel::test::TestFolder() / std::to_string(index++);
    fs::create_directories(dir);
    constexpr double kMinX = 500000, kMaxY = 4008192;
    WriteTiff(dir / "corridor.tif", row.storage, kMinX, kMaxY, row.stored);
    ASSERT_TRUE(lib.Make({dir / "corridor.tif"}, dir / "corridor.qras")) << qel::test::ErrorLogText();
    {
      const Pyramid made(qel::test::ReadFile(dir / "corridor.qras"));
      ASSERT_EQ(made.grids[0], (std::pair{64, 64}));
      int level0 = 0;
      for (int x = 0; x < 64; ++x)
        for (int y = 0; y < 64; ++y) level0 += made.Exists(0, x, y) ? 1 : 0;
      EXPECT_EQ(level0, 4096);
    }
    if (!gdal) continue;
    const std::uint32_t id = lib.Open(dir / "corridor.qras");
    ASSERT_NE(id, 0xFFFFFFFFu);
    ASSERT_TRUE(lib.select(id));
    const QelBigRaster::Range block{kMinX + row.column + 0.5, kMaxY - row.row - 255.5,
                                    kMinX + row.column + 255.5, kMaxY - row.row - 0.5};
    ASSERT_TRUE(lib.Export(dir / "block.tif", 0, &block));
    const std::string ours = GdalPixels(dir / "block.tif", dir / "ours.raw");
    ASSERT_TRUE(Gdal(fmt::format("-srcwin {} {} 256 256 '{}' '{}'", row.column, row.row,
                                 (dir / "corridor.tif").string(), (dir / "window.tif").string())));
    const std::string theirs = GdalPixels(dir / "window.tif", dir / "theirs.raw");
    ASSERT_EQ(theirs.size(), 256u * 256 * 3);
    EXPECT_TRUE(ours == theirs);
    lib.close(static_cast<std::int32_t>(id));
    fs::remove_all(dir);
  }
}

// An image whose tags promise pixels that its read cannot give (Deflate blocks that do not decode, of the
// right byte counts) is skipped with libtiff's reason and lays out nothing: beside a good image, wherever it
// lies and wherever it stands in the list, the pyramid is the good image's own, byte for byte but for the
// times of its making.
TEST(BigRasterImageReads, AnImageWhoseReadFailsLaysOutNothing) {
  BigRaster lib;
  if (!lib.Loaded()) GTEST_SKIP() << "libQelBigRaster.so not built";
  const fs::path root = qel::test::TestFolder();
  const Storage tiles{128, 64, 0, COMPRESSION_ADOBE_DEFLATE}, strips{128, 0, 16, COMPRESSION_ADOBE_DEFLATE};
  const auto all = [](std::uint32_t) { return true; };
  {
    fs::create_directories(root / "alone");
    WriteTiff(root / "alone" / "good.tif", tiles, 1000, 2128, all);
    ASSERT_TRUE(lib.Make({root / "alone" / "good.tif"}, root / "alone" / "good.qras"));
  }
  const std::string alone = qel::test::ReadFile(root / "alone" / "good.qras");
  const std::vector<std::string> tileLines = {"tiffimage qel::ReadTiles *",
                                              "tiffimage qel::TiffImageHeader::ReadRaster_Tiled 469",
                                              "tiffimage qel::TiffImageHeader::ReadRaster 308",
                                              "qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 208"};
  const std::vector<std::string> stripLines = {"tiffimage qel::ReadBuffered *",
                                               "tiffimage qel::TiffImageHeader::ReadRaster 298",
                                               "qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 208"};
  const struct {
    std::string what;
    Storage storage;
    double minX, maxY;  ///< Where the damaged image lies; the good one lies at (1000, 2128).
    bool first;         ///< The damaged image comes first in the list.
    const std::vector<std::string>& lines;
  } rows[] = {
      {"Deflate tiles 3e6 away in x, after the good image", tiles, 3001000, 2228, false, tileLines},
      {"Deflate tiles 3e6 away in x and y, whose grid would not fit", tiles, 3001000, 3002128, false,
       tileLines},
      {"Deflate strips 3e6 away, before the good image", strips, 3001000, 2228, true, stripLines},
      {"Deflate tiles over the good image's east half, after it", tiles, 1064, 2128, false, tileLines},
      {"Deflate tiles over the good image's east half, before it", tiles, 1064, 2128, true, tileLines},
      {"a Deflate tile inside the good image, after it",
       {64, 64, 0, COMPRESSION_ADOBE_DEFLATE},
       1032,
       2096,
       false,
       tileLines},
  };
  const qel::test::LineRules rules{.ownFolder = "source/cpp/",
                                   .isOwn = [](const qel::test::ExpectedLine&) { return false; }};
  int failed = 0, index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = root / std::to_string(index++);
    fs::create_directories(dir);
    WriteTiff(dir / "good.tif", tiles, 1000, 2128, all);
    WriteTiff(dir / "bad.tif", row.storage, row.minX, row.maxY, all);
    DamageEveryBlock(dir / "bad.tif");
    const std::vector<fs::path> inputs = row.first ? std::vector{dir / "bad.tif", dir / "good.tif"}
                                                   : std::vector{dir / "good.tif", dir / "bad.tif"};
    const qel::test::ErrorLogMark mark;
    const bool made = lib.Make(inputs, dir / "out.qras");
    if (!qel::test::RowHolds(row.what, mark.LinesSince(), row.lines, rules, made, true)) ++failed;
    if (!made) continue;
    // The header's start and end times lie at bytes 302 to 317.
    const std::string bytes = qel::test::ReadFile(dir / "out.qras");
    EXPECT_EQ(bytes.size(), alone.size());
    EXPECT_TRUE(bytes.size() == alone.size() && bytes.compare(0, 302, alone, 0, 302) == 0 &&
                bytes.compare(318, std::string::npos, alone, 318) == 0);
  }
  EXPECT_EQ(failed, 0) << "of " << std::size(rows) << " rows";
}

// The memory check that binds every image's raster binds a sparse one's as well: in a child with 640 MiB of
// address space left, the 1 GiB raster of a sparse image of 16,384 x 16,384 pixels (a file of 40 KB) is
// refused with the check's report, once, and the good image beside it is made alone.
TEST(BigRasterImageReads, ASparseImageBeyondTheMemoryIsRefusedAndTheOthersAreMade) {
  const fs::path dir = qel::test::TestFolder();
  const auto all = [](std::uint32_t) { return true; };
  WriteTiff(dir / "good.tif", {128, 64, 0, COMPRESSION_ADOBE_DEFLATE}, 1000, 2128, all);
  WriteTiff(dir / "sparse.tif", {16384, 1024, 0, COMPRESSION_ADOBE_DEFLATE}, 1000, 2128,
            [](std::uint32_t t) { return t < 4; });
  {
    // Unloaded before the child loads it afresh: the library's last reading of the memory stays behind.
    const BigRaster lib;
    if (!lib.Loaded()) GTEST_SKIP() << "libQelBigRaster.so not built";
    ASSERT_TRUE(lib.Make({dir / "good.tif"}, dir / "alone.qras"));
  }
  const std::string alone = qel::test::ReadFile(dir / "alone.qras");
  const qel::test::ErrorLogMark mark;
  const int status = qel::test::InChildWithAddressSpace(std::uint64_t{640} << 20, [&] {
    const BigRaster lib;
    return lib.Make({dir / "sparse.tif", dir / "good.tif"}, dir / "out.qras") ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "100: no limit set, 3: not made";
  std::string written;
  for (const qel::test::LogLine& line : mark.LinesSince()) written += line.text + "\n";
  std::size_t reports = 0;
  for (std::size_t at = written.find("Trying make array"); at != std::string::npos;
       at = written.find("Trying make array", at + 1))
    ++reports;
  EXPECT_EQ(reports, 1u) << written;
  const std::string bytes = qel::test::ReadFile(dir / "out.qras");
  EXPECT_TRUE(bytes.size() == alone.size() && bytes.compare(0, 302, alone, 0, 302) == 0 &&
              bytes.compare(318, std::string::npos, alone, 318) == 0);
}

}  // namespace
}  // namespace bigraster
