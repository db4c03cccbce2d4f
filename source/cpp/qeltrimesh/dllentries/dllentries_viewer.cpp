/*
 * Draws open meshes, sets how they are shown and selects blocks by a polygon. Drawing and
 * InitializeMatrixes both refresh the view kept in a file's checker, which later screen selections
 * use. View parameters go to the current file, while the other calls take an id. Host numbers are
 * tested for being finite before they reach the viewer or the checker.
 */
#include <qel/QelTriMesh.h>

#include <cstring>

#include "qellibrary/array/array.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"

// The offsets supplement the size test: a field inserted or resized ahead of one of them is caught
// even if padding keeps the total equal. Swapping two fields of the same size elsewhere would go
// unnoticed.
static_assert(sizeof(QelTriMesh::TriMeshViewParameters) == sizeof(qtrm::TriMeshViewParameters) &&
              offsetof(QelTriMesh::TriMeshViewParameters, fieldIndex) ==
                  offsetof(qtrm::TriMeshViewParameters, fieldIndex) &&
              offsetof(QelTriMesh::TriMeshViewParameters, levelFactor) ==
                  offsetof(qtrm::TriMeshViewParameters, levelFactor) &&
              offsetof(QelTriMesh::TriMeshViewParameters, showHidden) ==
                  offsetof(qtrm::TriMeshViewParameters, showHidden));
static_assert(sizeof(QelTriMesh::TriMeshDrawStyle) == sizeof(qtrm::TriMeshDrawStyle) &&
              offsetof(QelTriMesh::TriMeshDrawStyle, pointSize) ==
                  offsetof(qtrm::TriMeshDrawStyle, pointSize));

QEL_EXPORT(QelTriMesh, View)
QEL_EXPORT(QelTriMesh, SetTriMeshViewParameters)
QEL_EXPORT(QelTriMesh, InitializeMatrixes)
QEL_EXPORT(QelTriMesh, ApplyRememberedBlocksByRegion)

using qtrm::Library;

extern "C" {

bool View(std::int32_t id, const double* origin, const double* eye, std::uint8_t flags) {
  return qel::Guarded(false, [&] {
    // Declared first and so destroyed last, which restores the state on the early returns too.
    qel::ScopedDrawingState keep;  // the host finds its drawing state as it set it
    qtrm::TriMeshFileWithAdditions* entry = qtrm::FindOpenFile(id);
    if (!entry || !entry->viewer) return qel::Fail(qel::Site{28});
    if (!origin) return qel::Fail("no origin");
    // A view from no position draws nothing that means anything; the stored view stays.
    if (!qel::AllFinite(origin, 3) || (eye && !qel::AllFinite(eye, 3)))
      return qel::Fail("the view origin or eye is not finite");
    const bool drawn = entry->viewer->View(origin, eye, flags);
    // With this bit set, the checker keeps its earlier view: flags 0x13 & 0x10 gives 0x10, so the
    // call returns here.
    if (flags & 0x10) return drawn;
    // Later screen selections of this file see the view of the last drawing.
    if (!entry->checker.view.Initialize()) return qel::Fail(qel::Site{37});
    return drawn;
  });
}

bool SetTriMeshViewParameters(const QelTriMesh::TriMeshDrawStyle* style,
                              QelTriMesh::TriMeshViewParameters* parameters) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = Library().files.Current();
    if (!current || !current->viewer) return qel::Fail(qel::Site{69});
    if (!style || !parameters) return qel::Fail("no record");
    // Colour modes 2 to 4 map heights, field values or slopes onto the ramp over the value range.
    if (parameters->colorMode >= 2 && parameters->colorMode <= 4 &&
        !qel::RampRangeFinite(parameters->valueMin, parameters->valueMax))
      return qel::Fail("the ramp range is not finite: no value would have a place on the ramp");
    qtrm::TriMeshDrawStyle s;
    qtrm::TriMeshViewParameters p;
    qtrm::TakeViewRecords(*style, *parameters, s, p);
    current->viewer->SetViewParameters(s, p);
    return true;
  });
}

bool InitializeMatrixes(std::int32_t id) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* entry = qtrm::FindOpenFile(id);
    if (!entry) return qel::Fail(qel::Site{55});
    qel::ScopedModelTransform model;
    model.Apply(entry->file.GetMatrix(), qel::kLibraryViewOrigin);
    // The view is read while the mesh's matrix is applied, and the result is held so that the
    // transform is restored before returning.
    const bool read = entry->checker.view.Initialize();
    model.Restore();
    return read;
  });
}

bool ApplyRememberedBlocksByRegion(std::int32_t id, const double* xy, std::int32_t count) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* entry = qtrm::FindOpenFile(id);
    if (!entry) return qel::Fail(qel::Site{90});
    // Zero or a negative count selects everything, and xy may then be null.
    if (count < 1) return entry->checker.SelectAll(entry->file, 1, qpcd::SelectValue::Inside);
    if (!xy) return qel::Fail("no polygon");
    // The cast comes before the doubling, so a count above 1073741823 does not overflow 32 bits.
    if (!qel::AllFinite(xy, 2 * static_cast<std::size_t>(count)))
      return qel::Fail("a region vertex is not finite");
    qpcd::Selection::Polygon polygon;
    if (!polygon.Create(count)) return qel::Fail("the polygon does not fit in memory");
    // Coordinates alternate x and y: vertex 2 is read from xy[4] and xy[5], so a count of 3 needs
    // six doubles.
    for (std::int64_t i = 0; i < count; ++i) polygon[i] = {xy[2 * i], xy[2 * i + 1]};
    return entry->checker.SelectRange(qpcd::ShapeKind::XyPolygon, polygon, 0, entry->file, false, 1,
                                      qel::kLibraryViewOrigin);
  });
}

}  // extern "C"
