#pragma once
// The host's selection command of the surface libraries, turned into shape 0 of a checker: a polygon from
// three or more points, a vertical line through one point, a vertical rectangle on two points or a window
// segment, or no shape at all. The libraries differ only in the heights that the crossing shapes span.
//
//   qpcd::SelectionCommand command{kind, points, count, invert, origin};
//   qpcd::SelectionHeights heights{centre, halfHeight, diagonal};
//   if (!qpcd::CheckSelectionValues(command)) return false;
//   qpcd::ApplySelectionCommand(checker, file, command, heights);
//   bool any = qpcd::SelectsLevel0(checker);

#include <cstdint>

#include "qellibrary/geometry/point.h"
#include "qelpcllib/service/checker/selection.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

/// One selection command as a host gives it.
struct SelectionCommand {
  /// Of two points with `kind` holding this bit: the upright rectangle through them, else a window line.
  static constexpr std::uint8_t kUprightRectangle = 2;

  std::uint8_t kind = 0;  ///< ShapeKind of a polygon (0 to 2); for two points bit kUprightRectangle.
  const qel::TPoint2d<double>* points = nullptr;
  std::int32_t count = 0;
  std::uint8_t invert = 0;
  qel::TPoint3d<double> origin;  ///< View origin of the window shapes.

  bool IsUprightRectangle() const { return count == 2 && (kind & kUprightRectangle) != 0; }
};

/// The vertical extent of the crossing shapes: the line through one point runs from centre - halfHeight to
/// centre + halfHeight, the rectangle on two points from centre - diagonal to centre + diagonal.
struct SelectionHeights {
  double centre = 0;
  double halfHeight = 1;
  double diagonal = 1;
};

/// Whether the command's values mean something: every point it takes and, for the window shapes, the view
/// origin finite. False (logged with the reason) otherwise; the command is then not to be applied.
bool CheckSelectionValues(const SelectionCommand& command);

/// Applies the command to shape 0. Zero points with a kind other than 0, and a negative count, change
/// nothing. False (logged) when the shape could not be made or the points are missing; the selection then
/// keeps what the failed step left.
bool ApplySelectionCommand(Selection& selection, const IDataFile& file, const SelectionCommand& command,
                           const SelectionHeights& heights);

/// Whether anything of level 0 is selected; a selection that never classified a file selects nothing.
bool SelectsLevel0(const Selection& selection);

}  // namespace qpcd
