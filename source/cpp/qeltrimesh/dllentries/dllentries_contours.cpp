/*
 * Runs the contour calculation on the current mesh and supplies starting values for its filter.
 * CalculateContours_GetDefaults picks a row of a fixed table, scaled by factors taken from the
 * file. CalculateContours gathers the host's arguments into one settings record and passes it,
 * with the current selection checker, to the calculator that does the work. The two share no state
 * here: a run uses the filter record the host passes in, not the values handed out before.
 */
#include <qel/QelTriMesh.h>

#include <cstring>

#include "platform/platform.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/contours/filterablecollection.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/contourcalculator/qtrmcontourcalculatortransformed.h"

// CalculateContours copies the host's filter record byte for byte, so a size change on one side
// alone must stop the build. Fields that merely swap places are not noticed here.
static_assert(sizeof(QelTriMesh::ContourFilter) == sizeof(qpcd::FilterParameters));

QEL_EXPORT(QelTriMesh, CalculateContours_GetDefaults)
QEL_EXPORT(QelTriMesh, CalculateContours)

extern "C" {

bool CalculateContours_GetDefaults(std::uint8_t type, double* a, double* b, double* c, double* d) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::Library().files.Current();
    if (!current) return qel::Fail(qel::Site{712});
    if (!a || !b || !c || !d) return qel::Fail("no outputs");
    const double m = current->file.GetDistCoeff();
    const double blockMeters = current->file.GetBlockMeters(0);
    // The type picks the row, and the columns go to a, b, c and d. With m = 1000, type 1 gives
    // 7.6, 151.875, 25000 and 2375. The last row scales with the block size instead of m.
    const double rows[5][4] = {{5.0, 157.5, 20 * m, 1.5 * m},
                               {7.6, 151.875, 25 * m, 2.375 * m},
                               {5.0, 157.5, 30 * m, 3.25 * m},
                               {0.0, 0.0, m, m},
                               {180.0, 180.0, 10000 * blockMeters, 10000 * blockMeters}};
    // A type past the table still returns true but leaves the four outputs as the caller had them,
    // so the host should fill them before the call.
    if (type >= 5) return true;
    *a = rows[type][0];
    *b = rows[type][1];
    *c = rows[type][2];
    *d = rows[type][3];
    return true;
  });
}

bool CalculateContours(const wchar_t* path, std::uint8_t intervalIndex, std::uint8_t singleLevel,
                       double levelValue, std::uint8_t includeHidden, std::uint8_t selectionMode,
                       const QelTriMesh::ContourFilter* filter, std::uint8_t options,
                       QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::Library().files.Current();
    qpcd::SelectionFlagChecker* checker = qtrm::Library().currentChecker;
    if (!current || !checker) return qel::Fail(qel::Site{660});
    if (!filter) return qel::Fail("no filter settings");
    qpcd::ContourRunSettings settings;
    // Fixed here: a host that changes its folder during the call changes nothing of where it writes.
    settings.outputPath = qel::platform::AbsolutePath(path ? path : L"");
    if (!qtrm::OpenFilesGuard().Allows(settings.outputPath)) return false;
    settings.scaleIndex = intervalIndex;
    settings.levelMode = singleLevel;
    settings.singleLevel = levelValue;
    settings.options = options;
    std::memcpy(static_cast<void*>(&settings.filter), filter, sizeof(settings.filter));
    qel::RangeStackCallback progress(callback);
    // The settings are moved into the calculator and must not be read after this. The progress
    // object is declared first, so it outlives the run.
    qtrm::QtrmContourCalculatorTransformed run(std::move(settings), includeHidden, selectionMode, *checker,
                                               current->file, progress);
    if (!run.Execute()) return qel::Fail(qel::Site{694});
    return true;
  });
}

}  // extern "C"
