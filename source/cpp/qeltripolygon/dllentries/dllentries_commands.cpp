// The exports that edit, count, query, contour and export the selected file. Each checks the state, runs
// one walk over the file and hands the result back.

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qeltripolygon/dllentries/librarystate.h"
#include "qeltripolygon/processing/contours/qtplcontourscalculator.h"
#include "qeltripolygon/processing/geometryexporter/qtpltoqgeexporter.h"
#include "qeltripolygon/processing/queries/qtplqueries.h"

namespace qtrp {
namespace {

/// Runs a triangle edit; the viewer is told whenever the triangles in memory changed, also when the
/// rewrite then failed.
bool Edit(TriPolygonFileWithAdditions& entry, TriPolygonChecker::Action action, std::uint8_t checkMode,
          QRGB color, QelTriPolygon::ProgressCallback callback) {
  // The progress object lives on this stack frame and the checker holds a pointer to it, so it has
  // to be declared before the checker and outlive the run.
  qel::RangeStackCallback progress(callback);
  TriPolygonChecker checker(&entry.checker, &entry.file, action, checkMode, &progress, color);
  const bool done = checker.Run();
  if (checker.Applied()) entry.viewer->ClearViewArrays();
  return done;
}

// A host without a record gets the default-constructed settings. Otherwise the bytes are copied
// across as they are, which works because both records have one layout; the assertion compares
// their sizes, so a field added to one of them has to be added to the other at the same place.
QtplExportParameters ExportRecord(const QelTriPolygon::ExportParameters* parameters) {
  static_assert(sizeof(QelTriPolygon::ExportParameters) == sizeof(QtplExportParameters));
  QtplExportParameters record;
  if (parameters) std::memcpy(static_cast<void*>(&record), parameters, sizeof record);
  return record;
}

// Shared by the two export functions, which differ in the controller they pass: it decides where
// the layers go. The caller owns the controller and can still question it after the run.
bool Export(TriPolygonFileWithAdditions& entry, std::wstring layerName,
            const QelTriPolygon::ExportParameters* parameters, std::uint8_t includeHidden,
            std::uint8_t checkMode, qge::ExportController_Callback& controller,
            QelTriPolygon::ProgressCallback callback) {
  // Checked before the exporter exists, so a refused range delivers no layer at all. Without a
  // record there is no range from the host to check.
  if (parameters && !RampRangeTaken(parameters->colorMode, parameters->rangeMin, parameters->rangeMax))
    return false;
  qel::RangeStackCallback progress(callback);
  QtplToQgeExporter exporter(&entry.checker, &entry.file, std::move(layerName), ExportRecord(parameters),
                             controller, includeHidden != 0, &progress, checkMode);
  return exporter.Run();
}

// Serves both point exports. The mode tells whether position holds world coordinates or a window
// position. Neither pointer nor finiteness is checked here: the callers make sure that out is not
// null.
bool SelectPoint(TriPolygonFileWithAdditions& entry, qel::TPoint2d<double> position,
                 std::uint8_t includeHidden, std::uint8_t pickingMode, QtplPointSelector::Mode mode,
                 const qel::TPoint3d<double>& origin, QelTriPolygon::TriPolygonPoint* out) {
  static_assert(sizeof(QelTriPolygon::TriPolygonPoint) == sizeof(TriPolygonPoint));
  QtplPointSelector selector(entry.checker, &entry.file, position, includeHidden != 0, pickingMode, mode,
                             origin);
  // Without a hit the function leaves before the copy, so the host's record keeps what it held.
  if (!selector.Run()) return false;
  std::memcpy(static_cast<void*>(out), &selector.GetResult(), sizeof *out);
  return true;
}

}  // namespace
}  // namespace qtrp

