/*
 * Holds one current point-cloud file and one current checker for the host, in a record built at
 * first use. The setters discard the old object before making the new one, so a file that fails to
 * open leaves none current. The getters lend raw pointers: the record keeps ownership, and the
 * next call of the matching setter destroys the object.
 */
#include "qelpointcloud/currentdata.h"

#include <qel/QelPointCloud.h>

#include <cstring>
#include <memory>
#include <string>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/dllentry/library.h"
#include "qellibrary/log/log.h"

namespace {

const qel::LibraryEntry entry({.resetsProgressDefaults = false, .exportNamespace = "qpcd"});

/// What the host has made current. Built at the first call, after the log paths, so that closing a file
/// the host left open at unload may still log.
struct HostState {
  // Declared for its initialiser alone: it runs LogFilePaths before this record is complete, and
  // statics are destroyed in reverse order of completion.
  const bool logsBuilt = !qel::LogFilePaths().empty();
  std::unique_ptr<qpcd::QpcdFile> file;
  std::unique_ptr<qpcd::SelectionFlagChecker> checker;
};

HostState& State() {
  static HostState state;
  return state;
}

}  // namespace

// Guards the memcpy in SetCurrentChecker. Only the size is compared, so the field order must be
// kept equal by hand.
static_assert(sizeof(QelPointCloud::ActivePointQualifier) == sizeof(qpcd::ActivePointQualifier));

QEL_EXPORT(QelPointCloud, SetCurrentQpcdFile)
QEL_EXPORT(QelPointCloud, SetCurrentChecker)
QEL_EXPORT(QelPointCloud, GetCurrentQpcdFile)
QEL_EXPORT(QelPointCloud, GetCurrentChecker)

extern "C" {

bool SetCurrentQpcdFile(const wchar_t* path) {
  return qel::Guarded(false, [&] {
    HostState& state = State();
    state.file.reset();
    // A null or empty path means close, which succeeds.
    if (!path || !*path) return true;
    auto file = std::make_unique<qpcd::QpcdFile>();
    if (!file->Open(path)) return qel::Fail("the point-cloud file cannot be opened");
    state.file = std::move(file);
    return true;
  });
}

void SetCurrentChecker(const QelPointCloud::ActivePointQualifier* qualifier) {
  qel::Guarded([&] {
    HostState& state = State();
    state.checker.reset();
    if (!qualifier) return;
    auto checker = std::make_unique<qpcd::SelectionFlagChecker>();
    std::memcpy(static_cast<void*>(&checker->qualifier), qualifier, sizeof(checker->qualifier));
    state.checker = std::move(checker);
  });
}

qpcd::QpcdFile* GetCurrentQpcdFile() {
  return qel::Guarded(static_cast<qpcd::QpcdFile*>(nullptr), [] { return State().file.get(); });
}

qpcd::SelectionFlagChecker* GetCurrentChecker() {
  return qel::Guarded(static_cast<qpcd::SelectionFlagChecker*>(nullptr),
                      [] { return State().checker.get(); });
}

}  // extern "C"
