#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/log/log.h"

namespace qtrm {

namespace {

/// More levels than any grid of 2^31 blocks halves into.
constexpr std::uint32_t kMaxZoomCount = 64;
/// Each of the three parts of one block stays below 2^31 bytes.
constexpr std::int64_t kMaxPartBytes = std::int64_t{1} << 31;

template <typename T>
bool ReadRecord(std::istream& stream, T& record) {
  stream.read(reinterpret_cast<char*>(&record), sizeof(T));
  return static_cast<bool>(stream);
}

template <typename T>
bool WriteRecord(std::ostream& stream, const T& record) {
  stream.write(reinterpret_cast<const char*>(&record), sizeof(T));
  return static_cast<bool>(stream);
}

bool Good(const std::fstream& stream) { return !stream.fail() && !stream.bad(); }

}  // namespace

std::wstring CompanionPath(const std::wstring& path) {
  return qel::PathBeside(path, qel::GetFileTitle(path) + L".qpcz");
}

std::wstring OverviewPath(const std::wstring& path) {
  const std::wstring beside = CompanionPath(path);
  return qel::platform::FileExists(beside) ? beside : CompanionPath(qel::ReplacedFile(path));
}

TriMeshFile::TriMeshFile() : fixedRamp_({0.0, 90.0}, qel::ColorRampMode::Rainbow) {}

TriMeshFile::~TriMeshFile() { Close(); }

std::int64_t TriMeshFile::HeadersSize() const {
  return kTriMeshHeaderSize + userStructHeaderSize_ + kZoomHeaderSize * zoomSizes_.GetCount() +
         static_cast<std::int64_t>(sizeof(TriMeshBlockHeader)) * blocks_.size.x * blocks_.size.y;
}

bool TriMeshFile::Load(const std::wstring& path) {
  if (open_) Close();
  const std::wstring absolute = qel::platform::AbsolutePath(path);
  stream_ = qel::OpenFile(absolute, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream_.is_open()) return qel::Fail(qel::Site{441});
  path_ = absolute;
  identity_ = qel::platform::IdentifyFile(path_);
  open_ = true;
  if (!LoadHeaders()) return qel::Fail(qel::Site{449});
  CalculateBlockMaxima();
  if (!companion_.Open(OverviewPath(path_))) return qel::Fail(qel::Site{460});
  // A companion made for another mesh would send overview reads and writes outside its grids.
  bool sameGrids = companion_.GetZoomsCount() == GetZoomsCount() &&
                   companion_.GetBlockPixelSize() == GetBlockPixelSize() &&
                   companion_.GetUserStruct().recordBytes == userStruct_.recordBytes;
  for (int level = 1; sameGrids && level < GetZoomsCount(); ++level)
    sameGrids = companion_.GetZoomSizes()[level] == zoomSizes_[level];
  if (!sameGrids) {
    qel::LogError("the overview file belongs to another mesh");
    return qel::Fail(qel::Site{460});
  }
  if (!UpdateVersion()) return qel::Fail(qel::Site{465});
  return true;
}

bool TriMeshFile::Create(const std::wstring& path) {
  if (open_) Close();
  const std::wstring absolute = qel::platform::AbsolutePath(path);
  stream_ = qel::OpenFile(absolute, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream_.is_open()) return qel::Fail(qel::Site{493});
  path_ = absolute;
  identity_ = qel::platform::IdentifyFile(path_);
  open_ = true;
  header_.timeStamps[0] = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  return true;
}

bool TriMeshFile::MakeHeaders(double blockMeters, double miniBlockMeters, std::int32_t miniBlocksInBlockSide,
                              const qel::Array<qel::TPoint2d<int>>& zoomSizes,
                              const qel::UserStruct& userStruct, const double (&range)[6],
                              const double (&projectedRange)[4], const double (&offset)[2],
                              const double (&offerHeightRange)[2], double meanHeight,
                              const double (&matrix)[16], std::uint8_t aroundMiniBlockCount,
                              std::uint8_t useMiniblockMask, double maxEdgeLength,
                              qel::RangeStackCallback* progress) {
  if (!open_) return false;
  header_.blockMeters = blockMeters;
  header_.miniBlockMeters = miniBlockMeters;
  header_.miniBlocksInBlockSide = static_cast<std::uint32_t>(miniBlocksInBlockSide);
  header_.zoomCount = static_cast<std::uint32_t>(zoomSizes.GetCount());
  std::copy(std::begin(range), std::end(range), header_.range);
  std::copy(std::begin(projectedRange), std::end(projectedRange), header_.projectedRange);
  std::copy(std::begin(offset), std::end(offset), header_.offset);
  std::copy(std::begin(offerHeightRange), std::end(offerHeightRange), header_.offerHeightRange);
  header_.meanHeight = meanHeight;
  header_.matrix = qel::Matrix4d::FromColumnMajor(matrix);
  header_.aroundMiniBlockCount = aroundMiniBlockCount;
  header_.useMiniblockMask = useMiniblockMask;
  header_.maxEdgeLength = maxEdgeLength;
  offsetPoint_ = {offset[0], offset[1]};
  if (!zoomSizes.IsEmpty()) zoomSizes_ = zoomSizes;
  nextBlockId_ = 0;
  blocks_.Free();
  blocks_.ClearGeometry();
  if (zoomSizes_.GetCount() > 0 && blocks_.Create(zoomSizes_[0])) blocks_.Fill(TriMeshBlockHeader{});
  userStruct_ = userStruct;
  if (!SaveHeaders(progress)) return qel::Fail(qel::Site{548});
  appendPosition_ = dataStart_;
  roomsKnown_ = false;
  maxima_ = {0, 0, 0};
  return true;
}

void TriMeshFile::Close() {
  if (stream_.is_open()) stream_.close();
  open_ = false;
  path_.clear();
  identity_.reset();
  header_ = TriMeshHeader{};
  userStruct_.Clear(true);
  userStructHeaderSize_ = 0;
  blocks_.Free();
  blocks_.ClearGeometry();
  zoomSizes_.Free();
  dataStart_ = 0;
  appendPosition_ = 0;
  nextBlockId_ = 0;
  heightRamp_ = qel::ColorRamp();
  fixedRamp_ = qel::ColorRamp({0.0, 90.0}, qel::ColorRampMode::Rainbow);
  companion_.Close();
  maxima_ = BlockMaxima{};
  fileSize_ = 0;
  roomsKnown_ = false;
  offsetPoint_ = {};
  positionMap_.clear();
  vertexNumbers_ = VertexIndexMap{};
  std::vector<unsigned char>().swap(pointBytes_);
  std::vector<TriMeshTriangleInFile>().swap(triangleRecords_);
}

bool TriMeshFile::LoadHeaders() {
  if (!stream_.is_open()) return false;
  stream_.clear();
  stream_.flush();
  stream_.seekg(0, std::ios::end);
  fileSize_ = static_cast<std::uint64_t>(std::max<std::streamoff>(0, stream_.tellg()));
  stream_.seekg(0);
  TriMeshHeader header;
  if (!ReadRecord(stream_, header)) return qel::Fail("the header is truncated");
  if (std::all_of(header.matrix.e.begin(), header.matrix.e.end(), [](double v) { return v == 0.0; }))
    header.matrix = qel::Matrix4d{};
  if (header.version < kTriMeshOldestVersion || header.version > kTriMeshVersion)
    return qel::Fail(qel::Site{1642});
  if (std::memcmp(header.signature, kTriMeshSignature, sizeof kTriMeshSignature) != 0)
    return qel::Fail(qel::Site{1647});
  if (header.maxEdgeLength < 1e-9) header.maxEdgeLength = DBL_MAX;
  header_ = header;
  offsetPoint_ = {header_.offset[0], header_.offset[1]};

  userStructHeaderSize_ = userStruct_.Read(stream_);
  if (!stream_) return qel::Fail("the field description is damaged");

  // Every file this system makes has a level-0 grid; without one no block can be addressed.
  if (header_.zoomCount == 0 || header_.zoomCount > kMaxZoomCount) return qel::Fail("no usable level count");
  if (!zoomSizes_.Create(header_.zoomCount)) return qel::Fail("no memory for the level grids");
  stream_.read(reinterpret_cast<char*>(zoomSizes_.Data()), kZoomHeaderSize * header_.zoomCount);
  if (!stream_) return qel::Fail("the level grids are truncated");
  for (std::int64_t i = 0; i < zoomSizes_.GetCount(); ++i)
    if (zoomSizes_[i].x < 0 || zoomSizes_[i].y < 0) return qel::Fail("a level grid is negative");

  const qel::TPoint2d<int> grid = zoomSizes_[0];
  const auto tableBytes =
      static_cast<std::uint64_t>(grid.x) * static_cast<std::uint64_t>(grid.y) * sizeof(TriMeshBlockHeader);
  if (grid.x <= 0 || grid.y <= 0 || kTriMeshHeaderSize + userStructHeaderSize_ + tableBytes > fileSize_)
    return qel::Fail("the block grid does not fit the file");
  blocks_.Free();
  blocks_.ClearGeometry();
  if (!blocks_.Create(grid))
    return qel::Fail(
        qel::Site{266, qel::TemplateMemberName<TriMeshBlockHeader>("qel::Array2d", "LoadFromFile")});
  std::vector<TriMeshBlockHeader> row(static_cast<std::size_t>(grid.y));
  for (int x = 0; x < grid.x; ++x) {
    stream_.read(reinterpret_cast<char*>(row.data()),
                 static_cast<std::streamsize>(row.size() * sizeof(row[0])));
    if (!stream_) return qel::Fail("the block headers are truncated");
    for (int y = 0; y < grid.y; ++y) blocks_(x, y) = row[static_cast<std::size_t>(y)];
  }
  // Version 5 gives the home halves no meaning: every block is at its home.
  if (header_.version < kTriMeshVersion)
    for (std::int64_t i = 0; i < blocks_.GetCount(); ++i) blocks_[i].SetLastPosition(0);
  dataStart_ = static_cast<std::uint64_t>(HeadersSize());

  // Counts and positions are checked once here, so that every later read can size arrays by them.
  nextBlockId_ = 0;
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      const TriMeshBlockHeader& h = blocks_(x, y);
      if (!h.IsPresent()) continue;
      const std::int64_t record = RecordSize();
      if (h.pointCount < 0 || h.removedPointCount < 0 || h.triangleCount < 0 ||
          h.pointCount * record >= kMaxPartBytes || h.removedPointCount * record >= kMaxPartBytes ||
          h.triangleCount * kTriangleRecordSize >= kMaxPartBytes)
        return qel::Fail("a block count is out of range");
      // A rewrite in place would overwrite the headers. Data cut short is found by the block's read.
      if (h.position < dataStart_) return qel::Fail("a block lies inside the headers");
      nextBlockId_ = std::max(nextBlockId_, h.id + 1);
    }
  roomsKnown_ = false;
  appendPosition_ = std::max<std::uint64_t>(dataStart_, DataEnd());
  return Good(stream_);
}

