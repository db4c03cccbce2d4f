// The library's open files and the exports that open, select and close them, draw them, set their ramps and
// selections and report their figures.

#include <cmath>
#include <cstring>

#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qelpcllib/service/checker/selectioncommand.h"
#include "qeltripolygon/dllentries/librarystate.h"

namespace qtrp {

Registry& Files() {
  static Registry files;
  return files;
}

TriPolygonFileWithAdditions* SelectedFile(qel::Site site) {
  TriPolygonFileWithAdditions* selected = Files().Selected();
  if (!selected) qel::LogError(site);
  return selected;
}

std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

bool RampRangeTaken(std::uint8_t colorMode, double min, double max) {
  if ((colorMode == 2 || colorMode == 4) && !qel::RampRangeFinite(min, max))
    return qel::Fail("the ramp range is not finite: no value would have a place on the ramp");
  return true;
}

namespace {

/// The file open under `id`. Hosts know this lookup as two operations, the selection by id and the search of
/// the open files beneath it, and read a missing file in the log under both; the export that asked adds its
/// own line after them.
TriPolygonFileWithAdditions* Select(std::int32_t id) {
  if (id == Registry::kNoId) {
    qel::LogError(qel::Site{811, "qtrp::Select"});
    return nullptr;
  }
  TriPolygonFileWithAdditions* entry = Files().Find(id);
  if (!entry) {
    qel::LogError(qel::Site{834, "qtrp::FindTriPolygonFileWithAdditionsByID"});
    qel::LogError(qel::Site{817, "qtrp::Select"});
  }
  return entry;
}

qpcd::Selection::Polygon ToPolygon(const QelTriPolygon::Point2d* points, std::int32_t count) {
  qpcd::Selection::Polygon polygon;
  if (count > 0 && polygon.Create(count))
    for (std::int32_t i = 0; i < count; ++i) polygon[i] = {points[i].x, points[i].y};
  return polygon;
}

}  // namespace
}  // namespace qtrp

QEL_EXPORT(QelTriPolygon, OpenTriPolygonsFile)
QEL_EXPORT(QelTriPolygon, SelectTriPolygonsFile)
QEL_EXPORT(QelTriPolygon, CloseTriPolygonsFile)
QEL_EXPORT(QelTriPolygon, GetTriPolygonsConstants)
QEL_EXPORT(QelTriPolygon, View)
QEL_EXPORT(QelTriPolygon, SetViewParameters)
QEL_EXPORT(QelTriPolygon, GetViewStatistics)
QEL_EXPORT(QelTriPolygon, InitializeMatrixes)
QEL_EXPORT(QelTriPolygon, SetColorRamp)
QEL_EXPORT(QelTriPolygon, SetSelection)
QEL_EXPORT(QelTriPolygon, ApplyRememberedBlocksByRegion)

using qtrp::Files;

static_assert(sizeof(QelTriPolygon::TriPolygonsConstants) == sizeof(qtrp::TriPolygonsConstants) &&
              sizeof(QelTriPolygon::ViewParameters) == sizeof(qtrp::QtplViewParameters) &&
              sizeof(QelTriPolygon::RampColor) == sizeof(qel::RampColor) &&
              sizeof(QelTriPolygon::Point2d) == sizeof(qel::TPoint2d<double>));

extern "C" {

std::int32_t OpenTriPolygonsFile(const wchar_t* path) {
  return qel::Guarded(qtrp::Registry::kNoId, [&] {
    auto entry = std::make_unique<qtrp::TriPolygonFileWithAdditions>();
    if (!entry->Load(qtrp::Text(path))) entry.reset();
    return Files().Add(std::move(entry));
  });
}

bool SelectTriPolygonsFile(std::int32_t id) {
  return qel::Guarded(false, [&] { return qtrp::Select(id) && Files().Select(id); });
}

bool CloseTriPolygonsFile(std::int32_t id) {
  return qel::Guarded(false, [&] {
    if (!Files().Close(id)) return qel::Fail(qel::Site{93});
    return true;
  });
}

bool GetTriPolygonsConstants(QelTriPolygon::TriPolygonsConstants* out) {
  return qel::Guarded(false, [&] {
    const qtrp::TriPolygonFileWithAdditions* current = Files().Current();
    if (!current) return qel::Fail(qel::Site{120});
    if (!out) return qel::Fail("no record");
    std::memcpy(static_cast<void*>(out), &current->file.GetConstants(), sizeof *out);
    return true;
  });
}

bool View(std::int32_t id, const double* origin, std::uint8_t flags) {
  return qel::Guarded(false, [&] {
    qel::ScopedDrawingState keep;  // the host finds its drawing state as it set it
    qel::GlEnableSafe gl;
    gl.Set(GL_LIGHTING);
    qtrp::TriPolygonFileWithAdditions* entry = qtrp::Select(id);
    if (!entry) return qel::Fail(qel::Site{155});
    if (!origin) return qel::Fail("no origin");
    // A view from no position draws nothing that means anything; the stored view stays.
    if (!qel::AllFinite(origin, 3)) return qel::Fail("the view origin is not finite");
    const bool drawn = entry->viewer->View(origin);
    constexpr std::uint8_t kKeepMatrices = 16;
    if (flags & kKeepMatrices) return drawn;
    // Later screen selections use the matrices of the last drawing.
    if (!entry->checker.view.Initialize()) return qel::Fail(qel::Site{164});
    return drawn;
  });
}

bool SetViewParameters(const QelTriPolygon::ViewParameters* parameters) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = Files().Current();
    if (!current) return qel::Fail(qel::Site{134});
    if (!parameters) return qel::Fail("no record");
    if (!qtrp::RampRangeTaken(parameters->colorMode, parameters->rangeMin, parameters->rangeMax))
      return false;
    qtrp::QtplViewParameters record;
    std::memcpy(static_cast<void*>(&record), parameters, sizeof record);
    current->viewer->SetViewParameters(record);
    return true;
  });
}

