/*
 * Checks how the blocks of a mesh file lie on disk and explains its bytes to a person.
 * DamagedBlocks() collects the blocks whose data ends earlier than their headers declare, and
 * PlacementIsCorrect() takes such a table and tests that the blocks neither overlap nor leave the
 * file. ReportFragmentationInfo() writes the block positions and the gaps between them to a text
 * file. GetOffsetDescription() turns one byte offset into the name and value of the field there,
 * choosing a section and handing the rest to the Describe methods. The work rests on the block
 * headers in memory; no block data is read directly here.
 */
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <map>
#include <vector>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

// Sorts the present blocks by position and walks them with a cursor at the end of the previous
// one. Gaps are accepted, overlaps are not: with headers ending at 2000, a block at 2000 to 2600
// followed by one at 2500 fails, while one at 2600 or 2700 passes. A file without present blocks
// is correct.
bool TriMeshFile::PlacementIsCorrect(const HeldEnds& damaged) const {
  // Starting at the end of the headers also rejects a block that lies inside them.
  std::uint64_t cursor = static_cast<std::uint64_t>(HeadersSize());
  std::map<std::uint64_t, std::uint64_t> ends;
  for (int x = 0; x < blocks_.size.x; ++x)
    for (int y = 0; y < blocks_.size.y; ++y) {
      const TriMeshBlockHeader& h = blocks_(x, y);
      if (!h.IsPresent()) continue;
      // The key must be built as in DamagedBlocks(): x * size.y + y, widened to 64 bits before the
      // multiplication. A damaged block counts only up to its held end, so a header that declares
      // too much does not make it collide with its neighbour.
      const auto known = damaged.find(static_cast<std::int64_t>(x) * blocks_.size.y + y);
      const std::uint64_t end = known != damaged.end()
                                    ? known->second
                                    : h.position + static_cast<std::uint64_t>(h.StoredSize(RecordSize()));
      // Two blocks at one position overlap, whatever their sizes.
      if (!ends.emplace(h.position, end).second) return false;
    }
  for (const auto& [position, end] : ends) {
    if (position < cursor) return false;
    cursor = end;
  }
  // The last block's data must lie in the file as well: a count that runs past its end is as damaged as one
  // that runs into the next block.
  return ends.empty() || cursor <= fileSize_;
}

// Maps a block's index to the end of the data it really holds, for present blocks where that end
// falls short of the declared one. Data that reaches exactly the declared end is not listed, so an
// empty result means every present block is whole.
TriMeshFile::HeldEnds TriMeshFile::DamagedBlocks() const {
  HeldEnds damaged;
  for (int x = 0; x < blocks_.size.x; ++x)
    for (int y = 0; y < blocks_.size.y; ++y) {
      const TriMeshBlockHeader& h = blocks_(x, y);
      const std::uint64_t held = h.IsPresent() ? HeldEnd(h) : 0;
      if (h.IsPresent() && held < h.position + static_cast<std::uint64_t>(h.StoredSize(RecordSize())))
        damaged.emplace(static_cast<std::int64_t>(x) * blocks_.size.y + y, held);
    }
  return damaged;
}

