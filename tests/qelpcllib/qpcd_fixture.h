#pragma once
// Small point-cloud block files assembled byte by byte from the stored layout, without the library's own
// records, so that a layout fault in the library cannot hide in both writer and reader.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace qpcd::test {

/// A byte image with little-endian puts at absolute offsets; grows as needed.
struct Bytes {
  std::string data;
  template <typename T>
  void Put(std::size_t offset, T value) {
    if (data.size() < offset + sizeof(T)) data.resize(offset + sizeof(T), '\0');
    std::memcpy(&data[offset], &value, sizeof(T));
  }
  template <typename T>
  T Get(std::size_t offset) const {
    T v{};
    std::memcpy(&v, &data[offset], sizeof(T));
    return v;
  }
};

struct TestPoint {
  double x, y, z;
  std::uint8_t flags = 0xC0;
  std::uint8_t r = 10, g = 20, b = 30;
};

/// A file of `levels` levels of nx x ny blocks, P cells a block side, cell edge `dist`, no user struct.
/// Detail blocks get the points given for them; zoom blocks named in `zoomBlocks` get cells whose height is
/// level x 100 + cell index and whose colour is (level, x, y).
struct TestFile {
  int levels = 2;
  int nx = 3, ny = 3;
  int pixelSize = 4;
  double dist = 1.0;
  double minX = 500000, minY = 4000000, maxX = 500010, maxY = 4000010;
  std::uint32_t flags = 0x2024;
  std::uint8_t version = 2;
  struct DetailBlock {
    int x, y;
    std::vector<TestPoint> points;
  };
  std::vector<DetailBlock> detail;
  struct ZoomBlock {
    int level, x, y;
  };
  std::vector<ZoomBlock> zoom;
  std::vector<double> matrix;  ///< 16 values; empty: identity.
  /// The serialised user-struct headers (flag 0x8 then set) and the record size of every point and cell;
  /// record byte k of point i of a block holds (i + k) & 0xFF, of cell c (c + k) & 0xFF.
  std::string userStructHeaders;
  int recordSize = 0;
};

inline constexpr std::size_t kMainSize = 88, kSecondSize = 21552;

/// Offset of the block header (level, x, y) and of the data part, for the plan's level sizes.
struct Layout {
  std::size_t zoomHeaders = 0, blockHeaders = 0, data = 0;
};

inline Layout LayoutOf(const TestFile& s) {
  Layout l;
  l.zoomHeaders = kMainSize + ((s.flags & 0x4) ? kSecondSize : 0) + ((s.flags & 0x4000) ? 2056 : 0) +
                  s.userStructHeaders.size();
  l.blockHeaders = l.zoomHeaders + 16 * s.levels;
  std::size_t reported = 104 + s.levels;
  for (int i = 0; i < s.levels; ++i) reported += 8 * s.nx + 32 * s.nx * s.ny;
  l.data = l.blockHeaders + reported;
  return l;
}

inline std::size_t BlockHeaderAt(const TestFile& s, int level, int x, int y) {
  return LayoutOf(s).blockHeaders + 32 * (static_cast<std::size_t>(level) * s.nx * s.ny + x * s.ny + y);
}

