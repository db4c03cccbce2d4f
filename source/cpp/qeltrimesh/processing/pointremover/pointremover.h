#pragma once
// Point removal by selection: the points of the selection leave the mesh, come back or swap state. The flag
// walk marks the point records (bit 5 means taken out), then the rebuild moves them between the mesh and the
// removed points.
//
//   qtrm::PointRemover remover(checker, file, progress, qtrm::EditMode::Remove);
//   if (!remover.Execute()) return false;

#include <cstdint>

#include "qeltrimesh/processing/pointremover/trimeshrecalculator.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

/// What a point edit does to the removed flag of a point record; other values do nothing.
enum class EditMode : std::uint8_t {
  Remove = 0,
  Restore = 1,
  Invert = 2,
};

/// Applies the mode to a point's flag byte.
void ApplyEditMode(std::uint8_t mode, std::uint8_t& flags);

/// The flag walk: every point and removed point of the selection (inside both shapes where they cross a
/// block), whatever its flags, gets the mode's action; both record parts are written back.
class PointChecker : public TriMeshEachBlock_Single {
 public:
  PointChecker(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, qel::RangeStackCallback& progress,
               std::uint8_t mode);

  bool ProcessBlock() override;
  void ProcessPoint() override;
  void ProcessRemovedPoint() override;

 private:
  std::uint8_t mode_;
};

class PointRemover {
 public:
  PointRemover(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, qel::RangeStackCallback& progress,
               std::uint8_t mode)
      : checker_(checker), file_(file), progress_(progress), mode_(mode) {}

  /// Flags the selection's points, then rebuilds. False (logged) on a failure or a cancel; flags written
  /// by then stay and take effect at the next rebuild.
  bool Execute();

 private:
  qpcd::SelectionFlagChecker& checker_;
  TriMeshFile& file_;
  qel::RangeStackCallback& progress_;
  std::uint8_t mode_;
};

}  // namespace qtrm
