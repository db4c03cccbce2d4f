#pragma once
// qpcd::EachBlock_Zoom_Combined: the zoom walk that sees each block together with the blocks of a window
// around it, as one grid of cells (the square-mesh export closes its mesh across block borders this way).
// Loaded blocks stay in an aged pool while in use; the longest unused are freed after every block once the
// pool exceeds its budget. Subclasses run CheckCells over the cells they need.

#include <cstdint>

#include "qelpcllib/service/blocks/combinedblocks.h"
#include "qelpcllib/service/foreach/eachblock.h"

namespace qpcd {

/// The tests of EachBlock_Zoom_Combined::CheckCells.
enum class CellTest : std::uint8_t {
  Flags = 0x01,     ///< The cell's flag byte passes the checker's qualifier.
  Position = 0x02,  ///< Set the cell's world position.
  Shapes = 0x04,    ///< The cell's position lies in both selection shapes.
};

class EachBlock_Zoom_Combined : public EachBlock_Zoom {
 public:
  /// A walk that saves nothing and writes no header; heights are loaded as well when selection shape 0 is
  /// a screen polygon, whose test needs them.
  EachBlock_Zoom_Combined(SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts,
                          const qel::TMinMax2d<int>& window, qel::RangeStackCallback& progress,
                          const BlockConversionParameters& conversion);

  /// Makes the work record for the level's walk rectangle.
  void Initialize() override;
  bool LoadBlock() override;
  /// The row of the window with save parts 0x08, else the current block; nothing with save parts 0.
  bool SaveBlock() override;
  void PostSaveBlock() override;

  /// The colour, height and record of one combined cell; false when no grid holds it.
  bool GetCell(const qel::TPoint2d<int>& cell, FlaggedColor*& color, float*& height, unsigned char*& record);
  /// Calls ProcessMiniBlock for every cell of the half-open rectangle that passes the CellTest bits of
  /// `mode`, x outer, y inner, with the current cell, colour, height, record and (with Position or Shapes)
  /// position set. True.
  bool CheckCells(const qel::TMinMax2d<int>& cells, std::uint8_t mode);

  /// Hook for subclasses' loops over the window; no default.
  virtual void ProcessMiniBlockInRange();

  BlockZoomCombined work;
  qel::TMinMax2d<int> window;
};

}  // namespace qpcd
