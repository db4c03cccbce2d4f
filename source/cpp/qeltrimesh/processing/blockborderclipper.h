#pragma once
// qtrm::BlockBorderClipper: cuts a block's working mesh, triangulated together with points of the
// neighbouring blocks, down to the block's square shrunk by 1e-9 on every side. Triangles that do not reach
// the block go; triangles across a side are cut along it, with new points where mesh edges cross the side.
// A crossing edge gets one new point, shared by the triangles on both sides of it, so that neighbouring
// blocks, each cut 1e-9 inside its own border, meet along the same lines.
//
//   qtrm::NewPointStore added(file.GetUserStruct());
//   qtrm::BlockBorderClipper clipper(block, file, mesh, added, &userData);
//   clipper.Execute();   // the mesh now lies inside the block; new vertices live in `added`

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "qellibrary/geometry/trimesh.h"
#include "qelpcllib/service/qpcdfile/datafile.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

/// Point records that never move once made: the mesh's edges point straight at them. Grows in chunks.
class NewPointStore {
 public:
  explicit NewPointStore(const qel::UserStruct& userStruct, std::int64_t chunkRecords = 4096);

  /// A zeroed record with its user-struct bytes behind it; null when memory is refused.
  TriMeshPoint* Add();
  /// Forgets every record; the storage is kept for the next block.
  void Clear();
  std::int64_t Count() const { return count_; }
  TriMeshPoint* At(std::int64_t i);
  std::int64_t RecordSize() const { return recordSize_; }

 private:
  qel::UserStruct userStruct_;
  std::int64_t recordSize_;
  std::int64_t chunkRecords_;
  std::vector<std::unique_ptr<PointArray>> chunks_;
  std::int64_t count_ = 0;
};

class BlockBorderClipper {
 public:
  /// `userData` may be null; the mesh, the store and the map must outlive the clipper.
  BlockBorderClipper(const qel::TPoint2d<int>& block, const qpcd::IDataFile& file, qel::TriMesh& mesh,
                     NewPointStore& newPoints, PointUserData* userData);

  /// Clips the mesh in place. False only when memory for a new point is refused; the mesh then holds the
  /// triangles cut so far and is not fit to store.
  bool Execute();

  /// Points made by the clipping.
  std::int32_t NewPointCount() const { return newPointCount_; }

  /// The shrunk block extent.
  double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;

 private:
  enum class Side : int { Inside = 0, On = 1, Outside = 2 };
  using Vertex = qel::VertexPtr;
  using EdgeKey = std::pair<qel::ConstVertexPtr, qel::ConstVertexPtr>;

  bool TouchesBlock(qel::TriMeshEdge* first) const;
  void RemoveOutsideTriangles();
  bool ClipSide(int side);
  Side Classify(qel::ConstVertexPtr v, int side) const;
  /// The border point of edge A to B in this pass, or null with its crossing written to `at`.
  TriMeshPoint* FindBorderPoint(qel::TriMeshEdge* edge, int side, qel::TPoint2d<double>& at);
  TriMeshPoint* MakeBorderPoint(qel::TriMeshEdge* edge, const qel::TPoint2d<double>& at);
  TriMeshPoint* BorderPoint(qel::TriMeshEdge* edge, int side);
  static void UnlinkTwins(qel::TriMeshEdge* first);
  qel::TriMeshEdge* NewTriangle(Vertex a, Vertex b, Vertex c, qel::TriMeshEdge* twinA,
                                qel::TriMeshEdge* twinB, qel::TriMeshEdge* twinC, bool marked);
  bool Cut(qel::TriMeshEdge* start, int shape, int side);

  qel::TPoint2d<int> block_;
  const qpcd::IDataFile& file_;
  qel::TriMesh& mesh_;
  NewPointStore& newPoints_;
  PointUserData* userData_;
  std::int32_t newPointCount_ = 0;
  std::map<EdgeKey, TriMeshPoint*> passPoints_;
  std::vector<qel::TriMeshEdge*> passTriangles_;
  /// The triangles, in list order, that reach the extent's border or beyond: the only ones a pass can
  /// change. Those wholly inside stay as they are through every pass.
  std::vector<qel::TriMeshEdge*> candidates_;
};

}  // namespace qtrm
