#include "qellibrary/geometry/floodfill.h"

#include <algorithm>

namespace qel {

bool FloodFill::Inside(int x, int y) const {
  const TPoint2d<int>& size = grid.GetSize();
  return area.min.x <= x && x < area.max.x && area.min.y <= y && y < area.max.y && 0 <= x && x < size.x &&
         0 <= y && y < size.y;
}

FillPoint& FloodFill::Cell(int x, int y) {
  if (Inside(x, y)) return grid.At(x, y);
  // Reset on every access: a caller may have marked the stand-in.
  outside_ = {std::uint8_t(FillFlag::Blocked), kNoRegion};
  return outside_;
}

void FloodFill::MarkRect(const TMinMax2d<int>& box, std::int32_t region) {
  const TPoint2d<int>& size = grid.GetSize();
  const int x0 = std::max({box.min.x, area.min.x, 0}), x1 = std::min({box.max.x, area.max.x, size.x});
  const int y0 = std::max({box.min.y, area.min.y, 0}), y1 = std::min({box.max.y, area.max.y, size.y});
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y) {
      FillPoint& cell = grid.At(x, y);
      if (!cell.IsFree()) continue;
      cell.Set(FillFlag::Done);
      cell.region = region;
    }
}

void FloodFill::FillRegion(int x0, int y0) {
  const std::int32_t region = regionCount;
  stack_.push_back({x0, y0, 1, x0, x0, region});
  while (!stack_.empty()) {
    const WorkItem item = stack_.back();
    stack_.pop_back();
    const int y = item.y, dy = item.dy;
    int left = item.x, right = item.x;
    while (Cell(left - 1, y).IsFree()) --left;
    while (Cell(right + 1, y).IsFree()) ++right;
    // Eight neighbours: the rows above and below are seeded one cell further on each side, for the diagonals.
    if (eightConnected) {
      --left;
      ++right;
    }
    MarkRect({{left, y}, {right + 1, y + 1}}, region);
    auto seed = [&](int from, int to, int row, int direction) {
      for (int x = from; x <= to; ++x)
        if (Cell(x, row).IsFree()) stack_.push_back({x, row, direction, left, right, region});
    };
    seed(left, right, y + dy, dy);
    // Back towards the parent's row, only where this span reaches beyond the parent's span.
    seed(left, item.parentLeft - 1, y - dy, -dy);
    seed(item.parentRight, right, y - dy, -dy);
  }
  ++regionCount;
}

bool FloodFill::Execute() {
  regionCount = 0;
  const TPoint2d<int>& size = grid.GetSize();
  // Only cells inside the area start regions: a free cell outside it would give a region without cells.
  for (int x = 0; x < size.x; ++x)
    for (int y = 0; y < size.y; ++y)
      if (Inside(x, y) && grid.At(x, y).IsFree()) FillRegion(x, y);

  if (regionCount == 0) {
    regionSizes.Free();
    regionBoxes.Free();
  } else if (!regionSizes.Create(regionCount) || !regionBoxes.Create(regionCount)) {
    return false;
  }
  regionSizes.Fill(0);
  regionBoxes.Fill(TMinMax2d<int>{});
  for (int x = 0; x < size.x; ++x)
    for (int y = 0; y < size.y; ++y) {
      // Region numbers left by an earlier run, or set by the user, may lie beyond this run's count.
      const std::int32_t r = grid.At(x, y).region;
      if (r < 0 || r >= regionCount) continue;
      ++regionSizes[r];
      regionBoxes[r].Update({x, y});
    }
  return true;
}

}  // namespace qel
