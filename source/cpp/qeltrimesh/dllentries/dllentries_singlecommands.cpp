#include <qel/QelTriMesh.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"

static_assert(sizeof(QelTriMesh::TriMeshStatistics) == sizeof(qtrm::TriMeshConstants));
static_assert(sizeof(QelTriMesh::RampColor) == sizeof(qel::RampColor));

QEL_EXPORT(QelTriMesh, IsDataCorrect)
QEL_EXPORT(QelTriMesh, GetTriMeshConstants)
QEL_EXPORT(QelTriMesh, SetSelection)
QEL_EXPORT(QelTriMesh, SetColorRamp)

namespace {

/// Kinds whose points make a polygon shape; the crossing kinds come from their own commands.
bool IsPolygonKind(std::uint8_t kind) {
  return kind == static_cast<std::uint8_t>(qpcd::ShapeKind::None) ||
         kind == static_cast<std::uint8_t>(qpcd::ShapeKind::ScreenPolygon) ||
         kind == static_cast<std::uint8_t>(qpcd::ShapeKind::XyPolygon);
}

/// Applies one selection command to the checker; false when the selection could not be made.
bool ApplySelection(qtrm::TriMeshFile& file, qpcd::SelectionFlagChecker& checker, std::uint8_t kind,
                    const double* points, std::int32_t count, std::uint8_t invert, const double* origin) {
  // Only the screen forms project through the origin; the others may go without one.
  const auto originOf = [&] {
    return origin ? qel::TPoint3d<double>{origin[0], origin[1], origin[2]} : qel::kLibraryViewOrigin;
  };
  if (count >= 3) {
    if (!IsPolygonKind(kind)) return qel::Fail(qel::Site{153}, "not a polygon kind");
    qpcd::Selection::Polygon polygon;
    if (!polygon.Create(count)) return qel::Fail(qel::Site{153});
    for (std::int32_t i = 0; i < count; ++i) polygon[i] = {points[2 * i], points[2 * i + 1]};
    const bool done =
        checker.SelectRange(static_cast<qpcd::ShapeKind>(kind), polygon, invert, file, false, 0, originOf());
    polygon.Free();  // drops a swap file at once
    return done;
  }
  if (count == 2 || count == 1) {
    qtrm::TriMeshConstants figures;
    file.CalculateStatistics(figures);
    const double* r = figures.range;
    const double h = figures.meanHeight;
    if (count == 2 && (kind & 2) != 0) {
      const double d = std::sqrt((r[3] - r[0]) * (r[3] - r[0]) + (r[4] - r[1]) * (r[4] - r[1]) +
                                 (r[5] - r[2]) * (r[5] - r[2]));
      const qel::Quad3d cut({points[0], points[1], h - d}, {points[2], points[3], h - d},
                            {points[2], points[3], h + d}, {points[0], points[1], h + d});
      return checker.SelectCrossed(cut, file);
    }
    if (count == 2) {
      const qel::TPoint2d<double> line[2] = {{points[0], points[1]}, {points[2], points[3]}};
      return checker.SelectCrossedScreen(line, originOf(), file);
    }
    // A flat mesh would give a vertical line of no length, which crosses nothing.
    const double e = std::max(1.0, r[5] - r[2]);
    const qel::TPoint3d<double> line[2] = {{points[0], points[1], h - e}, {points[0], points[1], h + e}};
    return checker.SelectCrossed(line, file);
  }
  if (count == 0 && kind == 0)
    return checker.SelectRange(qpcd::ShapeKind::None, {}, invert, file, false, 0, qel::kLibraryViewOrigin);
  return true;  // any other combination keeps the selection
}

}  // namespace

extern "C" {

bool IsDataCorrect() {
  return qel::Guarded(false, [] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(758);
    return current && current->file.IsDataCorrect();
  });
}

bool GetTriMeshConstants(QelTriMesh::TriMeshStatistics* out) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(42);
    if (!current) return false;
    if (!out) return qel::Fail(qel::Site{42}, "no record to fill");
    qtrm::TriMeshConstants figures;
    current->file.CalculateStatistics(figures);
    std::memcpy(static_cast<void*>(out), &figures, sizeof(figures));
    return true;
  });
}

bool SetSelection(std::uint8_t kind, const double* points, std::int32_t count, std::uint8_t invert,
                  const double* origin) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(153);
    qpcd::SelectionFlagChecker* checker = qtrm::Library().currentChecker;
    if (!current) return false;
    if (!checker) return qel::Fail(qel::Site{153});
    if (count > 0 && !points) return qel::Fail(qel::Site{153}, "no points");
    const bool screenForm =
        (count >= 3 && kind == static_cast<std::uint8_t>(qpcd::ShapeKind::ScreenPolygon)) ||
        (count == 2 && (kind & 2) == 0);
    if (screenForm && !origin) return qel::Fail(qel::Site{153}, "no view origin");
    ApplySelection(current->file, *checker, kind, points, count, invert, origin);
    // The answer is whether anything is selected, not whether the command worked.
    if (checker->selectedRanges.IsEmpty()) return false;
    const qel::TMinMax2d<int>& r = checker->selectedRanges[0];
    return static_cast<std::int64_t>(r.max.x - r.min.x) * (r.max.y - r.min.y) > 0;
  });
}

bool SetColorRamp(std::int32_t index, const QelTriMesh::RampColor* stops, std::int32_t count) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(629);
    if (!current) return false;
    if (count < 0) return qel::Fail(qel::Site{629}, "a negative stop count");
    if (count > 0 && !stops) return qel::Fail(qel::Site{629}, "no stops");
    // No stops: the rainbow at fractions of whatever range it is drawn over.
    const qel::ColorRamp ramp =
        count == 0 ? qel::ColorRamp() : qel::ColorRamp(reinterpret_cast<const qel::RampColor*>(stops), count);
    if (count > 0 && ramp.stops.GetCount() != count) return qel::Fail(qel::Site{629}, "the stops do not fit");
    return current->file.SetColorRamp(index, ramp);
  });
}

}  // extern "C"
