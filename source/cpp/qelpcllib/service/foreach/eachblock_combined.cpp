// The combined detail and zoom walks: a block with the blocks of a window around it.

#include <algorithm>
#include <source_location>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/foreach/eachblock_detail_combined.h"
#include "qelpcllib/service/foreach/eachblock_zoom_combined.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

namespace {

/// The report of a hook that a walk calls without a subclass having overridden it, under the number that
/// support staff look up.
[[noreturn]] void NotImplemented(std::uint32_t number, const char* function,
                                 std::source_location where = std::source_location::current()) {
  // The default argument is evaluated where NotImplemented is called, so the reported path is that
  // of the file holding the hook.
  qel::ReportNotImplemented(function, qel::SourcePathInTree(where.file_name()).c_str(), number);
}

// Bits of saveParts that make a save write the window's row instead of the current block. The two
// walks use different bits, so a mask meant for one must not be handed to the other.
constexpr std::uint8_t kDetailRowSave = 0x04;
constexpr std::uint8_t kZoomRowSave = 0x08;

/// The window offset of a combined cell, by floor division against the grid's first cell.
qel::TPoint2d<int> WindowBlockOf(const qel::TPoint2d<int>& cell, const qel::TMinMax2d<int>& cellRect,
                                 const qel::TMinMax2d<int>& window, qel::TPoint2d<int> perBlock) {
  // With a window from -1, a grid starting at cell 8 and 4 cells per block, cell 17 gives -1 + (17
  // - 8) / 4 = 1. Integer division truncates toward zero, so this is a floor only for cells at or
  // past cellRect.min; LoadNext therefore asks only after ElementAt has found the cell.
  return {window.min.x + (cell.x - cellRect.min.x) / perBlock.x,
          window.min.y + (cell.y - cellRect.min.y) / perBlock.y};
}

}  // namespace

// ---- Detail

EachBlock_Detail_Combined::EachBlock_Detail_Combined(
    SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts, std::int32_t miniBlockLevel,
    std::uint8_t saveParts, qel::RangeStackCallback& progress, std::uint8_t walkFlags,
    const BlockConversionParameters& conversion, const qel::TMinMax2d<int>& window)
    : EachBlock_Detail(checker, file, loadParts, miniBlockLevel, saveParts, progress, walkFlags, conversion),
      window(window) {}

void EachBlock_Detail_Combined::Initialize() {
  // The work record is sized by walkRange, so CalculateSelectedBlockRange has to run before this.
  // A failure is passed on through ready_, as the method returns nothing.
  if (!work.Make(miniBlockLevel, walkRange, window, file.GetBlockMeters(0))) ready_ = false;
}

bool EachBlock_Detail_Combined::LoadBlock() {
  return file.LoadBlock({loadParts, miniBlockLevel}, block.x, block.y, work, checker, conversion);
}

bool EachBlock_Detail_Combined::SaveBlock() {
  if (saveParts == 0) return true;
  // The row bit wins over the other parts: 0x05 takes the row path, and the whole mask still goes
  // to the file.
  if (saveParts & kDetailRowSave) return file.SaveBlockRow(saveParts, block.x, block.y, work);
  return file.SaveBlockCentral(saveParts, block.x, block.y, work);
}

void EachBlock_Detail_Combined::PostSaveBlock() { work.pool.AgeAndReduce(); }

