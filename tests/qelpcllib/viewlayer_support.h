/*
 * Builds a block file wholly in memory: its geometry comes from formulas and its block lengths
 * from a map, so a test can shape its levels without anything on disk. Grid sizes, block origins,
 * block sides and the search from point to block rest on one level scale, so they agree with each
 * other. Existence follows from the grid bounds together with the length. The PNG writer shares
 * nothing with this and needs no compression library, because it wraps the pixels in stored
 * blocks.
 */
#pragma once
// Helpers of the view-layer tests: a small block file of several levels at survey coordinates, and a PNG
// writer to look at what a test drew.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd::test {

/// A block file of `levels` levels over an 8 x 8 detail grid of 10 m blocks at survey coordinates: level 1
/// shares the detail grid, each level above halves it. Every block exists with length 1 unless set.
class LevelFile : public IDataFile {
 public:
  // The division rounds up, so a level never has an empty grid: scale 4 gives (8 + 3) / 4 = 2
  // blocks a side, scale 16 gives 23 / 16 = 1.
  explicit LevelFile(int levels = 4) : levels_(levels) {
    sizes_.Create(levels);
    for (int l = 0; l < levels; ++l) {
      const int s = GetLevelScale(l);
      sizes_[l] = {(8 + s - 1) / s, (8 + s - 1) / s};
    }
  }
  // Keyed by level, x and y and read afresh on each call, so a test may change it after
  // construction. A length of 0 makes the block missing.
  std::map<std::tuple<int, int, int>, int> lengths;
  qel::Matrix4d matrix;

  bool BlockExists(int l, const BlockIndex& b) const override {
    // The level is tested first because it indexes sizes_. GetBlockLength knows no bounds and
    // returns 1 for an unset block outside the grid.
    return l >= 0 && l < levels_ && b.x >= 0 && b.y >= 0 && b.x < sizes_[l].x && b.y < sizes_[l].y &&
           GetBlockLength(l, b) > 0;
  }
  double GetDistCoeff() const override { return 10.0 / 128; }
  qel::TMinMax2d<int> GetMiniBlockRange() const override { return {{0, 0}, {128, 128}}; }
  int GetBlockPixelSize() const override { return 128; }
  int GetZoomsCount() const override { return levels_; }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return sizes_; }
  int GetBlockLength(int l, const BlockIndex& b) const override {
    const auto it = lengths.find({l, b.x, b.y});
    return it == lengths.end() ? 1 : it->second;
  }
  Box3dRange GetBlockRange3d(int l, const BlockIndex& b) const override {
    const auto o = GetBlockOrigin(l, b);
    const double m = GetBlockMeters(l);
    return {{o.x, o.y, 0}, {o.x + m, o.y + m, 1}};
  }
  int GetBlockID(int, const BlockIndex& b) const override { return b.x * 8 + b.y; }
  const qel::Matrix4d& GetMatrix() const override { return matrix; }
  qel::TPoint2d<double> GetBlockOrigin(int l, const BlockIndex& b) const override {
    return {500000 + b.x * GetBlockMeters(l), 4000000 + b.y * GetBlockMeters(l)};
  }
  double GetBlockMeters(int l) const override { return 10.0 * GetLevelScale(l); }
  bool HasUserStruct() const override { return false; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  const qel::ColorRamp& GetColorRamp(int) const override { return ramp_; }
  bool ShowsMarkedPoints() const override { return false; }
  const std::wstring& GetFileName() const override { return name_; }
  Box3dRange GetXYZRange() const override { return {{500000, 4000000, 0}, {500080, 4000080, 1}}; }
  BlockIndex GetBlockIndex(int l, const qel::TPoint2d<double>& p) const override {
    // The floor matters left of the origin: one metre outside gives -1, where a bare cast would
    // give 0. The index is not clamped to the grid.
    return {static_cast<int>(std::floor((p.x - 500000) / GetBlockMeters(l))),
            static_cast<int>(std::floor((p.y - 4000000) / GetBlockMeters(l)))};
  }
  const qel::TPoint2d<double>& GetOffset() const override { return offset_; }
  int GetLevelScale(int l) const override { return l <= 1 ? 1 : 1 << (l - 1); }
  std::wstring GetOffsetDescription(std::int64_t) override { return {}; }
  std::fstream& GetStream() override { return stream_; }

 private:
  int levels_;
  qel::Array<qel::TPoint2d<int>> sizes_;
  qel::UserStruct userStruct_;
  qel::ColorRamp ramp_;
  std::wstring name_;
  qel::TPoint2d<double> offset_;
  std::fstream stream_;
};

/// Writes RGBA rows (bottom first) as an uncompressed PNG, to look at what a test drew.
inline void SavePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba, int w, int h) {
  auto crc = [](const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto be = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string raw;
  // PNG stores the top row first, so the rows are taken in reverse, each led by filter byte 0 for
  // unfiltered data.
  for (int y = h - 1; y >= 0; --y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * w * 4]), std::size_t(w) * 4);
  }
  std::string z = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  // Adler-32 covers the uncompressed bytes. Reducing at each step keeps both sums below 65521, so
  // they fit the two 16-bit halves.
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  for (std::size_t i = 0; i < raw.size(); i += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - i);
    // A stored block holds at most 65535 bytes. Its header is the last-block flag, then the length
    // and its complement, low byte first.
    z += char(i + n == raw.size());
    z += char(n & 0xFF), z += char(n >> 8), z += char(~n & 0xFF), z += char((~n >> 8) & 0xFF);
    z += raw.substr(i, n);
  }
  z += be(b << 16 | a);
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be(static_cast<std::uint32_t>(data.size())) + type + data + be(crc(type + data));
  };
  std::ofstream out(path, std::ios::binary);
  out << "\x89PNG\r\n\x1a\n"
      << chunk("IHDR", be(w) + be(h) + std::string{8, 6, 0, 0, 0}) << chunk("IDAT", z) << chunk("IEND", "");
}

}  // namespace qpcd::test
