// The edits of the current mesh: points removed and restored, triangles hidden, shown and coloured, spikes
// filtered. Every edit changes the user's only copy in place, and the viewer's buffers are emptied after it
// whether it worked or not: a failed or cancelled edit may have rewritten blocks already.

#include <qel/QelTriMesh.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/pointremover/pointremover.h"

QEL_EXPORT(QelTriMesh, RemoveOrRetrievePoints)

namespace {

/// The current mesh with its viewer and selection; null (logged with `site`) when one of them is missing.
qtrm::TriMeshFileWithAdditions* EditableFile(std::uint32_t site) {
  qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(site);
  if (!current) return nullptr;
  if (!current->viewer || !qtrm::Library().currentChecker) {
    qel::LogError(qel::Site{site});
    return nullptr;
  }
  return current;
}

}  // namespace

extern "C" {

bool RemoveOrRetrievePoints(std::uint8_t mode, QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = EditableFile(352);
    if (!current) return false;
    qel::RangeStackCallback progress(callback);
    qtrm::PointRemover remover(*qtrm::Library().currentChecker, current->file, progress, mode);
    const bool done = remover.Execute();
    current->viewer->ClearBuffers();
    if (!done) return qel::Fail(qel::Site{362});
    return true;
  });
}

}  // extern "C"
