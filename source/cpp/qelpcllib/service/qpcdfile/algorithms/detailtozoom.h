#pragma once
// Level 1 of a point-cloud block file from its detail points. Every level-1 block covers the ground of the
// detail block at its position with N x N cells (N = blockPixelSize); a cell takes the colour, flag byte,
// height and record of one point that falls in it: of the points that pass selection shape 0 and the flag
// test, the one nearest the cell's lower-left corner (the grid node of the square mesh drawn from the zoom
// level), the earlier one on a tie. Nothing is averaged.
//
// - DetailToZoom_Make: the maker's zoom step; also counts the active points per kind into the second header.
// - DetailToZoom_Make_Priorities: the same when the inputs had priorities: the flag bytes still hold each
//   point's priority (smaller is better); per cell only the points of the best priority stay active (0xC0),
//   the others become inactive (0), and the detail blocks are written back with their new flags.
// - DetailToZoom_Refresh: rebuilds level 1 of the selected blocks after their points have changed.
//
// Every walk also stores each detail block's height ranges: range 0 over all its points, the active-only
// range over its active points without a kind, both at levels 0 and 1. During the walk the checker lets
// every active point pass; the caller's qualifier is back when the walk is destroyed.

#include <array>
#include <cstdint>
#include <vector>

#include "qelpcllib/service/foreach/eachblock.h"

namespace qpcd {

/// Bits of the DetailToZoom options.
enum class DetailToZoomOption : std::uint8_t {
  SaveDetail = 0x01,  ///< Write every detail block back after it was processed.
  PointPass = 0x04,   ///< Run the per-point hook over every point of a block before its cells are made.
};
constexpr std::uint8_t operator|(DetailToZoomOption a, DetailToZoomOption b) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

class DetailToZoom : public EachBlock_Detail_Single {
 public:
  /// The walk over level 0 with `options` (DetailToZoomOption bits). Set the level to 0 and call
  /// ExecuteSelectedBlocks; the walk writes the block table and the headers at its end.
  DetailToZoom(SelectionFlagChecker& checker, QpcdFile& file, qel::RangeStackCallback& progress,
               std::uint8_t options);
  ~DetailToZoom() override;

  bool PreProcessBlock() override;
  bool ProcessBlock() override;
  void ProcessMiniBlock() override;
  void ProcessPoint() override { CountPoint(); }
  bool PostProcessBlock() override;

  /// Rewrites the flag bytes of one cell's points before the cell is made; nothing by default.
  virtual void FilterCell(const std::vector<ColoredPoint*>&) {}
  /// The per-point hook of the point pass.
  virtual void CountPoint() = 0;

  BlockZoom zoom;
  std::uint8_t zoomSaveParts;
  std::uint8_t options;
  /// Indexed by the block header's range kind: 0 all points, 2 the active points without a kind.
  std::array<qel::TMinMax<float>, 3> ranges;

 protected:
  bool filtersCells_ = false;  ///< FilterCell is overridden.
  bool HasZoomLevel() const { return file.GetZoomsCount() > 1; }
  bool HasSecondHeader() const { return file.Main().Has(FileFlag::V2header); }
  void FilterCells();
  void MeasureRanges();
  void MakeCells();
};

class DetailToZoom_Make : public DetailToZoom {
 public:
  using DetailToZoom::DetailToZoom;
  /// Zeroes the second header's point counts.
  bool PreExecute() override;
  /// Counts an active point in "all" and, when it has a kind, in its kind.
  void CountPoint() override;
};

class DetailToZoom_Make_Priorities : public DetailToZoom_Make {
 public:
  DetailToZoom_Make_Priorities(SelectionFlagChecker& checker, QpcdFile& file,
                               qel::RangeStackCallback& progress, std::uint8_t options,
                               const std::vector<std::uint8_t>& priorities)
      : DetailToZoom_Make(checker, file, progress, options), priorities(&priorities) {
    filtersCells_ = true;
  }
  /// Keeps the points of the cell's best priority active, without a kind; makes the others inactive.
  void FilterCell(const std::vector<ColoredPoint*>& points) override;
  /// Runs after the cell filter: a point that lost counts as inactive, and every point once in "all".
  void CountPoint() override;

  const std::vector<std::uint8_t>* priorities;
};

class DetailToZoom_Refresh : public DetailToZoom {
 public:
  /// During the refresh every point counts as inside selection shape 0.
  DetailToZoom_Refresh(SelectionFlagChecker& checker, QpcdFile& file, qel::RangeStackCallback& progress,
                       std::uint8_t options, std::uint8_t mode);
  ~DetailToZoom_Refresh() override;
  void CountPoint() override {}

  std::uint8_t mode;
  std::uint8_t savedPassAll;
};

}  // namespace qpcd
