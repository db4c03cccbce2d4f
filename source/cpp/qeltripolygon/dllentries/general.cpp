#include <qel/QelTriPolygon.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include <new>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/dllentry/library.h"
#include "qellibrary/globals/mainthread.h"
#include "qellibrary/text/text.h"

namespace {

const qel::LibraryEntry entry({.resetsProgressDefaults = true, .exportNamespace = "qtrp"});

// The walks' worker threads wait in oneTBB's code. A host that unloads this library may unload oneTBB with
// it, so the workers must have ended by then; when the host keeps them busy itself, it keeps oneTBB too.
struct WorkerThreads {
  tbb::task_scheduler_handle handle{tbb::attach{}};
  ~WorkerThreads() { tbb::finalize(handle, std::nothrow); }
};
WorkerThreads workers;

}  // namespace

QEL_EXPORT(QelTriPolygon, GetDllVersion)
QEL_EXPORT(QelTriPolygon, SetLanguage)
QEL_EXPORT(QelTriPolygon, SetAsMainThread)

extern "C" {

void GetDllVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build) {
  if (major) *major = 0;
  if (minor) *minor = 1;
  if (build) *build = 1;
}

bool SetLanguage(const wchar_t* tag) {
  return qel::Guarded(false, [&] { return qel::SetMessageLanguage(tag ? tag : L""); });
}

void SetAsMainThread() { qel::SetAsMainThread(); }

}  // extern "C"
