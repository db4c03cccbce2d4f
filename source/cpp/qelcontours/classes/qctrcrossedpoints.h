#pragma once
// qpcd::QctrCrossedPointCalculator: where a line in the plane (a profile the user drew) crosses the index
// contours of a file, each crossing with the height of its contour. Only the blocks that the line touches
// are read.
//
//   qpcd::QctrCrossedPointCalculator calculator(file);
//   const double line[4] = {x1, y1, x2, y2};
//   if (calculator.Calculate(line, progress)) use(calculator.GetPoints());

#include <cstdint>
#include <vector>

#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"

namespace qpcd {

class QctrCrossedPointCalculator {
 public:
  explicit QctrCrossedPointCalculator(qpcd::QctrFile& file) : file_(&file) {}

  /// Replaces the result with the crossings of the segment (x1, y1, x2, y2), in block order (x-major) and
  /// within a block in level, piece and point order. False (logged) on a failed read or a cancel; the result
  /// is then empty.
  bool Calculate(const double segment[4], qel::RangeStackCallback& progress);
  /// The crossings of the last calculation: (x, y, height of the contour crossed). Valid until the next
  /// Calculate.
  const std::vector<qel::TPoint3d<double>>& GetPoints() const { return points_; }

 private:
  bool CalculateBlock(const qel::TPoint2d<int>& block, const double segment[4], const std::list<int>& levels,
                      std::vector<qel::TPoint3d<double>>& found);

  qpcd::QctrFile* file_;
  std::vector<qel::TPoint3d<double>> points_;
  qel::ArrayBuffer<qel::TSegment3d<double>> segments_;
};

}  // namespace qpcd