QEL_EXPORT(QelTriPolygon, HideOrShowTriangles)
QEL_EXPORT(QelTriPolygon, ColorTriangles)
QEL_EXPORT(QelTriPolygon, RemoveHiddenTriangles)
QEL_EXPORT(QelTriPolygon, CalculatePointCount)
QEL_EXPORT(QelTriPolygon, PickHeights)
QEL_EXPORT(QelTriPolygon, SelectPointFromCoords)
QEL_EXPORT(QelTriPolygon, SelectPointFromScreen)
QEL_EXPORT(QelTriPolygon, CalculateCrossSection)
QEL_EXPORT(QelTriPolygon, GetCrossSection)
QEL_EXPORT(QelTriPolygon, ViewCrossSection)
QEL_EXPORT(QelTriPolygon, ClearCrossSection)
QEL_EXPORT(QelTriPolygon, ClearAllCrossSections)
QEL_EXPORT(QelTriPolygon, CalculateContours_GetDefaults)
QEL_EXPORT(QelTriPolygon, CalculateContours)
QEL_EXPORT(QelTriPolygon, GeometryExporter_AddQtplData)
QEL_EXPORT(QelTriPolygon, CallbackQtplData)

using qtrp::Files;
using qtrp::SelectedFile;

extern "C" {

bool HideOrShowTriangles(std::uint8_t hide, std::uint8_t checkMode,
                         QelTriPolygon::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{608});
    if (!current) return false;
    // Any nonzero value hides; 0 shows.
    const auto action = hide ? qtrp::TriPolygonChecker::Action::Hide : qtrp::TriPolygonChecker::Action::Show;
    if (!qtrp::Edit(*current, action, checkMode, QRGB{128, 128, 128}, callback))
      return qel::Fail(qel::Site{622});
    return true;
  });
}

bool ColorTriangles(std::uint8_t setColor, std::uint8_t checkMode, const QelTriPolygon::Rgb* color,
                    QelTriPolygon::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{642});
    if (!current) return false;
    // The colour is required even when setColor is 0 and the default colour is asked for, because
    // its channels are read for both actions.
    if (!color) return qel::Fail("no colour");
    const auto action =
        setColor ? qtrp::TriPolygonChecker::Action::SetColor : qtrp::TriPolygonChecker::Action::DefaultColor;
    if (!qtrp::Edit(*current, action, checkMode, QRGB{color->red, color->green, color->blue}, callback))
      return qel::Fail(qel::Site{657});
    return true;
  });
}

// Works in two stages: the tables in memory are reduced first, and then the file is rewritten from
// them. A failure in the first stage returns at once, while one in the second still has to bring
// the constants and the viewer in line with the reduced tables.
bool RemoveHiddenTriangles(QelTriPolygon::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{673});
    if (!current) return false;
    qel::RangeStackCallback progress(callback);
    if (!current->file.GetData().RemoveHiddenTriangles(&progress)) return false;
    // The result is kept rather than returned on the spot, because the steps up to the clearing of
    // the view arrays are due after a failed write too.
    const bool written = current->file.Replace(true);
    // The tables in memory are the reduced ones now, whether or not they reached the file.
    if (!written) current->file.ComputeConstants();
    // The view arrays were built from the tables as they were before the removal. They go whether
    // or not the write succeeded, or the view would go on showing removed triangles.
    current->viewer->ClearViewArrays();
    if (!written) return qel::Fail(qel::Site{680});
    return true;
  });
}

// A failure answers -1, since 0 is a valid count for a file with nothing to count.
std::int64_t CalculatePointCount(std::uint8_t includeHidden) {
  return qel::Guarded(std::int64_t{-1}, [&]() -> std::int64_t {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{696});
    if (!current) return -1;
    qtrp::QtplPointCountCalculator counter(&current->checker, &current->file, includeHidden != 0);
    if (!counter.Run()) return -1;
    return static_cast<std::int64_t>(counter.GetCount());
  });
}

