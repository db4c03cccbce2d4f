#pragma once
// qpcd::EachBlock_Detail_Combined: the detail walk that sees each block together with the blocks of a
// window around it (the mesh maker's converter triangulates a block with its eight neighbours). The loaded
// blocks stay in the work record's aged pool while they are in use, so that each is read once while the walk
// passes by, and the longest unused are freed after every block once the pool exceeds its budget.
//
// Window blocks are loaded only when they exist and lie inside the walk rectangle. Subclasses read the
// window's mini-block cells with LoadNext, in the combined cell coordinates of the window's grid.

#include <cstdint>
#include <vector>

#include "qelpcllib/service/blocks/combinedblocks.h"
#include "qelpcllib/service/foreach/eachblock.h"

namespace qpcd {

class EachBlock_Detail_Combined : public EachBlock_Detail {
 public:
  /// `window` holds the block offsets around the current block, maximum exclusive: (-1, -1)-(2, 2) is the
  /// block and its eight neighbours.
  EachBlock_Detail_Combined(SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts,
                            std::int32_t miniBlockLevel, std::uint8_t saveParts,
                            qel::RangeStackCallback& progress, std::uint8_t walkFlags,
                            const BlockConversionParameters& conversion, const qel::TMinMax2d<int>& window);

  /// Makes the work record for the walk rectangle; a refused allocation fails the walk.
  void Initialize() override;
  bool LoadBlock() override;
  /// The row of the window with save parts 0x04, else the current block; nothing with save parts 0.
  bool SaveBlock() override;
  /// Frees the longest unused blocks while the pool is over its budget.
  void PostSaveBlock() override;
  /// The block map's rectangle widened by the window, clamped to the level-0 grid; empty for an empty map.
  void CalculateSelectedBlockRange(const BlockMap& map) override;

  /// The points of one mini-block cell of the window and, when `records` is given and the block has them,
  /// their records in the same order. False for a cell of a block that is not loaded or holds no point.
  bool LoadNext(const qel::TPoint2d<int>& cell, const std::vector<ColoredPoint*>*& points,
                std::vector<unsigned char*>* records);

  /// Hooks for subclasses' loops over the window; no default.
  virtual void ProcessPointInRange();
  virtual void ProcessMiniBlockInRange();

  BlockDetailCombined work;
  qel::TMinMax2d<int> window;
};

}  // namespace qpcd
