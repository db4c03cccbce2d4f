/*
 * Writes the level-0 blocks of a trimesh file: AddBlock appends a new one, UpdateBlock rewrites
 * one at another place, and UpdateBlock_Parts overwrites chosen parts where they lie. For the
 * first two, NumberEdges and NumberVertices run first, then WriteBlockPoints stores the points in
 * that numbering and WriteTriangles stores edges that refer to it, so the mesh must not change in
 * between. The writers continue at the stream's current position, which the caller sets. AddBlock
 * fills the block header in memory only, while UpdateBlock also saves it once the data is out. The
 * numbering, the point buffer and the triangle buffer are members reused from block to block, so
 * one object can write only one block at a time.
 */
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

namespace {

/// The code bit that tells the host the disk is full.
constexpr std::uint64_t kDiskFullCode = 0x40000;

// A stream that has merely reached the end of the file still counts as good, because eof is not
// asked for.
bool Good(const std::fstream& stream) { return !stream.fail() && !stream.bad(); }

/// A message, as hosts tell messages from progress reports by their bit.
void ReportDiskFull(qel::RangeStackCallback* progress) {
  if (progress) progress->SendStage(kDiskFullCode);
}

// The range covers the mesh vertices and the extra points together. With neither, it stays empty,
// and UpdateBlock then puts a tiny range at the mean height in its place.
qel::TMinMax<double> HeightsOf(const VertexIndexMap& vertices, const PointArray* extraPoints) {
  qel::TMinMax<double> range;
  for (qel::ConstVertexPtr vertex : vertices.Vertices()) range.Update(GetVertexRecord(vertex)->z);
  if (extraPoints)
    for (std::int64_t i = 0; i < extraPoints->usedCount; ++i) range.Update(extraPoints->FixedPart(i)->z);
  return range;
}

std::int32_t ExtraCount(const PointArray* extraPoints) {
  return extraPoints ? static_cast<std::int32_t>(extraPoints->usedCount) : 0;
}

}  // namespace

bool TriMeshFile::HasFreeSpace(std::uint64_t bytes, qel::RangeStackCallback* progress) const {
  // An unknown amount does not stop the write: the write itself then reports a full disk.
  const std::optional<std::uint64_t> free = qel::FreeDiskSpaceFor(path_);
  // The comparison is strict: with 4096 bytes needed and exactly 4096 free, the disk counts as
  // full. TellWriteFailed draws the line at the same place.
  if (!free || *free > bytes) return true;
  qel::LogError(fmt::format("the disk is full: \"{}\" needs {} bytes more, and {} are free",
                            qel::ToNarrow(path_), bytes, *free));
  ReportDiskFull(progress);
  return false;
}

// Logs a failed write with the system's reason and the free room. It must be called straight after
// the write, before another call can change errno.
void TriMeshFile::TellWriteFailed(const std::wstring& path, std::uint64_t bytes,
                                  qel::RangeStackCallback* progress, std::source_location where) {
  // Read before anything else, since asking for the free space may itself set errno.
  const int error = errno;  // of the write that failed
  const std::optional<std::uint64_t> free = qel::FreeDiskSpaceFor(path);
  const std::string room = free ? fmt::format("{} bytes are free", *free) : "the free room is unknown";
  qel::LogError(fmt::format("{} bytes could not be written to \"{}\": {}; {}", bytes, qel::ToNarrow(path),
                            error != 0 ? std::strerror(error) : "the system gave no reason", room),
                where);
  // Some failures carry no ENOSPC, so too little free room is also taken as a full disk. When the
  // room is unknown, errno alone decides.
  if (error == ENOSPC || (free && *free <= bytes)) ReportDiskFull(progress);
}

// Asks for room only for the bytes that would make the file longer. With the end at 1000, writing
// 300 bytes at 900 reaches 1200 and needs 200 more; writing them at 700 needs none, and the disk
// is not asked.
bool TriMeshFile::HasFreeSpaceAt(std::uint64_t position, std::uint64_t bytes,
                                 qel::RangeStackCallback* progress) {
  stream_.flush();
  // The larger of the two ends counts, since the known file size and the end of the block data can
  // differ.
  const std::uint64_t end = fileSize_ > DataEnd() ? fileSize_ : DataEnd();
  if (position + bytes <= end) return true;
  return HasFreeSpace(position + bytes - std::max(end, position), progress);
}

