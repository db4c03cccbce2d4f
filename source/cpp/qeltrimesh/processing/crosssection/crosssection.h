#pragma once
// qtrm::CrossSection: one cross section of one open mesh, kept under the host's id: the collected points and
// what draws them. Recalculating replaces the points.

#include "qeltrimesh/processing/crosssection/crosssectioncalculator.h"

namespace qtrm {

class CrossSection {
 public:
  explicit CrossSection(TriMeshFile& file) : file_(file) {}

  /// Empties the drawing data, then calculates the section anew with the file's calculator.
  bool Calculate(const double (&line)[4], qel::RangeStackCallback& progress,
                 CrossSectionCalculator& calculator) {
    return calculator.Calculate(line, progress, collector);
  }

  CrossSectionCollector collector;

 private:
  TriMeshFile& file_;
};

}  // namespace qtrm