void EachBlock_Detail_Combined::CalculateSelectedBlockRange(const BlockMap& map) {
  // Emptied first, so that an empty map does not leave the range of an earlier walk in place.
  walkRange = EmptyBlockRange();
  if (map.empty()) return;
  qel::TMinMax2d<int> r = EmptyBlockRange();
  for (const auto& [key, entry] : map) {
    // Here r.max is the last selected block itself, not one past it.
    r.min = {std::min(r.min.x, entry.block.x), std::min(r.min.y, entry.block.y)};
    r.max = {std::max(r.max.x, entry.block.x), std::max(r.max.y, entry.block.y)};
  }
  const auto& sizes = file.GetZoomSizes();
  // A file without zoom levels gets a grid of 0 x 0, which clamps the walk range to nothing.
  const qel::TPoint2d<int> grid = sizes.GetCount() > 0 ? sizes[0] : qel::TPoint2d<int>{};
  // The inclusive r.max plus the exclusive window.max gives an exclusive end. Blocks 3 to 5 with
  // the window -1 to 2 give 2 to 7, that is blocks 2 to 6; a grid 6 blocks wide cuts the end to 6.
  walkRange = {
      {std::clamp(r.min.x + window.min.x, 0, grid.x), std::clamp(r.min.y + window.min.y, 0, grid.y)},
      {std::clamp(r.max.x + window.max.x, 0, grid.x), std::clamp(r.max.y + window.max.y, 0, grid.y)}};
}

bool EachBlock_Detail_Combined::LoadNext(const qel::TPoint2d<int>& c,
                                         const std::vector<ColoredPoint*>*& points,
                                         std::vector<unsigned char*>* records) {
  // Set before the first return, so a false result leaves points null; records is cleared only
  // once the cell is known to hold points.
  points = nullptr;
  if (window.min.x >= window.max.x || window.min.y >= window.max.y) return false;
  const std::vector<ColoredPoint*>* list = work.separatorGrid.ElementAt(c);
  if (!list || list->empty()) return false;
  points = list;
  if (!records) return true;
  records->clear();
  // The separator grid is addressed by cell, but the point and record grids by block, so the cell
  // is first turned into its block's window offset.
  const qel::TPoint2d<int> offset =
      WindowBlockOf(c, work.separatorGrid.GetCellRect(), window, work.separatorGrid.GetCellsPerBlock());
  PointBuffer* buffer = work.pointGrid.BlockAt(offset.x, offset.y);
  qel::UserStructArray* held = work.recordGrid.BlockAt(offset.x, offset.y);
  // The points alone still count as success. A caller that asked for records must be ready for an
  // empty list beside a filled points list.
  if (!buffer || !held || held->IsEmpty() || buffer->IsEmpty()) return true;
  // The cell's pointers point into the block's point buffer, so their distance from its start is
  // the record index: a point at Data() + 5 has record 5. This holds only while buffer and list
  // belong to the same block.
  for (const ColoredPoint* p : *list) records->push_back(held->Record(p - buffer->Data()));
  return true;
}

void EachBlock_Detail_Combined::ProcessPointInRange() {
  NotImplemented(73, "qpcd::EachBlock_Detail_Combined::ProcessPointInRange");
}
void EachBlock_Detail_Combined::ProcessMiniBlockInRange() {
  NotImplemented(75, "qpcd::EachBlock_Detail_Combined::ProcessMiniBlockInRange");
}

// ---- Zoom

EachBlock_Zoom_Combined::EachBlock_Zoom_Combined(SelectionFlagChecker& checker, QpcdFile& file,
                                                 std::uint8_t loadParts, const qel::TMinMax2d<int>& window,
                                                 qel::RangeStackCallback& progress,
                                                 const BlockConversionParameters& conversion)
    : EachBlock_Zoom(checker, file,
                     static_cast<std::uint8_t>(loadParts | (checker.kinds[0] == ShapeKind::ScreenPolygon
                                                                ? PartMask(BlockPartBit::Heights)
                                                                : 0)),
                     0, progress, 0, conversion),
      window(window) {}

void EachBlock_Zoom_Combined::Initialize() {
  // loadParts already includes the heights that the constructor adds for a screen polygon.
  if (!work.Make(file.GetBlockPixelSize(), loadParts, walkRange, window, file.GetUserStruct()))
    ready_ = false;
}

bool EachBlock_Zoom_Combined::LoadBlock() {
  return file.LoadBlock(loadParts, level, block.x, block.y, work, checker, conversion);
}

