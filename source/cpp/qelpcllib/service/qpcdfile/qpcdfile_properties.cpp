// The summary, counts, height ranges, area lookups and ramps of an open point-cloud block file.

#include <algorithm>
#include <cmath>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

// Answers questions about an open file from its headers, block table and derived ranges, and
// changes a few of these in memory. GetInfo resets the caller's struct before filling it.
// CountPointsInSelection builds on CountPointsByFlags, which it calls twice to scale a sum of
// block lengths. Of the two setters, SetColorRamp changes memory only, while SetBlockHeightRange
// also saves the block headers on request.
void QpcdFile::GetInfo(QpcdFileInfo& info) {
  info = QpcdFileInfo{};
  blocks_.ForEachInLevel(0, [&](BlockIndex, const BlockHeader& h) {
    // Level 0 lengths count detail points, so this total does not depend on the counts in the
    // second header.
    info.pointCount += static_cast<std::uint64_t>(static_cast<std::int64_t>(h.length));
    if (h.length > 0) ++info.nonEmptyBlocks;
  });
  if (zoomSizes_.GetCount() > 0) info.baseGrid = zoomSizes_[0];
  const MainHeader& m = header_.main;
  const SecondHeader& s = header_.second;
  info.levelCount = m.zoomsCount;
  info.pointDistance = m.distCoeff;
  info.blockPixelSize = m.blockPixelSize;
  // The edge of a level 0 block: 64 cells of 0.5 give 32 coordinate units.
  info.blockMeters = m.blockPixelSize * m.distCoeff;
  info.version = m.version;
  info.flags = m.flags;
  info.meanLevel = s.meanLevel;
  info.offerRange = offerHeights_;
  info.timeStamps = s.timeStamps;
  // Heights come from the ranges derived on opening, which hold also without the second header.
  if (s.matrix.IsIdentity()) {
    const qel::TMinMax2d<double> xy = GetPointsXYRange();
    info.range = {{xy.min.x, xy.min.y, absoluteHeights_.min}, {xy.max.x, xy.max.y, absoluteHeights_.max}};
  } else {
    // With another matrix the XY range must be the one taken after the transform; the heights are
    // the same in both branches.
    info.range = {{s.projectedRange.min.x, s.projectedRange.min.y, absoluteHeights_.min},
                  {s.projectedRange.max.x, s.projectedRange.max.y, absoluteHeights_.max}};
  }
}

std::uint64_t QpcdFile::CountPointsByFlags(const ActivePointQualifier& q) const {
  qel::Array<std::uint64_t> counts;
  GetPointCounts(counts);
  if (counts.GetCount() < LoaderPointCountEntries) return 0;
  std::uint64_t kinds = 0;
  std::uint64_t matching = 0;
  for (int k = 0; k < 16; ++k) {
    kinds += counts[k];
    // With classMatch 1 the kinds inside the mask count, with 0 those outside it. Mask 0101 in
    // binary and match 1 add kinds 0 and 2.
    if (((q.classMask >> k) & 1) == q.classMatch) matching += counts[k];
  }
  // Special points are what remains of the active ones once the kinds are taken out; never below zero.
  const std::uint64_t taken = counts[16] + kinds;
  // The comparison comes first because an unsigned difference below zero would wrap to a huge
  // count. Entry 17 = 100 with 94 taken leaves 6; with 110 taken it leaves 0.
  const std::uint64_t special = counts[17] > taken ? counts[17] - taken : 0;
  return (q.acceptSpecial ? special : 0) + matching;
}

