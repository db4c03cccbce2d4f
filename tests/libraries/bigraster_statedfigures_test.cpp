// Small files whose stated figures (an image's size, its strips and tiles, the images' placements) ask for
// far more than their data hold, through the exports as a host meets them: each is refused at once with a
// reason that names the figure, before anything of the stated size is made, or read as what its data hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "libraries/bigraster_support.h"
#include "libraries/failurelines.h"

namespace bigraster {
namespace {

constexpr std::uint16_t kImageWidth = 256, kImageLength = 257, kCompression = 259, kStripOffsets = 273,
                        kStripByteCounts = 279;
constexpr std::uint32_t kDeflate = 8;

/// The pixel bytes of a WriteImage file of `pixels` RGB pixels, turned into a Deflate stream of stored
/// blocks (the data as they are, framed): the file then holds a compressed image that decodes to exactly
/// those pixels.
void StoreAsDeflate(const fs::path& path, std::size_t pixels) {
  std::string s = qel::test::ReadFile(path);
  const std::size_t bytes = pixels * 3, at = s.size() - bytes;
  const std::string raw = s.substr(at);
  std::string z = "\x78\x01";
  for (std::size_t from = 0; from < bytes; from += 65535) {
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(65535, bytes - from));
    z += char(from + length == bytes ? 1 : 0);
    Put16(z, length);
    Put16(z, static_cast<std::uint16_t>(~length));
    z += raw.substr(from, length);
  }
  std::uint32_t a = 1, b = 0;
  for (const char c : raw) {
    a = (a + static_cast<std::uint8_t>(c)) % 65521;
    b = (b + a) % 65521;
  }
  const std::uint32_t adler = b << 16 | a;
  for (int shift = 24; shift >= 0; shift -= 8) z += char(adler >> shift);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << s.substr(0, at) << z;
  PatchTag(path, kCompression, kDeflate);
  PatchTag(path, kStripByteCounts, static_cast<std::uint32_t>(z.size()));
}

struct Row {
  std::string what;
  std::function<void(const fs::path&)> craft;  ///< Writes the row's files into the folder.
  std::function<bool(BigRaster&, const fs::path&)> call;
  bool answer;
  std::vector<std::string> lines;  ///< "file function number message", base lines included.
};

/// The lines of a make whose one image cannot hold its stated size: the image keeps its place in the list,
/// and its read fails with the reason before anything of that size is made, or any output written.
const std::vector<std::string> kImageRefused = {
    "tiffimage qel::HoldsStatedImage *",
    "tiffimage qel::TiffImageHeader::ReadRaster 266",
    "qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 208",
    "qrasfilemaker qras::QrasFileMaker::MakeNew 53",
};

TEST(BigRasterStatedFigures, EachCraftedFileIsRefusedAtOnceOrReadAsItsDataHold) {
  {
    BigRaster lib;
    if (!lib.Loaded()) GTEST_SKIP() << "libQelBigRaster.so not built";
  }
  const fs::path root = qel::test::TestFolder();
  const auto image = [](const fs::path& dir, const char* name, double minX = 1000, double maxY = 2128,
                        double pixel = 1.0) {
    WriteImage(dir / name, Pattern(128, 128), minX, maxY, pixel);
    return dir / name;
  };
  const auto make = [](std::vector<const char*> names) {
    return [names](BigRaster& lib, const fs::path& dir) {
      std::vector<fs::path> paths;
      for (const char* name : names) paths.push_back(dir / name);
      // A make that fails leaves no output behind unless it began one.
      return lib.Make(paths, dir / "out.qras") || fs::exists(dir / "out.qras");
    };
  };

  std::vector<Row> rows = {
      {"an image of 128 x 128 pixels that states 40,000 x 40,000",
       [&](const fs::path& dir) {
         PatchTag(image(dir, "big.tif"), kImageWidth, 40000);
         PatchTag(dir / "big.tif", kImageLength, 40000);
       },
       make({"big.tif"}), false, kImageRefused},
      {"a Deflate image of 128 x 128 pixels that states 40,000 x 40,000",
       [&](const fs::path& dir) {
         StoreAsDeflate(image(dir, "big.tif"), 128 * 128);
         PatchTag(dir / "big.tif", kImageWidth, 40000);
         PatchTag(dir / "big.tif", kImageLength, 40000);
       },
       make({"big.tif"}), false, kImageRefused},
      {"a Deflate image of 128 x 128 pixels as it is",
       [&](const fs::path& dir) { StoreAsDeflate(image(dir, "z.tif"), 128 * 128); },
       [](BigRaster& lib, const fs::path& dir) {
         if (!lib.Make({dir / "z.tif"}, dir / "z.qras") || lib.Open(dir / "z.qras") != 0 ||
             !lib.Export(dir / "z_out.tif", 0))
           return false;
         const Image out = ReadRgbTiff(dir / "z_out.tif"), in = Pattern(128, 128);
         for (int y = 0; y < 128; ++y)
           for (int x = 0; x < 128; ++x)
             if (std::memcmp(out.At(x, y), in.At(x, y), 3) != 0) return false;
         return true;
       },
       true,
       {}},
      {"an image whose strip lies beyond the end of the file",
       [&](const fs::path& dir) { PatchTag(image(dir, "far.tif"), kStripOffsets, 1u << 30); },
       make({"far.tif"}), false, kImageRefused},
      {"an image whose strip states more rows than the image has",
       [&](const fs::path& dir) {
         PatchTag(image(dir, "rows.tif"), kImageLength, 129);  // one row more than the strip holds
       },
       make({"rows.tif"}), false, kImageRefused},
      {"a tiled image whose one tile states 32,768 pixels a side",
       [](const fs::path& dir) { WriteTiledImage(dir / "tile.tif", 128, 32768); }, make({"tile.tif"}), false,
       kImageRefused},
      {"a tiled image of 16,384 x 16,384 pixels whose 256 tiles are all empty",
       [](const fs::path& dir) { WriteEmptyTiles(dir / "empty.tif", 16384); }, make({"empty.tif"}), false,
       kImageRefused},
      {"an image that cannot be read beside one that can",
       [&](const fs::path& dir) {
         PatchTag(image(dir, "big.tif"), kImageLength, 40000);
         image(dir, "good.tif");
       },
       make({"big.tif", "good.tif"}),
       true,
       {"tiffimage qel::HoldsStatedImage *", "tiffimage qel::TiffImageHeader::ReadRaster 266",
        "qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 208"}},
      // The placements: the grid follows from the world files, its table is held in memory and written.
      {"two images with pixels of 1 cm placed 20 km apart",
       [&](const fs::path& dir) {
         image(dir, "fine.tif", 1000, 2001.28, 0.01);
         image(dir, "far.tif", 21000, 22128);
       },
       [](BigRaster& lib, const fs::path& dir) {
         return lib.Make({dir / "fine.tif", dir / "far.tif"}, dir / "out.qras") ||
                fs::exists(dir / "out.qras");
       },
       false,
       {"qrasfilemaker qras::TableFits * a grid of 15725 x 15725 blocks needs 329717297 block headers "
        "(5275476752 "
        "bytes), beyond the memory budget of 524288000 bytes"}},
      {"two images 10 km apart with the budget lowered for the viewers",
       [&](const fs::path& dir) {
         image(dir, "a.tif");
         image(dir, "b.tif", 11000, 12128);
       },
       [](BigRaster& lib, const fs::path& dir) {
         lib.setMaxBufferBytes(0);  // a table of 136,400 bytes is still made
         return lib.Make({dir / "a.tif", dir / "b.tif"}, dir / "out.qras");
       },
       true,
       {}},
      {"an image of 99 m pixels among ones of 2.5 cm, which would paint a terabyte",
       [&](const fs::path& dir) {
         image(dir, "coarse.tif", 1000, 2000 + 128 * 99.0, 99.0);
         image(dir, "fine.tif", 1000, 2000 + 128 * 0.025, 0.025);
       },
       [](BigRaster& lib, const fs::path& dir) {
         return lib.Make({dir / "coarse.tif", dir / "fine.tif"}, dir / "out.qras") ||
                fs::exists(dir / "out.qras");
       },
       false,
       {"qrasfilemaker qras::FitsOnDisk *"}},
      {"two images with pixels too fine for any grid, 20 km apart",
       [&](const fs::path& dir) {
         image(dir, "fine.tif", 1000, 2000.000128, 1e-6);
         image(dir, "far.tif", 21000, 22128);
       },
       make({"fine.tif", "far.tif"}),
       false,
       {"qrasfilemaker qras::QrasFileMaker::MakeNew * image extent out of range"}},
      {"two images 20 km apart: a pyramid of their painted blocks",
       [&](const fs::path& dir) {
         image(dir, "a.tif");
         image(dir, "b.tif", 21000, 22128);
       },
       [](BigRaster& lib, const fs::path& dir) {
         // 8 painted blocks of level 0 and a few above them, besides a table of 33,000 headers.
         return lib.Make({dir / "a.tif", dir / "b.tif"}, dir / "out.qras") &&
                fs::file_size(dir / "out.qras") < 2'000'000;
       },
       true,
       {}},
  };

  // An image that cannot be read widens no grid: beside a good image, wherever it lies, the pyramid is the
  // good image's own, one block of one level.
  const std::vector<std::string> damagedSkipped = {"tiffimage qel::HoldsStatedImage *",
                                                   "tiffimage qel::TiffImageHeader::ReadRaster 266",
                                                   "qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 208"};
  const std::vector<std::string> deepSkipped = {"tiffimage qel::TiffImageHeader::ReadRaster 279",
                                                "qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 208"};
  const auto goodAlone = [](BigRaster& lib, const fs::path& dir) {
    if (!lib.Make({dir / "good.tif", dir / "bad.tif"}, dir / "out.qras")) return false;
    const Pyramid made(qel::test::ReadFile(dir / "out.qras"));
    return made.grids == decltype(made.grids){{1, 1}} && made.Blocks() == 1;
  };
  for (const std::pair<double, double>& away : {std::pair{4000.0, 100.0}, {3e6, 100.0}, {3e6, 3e6}}) {
    const double dx = away.first, dy = away.second;
    rows.push_back(
        {fmt::format("a good image and one whose strip lies outside the file, ({}, {}) away", dx, dy),
         [&, dx, dy](const fs::path& dir) {
           image(dir, "good.tif");
           PatchTag(image(dir, "bad.tif", 1000 + dx, 2128 + dy), kStripOffsets, 1u << 30);
         },
         goodAlone, true, damagedSkipped});
  }
  rows.push_back({"a good image and one of 16 bits a sample, (3e6, 3e6) away",
                  [&](const fs::path& dir) {
                    image(dir, "good.tif");
                    // Half its width at 16 bits: the bytes of 256 x 128 RGB pixels hold 128 x 128 of them.
                    WriteImage(dir / "bad.tif", Pattern(256, 128), 3001000, 3002128, 1.0);
                    PatchTag(dir / "bad.tif", kImageWidth, 128);
                    std::fstream deep(dir / "bad.tif", std::ios::in | std::ios::out | std::ios::binary);
                    const std::uint16_t sixteen[3] = {16, 16, 16};
                    deep.seekp(8 + 2 + 12 * 10 + 4);
                    deep.write(reinterpret_cast<const char*>(sixteen), sizeof sixteen);
                  },
                  goodAlone, true, deepSkipped});

  const qel::test::LineRules rules{.ownFolder = "source/cpp/",
                                   .isOwn = [](const qel::test::ExpectedLine&) { return false; }};
  int failed = 0, index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = root / std::to_string(index++);
    fs::create_directories(dir);
    row.craft(dir);
    BigRaster lib;
    const qel::test::ErrorLogMark mark;
    const bool answer = row.call(lib, dir);
    if (!qel::test::RowHolds(row.what, mark.LinesSince(), row.lines, rules, answer, row.answer)) ++failed;
  }
  EXPECT_EQ(failed, 0) << "of " << rows.size() << " rows";
}

}  // namespace
}  // namespace bigraster