bool PickHeights(QelTriPolygon::Point3d* points, std::int32_t count, std::uint8_t includeHidden,
                 QelTriPolygon::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{491});
    if (!current) return false;
    if (count > 0 && !points) return qel::Fail("no points");
    static_assert(sizeof(QelTriPolygon::Point3d) == sizeof(qel::TPoint3d<double>));
    // The list holds pointers into the host's own array, not copies. What the picker stores
    // through them lands directly in the host's points, so nothing is copied back afterwards, and
    // the array has to stay in place until the call returns.
    qel::Array<qel::TPoint3d<double>*> positions;
    // A count of 0 or less skips the allocation; the picker then runs with an empty list.
    if (count > 0 && !positions.Create(count)) return qel::Fail("the position list cannot be made");
    for (std::int32_t i = 0; i < count; ++i)
      positions[i] = reinterpret_cast<qel::TPoint3d<double>*>(points + i);
    qel::RangeStackCallback progress(callback);
    qtrp::QtplHeightPicker picker(&current->checker, &current->file, positions, includeHidden != 0,
                                  &progress);
    return picker.Run();
  });
}

bool SelectPointFromCoords(const double* position, std::uint8_t includeHidden, std::uint8_t pickingMode,
                           QelTriPolygon::TriPolygonPoint* out) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{332});
    if (!current) return false;
    if (!position || !out) return qel::Fail("no position or no output");
    // Two numbers of position are read, x and y; a third one is ignored. The host gives no view
    // origin here, so the library's constant one fills that parameter.
    return qtrp::SelectPoint(*current, {position[0], position[1]}, includeHidden, pickingMode,
                             qtrp::QtplPointSelector::Mode::World, qel::kLibraryViewOrigin, out);
  });
}

bool SelectPointFromScreen(QelTriPolygon::Point2i position, std::uint8_t includeHidden,
                           const QelTriPolygon::Point3d* origin, std::uint8_t pickingMode,
                           QelTriPolygon::TriPolygonPoint* out) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{301});
    if (!current) return false;
    // The null test has to come first, because the finiteness test below reads through origin.
    if (!origin || !out) return qel::Fail("no view origin or no output");
    // A window position seen from no view origin names no place on the triangles.
    if (!qel::AllFiniteXyz(origin, 1)) return qel::Fail("the view origin is not finite");
    // The whole window coordinates are widened to double so that both point exports can share one
    // function. The Screen mode is what tells the selector not to take them for world coordinates.
    return qtrp::SelectPoint(*current, {double(position.x), double(position.y)}, includeHidden, pickingMode,
                             qtrp::QtplPointSelector::Mode::Screen, {origin->x, origin->y, origin->z}, out);
  });
}

// The id names a cross section within the selected file, not an open file as in the exports that
// select or close one. The line is four numbers, and the calculator receives the section stored
// under the id to work on.
bool CalculateCrossSection(std::int32_t id, const double* line, std::uint8_t includeHidden,
                           QelTriPolygon::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{359});
    if (!current) return false;
    if (!line) return qel::Fail("no line");
    // An end that is no number places the line nowhere: the section under the id stays as it was.
    if (!qel::AllFinite(line, 4)) return qel::Fail("an end of the line is not finite");
    qel::RangeStackCallback progress(callback);
    // The section is handed over by the file object that holds it, so the result outlives this
    // call and can then be fetched or drawn under the same id.
    qtrp::QtplCrossSectionCalculator cut(&current->checker, &current->file, line, includeHidden != 0,
                                         current->GetCrossSection(id), &progress);
    return cut.Run();
  });
}

bool GetCrossSection(std::int32_t id, const QelTriPolygon::CrossSectionSegment** segments,
                     std::uint32_t* count, double* range) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{398});
    if (!current) return false;
    if (!segments || !count || !range) return qel::Fail("no outputs");
    static_assert(sizeof(QelTriPolygon::CrossSectionSegment) == sizeof(qtrp::CrossSectionSegment));
    const qtrp::CrossSectionSegment* data = nullptr;
    qel::TMinMax2d<double> r;
    // The host receives the very pointer that the section gives, not a copy. It has to treat the
    // segments as the library's memory and finish reading them before it recalculates or clears
    // the section.
    current->GetCrossSection(id).GetData(&data, count, &r);
    *segments = reinterpret_cast<const QelTriPolygon::CrossSectionSegment*>(data);
    // Both lower bounds come first, then both upper ones: x from 0 to 120 and y from 5 to 40 gives
    // 0, 5, 120, 40. The host has to provide room for four doubles.
    range[0] = r.min.x, range[1] = r.min.y, range[2] = r.max.x, range[3] = r.max.y;
    return true;
  });
}