// Builds all point records in one buffer and writes them at the stream's position: the numbered
// vertices first, so that a vertex's number is its record index, then the extra points, which no
// triangle refers to. `mark` sets the inserted-point flags on the stored copies of the vertices
// alone; the points in memory and the extra points keep theirs.
bool TriMeshFile::WriteBlockPoints(const VertexIndexMap& vertices, qel::RangeStackCallback* progress,
                                   bool mark, const PointUserData* userData, const PointArray* extraPoints) {
  const std::int64_t record = RecordSize();
  const std::int64_t us = userStruct_.recordBytes;
  const std::int64_t count = static_cast<std::int64_t>(vertices.size()) + ExtraCount(extraPoints);
  // Every byte of the records is written below, so the buffer of the blocks before only grows.
  const std::size_t size = static_cast<std::size_t>(count * record);
  // The buffer may be longer than this block needs, so the write below must use `size` and not the
  // length of the buffer.
  if (pointBytes_.size() < size) pointBytes_.resize(size);
  unsigned char* const bytes = pointBytes_.data();
  for (std::size_t index = 0; index < vertices.size(); ++index) {
    unsigned char* out = bytes + static_cast<std::int64_t>(index) * record;
    const TriMeshPoint* point = GetVertexRecord(vertices.Vertices()[index]);
    std::memcpy(out, point, sizeof(TriMeshPoint));
    if (mark) reinterpret_cast<TriMeshPoint*>(out)->flags |= kInsertedPointFlags;
    if (us > 0) {
      // The user bytes come from `userData` when it is given. Otherwise they are read directly
      // behind the 32-byte point, so each vertex must then lie in a full record with its user
      // bytes.
      const unsigned char* user =
          userData ? userData->at(point) : reinterpret_cast<const unsigned char*>(point + 1);
      std::memcpy(out + sizeof(TriMeshPoint), user, static_cast<std::size_t>(us));
    }
  }
  if (extraPoints && extraPoints->usedCount > 0) {
    // The extra points are copied as one run, which works only when their records have the same
    // stride as the file's.
    if (extraPoints->GetRecordSize() != record) return qel::Fail("the extra points have another record size");
    std::memcpy(bytes + vertices.size() * record, extraPoints->FixedPart(0),
                static_cast<std::size_t>(extraPoints->usedCount * record));
  }
  const qel::Site saving{1520, "qtrm::TriMeshFile::SavePoints"};
  if (!HasFreeSpace(size, progress)) return qel::Fail(qel::Site{1515, saving.function});
  // Flushed here, so that a full disk is told by the write it hits.
  if (size > 0 &&
      !stream_.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size)).flush()) {
    TellWriteFailed(path_, size, progress);
    return qel::Fail(saving);
  }
  return Good(stream_);
}