std::uint64_t TriMeshFile::RoomEnd(std::uint64_t position) const {
  // Positions move only when a block is written; a block at a position that the rooms do not hold finds
  // them stale.
  if (!roomsKnown_ || !rooms_.Holds(position)) {
    std::vector<std::uint64_t> positions;
    for (std::int64_t i = 0; i < blocks_.GetCount(); ++i)
      if (blocks_[i].IsPresent()) positions.push_back(blocks_[i].position);
    rooms_ = qel::BlockRooms(std::move(positions), fileSize_);
    roomsKnown_ = true;
  }
  return rooms_.End(position);
}

TriMeshBlockHeader TriMeshFile::HeldCounts(const TriMeshBlockHeader& h) const {
  // The parts follow one another: points, triangles, removed points. A part holds in full what fits the
  // bytes that the parts before it leave; one that runs past them holds what fits, and the parts after it
  // hold nothing, as their reads would find.
  const std::uint64_t end = RoomEnd(h.position);
  auto left = static_cast<std::int64_t>(end > h.position ? end - h.position : 0);
  TriMeshBlockHeader counts = h;
  auto take = [&left](std::int32_t& count, std::int64_t each) {
    if (count <= 0) return;
    const std::int64_t bytes = count * each;
    if (bytes <= left) {
      left -= bytes;
      return;
    }
    count = static_cast<std::int32_t>(left / each);
    left = 0;
  };
  take(counts.pointCount, RecordSize());
  take(counts.triangleCount, kTriangleRecordSize);
  take(counts.removedPointCount, RecordSize());
  return counts;
}

