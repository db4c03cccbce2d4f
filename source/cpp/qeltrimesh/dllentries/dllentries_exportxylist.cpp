// ExportDataFromXyList: the mesh read at the host's listed positions, written like ExportData.

#include <qel/QelTriMesh.h>

#include <string>

#include "platform/platform.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/pointexporter/xylistpointexporter.h"

QEL_EXPORT(QelTriMesh, ExportDataFromXyList)

extern "C" {

bool ExportDataFromXyList(const wchar_t* listPath, QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFile(qel::Site{47});
    if (!current) return false;
    // Fixed here: the list is read for each output, and its sorted copies go beside it, wherever the host's
    // current folder is by then.
    const std::wstring list = qel::platform::AbsolutePath(listPath ? listPath : L"");
    if (!qtrm::PointOutputsAllowed(qtrm::OpenFilesGuard().Keep(list, "the list of positions"))) return false;
    qel::RangeStackCallback progress(callback);
    qtrm::XyListPointExporter exporter(current->file, progress, qtrm::Library().exportParameters, list);
    return exporter.Execute();
  });
}

}  // extern "C"
