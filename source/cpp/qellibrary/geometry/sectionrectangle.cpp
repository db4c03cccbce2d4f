#include "qellibrary/geometry/sectionrectangle.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qellibrary/log/log.h"

namespace qel {

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

/// Cuts the parameter range [t0, t1] of start + t (end - start) to the slab lo <= coordinate <= hi; false
/// when nothing is left.
bool ClipToSlab(double start, double delta, double lo, double hi, double& t0, double& t1) {
  if (delta == 0) return lo <= start && start <= hi;
  double a = (lo - start) / delta, b = (hi - start) / delta;
  if (a > b) std::swap(a, b);
  t0 = std::max(t0, a);
  t1 = std::min(t1, b);
  return t0 <= t1;
}

}  // namespace

SectionCut MakeSectionRectangle(const double (&line)[4], const TPoint3d<double>& lowest,
                                const TPoint3d<double>& highest, double centre, Quad3d& rectangle) {
  if (!AllFinite(line, 4)) {
    LogError("an end of the section line is not finite");
    return SectionCut::Unresolved;
  }
  // Data without points has an inside-out extent, which no line crosses.
  if (!(lowest.x <= highest.x && lowest.y <= highest.y && lowest.z <= highest.z)) return SectionCut::Misses;
  const double dx = highest.x - lowest.x, dy = highest.y - lowest.y, dz = highest.z - lowest.z;
  double diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!std::isfinite(diagonal)) diagonal = std::hypot(dx, dy, dz);
  if (!std::isfinite(diagonal) || !std::isfinite(centre)) {
    LogError("the extent of the data is not finite");
    return SectionCut::Unresolved;
  }
  // Points all in one place span no triangle to cut.
  if (diagonal == 0) return SectionCut::Misses;

  const double x0 = line[0], y0 = line[1], x1 = line[2], y1 = line[3];
  // The stations run up to the line's length: one beyond a double has no station for its end.
  if (!std::isfinite(x1 - x0) || !std::isfinite(y1 - y0) || !std::isfinite(std::hypot(x1 - x0, y1 - y0))) {
    LogError("the section line is longer than a double holds: its end has no station");
    return SectionCut::Unresolved;
  }
  double t0 = 0, t1 = 1;
  const bool over = ClipToSlab(x0, x1 - x0, lowest.x - diagonal, highest.x + diagonal, t0, t1) &&
                    ClipToSlab(y0, y1 - y0, lowest.y - diagonal, highest.y + diagonal, t0, t1);
  // Stations run from the line's start: where they meet the data, their rounding grows with the start's
  // size and the farthest of them. Whether a line passes beside the data is told by positions along all of
  // it, whose rounding grows with its ends' size and its length.
  const double length = std::hypot(x1 - x0, y1 - y0);
  const double reach = over ? std::max(std::fabs(x0), std::fabs(y0)) + t1 * length
                            : std::max({std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}) + length;
  // A hundred-thousandth of the extent is a tenth of the spacing of 1e8 points spread over it.
  const double own =
      std::max({std::fabs(lowest.x), std::fabs(lowest.y), std::fabs(highest.x), std::fabs(highest.y)});
  const double resolution = std::max(1e-5 * std::hypot(dx, dy), 1024 * kEpsilon * own);
  if (4 * kEpsilon * reach > resolution) {
    LogError("the section line reaches too far beyond the data to place its points");
    return SectionCut::Unresolved;
  }
  if (!over) return SectionCut::Misses;
  const TPoint2d<double> start =
      t0 > 0 ? TPoint2d<double>{x0 + t0 * (x1 - x0), y0 + t0 * (y1 - y0)} : TPoint2d<double>{x0, y0};
  const TPoint2d<double> end =
      t1 < 1 ? TPoint2d<double>{x0 + t1 * (x1 - x0), y0 + t1 * (y1 - y0)} : TPoint2d<double>{x1, y1};

  // Heights near 1e30 round a small extent away: the rectangle then spans a share of their size.
  const double margin =
      std::max(diagonal, std::ldexp(std::max(std::fabs(lowest.z), std::fabs(highest.z)), -20));
  const double bottom = centre - margin, top = centre + margin;
  rectangle = Quad3d({start.x, start.y, bottom}, {end.x, end.y, bottom}, {end.x, end.y, top},
                     {start.x, start.y, top});
  return SectionCut::Crosses;
}

}  // namespace qel
