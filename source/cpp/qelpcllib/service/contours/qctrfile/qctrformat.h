#pragma once
// The records of the contour file, as they lie in it (little-endian, packed, padding written as zeros).
//
// Regions, in file order without gaps: main header (0), section table (368), zoom grids [2], level values
// [3], common block headers [4], whole-route headers [5], whole-route points [6], level grid offsets [7],
// block details [8] up to the end of the file [9]. Grids of blocks hold record x * gridY + y for block
// (x, y), with the grid of zoom entry 0.

#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "qellibrary/files/signatures.h"

namespace qpcd {

/// A position that points nowhere: a level without routes, a section not written yet.
inline constexpr std::uint64_t kNoPosition = 0xFFFFFFFFFFFFFFFFull;
/// Sections of the section table.
enum class QctrSection : int {
  MainHeader = 0,
  SectionTable = 1,
  ZoomGrids = 2,
  LevelValues = 3,
  CommonBlockHeaders = 4,
  WholeRouteHeaders = 5,
  WholeRoutePoints = 6,
  LevelGridOffsets = 7,
  BlockDetails = 8,
  End = 9,
};
inline constexpr int kQctrSectionCount = 10;
/// Cells along a block side: the cell size is the block side / 128.
inline constexpr int kQctrBlockPixels = 128;

struct QctrMainHeader {
  char signature[5] = {qel::kContourSignature[0], qel::kContourSignature[1], qel::kContourSignature[2],
                       qel::kContourSignature[3], qel::kContourSignature[4]};
  std::uint8_t version = 0;
  std::uint8_t padding0[2] = {};
  std::uint32_t zoomsCount = 0;
  std::uint8_t padding1[4] = {};
  double minX = DBL_MAX;
  double minY = DBL_MAX;
  double maxX = -DBL_MAX;
  double maxY = -DBL_MAX;
  double distCoeff = 0;  ///< blockMeters / 128.
  std::uint32_t levelCount = 0;
  std::uint8_t padding2[4] = {};
  std::uint64_t wholeRouteCount = 0;
  std::uint8_t scaleIndex = 0;
  /// 0: levels made from scaleIndex, index contours follow it; otherwise every level is an index contour.
  std::uint8_t levelMode = 0;
  std::uint8_t reserved[238] = {};
  std::int64_t startTime = 0;  ///< Seconds since 1970.
  std::int64_t endTime = 0;
  std::uint32_t maxWholeRoutePoints = 0;
  std::uint32_t maxRoutePoints = 0;  ///< Largest piece of the block details.
  std::uint32_t maxBlockRoutes = 0;  ///< Most pieces in one block of one level.
  std::uint8_t padding3[4] = {};
  double blockMeters = 0;
  double offsetX = 0;  ///< Centring offset of the block grid.
  double offsetY = 0;

  /// Signature "qctr" with its zero byte, and version 0.
  bool IsValid() const {
    return std::memcmp(signature, qel::kContourSignature, sizeof signature) == 0 && version == 0;
  }
};
static_assert(sizeof(QctrMainHeader) == 368 && std::is_trivially_copyable_v<QctrMainHeader>);
static_assert(offsetof(QctrMainHeader, zoomsCount) == 8 && offsetof(QctrMainHeader, minX) == 16 &&
              offsetof(QctrMainHeader, distCoeff) == 48 && offsetof(QctrMainHeader, levelCount) == 56 &&
              offsetof(QctrMainHeader, wholeRouteCount) == 64 && offsetof(QctrMainHeader, scaleIndex) == 72 &&
              offsetof(QctrMainHeader, startTime) == 312 &&
              offsetof(QctrMainHeader, maxWholeRoutePoints) == 328 &&
              offsetof(QctrMainHeader, maxBlockRoutes) == 336 &&
              offsetof(QctrMainHeader, blockMeters) == 344 && offsetof(QctrMainHeader, offsetY) == 360);

/// Per block over all levels.
struct QctrCommonBlockHeader {
  std::uint8_t hasData = 0;
  std::uint8_t padding[3] = {};
  std::int32_t lowestLevel = INT32_MAX;
  std::int32_t highestLevel = INT32_MIN;
};
static_assert(sizeof(QctrCommonBlockHeader) == 12 && offsetof(QctrCommonBlockHeader, lowestLevel) == 4);

struct QctrWholeRouteHeader {
  std::uint64_t position = 0;
  double minX = DBL_MAX;
  double minY = DBL_MAX;
  double maxX = -DBL_MAX;
  double maxY = -DBL_MAX;
  std::uint32_t pointCount = 0;
  std::uint8_t closed = 0;
  std::uint8_t padding0[3] = {};
  std::int32_t levelIndex = 0;
  std::uint8_t padding1[4] = {};
};
static_assert(sizeof(QctrWholeRouteHeader) == 56 && offsetof(QctrWholeRouteHeader, pointCount) == 40 &&
              offsetof(QctrWholeRouteHeader, closed) == 44 &&
              offsetof(QctrWholeRouteHeader, levelIndex) == 48);

/// Per block of one level: where its route headers begin and how many pieces it has.
struct QctrBlockHeader {
  std::int64_t position = -1;
  std::int32_t count = 0;
  std::uint8_t padding[4] = {};
};
static_assert(sizeof(QctrBlockHeader) == 16 && offsetof(QctrBlockHeader, count) == 8);

/// Per piece of a block.
struct QctrRouteHeader {
  std::uint64_t position = 0;
  std::int32_t count = 0;
  std::uint8_t padding[4] = {};
};
static_assert(sizeof(QctrRouteHeader) == 16 && offsetof(QctrRouteHeader, count) == 8);

/// The summary of a loaded contour file, handed to the host byte for byte (136 bytes, gaps unset).
struct QctrConstants {
  std::uint64_t wholeRouteCount;
  std::uint64_t blockRouteCount;   ///< Route pieces over every level and every level-0 block with data.
  std::uint64_t wholeRoutePoints;  ///< Points of all whole routes.
  std::int32_t levelCount;
  std::uint32_t blocksWithData;
  std::uint8_t scaleIndex;
  std::uint8_t gap0[3];
  std::int32_t gridX;
  std::int32_t gridY;
  std::uint8_t gap1[4];
  double minimum[3];  ///< minX, minY and the height of the first contour level.
  double maximum[3];  ///< maxX, maxY and the height of the last contour level.
  double blockMeters;
  std::uint8_t version;
  std::uint8_t gap2[3];
  std::int32_t zoomCount;
  std::uint8_t allLevelsIndex;  ///< 1 when every level is an index contour.
  std::uint8_t gap3[7];
  std::uint64_t makerValue;  ///< Header 312: the time making began.
  std::uint64_t endTime;     ///< Header 320.
};
static_assert(sizeof(QctrConstants) == 136 && offsetof(QctrConstants, scaleIndex) == 32 &&
              offsetof(QctrConstants, gridX) == 36 && offsetof(QctrConstants, minimum) == 48 &&
              offsetof(QctrConstants, blockMeters) == 96 && offsetof(QctrConstants, version) == 104 &&
              offsetof(QctrConstants, zoomCount) == 108 && offsetof(QctrConstants, allLevelsIndex) == 112 &&
              offsetof(QctrConstants, makerValue) == 120);

}  // namespace qpcd
