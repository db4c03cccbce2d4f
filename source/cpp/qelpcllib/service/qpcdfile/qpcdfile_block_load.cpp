// Loading one detail or zoom block of a point-cloud block file into its record, and saving it back in
// place. Every read and write covers exactly the bytes the block layout gives; a short one is a failure.

#include <algorithm>
#include <memory>
#include <optional>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/blocks/blockconversion.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/blocks/combinedblocks.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

namespace {

// Zero bytes succeed before the other checks, so an empty block passes even with a null buffer and
// without moving the stream. A negative position or size, or a null buffer for a real read, is a
// failure.
bool ReadBytesAt(std::fstream& stream, std::int64_t position, void* into, std::int64_t bytes) {
  if (bytes == 0) return true;
  if (position < 0 || bytes < 0 || !into) return false;
  // Error and end-of-file bits left by an earlier operation would make the seek and the read fail,
  // so they are cleared first. They are cleared again after the result is taken, because the next
  // operation shares this stream.
  stream.clear();
  stream.seekg(position);
  stream.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
  // The count is compared as well as the state: a read that meets the end of the file has put part
  // of the data in the buffer, and that must not pass for a whole block.
  const bool ok = !stream.fail() && stream.gcount() == static_cast<std::streamsize>(bytes);
  stream.clear();
  return ok;
}

// The lines of a failed block write, part by part, as support staff look them up: a whole block, and the
// block at the centre of a window (the rows of a window save block by block alike).
const qel::Site kDetailSaved[] = {{25, "qpcd::QpcdFile::SaveBlock"}, {37, "qpcd::QpcdFile::SaveBlock"}};
// The order matters: SaveZoomParts takes entry 0 for colours, 1 for heights and 2 for cell
// records.
const qel::Site kZoomSaved[] = {
    {55, "qpcd::QpcdFile::SaveBlock"}, {65, "qpcd::QpcdFile::SaveBlock"}, {77, "qpcd::QpcdFile::SaveBlock"}};
const qel::Site kDetailCentral[] = {{193, "qpcd::QpcdFile::SaveBlockCentral"},
                                    {212, "qpcd::QpcdFile::SaveBlockCentral"}};
const qel::Site kZoomCentral[] = {{134, "qpcd::QpcdFile::SaveBlockCentral"},
                                  {150, "qpcd::QpcdFile::SaveBlockCentral"},
                                  {168, "qpcd::QpcdFile::SaveBlockCentral"}};

// Stricter than the read: position 0 is refused too, since the file's headers start there and a
// block whose data position was never set must not overwrite them. Zero bytes still succeed at any
// position.
bool WriteBytesAt(std::fstream& stream, std::int64_t position, const void* from, std::int64_t bytes) {
  if (bytes == 0) return true;
  if (position <= 0 || bytes < 0 || !from) return false;
  stream.clear();
  stream.seekp(position);
  stream.write(static_cast<const char*>(from), static_cast<std::streamsize>(bytes));
  // The flush pushes buffered bytes out now, so that a failure to write them shows in this result
  // and not in a later, unrelated operation.
  stream.flush();
  const bool ok = !stream.fail();
  stream.clear();
  return ok;
}

}  // namespace

// A side counts when its three blocks exist, both corners included, so one missing corner clears
// two sides. With all eight neighbours of (1, 1) present the mask is 1 + 2 + 4 + 8 = 15; without
// (2, 2) the sides x + 1 and y + 1 both drop out and 4 + 8 = 12 is left. The block itself is not
// tested.
int QpcdFile::CalculateNeighbourMask(int level, int x, int y) const {
  auto all = [&](std::initializer_list<BlockIndex> blocks) {
    for (const BlockIndex& b : blocks)
      if (!BlockExists(level, b)) return false;
    return true;
  };
  int mask = 0;
  if (all({{x + 1, y - 1}, {x + 1, y}, {x + 1, y + 1}})) mask |= 1;
  if (all({{x - 1, y + 1}, {x, y + 1}, {x + 1, y + 1}})) mask |= 2;
  if (all({{x - 1, y - 1}, {x - 1, y}, {x - 1, y + 1}})) mask |= 4;
  if (all({{x - 1, y - 1}, {x, y - 1}, {x + 1, y - 1}})) mask |= 8;
  return mask;
}