// Stores one 43-byte record per triangle in list order. The next and twin links come from the
// `index` field of the edges, so NumberEdges must have run on this mesh, and the point indices
// come from the last NumberVertices. An empty mesh writes nothing and succeeds.
bool TriMeshFile::WriteTriangles(qel::TriMesh& mesh, const VertexIndexMap& vertices) {
  if (mesh.IsEmpty()) return true;
  // The numbers that NumberVertices noted for the edges, in the same list order.
  const std::vector<std::uint32_t>& numbers = vertices.EdgeVertices();
  // The loop below reads one number per edge without a bounds check, so the count must match
  // exactly: 180 triangles need 540 numbers.
  if (numbers.size() != 3 * mesh.TriangleCount())
    return qel::Fail("the vertices were numbered for another mesh");
  std::vector<TriMeshTriangleInFile>& stored = triangleRecords_;
  stored.clear();
  stored.reserve(mesh.TriangleCount());
  // Twins lie anywhere: those of a triangle a few entries on are asked for ahead.
  auto ahead = mesh.Triangles().begin();
  for (int k = 0; k < kAheadTriangles && ahead != mesh.Triangles().end(); ++k) ++ahead;
  const std::uint32_t* number = numbers.data();
  for (qel::TriMeshEdge* first : mesh.Triangles()) {
    if (ahead != mesh.Triangles().end()) {
      const qel::TriMeshEdge* a = *ahead++;
      for (int k = 0; k < 3; ++k, a = a->next)
        if (a->twin) __builtin_prefetch(&a->twin->index);
    }
    TriMeshTriangleInFile triangle;
    qel::TriMeshEdge* e = first;
    // The walk must start at the listed edge and follow next, as NumberVertices did; any other
    // order would pair edges with the numbers of other vertices.
    for (int k = 0; k < 3; ++k, e = e->next) triangle.edges[k] = TriMeshEdgeInFile::ByNumber(*e, *number++);
    const auto* user = first->UserPointer<EdgeUserData>();
    if (user) {
      triangle.userData = *user;
    } else {
      const TriMeshFlaggedColor none;
      triangle.userData.color = none.color;
      triangle.userData.flags = none.flags;
    }
    stored.push_back(triangle);
  }
  stream_.write(reinterpret_cast<const char*>(stored.data()),
                static_cast<std::streamsize>(stored.size() * sizeof(TriMeshTriangleInFile)));
  stream_.flush();
  return Good(stream_);
}

// Appends a block behind those added before and describes it in the header table in memory. Fails
// at once when the file is not open or `xy` lies outside the grid.
bool TriMeshFile::AddBlock(const qel::TPoint2d<int>& xy, qel::TriMesh& mesh,
                           qel::RangeStackCallback* progress, const PointUserData* userData,
                           const PointArray* extraPoints) {
  if (!open_ || !InGrid(xy)) return false;
  VertexIndexMap& vertices = vertexNumbers_;
  vertices.clear();
  if (!mesh.IsEmpty()) {
    // Edge indices must be set before WriteTriangles turns the next and twin pointers into stored
    // links.
    mesh.NumberEdges();
    NumberVertices(mesh, vertices);
  }
  TriMeshBlockHeader& h = BlockHeader(xy);
  // The reset also clears the removed-point count and the last position, so the new block is at
  // its home from the start.
  h = TriMeshBlockHeader{};
  // The append position can still lie before the data area, and block data must never start inside
  // the headers.
  h.position = std::max(appendPosition_, dataStart_);
  h.pointCount = static_cast<std::int32_t>(vertices.size()) + ExtraCount(extraPoints);
  h.triangleCount = mesh.IsEmpty() ? 0 : static_cast<std::int32_t>(mesh.TriangleCount());
  h.heightRange = HeightsOf(vertices, extraPoints);
  h.id = nextBlockId_++;
  // A failure left over from an earlier call would make the seek and the writes do nothing.
  stream_.clear();
  stream_.seekp(static_cast<std::streamoff>(h.position));
  if (!WriteBlockPoints(vertices, progress, true, userData, extraPoints)) return qel::Fail(qel::Site{614});
  // A numbering that does not fit the mesh also fails here but leaves the stream good, so the
  // failed write is told only when the stream itself broke.
  if (!WriteTriangles(mesh, vertices)) {
    if (!Good(stream_))
      TellWriteFailed(path_, std::uint64_t(h.triangleCount) * sizeof(TriMeshTriangleInFile), progress);
    return qel::Fail(qel::Site{619});
  }
  // Moved on only after both writes succeeded. With 32-byte records, 100 points and 180 triangles
  // at 5000 take 3200 + 7740 bytes, so the next block starts at 15940.
  appendPosition_ = h.position + static_cast<std::uint64_t>(h.StoredSize(RecordSize()));
  fileSize_ = std::max(fileSize_, appendPosition_);
  roomsKnown_ = false;
  RaiseMaxima(h);
  if (!Good(stream_)) return qel::Fail(qel::Site{626});
  return true;
}

// Maps the start of each present block, either its home or its current position, to its grid cell.
// If two blocks share a start, the one visited later keeps the entry.
void TriMeshFile::BuildPositionMap(bool withHomes) {
  positionMap_.clear();
  for (int x = 0; x < blocks_.size.x; ++x)
    for (int y = 0; y < blocks_.size.y; ++y) {
      const TriMeshBlockHeader& h = blocks_(x, y);
      if (h.IsPresent()) positionMap_[withHomes ? h.HomePosition() : h.position] = {x, y};
    }
}

