#pragma once
// What the maker's passes share: how often they report and the record of the block-sorted temporary file.

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"

namespace qpcd {

/// Points read or written between two progress reports of a pass.
inline constexpr std::int64_t kReportEvery = 1000000;
/// The bytes of a temporary record before the point's fields.
inline constexpr std::int64_t kRecordBytes = sizeof(IndexedColoredPoint);

/// A range without width on an axis becomes the unit interval from the floor of its minimum. The floor is
/// whole, so adding 1 is exact wherever a unit step can be told apart; a tiny step would vanish at survey
/// eastings (2^24 and beyond). Past 2^53 the next double stands in for the step.
inline void WidenDegenerateAxis(double& min, double& max) {
  const double width = max - min;
  if (width < -1e-9 || width > 1e-9) return;
  min = std::floor(min);
  max = min + 1.0;
  if (!(max > min)) max = std::nextafter(min, DBL_MAX);
}

}  // namespace qpcd