std::uint64_t QpcdFile::CountPointsInSelection(int level, const SelectionFlagChecker& checker) const {
  if (level < 0 || level >= checker.selectedRanges.GetCount() || !blocks_.Contains(level, {0, 0})) return 0;
  const qel::TMinMax2d<int>& r = checker.selectedRanges[level];
  const qel::TPoint2d<int> grid = blocks_.Size(level);
  std::uint64_t sum = 0;
  // The selected range excludes its maximum and is clipped to the level's grid.
  for (int x = std::max(0, r.min.x); x < r.max.x && x < grid.x; ++x)
    for (int y = std::max(0, r.min.y); y < r.max.y && y < grid.y; ++y) {
      if (level >= checker.states.LevelCount() || !checker.states.HasCells()) continue;
      const qel::TPoint2d<int> s = checker.states.LevelSize(level);
      // A block beyond the stored states is skipped like one marked Outside.
      if (x >= s.x || y >= s.y || CombinedValue(checker.states(level, x, y)) == SelectValue::Outside)
        continue;
      sum += static_cast<std::uint64_t>(std::max(0, GetBlockLength(level, {x, y})));
    }
  const std::uint64_t a = CountPointsByFlags(checker.qualifier);
  const std::uint64_t b = CountPointsByFlags(AllActiveQualifier);
  // The qualifier is applied as a share of the whole file, not block by block, so the result is an
  // estimate. A sum of 1000 with 300 of 600 active points matching gives 500. Without active
  // points the sum stays unscaled.
  const double share = b == 0 ? 1.0 : static_cast<double>(a) / static_cast<double>(b);
  return static_cast<std::uint64_t>(static_cast<double>(sum) * share);
}

bool QpcdFile::SetBlockHeightRange(int level, const BlockIndex& block, const qel::TMinMax<float>& range,
                                   int kind, bool save) {
  if (level < 0 || level >= header_.main.zoomsCount || !blocks_.Contains(level, block)) return false;
  BlockHeader& h = blocks_.At(level, block);
  // Kind 0 sets the range of all points, kind 2 that of the active ones; other values leave the
  // header as it is.
  if (kind == 0) {
    h.heightRangeMin = range.min;
    h.heightRangeMax = range.max;
  } else if (kind == 2) {
    h.filler1 = range.min;
    h.filler2 = range.max;
  }
  if (!save) return true;
  // The new range stays in memory even when saving fails.
  if (!SaveBlockHeaders()) return qel::Fail(qel::Site{318});
  return true;
}

bool QpcdFile::GetBlockRangeOfArea(const qel::TMinMax2d<double>& area, qel::TMinMax2d<int>& range) const {
  if (zoomSizes_.GetCount() == 0) return false;
  const double m = GetBlockMeters(0);
  const qel::TPoint2d<double> g = grid_.BlockOrigin(0, {0, 0});
  // Minimum rounds down and maximum up, so partly covered blocks are included. With 10-unit blocks
  // from origin 0, 12 to 25 becomes 1 to 3.
  range.min = {SaturatedFloorToInt((area.min.x - g.x) / m), SaturatedFloorToInt((area.min.y - g.y) / m)};
  range.max = {SaturatedCeilToInt((area.max.x - g.x) / m), SaturatedCeilToInt((area.max.y - g.y) / m)};
  if (range.min.x > range.max.x || range.min.y > range.max.y) return false;
  const qel::TPoint2d<int> n = zoomSizes_[0];
  // Clamping follows the order test, so an area wholly beside the grid still succeeds and yields
  // border blocks: 7 to 9 on five columns becomes 4 to 4. The inner max keeps the upper limit from
  // falling below the lower, which std::clamp requires.
  range.min.x = std::clamp(range.min.x, 0, std::max(0, n.x - 1));
  range.max.x = std::clamp(range.max.x, 0, std::max(0, n.x - 1));
  range.min.y = std::clamp(range.min.y, 0, std::max(0, n.y - 1));
  range.max.y = std::clamp(range.max.y, 0, std::max(0, n.y - 1));
  return true;
}

int QpcdFile::CountExistingBlocks(int level) const {
  int n = 0;
  blocks_.ForEachInLevel(level,
                         [&](BlockIndex b, const BlockHeader&) { n += BlockExists(level, b) ? 1 : 0; });
  return n;
}

bool QpcdFile::SetColorRamp(int field, const qel::ColorRamp& ramp) {
  if (field == -1) {
    heightRamp_ = ramp;
    return true;
  }
  if (field == -2) {
    secondRamp_ = ramp;
    return true;
  }
  // A field must lie below both the stored field count and the size of the ramp array, since the
  // count alone does not bound the index.
  if (field >= 0 && field < userStruct_.count &&
      field < static_cast<std::int64_t>(std::size(userStruct_.colorRamps))) {
    userStruct_.colorRamps[field] = ramp;
    return true;
  }
  return false;
}

}  // namespace qpcd
