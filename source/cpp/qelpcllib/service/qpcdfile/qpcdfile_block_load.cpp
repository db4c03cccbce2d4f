// Loading one detail or zoom block of a point-cloud block file into its record, and saving it back in
// place. Every read and write covers exactly the bytes the block layout gives; a short one is a failure.

#include <algorithm>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/blocks/blockconversion.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

namespace {

bool ReadBytesAt(std::fstream& stream, std::int64_t position, void* into, std::int64_t bytes) {
  if (bytes == 0) return true;
  if (position < 0 || bytes < 0 || !into) return false;
  stream.clear();
  stream.seekg(position);
  stream.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
  const bool ok = !stream.fail() && stream.gcount() == static_cast<std::streamsize>(bytes);
  stream.clear();
  return ok;
}

bool WriteBytesAt(std::fstream& stream, std::int64_t position, const void* from, std::int64_t bytes) {
  if (bytes == 0) return true;
  if (position <= 0 || bytes < 0 || !from) return false;
  stream.clear();
  stream.seekp(position);
  stream.write(static_cast<const char*>(from), static_cast<std::streamsize>(bytes));
  stream.flush();
  const bool ok = !stream.fail();
  stream.clear();
  return ok;
}

}  // namespace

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
  if (!BlockExists(0, {x, y})) return false;
  block.origin = GetBlockOrigin(0, {x, y});
  block.worldSize = GetBlockMeters(0);
  const BlockHeader& h = Header(0, {x, y});
  const BlockLayout layout = LayoutOf(0, {x, y});
  if (HasPart(request.parts, BlockPartBit::Points)) {
    // The record was made for the largest block; it is never grown here.
    if (h.length > block.points.GetCapacity() ||
        !ReadBytesAt(stream_, h.dataPos + layout.points.begin, block.points.Data(), layout.points.Size()) ||
        !block.points.SetUsedCount(h.length))
      return qel::Fail("the points of a detail block cannot be read");
    if (request.separatorDepth != -1) {
      block.separator.Distribute(block.points, block.origin, block.worldSize);
      PlaceStrayPoints(block.separator, block.points, block.origin, block.worldSize);
    }
  }
  if (HasPart(request.parts, BlockPartBit::Records) && RecordSize() > 0) {
    if (block.records.IsEmpty() || block.records.GetCapacity() < h.length ||
        !ReadBytesAt(stream_, h.dataPos + layout.records.begin, block.records.Data(), layout.records.Size()))
      return qel::Fail("the user-struct records of a detail block cannot be read");
  }
  if (!BlockConversion::Convert(conversion, checker, *this, block.points, block.records))
    return qel::Fail("a detail block cannot be converted");
  return true;
}

bool QpcdFile::LoadBlock(std::uint8_t parts, int level, int x, int y, BlockZoom& block,
                         SelectionFlagChecker& checker, const BlockConversionParameters& conversion) {
  if (!BlockExists(level, {x, y})) return false;
  const qel::TPoint2d<double> origin = GetBlockOrigin(level, {x, y});
  const double side = GetBlockMeters(level);
  for (qel::Array2dEmulBase* grid :
       std::initializer_list<qel::Array2dEmulBase*>{&block, &block.colors, &block.heights, &block.records}) {
    grid->origin = origin;
    grid->worldSize = side;
  }
  const BlockHeader& h = Header(level, {x, y});
  const BlockLayout layout = LayoutOf(level, {x, y});
  // Each read fills exactly the cells its grid holds, and never more than the block's part.
  auto readPart = [&](void* into, std::int64_t gridBytes, const ByteSpan& span) {
    return ReadBytesAt(stream_, h.dataPos + span.begin, into, std::min(gridBytes, span.Size()));
  };
  if (HasPart(parts, BlockPartBit::Colors) &&
      !readPart(block.colors.Data(), block.colors.GetCount() * 4, layout.colors))
    return qel::Fail("the colours of a zoom block cannot be read");
  if (HasPart(parts, BlockPartBit::Heights) &&
      !readPart(block.heights.Data(), block.heights.GetCount() * 4, layout.heights))
    return qel::Fail("the heights of a zoom block cannot be read");
  if (HasPart(parts, BlockPartBit::CellRecords) && RecordSize() > 0 &&
      !readPart(block.records.Data(), static_cast<std::int64_t>(block.records.GetByteSize()),
                layout.cellRecords))
    return qel::Fail("the user-struct cells of a zoom block cannot be read");
  const int mask = CalculateNeighbourMask(level, x, y);
  if (!BlockConversion::Convert(conversion, checker, *this, mask, block.colors, block.heights, block.records))
    return qel::Fail("a zoom block cannot be converted");
  return true;
}

bool QpcdFile::SaveBlock(std::uint8_t parts, int x, int y, BlockDetail& block) {
  if (!blocks_.Contains(0, {x, y})) return qel::Fail("no such block");
  const BlockHeader& h = Header(0, {x, y});
  const BlockLayout layout = LayoutOf(0, {x, y});
  if (HasPart(parts, BlockPartBit::Points) && !block.points.IsEmpty()) {
    // A header length beyond the buffer is a failure, never a partial write.
    if (h.length > block.points.GetCapacity() ||
        !WriteBytesAt(stream_, h.dataPos + layout.points.begin, block.points.Data(), layout.points.Size()))
      return qel::Fail("the points of a detail block cannot be written");
  }
  if (HasPart(parts, BlockPartBit::Records) && !block.records.IsEmpty() && RecordSize() > 0) {
    if (h.length > block.records.GetCapacity() ||
        !WriteBytesAt(stream_, h.dataPos + layout.records.begin, block.records.Data(), layout.records.Size()))
      return qel::Fail("the user-struct records of a detail block cannot be written");
  }
  return true;
}

bool QpcdFile::SaveBlock(std::uint8_t parts, int level, int x, int y, BlockZoom& block) {
  if (!blocks_.Contains(level, {x, y})) return qel::Fail("no such block");
  const BlockHeader& h = Header(level, {x, y});
  const BlockLayout layout = LayoutOf(level, {x, y});
  auto writePart = [&](const void* from, std::int64_t gridBytes, const ByteSpan& span) {
    if (gridBytes == 0) return true;
    return gridBytes == span.Size() && WriteBytesAt(stream_, h.dataPos + span.begin, from, gridBytes);
  };
  if (HasPart(parts, BlockPartBit::Colors) &&
      !writePart(block.colors.Data(), block.colors.GetCount() * 4, layout.colors))
    return qel::Fail("the colours of a zoom block cannot be written");
  if (HasPart(parts, BlockPartBit::Heights) &&
      !writePart(block.heights.Data(), block.heights.GetCount() * 4, layout.heights))
    return qel::Fail("the heights of a zoom block cannot be written");
  if (HasPart(parts, BlockPartBit::CellRecords) && RecordSize() > 0 &&
      !writePart(block.records.Data(), static_cast<std::int64_t>(block.records.GetByteSize()),
                 layout.cellRecords))
    return qel::Fail("the user-struct cells of a zoom block cannot be written");
  return true;
}

}  // namespace qpcd
