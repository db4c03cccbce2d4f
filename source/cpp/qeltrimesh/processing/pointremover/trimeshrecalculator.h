#pragma once
// qtrm::TriMeshRecalculator: the rebuild after a point edit. The edits only flag point records (bit 5: taken
// out of the mesh); the rebuild triangulates every selected block again from the points that are not taken
// out, with those of its eight neighbours, cuts the result to the block and rewrites it with its taken-out
// points as removed points. A neighbour outside the selection whose common border changed is rebuilt in a
// second pass, so that the borders of the blocks still meet; the overview levels follow at the end.
//
//   qtrm::TriMeshRecalculator rebuild(checker, file, progress);
//   if (!rebuild.Execute()) return false;   // blocks stored before a failure stay stored
//
// No point is ever lost: a kept point of a block that becomes no vertex (too few points, a duplicate, a
// point on the border) is stored after the block's vertices, used by no triangle, and comes back into the
// next rebuild. Rebuilt triangles are all new: shown unless the long-edge limit hides them, and without
// colours of their own.

#include <array>
#include <cstdint>
#include <vector>

#include "qeltrimesh/processing/blocktriangulator.h"
#include "qeltrimesh/service/common/miniblockmaskfiller.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

/// Flag bit of a point taken out of the mesh.
inline constexpr std::uint8_t kRemovedPointFlag = 0x20;
/// Flag bit of a point made on a block border by the cut.
inline constexpr std::uint8_t kBorderPointFlag = 0x10;

/// Hashes of the border points of a block's mesh, one per side: left, top, right, bottom. 0 for a side
/// without border points.
using BorderHashes = std::array<std::uint64_t, 4>;

/// The border points (flag bit 4) of a mesh, each folded into the hash of the side of `square` it lies on
/// (within 1e-6; left, right, bottom, top decide in that order). Independent of the order of the vertices.
BorderHashes CalculateBorderHashes(const qel::TriMesh& mesh, const qel::TMinMax2d<double>& square);
/// The same from a block's stored points, whose border points are all vertices of its mesh.
BorderHashes CalculateBorderHashes(const PointArray& points, const qel::TMinMax2d<double>& square);

/// The entries of `a`, then those of `b` whose level and block are not there yet, in their order.
qpcd::BlockMap MergeBlockMaps(const qpcd::BlockMap& a, const qpcd::BlockMap& b);

/// The block worker: a neighbourhood walk over the 3 x 3 blocks around each block, which stores the rebuilt
/// block itself and flags the neighbours across every side whose border hash changed.
class TriMeshRecalculator_Implement : public TriMeshEachBlock_Combined {
 public:
  TriMeshRecalculator_Implement(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                                qel::RangeStackCallback& progress);

  bool PreExecute() override;
  bool ProcessBlock() override;
  bool PostExecute() override;

  /// The flagged blocks that are present and not selected by the walk's checker, x outer and y inner.
  qpcd::BlockMap MakeChangedBlockMap() const;
  /// Refreshes the companion's overview levels for the walk's checker.
  bool RefreshOverviewLevels();

 private:
  /// The points of the neighbourhood, copied so that the triangulation never writes into the pool.
  void CollectPoints();
  /// Rewrites the current block from its new mesh and flags the neighbours whose border changed.
  bool StoreBlock(const BorderHashes& old, qel::TriMesh& mesh, PointUserData* userData,
                  const PointArray* extraPoints);
  void FlagNeighbours(const BorderHashes& old, const BorderHashes& now);
  /// The points of mini block (x, y) relative to the current block's first one; null for none.
  std::vector<qpcd::ColoredPoint*>* MiniBlock(int x, int y);

  /// Mini blocks along a block side.
  int side_;
  BlockTriangulator triangulator_;
  /// Every point passes: the collected points all carry the inserted flags.
  qpcd::SelectionFlagChecker everyPoint_;
  bool useMask_;
  BlockMask mask_;
  /// The current block's taken-out points, with their user-struct bytes.
  PointArray removed_;
  /// Per neighbourhood block (dx outer, dy inner): the kept points and their user-struct bytes in the pool.
  std::array<std::vector<qpcd::ColoredPoint>, 9> points_;
  std::array<std::vector<const unsigned char*>, 9> userBytes_;
  /// (3 side) x (3 side) mini blocks over the neighbourhood, x outer.
  std::vector<std::vector<qpcd::ColoredPoint*>> miniBlocks_;
  std::vector<const unsigned char*> records_;
  /// Level-0 blocks whose border with a rebuilt block changed.
  qel::Array2d<std::uint8_t> changed_;
};

/// True when every present block that a rebuild of the blocks `selection` selects may triangulate again, or
/// read as a neighbour (two blocks around each), can be read: a block beside a damaged one would be
/// triangulated without that block's border. Else false with the reason, the damaged block's read failure
/// after it, before anything is written.
bool RebuildReachCanBeRead(const qpcd::SelectionFlagChecker& selection, TriMeshFile& file);

class TriMeshRecalculator {
 public:
  /// None of the three is owned; they must outlive the rebuild.
  TriMeshRecalculator(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                      qel::RangeStackCallback& progress)
      : checker_(checker), file_(file), progress_(progress) {}

  /// Rebuilds the blocks the checker selects, then the neighbours whose border changed, then refreshes the
  /// overview levels of both. False (logged) when a step fails or the host cancels.
  bool Execute();

 private:
  qpcd::SelectionFlagChecker& checker_;
  TriMeshFile& file_;
  qel::RangeStackCallback& progress_;
};

}  // namespace qtrm