inline Bytes Assemble(const TestFile& plan) {
  TestFile s = plan;
  if (!s.userStructHeaders.empty()) s.flags |= 0x8;
  Bytes b;
  b.Put<std::int32_t>(0, s.levels);
  b.Put<double>(8, s.minX);
  b.Put<double>(16, s.minY);
  b.Put<double>(24, s.maxX);
  b.Put<double>(32, s.maxY);
  b.Put<double>(40, s.dist);
  b.Put<std::int32_t>(48, s.pixelSize);
  b.Put<std::int32_t>(56, s.pixelSize * s.pixelSize);
  b.Put<std::uint64_t>(64, 15);
  b.Put<std::uint64_t>(72, 9);
  b.Put<std::uint8_t>(80, s.version);
  b.Put<std::uint32_t>(84, s.flags);
  const Layout l = LayoutOf(s);
  std::size_t total = 0;
  for (const auto& d : s.detail) total += d.points.size();
  if (s.flags & 0x4) {
    const char16_t name[] = u"survey";
    for (int i = 0; i < 6; ++i) b.Put<char16_t>(88 + 2 * i, name[i]);
    b.Put<double>(600, 1.0);
    b.Put<double>(608, 9.0);
    b.Put<double>(616, 2.0);
    b.Put<double>(624, 8.0);
    b.Put<std::uint64_t>(632 + 8 * 0, 5);
    b.Put<std::uint64_t>(632 + 8 * 1, 7);
    b.Put<std::uint64_t>(632 + 8 * 32, 3);
    b.Put<std::uint64_t>(632 + 8 * 33, total);
    b.Put<std::uint64_t>(904 + 8 * 100, 42);
    for (int i = 0; i < 16; ++i) {
      const double v = s.matrix.empty() ? (i % 5 == 0 ? 1.0 : 0.0) : s.matrix[i];
      b.Put<double>(21384 + 8 * i, v);
    }
    b.Put<double>(21512, s.minX);
    b.Put<double>(21520, s.minY);
    b.Put<double>(21528, s.maxX);
    b.Put<double>(21536, s.maxY);
    b.Put<std::int64_t>(21616, 1700000000);
    b.Put<std::int64_t>(21624, 1700000100);
    b.Put<double>(21632, 4.5);
  }
  for (std::size_t i = 0; i < s.userStructHeaders.size(); ++i)
    b.Put<char>(l.zoomHeaders - s.userStructHeaders.size() + i, s.userStructHeaders[i]);
  for (int i = 0; i < s.levels; ++i) {
    b.Put<std::int64_t>(l.zoomHeaders + 16 * i, s.nx);
    b.Put<std::int64_t>(l.zoomHeaders + 16 * i + 8, s.ny);
  }
  int id = 1;
  for (int lv = 0; lv < s.levels; ++lv)
    for (int x = 0; x < s.nx; ++x)
      for (int y = 0; y < s.ny; ++y) {
        const std::size_t h = BlockHeaderAt(s, lv, x, y);
        b.Put<std::int64_t>(h, 0);
        b.Put<std::int32_t>(h + 8, id++);
        b.Put<float>(h + 12, 3.4028235e38f);
        b.Put<std::int32_t>(h + 16, 0);
        b.Put<float>(h + 20, -3.4028235e38f);
        b.Put<float>(h + 24, 3.4028235e38f);
        b.Put<float>(h + 28, -3.4028235e38f);
      }
  std::size_t at = l.data;
  for (const auto& d : s.detail) {
    const std::size_t h = BlockHeaderAt(s, 0, d.x, d.y);
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    for (const TestPoint& p : d.points) {
      b.Put<std::uint8_t>(at, p.r);
      b.Put<std::uint8_t>(at + 1, p.g);
      b.Put<std::uint8_t>(at + 2, p.b);
      b.Put<std::uint8_t>(at + 3, p.flags);
      b.Put<std::uint32_t>(at + 4, 0);
      b.Put<double>(at + 8, p.x);
      b.Put<double>(at + 16, p.y);
      b.Put<double>(at + 24, p.z);
      lo = std::min(lo, float(p.z));
      hi = std::max(hi, float(p.z));
      at += 32;
    }
    for (std::size_t i = 0; i < d.points.size(); ++i)
      for (int k = 0; k < s.recordSize; ++k) b.Put<std::uint8_t>(at + i * s.recordSize + k, (i + k) & 0xFF);
    at += d.points.size() * s.recordSize;
    b.Put<std::int64_t>(h, static_cast<std::int64_t>(at - (32 + s.recordSize) * d.points.size()));
    b.Put<std::int32_t>(h + 16, static_cast<std::int32_t>(d.points.size()));
    b.Put<float>(h + 12, lo);
    b.Put<float>(h + 20, hi);
    b.Put<float>(h + 24, lo);
    b.Put<float>(h + 28, hi);
  }
  const int cells = s.pixelSize * s.pixelSize;
  for (const auto& z : s.zoom) {
    const std::size_t h = BlockHeaderAt(s, z.level, z.x, z.y);
    b.Put<std::int64_t>(h, static_cast<std::int64_t>(at));
    b.Put<std::int32_t>(h + 16, 1);
    b.Put<float>(h + 24, float(z.level * 100));
    b.Put<float>(h + 28, float(z.level * 100 + cells - 1));
    for (int c = 0; c < cells; ++c) {
      b.Put<std::uint8_t>(at + 4 * c, static_cast<std::uint8_t>(z.level));
      b.Put<std::uint8_t>(at + 4 * c + 1, static_cast<std::uint8_t>(z.x));
      b.Put<std::uint8_t>(at + 4 * c + 2, static_cast<std::uint8_t>(z.y));
      b.Put<std::uint8_t>(at + 4 * c + 3, 0xC0);
      b.Put<float>(at + 4 * cells + 4 * c, float(z.level * 100 + c));
      for (int k = 0; k < s.recordSize; ++k)
        b.Put<std::uint8_t>(at + 8 * cells + c * s.recordSize + k, (c + k) & 0xFF);
    }
    at += (8 + s.recordSize) * cells;
  }
  if (b.data.size() < at) b.data.resize(at, '\0');
  return b;
}

/// The standard small file: two levels of 3 x 3, three detail blocks, three zoom blocks.
inline TestFile StandardFile() {
  TestFile s;
  s.detail = {{0, 0, {{500000.5, 4000000.5, 1.0, 0xC0}, {500001.5, 4000002.5, 2.0, 0x85}}},
              {1, 1, {{500004.5, 4000004.5, 3.0}, {500005.5, 4000005.5, 4.0}, {500006.5, 4000006.5, 5.0}}},
              {2, 2, {{500009.5, 4000009.5, 9.0, 0x10}}}};
  s.zoom = {{1, 0, 0}, {1, 1, 1}, {1, 2, 2}};
  return s;
}

/// One level of 3 x 3 blocks of `cellsPerBlock` cells of `spacing` holding a grid of side x side points
/// `spacing` apart from (500000, 4000000), at the height of `height`(i, j): every cellsPerBlock-th row and
/// column lies on a block border.
template <typename Height>
TestFile GridFile(int side, double spacing, int cellsPerBlock, Height height) {
  TestFile s;
  s.levels = 1;
  s.nx = s.ny = 3;
  s.pixelSize = cellsPerBlock;
  s.dist = spacing;
  s.maxX = s.minX + 3 * spacing * cellsPerBlock;
  s.maxY = s.minY + 3 * spacing * cellsPerBlock;
  for (int bx = 0; bx < 3; ++bx)
    for (int by = 0; by < 3; ++by) s.detail.push_back({bx, by, {}});
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j)
      s.detail[static_cast<std::size_t>(i / cellsPerBlock * 3 + j / cellsPerBlock)].points.push_back(
          {s.minX + spacing * i, s.minY + spacing * j, height(i, j)});
  return s;
}

inline std::filesystem::path WriteFile(const Bytes& b, const std::string& name) {
  const std::filesystem::path path = qel::test::TempDir() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(b.data.data(), b.data.size());
  return path;
}

}  // namespace qpcd::test
