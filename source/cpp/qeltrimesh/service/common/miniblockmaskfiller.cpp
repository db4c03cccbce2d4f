#include "qeltrimesh/service/common/miniblockmaskfiller.h"

#include <algorithm>

#include "qellibrary/geometry/floodfill.h"
#include "qellibrary/log/log.h"

namespace qtrm {

bool MiniblockMaskFiller::Execute(const qpcd::IDataFile& file, const MiniBlockPoints& points,
                                  const qel::TMinMax2d<int>& range, const qpcd::SelectionFlagChecker& checker,
                                  BlockMask& mask) {
  const auto accepts = [&](int x, int y) {
    if (const std::vector<qpcd::ColoredPoint*>* list = points(x, y))
      for (const qpcd::ColoredPoint* p : *list)
        if (checker.CheckPoint(*p)) return true;
    return false;
  };
  return Execute(file, accepts, range, mask);
}

bool MiniblockMaskFiller::Execute(const qpcd::IDataFile& file, const MiniBlockAccepts& accepts,
                                  const qel::TMinMax2d<int>& range, BlockMask& mask) {
  const int n = file.GetBlockPixelSize();
  const qel::TPoint2d<int> size{range.max.x - range.min.x, range.max.y - range.min.y};
  if (size.x <= 0 || size.y <= 0) return qel::Fail("an empty mini-block range");
  // Every shortage of memory for the grids is the fill's.
  const qel::Site filling{110};
  if (mask.GetSize() != size && !mask.Create(size)) return qel::Fail(filling);
  for (int x = 0; x < size.x; ++x)
    for (int y = 0; y < size.y; ++y) mask[x][y] = 0;

  qel::FloodFill fill;
  if (!fill.Resize(size)) return qel::Fail(filling);
  // The whole working grid is filled: an area left empty would label nothing.
  fill.area = {{0, 0}, size};
  auto inInner = [n](int x, int y) { return x >= -2 && x < n + 2 && y >= -2 && y < n + 2; };
  std::int64_t freeCells = 0;
  for (int x = range.min.x; x < range.max.x; ++x)
    for (int y = range.min.y; y < range.max.y; ++y) {
      qel::FillPoint& cell = fill.grid[x - range.min.x][y - range.min.y];
      cell = qel::FillPoint{};
      if (accepts(x, y)) {
        mask[x - range.min.x][y - range.min.y] =
            BlockMaskFlag::HasPoints | (inInner(x, y) ? BlockMaskFlag::Used : 0);
        cell.Set(qel::FillFlag::Blocked);
      } else {
        ++freeCells;
      }
    }
  // Without an empty mini block there is no gap to close.
  if (freeCells == 0) return true;
  if (!fill.Execute()) return qel::Fail(filling);

  std::vector<bool> marked(static_cast<std::size_t>(fill.regionCount), false);
  for (int x = -2; x <= n + 2; ++x)
    for (int y = -2; y <= n + 2; ++y) {
      if (x < range.min.x || y < range.min.y || x >= range.max.x || y >= range.max.y) continue;
      const std::int32_t region = fill.grid[x - range.min.x][y - range.min.y].region;
      if (region >= 0 && region < fill.regionCount) marked[static_cast<std::size_t>(region)] = true;
    }
  // Every mini block with points beside an empty one of a marked area takes part. Seen from the few empty
  // mini blocks, rather than from each of the many with points.
  for (int i = 0; i < size.x; ++i)
    for (int j = 0; j < size.y; ++j) {
      if (mask[i][j] & BlockMaskFlag::HasPoints) continue;
      const std::int32_t region = fill.grid[i][j].region;
      if (region < 0 || region >= fill.regionCount || !marked[static_cast<std::size_t>(region)]) continue;
      for (int x = std::max(i - 1, 0); x <= std::min(i + 1, size.x - 1); ++x)
        for (int y = std::max(j - 1, 0); y <= std::min(j + 1, size.y - 1); ++y)
          if (mask[x][y] & BlockMaskFlag::HasPoints) mask[x][y] |= BlockMaskFlag::Used;
    }
  return true;
}

}  // namespace qtrm
