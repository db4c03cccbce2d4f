// The edits of the current mesh: points removed and restored, triangles hidden, shown and coloured, spikes
// filtered. Every edit changes the user's only copy in place, and the viewer's buffers are emptied after it
// whether it worked or not: a failed or cancelled edit may have rewritten blocks already. Other entries open
// on the same file are opened afresh then.

#include <qel/QelTriMesh.h>

#include <cmath>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/filters/convexfilter.h"
#include "qeltrimesh/processing/pointremover/onepointremoverfromscreen.h"
#include "qeltrimesh/processing/pointremover/pointremover.h"
#include "qeltrimesh/processing/trianglechecker.h"

QEL_EXPORT(QelTriMesh, RemoveOrRetrievePoints)
QEL_EXPORT(QelTriMesh, RemoveOrRetrievePointFromScreen)
QEL_EXPORT(QelTriMesh, HideOrShowTriangles)
QEL_EXPORT(QelTriMesh, ColorTriangles)
QEL_EXPORT(QelTriMesh, FilterConvex)

namespace {

/// Runs a triangle walk over the current mesh and selection.
bool CheckTriangles(qtrm::TriMeshFileWithAdditions& current, std::uint8_t mode, std::uint8_t selectionMode,
                    const qel::QRGB& color, QelTriMesh::ProgressCallback callback) {
  qel::RangeStackCallback progress(callback);
  qtrm::TriangleChecker walk(*qtrm::Library().currentChecker, current.file, mode, selectionMode, progress,
                             color);
  const bool done = walk.ExecuteSelectedBlocks();
  qtrm::FinishEdit(current);
  return done;
}

}  // namespace

extern "C" {

bool RemoveOrRetrievePoints(std::uint8_t mode, QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{352}, true);
    if (!current) return false;
    qel::RangeStackCallback progress(callback);
    qtrm::PointRemover remover(*qtrm::Library().currentChecker, current->file, progress, mode);
    const bool done = remover.Execute();
    qtrm::FinishEdit(*current);
    if (!done) return qel::Fail(qel::Site{362});
    return true;
  });
}

bool RemoveOrRetrievePointFromScreen(QelTriMesh::Point2i window, std::uint8_t mode,
                                     const QelTriMesh::Point3d* origin,
                                     QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{379}, true);
    if (!current) return false;
    if (!origin) return qel::Fail("no view origin");
    // Seen from no view origin no point is near the window position, and the answer would say so.
    if (!qel::AllFiniteXyz(origin, 1)) return qel::Fail("the view origin is not finite");
    qel::RangeStackCallback progress(callback);
    const qpcd::SelectionFlagChecker& host = *qtrm::Library().currentChecker;
    qtrm::OnePointRemoverFromScreen remover(current->file, host, progress, {origin->x, origin->y, origin->z},
                                            mode);
    const qtrm::ScreenEditResult result = remover.Execute({window.x, window.y}, host.view);
    if (result == qtrm::ScreenEditResult::NoPoint) {
      // Nothing to change: the search is the whole operation, done.
      progress.ReportStageDone();
      return true;
    }
    qtrm::FinishEdit(*current);
    if (result != qtrm::ScreenEditResult::Changed) return qel::Fail(qel::Site{400});
    return true;
  });
}

bool HideOrShowTriangles(std::uint8_t hide, std::uint8_t selectionMode,
                         QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{410});
    if (!current) return false;
    const auto mode = hide ? qtrm::TriangleMode::Hide : qtrm::TriangleMode::Show;
    return CheckTriangles(*current, static_cast<std::uint8_t>(mode), selectionMode, {128, 128, 128},
                          callback);
  });
}

bool ColorTriangles(std::uint8_t apply, std::uint8_t selectionMode, const QelTriMesh::Rgb* color,
                    QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{441});
    if (!current) return false;
    if (apply && !color) return qel::Fail("no colour");
    const auto mode = apply ? qtrm::TriangleMode::Color : qtrm::TriangleMode::Uncolor;
    const qel::QRGB own = color ? qel::QRGB{color->red, color->green, color->blue} : qel::QRGB{0, 0, 0};
    return CheckTriangles(*current, static_cast<std::uint8_t>(mode), selectionMode, own, callback);
  });
}

bool FilterConvex(double angleLimit, std::uint32_t levelLimit, std::uint8_t /*unused*/,
                  QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(qel::Site{786});
    if (!current) return false;
    // Infinity keeps its meaning (no region is steep enough); NaN compares with nothing.
    if (std::isnan(angleLimit)) return qel::Fail("the angle limit is not a number");
    qel::RangeStackCallback progress(callback);
    qtrm::ConvexFilter filter(*qtrm::Library().currentChecker, current->file, angleLimit, levelLimit,
                              progress);
    const bool done = filter.ExecuteSelectedBlocks();
    qtrm::FinishEdit(*current);
    if (!done) return qel::Fail(qel::Site{801});
    return true;
  });
}

}  // extern "C"
