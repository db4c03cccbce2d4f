/*
 * Checks a host's selection command and turns it into one call on shape 0 of a selection, chosen
 * by the number of points. ApplySelectionCommand does not run the value check itself, so callers
 * run CheckSelectionValues first. Both functions split the cases by count and kind, and a change
 * to one split has to be matched in the other. SelectsLevel0 reads the selection's ranges
 * afterwards.
 */
#include "qelpcllib/service/checker/selectioncommand.h"

#include <cmath>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qpcd {

bool CheckSelectionValues(const SelectionCommand& command) {
  // Kind 0 with a polygon reads none of its points.
  if (command.count <= 0 || !command.points || (command.count >= 3 && command.kind == 0)) return true;
  if (!qel::AllFiniteXy(command.points, command.count)) return qel::Fail("a selection point is not finite");
  // Two points with kind 2 form an upright rectangle, which ignores the view origin, so a
  // non-finite origin passes there; with kind 1 they form a window segment and it fails.
  const bool window =
      (command.count >= 3 && command.kind == static_cast<std::uint8_t>(ShapeKind::ScreenPolygon)) ||
      (command.count == 2 && !command.IsUprightRectangle());
  const qel::TPoint3d<double>& o = command.origin;
  if (window && (!std::isfinite(o.x) || !std::isfinite(o.y) || !std::isfinite(o.z)))
    return qel::Fail("the view origin of a window selection is not finite");
  return true;
}

bool ApplySelectionCommand(Selection& selection, const IDataFile& file, const SelectionCommand& command,
                           const SelectionHeights& heights) {
  const std::int32_t count = command.count;
  if (count > 0 && !command.points) return qel::Fail("no points");
  const qel::TPoint2d<double>* p = command.points;
  if (count >= 3) {
    // The crossing kinds keep their shapes elsewhere; a polygon given with one of them would be tested
    // against whatever those hold.
    if (command.kind > static_cast<std::uint8_t>(ShapeKind::XyPolygon))
      return qel::Fail("not a polygon kind");
    Selection::Polygon polygon;
    if (!polygon.Create(count)) return qel::Fail("the polygon cannot be kept");
    for (std::int32_t i = 0; i < count; ++i) polygon[i] = p[i];
    return selection.SelectRange(static_cast<ShapeKind>(command.kind), polygon, command.invert, file, false,
                                 0, command.origin);
  }
  if (count <= 0) {
    // A negative count names no points at all; like zero points with a shape kind, it keeps the selection.
    if (count < 0 || command.kind != 0) return true;
    return selection.SelectRange(ShapeKind::None, {}, command.invert, file, false, 0,
                                 qel::kLibraryViewOrigin);
  }
  const double c = heights.centre;
  if (count == 1) {
    // With centre 10 and halfHeight 4 the line runs from z 6 to z 14.
    const qel::TPoint3d<double> line[2] = {{p[0].x, p[0].y, c - heights.halfHeight},
                                           {p[0].x, p[0].y, c + heights.halfHeight}};
    return selection.SelectCrossed(line, file);
  }
  if (command.IsUprightRectangle()) {
    const double d = heights.diagonal;
    // The corners must run round the rectangle, because the tests split it into triangles 0-1-2
    // and 2-3-0.
    const qel::Quad3d cut({p[0].x, p[0].y, c - d}, {p[1].x, p[1].y, c - d}, {p[1].x, p[1].y, c + d},
                          {p[0].x, p[0].y, c + d});
    return selection.SelectCrossed(cut, file);
  }
  // Only a count of exactly 2 gets here, so both reads stay within the points.
  const qel::TPoint2d<double> segment[2] = {p[0], p[1]};
  return selection.SelectCrossedScreen(segment, command.origin, file);
}

bool SelectsLevel0(const Selection& selection) {
  if (selection.selectedRanges.IsEmpty()) return false;
  const qel::TMinMax2d<int>& r = selection.selectedRanges[0];
  // The product is zero when either side is empty: x 2 to 5 with y 1 to 1 gives 3 * 0. It is taken
  // in 64 bits because two int extents can overflow 32.
  return static_cast<std::int64_t>(r.max.x - r.min.x) * (r.max.y - r.min.y) > 0;
}

}  // namespace qpcd