std::uint64_t TriMeshFile::HeldEnd(const TriMeshBlockHeader& h) const {
  // Never beyond the end of the file, also for a block whose position lies beyond it and which holds
  // nothing.
  return std::min(h.position + static_cast<std::uint64_t>(h.StoredSize(RecordSize())), RoomEnd(h.position));
}

bool TriMeshFile::SaveHeaders(qel::RangeStackCallback* progress) {
  if (!stream_.is_open()) return false;
  stream_.clear();
  stream_.seekp(0);
  WriteRecord(stream_, header_);
  userStructHeaderSize_ = userStruct_.Write(stream_);
  if (!zoomSizes_.IsEmpty())
    stream_.write(reinterpret_cast<const char*>(zoomSizes_.Data()), kZoomHeaderSize * zoomSizes_.GetCount());
  // Flushed part by part, so that a full disk is told by the part it hits.
  if (!stream_.flush()) {
    TellWriteFailed(path_,
                    static_cast<std::uint64_t>(kTriMeshHeaderSize + userStructHeaderSize_ +
                                               kZoomHeaderSize * zoomSizes_.GetCount()),
                    progress);
    return qel::Fail(qel::Site{570});
  }
  if (blocks_.size.x > 0 && blocks_.size.y > 0) {
    std::vector<TriMeshBlockHeader> row(static_cast<std::size_t>(blocks_.size.y));
    for (int x = 0; x < blocks_.size.x; ++x) {
      for (int y = 0; y < blocks_.size.y; ++y) row[static_cast<std::size_t>(y)] = blocks_(x, y);
      if (!stream_
               .write(reinterpret_cast<const char*>(row.data()),
                      static_cast<std::streamsize>(row.size() * sizeof(row[0])))
               .flush()) {
        TellWriteFailed(path_, row.size() * sizeof(row[0]), progress);
        return qel::Fail(qel::Site{576});
      }
    }
  }
  dataStart_ = static_cast<std::uint64_t>(HeadersSize());
  stream_.flush();
  return Good(stream_);
}

