#pragma once
// The stored records of the trimesh block file, little-endian, the same bytes in memory and in the file.
//
// File layout, with no gaps: the 1304-byte header; the user-struct header (U bytes, 4 without fields); the
// zoom headers (two i32 per level, level 0 first); the level-0 block headers (48 bytes each, x outer, y
// inner); the block data. A present block stores, at its `position`, its point records (32 + us bytes each,
// us the user-struct record size), its triangles (three 13-byte edges and a 4-byte user record each) and its
// removed-point records. The overview levels live in a companion point-cloud block file beside it, named
// from the file's title with the extension ".qpcz".

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "qellibrary/coloring/color.h"
#include "qellibrary/files/signatures.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/trimesh.h"

namespace qtrm {

using qel::kTriMeshSignature;
inline constexpr std::uint8_t kTriMeshVersion = 6;
/// The oldest version read; its block headers carry no home positions.
inline constexpr std::uint8_t kTriMeshOldestVersion = 5;
inline constexpr std::int64_t kTriMeshHeaderSize = 1304;
inline constexpr std::int64_t kZoomHeaderSize = 8;
inline constexpr std::int64_t kTriangleRecordSize = 43;
/// A stored index that refers to nothing.
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
/// Point flag bits that mesh making gives the points it inserts: the point counts and has no class.
inline constexpr std::uint8_t kInsertedPointFlags = 0xC0;

/// The file header. A reset header (`TriMeshHeader{}`) is what a new or closed file object holds.
struct TriMeshHeader {
  char signature[4] = {kTriMeshSignature[0], kTriMeshSignature[1], kTriMeshSignature[2],
                       kTriMeshSignature[3]};
  std::uint8_t version = kTriMeshVersion;
  std::uint8_t reserved[992] = {};
  std::uint8_t padding[3] = {};
  /// Longest XY edge of a border triangle when a block is re-triangulated; DBL_MAX: no limit.
  double maxEdgeLength = DBL_MAX;
  /// Seconds since 1970: [0] when the file was created, [1] when making it finished.
  std::uint64_t timeStamps[2] = {0, 0};
  std::uint8_t filler1[5] = {};
  std::uint8_t aroundMiniBlockCount = 0;  ///< Margin around a block, in mini-blocks.
  std::uint8_t filler2 = 0;
  std::uint8_t useMiniblockMask = 0;  ///< Non-zero: the triangulation used the mini-block mask.
  double blockMeters = 0;
  double miniBlockMeters = 0;
  std::uint32_t miniBlocksInBlockSide = 0;
  std::uint32_t zoomCount = 0;
  /// minX, minY, minZ, maxX, maxY, maxZ in absolute coordinates; the block grid starts at (minX, minY).
  double range[6] = {DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
  /// minX, minY, maxX, maxY of the points themselves, through the inverse of `matrix`; reported instead of
  /// the XY of `range` when it is not empty.
  double projectedRange[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
  double offset[2] = {0, 0};  ///< Centres the block grid over the range.
  double offerHeightRange[2] = {DBL_MAX, -DBL_MAX};
  double meanHeight = 0;  ///< Height given to blocks that hold no triangles.
  qel::Matrix4d matrix;   ///< Column-major, translation in elements 12 to 14.
};
static_assert(sizeof(TriMeshHeader) == 1304 && std::is_trivially_copyable_v<TriMeshHeader>);
static_assert(offsetof(TriMeshHeader, version) == 4 && offsetof(TriMeshHeader, maxEdgeLength) == 1000 &&
              offsetof(TriMeshHeader, timeStamps) == 1008 && offsetof(TriMeshHeader, filler1) == 1024 &&
              offsetof(TriMeshHeader, aroundMiniBlockCount) == 1029 &&
              offsetof(TriMeshHeader, useMiniblockMask) == 1031 &&
              offsetof(TriMeshHeader, blockMeters) == 1032 &&
              offsetof(TriMeshHeader, miniBlockMeters) == 1040 &&
              offsetof(TriMeshHeader, miniBlocksInBlockSide) == 1048 &&
              offsetof(TriMeshHeader, zoomCount) == 1052 && offsetof(TriMeshHeader, range) == 1056 &&
              offsetof(TriMeshHeader, projectedRange) == 1104 && offsetof(TriMeshHeader, offset) == 1136 &&
              offsetof(TriMeshHeader, offerHeightRange) == 1152 &&
              offsetof(TriMeshHeader, meanHeight) == 1168 && offsetof(TriMeshHeader, matrix) == 1176);

/// One level-0 block. A block is present when one of its counts is above 0 and its home is not 0.
struct TriMeshBlockHeader {
  std::uint64_t position = 0;  ///< File offset of the block's data.
  std::int32_t pointCount = 0;
  std::int32_t removedPointCount = 0;
  std::int32_t triangleCount = 0;
  std::uint32_t lastPositionLow = 0;
  qel::TMinMax<double> heightRange;
  std::uint32_t id = 0;  ///< Running number given when the block was first written.
  std::uint32_t lastPositionHigh = 0;

  /// Where the block sat before it last had to move to the end of the data; 0 when it is at its home.
  std::uint64_t LastPosition() const {
    return (static_cast<std::uint64_t>(lastPositionHigh) << 32) | lastPositionLow;
  }
  void SetLastPosition(std::uint64_t value) {
    lastPositionLow = static_cast<std::uint32_t>(value);
    lastPositionHigh = static_cast<std::uint32_t>(value >> 32);
  }
  std::uint64_t HomePosition() const { return LastPosition() != 0 ? LastPosition() : position; }
  bool IsPresent() const {
    return (pointCount > 0 || removedPointCount > 0 || triangleCount > 0) && HomePosition() != 0;
  }
  /// Bytes of the block's data for points of `recordSize` bytes; negative counts count as 0.
  std::int64_t StoredSize(std::int64_t recordSize) const {
    auto n = [](std::int32_t c) { return static_cast<std::int64_t>(c > 0 ? c : 0); };
    return (n(pointCount) + n(removedPointCount)) * recordSize + n(triangleCount) * kTriangleRecordSize;
  }
};
static_assert(sizeof(TriMeshBlockHeader) == 48 && std::is_trivially_copyable_v<TriMeshBlockHeader>);
static_assert(offsetof(TriMeshBlockHeader, lastPositionLow) == 20 &&
              offsetof(TriMeshBlockHeader, heightRange) == 24 && offsetof(TriMeshBlockHeader, id) == 40 &&
              offsetof(TriMeshBlockHeader, lastPositionHigh) == 44);

/// One vertex. Each record is followed by its us user-struct bytes, so the coordinates lie at any alignment:
/// the record has alignment 1 and is read through its fields, never through a `double&` kept elsewhere.
struct [[gnu::packed]] TriMeshPoint {
  qel::QRGB color;  ///< Default 128, 128, 128.
  std::uint8_t flags =
      0;  ///< The point-cloud flag byte: bit 7 counts, bit 6 no class, 5 selected, 0-3 class.
  std::int8_t normal[3] = {};  ///< Unit normal times 127, clamped.
  std::uint8_t reserved = 0;
  double x = 0;  ///< Stored coordinates; an edge's vertex pointer points here.
  double y = 0;
  double z = 0;
};
static_assert(sizeof(TriMeshPoint) == 32 && alignof(TriMeshPoint) == 1 &&
              std::is_trivially_copyable_v<TriMeshPoint>);
static_assert(offsetof(TriMeshPoint, flags) == 3 && offsetof(TriMeshPoint, normal) == 4 &&
              offsetof(TriMeshPoint, x) == 8 && offsetof(TriMeshPoint, z) == 24);

/// The stored position of a point record, copied field by field since the record may lie at any alignment.
inline qel::TPoint3d<double> PositionOf(const TriMeshPoint* record) {
  const double x = record->x, y = record->y, z = record->z;
  return {x, y, z};
}

/// Bytes between a point record and its x coordinate, where an edge's vertex pointer points.
inline constexpr std::int64_t kVertexOffset = 8;

/// The point record that holds a vertex.
inline TriMeshPoint* GetVertexRecord(qel::VertexPtr vertex) {
  return reinterpret_cast<TriMeshPoint*>(vertex - kVertexOffset);
}
inline const TriMeshPoint* GetVertexRecord(qel::ConstVertexPtr vertex) {
  return reinterpret_cast<const TriMeshPoint*>(vertex - kVertexOffset);
}
/// The vertex of a record: its x, at whatever alignment the record has.
inline qel::VertexPtr VertexOf(TriMeshPoint* record) {
  return reinterpret_cast<qel::VertexPtr>(record) + kVertexOffset;
}

/// Triangle flag bits of `EdgeUserData::flags`.
enum class TriangleFlag : std::uint8_t {
  OwnColor = 1,  ///< The triangle is drawn in its own colour.
};

/// Colour and flags of one triangle, hung on its first edge.
struct [[gnu::packed]] EdgeUserData {
  qel::QRGB color;
  std::uint8_t flags = 0;
};
static_assert(sizeof(EdgeUserData) == 4 && std::is_trivially_copyable_v<EdgeUserData>);

/// Whether a triangle's record gives it its own colour; false without a record.
inline bool HasOwnColor(const EdgeUserData* record) {
  return record && (record->flags & static_cast<std::uint8_t>(TriangleFlag::OwnColor)) != 0;
}

/// The user record of a triangle that has none in memory: black, no flags.
struct [[gnu::packed]] TriMeshFlaggedColor {
  qel::QRGB color{0, 0, 0};
  std::uint8_t flags = 0;
};
static_assert(sizeof(TriMeshFlaggedColor) == 4);

/// Vertex address to its index in the stored point records, numbered from 0 in the order of first
/// insertion, and the number of each listed edge's vertex in list order. An open-addressed table: a block's
/// edges look their vertices up a few million times.
class VertexIndexMap {
 public:
  void clear();
  /// Room for `count` vertices and `edgeCount` edges without growing.
  void reserve(std::size_t count, std::size_t edgeCount);
  /// Numbers the vertex unless it has a number already, and notes its number as the next edge's vertex.
  void Insert(qel::ConstVertexPtr vertex);
  /// Asks for the vertex's slot ahead of an `Insert`.
  void Prefetch(qel::ConstVertexPtr vertex) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[SlotOf(vertex)]);
  }
  std::size_t size() const { return vertices_.size(); }
  /// The vertices by number.
  const std::vector<qel::ConstVertexPtr>& Vertices() const { return vertices_; }
  /// The vertex number of every inserted edge, in the order of insertion: for `NumberVertices`, three per
  /// listed triangle, from its first edge along next.
  const std::vector<std::uint32_t>& EdgeVertices() const { return edgeVertices_; }

