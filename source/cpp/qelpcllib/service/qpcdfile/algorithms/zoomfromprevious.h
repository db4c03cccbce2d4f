#pragma once
// Zoom levels 2 and up of a point-cloud block file, each from the level below. Block (x, y) of level L
// covers blocks (2x, 2y) to (2x + 1, 2y + 1) of level L - 1, and its cell (cx, cy) the finer cells
// (2cx + dx, 2cy + dy). A cell copies the first finer cell, in the order (0, 0), (0, 1), (1, 0), (1, 1),
// whose flag byte passes the flag test (during the walk: any active cell); nothing is averaged. A cell
// without such a finer cell stays grey at height 0 and does not count in the block's length.
//
// Each finer block belongs to exactly one coarser block, so the walk reads the four finer blocks of the
// block it makes and nothing else: no finer block is read twice and at most four are held at a time.
//
//   qpcd::ZoomFromPrevious walk(checker, file, progress, loadParts, saveParts, WalkFlag::SaveBlockHeaders,
//   {}); walk.ExecuteLevels(2, file.GetZoomsCount());

#include <array>
#include <cstdint>

#include "qelpcllib/service/foreach/eachblock.h"

namespace qpcd {

class ZoomFromPrevious : public EachBlock_Zoom_Single {
 public:
  /// Lets every active cell pass the checker's flag test for the walk's lifetime.
  ZoomFromPrevious(SelectionFlagChecker& checker, QpcdFile& file, qel::RangeStackCallback& progress,
                   std::uint8_t loadParts, std::uint8_t saveParts, std::uint8_t walkFlags,
                   const BlockConversionParameters& conversion);
  ~ZoomFromPrevious() override;

  bool PreExecute() override;
  bool PreProcessBlock() override;
  bool ProcessBlock() override;
  void ProcessMiniBlock() override;
  bool PostProcessBlock() override;

  int previousLevel = 0;
  std::uint8_t finerParts;
  /// The finer blocks (2x + i / 2, 2y + i % 2) and whether each was read.
  std::array<BlockZoom, 4> finer;
  std::array<bool, 4> finerLoaded{};
};

/// Rebuilds level 1 of the checker's selected blocks from their detail points, then every level above.
/// Progress 0 to 0.5 and 0.5 to 1 of the current range. The checker's qualifier comes back unchanged and its
/// shape-0 hash is marked stale. False (logged) on a failure or cancel; blocks already rewritten stay.
bool RefreshZoomData(QpcdFile& file, qel::RangeStackCallback& progress, SelectionFlagChecker& checker);
/// Rebuilds levels 2 and up of the selected blocks, each from the level below; true at once with fewer than
/// three levels. The checker's qualifier comes back unchanged.
bool RefreshZoomLevels(IDataFile& file, qel::RangeStackCallback& progress, SelectionFlagChecker& checker);

}  // namespace qpcd