bool TriMeshFile::SaveBlockHeader(const qel::TPoint2d<int>& xy) {
  if (!stream_.is_open() || !InGrid(xy)) return false;
  const std::int64_t at = kTriMeshHeaderSize + userStructHeaderSize_ +
                          kZoomHeaderSize * zoomSizes_.GetCount() +
                          static_cast<std::int64_t>(sizeof(TriMeshBlockHeader)) *
                              (static_cast<std::int64_t>(xy.x) * blocks_.size.y + xy.y);
  stream_.clear();
  stream_.seekp(at);
  if (!WriteRecord(stream_, BlockHeader(xy))) return false;  // the rewrite that asked reports it
  stream_.flush();
  return Good(stream_);
}

bool TriMeshFile::UpdateVersion() {
  if (header_.version >= kTriMeshVersion) return true;
  for (std::int64_t i = 0; i < blocks_.GetCount(); ++i) blocks_[i].SetLastPosition(0);
  header_.version = kTriMeshVersion;
  if (!SaveHeaders()) return qel::Fail(qel::Site{1939});
  return Good(stream_);
}

void TriMeshFile::CalculateBlockMaxima() {
  // 0, not INT_MIN, without blocks: the maxima size the arrays of every walk.
  maxima_ = {0, 0, 0};
  for (std::int64_t i = 0; i < blocks_.GetCount(); ++i)
    if (blocks_[i].IsPresent()) RaiseMaxima(HeldCounts(blocks_[i]));
}

