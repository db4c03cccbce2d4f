/*
 * Turns a click into the edit of a single point. Execute selects the blocks under the click, walks
 * them with a small and, if need be, a larger radius, then flags the winner in its block, writes
 * that part and rebuilds. The walk calls ProcessBlock, whose point loops hand each record to
 * TestCandidate; the best depth, block and index are kept in members across blocks. The winner is
 * remembered by index, not by pointer, because its block is loaded again before the edit.
 */
#include "qeltrimesh/processing/pointremover/onepointremoverfromscreen.h"

#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/pointremover/pointremover.h"
#include "qeltrimesh/processing/pointremover/trimeshrecalculator.h"

namespace qtrm {

namespace {

constexpr std::uint8_t kPointParts = BlockPart::Points | BlockPart::RemovedPoints;

// Remove looks among the points, Restore among the removed points and Invert in both; any other
// mode searches neither and finds nothing.
bool SearchesKept(std::uint8_t mode) {
  return mode == static_cast<std::uint8_t>(EditMode::Remove) ||
         mode == static_cast<std::uint8_t>(EditMode::Invert);
}
bool SearchesRemoved(std::uint8_t mode) {
  return mode == static_cast<std::uint8_t>(EditMode::Restore) ||
         mode == static_cast<std::uint8_t>(EditMode::Invert);
}

}  // namespace

OnePointRemoverFromScreen::OnePointRemoverFromScreen(TriMeshFile& file,
                                                     const qpcd::SelectionFlagChecker& current,
                                                     qel::RangeStackCallback& progress,
                                                     const qel::TPoint3d<double>& origin, std::uint8_t mode)
    : TriMeshEachBlock_Single(own_, file, progress, kPointParts, 0, false, 0),
      current_(current),
      origin_(origin),
      mode_(mode) {}

ScreenEditResult OnePointRemoverFromScreen::Execute(const qel::TPoint2d<int>& click,
                                                    const qel::ViewMatrixes& view) {
  click_ = {static_cast<double>(click.x), static_cast<double>(click.y)};
  own_.view = view;
  // A polygon with a single corner stands for the click, so shape 0 picks the blocks under that
  // pixel.
  const qel::TPoint2d<double> at[1] = {click_};
  if (!own_.SelectRange(qpcd::ShapeKind::ScreenPolygon, qpcd::Selection::Polygon(at, 1), 0, file, false, 0,
                        origin_)) {
    qel::LogError("the click could not be selected");
    return ScreenEditResult::Failed;
  }
  own_.qualifier = current_.qualifier;
  own_.MatchBlockGrid(current_);

  // The search state is reset here so that an earlier Execute leaves no candidate behind.
  bestDepth_ = DBL_MAX;
  qpcd::BlockMap map;
  const int levels[2] = {0, 1};
  if (!own_.SelectedBlocksToBlockMap(levels, file, qpcd::BlockOrder::ByDepth, map, {}))
    return ScreenEditResult::NoPoint;
  found_ = false;
  pointIndex_ = removedIndex_ = -1;
  // First within 5 pixels of the click, then within 20.
  constexpr std::uint32_t kWalkSites[2] = {81, 90};
  // Squared pixels, compared without a root: an offset of (3, 4) gives 25 and still passes the
  // first search, (12, 16) gives 400 and passes only the second.
  const double radii[2] = {25.0, 400.0};
  // The searches read the points of the blocks under the click; the rebuild triangulates a neighbourhood of
  // blocks again and takes most of the host's bar. Each search has its own part, so the whole goes forward.
  constexpr double kSearchShare = 0.1;
  // The second pass runs only when the first found nothing, so the best depth still has its
  // starting value.
  for (int pass = 0; pass < 2 && !found_; ++pass) {
    squaredRadius_ = radii[pass];
    const qel::ScopedProgressRange search(progress, pass * kSearchShare, kSearchShare);
    if (!ExecuteBlockMap(map)) {
      qel::LogError(qel::Site{kWalkSites[pass]});
      return ScreenEditResult::Failed;
    }
  }
  if (!found_) return ScreenEditResult::NoPoint;

  // The walk may have gone on to other blocks after the winner, so the winner's block is read
  // again.
  if (!file.LoadBlock_Parts(bestBlock_, kPointParts, work.data, nullptr)) {
    qel::LogError(qel::Site{118});
    return ScreenEditResult::Failed;
  }
  // TestCandidate sets one index and makes the other -1, which tells the part the point lies in.
  const bool kept = pointIndex_ >= 0;
  PointArray& part = kept ? work.data.points : work.data.removedPoints;
  const std::int32_t index = kept ? pointIndex_ : removedIndex_;
  if (index >= part.usedCount) {
    qel::LogError("the point is no longer in its block");
    return ScreenEditResult::Failed;
  }
  // Refused before the point is flagged.
  if (!RebuildReachCanBeRead(own_, file)) {
    qel::LogError(qel::Site{155});
    return ScreenEditResult::Failed;
  }
  // Only the flag changes here; the record stays in its part until the rebuild sorts it by that
  // flag.
  ApplyEditMode(mode_, part.FixedPart(index)->flags);
  // The two searches own 0 to 0.2 of the bar, even if the second is not run, and the rebuild the
  // remaining 0.8.
  const qel::ScopedProgressRange rebuilding(progress, 2 * kSearchShare, 1 - 2 * kSearchShare);
  const auto written = static_cast<std::uint8_t>(kept ? BlockPart::Points : BlockPart::RemovedPoints);
  if (!file.UpdateBlock_Parts(bestBlock_, written, work.data, &progress)) {
    qel::LogError(qel::Site{kept ? 131u : 143u});
    return ScreenEditResult::Failed;
  }
  // If the rebuild fails, the flag is already written, and the next rebuild of that block acts on
  // it.
  TriMeshRecalculator rebuild(own_, file, progress);
  if (!rebuild.Execute()) {
    qel::LogError(qel::Site{155});
    return ScreenEditResult::Failed;
  }
  return ScreenEditResult::Changed;
}

bool OnePointRemoverFromScreen::ProcessBlock() {
  // With Invert both loops compete for the same best depth, so a removed point in front of a kept
  // one is chosen.
  if (SearchesKept(mode_)) ForEachPoint(false, false, false);
  if (SearchesRemoved(mode_)) ForEachRemovedPoint(false, false, false);
  return true;
}

void OnePointRemoverFromScreen::ProcessPoint() { TestCandidate(false); }
void OnePointRemoverFromScreen::ProcessRemovedPoint() { TestCandidate(true); }

void OnePointRemoverFromScreen::TestCandidate(bool removedPart) {
  const TriMeshPoint& p = *currentPoint;
  // A border point is made again by every cut: changing it would change nothing.
  if (p.flags & kBorderPointFlag) return;
  const qel::TPoint3d<double> at{p.x, p.y, p.z};
  // Shape 1 is the host's region; shape 0 only chose the blocks.
  if (!own_.ContainsPointXY(at, 1)) return;
  qel::TPoint3d<double> window;
  own_.view.Project(at, window, origin_, transform);
  // Depth runs from 0 at the near plane to 1 at the far plane. The negated test also drops a depth
  // that is not a number.
  if (!(window.z >= 0 && window.z < 1)) return;
  const double dx = window.x - click_.x, dy = window.y - click_.y;
  // Distance only admits a point, depth decides: with both in the radius, depth 0.35 beats 0.40
  // even if it lies farther from the click. At equal depth the first one stays.
  if (dx * dx + dy * dy > squaredRadius_ || !(window.z < bestDepth_)) return;
  bestDepth_ = window.z;
  pointIndex_ = removedPart ? -1 : IndexOf(work.data.points, currentPoint);
  removedIndex_ = removedPart ? IndexOf(work.data.removedPoints, currentPoint) : -1;
  bestBlock_ = block;
  found_ = true;
}

}  // namespace qtrm
