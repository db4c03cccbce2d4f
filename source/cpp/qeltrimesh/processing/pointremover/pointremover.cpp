/*
 * Sets, clears or flips the removed flag on the points of a selection, then rebuilds the blocks so
 * that the mesh follows. The flag walk has to come first, because the rebuild reads the flag to
 * decide whether a point is triangulated or set aside. Both steps share one selection and one
 * file.
 */
#include "qeltrimesh/processing/pointremover/pointremover.h"

#include "qellibrary/log/log.h"

namespace qtrm {

namespace {
constexpr std::uint8_t kPointParts = BlockPart::Points | BlockPart::RemovedPoints;
}  // namespace

void ApplyEditMode(std::uint8_t mode, std::uint8_t& flags) {
  switch (static_cast<EditMode>(mode)) {
    case EditMode::Remove:
      flags |= kRemovedPointFlag;
      break;
    case EditMode::Restore:
      flags &= static_cast<std::uint8_t>(~kRemovedPointFlag);
      break;
    case EditMode::Invert:
      // Inverting twice restores the byte; the other flag bits are left alone in every mode.
      flags ^= kRemovedPointFlag;
      break;
    default:
      break;
  }
}

PointChecker::PointChecker(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                           qel::RangeStackCallback& progress, std::uint8_t mode)
    : TriMeshEachBlock_Single(checker, file, progress, kPointParts, kPointParts, false, 0), mode_(mode) {}

bool PointChecker::ProcessBlock() {
  ForEachPoint(true, false, false);
  ForEachRemovedPoint(true, false, false);
  return true;
}

void PointChecker::ProcessPoint() { ApplyEditMode(mode_, currentPoint->flags); }
void PointChecker::ProcessRemovedPoint() { ApplyEditMode(mode_, currentPoint->flags); }

bool PointRemover::Execute() {
  // Refused before any point is flagged.
  if (!RebuildReachCanBeRead(checker_, file_)) return qel::Fail(qel::Site{55});
  {
    // The inner scope closes this range, the first 0.2 of the bar, before the rebuild opens its
    // own 0.8.
    qel::ScopedProgressRange flags(progress_, 0.0, 0.2);
    PointChecker walk(checker_, file_, progress_, mode_);
    if (!walk.ExecuteSelectedBlocks()) return qel::Fail(qel::Site{40});
  }
  qel::ScopedProgressRange rebuild(progress_, 0.2, 0.8);
  TriMeshRecalculator recalculator(checker_, file_, progress_);
  if (!recalculator.Execute()) return qel::Fail(qel::Site{55});
  return true;
}

}  // namespace qtrm