bool GetViewStatistics(wchar_t*, std::int32_t) { return false; }

bool InitializeMatrixes(std::int32_t id) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* entry = qtrp::Select(id);
    if (!entry) return qel::Fail(qel::Site{182});
    return entry->checker.view.Initialize();
  });
}

bool SetColorRamp(std::int32_t ramp, const QelTriPolygon::RampColor* stops, std::int32_t count) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = Files().Current();
    if (!current) return qel::Fail(qel::Site{515});
    if (count < 0) return qel::Fail("a negative number of stops");
    if (count > 0 && !stops) return qel::Fail("no stops");
    if (ramp != -1 && ramp != -2) return true;
    if (!qel::StopPositionsFinite(reinterpret_cast<const qel::RampColor*>(stops), count))
      return qel::Fail("a stop of the ramp is not finite");
    // An empty list restores the built-in ramp, whose stops the drawing spreads over its range.
    current->file.GetRamp(ramp == -1 ? 0 : 1) =
        count == 0 ? qel::ColorRamp() : qel::ColorRamp(reinterpret_cast<const qel::RampColor*>(stops), count);
    return true;
  });
}

bool SetSelection(std::uint8_t kind, const QelTriPolygon::Point2d* points, std::int32_t count,
                  std::uint8_t invert, const QelTriPolygon::Point3d* origin) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = qtrp::SelectedFile(qel::Site{231});
    if (!current) return false;
    if (count > 0 && !points) return qel::Fail("no points");
    const qtrp::TriPolygonsConstants& c = current->file.GetConstants();
    const double dx = c.max[0] - c.min[0], dy = c.max[1] - c.min[1], dz = c.max[2] - c.min[2];
    qpcd::SelectionHeights heights;
    heights.centre = (c.min[2] + c.max[2]) / 2;
    // A flat mesh would give a vertical line of no length, which crosses nothing.
    heights.halfHeight = std::max(1.0, dz);
    heights.diagonal = std::sqrt(dx * dx + dy * dy + dz * dz);
    qpcd::SelectionCommand command;
    command.kind = kind;
    command.points = reinterpret_cast<const qel::TPoint2d<double>*>(points);
    command.count = count;
    command.invert = invert;
    if (origin) command.origin = {origin->x, origin->y, origin->z};
    // A point or origin that is no number selects nothing that means anything: the selection stays.
    if (!qpcd::CheckSelectionValues(command)) return false;
    qpcd::ApplySelectionCommand(current->checker, current->file, command, heights);
    // The answer is whether anything is selected, not whether the command worked.
    return qpcd::SelectsLevel0(current->checker);
  });
}

bool ApplyRememberedBlocksByRegion(std::int32_t id, const QelTriPolygon::Point2d* polygon,
                                   std::int32_t count) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* entry = qtrp::Select(id);
    if (!entry) return qel::Fail(qel::Site{198});
    if (count < 1) return entry->checker.SelectAll(entry->file, 1, qpcd::SelectValue::Inside);
    if (!polygon) return qel::Fail("no polygon");
    if (!qel::AllFiniteXy(polygon, count)) return qel::Fail("a region vertex is not finite");
    return entry->checker.SelectRange(qpcd::ShapeKind::XyPolygon, qtrp::ToPolygon(polygon, count), 0,
                                      entry->file, false, 1, qel::kLibraryViewOrigin);
  });
}

}  // extern "C"