bool QpcdFile::LoadBlock(const BlockLoadRequest& request, int x, int y, BlockDetail& block,
                         SelectionFlagChecker& checker, const BlockConversionParameters& conversion) {
  // An absent block is an ordinary answer while walking the grid, so it gives false without a log
  // line; the failures below are logged.
  if (!BlockExists(0, {x, y})) return false;
  block.origin = GetBlockOrigin(0, {x, y});
  block.worldSize = GetBlockMeters(0);
  const BlockHeader& h = Header(0, {x, y});
  const BlockLayout layout = LayoutOf(0, {x, y});
  // The checks run in this order for a reason: the length is held against the buffer before the
  // read could run past it, and the used count is set after the read has delivered every point.
  if (HasPart(request.parts, BlockPartBit::Points)) {
    // The record was made for the largest block; it is never grown here.
    if (h.length > block.points.GetCapacity() || !HoldsPart(h, layout.points) ||
        !ReadBytesAt(stream_, h.dataPos + layout.points.begin, block.points.Data(), layout.points.Size()) ||
        !block.points.SetUsedCount(h.length))
      return qel::Fail(qel::Site{40});
    // The depth merely switches this step on here; the separator keeps the size its record was
    // made with. The stray points are placed after the distribution, over the same square, and
    // both need the used count set above.
    if (request.separatorDepth != -1) {
      block.separator.Distribute(block.points, block.origin, block.worldSize);
      PlaceStrayPoints(block.separator, block.points, block.origin, block.worldSize);
    }
  }
  // A file without user-struct fields has a record size of 0, and asking for records is then no
  // error. Where it has them, the record must already own room for the block's length, as nothing
  // is allocated here.
  if (HasPart(request.parts, BlockPartBit::Records) && RecordSize() > 0) {
    if (block.records.IsEmpty() || block.records.GetCapacity() < h.length || !HoldsPart(h, layout.records) ||
        !ReadBytesAt(stream_, h.dataPos + layout.records.begin, block.records.Data(), layout.records.Size()))
      return qel::Fail(qel::Site{58});
  }
  // Runs last because it takes points and records together, so whatever was asked for must be in
  // memory by now.
  if (!BlockConversion::Convert(conversion, checker, *this, block.points, block.records))
    return qel::Fail(qel::Site{69});
  return true;
}