// The room of a block is the distance to the next start in the map, which relies on the map's keys
// being in ascending order: starts at 5000 and 9000 give the first block 4000 bytes. The result is
// 0 for a block outside the grid, one that is not present, or one whose start is held by another
// block.
std::int64_t TriMeshFile::GetBlockSpace(const qel::TPoint2d<int>& xy, bool withHomes) {
  if (!InGrid(xy)) return 0;
  BuildPositionMap(withHomes);
  const TriMeshBlockHeader& h = BlockHeader(xy);
  const auto found = positionMap_.find(withHomes ? h.HomePosition() : h.position);
  if (found == positionMap_.end() || found->second != xy) return 0;
  const auto following = std::next(found);
  // Nothing starts behind the last block, so its own stored size is taken as its room.
  if (following == positionMap_.end()) return StoredSize(xy);
  return static_cast<std::int64_t>(following->first - found->first);
}

// Picks where a rewritten block goes and sets `last`, the value for its last position. A block at
// home at 5000 goes to the data end, say 20000, with `last` 5000. At its next rewrite it returns
// to 5000 with `last` 0 if that area fits; if not, it moves to the end again and 20000 becomes its
// home.
std::uint64_t TriMeshFile::ChooseRewritePosition(const qel::TPoint2d<int>& xy, std::int64_t needed,
                                                 std::uint64_t& last) {
  const TriMeshBlockHeader& h = BlockHeader(xy);
  const std::uint64_t home = h.HomePosition();
  // The home area alone is not enough: a block that moved away may have left data of another block, which
  // moved in behind it, inside the area. Writing there is safe only when no other block's data is hit.
  // Nor is the block's own data, while it lies there: a write that fails part way would leave the old
  // header over new data. The block moves behind the others and comes home at its next rewrite.
  bool fits = h.position != home && needed <= GetBlockSpace(xy, true);
  const std::int64_t record = RecordSize();
  for (int x = 0; fits && x < blocks_.size.x; ++x)
    for (int y = 0; fits && y < blocks_.size.y; ++y) {
      const TriMeshBlockHeader& other = blocks_(x, y);
      if ((x == xy.x && y == xy.y) || !other.IsPresent()) continue;
      const std::uint64_t start = other.position;
      const std::uint64_t end = start + static_cast<std::uint64_t>(other.StoredSize(record));
      // Both ranges are half-open, so data that only touches is no overlap: with a home of 5000
      // and 4000 bytes needed, a block starting at 9000 does not collide and one starting at 8999
      // does. Blocks of zero length never do.
      if (start < home + static_cast<std::uint64_t>(needed) && home < end && end > start) fits = false;
    }
  if (fits) {
    last = 0;
    return home;
  }
  last = h.position;
  return std::max(DataEnd(), dataStart_);
}

