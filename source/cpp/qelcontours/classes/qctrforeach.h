#pragma once
// qpcd::QctrForEach: walks the selected level-0 blocks of a contour file and hands every route piece of the
// chosen levels to ProcessRoute. In a block that the selection cuts, a piece is clipped: it ends where it
// leaves the selection (at the outline of whichever shape it meets first) and starts again where it comes
// back, so no line joins two stretches across a gap; a segment whose two ends lie outside keeps the
// stretch between them that passes through the selection. Derived classes hand the pieces on.
//
//   qpcd::ContourCallback walk(file, selection, {5, 1}, qel::Spline::kStraight, &progress, hostFunction);
//   walk.Execute();   // false (logged) on a failed read or a cancel

#include <qel/QelContours.h>

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/checker/selection.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"

namespace qpcd {

class QctrForEach {
 public:
  QctrForEach(qpcd::QctrFile& file, qpcd::Selection& selection, std::list<int> levels, std::uint8_t mode,
              qel::RangeStackCallback* progress)
      : mode_(mode), selection_(&selection), file_(&file), progress_(progress), levels_(std::move(levels)) {}
  virtual ~QctrForEach() = default;

  /// Visits the blocks of the selection's level-0 range, x-major. False (logged) when a step fails or on
  /// cancel; pieces handed over before stay delivered.
  bool Execute();

 protected:
  virtual bool PreExecute() { return true; }
  virtual bool PreProcessBlock() { return true; }
  virtual void ProcessRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level) = 0;
  virtual bool PostProcessBlock() { return true; }
  virtual void OnCancel() {}
  virtual bool PostExecute() { return true; }

  bool ProcessBlockCommon();
  void ClipRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level);

  std::uint8_t mode_;
  qpcd::Selection* selection_;
  qpcd::QctrFile* file_;
  qel::RangeStackCallback* progress_;
  std::list<int> levels_;
  bool stop_ = false;  ///< Set by a derived class to end the walk after the current block.
  qel::TPoint2d<int> currentBlock_{0, 0};
};

/// Hands each piece to the host's function.
class ContourCallback : public QctrForEach {
 public:
  using Function = void (*)(const QelContours::Point2d* points, std::int32_t count, std::int32_t level);
  ContourCallback(qpcd::QctrFile& file, qpcd::Selection& selection, std::list<int> levels, std::uint8_t mode,
                  qel::RangeStackCallback* progress, Function function)
      : QctrForEach(file, selection, std::move(levels), mode, progress), function_(function) {}

 protected:
  void ProcessRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level) override;

 private:
  Function function_;
};

/// Whether (x, y) passes both shapes of `selection` in its current block.
bool InsideSelection(const qpcd::Selection& selection, const qel::TPoint2d<double>& p);
/// The stretches of segment a-b that pass both shapes in the selection's current block, as parameters
/// (from, to) along it, 0 at a and 1 at b, in order. A stretch ends where the segment crosses the outline of
/// either shape; outlines other than plain polygons in file coordinates are found by halving, and only when
/// the two ends differ.
std::vector<std::pair<double, double>> InsideStretches(const qpcd::Selection& selection,
                                                       const qel::TPoint2d<double>& a,
                                                       const qel::TPoint2d<double>& b);
/// The level-0 selected block range; empty while the selection has never been set.
qel::TMinMax2d<int> SelectedRange(const qpcd::Selection& selection, int level);

/// The stored points that the level lists for `zoomLevel` show inside the selected blocks; each level once.
/// 0 for a negative zoom level or a failed read (logged).
std::uint64_t CalculatePointCountInLevel(qpcd::QctrFile& file, const qpcd::Selection& selection,
                                         int zoomLevel);

}  // namespace qpcd
