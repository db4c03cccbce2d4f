/*
 * Entry points that work across the open mesh files, or on two of them named by id, instead of on
 * the current one. The viewer calls go through ForEachViewer, which passes over entries that have
 * no viewer. The memory budget and the used total sit in one record of the library object:
 * SetViewerBufferSize writes the budget, and GetViewStatistics reports both ahead of the viewers'
 * own text. Compare touches no viewer; it looks both files up and hands them to the comparer of
 * the point-cloud library.
 */
#include <qel/QelTriMesh.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/functions/filecomparer.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"

QEL_EXPORT(QelTriMesh, SetViewerBufferSize)
QEL_EXPORT(QelTriMesh, ViewerClearBuffers)
QEL_EXPORT(QelTriMesh, ViewerRemoveRedundantData)
QEL_EXPORT(QelTriMesh, SetViewTestParameters)
QEL_EXPORT(QelTriMesh, GetViewStatistics)
QEL_EXPORT(QelTriMesh, Compare)

using qtrm::Library;

namespace {

/// Calls f(viewer) for every open file's viewer, in id order.
template <class F>
void ForEachViewer(F&& f) {
  Library().files.ForEach([&](std::int32_t, qtrm::TriMeshFileWithAdditions& entry) {
    if (entry.viewer) f(*entry.viewer);
  });
}

}  // namespace

extern "C" {

void SetViewerBufferSize(std::uint64_t bytes) {
  qel::Guarded([&] {
    // The budget is kept as a signed 64-bit count, so a larger request is cut to 2^63 - 1. An
    // argument of 2^64 - 1 gives that maximum, where a plain cast would give -1.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    Library().viewerMemory.budget = static_cast<std::int64_t>(std::min(bytes, most));
  });
}

void ViewerClearBuffers() {
  qel::Guarded([] { ForEachViewer([](qtrm::TriMeshViewer& v) { v.ClearBuffers(); }); });
}

void ViewerRemoveRedundantData() {
  qel::Guarded([] { ForEachViewer([](qtrm::TriMeshViewer& v) { v.RemoveRedundantData(); }); });
}

void SetViewTestParameters(const double* record) {
  qel::Guarded([&] {
    if (!record) return;
    ForEachViewer([&](qtrm::TriMeshViewer& v) { v.SetTestParameters(record); });
  });
}

bool GetViewStatistics(wchar_t* out, std::int32_t capacity) {
  return qel::Guarded(false, [&] {
    const qpcd::ViewerMemory& memory = Library().viewerMemory;
    std::wstring text =
        qel::MemoryStatisticsText(memory.used, memory.budget, L"TriMesh", Library().files.Count());
    // The viewers append to the library's totals, so the full length is known only after this
    // loop. Until the checks below have passed, nothing is written to the host's buffer.
    ForEachViewer([&](const qtrm::TriMeshViewer& v) { text += v.WriteStatistics(); });
    if (capacity < 0 || text.size() > static_cast<std::size_t>(capacity)) return qel::Fail(qel::Site{78});
    if (!out) return qel::Fail("no text buffer");
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
    return true;
  });
}

bool Compare(std::int32_t id1, std::int32_t id2, const wchar_t* reportPath,
             QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* a = qtrm::FindTriMeshFileByID(id1);
    qtrm::TriMeshFileWithAdditions* b = qtrm::FindTriMeshFileByID(id2);
    if (!a || !b) return qel::Fail(qel::Site{100});
    const std::wstring report = qel::platform::AbsolutePath(reportPath ? reportPath : L"");
    // The guard is asked only when the host names a report, and it judges the same absolute path
    // that the comparer then gets.
    if (reportPath && !qtrm::OpenFilesGuard().Allows(report)) return false;
    qel::RangeStackCallback progress(callback);
    return qpcd::FileComparer::Compare(a->file, b->file, report, progress);
  });
}

}  // extern "C"
