// TestFunction: the developer's check images and triangle edits, chosen by a number.

#include <qel/QelTriMesh.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/debugimagetests.h"
#include "qeltrimesh/processing/trianglechecker.h"

QEL_EXPORT(QelTriMesh, TestFunction)

extern "C" {

// Selectors 0 to 2 run one of the check walks and 3 to 6 a triangle edit, both over the selected
// blocks of the current mesh. The second argument is ignored.
bool TestFunction(std::int32_t selector, std::int32_t, QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qtrm::TriMeshFileWithAdditions* current = qtrm::Library().files.Current();
    qpcd::SelectionFlagChecker* checker = qtrm::Library().currentChecker;
    if (!current || !checker) return qel::Fail(qel::Site{28});
    if (selector < 0 || selector > 6) return false;
    qel::RangeStackCallback progress(callback);
    qtrm::TriMeshFile& file = current->file;
    switch (selector) {
      case 0:
        return qtrm::TestEdges(*checker, file, progress).ExecuteSelectedBlocks();
      case 1:
        return qtrm::TestDart(*checker, file, progress).ExecuteSelectedBlocks();
      case 2:
        return qtrm::TestPoints(*checker, file, progress).ExecuteSelectedBlocks();
      default:
        break;
    }
    // Selectors 3 to 6 become triangle modes 0 to 3, so 5 gives mode 2. The range check and the
    // returns in the switch keep the difference from going negative.
    const auto mode = static_cast<std::uint8_t>(selector - 3);
    qtrm::TriangleChecker edit(*checker, file, mode, 1, progress, {0, 0, 255});
    if (!edit.ExecuteSelectedBlocks()) return false;
    // Buffers filled before the edit still hold the old triangles. The check walks have returned
    // by now and leave the buffers alone.
    if (current->viewer) current->viewer->ClearBuffers();
    return true;
  });
}

}  // extern "C"
