#include <qel/QelTriMesh.h>

#include <cstring>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"

static_assert(sizeof(QelTriMesh::TriMeshStatistics) == sizeof(qtrm::TriMeshConstants));

QEL_EXPORT(QelTriMesh, IsDataCorrect)
QEL_EXPORT(QelTriMesh, GetTriMeshConstants)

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

}  // extern "C"
