#pragma once
// Labelling of the connected free areas of a grid: a span (scan-line) fill driven by an explicit stack of
// work items, with four- or eight-neighbour connectivity. Every free cell inside the fill area joins exactly
// one region; regions are numbered from 0 in the order of their first cell (x outer, y inner), and each gets
// its cell count and bounding box.
//
//   qel::FloodFill fill;
//   if (!fill.Resize({width, height})) return false;
//   ... mark cells: fill.grid[x][y].Set(qel::FillFlag::Blocked) ...
//   fill.area = {{0, 0}, {width, height}};
//   if (!fill.Execute()) return false;   // fill.regionCount, fill.regionSizes, fill.regionBoxes

#include <cstdint>
#include <limits>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/array2d.h"
#include "qellibrary/geometry/point.h"

namespace qel {

enum class FillFlag : std::uint8_t {
  Blocked = 1,  ///< A wall.
  Done = 2,     ///< Belongs to a region, or was excluded by the user.
};

/// The region number of a cell that belongs to no region.
inline constexpr std::int32_t kNoRegion = std::numeric_limits<std::int32_t>::max();

/// One grid cell. Free (neither blocked nor done) and in no region by default.
struct FillPoint {
  std::uint8_t flags = 0;
  std::int32_t region = kNoRegion;

  bool Has(FillFlag flag) const { return (flags & std::uint8_t(flag)) != 0; }
  void Set(FillFlag flag) { flags |= std::uint8_t(flag); }
  bool IsFree() const { return !Has(FillFlag::Blocked) && !Has(FillFlag::Done); }
};

class FloodFill {
 public:
  /// Cell (x, y) is grid[x][y]; the user sets the flags before Execute.
  Array2d<FillPoint> grid;
  /// Half-open: a cell is inside when min.x <= x < max.x and min.y <= y < max.y (and on the grid). Starts
  /// empty, so the user sets it, normally to (0, 0, width, height). Its edge acts as a wall.
  TMinMax2d<int> area;
  bool eightConnected = false;

  std::int32_t regionCount = 0;
  Array<int> regionSizes;             ///< Cells per region.
  Array<TMinMax2d<int>> regionBoxes;  ///< Inclusive bounding box per region.

  /// Shapes the grid to width x height free cells (the grid's creation rules: a zero extent or the present
  /// size keeps the cells). False, reported, when the memory check refuses.
  bool Resize(const TPoint2d<int>& size) { return grid.Create(size); }

  /// Labels every free cell of the area and fills the region arrays. Cells are not reset first: cells marked
  /// done by an earlier run stay done. False, reported, when the region arrays cannot be created.
  bool Execute();
  /// Fills one region from the free cell (x, y) with the number regionCount, then counts it.
  void FillRegion(int x, int y);
  /// Marks the free cells of the half-open box, clamped to the area, as done with `region`; blocked and done
  /// cells are left alone.
  void MarkRect(const TMinMax2d<int>& box, std::int32_t region);

 private:
  struct WorkItem {
    std::int32_t x, y, dy, parentLeft, parentRight, region;
  };

  bool Inside(int x, int y) const;
  /// The cell, or a blocked stand-in outside the area.
  FillPoint& Cell(int x, int y);

  FillPoint outside_;
  std::vector<WorkItem> stack_;
};

}  // namespace qel
