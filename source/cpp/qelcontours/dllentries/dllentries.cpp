// The library's open contour files, its current file and the contour-file maker, and the exports that work
// on them. Nothing below this folder reads library state.

#include <qel/QelContours.h>

#include <memory>
#include <string>
#include <vector>

#include "qelcontours/classes/qctrfilemaker.h"
#include "qelcontours/classes/qctrfilereader.h"
#include "qellibrary/dllentry/fileregistry.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"

namespace qctr {
namespace {

/// Bytes that the viewers of all open files may buffer together.
struct MemoryBudget {
  std::uint64_t used = 0;
  std::uint64_t limit = 524288000;
};

/// One open contour file.
struct QctrFileWithAdditions {
  explicit QctrFileWithAdditions(MemoryBudget& budget) : budget(&budget) {}

  MemoryBudget* budget;
  QctrFileReader file;
};

using Registry = qel::FileRegistry<QctrFileWithAdditions, std::uint32_t>;

/// Built at the first export call, after the log paths, and so destroyed before them.
struct LibraryState {
  MemoryBudget budget;
  Registry files;
  QctrFileMaker maker;
};

LibraryState& Library() {
  static LibraryState state;
  return state;
}

std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

/// The entry open under `id`, logged when there is none.
QctrFileWithAdditions* Select(std::uint32_t id) {
  if (id == Registry::kNoId) {
    qel::LogError(qel::Site{578});
    return nullptr;
  }
  QctrFileWithAdditions* entry = Library().files.Find(id);
  if (!entry) qel::LogError(qel::Site{584});
  return entry;
}

}  // namespace
}  // namespace qctr

QEL_EXPORT(QelContours, MakeQctr_Initialize)
QEL_EXPORT(QelContours, MakeQctr_AddRoute)
QEL_EXPORT(QelContours, MakeQctr_Finalize)
QEL_EXPORT(QelContours, OpenQctrFile)
QEL_EXPORT(QelContours, CloseQctrFile)
QEL_EXPORT(QelContours, SelectQctrFile)
QEL_EXPORT(QelContours, GetSelectedQctrId)
QEL_EXPORT(QelContours, GetQctrConstants)

using qctr::Library;

extern "C" {

bool MakeQctr_Initialize(const wchar_t* path, const double* levels, std::int32_t levelCount,
                         const QelContours::QctrCollectionParameters* parameters,
                         QelContours::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    std::vector<double> copied;
    if (levelCount > 0) {
      if (!levels) return qel::Fail("no levels");
      copied.assign(levels, levels + levelCount);
    }
    qpcd::FilterParameters filter;
    if (parameters) {
      filter.flags = parameters->flags;
      filter.minimumLength = parameters->minimumLength;
      filter.distance = parameters->distance;
      filter.minimumAngle = parameters->minimumAngle;
      filter.maximumAngle = parameters->maximumAngle;
    }
    qel::RangeStackCallback progress(callback);
    return Library().maker.Initialize(qctr::Text(path), filter, copied, &progress);
  });
}

bool MakeQctr_AddRoute(const QelContours::Point2d* points, std::int32_t count, std::uint32_t level,
                       std::uint8_t closed) {
  return qel::Guarded(false, [&] {
    if (count > 0 && !points) return qel::Fail("no points");
    std::vector<qel::TPoint2d<double>> route;
    for (std::int32_t i = 0; i < count; ++i) route.push_back({points[i].x, points[i].y});
    return Library().maker.AddRoute(route, level, closed != 0);
  });
}

bool MakeQctr_Finalize(QelContours::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qel::RangeStackCallback progress(callback);
    return Library().maker.Finalize(&progress);
  });
}

std::uint32_t OpenQctrFile(const wchar_t* path) {
  return qel::Guarded(qctr::Registry::kNoId, [&] {
    auto entry = std::make_unique<qctr::QctrFileWithAdditions>(Library().budget);
    if (!entry->file.Open(qctr::Text(path))) entry.reset();
    return Library().files.Add(std::move(entry));
  });
}

bool CloseQctrFile(std::int32_t id) {
  return qel::Guarded(false, [&] {
    if (!Library().files.Close(static_cast<std::uint32_t>(id))) return qel::Fail(qel::Site{125});
    return true;
  });
}

bool SelectQctrFile(std::uint32_t id) {
  return qel::Guarded(false, [&] { return qctr::Select(id) && Library().files.Select(id); });
}

std::uint32_t GetSelectedQctrId() {
  return qel::Guarded(qctr::Registry::kNoId, [] { return Library().files.CurrentId(); });
}

bool GetQctrConstants(QelContours::QctrConstants* out) {
  return qel::Guarded(false, [&] {
    const qctr::QctrFileWithAdditions* current = Library().files.Current();
    if (!current) return qel::Fail(qel::Site{350});
    if (!out) return qel::Fail("no record");
    *out = current->file.GetConstants();
    return true;
  });
}

}  // extern "C"
