#pragma once
// What the big-raster tests need around the library: the library loaded by name with its exports, and
// georeferenced images written and read without the library's own TIFF code, so that a fault in it cannot
// hide itself.

#include <dlfcn.h>

#include <qel/QelBigRaster.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/support.h"

namespace bigraster {

namespace fs = std::filesystem;

/// An RGBA image, row 0 at the bottom (south), as the library stores blocks.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  ///< 4 bytes a pixel, bottom row first.

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(std::size_t(w) * h * 4, 255) {}
  std::uint8_t* At(int x, int y) { return &rgba[(std::size_t(y) * width + x) * 4]; }
  const std::uint8_t* At(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
  void Set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    std::uint8_t* p = At(x, y);
    p[0] = r, p[1] = g, p[2] = b, p[3] = a;
  }
};

/// A colour that differs from pixel to pixel and is never white.
inline Image Pattern(int width, int height, int seed = 0) {
  Image image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.Set(x, y, std::uint8_t(x * 7 + seed), std::uint8_t(y * 13 + seed * 3),
                std::uint8_t((x + y) % 200));
  return image;
}

inline void Put16(std::string& s, std::uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
inline void Put32(std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

/// Writes an uncompressed TIFF (RGB, or RGBA when `alpha`) in one strip, top row first, and its world file
/// with the west and north edges (`minX`, `maxY`) and square pixels of `pixelSize`.
inline void WriteImage(const fs::path& path, const Image& image, double minX, double maxY, double pixelSize,
                       bool alpha = false) {
  const std::uint16_t samples = alpha ? 4 : 3;
  const std::uint32_t bytes = std::uint32_t(image.width) * image.height * samples;
  const std::uint16_t entries = alpha ? 11 : 10;
  const std::uint32_t ifd = 8, bits = ifd + 2 + 12 * entries + 4, data = bits + 2 * samples;
  std::string s = "II";
  Put16(s, 42);
  Put32(s, ifd);
  Put16(s, entries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    Put16(s, tag), Put16(s, type), Put32(s, count), Put32(s, value);
  };
  entry(256, 4, 1, image.width);
  entry(257, 4, 1, image.height);
  entry(258, 3, samples, bits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, data);
  entry(277, 3, 1, samples);
  entry(278, 4, 1, image.height);
  entry(279, 4, 1, bytes);
  entry(284, 3, 1, 1);
  if (alpha) entry(338, 3, 1, 2);
  Put32(s, 0);
  for (int i = 0; i < samples; ++i) Put16(s, 8);
  for (int row = image.height - 1; row >= 0; --row)
    for (int x = 0; x < image.width; ++x) s.append(reinterpret_cast<const char*>(image.At(x, row)), samples);
  std::ofstream(path, std::ios::binary) << s;
  fs::path world = path;
  world.replace_extension(".tfw");
  std::ofstream(world) << fmt::format("{}\n0\n0\n{}\n{}\n{}\n", pixelSize, -pixelSize, minX, maxY);
}

/// Sets the value of `tag` in the first directory of a little-endian TIFF written by WriteImage (a value that
/// fits the entry, SHORT or LONG): a stated figure changed while the data stay as they are.
inline void PatchTag(const fs::path& path, std::uint16_t tag, std::uint32_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::uint32_t ifd = 0;
  std::uint16_t count = 0;
  file.seekg(4);
  file.read(reinterpret_cast<char*>(&ifd), 4);
  file.seekg(ifd);
  file.read(reinterpret_cast<char*>(&count), 2);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::streamoff entry = ifd + 2 + 12 * i;
    std::uint16_t id = 0, type = 0;
    file.seekg(entry);
    file.read(reinterpret_cast<char*>(&id), 2);
    file.read(reinterpret_cast<char*>(&type), 2);
    if (id != tag) continue;
    file.seekp(entry + 8);
    if (type == 3) {
      const auto shortValue = static_cast<std::uint16_t>(value);
      file.write(reinterpret_cast<const char*>(&shortValue), 2);
    } else {
      file.write(reinterpret_cast<const char*>(&value), 4);
    }
    return;
  }
  ADD_FAILURE() << "no tag " << tag << " in " << path;
}

/// Where the directory of TiledDirectory ends: the offset of whatever follows it.
constexpr std::uint32_t kTiledDirectoryEnd = 8 + 2 + 12 * 11 + 4 + 6;

/// The first bytes of a little-endian TIFF of an uncompressed RGB image of `pixels` x `pixels` in square
/// tiles whose TileWidth and TileLength state `tileSide`, up to kTiledDirectoryEnd: its one directory, with
/// `tiles` offsets and byte counts (the entries' values for one tile, else where the tables lie).
inline std::string TiledDirectory(std::uint32_t pixels, std::uint32_t tileSide, std::uint32_t tiles,
                                  std::uint32_t offsets, std::uint32_t counts) {
  constexpr std::uint16_t kEntries = 11;
  constexpr std::uint32_t kBits = kTiledDirectoryEnd - 6;
  std::string s = "II";
  Put16(s, 42);
  Put32(s, 8);
  Put16(s, kEntries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    Put16(s, tag), Put16(s, type), Put32(s, count), Put32(s, value);
  };
  entry(256, 4, 1, pixels);
  entry(257, 4, 1, pixels);
  entry(258, 3, 3, kBits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(277, 3, 1, 3);
  entry(284, 3, 1, 1);
  entry(322, 4, 1, tileSide);
  entry(323, 4, 1, tileSide);
  entry(324, 4, tiles, offsets);
  entry(325, 4, tiles, counts);
  Put32(s, 0);
  for (int i = 0; i < 3; ++i) Put16(s, 8);
  return s;
}

/// The world file of a tiled test image: pixels of 1 with the north-west corner at (1000, 2000 + pixels).
inline void WriteTiledWorldFile(const fs::path& path, std::uint32_t pixels) {
  fs::path world = path;
  std::ofstream(world.replace_extension(".tfw")) << fmt::format("1\n0\n0\n-1\n1000\n{}\n", 2000 + pixels);
}

/// An RGB image of `pixels` x `pixels` of grey in one uncompressed tile whose TileWidth and TileLength state
/// `tileSide`, at (1000, 2000 + pixels) with pixels of 1, and its world file; the file is cut off after
/// `cutAt` bytes (npos: whole).
inline void WriteTiledImage(const fs::path& path, std::uint32_t pixels, std::uint32_t tileSide,
                            std::size_t cutAt = std::string::npos) {
  const std::uint32_t tileBytes = pixels * pixels * 3;
  std::string s = TiledDirectory(pixels, tileSide, 1, kTiledDirectoryEnd, tileBytes);
  s.append(tileBytes, '\x40');
  std::ofstream(path, std::ios::binary | std::ios::trunc) << s.substr(0, cutAt);
  WriteTiledWorldFile(path, pixels);
}

/// An RGB image of `pixels` x `pixels` in uncompressed tiles of 1024 that are all empty (offset and byte
/// count 0, as writers of sparse files leave them), placed as WriteTiledImage places it: at 16,384 pixels a
/// file of 2,200 bytes that states 768 MiB.
inline void WriteEmptyTiles(const fs::path& path, std::uint32_t pixels) {
  constexpr std::uint32_t kTile = 1024;
  const std::uint32_t across = (pixels + kTile - 1) / kTile, tiles = across * across;
  std::string s = TiledDirectory(pixels, kTile, tiles, kTiledDirectoryEnd, kTiledDirectoryEnd + 4 * tiles);
  s.append(std::size_t{8} * tiles, '\0');
  std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
  WriteTiledWorldFile(path, pixels);
}

/// Reads an uncompressed 8-bit RGB TIFF in strips (what the export writes) into an image with alpha 255;
/// empty when it is something else.
inline Image ReadRgbTiff(const fs::path& path) {
  const std::string s = qel::test::ReadFile(path);
  if (s.size() < 8 || s.compare(0, 2, "II") != 0) return {};
  // Reads beyond the end give 0, so that a file cut short reads as nothing.
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    if (at + 2 <= s.size()) std::memcpy(&v, &s[at], 2);
    return v;
  };
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    if (at + 4 <= s.size()) std::memcpy(&v, &s[at], 4);
    return v;
  };
  const std::uint32_t ifd = u32(4);
  const std::uint16_t count = u16(ifd);
  std::uint32_t width = 0, height = 0, samples = 0, compression = 1;
  std::vector<std::uint32_t> offsets, lengths;
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    const std::uint16_t tag = u16(e), type = u16(e + 2);
    const std::uint32_t n = u32(e + 4);
    auto value = [&](std::uint32_t k) -> std::uint32_t {
      const std::size_t size = type == 3 ? 2 : 4;
      const std::size_t at = n * size <= 4 ? e + 8 + k * size : u32(e + 8) + k * size;
      return type == 3 ? u16(at) : u32(at);
    };
    if (tag == 256) width = value(0);
    if (tag == 257) height = value(0);
    if (tag == 259) compression = value(0);
    if (tag == 277) samples = value(0);
    if (tag == 273)
      for (std::uint32_t k = 0; k < n; ++k) offsets.push_back(value(k));
    if (tag == 279)
      for (std::uint32_t k = 0; k < n; ++k) lengths.push_back(value(k));
  }
  if (samples != 3 || compression != 1 || offsets.size() != lengths.size()) return {};
  std::string rgb;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    if (offsets[k] > s.size() || lengths[k] > s.size() - offsets[k]) return {};
    rgb += s.substr(offsets[k], lengths[k]);
  }
  if (rgb.size() != std::size_t(width) * height * 3) return {};
  Image image(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t row = 0; row < height; ++row)
    for (std::uint32_t x = 0; x < width; ++x) {
      const char* p = &rgb[(std::size_t(row) * width + x) * 3];
      image.Set(int(x), int(height - 1 - row), std::uint8_t(p[0]), std::uint8_t(p[1]), std::uint8_t(p[2]));
    }
  return image;
}