 private:
  struct Slot {
    qel::ConstVertexPtr vertex = nullptr;
    std::int32_t index = -1;
  };
  std::size_t SlotOf(qel::ConstVertexPtr vertex) const;
  void Rehash(std::size_t slotCount);

  std::vector<Slot> slots_;
  std::vector<qel::ConstVertexPtr> vertices_;
  std::vector<std::uint32_t> edgeVertices_;
};

/// How far ahead in the triangle list the walks that write a block ask for memory.
inline constexpr int kAheadTriangles = 8;

/// Numbers the vertices of the listed triangles in the order in which the list first meets them, from 0.
void NumberVertices(const qel::TriMesh& mesh, VertexIndexMap& vertices);

/// The half-edge flag bits that are stored (first, pair flag, kept).
inline constexpr std::uint8_t kStoredEdgeFlags = 0x07;

/// One stored half-edge. The edges of triangle t are stored as 3t, 3t + 1 and 3t + 2.
struct [[gnu::packed]] TriMeshEdgeInFile {
  std::uint32_t pointIndex = kNoIndex;  ///< Start vertex among the block's points.
  std::uint32_t nextIndex = kNoIndex;   ///< Next edge of the same triangle among the block's edges.
  std::uint32_t twinIndex = kNoIndex;   ///< Opposite half-edge; none on the border.
  std::uint8_t flags = 0;               ///< `kStoredEdgeFlags` bits of the edge.