bool EachBlock_Zoom_Combined::SaveBlock() {
  // The constructor passes 0 as the save parts, so the walk ends here unless a subclass sets
  // saveParts.
  if (saveParts == 0) return true;
  if (saveParts & kZoomRowSave) return file.SaveBlockRow(saveParts, level, block.x, block.y, work);
  return file.SaveBlockCentral(saveParts, level, block.x, block.y, work);
}

void EachBlock_Zoom_Combined::PostSaveBlock() { work.pool.AgeAndReduce(); }

bool EachBlock_Zoom_Combined::GetCell(const qel::TPoint2d<int>& c, FlaggedColor*& color, float*& height,
                                      unsigned char*& record) {
  // Every grid that is in use must hold the cell. An output whose grid is empty keeps its old
  // value, and a false result may come after color or height was already set.
  const bool colors = !work.colorGrid.IsEmptyGrid();
  const bool heights = !work.heightGrid.IsEmptyGrid();
  const bool records = file.RecordSize() > 0 && !work.recordGrid.IsEmptyGrid();
  qel::TPoint2d<int> local;
  if (colors) {
    qel::Array2dEmul<FlaggedColor>* b = work.colorGrid.Locate(c, local);
    // Locate yields the block and the index inside it. The size test turns away an index beyond
    // the block's own array, which would otherwise address a wrong element.
    if (!b || b->IsEmpty() || local.x >= b->size.x || local.y >= b->size.y) return false;
    color = &(*b)[b->GetIndex(local)];
  }
  if (heights) {
    qel::Array2dEmul<float>* b = work.heightGrid.Locate(c, local);
    if (!b || b->IsEmpty() || local.x >= b->size.x || local.y >= b->size.y) return false;
    height = &(*b)[b->GetIndex(local)];
  }
  if (records) {
    unsigned char* r = work.recordGrid.ElementAt(c);
    if (!r) return false;
    record = r;
  }
  // With no grid in use there is nothing to show, so CheckCells passes over such a cell.
  return colors || heights || records;
}

bool EachBlock_Zoom_Combined::CheckCells(const qel::TMinMax2d<int>& cells, std::uint8_t mode) {
  const bool anyShape = checker.kinds[0] != ShapeKind::None || checker.kinds[1] != ShapeKind::None;
  const int n = file.GetBlockPixelSize();
  for (int x = cells.min.x; x < cells.max.x; ++x)
    for (int y = cells.min.y; y < cells.max.y; ++y) {
      // A stop also returns true, so callers have to look at stop to tell a broken-off run from a
      // full one.
      if (stop) return true;
      cell = {x, y};
      if (!GetCell(cell, currentColor, currentHeight, currentRecord)) continue;
      // A cell without a colour has no flag byte and passes this test.
      if ((mode & static_cast<std::uint8_t>(CellTest::Flags)) && currentColor &&
          !checker.CheckFlags(currentColor->flags))
        continue;
      // The shape test reads position, so Shapes sets it even when the Position bit is missing.
      if ((mode & static_cast<std::uint8_t>(CellTest::Position)) ||
          ((mode & static_cast<std::uint8_t>(CellTest::Shapes)) && anyShape)) {
        // Converting x before dividing keeps the fraction: with n = 256, worldSize 100 and origin
        // 1000, cell 300 lies at 300 / 256 * 100 + 1000 = 1117.1875. This is the cell's lower
        // corner, not its centre, and z stays as it was unless a height follows.
        position = {static_cast<double>(x) / n * work.worldSize + work.origin.x,
                    static_cast<double>(y) / n * work.worldSize + work.origin.y, position.z};
        if (!work.heightGrid.IsEmptyGrid() && currentHeight) position.z = *currentHeight;
      }
      if ((mode & static_cast<std::uint8_t>(CellTest::Shapes)) &&
          !(checker.ContainsPointXY(position, 0) && checker.ContainsPointXY(position, 1)))
        continue;
      ProcessMiniBlock();
    }
  return true;
}

void EachBlock_Zoom_Combined::ProcessMiniBlockInRange() {
  NotImplemented(67, "qpcd::EachBlock_Zoom_Combined::ProcessMiniBlockInRange");
}

}  // namespace qpcd