/// The names of the entries of a folder, sorted: what a make left beside its output.
inline std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// The six numbers of a world file.
inline std::vector<double> ReadWorldFile(const fs::path& path) {
  std::ifstream in(path);
  std::vector<double> values;
  for (double v; in >> v;) values.push_back(v);
  return values;
}

/// Whether gdal_translate ran the command line to its end; false too when GDAL is not at hand.
inline bool Gdal(const std::string& arguments) {
  return std::system(("gdal_translate -q " + arguments + " > /dev/null 2>&1").c_str()) == 0;
}

/// The RGB bytes of a raster as GDAL reads them, top row first; empty when GDAL cannot read it.
inline std::string GdalPixels(const fs::path& image, const fs::path& scratch) {
  if (!Gdal(fmt::format("-of ENVI -co INTERLEAVE=BIP -b 1 -b 2 -b 3 '{}' '{}'", image.string(),
                        scratch.string())))
    return {};
  return qel::test::ReadFile(scratch);
}

/// The level grids and block table of a big-raster file's bytes.
struct Pyramid {
  std::string bytes;
  std::vector<std::pair<std::int32_t, std::int32_t>> grids;  ///< Columns and rows, level 0 first.

  explicit Pyramid(std::string fileBytes) : bytes(std::move(fileBytes)) {
    std::int32_t levels = 0;
    std::memcpy(&levels, &bytes[15], 4);
    for (std::int32_t l = 0; l < levels; ++l) {
      std::int32_t g[2];
      std::memcpy(g, &bytes[323 + 8 * std::size_t(l)], 8);
      grids.emplace_back(g[0], g[1]);
    }
  }
  int Levels() const { return static_cast<int>(grids.size()); }
  std::size_t Headers() const {
    std::size_t n = 0;
    for (const auto& [columns, rows] : grids) n += std::size_t(columns) * rows;
    return n;
  }
  /// Where the header of block (x, y) of level l lies in the bytes.
  std::size_t HeaderAt(int l, int x, int y) const {
    std::size_t index = 0;
    for (int k = 0; k < l; ++k) index += std::size_t(grids[k].first) * grids[k].second;
    index += std::size_t(x) * grids[l].second + y;
    return 323 + 8 * grids.size() + 16 * index;
  }
  bool Exists(int l, int x, int y) const {
    if (x < 0 || y < 0 || x >= grids[l].first || y >= grids[l].second) return false;
    std::uint64_t position = 0;
    std::memcpy(&position, &bytes[HeaderAt(l, x, y)], 8);
    return position != 0;
  }
  std::size_t Blocks() const {
    std::size_t n = 0;
    for (int l = 0; l < Levels(); ++l)
      for (int x = 0; x < grids[l].first; ++x)
        for (int y = 0; y < grids[l].second; ++y) n += Exists(l, x, y) ? 1 : 0;
    return n;
  }
  /// Writes every absent block of the coarser levels as a block of empty pixels (transparent white).
  void FillCoarserLevels() {
    std::size_t serial = Blocks();
    const std::string empty = [] {
      std::string block;
      for (int i = 0; i < 128 * 128; ++i) block += std::string("\xff\xff\xff\x00", 4);
      return block;
    }();
    for (int l = 1; l < Levels(); ++l)
      for (int x = 0; x < grids[l].first; ++x)
        for (int y = 0; y < grids[l].second; ++y) {
          if (Exists(l, x, y)) continue;
          const std::uint64_t header[2] = {bytes.size(), serial++};
          std::memcpy(&bytes[HeaderAt(l, x, y)], header, 16);
          bytes += empty;
        }
  }
};

