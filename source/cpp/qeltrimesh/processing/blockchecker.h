#pragma once
// qtrm::BlockChecker: the map extent of the selected level-0 blocks of a mesh file. Each present, selected
// block's stored box (its rectangle with its height range) is carried to map coordinates corner by corner, so
// the result is the axis-aligned box around the transformed block boxes, not the tight box of the points.

#include <array>
#include <cstdint>

#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

class BlockChecker : public TriMeshEachBlock_Single {
 public:
  /// Nothing is loaded or written; the walk is ExecuteSelectedBlocks.
  BlockChecker(TriMeshFile& file, qpcd::SelectionFlagChecker& checker, qel::RangeStackCallback& progress);

  /// Nothing is read: the block headers answer everything.
  bool Initialize() override { return true; }
  bool LoadBlock() override { return true; }
  bool ProcessBlock() override;

  /// Minimum x, y, z, then maximum x, y, z; the minima DBL_MAX and the maxima -DBL_MAX without blocks.
  const std::array<double, 6>& GetExtent() const { return extent_; }
  std::uint32_t GetBlockCount() const { return blockCount_; }

 private:
  qel::Matrix4d inverseMatrix_;
  std::array<double, 6> extent_;
  std::uint32_t blockCount_ = 0;
};

}  // namespace qtrm