bool QpcdFile::LoadBlock(std::uint8_t parts, int level, int x, int y, BlockZoom& block,
                         SelectionFlagChecker& checker, const BlockConversionParameters& conversion) {
  if (!BlockExists(level, {x, y})) return false;
  const qel::TPoint2d<double> origin = GetBlockOrigin(level, {x, y});
  const double side = GetBlockMeters(level);
  // The block is itself a grid, so it gets the same origin and side as its three parts. This has
  // to precede the conversion, which places cells by these values.
  for (qel::Array2dEmulBase* grid :
       std::initializer_list<qel::Array2dEmulBase*>{&block, &block.colors, &block.heights, &block.records}) {
    grid->origin = origin;
    grid->worldSize = side;
  }
  const BlockHeader& h = Header(level, {x, y});
  const BlockLayout layout = LayoutOf(level, {x, y});
  // Each read fills exactly the cells its grid holds, and never more than the block's part.
  auto readPart = [&](void* into, std::int64_t gridBytes, const ByteSpan& span) {
    // The smaller size wins: a grid of 64 four-byte cells takes 256 bytes of a 400-byte section,
    // and a grid of 200 cells stops at the section's 400. A grid without cells asks for 0 bytes
    // and succeeds.
    return ReadBytesAt(stream_, h.dataPos + span.begin, into, std::min(gridBytes, span.Size()));
  };
  if (HasPart(parts, BlockPartBit::Colors) &&
      !readPart(block.colors.Data(), block.colors.GetCount() * 4, layout.colors))
    return qel::Fail(qel::Site{99});
  if (HasPart(parts, BlockPartBit::Heights) &&
      !readPart(block.heights.Data(), block.heights.GetCount() * 4, layout.heights))
    return qel::Fail(qel::Site{109});
  if (HasPart(parts, BlockPartBit::CellRecords) && RecordSize() > 0 &&
      !readPart(block.records.Data(), static_cast<std::int64_t>(block.records.GetByteSize()),
                layout.cellRecords))
    return qel::Fail(qel::Site{121});
  // Unlike the detail conversion, the zoom conversion is told on which sides the block has a full
  // set of neighbours.
  const int mask = CalculateNeighbourMask(level, x, y);
  if (!BlockConversion::Convert(conversion, checker, *this, mask, block.colors, block.heights, block.records))
    return qel::Fail(qel::Site{136});
  return true;
}

// The byte counts come from the header's length through the layout, not from the buffer's used
// count, so the header must already agree with what the buffer holds. Null or empty buffers are
// skipped and count as success, which lets the window savers pass whatever they have loaded.
bool QpcdFile::SaveDetailParts(std::uint8_t parts, const BlockIndex& at, const PointBuffer* points,
                               const qel::UserStructArray* records, const qel::Site* sites) {
  if (!blocks_.Contains(0, at)) return qel::Fail("no such block");
  const BlockHeader& h = Header(0, at);
  const BlockLayout layout = LayoutOf(0, at);
  if (HasPart(parts, BlockPartBit::Points) && points && !points->IsEmpty()) {
    // A header length beyond the buffer is a failure, never a partial write.
    if (h.length > points->GetCapacity() ||
        !WriteBytesAt(stream_, h.dataPos + layout.points.begin, points->Data(), layout.points.Size()))
      return qel::Fail(sites[0]);
  }
  // Points are already on disk when this part fails; nothing is rolled back, so false can mean
  // that one part was written and the other was not.
  if (HasPart(parts, BlockPartBit::Records) && records && !records->IsEmpty() && RecordSize() > 0) {
    if (h.length > records->GetCapacity() ||
        !WriteBytesAt(stream_, h.dataPos + layout.records.begin,
                      const_cast<qel::UserStructArray*>(records)->Data(), layout.records.Size()))
      return qel::Fail(sites[1]);
  }
  return true;
}

bool QpcdFile::SaveZoomParts(std::uint8_t parts, int level, const BlockIndex& at,
                             const qel::Array2dEmul<FlaggedColor>* colors,
                             const qel::Array2dEmul<float>* heights,
                             const qel::UserStructArray2dEmul* records, const qel::Site* sites) {
  if (!blocks_.Contains(level, at)) return qel::Fail("no such block");
  const BlockHeader& h = Header(level, at);
  const BlockLayout layout = LayoutOf(level, at);
  // Saving demands an exact match where loading takes the smaller size: a 100-cell colour grid
  // gives 400 bytes and is written if the block's colour section is 400 bytes too. Any other size
  // fails before a byte goes out. A missing or empty grid is skipped as success.
  auto writePart = [&](const void* from, std::int64_t gridBytes, const ByteSpan& span) {
    if (!from || gridBytes == 0) return true;
    return gridBytes == span.Size() && WriteBytesAt(stream_, h.dataPos + span.begin, from, gridBytes);
  };
  if (HasPart(parts, BlockPartBit::Colors) && colors &&
      !writePart(colors->Data(), colors->GetCount() * 4, layout.colors))
    return qel::Fail(sites[0]);
  if (HasPart(parts, BlockPartBit::Heights) && heights &&
      !writePart(heights->Data(), heights->GetCount() * 4, layout.heights))
    return qel::Fail(sites[1]);
  if (HasPart(parts, BlockPartBit::CellRecords) && records && !records->IsEmpty() && RecordSize() > 0 &&
      !writePart(records->Data(), static_cast<std::int64_t>(records->GetByteSize()), layout.cellRecords))
    return qel::Fail(sites[2]);
  return true;
}

