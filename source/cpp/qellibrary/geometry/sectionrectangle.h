#pragma once
// The vertical rectangle through which a cross section cuts its data: over the part of the host's line that
// lies above the data, from below its lowest to above its highest height. Its corners stay within the
// data's own magnitude, so that far line ends and great heights do not round the cut away.
//
//   qel::Quad3d rectangle;
//   switch (qel::MakeSectionRectangle(line, lowest, highest, centre, rectangle)) { ... }

#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/shapes.h"

namespace qel {

enum class SectionCut {
  Crosses,     ///< The rectangle is made; the line passes over the data's extent.
  Misses,      ///< The line passes beside the data, or there is none: the section is empty.
  Unresolved,  ///< Logged: positions along the line cannot tell the data's points apart, or no end is finite.
};

/// The rectangle of the line (x0, y0, x1, y1) over data within `lowest` .. `highest`, corners in the order
/// (start, bottom), (end, bottom), (end, top), (start, top). It spans `centre` minus and plus the extent's
/// diagonal, widened where the heights' rounding exceeds that, and the line cut to the extent widened by the
/// diagonal: a line that ends near the data keeps its ends exactly. Unresolved when the rounding of the
/// stations over the data (they run from the line's start, so it grows with the start's size and the
/// farthest station there) exceeds both a hundred-thousandth of the data's XY extent and a thousand times
/// the rounding of the data's own coordinates; for a line beside the data, when that of positions along the
/// whole line does. A line that starts in the data may thus end as far away as a double reaches, as long
/// as its length is a double too (unresolved beyond). Misses also for data without extent.
SectionCut MakeSectionRectangle(const double (&line)[4], const TPoint3d<double>& lowest,
                                const TPoint3d<double>& highest, double centre, Quad3d& rectangle);

}  // namespace qel
