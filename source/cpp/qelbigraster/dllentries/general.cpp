#include <qel/QelBigRaster.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/dllentry/library.h"
#include "qellibrary/globals/mainthread.h"

namespace {

const qel::LibraryEntry entry({.resetsProgressDefaults = true, .exportNamespace = "qras"});

}  // namespace

QEL_EXPORT(QelBigRaster, GetDllVersion)
QEL_EXPORT(QelBigRaster, SetAsMainThread)

extern "C" {

void GetDllVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build,
                   std::uint32_t* revision) {
  if (major) *major = 1;
  if (minor) *minor = 1;
  if (build) *build = 0;
  if (revision) *revision = 2;
}

void SetAsMainThread() { qel::SetAsMainThread(); }

}  // extern "C"