bool QpcdFile::SaveBlock(std::uint8_t parts, int x, int y, BlockDetail& block) {
  return SaveDetailParts(parts, {x, y}, &block.points, &block.records, kDetailSaved);
}

bool QpcdFile::SaveBlock(std::uint8_t parts, int level, int x, int y, BlockZoom& block) {
  return SaveZoomParts(parts, level, {x, y}, &block.colors, &block.heights, &block.records, kZoomSaved);
}

}  // namespace qpcd

// ---------------------------------------------------------------------------------------------------
// A block with its neighbours

namespace qpcd {

namespace {

/// Unlinks the neighbour at offset (dx, dy) from every grid of a detail record.
void UnlinkDetail(BlockDetailCombined& c, int dx, int dy) {
  // The grids hold plain pointers into data that the pool owns. All three are cleared together, so
  // that none keeps pointing at a block that is absent or was dropped.
  c.pointGrid.Place(dx, dy, nullptr);
  c.recordGrid.Place(dx, dy, nullptr);
  c.separatorGrid.Place(dx, dy, nullptr);
}

// As for detail blocks: each grid that could point into the pool's data for this neighbour is
// cleared.
void UnlinkZoom(BlockZoomCombined& c, int dx, int dy) {
  c.colorGrid.Place(dx, dy, nullptr);
  c.heightGrid.Place(dx, dy, nullptr);
  c.recordGrid.Place(dx, dy, nullptr);
}

}  // namespace

// Walks the neighbour range, fills each pool cell that needs it and then points the grids at the
// cell's data. The first block that cannot be read or converted ends the walk: neighbours not yet
// visited keep the links they had, so after false the window is not complete.
bool QpcdFile::LoadBlock(const BlockLoadRequest& request, int x, int y, BlockDetailCombined& c,
                         SelectionFlagChecker& checker, const BlockConversionParameters& conversion) {
  c.origin = c.centreOrigin = GetBlockOrigin(0, {x, y});
  c.worldSize = GetBlockMeters(0);
  const bool points = HasPart(request.parts, BlockPartBit::Points);
  const bool records = HasPart(request.parts, BlockPartBit::Records) && RecordSize() > 0;
  const bool separate = points && request.separatorDepth != -1;
  // The maximum is exclusive: a range from -1 to 2 on both axes covers nine blocks, with the
  // centre at offset (0, 0).
  for (int dx = c.neighbourRange.min.x; dx < c.neighbourRange.max.x; ++dx)
    for (int dy = c.neighbourRange.min.y; dy < c.neighbourRange.max.y; ++dy) {
      const BlockIndex at{x + dx, y + dy};
      // A relative pool names its cells by offset, another pool by block index. With the centre at
      // (5, 7), the neighbour at offset (-1, 0) is cell (-1, 0) in the first case and cell (4, 7)
      // in the second.
      BlockDetailDataPool::Cell* cell = c.pool.At(c.pool.IsRelative() ? BlockIndex{dx, dy} : at);
      // A neighbour outside the pool's range counts as absent.
      if (!BlockExists(0, at) || !cell) {
        UnlinkDetail(c, dx, dy);
        continue;
      }
      // A filled cell of a relative pool may hold the block of an earlier centre, since the same
      // offset then meant another block. It is therefore read anew each time, while an index-named
      // cell is reused.
      if (!*cell || c.pool.IsRelative()) {
        // The block is built aside and reaches the pool after every step has succeeded; on an
        // early return the pointer frees it.
        auto fresh = std::make_unique<BlockDetailData>();
        const BlockHeader& h = Header(0, at);
        const BlockLayout layout = LayoutOf(0, at);
        std::optional<qel::Site> failed;
        // A block whose length runs past the next block's data or the end of the file fails its read before
        // anything is made for its length.
        if (points && !((h.length == 0 || (HoldsPart(h, layout.points) && fresh->points.Create(h.length))) &&
                        ReadBytesAt(stream_, h.dataPos + layout.points.begin, fresh->points.Data(),
                                    layout.points.Size()) &&
                        fresh->points.SetUsedCount(h.length)))
          failed = qel::Site{220};
        // Skipped after a failed points read, so that the first failure is the one logged. An
        // empty block has no records to make room for and passes without a buffer.
        if (!failed && records && h.length > 0 &&
            !(HoldsPart(h, layout.records) && fresh->records.Create(userStruct_, h.length) &&
              ReadBytesAt(stream_, h.dataPos + layout.records.begin, fresh->records.Data(),
                          layout.records.Size())))
          failed = qel::Site{234};
        // A block that cannot be read is neither converted nor kept, so that no later load takes it for
        // whole; a failed conversion has logged its own line.
        if (failed || !BlockConversion::Convert(conversion, checker, *this, fresh->points, fresh->records)) {
          // In a relative pool the cell can still hold an earlier block, so it is emptied and
          // unlinked before the return.
          c.pool.Drop(*cell);
          UnlinkDetail(c, dx, dy);
          return failed ? qel::Fail(*failed) : false;
        }
        // Distributed once, when read, in the block's own square.
        if (separate) {
          fresh->separator.Create(SeparatorSide(request.separatorDepth));
          const qel::TPoint2d<double> origin = GetBlockOrigin(0, at);
          fresh->separator.Distribute(fresh->points, origin, c.worldSize);
          PlaceStrayPoints(fresh->separator, fresh->points, origin, c.worldSize);
        }
        // Ownership passes to the pool here; the raw pointer must not be used or freed by this
        // method afterwards.
        c.pool.Put(*cell, fresh.release());
        ++c.pool.freshLoads;
      } else {
        cell->priority = 0;
      }
      // Links are set on every pass, for reused blocks too. A part that was not asked for gets
      // null even if the pool holds it, so the window shows what this request named.
      BlockDetailData* data = cell->Get();
      c.pointGrid.Place(dx, dy, points ? &data->points : nullptr);
      c.recordGrid.Place(dx, dy, records ? &data->records : nullptr);
      c.separatorGrid.Place(dx, dy, separate ? &data->separator : nullptr);
    }
  return true;
}

// Follows the same path as the detail window, but each grid has a fixed number of cells, so its
// size does not depend on the block's length and a damaged length cannot enlarge the allocation.
bool QpcdFile::LoadBlock(std::uint8_t parts, int level, int x, int y, BlockZoomCombined& c,
                         SelectionFlagChecker& checker, const BlockConversionParameters& conversion) {
  c.origin = GetBlockOrigin(level, {x, y});
  c.worldSize = GetBlockMeters(level);
  const qel::TPoint2d<int> cells = GetMiniBlockRange().max;
  const bool colors = HasPart(parts, BlockPartBit::Colors);
  const bool heights = HasPart(parts, BlockPartBit::Heights);
  const bool records = HasPart(parts, BlockPartBit::CellRecords) && RecordSize() > 0;
  for (int dx = c.neighbourRange.min.x; dx < c.neighbourRange.max.x; ++dx)
    for (int dy = c.neighbourRange.min.y; dy < c.neighbourRange.max.y; ++dy) {
      const BlockIndex at{x + dx, y + dy};
      // The cell is looked up without the level. A pool named by block index must therefore not
      // carry blocks over from one level to a load of another, or block (3, 4) of the old level
      // would be taken for that of the new one.
      BlockZoomDataPool::Cell* cell = c.pool.At(c.pool.IsRelative() ? BlockIndex{dx, dy} : at);
      if (!BlockExists(level, at) || !cell) {
        UnlinkZoom(c, dx, dy);
        continue;
      }
      if (!*cell || c.pool.IsRelative()) {
        auto fresh = std::make_unique<BlockZoomData>();
        const BlockHeader& h = Header(level, at);
        const BlockLayout layout = LayoutOf(level, at);
        std::optional<qel::Site> failed;
        // The grid is created first, because its data address and cell count are used for the
        // read; && keeps that order.
        if (colors &&
            !(fresh->colors.Create(cells) && ReadBytesAt(stream_, h.dataPos + layout.colors.begin,
                                                         fresh->colors.Data(), fresh->colors.GetCount() * 4)))
          failed = qel::Site{387};
        if (!failed && heights &&
            !(fresh->heights.Create(cells) &&
              ReadBytesAt(stream_, h.dataPos + layout.heights.begin, fresh->heights.Data(),
                          fresh->heights.GetCount() * 4)))
          failed = qel::Site{400};
        if (!failed && records &&
            !(fresh->records.Create(userStruct_, cells) &&
              ReadBytesAt(stream_, h.dataPos + layout.cellRecords.begin, fresh->records.Data(),
                          static_cast<std::int64_t>(fresh->records.GetByteSize()))))
          failed = qel::Site{415};
        // The failure is forgiven for a block of length 0 when a colour or height grid was made.
        // If cell records alone were asked for, both counts are 0 and the failure stands. A block
        // that claims a length still fails.
        if (failed && h.length == 0 && fresh->colors.GetCount() + fresh->heights.GetCount() > 0) {
          // Overview companions keep empty zoom blocks whose data lies beyond the end of the file.
          fresh->colors.Fill(FlaggedColor{});
          fresh->heights.Fill(0.0f);
          fresh->records.Fill(0);
          failed.reset();
        }
        if (failed) {
          c.pool.Drop(*cell);
          UnlinkZoom(c, dx, dy);
          return qel::Fail(*failed);
        }
        // The conversion places cells by their grid's origin and side; sizing the grids cleared both.
        const qel::TPoint2d<double> origin = GetBlockOrigin(level, at);
        for (qel::Array2dEmulBase* grid :
             std::initializer_list<qel::Array2dEmulBase*>{&fresh->colors, &fresh->heights, &fresh->records}) {
          grid->origin = origin;
          grid->worldSize = c.worldSize;
        }
        // The mask belongs to the neighbour being loaded, not to the centre: with the centre at
        // (5, 5) and offset (1, 0) it describes the sides of (6, 5).
        const int mask = CalculateNeighbourMask(level, at.x, at.y);
        if (!BlockConversion::Convert(conversion, checker, *this, mask, fresh->colors, fresh->heights,
                                      fresh->records)) {
          // The cell is emptied here as well, so that a half-converted block is not reused by a
          // later load.
          c.pool.Drop(*cell);
          UnlinkZoom(c, dx, dy);
          return qel::Fail(qel::Site{433});
        }
        c.pool.Put(*cell, fresh.release());
        ++c.pool.freshLoads;
      } else {
        cell->priority = 0;
      }
      BlockZoomData* data = cell->Get();
      c.colorGrid.Place(dx, dy, colors ? &data->colors : nullptr);
      c.heightGrid.Place(dx, dy, heights ? &data->heights : nullptr);
      c.recordGrid.Place(dx, dy, records ? &data->records : nullptr);
    }
  return true;
}

}  // namespace qpcd