// Replaces the points, triangles and removed points of a block that is already present; for any
// other block it does nothing and returns true. The new header is built in a copy and put into the
// table only after the data has been written.
bool TriMeshFile::UpdateBlock(const qel::TPoint2d<int>& xy, const PointArray& removed, qpcd::BlockZoom* cells,
                              qel::TriMesh& mesh, qel::RangeStackCallback* progress,
                              const PointUserData* userData, const PointArray* extraPoints) {
  if (!IsPresent(xy)) return true;
  VertexIndexMap& vertices = vertexNumbers_;
  vertices.clear();
  // Starts from the old header so that the block keeps its id.
  TriMeshBlockHeader next = BlockHeader(xy);
  if (mesh.IsEmpty()) {
    next.triangleCount = 0;
  } else {
    mesh.NumberEdges();
    NumberVertices(mesh, vertices);
    next.triangleCount = static_cast<std::int32_t>(mesh.TriangleCount());
  }
  next.pointCount = static_cast<std::int32_t>(vertices.size()) + ExtraCount(extraPoints);
  next.heightRange = HeightsOf(vertices, extraPoints);
  // The stored range must not be empty even when the block has no points.
  if (next.heightRange.IsEmpty()) next.heightRange = {header_.meanHeight, header_.meanHeight + 1e-9};
  next.removedPointCount = static_cast<std::int32_t>(removed.usedCount);
  if (next.removedPointCount > 0 && removed.GetRecordSize() != RecordSize())
    return qel::Fail("the removed points have another record size");

  // A block that was damaged before the rewrite stays so; the check afterwards asks only that the rewrite
  // kept out of the bytes that such a block holds.
  HeldEnds damaged = DamagedBlocks();
  // Blocks are keyed as x * size.y + y, so (2, 3) in a grid 10 high is 23. The rewritten block is
  // taken out because it gets new data and must pass the check itself.
  damaged.erase(static_cast<std::int64_t>(xy.x) * blocks_.size.y + xy.y);

  std::uint64_t last = 0;
  const std::int64_t needed = next.StoredSize(RecordSize());
  // The table must still hold the old header here, as the choice depends on the block's present
  // position and home.
  next.position = ChooseRewritePosition(xy, needed, last);
  next.SetLastPosition(last);

  stream_.clear();
  stream_.seekp(static_cast<std::streamoff>(next.position));
  if (!WriteBlockPoints(vertices, progress, false, userData, extraPoints)) return qel::Fail(qel::Site{1175});
  if (!WriteTriangles(mesh, vertices)) return qel::Fail(qel::Site{1180});
  if (next.removedPointCount > 0 &&
      !stream_
           .write(reinterpret_cast<const char*>(removed.FixedPart(0)),
                  static_cast<std::streamsize>(next.removedPointCount * RecordSize()))
           .flush())
    return qel::Fail(qel::Site{1185});
  // A block without any data has no home any more.
  if (next.pointCount == 0 && next.triangleCount == 0 && next.removedPointCount == 0) {
    // With both positions 0 the block is no longer present: position maps skip it, and later calls
    // of UpdateBlock return at once.
    next.position = 0;
    next.SetLastPosition(0);
  }
  const TriMeshBlockHeader previous = BlockHeader(xy);
  // SaveBlockHeader is given only the grid cell, so the new header has to be in the table before
  // the call.
  BlockHeader(xy) = next;
  roomsKnown_ = false;
  // The header goes out with the data, so a later failure never leaves old counts over new data; until it
  // is out, the old header stays the one that counts, on disk and here.
  if (!Good(stream_)) {
    BlockHeader(xy) = previous;
    return qel::Fail(qel::Site{1192});
  }
  if (!SaveBlockHeader(xy)) {
    BlockHeader(xy) = previous;
    return qel::Fail(qel::Site{1206});
  }
  RaiseMaxima(next);
  if (!UpdateFirstZoomBlock(xy, mesh, cells, userData, progress)) return qel::Fail(qel::Site{1197});

  stream_.flush();
  stream_.seekp(0, std::ios::end);
  // The size is measured again after the writes. A block that went home can leave its former bytes
  // behind all other data, and the comparison with the data end below finds such a tail and cuts
  // it off.
  fileSize_ = static_cast<std::uint64_t>(stream_.tellp());
  roomsKnown_ = false;
  const std::uint64_t end = std::max(DataEnd(), dataStart_);
  if (end < fileSize_) {
    qel::SetFileSize(path_, end, &stream_);
    if (!Good(stream_)) return qel::Fail("the file could not be trimmed");
    fileSize_ = end;
  }
  if (!PlacementIsCorrect(damaged)) {
    qel::LogError(qel::Site{1219},
                  fmt::format("\"{}\" is corrupted at [{}][{}]", qel::ToNarrow(path_), xy.x, xy.y));
    qel::platform::ShowMessageBox(L"QTRMファイル", L"\"" + path_ + L"\"の詳細データが壊れています");
    ReportFragmentationInfo();
    return false;
  }
  return Good(stream_);
}