void TriMeshFile::RaiseMaxima(const TriMeshBlockHeader& h) {
  maxima_.pointCount = std::max(maxima_.pointCount, h.pointCount);
  maxima_.triangleCount = std::max(maxima_.triangleCount, h.triangleCount);
  maxima_.removedPointCount = std::max(maxima_.removedPointCount, h.removedPointCount);
}

std::uint64_t TriMeshFile::DataEnd() const {
  // A block whose counts run past the next block's data or the end of the file ends where its bytes do, so
  // that a block moved behind the data lands at the end of the file, not at the end that a damaged header
  // states.
  std::uint64_t end = 0;
  for (std::int64_t i = 0; i < blocks_.GetCount(); ++i)
    if (blocks_[i].IsPresent()) end = std::max(end, HeldEnd(blocks_[i]));
  return end;
}

namespace {

/// True when the three edges from `first` along next are 3t, 3t + 1 and 3t + 2 in some order, each once,
/// and exactly one of them is a first edge.
bool IsTriangleRing(qel::TriMeshEdge* const* edges, std::int64_t t) {
  qel::TriMeshEdge* e = edges[3 * t];
  int firsts = 0;
  bool seen[3] = {false, false, false};
  for (int k = 0; k < 3; ++k) {
    if (!e || e->index < 3 * t || e->index > 3 * t + 2) return false;
    const auto slot = static_cast<std::size_t>(e->index - 3 * t);
    if (seen[slot]) return false;
    seen[slot] = true;
    if (e->Has(qel::TriMeshEdgeFlag::First)) ++firsts;
    e = e->next;
  }
  return e == edges[3 * t] && firsts == 1;
}

}  // namespace

