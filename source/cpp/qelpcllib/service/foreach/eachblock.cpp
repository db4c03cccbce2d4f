/*
 * Drives every block walk: ExecuteSelectedBlocks fixes the rectangle, ProcessBlockCommon takes one
 * block through the load, process and save hooks, and the subclasses supply loading and saving for
 * detail or zoom blocks. Data moves through the subclass's single work block, which each load
 * refills and each save writes back. PrepareBlock and ProcessCells are loops that a ProcessBlock
 * override calls; they point currentPoint, currentColor, currentHeight and currentRecord into that
 * work block before each hook call. The hooks share level, block and stop, so those members must
 * be current before a hook runs.
 */
#include "qelpcllib/service/foreach/eachblock.h"

#include <algorithm>
#include <source_location>

#include "qellibrary/log/log.h"

namespace qpcd {

namespace {

/// The report of a hook that a walk calls without a subclass having overridden it, under the number that
/// support staff look up.
[[noreturn]] void NotImplemented(std::uint32_t number, const char* function,
                                 std::source_location where = std::source_location::current()) {
  qel::ReportNotImplemented(function, qel::SourcePathInTree(where.file_name()).c_str(), number);
}

// A level outside the file's list yields a zero grid, so a rectangle clamped to it comes out
// empty.
qel::TPoint2d<int> LevelGrid(const QpcdFile& file, int level) {
  const auto& sizes = file.GetZoomSizes();
  if (level < 0 || level >= sizes.GetCount()) return {0, 0};
  return sizes[level];
}

/// The rectangle of the map's positions with exclusive maxima, each bound clamped to the grid.
qel::TMinMax2d<int> MapRectangle(const BlockMap& map, qel::TPoint2d<int> grid) {
  if (map.empty()) return EmptyBlockRange();
  qel::TMinMax2d<int> r = EmptyBlockRange();
  for (const auto& [key, entry] : map) {
    // The maxima are one past the last block. Positions (2,3) and (5,3) on a 4 by 4 grid give x 2
    // to 6 and y 3 to 4, and clamping cuts x to 2 to 4. A map lying wholly beyond the grid ends
    // with min equal to max, which is empty.
    r.min.x = std::min(r.min.x, entry.block.x);
    r.min.y = std::min(r.min.y, entry.block.y);
    r.max.x = std::max(r.max.x, entry.block.x + 1);
    r.max.y = std::max(r.max.y, entry.block.y + 1);
  }
  r.min.x = std::clamp(r.min.x, 0, grid.x);
  r.max.x = std::clamp(r.max.x, 0, grid.x);
  r.min.y = std::clamp(r.min.y, 0, grid.y);
  r.max.y = std::clamp(r.max.y, 0, grid.y);
  return r;
}

}  // namespace

EachBlock::EachBlock(SelectionFlagChecker& checker, QpcdFile& file, qel::RangeStackCallback& progress,
                     std::uint8_t walkFlags, const BlockConversionParameters& conversion)
    : checker(checker),
      file(file),
      progress(progress),
      walkFlags(walkFlags),
      userStruct(&file.GetUserStruct()),
      conversion(conversion) {}

void EachBlock::ProcessMiniBlock() { NotImplemented(93, "qpcd::EachBlock::ProcessMiniBlock"); }
void EachBlock::ProcessPoint() { NotImplemented(95, "qpcd::EachBlock::ProcessPoint"); }
void EachBlock::CalculateSelectedBlockRange(const BlockMap&) {
  NotImplemented(107, "qpcd::EachBlock::CalculateSelectedBlockRange");
}

bool EachBlock::ExecuteSelectedBlocks() {
  if (!ready_) return qel::Fail("the work block could not be made");
  // Runs before level is read, so an override may still choose the level here.
  if (!PreExecute()) return qel::Fail(qel::Site{55});
  const qel::TPoint2d<int> grid = LevelGrid(file, level);
  progress.ReportBlock({0, 0}, grid);
  // A level for which the checker has no range gets the empty rectangle: no block is visited, yet
  // PostExecute and the header writes below still run.
  walkRange = level >= 0 && level < checker.selectedRanges.GetCount() ? checker.selectedRanges[level]
                                                                      : EmptyBlockRange();
  // Comes after the assignment above so that an override can replace walkRange, for instance
  // through CalculateSelectedBlockRange; a rectangle set in PreExecute would be overwritten.
  // ready_ is tested again because an override may also clear it.
  Initialize();
  if (!ready_) return qel::Fail("the work block could not be made");
  // Clears a stop left by an earlier run of the same object. A Stop made in PreExecute or
  // Initialize is therefore dropped.
  stop = false;
  for (int x = walkRange.min.x; x < walkRange.max.x && !stop; ++x) {
    for (int y = walkRange.min.y; y < walkRange.max.y; ++y) {
      block = {x, y};
      {
        // The inner scope closes the block's share before ReportBlockDone, which then reports
        // against the range of the whole walk.
        qel::ScopedProgressRange share(progress, qel::BlockShare(block, grid));
        if (!ProcessBlockCommon()) return qel::Fail(qel::Site{79});
      }
      // A cancel is noticed only here, after the block's own save, so a block is not abandoned
      // halfway.
      if (!progress.ReportBlockDone(block, grid)) return qel::Fail(qel::Site{85}, "Cancel");
      if (stop) break;
    }
  }
  if (!PostExecute()) return qel::Fail(qel::Site{98});
  // With a total of zero the final report would read 0 of 0; this makes it 1 of 1.
  if (progress.total == 0) progress.total = 1;
  progress.Report(progress.total, progress.total);
  if (HasWalkFlag(walkFlags, WalkFlag::SaveBlockHeaders) && !file.SaveBlockHeaders())
    return qel::Fail("the block headers cannot be written");
  if (HasWalkFlag(walkFlags, WalkFlag::SaveHeaders) && !file.SaveHeaders())
    return qel::Fail("the headers cannot be written");
  return true;
}

bool EachBlock::ProcessBlockCommon() {
  if (!file.BlockExists(level, block)) return true;
  if (!checker.IsBlockSelected(level, block)) return true;
  // Must precede LoadBlock, since the loads here hand the checker on to the file and the point
  // tests query it afterwards.
  checker.SetCurrentBlock(level, block);
  if (!LoadBlock()) return qel::Fail(qel::Site{202});
  if (!PreProcessBlock()) return qel::Fail(qel::Site{207});
  if (!ProcessBlock()) return qel::Fail(qel::Site{212});
  if (!PostProcessBlock()) return qel::Fail(qel::Site{217});
  if (!SaveBlock()) return qel::Fail(qel::Site{222});
  PostSaveBlock();
  return true;
}

// ---- Detail walks

EachBlock_Detail::EachBlock_Detail(SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts,
                                   std::int32_t miniBlockLevel, std::uint8_t saveParts,
                                   qel::RangeStackCallback& progress, std::uint8_t walkFlags,
                                   const BlockConversionParameters& conversion)
    : EachBlock(checker, file, progress, walkFlags, conversion),
      loadParts(loadParts),
      miniBlockLevel(miniBlockLevel),
      saveParts(saveParts) {
  // Colouring by a field needs the records.
  if ((conversion.colorMode & 3) != 0 && file.HasUserStruct())
    this->loadParts |= PartMask(BlockPartBit::Records);
}

void EachBlock_Detail::CalculateSelectedBlockRange(const BlockMap& map) {
  walkRange = MapRectangle(map, LevelGrid(file, 0));
}

// The checker must already be set to the current block. Both shapes, 0 and 1, have to contain the
// point, and a null currentPoint is refused even with mode 0.
bool EachBlock_Detail::IsPointAccepted(std::uint8_t mode) const {
  if (!currentPoint) return false;
  if ((mode & static_cast<std::uint8_t>(PointTest::Flags)) && !checker.CheckFlags(currentPoint->flags))
    return false;
  if (mode & static_cast<std::uint8_t>(PointTest::Shapes)) {
    const qel::TPoint3d<double> at{currentPoint->x, currentPoint->y, currentPoint->z};
    if (!checker.ContainsPointXY(at, 0) || !checker.ContainsPointXY(at, 1)) return false;
  }
  return true;
}

EachBlock_Detail_Single::EachBlock_Detail_Single(SelectionFlagChecker& checker, QpcdFile& file,
                                                 std::uint8_t loadParts, std::int32_t miniBlockLevel,
                                                 std::uint8_t saveParts, qel::RangeStackCallback& progress,
                                                 std::uint8_t walkFlags,
                                                 const BlockConversionParameters& conversion)
    : EachBlock_Detail(checker, file, loadParts, miniBlockLevel, saveParts, progress, walkFlags, conversion) {
  // The member loadParts is used, not the parameter, because the base constructor may have added
  // the records. Save parts are included so that a part which is written but not loaded has room
  // too. The minimum of 1 keeps the request above zero for a file without points.
  ready_ = work.Make(std::max(1, file.GetLargestDetailBlock()), this->loadParts | saveParts,
                     file.GetUserStruct(), miniBlockLevel);
}

bool EachBlock_Detail_Single::LoadBlock() {
  return file.LoadBlock({loadParts, miniBlockLevel}, block.x, block.y, work, checker, conversion);
}

bool EachBlock_Detail_Single::SaveBlock() {
  if (saveParts == 0) return true;
  return file.SaveBlock(saveParts, block.x, block.y, work);
}

// Stop ends the loop after the current point, but the result stays true, so the block's remaining
// hooks run and points already changed are saved.
bool EachBlock_Detail_Single::PrepareBlock(std::uint8_t mode) {
  const int count = file.GetBlockLength(level, block);
  pointIndex = 0;
  if (count < 1) return true;
  const bool withRecords = file.RecordSize() > 0 && !work.records.IsEmpty();
  while (pointIndex < count && !stop) {
    if (!work.points.IsEmpty()) currentPoint = &work.points[pointIndex];
    if (withRecords) currentRecord = work.records.Record(pointIndex);
    if (IsPointAccepted(mode)) ProcessPoint();
    // Reads the member again because ProcessPoint may have moved it. With 10 points, a hook that
    // sets it to 6 continues at 7, and one that sets it to 9 ends the loop.
    pointIndex = pointIndex + 1;
  }
  return true;
}

// ---- Zoom walks

EachBlock_Zoom::EachBlock_Zoom(SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts,
                               std::uint8_t saveParts, qel::RangeStackCallback& progress,
                               std::uint8_t walkFlags, const BlockConversionParameters& conversion)
    : EachBlock(checker, file, progress, walkFlags, conversion), loadParts(loadParts), saveParts(saveParts) {
  const std::uint8_t colors = PartMask(BlockPartBit::Colors);
  const std::uint8_t mode = conversion.colorMode;
  // The first matching case wins. Mode 3 loads cell records when the file has a user structure;
  // without one it loads heights, as bit 2 is tested before bit 1.
  if ((mode & 3) != 0 && file.HasUserStruct())
    this->loadParts |= colors | PartMask(BlockPartBit::CellRecords);
  else if (mode & 2)
    this->loadParts |= colors | PartMask(BlockPartBit::Heights);
  else if (mode & 1)
    this->loadParts |= colors;
  if (conversion.kindColoring & 1) this->loadParts |= colors;
  if (conversion.fillPasses > 0) this->loadParts |= colors;
}

// Each level is a complete walk, with its own PreExecute, PostExecute and header writes. For
// levels 1 to 5, n is 4 and level 3 gets the quarter starting at 0.5. An empty interval succeeds
// without walking.
bool EachBlock_Zoom::ExecuteLevels(int first, int last) {
  const int n = last - first;
  progress.Report(0, n);
  for (int l = first; l < last; ++l) {
    level = l;
    progress.PushRange(n > 0 ? double(l - first) / n : 0.0, n > 0 ? 1.0 / n : 0.0);
    if (!ExecuteSelectedBlocks()) return false;
    progress.stack.Pop();
  }
  if (progress.total == 0) progress.total = 1;
  progress.Report(progress.total, progress.total);
  return true;
}

// Only the rectangle is set, not level, so the caller must walk the level the map belongs to. The
// empty check has to come before the first entry is read.
void EachBlock_Zoom::CalculateSelectedBlockRange(const BlockMap& map) {
  walkRange = EmptyBlockRange();
  if (map.empty()) return;
  const int first = map.begin()->second.level;
  for (const auto& [key, entry] : map)
    if (entry.level != first) return;
  walkRange = MapRectangle(map, LevelGrid(file, first));
}

EachBlock_Zoom_Single::EachBlock_Zoom_Single(SelectionFlagChecker& checker, QpcdFile& file,
                                             std::uint8_t loadParts, std::uint8_t saveParts,
                                             qel::RangeStackCallback& progress, std::uint8_t walkFlags,
                                             const BlockConversionParameters& conversion)
    : EachBlock_Zoom(checker, file, loadParts, saveParts, progress, walkFlags, conversion) {
  // Takes the member loadParts, which the base constructor may have widened for the conversion.
  ready_ = work.Make(file.GetBlockPixelSize(), this->loadParts | saveParts, file.GetUserStruct());
}

bool EachBlock_Zoom_Single::LoadBlock() {
  return file.LoadBlock(loadParts, level, block.x, block.y, work, checker, conversion);
}

bool EachBlock_Zoom_Single::SaveBlock() {
  if (saveParts == 0) return true;
  return file.SaveBlock(saveParts, level, block.x, block.y, work);
}

// The rectangle is used as passed, without clamping, so it must lie within the work block. Stop
// leaves the remaining cells untouched but still returns true, so the block goes on to be saved.
bool EachBlock_Zoom_Single::ProcessCells(const qel::TMinMax2d<int>& cells) {
  const bool withRecords = file.RecordSize() > 0 && !work.records.IsEmpty();
  for (int x = cells.min.x; x < cells.max.x; ++x) {
    for (int y = cells.min.y; y < cells.max.y; ++y) {
      if (stop) return true;
      cell = {x, y};
      const std::int64_t i = work.colors.GetIndex(cell);
      if (!work.colors.IsEmpty()) currentColor = &work.colors[i];
      if (!work.heights.IsEmpty()) currentHeight = &work.heights[work.heights.GetIndex(cell)];
      if (withRecords) currentRecord = work.records.RecordAt(cell);
      ProcessMiniBlock();
    }
  }
  return true;
}

}  // namespace qpcd
