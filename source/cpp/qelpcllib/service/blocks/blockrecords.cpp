/*
 * Allocates the parts of detail and zoom blocks and gives access to points by separator cell. A
 * detail block must be made and its points distributed before GetMiniBlock can return a cell's
 * list. PlaceStrayPoints runs after that distribution and files points it left out.
 */
#include "qelpcllib/service/blocks/blockrecords.h"

#include <algorithm>
#include <cmath>

#include "qellibrary/log/log.h"

namespace qpcd {

void PlaceStrayPoints(BlockSeparator& separator, PointBuffer& points, const qel::TPoint2d<double>& origin,
                      double side) {
  const int n = separator.GetSideCount();
  // Written as a negated comparison, the side test also turns away NaN.
  if (n <= 1 || separator.GetDistributedCount() >= points.GetCount() || !(side > 0)) return;
  // Mark the placed points, then file the others under their clamped cell.
  std::vector<bool> placed(static_cast<std::size_t>(points.GetCount()), false);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (ColoredPoint* p : *separator.CellList(i, j))
        placed[static_cast<std::size_t>(separator.IndexOf(p))] = true;
  const double cell = side / n;
  std::vector<std::vector<ColoredPoint*>*> touched;
  for (std::int64_t k = 0; k < points.GetCount(); ++k) {
    ColoredPoint& p = points[k];
    if (placed[static_cast<std::size_t>(k)] || !std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    // Points outside go to the nearest edge cell: with origin 0, side 100 and n = 4, x = 100 gives
    // 4 and is clamped to 3. Clamping precedes the cast, as converting an out-of-range double to
    // int is undefined.
    const int i = static_cast<int>(std::clamp(std::floor((p.x - origin.x) / cell), 0.0, double(n - 1)));
    const int j = static_cast<int>(std::clamp(std::floor((p.y - origin.y) / cell), 0.0, double(n - 1)));
    std::vector<ColoredPoint*>* list = separator.CellList(i, j);
    list->push_back(&p);
    touched.push_back(list);
  }
  // Pointers into one buffer: their order is buffer order.
  for (std::vector<ColoredPoint*>* list : touched) std::sort(list->begin(), list->end());
}

bool BlockDetail::Make(std::int32_t count, std::uint8_t parts, const qel::UserStruct& userStruct,
                       std::int32_t depth) {
  if (HasPart(parts, BlockPartBit::Points)) {
    // A count of zero or less succeeds without allocating and leaves the used count at 0, as a
    // failed allocation does.
    const bool made = count <= 0 || points.Create(count);
    points.SetUsedCount(made ? std::max(0, count) : 0);
    if (!made) return qel::Fail(qel::Site{79});
  }
  if (HasPart(parts, BlockPartBit::Records) && userStruct.recordBytes > 0 && count > 0 &&
      !records.Create(userStruct, count))
    return qel::Fail(qel::Site{87});
  separatorDepth = depth;
  const int side = SeparatorSide(depth);
  if (depth != -1) separator.Create(side);
  size = {side, side};
  return true;
}

bool BlockDetail::GetMiniBlock(const qel::TPoint2d<int>& cell, const std::vector<ColoredPoint*>*& list,
                               std::vector<unsigned char*>* recordAddresses) {
  list = nullptr;
  if (points.IsEmpty()) return false;
  list = separator.CellList(cell.x, cell.y);
  if (!list || list->empty()) return false;
  // Without records the caller's vector is left as it came, not cleared.
  if (!recordAddresses || records.IsEmpty()) return true;
  recordAddresses->clear();
  for (const ColoredPoint* p : *list) {
    const std::int64_t i = separator.IndexOf(p);
    // A null entry keeps the addresses in step with the list, index for index.
    recordAddresses->push_back(i < 0 ? nullptr : records.Record(i));
  }
  return true;
}

bool BlockZoom::Make(std::int32_t n, std::uint8_t parts, const qel::UserStruct& userStruct) {
  const qel::TPoint2d<int> grid{n, n};
  bool ok = true;
  // Create stands before ok in each line, so the remaining parts are still attempted after one has
  // failed.
  if (HasPart(parts, BlockPartBit::Colors)) ok = colors.Create(grid) && ok;
  if (HasPart(parts, BlockPartBit::Heights)) ok = heights.Create(grid) && ok;
  if (HasPart(parts, BlockPartBit::CellRecords) && n > 0 && userStruct.recordBytes > 0)
    ok = records.Create(userStruct, grid) && ok;
  size = grid;
  if (!ok) return qel::Fail("a zoom block cannot be made");
  return true;
}

void BlockZoom::FillDefaults() {
  colors.Fill(FlaggedColor{});
  heights.Fill(0.0f);
  records.Fill(0);
}

}  // namespace qpcd
