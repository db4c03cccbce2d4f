// Cross sections of the current mesh under the host's ids.

#include <qel/QelTriMesh.h>

#include <algorithm>
#include <cstring>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"

QEL_EXPORT(QelTriMesh, CalculateCrossSection)
QEL_EXPORT(QelTriMesh, GetCrossSection)
QEL_EXPORT(QelTriMesh, ClearCrossSection)
QEL_EXPORT(QelTriMesh, ClearAllCrossSections)
QEL_EXPORT(QelTriMesh, ViewCrossSection)
QEL_EXPORT(QelTriMesh, Debug_SetViewCrossSection)

namespace qtrm {

// Creates what a cross section needs on first use: one calculator for the file, shared by its
// sections, and one section per id. A known id gives back its existing section. The entry owns
// both objects, so the reference is good only until that id is erased or the sections are cleared.
CrossSection& TriMeshFileWithAdditions::GetCrossSection(std::int32_t id) {
  if (!crossSectionCalculator)
    crossSectionCalculator = std::make_unique<CrossSectionCalculator>(file, checker, crossSectionProgress);
  std::unique_ptr<CrossSection>& section = crossSections[id];
  if (!section) section = std::make_unique<CrossSection>(file);
  return *section;
}

}  // namespace qtrm

using qtrm::Library;

extern "C" {

// The four doubles are the two ends of the line, x and y of the first and then of the second. The
// result is kept under the id for GetCrossSection and ViewCrossSection; an id used before has its
// section calculated again.
bool CalculateCrossSection(std::int32_t id, const double* line, QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::FindCurrentTriMeshFileWithAdditions();
    if (!current) return qel::Fail(qel::Site{471});
    if (!line) return qel::Fail("no line");
    // An end that is no number places the line nowhere: the section under the id stays as it was.
    if (!qel::AllFinite(line, 4)) return qel::Fail("an end of the line is not finite");
    // Must follow the checks, because an unknown id gets an entry here, and must precede
    // Calculate, because it also creates the calculator dereferenced below. The entry stays in the
    // map even when the calculation fails.
    qtrm::CrossSection& section = current->GetCrossSection(id);
    qel::RangeStackCallback progress(callback);
    const double cut[4] = {line[0], line[1], line[2], line[3]};
    if (!section.Calculate(cut, progress, *current->crossSectionCalculator)) return qel::Fail(qel::Site{482});
    return true;
  });
}

// Hands out a pointer into the section's own storage, not a copy. The host must not free it, and
// must be done with it before the id is calculated again or cleared, or the file is closed. A
// section without points succeeds with a null pointer and count 0.
bool GetCrossSection(std::int32_t id, const std::uint8_t** points, std::int32_t* count, double* extent) {
  return qel::Guarded(false, [&] {
    qtrm::CrossSection* section = qtrm::FindCurrentCrossSection(id);
    if (!section) return qel::Fail(qel::Site{495});
    if (!points || !count || !extent) return qel::Fail("an output is missing");
    qtrm::CrossSectionCollector::Points& stored = section->collector.GetPoints();
    *points = stored.usedCount > 0 ? stored.Record(0) : nullptr;
    *count = static_cast<std::int32_t>(std::min<std::int64_t>(stored.usedCount, INT32_MAX));
    // The extent needs room for four doubles, in the order min x, min y, max x, max y.
    const qel::TMinMax2d<double>& r = section->collector.GetRange();
    const double e[4] = {r.min.x, r.min.y, r.max.x, r.max.y};
    std::memcpy(extent, e, sizeof e);
    return true;
  });
}

bool ViewCrossSection(std::int32_t id, const double* origin, float lineWidth,
                      const QelTriMesh::TriMeshDrawStyle* style,
                      QelTriMesh::TriMeshViewParameters* parameters) {
  return qel::Guarded(false, [&] {
    // Being declared first, it is destroyed last, so the state is put back on the early failures
    // too.
    qel::ScopedDrawingState keep;  // the host finds its drawing state as it set it
    qtrm::CrossSection* section = qtrm::FindCurrentCrossSection(id);
    if (!section) return qel::Fail(qel::Site{518});
    if (!origin || !style || !parameters) return qel::Fail("no origin or record");
    if (!qel::AllFinite(origin, 3)) return qel::Fail("the view origin is not finite");
    qtrm::TriMeshDrawStyle s;
    qtrm::TriMeshViewParameters p;
    qtrm::TakeViewRecords(*style, *parameters, s, p);
    return section->View({origin[0], origin[1], origin[2]}, s, p, lineWidth);
  });
}

// An id without a section gives false, so clearing the same id twice returns true and then false.
// The file's calculator is kept for later sections.
bool ClearCrossSection(std::int32_t id) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::FindCurrentTriMeshFileWithAdditions();
    if (!current) return qel::Fail(qel::Site{534});
    return current->crossSections.erase(id) > 0;
  });
}

// Reaches every open file, while ClearCrossSection touches the current one alone.
void ClearAllCrossSections() {
  qel::Guarded([&] {
    Library().files.ForEach(
        [](std::int32_t, qtrm::TriMeshFileWithAdditions& entry) { entry.ClearCrossSections(); });
  });
}

}  // extern "C"

extern "C" {

// The line is held by the current file's viewer, so the call fails while that file has none.
bool Debug_SetViewCrossSection(const double* line) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = Library().files.Current();
    if (!current || !current->viewer) return qel::Fail(qel::Site{135});
    if (!line) return qel::Fail("no line");
    std::memcpy(current->viewer->debugLine.data(), line, current->viewer->debugLine.size());
    return true;
  });
}

}  // extern "C"