bool ViewCrossSection(std::int32_t id, const double* offset, float lineWidth,
                      const QelTriPolygon::ViewParameters* parameters) {
  return qel::Guarded(false, [&] {
    // Declared ahead of the checks, so the drawing state is put back on whichever return is taken.
    qel::ScopedDrawingState keep;  // the host finds its drawing state as it set it
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{424});
    if (!current) return false;
    if (!offset || !parameters) return qel::Fail("no offset or no view record");
    if (!qel::AllFinite(offset, 3)) return qel::Fail("the view offset is not finite");
    if (!qtrp::RampRangeTaken(parameters->colorMode, parameters->rangeMin, parameters->rangeMax))
      return false;
    // The record is a local copy that serves this one drawing; the parameters set for the main
    // view are not touched.
    qtrp::QtplViewParameters record;
    std::memcpy(static_cast<void*>(&record), parameters, sizeof record);
    if (!current->GetCrossSection(id).View(offset, lineWidth, record)) return qel::Fail(qel::Site{443});
    return true;
  });
}

bool ClearCrossSection(std::int32_t id) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{453});
    if (!current) return false;
    // erase returns how many entries it removed, so a second call with the same id answers false.
    // A false answer can therefore mean an unknown id as well as no selected file.
    return current->crossSections.erase(id) > 0;
  });
}

bool ClearAllCrossSections() {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{471});
    if (!current) return false;
    // Unlike the clearing of a single section, this succeeds even when there was nothing to clear.
    current->crossSections.clear();
    return true;
  });
}

bool CalculateContours_GetDefaults(std::uint8_t preset, double* first, double* second, double* third,
                                   double* fourth) {
  return qel::Guarded(false, [&] {
    const qtrp::TriPolygonFileWithAdditions* current = Files().Current();
    if (!current) return qel::Fail(qel::Site{586});
    double values[4];
    // When there are no defaults for the preset, the answer is still true and the outputs stay
    // untouched. A host that must tell the cases apart can fill them with a value of its own
    // beforehand.
    if (!qtrp::ContourDefaults(preset, current->file.GetDistCoeff(), values)) return true;
    double* outputs[4] = {first, second, third, fourth};
    for (int i = 0; i < 4; ++i)
      if (outputs[i]) *outputs[i] = values[i];
    return true;
  });
}

// The order matters: the path is made absolute, then held against the open files, and only then is
// the calculator built. A refused path ends the call before any contour work starts.
bool CalculateContours(const wchar_t* path, std::uint8_t scaleIndex, std::uint8_t singleLevelFlag,
                       double singleLevel, std::uint8_t includeHidden, std::uint8_t checkMode,
                       const double* parameters, std::uint8_t options,
                       QelTriPolygon::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{555});
    if (!current) return false;
    qpcd::ContourRunSettings settings;
    // Fixed here: a host that changes its folder during the call changes nothing of where it writes.
    settings.outputPath = qel::platform::AbsolutePath(qtrp::Text(path));
    // The contour file would take the place of a tri-polygon file that the library reads.
    qel::OutputGuard kept;
    // Goes through the open files rather than just the selected one, since the output could name
    // any of them. The file identity goes along with the name because one file can be reached by
    // more than one path.
    Files().ForEach([&](auto, const qtrp::TriPolygonFileWithAdditions& entry) {
      kept.Keep(entry.file.GetFileName(), "an open tri-polygon file", entry.file.GetFileIdentity());
    });
    if (!kept.Allows(settings.outputPath)) return false;
    settings.scaleIndex = scaleIndex;
    settings.levelMode = singleLevelFlag;
    settings.singleLevel = singleLevel;
    settings.options = options;
    // Copies as many bytes as the filter settings occupy, so the host's array has to be at least
    // that long. A null pointer keeps the filter values that a fresh settings object starts with.
    if (parameters) std::memcpy(static_cast<void*>(&settings.filter), parameters, sizeof settings.filter);
    qel::RangeStackCallback progress(callback);
    // The settings are moved into the calculator, so nothing below may read them again.
    qtrp::QtplContoursCalculator contours(&current->checker, current->file, std::move(settings),
                                          includeHidden != 0, checkMode, &progress);
    return contours.Execute();
  });
}

