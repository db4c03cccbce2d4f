#pragma once
// The stored records of the point-cloud block file and the one rule for where each part of a block's data
// lies. A file has no signature: a main header, optional second header, LAS information and user-struct
// headers, the zoom headers, the block headers and then the block data, found through the absolute offsets
// in the block headers. All numbers are little-endian, text is UTF-16LE.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasheader.h"
#include "qelpcllib/service/points/coloredpoint.h"

namespace qpcd {

/// Bits of `MainHeader::flags`.
enum class FileFlag : std::uint32_t {
  DetailProcess = 0x1,  ///< Detail-to-zoom processing pending.
  ZoomProcess = 0x2,    ///< Zoom processing pending; cleared together with DetailProcess.
  V2header = 0x4,       ///< The second header is present.
  HasUserStruct = 0x8,  ///< The user-struct headers are present and every point and cell carries a record.
  HeightsChecked = 0x10,
  ZoomsUpdated = 0x20,
  NoColors = 0x40,
  LengthsChecked = 0x80,
  CorrectOffsets = 0x100,
  NoZooms = 0x200,         ///< At most one level.
  NoGreaterZooms = 0x400,  ///< At most two levels.
  MeanLevelCalculated = 0x800,
  NoDetail = 0x1000,  ///< Level 0 holds no detail data (overview companions).
  HasActiveOnlyHeightRange = 0x2000,
  HasLasInfo = 0x4000,
};

/// The highest format version that readers accept; the makers write it.
inline constexpr std::uint8_t CurrentFormatVersion = 2;

/// The main header, at offset 0.
struct MainHeader {
  std::int32_t zoomsCount{};  ///< Levels L: level 0 detail, 1..L-1 zoom grids.
  std::uint32_t padding{};
  qel::TMinMax2d<double> xyRange;  ///< XY extent of all points.
  double distCoeff{};              ///< Edge of one cell at levels 0 and 1, in coordinate units.
  std::int32_t blockPixelSize{};   ///< Cells per block side, P.
  std::int32_t filler1{};
  std::int32_t blockLength{};  ///< Cells per zoom block, P squared.
  std::int32_t filler2{};
  std::array<std::uint64_t, 2> blockCountMin{};  ///< Blocks that cover 1920 x 1080 screen pixels.
  std::uint8_t version{};
  std::array<std::uint8_t, 3> reserved2{};
  std::uint32_t flags{};

  bool Has(FileFlag f) const { return (flags & static_cast<std::uint32_t>(f)) != 0; }
  void Set(FileFlag f) { flags |= static_cast<std::uint32_t>(f); }
  void Clear(FileFlag f) { flags &= ~static_cast<std::uint32_t>(f); }
};
static_assert(sizeof(MainHeader) == 88 && std::is_trivially_copyable_v<MainHeader>);
static_assert(offsetof(MainHeader, xyRange) == 8 && offsetof(MainHeader, distCoeff) == 40 &&
              offsetof(MainHeader, blockPixelSize) == 48 && offsetof(MainHeader, blockLength) == 56 &&
              offsetof(MainHeader, blockCountMin) == 64 && offsetof(MainHeader, version) == 80 &&
              offsetof(MainHeader, flags) == 84);

/// Indices of `SecondHeader::pointCount` beyond the sixteen point kinds.
inline constexpr int PointCountInactive = 32;
inline constexpr int PointCountAll = 33;
inline constexpr int PointCountEntries = 34;
inline constexpr int HeightHistogramBins = 2560;

/// The second header, at offset 88, present with V2header.
struct SecondHeader {
  std::array<char16_t, 256> name{};  ///< NUL-terminated when shorter than 256 units.
  qel::TMinMax<double> absoluteHeights;
  qel::TMinMax<double> offerHeights;  ///< Suggested display range, from the histogram.
  std::array<std::uint64_t, PointCountEntries> pointCount{};
  std::array<std::uint64_t, HeightHistogramBins> hist{};  ///< Point heights over the absolute range.
  qel::Matrix4d matrix;                                   ///< All zero is read as the identity.
  qel::TMinMax2d<double> projectedRange;                  ///< XY range of the points after `matrix`.
  std::array<std::uint8_t, 72> reserved{};
  std::array<std::int64_t, 2> timeStamps{};  ///< Seconds since 1970 when making started and ended.
  double meanLevel{};                        ///< Lower edge of the fullest histogram bin.

