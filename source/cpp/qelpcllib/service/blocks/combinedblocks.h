#pragma once
// A block together with the blocks around it, so that work at a block's border sees across it. The loaded
// blocks stay in an aged pool keyed by block position, so that a walk moving from block to block reads each
// block once while it stays in the neighbourhood; grids indexed by neighbour offset link the blocks of the
// current centre.

#include <cstdint>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/array/arraycombined.h"
#include "qellibrary/userstruct/userstructarray.h"
#include "qelpcllib/service/blocks/blockpool.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/foreach/fixedranges.h"

namespace qpcd {

class QpcdFile;

/// The detail data of one pooled block.
struct BlockDetailData {
  PointBuffer points;
  qel::UserStructArray records;
  BlockSeparator separator;

  /// Points, records, the separator's estimate and its pointers, and the record itself.
  std::int64_t MemorySize() const {
    return static_cast<std::int64_t>(points.GetByteSize() + (records.IsEmpty() ? 0 : records.GetByteSize())) +
           separator.GetMemoryEstimate() + 8 * separator.GetDistributedCount() +
           static_cast<std::int64_t>(sizeof(*this));
  }
};

/// The zoom data of one pooled block.
struct BlockZoomData {
  qel::Array2dEmul<FlaggedColor> colors;
  qel::Array2dEmul<float> heights;
  qel::UserStructArray2dEmul records;

  std::int64_t MemorySize() const {
    return static_cast<std::int64_t>(colors.GetByteSize() + heights.GetByteSize() +
                                     (records.IsEmpty() ? 0 : records.GetByteSize())) +
           static_cast<std::int64_t>(sizeof(*this));
  }
};

using BlockDetailDataPool = BlockDataPool<BlockDetailData>;
using BlockZoomDataPool = BlockDataPool<BlockZoomData>;

class BlockDetailCombined : public qel::Array2dEmulBase {
 public:
  /// A record for the walk over `blockRange` (pool cells by absolute block position) gathering
  /// `neighbourRange` around each centre, with mini-blocks of 2^depth a side (depth -1: none).
  bool Make(std::int32_t depth, const qel::TMinMax2d<int>& blockRange,
            const qel::TMinMax2d<int>& neighbourRange, double blockSide);

  qel::TPoint2d<double> centreOrigin;
  qel::TMinMax2d<int> neighbourRange = DefaultNeighbourRange;
  std::int32_t separatorDepth = -1;
  BlockMemoryCounter counter;
  BlockDetailDataPool pool;
  qel::ArrayCombinedBase<PointBuffer> pointGrid;
  qel::ArrayCombinedBase<qel::UserStructArray> recordGrid;
  qel::Array2dCombined<std::vector<ColoredPoint*>*, BlockSeparator> separatorGrid;
};

class BlockZoomCombined : public qel::Array2dEmulBase {
 public:
  /// Sized for a file's view: the 3 x 3 neighbourhood, pool cells by neighbour offset, refilled on every
  /// load. Always true.
  bool MakeForFile(const QpcdFile& file, std::uint8_t parts);
  /// Sized for a walk over `blockRange` with pool cells by absolute block position.
  bool Make(std::int32_t cellsPerSide, std::uint8_t parts, const qel::TMinMax2d<int>& blockRange,
            const qel::TMinMax2d<int>& neighbourRange, const qel::UserStruct& userStruct);

  qel::TMinMax2d<int> neighbourRange = DefaultNeighbourRange;
  qel::TMinMax2d<int> blockRange;
  qel::TPoint2d<int> cellsPerBlock;
  BlockMemoryCounter counter;
  BlockZoomDataPool pool;
  qel::Array2dCombined<FlaggedColor, qel::Array2dEmul<FlaggedColor>> colorGrid;
  qel::Array2dCombined<float, qel::Array2dEmul<float>> heightGrid;
  qel::UserStructArray2dCombined recordGrid;

 private:
  void SizeGrids(std::uint8_t parts, const qel::UserStruct& userStruct);
};

}  // namespace qpcd