bool TriMeshFile::LoadBlock_Parts(const qel::TPoint2d<int>& xy, std::uint8_t parts, TriMeshBlockData& block,
                                  qel::TriMesh* mesh) {
  if (!IsPresent(xy)) return qel::Fail(qel::Site{959});
  const TriMeshBlockHeader h = BlockHeader(xy);
  const bool withTriangles = mesh && (parts & kTriangleParts) == kTriangleParts;
  const std::int64_t record = RecordSize();
  // A block whose counts run past the next block's data or the end of the file fails at its first such part
  // that is asked for, before any array is sized by it; such a part that is not asked for sizes nothing.
  const std::uint64_t end = RoomEnd(h.position);
  const std::uint64_t pointsEnd = h.position + static_cast<std::uint64_t>(h.pointCount * record);
  const std::uint64_t trianglesEnd =
      pointsEnd + static_cast<std::uint64_t>(h.triangleCount * kTriangleRecordSize);
  const std::uint64_t removedEnd = trianglesEnd + static_cast<std::uint64_t>(h.removedPointCount * record);
  if (HasPart(parts, BlockPart::Points) && h.pointCount > 0 && pointsEnd > end)
    return qel::Fail(qel::Site{996});
  if (withTriangles && h.triangleCount > 0 && trianglesEnd > end) return qel::Fail(qel::Site{1031});
  if (HasPart(parts, BlockPart::RemovedPoints) && h.removedPointCount > 0 && removedEnd > end)
    return qel::Fail(qel::Site{1075});
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(h.position));
  if (!PrepareBlockArrays(block, userStruct_, pointsEnd <= end ? h.pointCount : 0,
                          trianglesEnd <= end ? h.triangleCount : 0,
                          removedEnd <= end ? h.removedPointCount : 0))
    return qel::Fail(qel::Site{982});

  if (HasPart(parts, BlockPart::Points) && h.pointCount > 0) {
    stream_.read(reinterpret_cast<char*>(block.points.Record(0)), h.pointCount * record);
    if (!stream_) return qel::Fail(qel::Site{996});
  }

  if (withTriangles) {
    stream_.seekg(
        static_cast<std::streamoff>(h.position + static_cast<std::uint64_t>(h.pointCount * record)));
    mesh->Clear();
    const std::int64_t edgeCount = 3 * static_cast<std::int64_t>(h.triangleCount);
    qel::TriMeshEdge** edges = block.edges.Data();
    for (std::int64_t i = 0; i < edgeCount; ++i) {
      qel::TriMeshEdge* e = mesh->NewEdge();
      e->flags = static_cast<std::uint8_t>(qel::TriMeshEdgeFlag::Kept);
      edges[i] = e;
    }
    std::vector<TriMeshTriangleInFile> stored(static_cast<std::size_t>(h.triangleCount));
    stream_.read(reinterpret_cast<char*>(stored.data()), h.triangleCount * kTriangleRecordSize);
    // A triangle cut off by the end of the file reads as the default record, whose vertex index is none.
    if (!stream_) return qel::Fail(qel::Site{1031});
    unsigned char* points = h.pointCount > 0 ? block.points.Record(0) : nullptr;
    for (std::int64_t t = 0; t < h.triangleCount; ++t) {
      const TriMeshTriangleInFile& triangle = stored[static_cast<std::size_t>(t)];
      for (int k = 0; k < 3; ++k) {
        const TriMeshEdgeInFile& s = triangle.edges[k];
        if (s.pointIndex == kNoIndex || s.pointIndex >= static_cast<std::uint32_t>(h.pointCount))
          return qel::Fail(qel::Site{1031});
        qel::TriMeshEdge& e = *edges[3 * t + k];
        if (!s.ToEdge(points, record, edges, edgeCount, e)) return qel::Fail(qel::Site{1038});
        e.index = 3 * t + k;
      }
      block.edgeUserData[t] = triangle.userData;
      edges[3 * t]->SetUserPointer(&block.edgeUserData[t]);
    }
    // Damaged links would send every walk round in circles or off the block.
    for (std::int64_t t = 0; t < h.triangleCount; ++t)
      if (!IsTriangleRing(edges, t)) return qel::Fail("a triangle is not a ring of three edges");
    for (std::int64_t i = 0; i < edgeCount; ++i)
      if (edges[i]->twin && edges[i]->twin->twin != edges[i]) edges[i]->twin = nullptr;
    for (std::int64_t i = 0; i < edgeCount; ++i)
      if (edges[i]->Has(qel::TriMeshEdgeFlag::First)) {
        // The user pointer sits on the triangle's stored first edge, which need not be the first one listed.
        const std::int64_t t = i / 3;
        edges[i]->SetUserPointer(&block.edgeUserData[t]);
        mesh->ListTriangleAtBack(edges[i]);
      }
  }

  if (HasPart(parts, BlockPart::RemovedPoints) && h.removedPointCount > 0) {
    stream_.seekg(
        static_cast<std::streamoff>(h.position + static_cast<std::uint64_t>(h.pointCount * record) +
                                    static_cast<std::uint64_t>(h.triangleCount * kTriangleRecordSize)));
    stream_.read(reinterpret_cast<char*>(block.removedPoints.Record(0)), h.removedPointCount * record);
    if (!stream_) return qel::Fail(qel::Site{1075});
  }
  return Good(stream_);
}

}  // namespace qtrm