  /// The values of a header made in memory: empty name and ranges, zero counts, identity matrix.
  void SetDefaults();
};
static_assert(sizeof(SecondHeader) == 21552 && std::is_trivially_copyable_v<SecondHeader>);
static_assert(offsetof(SecondHeader, absoluteHeights) == 512 && offsetof(SecondHeader, pointCount) == 544 &&
              offsetof(SecondHeader, hist) == 816 && offsetof(SecondHeader, matrix) == 21296 &&
              offsetof(SecondHeader, projectedRange) == 21424 &&
              offsetof(SecondHeader, timeStamps) == 21528 && offsetof(SecondHeader, meanLevel) == 21544);

// The LAS information, present with HasLasInfo, is the LAS readers' qpcd::LasInfo; the file carries its bytes
// through reading and writing unchanged.
static_assert(sizeof(LasInfo) == 2056);

/// The three header images lie back to back, so that they are zeroed as one area.
struct HeaderArea {
  MainHeader main;
  SecondHeader second;
  LasInfo las;
};
static_assert(sizeof(HeaderArea) == 23696 && offsetof(HeaderArea, second) == 88 &&
              offsetof(HeaderArea, las) == 21640);

/// One level's grid as the zoom headers store it.
struct ZoomHeader {
  std::int64_t nx;
  std::int64_t ny;
};
static_assert(sizeof(ZoomHeader) == 16);

/// One block of the block table.
struct BlockHeader {
  std::int64_t dataPos = 0;  ///< Absolute offset of the block's data; meaningful only while length > 0.
  std::int32_t ID = 0x7fffffff;
  float filler1 = std::numeric_limits<float>::max();  ///< Lowest height of the active points.
  std::int32_t length = 0;  ///< Level 0: detail points. Zoom levels: above 0 when the block has data.
  float filler2 = std::numeric_limits<float>::lowest();  ///< Highest height of the active points.
  float heightRangeMin = std::numeric_limits<float>::max();
  float heightRangeMax = std::numeric_limits<float>::lowest();
};
static_assert(sizeof(BlockHeader) == 32 && std::is_trivially_copyable_v<BlockHeader>);
static_assert(offsetof(BlockHeader, ID) == 8 && offsetof(BlockHeader, length) == 16 &&
              offsetof(BlockHeader, heightRangeMin) == 24);

/// The point kind of a flag byte (its low four bits).
constexpr int PointKindOf(std::uint8_t flags) {
  return flags & static_cast<std::uint8_t>(PointFlag::KindMask);
}
/// A marked point: shown in the marked colour when the file marks points. The point readers call the bit
/// spare because they do not interpret it.
inline constexpr PointFlag MarkedPoint = PointFlag::Spare;

/// The colour of one zoom cell with the flag byte of the points it stands for.
struct FlaggedColor {
  QRGB color{128, 128, 128};
  std::uint8_t flags = 0;
};
static_assert(sizeof(FlaggedColor) == 4 && std::is_trivially_copyable_v<FlaggedColor>);

/// Indices of the sections of one block's data, as the block-part name table names them.
enum class BlockPart : int {
  DetailData = 0,
  DetailUserStruct = 1,
  ZoomColors = 2,
  ZoomHeights = 3,
  ZoomUserStruct = 4
};

/// Which parts of a block are read, sized or written.
enum class BlockPartBit : std::uint8_t {
  Points = 1,      ///< Detail block: the points.
  Records = 2,     ///< Detail block: the user-struct records.
  Heights = 1,     ///< Zoom block: the cell heights.
  Colors = 2,      ///< Zoom block: the cell colours.
  CellRecords = 4  ///< Zoom block: the cell user-struct records.
};
/// The mask of one part, to combine into a set of parts.
constexpr std::uint8_t PartMask(BlockPartBit bit) { return static_cast<std::uint8_t>(bit); }
constexpr bool HasPart(std::uint8_t parts, BlockPartBit bit) {
  return (parts & static_cast<std::uint8_t>(bit)) != 0;
}

/// A byte range [begin, end) relative to a block's `dataPos`.
struct ByteSpan {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  std::int64_t Size() const { return end - begin; }
};

/// Where the sections of one block's data lie. Detail blocks hold `length` points and then `length`
/// records; zoom blocks hold `blockLength` colours, heights and records whatever `length` says. This is the
/// one layout that reading, writing, the byte descriptions and the data-end rule share.
struct BlockLayout {
  ByteSpan points, records;               ///< Detail block.
  ByteSpan colors, heights, cellRecords;  ///< Zoom block.
  std::int64_t size = 0;                  ///< Bytes of the whole block.

  static BlockLayout Detail(std::int64_t length, std::int64_t recordSize) {
    BlockLayout l;
    l.points = {0, 32 * length};
    l.records = {l.points.end, l.points.end + recordSize * length};
    l.size = l.records.end;
    return l;
  }
  static BlockLayout Zoom(std::int64_t blockLength, std::int64_t recordSize) {
    BlockLayout l;
    l.colors = {0, 4 * blockLength};
    l.heights = {l.colors.end, l.colors.end + 4 * blockLength};
    l.cellRecords = {l.heights.end, l.heights.end + recordSize * blockLength};
    l.size = l.cellRecords.end;
    return l;
  }
  static BlockLayout ForLevel(int level, std::int64_t length, std::int64_t blockLength,
                              std::int64_t recordSize) {
    return level == 0 ? Detail(length, recordSize) : Zoom(blockLength, recordSize);
  }
};

/// Indices of the file's parts, in file order.
enum class FilePart : std::uint32_t {
  MainHeader = 0,
  SecondHeader = 1,
  LasInfo = 2,
  UserStructHeaders = 3,
  ZoomHeaders = 4,
  BlockHeaders = 5,
  Data = 6,
  XmlProperties = 7,
  FileEnd = 8,
};

}  // namespace qpcd
