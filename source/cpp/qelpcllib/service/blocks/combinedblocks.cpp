/*
 * Sets up the records that hold a centre block together with its neighbours; no block is read
 * here. Each maker stores the ranges and cell counts, sizes the grids that link neighbouring
 * blocks, gives the pool the address of the record's own counter and sets that counter's limit.
 * The detail record also reports whether its grids and separator could be made.
 */
#include "qelpcllib/service/blocks/combinedblocks.h"

#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

bool BlockDetailCombined::Make(std::int32_t depth, const qel::TMinMax2d<int>& blockRange,
                               const qel::TMinMax2d<int>& neighbours, double blockSide) {
  separatorDepth = depth;
  neighbourRange = neighbours;
  pool = BlockDetailDataPool(blockRange, &counter, false);
  counter.limit = std::int64_t{1} << 30;
  worldSize = blockSide;
  const int side = SeparatorSide(depth);
  size = {side, side};
  bool ok = pointGrid.Create(neighbours) && recordGrid.Create(neighbours);
  // The separator call stands to the left of ok, so it runs even after a refused grid and the
  // result covers both. Depth 3 gives 8 x 8 cells; depth -1 makes no separator, although the side
  // is then 1.
  if (depth != -1) ok = separatorGrid.Initialize({side, side}, neighbours, blockSide) && ok;
  return ok;
}

void BlockZoomCombined::SizeGrids(std::uint8_t parts, const qel::UserStruct& userStruct) {
  // Reads cellsPerBlock and neighbourRange, so both must be set before the call.
  if (HasPart(parts, BlockPartBit::Colors)) colorGrid.Create(cellsPerBlock, neighbourRange);
  if (HasPart(parts, BlockPartBit::Heights)) heightGrid.Create(cellsPerBlock, neighbourRange);
  if (HasPart(parts, BlockPartBit::CellRecords)) recordGrid.Create(userStruct, cellsPerBlock, neighbourRange);
}

bool BlockZoomCombined::MakeForFile(const QpcdFile& file, std::uint8_t parts) {
  const int n = file.GetBlockPixelSize();
  neighbourRange = DefaultNeighbourRange;
  blockRange = {};
  cellsPerBlock = {n, n};
  SizeGrids(parts, file.GetUserStruct());
  pool = BlockZoomDataPool(neighbourRange, &counter, true);
  counter.limit = std::int64_t{1} << 30;
  size = {n, n};
  return true;
}

bool BlockZoomCombined::Make(std::int32_t cellsPerSide, std::uint8_t parts, const qel::TMinMax2d<int>& blocks,
                             const qel::TMinMax2d<int>& neighbours, const qel::UserStruct& userStruct) {
  neighbourRange = neighbours;
  blockRange = blocks;
  cellsPerBlock = {cellsPerSide, cellsPerSide};
  SizeGrids(parts, userStruct);
  pool = BlockZoomDataPool(blocks, &counter, false);
  counter.limit = std::int64_t{1} << 30;
  size = {cellsPerSide, cellsPerSide};
  return true;
}

}  // namespace qpcd
