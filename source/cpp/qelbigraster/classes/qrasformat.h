#pragma once
// The big-raster file as it lies on disk, little-endian, without padding between its parts:
//
//   0                      "QBR" (three bytes, no terminating zero)
//   3                      QrasMainHeader (320 bytes)
//   323                    level grids: per level 0 .. L-1 the block counts as i32 columns, i32 rows
//   323 + 8 L              block header table: per level, per column, per row one QrasBlockHeader
//   after the table        block data, 65,536 bytes a block, in the order the blocks were first written
//
// A block is 128 x 128 QRGBA pixels, row after row; pixel (x, y) lies at y x 128 + x, x growing with world X
// and y with world Y (row 0 is the block's southern edge). Block (x, y) of level l covers X from
// minimum X + x s(l) to minimum X + (x + 1) s(l), and Y likewise, with s(l) = block edge x pixel size x 2^l.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "qellibrary/files/signatures.h"
#include "qellibrary/geometry/point.h"

namespace qras {

inline constexpr const auto& kSignature = qel::kPyramidSignature;
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::int32_t kBlockEdge = 128;  ///< Pixels per block side.
inline constexpr std::int64_t kBlockPixels = std::int64_t{kBlockEdge} * kBlockEdge;  ///< 16,384.
inline constexpr std::int64_t kBlockBytes = kBlockPixels * 4;                        ///< 65,536.
inline constexpr std::int64_t kHeaderOffset = 3;
inline constexpr std::int64_t kGridsOffset = 323;
/// Levels a file may have: every level halves the one below, so 31 levels outgrow any i32 grid.
inline constexpr std::int32_t kMaxLevels = 31;

/// The main header. The range is the union of the images' rectangles.
struct [[gnu::packed]] QrasMainHeader {
  std::uint32_t version = 0;  ///< kVersion; files of any other version are refused.
  std::uint8_t reserved0[8] = {};
  std::int32_t levelCount = 0;  ///< L: number of level grids.
  double minX = 0;
  double minY = 0;
  double maxX = 0;
  double maxY = 0;
  double pixelSize = 0;        ///< Ground size of one level-0 pixel.
  std::int32_t blockEdge = 0;  ///< kBlockEdge.
  std::uint8_t reserved1[239] = {};
  std::int64_t startTime = 0;  ///< Seconds since 1970 when the file was created.
  std::int64_t endTime = 0;    ///< Seconds since 1970 when making finished; 0 until then.
  std::uint8_t reserved2[5] = {};

  qel::TMinMax2d<double> Range() const { return {{minX, minY}, {maxX, maxY}}; }
  void SetRange(const qel::TMinMax2d<double>& r) {
    minX = r.min.x;
    minY = r.min.y;
    maxX = r.max.x;
    maxY = r.max.y;
  }
};
static_assert(sizeof(QrasMainHeader) == 320 && std::is_trivially_copyable_v<QrasMainHeader>);
static_assert(offsetof(QrasMainHeader, levelCount) == 12 && offsetof(QrasMainHeader, minX) == 16 &&
              offsetof(QrasMainHeader, pixelSize) == 48 && offsetof(QrasMainHeader, blockEdge) == 56 &&
              offsetof(QrasMainHeader, startTime) == 299 && offsetof(QrasMainHeader, endTime) == 307);

/// Where one block's pixels lie.
struct QrasBlockHeader {
  std::uint64_t position = 0;  ///< Byte offset of the block's data; 0: the block is absent.
  std::uint64_t serial = 0;    ///< Blocks written before this one: its index in the data part.
};
static_assert(sizeof(QrasBlockHeader) == 16 && std::is_trivially_copyable_v<QrasBlockHeader>);

/// The library's memory budget when it is loaded: what the viewers' caches may hold, and the largest block
/// header table that a make may lay out.
inline constexpr std::int64_t kDefaultMemoryLimit = 524288000;

/// The header range of a file that was never loaded: empty.
inline constexpr qel::TMinMax2d<double> kEmptyRange{};

}  // namespace qras
