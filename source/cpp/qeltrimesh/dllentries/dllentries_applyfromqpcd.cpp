// ApplyFromQpcd: the host's filter on the flags of its current point cloud, carried over to the current mesh.
#include <qel/QelTriMesh.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qelpointcloud/currentdata.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/qpcdapplier/qpcdapplier.h"

QEL_EXPORT(QelTriMesh, ApplyFromQpcd)

extern "C" {

bool ApplyFromQpcd(QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::Library().files.Current();
    qpcd::SelectionFlagChecker* checker = qtrm::Library().currentChecker;
    if (!current || !checker) return qel::Fail(qel::Site{736});
    qel::RangeStackCallback progress(callback);
    // The host library is asked once each, checker first, before the walk starts.
    const qpcd::SelectionFlagChecker* cloudChecker = GetCurrentChecker();
    qpcd::QpcdFile* cloud = GetCurrentQpcdFile();
    qtrm::QpcdApplier applier(*checker, current->file, progress, cloudChecker, cloud);
    const bool applied = applier.ExecuteSelectedBlocks();
    // Even a failed or cancelled walk may have rewritten blocks: the viewer reads them afresh.
    qtrm::FinishEdit(*current);
    if (!applied) return qel::Fail(qel::Site{745});
    return true;
  });
}

}  // extern "C"
