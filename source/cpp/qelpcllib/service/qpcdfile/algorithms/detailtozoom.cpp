/*
 * Builds level 1 one detail block at a time and records the height ranges of the detail points.
 * For a block, PreProcessBlock clears the reused level-1 buffer, ProcessBlock settles the flags,
 * measures heights and picks one point per cell, and PostProcessBlock stores the ranges and saves
 * the buffer. The derived walks plug in through FilterCell and CountPoint. A file without a level
 * 1 still gets its counts and its level-0 ranges. The checker is shared with the caller, so
 * constructors and destructors change and restore its state in pairs.
 */
#include "qelpcllib/service/qpcdfile/algorithms/detailtozoom.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "qellibrary/log/log.h"

namespace qpcd {

namespace {

constexpr std::uint8_t kActiveNoKind = kActiveWithoutKind;

// Records are loaded when the file has them because a cell copies the record of its chosen point.
std::uint8_t DetailLoadParts(const QpcdFile& file) {
  return PartMask(BlockPartBit::Points) | (file.HasUserStruct() ? PartMask(BlockPartBit::Records) : 0);
}

// The base-2 logarithm of the cells per side, rounded down: 256 gives 8. A size of 0 or less gives
// 0.
std::int32_t MiniBlockLevelOf(const QpcdFile& file) {
  const int n = file.GetBlockPixelSize();
  return n > 0 ? static_cast<std::int32_t>(std::bit_width(static_cast<unsigned>(n)) - 1) : 0;
}

// The minimum starts above the maximum, so the first value widened in sets both. A range that is
// never widened stays inverted, which marks it as empty.
qel::TMinMax<float> EmptyFloatRange() {
  return {std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
}

void Widen(qel::TMinMax<float>& r, float v) {
  r.min = std::min(r.min, v);
  r.max = std::max(r.max, v);
}

constexpr int kRangeAll = 0;
constexpr int kRangeActiveOnly = 2;

}  // namespace

// The base class is built first, so loadParts can already be read when zoomSaveParts is worked
// out. A constructor cannot return failure, so a failed buffer allocation clears ready_ instead.
// The qualifier is pushed in either case, which keeps the pop in the destructor balanced.
DetailToZoom::DetailToZoom(SelectionFlagChecker& checker, QpcdFile& file, qel::RangeStackCallback& progress,
                           std::uint8_t options)
    : EachBlock_Detail_Single(checker, file, DetailLoadParts(file), MiniBlockLevelOf(file),
                              options & static_cast<std::uint8_t>(DetailToZoomOption::SaveDetail), progress,
                              WalkFlag::SaveBlockHeaders | WalkFlag::SaveHeaders,
                              BlockConversionParameters{}),
      zoomSaveParts(PartMask(BlockPartBit::Heights) | PartMask(BlockPartBit::Colors) |
                    (HasPart(loadParts, BlockPartBit::Records) ? PartMask(BlockPartBit::CellRecords) : 0)),
      options(options) {
  ranges.fill(EmptyFloatRange());
  if (HasZoomLevel() && !zoom.Make(file.GetBlockPixelSize(), zoomSaveParts, file.GetUserStruct()))
    ready_ = false;
  checker.PushQualifier(AllActiveQualifier);
}

DetailToZoom::~DetailToZoom() { checker.PopQualifier(); }

bool DetailToZoom::PreProcessBlock() {
  ranges.fill(EmptyFloatRange());
  if (!HasZoomLevel()) return true;
  const qel::TPoint2d<double> origin = file.GetBlockOrigin(1, block);
  const double side = file.GetBlockMeters(1);
  // The buffer and its three part grids each hold their own origin and size, so all four must be
  // moved to the new block.
  for (qel::Array2dEmulBase* grid :
       std::initializer_list<qel::Array2dEmulBase*>{&zoom, &zoom.colors, &zoom.heights, &zoom.records}) {
    grid->origin = origin;
    grid->worldSize = side;
  }
  // The buffer still holds the previous block's cells; any cell that gets no point now must fall
  // back to the defaults.
  zoom.FillDefaults();
  // ProcessMiniBlock adds one per filled cell, so the level-1 block's length ends as its number of
  // filled cells.
  file.ChangeBlockLength(1, block, static_cast<std::uint8_t>(CountChange::Zero));
  return true;
}

bool DetailToZoom::ProcessBlock() {
  // Priorities decide the flags first: the counts, the ranges and the cells all see the rewritten bytes.
  if (filtersCells_) FilterCells();
  if ((options & static_cast<std::uint8_t>(DetailToZoomOption::PointPass)) && !PrepareBlock(0)) return false;
  MeasureRanges();
  if (HasZoomLevel()) MakeCells();
  return true;
}

// Goes over the full cell grid of the block, not just the range that MakeCells uses. The lists
// point into work.points, so a changed flag byte is changed in the block itself.
void DetailToZoom::FilterCells() {
  const int n = work.separator.GetSideCount();
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) {
      const std::vector<ColoredPoint*>* list = nullptr;
      if (work.GetMiniBlock({x, y}, list, nullptr) && list) FilterCell(*list);
    }
}

void DetailToZoom::MeasureRanges() {
  // The array may be longer than the block's point count, or shorter; the smaller of the two keeps
  // the loop on real points.
  const std::int64_t count = std::min<std::int64_t>(file.GetBlockLength(0, block), work.points.GetCount());
  for (std::int64_t i = 0; i < count; ++i) {
    const ColoredPoint& p = work.points[i];
    const float z = static_cast<float>(p.z);
    Widen(ranges[kRangeAll], z);
    // Both bits must be set: 0xC0 passes, while 0x83 (active, kind 3) does not.
    if ((p.flags & kActiveNoKind) == kActiveNoKind) Widen(ranges[kRangeActiveOnly], z);
  }
}

void DetailToZoom::MakeCells() {
  const qel::TMinMax2d<int> cells = file.GetMiniBlockRange();
  for (int x = cells.min.x; x < cells.max.x; ++x)
    for (int y = cells.min.y; y < cells.max.y; ++y) {
      if (stop) return;
      cell = {x, y};
      // Cleared first so that a failed lookup cannot leave the previous cell's list in place.
      miniBlockPoints = nullptr;
      if (work.GetMiniBlock(cell, miniBlockPoints, nullptr) && miniBlockPoints && !miniBlockPoints->empty())
        ProcessMiniBlock();
    }
}

void DetailToZoom::ProcessMiniBlock() {
  const std::vector<ColoredPoint*>& list = *miniBlockPoints;
  const int n = file.GetBlockPixelSize();
  // The cell's lower-left corner: the node of the square mesh drawn from this level.
  const qel::TPoint2d<double> corner{static_cast<double>(cell.x) / n * zoom.worldSize + zoom.origin.x,
                                     static_cast<double>(cell.y) / n * zoom.worldSize + zoom.origin.y};
  auto candidate = [&](const ColoredPoint* p) {
    return checker.ContainsPointXY({p->x, p->y, p->z}, 0) && checker.CheckFlags(p->flags);
  };
  const ColoredPoint* chosen = nullptr;
  double best = 0;
  for (const ColoredPoint* p : list) {
    if (!candidate(p)) continue;
    const double dx = p->x - corner.x, dy = p->y - corner.y;
    const double d = dx * dx + dy * dy;
    // Squared distances order the points just as distances do. The strict comparison keeps the
    // earlier point on a tie.
    if (!chosen || d < best) {
      chosen = p;
      best = d;
    }
  }
  // Without a candidate the cell keeps its defaults and is not counted.
  if (!chosen) return;
  FlaggedColor& c = zoom.colors[zoom.colors.GetIndex(cell)];
  c.color = {chosen->red, chosen->green, chosen->blue};
  c.flags = chosen->flags;
  zoom.heights[zoom.heights.GetIndex(cell)] = static_cast<float>(chosen->z);
  file.ChangeBlockLength(1, block, static_cast<std::uint8_t>(CountChange::Increment));
  if (file.RecordSize() > 0 && !work.records.IsEmpty() && !zoom.records.IsEmpty()) {
    // The chosen point's place in work.points is also its record number: a point at index 7 takes
    // record 7.
    currentRecord = work.records.Record(chosen - work.points.Data());
    zoom.records.CopyRecordTo(currentRecord, cell);
  }
}

bool DetailToZoom::PostProcessBlock() {
  // A block's box must hold all its points, or selections miss them: the ranges come from every point.
  const int levels = HasZoomLevel() ? 2 : 1;
  for (int l = 0; l < levels; ++l)
    for (int kind : {kRangeAll, kRangeActiveOnly})
      if (!file.SetBlockHeightRange(l, block, ranges[kind], kind, false))
        return qel::Fail("the block lies outside the grid");
  if (!HasZoomLevel()) return true;
  return file.SaveBlock(zoomSaveParts, 1, block.x, block.y, zoom);
}

bool DetailToZoom_Make::PreExecute() {
  if (HasSecondHeader()) file.Second().pointCount.fill(0);
  return true;
}

// A flag byte of 0x83 raises "all" and kind 3, 0xC0 raises "all" alone, and an inactive point
// raises nothing here.
void DetailToZoom_Make::CountPoint() {
  const std::uint8_t f = currentPoint->flags;
  if (!HasFlag(f, PointFlag::Active) || !HasSecondHeader()) return;
  auto& counts = file.Second().pointCount;
  ++counts[PointCountAll];
  if (!HasFlag(f, PointFlag::NoKind)) ++counts[PointKindOf(f)];
}

// Priorities 3, 1, 1 become 0, 0xC0, 0xC0, so points that share the best priority all stay active.
// This may run only once per block: a second run would take the new flags for priorities and make
// the losers, now 0, the best.
void DetailToZoom_Make_Priorities::FilterCell(const std::vector<ColoredPoint*>& points) {
  std::uint8_t best = 255;
  for (const ColoredPoint* p : points) best = std::min(best, p->flags);
  for (ColoredPoint* p : points) p->flags = p->flags == best ? kActiveNoKind : 0;
}

// Active points go to the base count. The base also handles a missing second header, where nothing
// is counted.
void DetailToZoom_Make_Priorities::CountPoint() {
  if (HasFlag(currentPoint->flags, PointFlag::Active) || !HasSecondHeader()) {
    DetailToZoom_Make::CountPoint();
    return;
  }
  auto& counts = file.Second().pointCount;
  ++counts[PointCountInactive];
  ++counts[PointCountAll];
}

DetailToZoom_Refresh::DetailToZoom_Refresh(SelectionFlagChecker& checker, QpcdFile& file,
                                           qel::RangeStackCallback& progress, std::uint8_t options,
                                           std::uint8_t mode)
    : DetailToZoom(checker, file, progress, options), mode(mode), savedPassAll(checker.passAll[0]) {
  // The old value was saved in the initialiser list, before this line. The shape hash is marked as
  // not computed here and again on restoring, so that no hash from the other state is kept.
  checker.passAll[0] = 1;
  checker.shapeHashes[0] = Selection::kHashNotComputed;
}

DetailToZoom_Refresh::~DetailToZoom_Refresh() {
  checker.passAll[0] = savedPassAll;
  checker.shapeHashes[0] = Selection::kHashNotComputed;
}

}  // namespace qpcd