/// The library, loaded afresh for each test (so every test starts with id 0 and the default budget).
class BigRaster {
 public:
  BigRaster() = default;
  ~BigRaster() {
    if (handle_) dlclose(handle_);
  }
  BigRaster(const BigRaster&) = delete;
  BigRaster& operator=(const BigRaster&) = delete;
  bool Loaded() const { return handle_ != nullptr; }

  template <class Export>
  Export* Get(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(handle_, name));
  }

  /// Makes `output` from the quoted list of `images`.
  bool Make(const std::vector<fs::path>& images, const fs::path& output, std::uint64_t options = 0,
            const QelBigRaster::Rgb* background = nullptr, std::uint8_t tolerance = 0,
            QelBigRaster::ProgressCallback progress = nullptr) const {
    std::wstring list;
    for (const auto& image : images) list += L"\"" + qel::test::Wide(image) + L"\" ";
    return make(list.c_str(), qel::test::Wide(output).c_str(), progress, options, background, tolerance);
  }
  std::uint32_t Open(const fs::path& file) const { return open(qel::test::Wide(file).c_str()); }
  bool Export(const fs::path& tiff, int level, const QelBigRaster::Range* range = nullptr) const {
    return exportToTiff(qel::test::Wide(tiff).c_str(), level, range != nullptr, range, nullptr);
  }
  QelBigRaster::QrasConstants Constants() const {
    QelBigRaster::QrasConstants c;
    EXPECT_TRUE(constants(&c));
    return c;
  }
  std::wstring Statistics() const {
    std::vector<wchar_t> buffer(4096);
    return statistics(buffer.data(), 4095) ? std::wstring(buffer.data()) : std::wstring();
  }

  /// Loaded before the exports below are looked up.
  void* handle_ = dlopen((qel::test::LibraryDir() / "libQelBigRaster.so").c_str(), RTLD_NOW | RTLD_LOCAL);

  QelBigRaster::MakeQrasFile* make = Get<QelBigRaster::MakeQrasFile>("MakeQrasFile");
  QelBigRaster::OpenQras* open = Get<QelBigRaster::OpenQras>("OpenQras");
  QelBigRaster::CloseQras* close = Get<QelBigRaster::CloseQras>("CloseQras");
  QelBigRaster::SelectQras* select = Get<QelBigRaster::SelectQras>("SelectQras");
  QelBigRaster::GetSelectedQrasId* selected = Get<QelBigRaster::GetSelectedQrasId>("GetSelectedQrasId");
  QelBigRaster::GetQrasConstants* constants = Get<QelBigRaster::GetQrasConstants>("GetQrasConstants");
  QelBigRaster::ExportToTiff* exportToTiff = Get<QelBigRaster::ExportToTiff>("ExportToTiff");
  QelBigRaster::View* view = Get<QelBigRaster::View>("View");
  QelBigRaster::SetViewParameters* setViewParameters =
      Get<QelBigRaster::SetViewParameters>("SetViewParameters");
  QelBigRaster::GetViewStatistics* statistics = Get<QelBigRaster::GetViewStatistics>("GetViewStatistics");
  QelBigRaster::SetViewTestParameters* setViewTest =
      Get<QelBigRaster::SetViewTestParameters>("SetViewTestParameters");
  QelBigRaster::ViewerRemoveRedundantData* removeRedundant =
      Get<QelBigRaster::ViewerRemoveRedundantData>("ViewerRemoveRedundantData");
  QelBigRaster::SetMaxBufferBytes* setMaxBufferBytes =
      Get<QelBigRaster::SetMaxBufferBytes>("SetMaxBufferBytes");
};

}  // namespace bigraster
