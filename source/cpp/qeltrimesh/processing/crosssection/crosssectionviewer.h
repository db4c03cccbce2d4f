#pragma once
// qtrm::CrossSectionViewer: draws one calculated cross section as coloured line segments in the section frame
// (x the station, y the height, z the distance from the plane), coloured from the same view parameters as the
// mesh viewer. The drawing array is coloured once and rebuilt only when the parameters, the draw style or the
// colour ramp change, or after a recalculation emptied it; every frame draws it straight from client arrays.

#include <cstdint>
#include <vector>

#include "qellibrary/array/arraybuffer.h"
#include "qelpcllib/service/qpcdfile/datafile.h"
#include "qeltrimesh/processing/crosssection/crosssectioncalculator.h"
#include "qeltrimesh/processing/viewer/trimeshviewparameters.h"

namespace qtrm {

class CrossSectionViewer {
 public:
  /// Draws the finished points of `source`, which must outlive the viewer.
  explicit CrossSectionViewer(const CrossSectionCollector::Points& source) : source_(source) {}

  /// Draws with the line width, moved by minus `translation`. False (logged) when the drawing array cannot be
  /// rebuilt; nothing is drawn then and the old key stays.
  bool View(const qel::TPoint3d<double>& translation, const TriMeshViewParameters& parameters,
            const TriMeshDrawStyle& style, const qpcd::IDataFile& file, float lineWidth);
  /// Copies and colours the active records of the section into the drawing array.
  bool RemakeViewArray(const TriMeshViewParameters& parameters, const TriMeshDrawStyle& style,
                       const qpcd::IDataFile& file);
  /// What the drawing array depends on: the parameters, the draw style and the ramp they choose.
  static std::uint64_t MakeKey(const TriMeshViewParameters& parameters, const TriMeshDrawStyle& style,
                               const qpcd::IDataFile& file);
  /// Empties the drawing array, so that the next View rebuilds it.
  void Free();

  const qel::ArrayBuffer<TriMeshPoint>& DrawArray() const { return drawArray_; }

 private:
  /// Gives each whitened record the slope colour of its own segment (the record pairs of the array).
  void ColorBySlope(const qpcd::IDataFile& file);

  const CrossSectionCollector::Points& source_;
  qel::ArrayBuffer<TriMeshPoint> drawArray_;
  std::vector<std::uint8_t> whitened_;  ///< Per drawn record: coloured by slope.
  std::uint64_t key_ = 0;
};

}  // namespace qtrm
