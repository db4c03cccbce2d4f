#include <qel/QelTriMesh.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/checker/selectioncommand.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"

static_assert(sizeof(QelTriMesh::TriMeshStatistics) == sizeof(qtrm::TriMeshConstants));
static_assert(sizeof(QelTriMesh::RampColor) == sizeof(qel::RampColor));

QEL_EXPORT(QelTriMesh, IsDataCorrect)
QEL_EXPORT(QelTriMesh, GetTriMeshConstants)
QEL_EXPORT(QelTriMesh, SetSelection)
QEL_EXPORT(QelTriMesh, SetColorRamp)

namespace {

/// The vertical extent of the crossing shapes of one and two points: around the mean height, a line of
/// the mesh's height range (at least 1, since a flat mesh would give a line of no length, which crosses
/// nothing) and a rectangle of its diagonal.
qpcd::SelectionHeights CrossingHeights(qtrm::TriMeshFile& file) {
  qtrm::TriMeshConstants figures;
  file.CalculateStatistics(figures);
  const double* r = figures.range;
  qpcd::SelectionHeights heights;
  heights.centre = figures.meanHeight;
  heights.halfHeight = std::max(1.0, r[5] - r[2]);
  heights.diagonal = std::sqrt((r[3] - r[0]) * (r[3] - r[0]) + (r[4] - r[1]) * (r[4] - r[1]) +
                               (r[5] - r[2]) * (r[5] - r[2]));
  return heights;
}

}  // namespace

extern "C" {

bool IsDataCorrect() {
  return qel::Guarded(false, [] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{758});
    return current && current->file.IsDataCorrect();
  });
}

bool GetTriMeshConstants(QelTriMesh::TriMeshStatistics* out) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{42});
    if (!current) return false;
    if (!out) return qel::Fail("no record to fill");
    qtrm::TriMeshConstants figures;
    current->file.CalculateStatistics(figures);
    std::memcpy(static_cast<void*>(out), &figures, sizeof(figures));
    return true;
  });
}

bool SetSelection(std::uint8_t kind, const double* points, std::int32_t count, std::uint8_t invert,
                  const double* origin) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{153});
    if (!current) return false;
    qpcd::SelectionFlagChecker* checker = qtrm::Library().currentChecker;
    if (count > 0 && !points) return qel::Fail("no points");
    const bool screenForm =
        (count >= 3 && kind == static_cast<std::uint8_t>(qpcd::ShapeKind::ScreenPolygon)) ||
        (count == 2 && (kind & 2) == 0);
    if (screenForm && !origin) return qel::Fail("no view origin");
    qpcd::SelectionCommand command;
    command.kind = kind;
    command.points = reinterpret_cast<const qel::TPoint2d<double>*>(points);
    command.count = count;
    command.invert = invert;
    // Only the screen forms project through the origin; the others may go without one.
    if (origin) command.origin = {origin[0], origin[1], origin[2]};
    // A point or origin that is no number selects nothing that means anything: the selection stays.
    if (!qpcd::CheckSelectionValues(command)) return false;
    const qpcd::SelectionHeights heights =
        count == 1 || count == 2 ? CrossingHeights(current->file) : qpcd::SelectionHeights();
    qpcd::ApplySelectionCommand(*checker, current->file, command, heights);
    // The answer is whether anything is selected, not whether the command worked.
    return qpcd::SelectsLevel0(*checker);
  });
}

bool SetColorRamp(std::int32_t index, const QelTriMesh::RampColor* stops, std::int32_t count) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{629});
    if (!current) return false;
    if (count < 0) return qel::Fail("a negative stop count");
    if (count > 0 && !stops) return qel::Fail("no stops");
    if (!qel::StopPositionsFinite(reinterpret_cast<const qel::RampColor*>(stops), count))
      return qel::Fail("a stop of the ramp is not finite");
    // No stops: the rainbow at fractions of whatever range it is drawn over.
    const qel::ColorRamp ramp =
        count == 0 ? qel::ColorRamp() : qel::ColorRamp(reinterpret_cast<const qel::RampColor*>(stops), count);
    if (count > 0 && ramp.stops.GetCount() != count) return qel::Fail("the stops do not fit");
    return current->file.SetColorRamp(index, ramp);
  });
}

}  // extern "C"