bool GeometryExporter_AddQtplData(const wchar_t* layerName, const QelTriPolygon::ExportParameters* parameters,
                                  std::uint8_t includeHidden, std::uint8_t checkMode,
                                  QelTriPolygon::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{724});
    if (!current) return false;
    auto controller = qge::ExportController_Callback::ConstructForLibrary();
    const bool done = qtrp::Export(*current, qtrp::Text(layerName), parameters, includeHidden, checkMode,
                                   controller, callback);
    // Asked after the run and ahead of its result: a controller that failed makes the call fail
    // even if the exporter itself reported success.
    if (controller.Failed()) return qel::Fail("the geometry exporter library could not be used");
    return done;
  });
}

// Runs the same export as the one above, but the layers go to the host's functions. Either
// callback may be null.
bool CallbackQtplData(QelTriPolygon::MeshLayerCallback mesh, QelTriPolygon::PointLayerCallback points,
                      const QelTriPolygon::ExportParameters* parameters, std::uint8_t includeHidden,
                      std::uint8_t checkMode, QelTriPolygon::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrp::TriPolygonFileWithAdditions* current = SelectedFile(qel::Site{755});
    if (!current) return false;
    // The host's records have the layout of the controller's own.
    static_assert(sizeof(QelTriPolygon::Point3d) == sizeof(qge::Position) &&
                  sizeof(QelTriPolygon::Point2d) == sizeof(qge::Texcoord) &&
                  sizeof(QelTriPolygon::Rgba) == sizeof(QRGBA) &&
                  sizeof(qge::TriangleIndex) == 3 * sizeof(std::int64_t));
    // Stays empty when the host gave no point callback, and the controller is built with it either
    // way.
    qge::ExportController_Callback::PointCloudFn deliverPoints;
    // The adapter keeps its own copy of the function pointer. The coordinates and colours are
    // passed on by pointer and not copied, with the casts resting on the size checks above.
    if (points)
      deliverPoints = [points](const wchar_t* name, QRGB colour, int count, const qge::Position* coords,
                               const QRGBA* colours) {
        points(name, {colour.red, colour.green, colour.blue}, count,
               reinterpret_cast<const QelTriPolygon::Point3d*>(coords),
               reinterpret_cast<const QelTriPolygon::Rgba*>(colours));
      };
    qge::ExportController_Callback::MeshFn deliverMesh;
    if (mesh)
      deliverMesh = [mesh](const wchar_t* name, QRGB colour, int count, const qge::Position* coords,
                           const QRGBA* colours, const qge::Position* normals, const qge::Texcoord* texcoords,
                           int triangleCount, const qge::TriangleIndex* triangles, QRGBA* triangleColours,
                           const std::uint8_t* pixels, qel::TPoint2d<int> size, int channels) {
        // The triangles reach the host as one flat run of 64-bit indices, three to a triangle, so
        // triangle 2 starts at element 6. The triangle colours are the one array handed over
        // without const.
        mesh(name, {colour.red, colour.green, colour.blue}, count,
             reinterpret_cast<const QelTriPolygon::Point3d*>(coords),
             reinterpret_cast<const QelTriPolygon::Rgba*>(colours),
             reinterpret_cast<const QelTriPolygon::Point3d*>(normals),
             reinterpret_cast<const QelTriPolygon::Point2d*>(texcoords), triangleCount,
             reinterpret_cast<const std::int64_t*>(triangles),
             reinterpret_cast<QelTriPolygon::Rgba*>(triangleColours), pixels, {size.x, size.y}, channels);
      };
    qge::ExportController_Callback controller(deliverPoints, deliverMesh, {}, {}, true);
    // The host gives no layer name in this call, so the exporter gets an empty one.
    return qtrp::Export(*current, std::wstring(), parameters, includeHidden, checkMode, controller, callback);
  });
}

}  // extern "C"