void TriMeshFile::ReportFragmentationInfo() const {
  // The folders on the way are made, the report's own folder among them.
  const std::wstring report =
      qel::GetDataFolderPath(L"Debug/" + qel::GetFileTitle(path_) + L"/FragmentationInfo.txt", true);
  std::fstream out = qel::OpenFile(report, std::ios::out | std::ios::trunc);
  if (!out.is_open()) {
    qel::LogError(qel::Site{22});
    return;
  }
  // The walk over the gaps starts here, so free space between the headers and the first block is
  // found too.
  const std::uint64_t start = static_cast<std::uint64_t>(HeadersSize());
  out << fmt::format("Block Section Start:\t{}\n", start);
  struct Entry {
    int x, y;
    std::uint64_t start;
    std::int64_t size;
  };
  // Ordered by position, because the grid order says nothing about the order on disk. Of two
  // blocks at the same position the first one met stays in the map; the second still has its line
  // in the listing above.
  std::map<std::uint64_t, Entry> blocks;
  for (int x = 0; x < blocks_.size.x; ++x)
    for (int y = 0; y < blocks_.size.y; ++y) {
      const TriMeshBlockHeader& h = blocks_(x, y);
      if (!h.IsPresent()) continue;
      const std::int64_t size = h.StoredSize(RecordSize());
      out << fmt::format("[{},{}]\tBytes: {:>10}\tStart: {:>10}\tEnd: {:>10}\n", x, y, size, h.position,
                         h.position + static_cast<std::uint64_t>(size));
      blocks.emplace(h.position, Entry{x, y, h.position, size});
    }
  out << fmt::format("File End:\t{}\n", fileSize_);
  std::uint64_t cursor = start;
  // Stands for the headers before the first block, so a gap right after them is printed as
  // following [0,0] with 0 bytes.
  Entry previous{0, 0, start, 0};
  std::int64_t unused = 0;
  std::vector<std::pair<std::uint64_t, std::int64_t>> gaps;
  for (const auto& [position, entry] : blocks) {
    // The unsigned subtraction wraps and the cast brings the sign back: position 100 after cursor
    // 150 gives -50. Positive is a gap, negative an overlap; an overlap is printed but is not
    // counted as unused.
    const std::int64_t difference = static_cast<std::int64_t>(position - cursor);
    if (difference != 0) {
      out << fmt::format(
          "[{},{}]\tStart: {:>10}\tEnd: {:>10}\tBytes: {:>10}\tDifference: {:>10}\tNextStart: {:>10}\n",
          previous.x, previous.y, previous.start, cursor, previous.size, difference, position);
      if (difference > 0) {
        unused += difference;
        gaps.emplace_back(cursor, difference);
      }
    }
    previous = entry;
    cursor = position + static_cast<std::uint64_t>(entry.size);
  }
  // The comparison has to come before the subtraction: a last block declared to end past the file
  // would make the unsigned difference wrap.
  if (fileSize_ > cursor) gaps.emplace_back(cursor, static_cast<std::int64_t>(fileSize_ - cursor));
  out << fmt::format("Unused space: {}\n", unused);
  for (const auto& [gapStart, length] : gaps)
    out << fmt::format("Gap Start: {:>10}\tLength: {:>10}\n", gapStart, length);
}

// The tests go upwards and each relies on those before it, so a new field has to be put in by
// offset. Any byte inside a field names the whole field: offset 1050 passes the test for 1048 and
// stops at 1052, giving miniBlocksInBlockSide.
std::wstring TriMeshFile::DescribeHeaderField(std::int64_t o) const {
  const TriMeshHeader& h = header_;
  // The signature fills its 4 bytes and may have no terminator, hence the bounded length.
  if (o < 4) return L"signature=" + qel::ToWide(std::string(h.signature, strnlen(h.signature, 4)));
  if (o == 4) return fmt::format(L"version={}", h.version);
  if (o < 1008) return L"reserved";
  if (o < 1024) return L"timeStamps";
  if (o < 1029) return L"filler1";
  if (o == 1029) return fmt::format(L"aroundMiniBlockCount={}", h.aroundMiniBlockCount);
  if (o == 1030) return L"filler2";
  if (o == 1031) return fmt::format(L"useMiniblockMask={}", h.useMiniblockMask ? L"true" : L"false");
  if (o < 1040) return fmt::format(L"blockMeters={}", h.blockMeters);
  if (o < 1048) return fmt::format(L"miniBlockMeters={}", h.miniBlockMeters);
  if (o < 1052) return fmt::format(L"miniBlocksInBlockSide={}", h.miniBlocksInBlockSide);
  if (o < 1056) return fmt::format(L"zoomCount={}", h.zoomCount);
  if (o < 1104)
    return fmt::format(L"range minX={} minY={} minZ={} maxX={} maxY={} maxZ={}", h.range[0], h.range[1],
                       h.range[2], h.range[3], h.range[4], h.range[5]);
  if (o < 1136)
    return fmt::format(L"projectedRange minX={} minY={} maxX={} maxY={}", h.projectedRange[0],
                       h.projectedRange[1], h.projectedRange[2], h.projectedRange[3]);
  if (o < 1152) return fmt::format(L"offset X={} Y={}", h.offset[0], h.offset[1]);
  if (o < 1168) return fmt::format(L"offerHeightRange {}~{}", h.offerHeightRange[0], h.offerHeightRange[1]);
  if (o < 1176) return fmt::format(L"meanHeight={}", h.meanHeight);
  if (o < kTriMeshHeaderSize) {
    std::wstring text = L"matrix=";
    for (double v : h.matrix.e) text += fmt::format(L"{} ", v);
    return text;
  }
  return L"not found";
}

