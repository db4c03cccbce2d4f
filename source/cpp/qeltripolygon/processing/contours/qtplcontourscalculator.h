#pragma once
// qtrp::QtplContoursCalculator: contour lines of the selected triangles of a tri-polygon file, written to a
// contour file by the shared contour driver. The whole mesh is one block, (0, 0), sent in one piece through
// the geometry-export visitor.
//
//   qtrp::QtplContoursCalculator contours(checker, file, settings, includeHidden, checkMode, &progress);
//   bool written = contours.Execute();

#include <cstdint>

#include "qelpcllib/service/contours/unsortedmeshtocontours.h"
#include "qeltripolygon/service/qtplfile/qtplfile.h"

namespace qtrp {

class QtplContoursCalculator : public qpcd::UnsortedMeshToContours {
 public:
  QtplContoursCalculator(const qpcd::SelectionFlagChecker* checker, QtplFile& file,
                         qpcd::ContourRunSettings settings, bool includeHidden, std::uint8_t checkMode,
                         qel::RangeStackCallback* progress);

 protected:
  bool ExportMesh() override;

 private:
  QtplFile& file_;
  bool includeHidden_;
  std::uint8_t checkMode_;
};

/// The proposed contour parameters of a preset, from the mean point spacing `s`; false for a preset
/// without proposals.
bool ContourDefaults(std::uint8_t preset, double s, double out[4]);

}  // namespace qtrp