// Overwrites parts of a block without moving it or writing its header. The offsets of the parts
// follow from the stored counts, so each given part must have exactly the count in the header; a
// longer one would run into the next part.
bool TriMeshFile::UpdateBlock_Parts(const qel::TPoint2d<int>& xy, std::uint8_t parts, TriMeshBlockData& block,
                                    qel::RangeStackCallback* progress) {
  if (!IsPresent(xy) || parts == 0) return true;
  const TriMeshBlockHeader& h = BlockHeader(xy);
  const std::int64_t record = RecordSize();
  // The parts lie back to back. A block at 5000 with 100 points of 32 bytes and 180 triangles has
  // its edges at 8200 and its removed points at 15940.
  const std::uint64_t edgesAt = h.position + static_cast<std::uint64_t>(h.pointCount * record);
  const std::uint64_t removedAt = edgesAt + static_cast<std::uint64_t>(h.triangleCount * kTriangleRecordSize);
  stream_.clear();

  if (HasPart(parts, BlockPart::Points)) {
    if (block.points.usedCount != h.pointCount ||
        (h.pointCount > 0 && block.points.GetRecordSize() != record))
      return qel::Fail("the points do not match the block");
    if (!HasFreeSpaceAt(h.position, static_cast<std::uint64_t>(h.pointCount * record), progress))
      return qel::Fail(qel::Site{1267});
    if (h.pointCount > 0) {
      stream_.seekp(static_cast<std::streamoff>(h.position));
      if (!stream_.write(reinterpret_cast<const char*>(block.points.Record(0)), h.pointCount * record)
               .flush())
        return qel::Fail(qel::Site{1272});
    }
  }
  const bool edges = HasPart(parts, BlockPart::Edges);
  const bool userData = HasPart(parts, BlockPart::EdgeUserData);
  if (edges || userData) {
    // Edges need the block's points even when the points are not written, because each vertex
    // index is worked out from the vertex's address within them.
    if (block.edges.GetCount() != 3 * static_cast<std::int64_t>(h.triangleCount) ||
        (userData && block.edgeUserData.GetCount() != h.triangleCount) ||
        (edges && h.triangleCount > 0 && block.points.IsEmpty()))
      return qel::Fail("the triangles do not match the block");
    stream_.seekg(static_cast<std::streamoff>(edgesAt));
    std::vector<TriMeshTriangleInFile> stored(static_cast<std::size_t>(h.triangleCount));
    // Edges and user data share one record, so the stored triangles are read first and whichever
    // half was not asked for goes back unchanged.
    if (!stream_.read(reinterpret_cast<char*>(stored.data()), h.triangleCount * kTriangleRecordSize))
      return qel::Fail("the triangles could not be read back");
    const unsigned char* points = block.points.IsEmpty() ? nullptr : block.points.Record(0);
    for (std::int64_t t = 0; t < h.triangleCount; ++t) {
      TriMeshTriangleInFile& triangle = stored[static_cast<std::size_t>(t)];
      if (edges)
        for (int k = 0; k < 3; ++k)
          triangle.edges[k] =
              TriMeshEdgeInFile::ByPosition(*block.edges[3 * t + k], points, record, h.pointCount);
      if (userData) triangle.userData = block.edgeUserData[t];
    }
    // A file stream needs a seek between reading and writing, and the read has moved the position
    // past the triangles.
    stream_.seekp(static_cast<std::streamoff>(edgesAt));
    if (!stream_.write(reinterpret_cast<const char*>(stored.data()), h.triangleCount * kTriangleRecordSize)
             .flush())
      return qel::Fail("the triangles were not written");
  }
  if (HasPart(parts, BlockPart::RemovedPoints)) {
    if (block.removedPoints.usedCount != h.removedPointCount ||
        (h.removedPointCount > 0 && block.removedPoints.GetRecordSize() != record))
      return qel::Fail("the removed points do not match the block");
    if (!HasFreeSpaceAt(removedAt, static_cast<std::uint64_t>(h.removedPointCount * record), progress))
      return qel::Fail(qel::Site{1336});
    if (h.removedPointCount > 0) {
      stream_.seekp(static_cast<std::streamoff>(removedAt));
      if (!stream_
               .write(reinterpret_cast<const char*>(block.removedPoints.Record(0)),
                      h.removedPointCount * record)
               .flush())
        return qel::Fail(qel::Site{1341});
    }
  }
  stream_.flush();
  return Good(stream_);
}

}  // namespace qtrm
