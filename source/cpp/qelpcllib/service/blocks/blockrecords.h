#pragma once
// The in-memory records of one block while a walk, viewer or exporter works on it. A record is sized once
// by Make for the largest block it will hold and then refilled by the loaders block after block; the loaders
// never grow it.
//
// - BlockDetail: the detail points of one block, their user-struct records, and the mini-block index that
//   sorts pointers to the points into side x side cells of the block square.
// - BlockZoom: one zoom block, n x n cells of colour, height and user-struct record.

#include <cstdint>
#include <vector>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/array/blockseparator.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qellibrary/userstruct/userstructarray.h"
#include "qelpcllib/service/qpcdfile/qpcdformat.h"

namespace qpcd {

using PointBuffer = qel::ArrayBuffer<ColoredPoint>;
using BlockSeparator = qel::TBlockSeparator<ColoredPoint>;

/// The side of a separator of `depth` levels: 1 << depth, the depth clamped to 0..31 (-1 gives 1).
inline int SeparatorSide(int depth) {
  const int d = depth < 0 ? 0 : (depth > 30 ? 30 : depth);
  return 1 << d;
}

/// Puts every point of the block that the separator left out (a point on a block border that rounding put
/// just outside the square) into the nearest edge cell, keeping buffer order within each cell. Points with
/// a coordinate that is not a number stay out.
void PlaceStrayPoints(BlockSeparator& separator, PointBuffer& points, const qel::TPoint2d<double>& origin,
                      double side);

class BlockDetail : public qel::Array2dEmulBase {
 public:
  /// Sizes the parts named by `parts` (BlockPartBit::Points, ::Records) for `count` points and makes a
  /// separator of 2^depth cells a side (none for depth -1). False (logged) when an allocation is refused.
  bool Make(std::int32_t count, std::uint8_t parts, const qel::UserStruct& userStruct, std::int32_t depth);

  /// The point pointers of mini-block `cell` and, when `withRecords`, the addresses of their user-struct
  /// records in the same order. False when the block holds no points, the cell lies outside the separator or
  /// holds no point.
  bool GetMiniBlock(const qel::TPoint2d<int>& cell, const std::vector<ColoredPoint*>*& list,
                    std::vector<unsigned char*>* recordAddresses);

  PointBuffer points;
  qel::UserStructArray records;
  BlockSeparator separator;
  std::int32_t separatorDepth = -1;
};

class BlockZoom : public qel::Array2dEmulBase {
 public:
  /// Sizes the parts named by `parts` (BlockPartBit::Heights, ::Colors, ::CellRecords) for n x n cells.
  /// False (logged) when an allocation is refused, so that a missing grid never counts as read.
  bool Make(std::int32_t n, std::uint8_t parts, const qel::UserStruct& userStruct);
  /// Grey cells with flag 0, heights 0, records zero: what the zoom builders start a block from.
  void FillDefaults();

  qel::Array2dEmul<FlaggedColor> colors;
  qel::Array2dEmul<float> heights;
  qel::UserStructArray2dEmul records;
};

}  // namespace qpcd
