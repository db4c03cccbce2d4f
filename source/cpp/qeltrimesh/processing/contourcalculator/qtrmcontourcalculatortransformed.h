#pragma once
// qtrm::QtrmContourCalculatorTransformed: contour lines of a trimesh file. The mesh exporter walks the
// selected level-0 blocks and hands each one, through a buffering callback set, to the contour run as one
// mesh: every point of the block as a vertex (in the world frame when the file has a matrix) and the walked
// triangles, hidden ones only on request. The run cuts, links, joins and writes the contour file.
//
//   qtrm::QtrmContourCalculatorTransformed run(settings, false, 2, checker, file, progress);
//   if (!run.Execute()) return false;   // no contour file then

#include <cstdint>

#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/contours/unsortedmeshtocontours.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

class QtrmContourCalculatorTransformed : public qpcd::UnsortedMeshToContours {
 public:
  /// `triangleSelectionMode` is the selection's triangle test in blocks that the selection crosses. Neither
  /// the checker, the file nor the progress record is owned; all must outlive the run.
  QtrmContourCalculatorTransformed(qpcd::ContourRunSettings settings, std::uint8_t includeRemovedTriangles,
                                   std::uint8_t triangleSelectionMode, qpcd::SelectionFlagChecker& checker,
                                   TriMeshFile& file, qel::RangeStackCallback& progress);

 protected:
  /// The exporter's walk over the selected blocks; false when a block could not be read or on cancel.
  bool ExportMesh() override;

 private:
  TriMeshFile& meshFile_;
  qpcd::SelectionFlagChecker& meshChecker_;
  qel::RangeStackCallback& meshProgress_;
  std::uint8_t includeRemovedTriangles_;
  std::uint8_t triangleSelectionMode_;
};

}  // namespace qtrm