  /// Fills `edge` from this record: its vertex in `points` (records of `recordSize` bytes; the caller has
  /// checked `pointIndex`), next and twin among `edges` (`edgeCount` of them) and the stored flags, which
  /// also set or clear the pair flag on the twin. False (logged) without a vertex or for a link past the
  /// edges.
  bool ToEdge(unsigned char* points, std::int64_t recordSize, qel::TriMeshEdge* const* edges,
              std::int64_t edgeCount, qel::TriMeshEdge& edge) const;

  /// The record of an edge whose vertex lies in `points` (`pointCount` records); `kNoIndex` for a vertex that
  /// is not the x of one of them.
  static TriMeshEdgeInFile ByPosition(const qel::TriMeshEdge& edge, const unsigned char* points,
                                      std::int64_t recordSize, std::int64_t pointCount);
  /// The record of an edge whose vertex has the number `pointIndex` among the block's points.
  static TriMeshEdgeInFile ByNumber(const qel::TriMeshEdge& edge, std::uint32_t pointIndex);
};
static_assert(sizeof(TriMeshEdgeInFile) == 13 && std::is_trivially_copyable_v<TriMeshEdgeInFile>);

/// One stored triangle: its three edges from the first along next, and its user record.
struct [[gnu::packed]] TriMeshTriangleInFile {
  TriMeshEdgeInFile edges[3];
  EdgeUserData userData;
};
static_assert(sizeof(TriMeshTriangleInFile) == kTriangleRecordSize);

}  // namespace qtrm
