#pragma once
// qtrm::QpcdApplier: carries the host's filter on point flags over to a mesh. The host keeps the point cloud
// that the mesh was made from open in its own point-cloud library, with a checker of its own; every mesh
// point (kept or removed) that has a point of exactly the same coordinates in the same block of that point
// cloud is kept when the host's checker accepts that point's flag byte and taken out (flag bit 5) when it
// does not. Then the selected blocks are rebuilt from the points that are not taken out.
//
//   qtrm::QpcdApplier applier(checker, file, progress, GetCurrentChecker(), GetCurrentQpcdFile());
//   if (!applier.ExecuteSelectedBlocks()) return false;   // blocks written before a failure stay written
//
// The point cloud must have the mesh's level-0 block grid: mesh block (x, y) is matched with point-cloud
// block (x, y). Mesh points without a twin (made by border clipping, or moved by a transform) keep their
// flags.

#include <cstdint>

#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

class QpcdApplier : public TriMeshEachBlock_Single {
 public:
  /// Walks the blocks that `checker` selects. The point cloud and its checker are the host's; neither is
  /// owned, both may be null (then PreExecute fails) and must stay unchanged while the walk runs.
  QpcdApplier(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, qel::RangeStackCallback& progress,
              const qpcd::SelectionFlagChecker* cloudChecker, qpcd::QpcdFile* cloud);

  /// Fails without a point cloud or its checker, for a point cloud whose level-0 grid is not the mesh's, for
  /// a block side below one cell, or when the point-cloud block cannot be sized.
  bool PreExecute() override;
  /// Loads the twin block of the point cloud and applies it to the block's points and removed points.
  bool ProcessBlock() override;
  void ProcessPoint() override { ApplyToPoint(); }
  void ProcessRemovedPoint() override { ApplyToPoint(); }
  /// Rebuilds the selected blocks and the neighbours whose borders changed.
  bool PostExecute() override;

 private:
  /// Sets or clears flag bit 5 of the current record by the twin point's flags; no twin leaves it alone.
  void ApplyToPoint();
  /// The first point of the cell with exactly the record's coordinates; null when there is none.
  const qpcd::ColoredPoint* FindTwin(int i, int j, const TriMeshPoint& record);

  qpcd::BlockDetail cloudBlock_;
  double originX_ = 0;
  double originY_ = 0;
  double cellSize_ = 0;
  std::int32_t level_ = 0;
  const qpcd::SelectionFlagChecker* cloudChecker_;
  qpcd::QpcdFile* cloud_;
};

}  // namespace qtrm
