#pragma once
// qtrm::ConvexFilter: removes spikes and pits. A point higher or lower than all its neighbours, whose
// triangles are on average steeper than the angle limit, is taken out of the mesh (flag bit 5); for the rest
// of its block it counts at the mean height of its neighbours, which are then examined again against the
// smoothed surface, up to the level limit. The selected blocks are rebuilt afterwards. Stored heights never
// change.
//
//   qtrm::ConvexFilter filter(checker, file, 45.0, 3, progress);
//   if (!filter.ExecuteSelectedBlocks()) return false;

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>

#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

class ConvexFilter : public TriMeshEachBlock_Single {
 public:
  /// `angleLimit` in degrees against the vertical; `levelLimit` 0 lets no removal spread.
  ConvexFilter(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, double angleLimit,
               std::uint32_t levelLimit, qel::RangeStackCallback& progress);

  bool PreExecute() override;
  bool ProcessBlock() override;
  void ProcessTriangle() override;
  bool PostExecute() override;

  /// Tests the start vertex of `edge`: true when it was taken as a spike or pit and its height replaced.
  bool Examine(qel::TriMeshEdge* edge, std::int32_t level);

 private:
  double angleLimit_;
  std::uint32_t levelLimit_;
  /// Working height of every vertex of the block, slightly perturbed so that no two are equal.
  std::unordered_map<qel::ConstVertexPtr, double> heights_;
  /// Edges whose start vertex is to be examined again, with their level; last in, first out.
  std::deque<std::pair<qel::TriMeshEdge*, std::int32_t>> work_;
};

}  // namespace qtrm
