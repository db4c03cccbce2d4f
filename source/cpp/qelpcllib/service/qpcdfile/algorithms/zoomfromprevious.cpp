/*
 * Builds each overview level from the one below by taking one of every 2 x 2 finer cells, and
 * refreshes the whole level stack after points have changed. A block is made from up to four finer
 * blocks, which PreProcessBlock loads, ProcessMiniBlock samples and PostProcessBlock merges into
 * height ranges. Levels must be built upwards, since each reads the cells and headers the previous
 * one left. RefreshZoomData therefore rebuilds level 1 from the points first and then calls
 * RefreshZoomLevels for level 2 and up.
 */
#include "qelpcllib/service/qpcdfile/algorithms/zoomfromprevious.h"

#include <algorithm>
#include <limits>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/qpcdfile/algorithms/detailtozoom.h"

namespace qpcd {

namespace {}  // namespace

// Colours are always loaded from the finer blocks, even when they are not saved, because their
// flag byte decides whether a finer cell can be used. The four finer buffers are allocated once
// and reused for every block.
ZoomFromPrevious::ZoomFromPrevious(SelectionFlagChecker& checker, QpcdFile& file,
                                   qel::RangeStackCallback& progress, std::uint8_t loadParts,
                                   std::uint8_t saveParts, std::uint8_t walkFlags,
                                   const BlockConversionParameters& conversion)
    : EachBlock_Zoom_Single(checker, file, loadParts, saveParts, progress, walkFlags, conversion),
      finerParts(static_cast<std::uint8_t>(saveParts | PartMask(BlockPartBit::Colors))) {
  for (BlockZoom& f : finer)
    if (!f.Make(file.GetBlockPixelSize(), finerParts, file.GetUserStruct())) ready_ = false;
  checker.PushQualifier(AllActiveQualifier);
}

ZoomFromPrevious::~ZoomFromPrevious() { checker.PopQualifier(); }

bool ZoomFromPrevious::PreExecute() {
  previousLevel = level - 1;
  return true;
}

bool ZoomFromPrevious::PreProcessBlock() {
  work.FillDefaults();
  file.ChangeBlockLength(level, block, static_cast<std::uint8_t>(CountChange::Zero));
  const BlockConversionParameters plain;
  for (int i = 0; i < 4; ++i) {
    // Block (3, 5) with i = 2 reads finer block (7, 10). The index is x offset times 2 plus y
    // offset, and ProcessMiniBlock relies on the same order.
    const BlockIndex fb{2 * block.x + i / 2, 2 * block.y + i % 2};
    // The buffer of an absent finer block still holds older cells, so finerLoaded must be checked
    // before it is read.
    finerLoaded[i] = file.BlockExists(previousLevel, fb);
    if (finerLoaded[i] && !file.LoadBlock(finerParts, previousLevel, fb.x, fb.y, finer[i], checker, plain))
      return qel::Fail(qel::Site{87});
  }
  return true;
}

bool ZoomFromPrevious::ProcessBlock() { return ProcessCells(file.GetMiniBlockRange()); }

// Tries the four finer cells from the lower-left one, y before x, and takes the first that passes
// the flag test. If none passes, the cell keeps its defaults and is not counted.
void ZoomFromPrevious::ProcessMiniBlock() {
  const int n = file.GetBlockPixelSize();
  for (int dx = 0; dx < 2; ++dx)
    for (int dy = 0; dy < 2; ++dy) {
      const int fx = 2 * cell.x + dx, fy = 2 * cell.y + dy;
      // With n = 256, cell (130, 5) and offsets 0 and 1 give finer cell (260, 11), which is block
      // (1, 0), so i = 2, and local cell (4, 11).
      const int bx = fx / n, by = fy / n;
      const int i = bx * 2 + by;
      if (!finerLoaded[i]) continue;
      BlockZoom& f = finer[i];
      const qel::TPoint2d<int> local{fx - bx * n, fy - by * n};
      const FlaggedColor& c = f.colors[f.colors.GetIndex(local)];
      if (!checker.CheckFlags(c.flags)) continue;
      if (currentColor) *currentColor = c;
      if (currentHeight && !f.heights.IsEmpty()) *currentHeight = f.heights[f.heights.GetIndex(local)];
      if (currentRecord && file.RecordSize() > 0 && !f.records.IsEmpty())
        work.records.CopyRecordTo(f.records.RecordAt(local), cell);
      file.ChangeBlockLength(level, block, static_cast<std::uint8_t>(CountChange::Increment));
      // Stopping at the first match keeps the count at one per filled cell.
      return;
    }
}

// The ranges come from the finer headers, not from the sampled cells, which leave out most points
// and could miss the highest or lowest.
bool ZoomFromPrevious::PostProcessBlock() {
  // The union of the finer blocks' ranges; an empty finer range widens nothing.
  qel::TMinMax<float> all{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
  qel::TMinMax<float> active = all;
  for (int i = 0; i < 4; ++i) {
    const BlockIndex fb{2 * block.x + i / 2, 2 * block.y + i % 2};
    if (!file.BlockExists(previousLevel, fb)) continue;
    const BlockHeader& h = file.Header(previousLevel, fb);
    all = {std::min(all.min, h.heightRangeMin), std::max(all.max, h.heightRangeMax)};
    // filler1 and filler2 are read as the minimum and maximum of range kind 2, the active points
    // without a kind.
    active = {std::min(active.min, h.filler1), std::max(active.max, h.filler2)};
  }
  return file.SetBlockHeightRange(level, block, all, 0, false) &&
         file.SetBlockHeightRange(level, block, active, 2, false);
}

bool RefreshZoomLevels(IDataFile& file, qel::RangeStackCallback& progress, SelectionFlagChecker& checker) {
  const int levels = file.GetZoomsCount();
  // Without levels above the first overview there is nothing to refresh, and the refresh's part of the
  // host's bar is done at once; the answer is not looked at, nothing is left to stop.
  if (levels < 3) {
    progress.ReportStageDone();
    return true;
  }
  // The walk needs the concrete file class; another implementation of the interface gives null and
  // ends in a logged failure.
  auto* qpcdFile = dynamic_cast<QpcdFile*>(&file);
  if (!qpcdFile) return qel::Fail("zoom levels are made only in point-cloud block files");
  progress.SetStage(512);
  const std::uint8_t loadParts =
      checker.kinds[0] == ShapeKind::ScreenPolygon ? PartMask(BlockPartBit::Heights) : 0;
  const std::uint8_t saveParts = PartMask(BlockPartBit::Heights) | PartMask(BlockPartBit::Colors) |
                                 (file.HasUserStruct() ? PartMask(BlockPartBit::CellRecords) : 0);
  ZoomFromPrevious walk(checker, *qpcdFile, progress, loadParts, saveParts,
                        static_cast<std::uint8_t>(WalkFlag::SaveBlockHeaders), BlockConversionParameters{});
  // Starts at level 2, because level 1 is made from the detail points by DetailToZoom.
  return walk.ExecuteLevels(2, levels);
}

namespace {
/// The block file's operation that hosts know the refresh by.
constexpr std::string_view kRefreshZoomData = "qpcd::QpcdFile::RefreshZoomData";
}  // namespace

// The inner scope matters: it destroys the detail walk, which gives the checker back its own
// qualifier and shape 0 setting before the upper levels are built. It also ends the first half of
// the progress range before the second half begins. A failed detail walk returns at once, leaving
// the upper levels as they were.
bool RefreshZoomData(QpcdFile& file, qel::RangeStackCallback& progress, SelectionFlagChecker& checker) {
  {
    qel::ScopedProgressRange detail(progress, 0.0, 0.5);
    progress.SetStage(256);
    DetailToZoom_Refresh walk(checker, file, progress,
                              DetailToZoomOption::SaveDetail | DetailToZoomOption::PointPass, 0);
    walk.SetLevel(0);
    if (!walk.ExecuteSelectedBlocks()) return qel::Fail(qel::Site{30, kRefreshZoomData});
  }
  qel::ScopedProgressRange levels(progress, 0.5, 0.5);
  if (!RefreshZoomLevels(file, progress, checker)) return qel::Fail(qel::Site{41, kRefreshZoomData});
  return true;
}

}  // namespace qpcd
