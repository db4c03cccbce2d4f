#pragma once
// The rectangle-against-polygon classification that selections use for blocks of XY polygons and that the
// big-raster library uses for its tiles. Header-only, so that it needs no more than the geometry of the
// base library.

#include <cstddef>
#include <cstdint>

#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/shapes.h"

namespace qpcd {

/// How a block lies against one selection shape; four bits of a SelectState.
enum class SelectValue : std::uint8_t { Outside = 0, Inside = 1, Crossed = 2 };

/// Whether an axis-aligned rectangle lies outside, inside or across a closed polygon (last point back to the
/// first), by the winding rule of IsPointInPolygon2d. It is Inside only when all four corners are inside
/// and, besides, no polygon edge meets a side and no polygon point lies in it: a concave outline that cuts
/// through the rectangle makes it Crossed, so that its points are tested one by one.
inline SelectValue ClassifyRectangle(const qel::TMinMax2d<double>& range,
                                     const qel::TPoint2d<double>* polygon, std::size_t n) {
  qel::Rectangle2d rect;
  rect.FromRange(range);
  auto inRect = [&](const qel::TPoint2d<double>& p) {
    return qel::IsPointInPolygon2d(p, rect.corners.data(), rect.corners.size());
  };
  if (n == 1 && inRect(polygon[0])) return SelectValue::Crossed;
  int inside = 0;
  for (const auto& c : rect.corners) inside += qel::IsPointInPolygon2d(c, polygon, n) ? 1 : 0;
  if (inside > 0 && inside < 4) return SelectValue::Crossed;
  if (inside == 0 && n < 1) return SelectValue::Outside;
  for (std::size_t i = 0; i < n; ++i) {
    const qel::TPoint2d<double>& a = polygon[i];
    const qel::TPoint2d<double>& b = polygon[i + 1 == n ? 0 : i + 1];
    if (inRect(a)) return SelectValue::Crossed;
    for (std::size_t s = 0; s < 4; ++s)
      if (qel::IntersectSegments2d(a, b, rect.corners[s], rect.corners[(s + 1) % 4]))
        return SelectValue::Crossed;
  }
  return inside == 4 ? SelectValue::Inside : SelectValue::Outside;
}

}  // namespace qpcd