std::wstring TriMeshFile::DescribeBlockHeader(std::int64_t o) const {
  const std::int64_t size = sizeof(TriMeshBlockHeader);
  if (o < 0 || blocks_.size.x <= 0 || blocks_.size.y <= 0 || o >= size * blocks_.size.x * blocks_.size.y)
    return L"not found";
  const std::int64_t index = o / size, inner = o % size;
  // Headers are stored with y running fastest: with size.y = 3, index 7 is x = 2, y = 1.
  const int x = static_cast<int>(index / blocks_.size.y), y = static_cast<int>(index % blocks_.size.y);
  const TriMeshBlockHeader& h = blocks_(x, y);
  const std::wstring p = fmt::format(L"[{}][{}].", x, y);
  if (inner < 8) return fmt::format(L"{}position={}", p, h.position);
  if (inner < 12) return fmt::format(L"{}pointCount={}", p, h.pointCount);
  if (inner < 16) return fmt::format(L"{}removedPointCount={}", p, h.removedPointCount);
  if (inner < 20) return fmt::format(L"{}triangleCount={}", p, h.triangleCount);
  // The last position is kept in two pieces, bytes 20 to 23 and those from 44 on, so both answer
  // with the joined value.
  if (inner < 24 || inner >= 44) return fmt::format(L"{}lastPosition={}", p, h.LastPosition());
  if (inner < 40) return fmt::format(L"{}heightRange={}~{}", p, h.heightRange.min, h.heightRange.max);
  return fmt::format(L"{}id={}", p, h.id);
}

std::wstring TriMeshFile::DescribeData(std::int64_t o) const {
  std::map<std::uint64_t, qel::TPoint2d<int>> blocks;
  for (int x = 0; x < blocks_.size.x; ++x)
    for (int y = 0; y < blocks_.size.y; ++y)
      if (blocks_(x, y).IsPresent()) blocks.emplace(blocks_(x, y).position, qel::TPoint2d<int>{x, y});
  // upper_bound finds the first block that starts after the offset; one step back is the block
  // that starts at or before it. If there is nothing to step back to, the offset lies before every
  // block or there are none.
  auto owner = blocks.upper_bound(static_cast<std::uint64_t>(o));
  if (owner == blocks.begin()) return L"not found";
  --owner;
  const TriMeshBlockHeader& h = BlockHeader(owner->second);
  const std::int64_t inner = o - static_cast<std::int64_t>(owner->first);
  const std::int64_t points = std::int64_t{h.pointCount} * RecordSize();
  const std::int64_t triangles = std::int64_t{h.triangleCount} * kTriangleRecordSize;
  const std::int64_t removed = std::int64_t{h.removedPointCount} * RecordSize();
  // A block stores points, then triangles, then removed points. With 100 bytes of points and 60 of
  // triangles, inner offset 120 is in the edges; whatever follows the removed points is empty
  // area.
  const wchar_t* part = inner < points                         ? L"points"
                        : inner < points + triangles           ? L"edges"
                        : inner < points + triangles + removed ? L"removedPoints"
                                                               : L"emptyArea";
  return fmt::format(L"[{}][{}].{}", owner->second.x, owner->second.y, part);
}

std::wstring TriMeshFile::GetOffsetDescription(std::int64_t offset) {
  // Each bound is the end of its section and the start of the next. The tests below run in file
  // order, and each section gets the offset relative to its own start.
  const std::int64_t user = kTriMeshHeaderSize + userStructHeaderSize_;
  const std::int64_t zoom = user + kZoomHeaderSize * zoomSizes_.GetCount();
  if (offset < kTriMeshHeaderSize) return L"\theader." + DescribeHeaderField(offset);
  if (offset < user)
    return L"\tuserStructHeader." +
           userStruct_.DescribeHeaderByte(static_cast<std::uint64_t>(offset - kTriMeshHeaderSize));
  if (offset < zoom) {
    // The index stays within zoomSizes_, since this branch takes only offsets below the end of the
    // zoom headers; without zooms it is never entered.
    const std::int64_t i = (offset - user) / kZoomHeaderSize;
    return fmt::format(L"\tzoomHeader[{}] X={} Y={}", i, zoomSizes_[i].x, zoomSizes_[i].y);
  }
  if (offset < HeadersSize()) return L"\tblockHeader" + DescribeBlockHeader(offset - zoom);
  return L"\tdata" + DescribeData(offset);
}

}  // namespace qtrm
