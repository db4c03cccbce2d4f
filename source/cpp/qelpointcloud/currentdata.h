#pragma once
// The host's current point-cloud data as the mesh library reaches it: two exports of QelPointCloud, bound
// when the mesh library is loaded. Both objects belong to QelPointCloud and are built from the same
// block-file headers as the caller's own copy, so the caller may use their fields and operations directly.

#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

extern "C" {
/// The host's current point-cloud file; null when none is open.
[[gnu::visibility("default")]] qpcd::QpcdFile* GetCurrentQpcdFile();
/// The host's current point checker; null when none is set.
[[gnu::visibility("default")]] qpcd::SelectionFlagChecker* GetCurrentChecker();
}