namespace qpcd {

namespace {
// The maximum is exclusive: a rectangle from -1 to 2 holds offset 1 but not 2.
bool Holds(const qel::TMinMax2d<int>& r, int dx, int dy) {
  return dx >= r.min.x && dx < r.max.x && dy >= r.min.y && dy < r.max.y;
}
}  // namespace

// When neither grid covers the centre there is nothing to write, and that is success. True thus
// means that no write failed, not that something was written.
bool QpcdFile::SaveBlockCentral(std::uint8_t parts, int x, int y, BlockDetailCombined& c) {
  if (!Holds(c.pointGrid.GetBlockRect(), 0, 0) && !Holds(c.recordGrid.GetBlockRect(), 0, 0)) return true;
  return SaveDetailParts(parts, {x, y}, c.pointGrid.BlockAt(0, 0), c.recordGrid.BlockAt(0, 0),
                         kDetailCentral);
}

// No check of the rectangles here: null grids are skipped by SaveZoomParts. That method tests the
// block index first, so a centre outside the table fails even with nothing loaded.
bool QpcdFile::SaveBlockCentral(std::uint8_t parts, int level, int x, int y, BlockZoomCombined& c) {
  return SaveZoomParts(parts, level, {x, y}, c.colorGrid.BlockAt(0, 0), c.heightGrid.BlockAt(0, 0),
                       c.recordGrid.BlockAt(0, 0), kZoomCentral);
}

// The point grid's rectangle sets the row's extent whenever points are asked for, even together
// with records; the record grid's is used otherwise. For x = 10 and offsets -1 to 2, blocks 9, 10
// and 11 of row y are saved.
bool QpcdFile::SaveBlockRow(std::uint8_t parts, int x, int y, BlockDetailCombined& c) {
  const qel::TMinMax2d<int>& r =
      HasPart(parts, BlockPartBit::Points) ? c.pointGrid.GetBlockRect() : c.recordGrid.GetBlockRect();
  if (!HasPart(parts, BlockPartBit::Points) && !HasPart(parts, BlockPartBit::Records)) return true;
  // A window that does not include the current row has nothing to save, which counts as success.
  if (!(r.min.y <= 0 && 0 < r.max.y)) return true;
  bool ok = true;
  for (int dx = r.min.x; dx < r.max.x; ++dx) {
    PointBuffer* points = c.pointGrid.BlockAt(dx, 0);
    qel::UserStructArray* records = c.recordGrid.BlockAt(dx, 0);
    // A failed write is reported, the others still go out, and the row save fails.
    if ((points || records) && !SaveDetailParts(parts, {x + dx, y}, points, records, kDetailCentral))
      ok = false;
  }
  return ok;
}

bool QpcdFile::SaveBlockRow(std::uint8_t parts, int level, int x, int y, BlockZoomCombined& c) {
  // One rectangle sets the extent for all grids, taken from the first part asked for in the order
  // colours, heights, cell records.
  const qel::TMinMax2d<int>& r = HasPart(parts, BlockPartBit::Colors)    ? c.colorGrid.GetBlockRect()
                                 : HasPart(parts, BlockPartBit::Heights) ? c.heightGrid.GetBlockRect()
                                                                         : c.recordGrid.GetBlockRect();
  // A request with none of the three lowest part bits set writes nothing and succeeds, as does a
  // window without the current row.
  if ((parts & 0x07) == 0 || !(r.min.y <= 0 && 0 < r.max.y)) return true;
  bool ok = true;
  for (int dx = r.min.x; dx < r.max.x; ++dx) {
    auto* colors = c.colorGrid.BlockAt(dx, 0);
    auto* heights = c.heightGrid.BlockAt(dx, 0);
    auto* records = c.recordGrid.BlockAt(dx, 0);
    if ((colors || heights || records) &&
        !SaveZoomParts(parts, level, {x + dx, y}, colors, heights, records, kZoomCentral))
      ok = false;
  }
  return ok;
}

}  // namespace qpcd
