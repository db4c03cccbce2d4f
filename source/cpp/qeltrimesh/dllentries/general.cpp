/*
 * Covers the calls that concern the library as a whole: version, message language and main thread.
 */
#include <qel/QelTriMesh.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/dllentry/library.h"
#include "qellibrary/globals/mainthread.h"
#include "qellibrary/text/text.h"

namespace {

// Constructed when the library is loaded, before the host can call an entry.
const qel::LibraryEntry entry({.resetsProgressDefaults = true, .exportNamespace = "qtrm"});

}  // namespace

QEL_EXPORT(QelTriMesh, GetDllVersion)
QEL_EXPORT(QelTriMesh, SetLanguage)
QEL_EXPORT(QelTriMesh, SetAsMainThread)

extern "C" {

// Null pointers are skipped, so a host may ask for single parts of 0.9.7.
void GetDllVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build) {
  if (major) *major = 0;
  if (minor) *minor = 9;
  if (build) *build = 7;
}

bool SetLanguage(const wchar_t* tag) {
  return qel::Guarded(false, [&] { return qel::SetMessageLanguage(tag ? tag : L""); });
}

void SetAsMainThread() { qel::SetAsMainThread(); }

}  // extern "C"
