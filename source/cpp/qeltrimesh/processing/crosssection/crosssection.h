#pragma once
// qtrm::CrossSection: one cross section of one open mesh, kept under the host's id: the collected points and
// the viewer that draws them. Recalculating replaces the points and empties the drawing.

#include "qeltrimesh/processing/crosssection/crosssectioncalculator.h"
#include "qeltrimesh/processing/crosssection/crosssectionviewer.h"

namespace qtrm {

class CrossSection {
 public:
  explicit CrossSection(TriMeshFile& file) : file_(file) {}
  CrossSection(const CrossSection&) = delete;
  CrossSection& operator=(const CrossSection&) = delete;

  bool Calculate(const double (&line)[4], qel::RangeStackCallback& progress,
                 CrossSectionCalculator& calculator) {
    viewer.Free();
    return calculator.Calculate(line, progress, collector);
  }

  /// Fits the file's ramp to the parameters, then draws. False when the ramp cannot serve them.
  bool View(const qel::TPoint3d<double>& translation, const TriMeshDrawStyle& style,
            const TriMeshViewParameters& parameters, float lineWidth) {
    qpcd::BlockConversionParameters coloring;
    coloring.colorMode = parameters.colorMode;
    coloring.rangeMin = parameters.valueMin;
    coloring.rangeMax = parameters.valueMax;
    coloring.fieldIndex = parameters.fieldIndex;
    if (!file_.UpdateColorRamp(coloring)) return false;
    return viewer.View(translation, parameters, style, file_, lineWidth);
  }

  CrossSectionCollector collector;
  CrossSectionViewer viewer{collector.GetPoints()};

 private:
  TriMeshFile& file_;
};

}  // namespace qtrm
