#pragma once
// The working mesh of one level-0 block: the block's stored parts decoded into arrays, and a half-edge
// triangulation whose edges point straight into them. An edge's vertex pointer is the x of a record of the
// point array (8 bytes into the record), its user value the triangle's `EdgeUserData` in the edge user data
// array (first edges only), and the edge array lists the edges in stored order, 3t to 3t + 2 for triangle t.
//
// The arrays only grow, so the edges stay valid until the next load into the same arrays. A working mesh is
// never copied or moved.

#include <cstdint>
#include <memory>

#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/geometry/delaunay.h"
#include "qellibrary/geometry/trimesh.h"
#include "qellibrary/userstruct/userstructarray.h"
#include "qeltrimesh/service/trimeshfile/trimeshformat.h"

namespace qtrm {

using PointArray = qel::UserStructArrayPlusBuffer<TriMeshPoint>;

/// The four arrays of one block. Used counts are `usedCount` for the points and `GetCount()` otherwise.
struct TriMeshBlockData {
  PointArray points;
  qel::ArrayBuffer<qel::TriMeshEdge*> edges;  ///< Does not own the edges.
  qel::ArrayBuffer<EdgeUserData> edgeUserData;
  PointArray removedPoints;

  TriMeshBlockData() = default;
  TriMeshBlockData(const TriMeshBlockData&) = delete;
  TriMeshBlockData& operator=(const TriMeshBlockData&) = delete;
};

/// The block arrays, the triangulation over them and a shared cursor.
class TriMeshWithBlock {
 public:
  TriMeshBlockData data;
  qel::TriMesh mesh;
  std::shared_ptr<qel::TriMeshExplorer> explorer;  ///< Empty until ResetExplorer.

  TriMeshWithBlock() = default;
  ~TriMeshWithBlock();
  TriMeshWithBlock(const TriMeshWithBlock&) = delete;
  TriMeshWithBlock& operator=(const TriMeshWithBlock&) = delete;

  /// A new cursor on the first listed triangle's first edge (no edge for an empty list).
  void ResetExplorer();
  /// Bytes a pooled working mesh is charged with.
  std::uint64_t GetMemorySize() const;
};

/// Sizes the arrays for a block of the given counts. The point storage is kept when it is large enough, the
/// removed-point storage is always made anew. False when storage is refused; the refused array's used count
/// is then 0.
bool PrepareBlockArrays(TriMeshBlockData& block, const qel::UserStruct& userStruct, std::int32_t pointCount,
                        std::int32_t triangleCount, std::int32_t removedPointCount);

/// The record index of a pointer into a point array: (pointer - data) / record size; -1 for a pointer
/// before the data or at or beyond its end.
std::int32_t IndexOf(const PointArray& points, const void* pointer);

/// The flag byte of something made of several points (a triangle, a section point): counts only when every
/// point counts, classless only when no point has a class, the class of the last point that has one,
/// selected when any point is; bit 4 clear.
std::uint8_t CombinePointFlags(std::uint8_t& out, int count, const std::uint8_t* flags);

/// Clears the kept bit on the first edge of every listed triangle whose first edge has the long-edge mark,
/// so the triangle is stored as not shown. Always true. Every "is hidden" test reads the first edge.
bool HideMarkedTriangles(qel::TriMesh& mesh);

}  // namespace qtrm
