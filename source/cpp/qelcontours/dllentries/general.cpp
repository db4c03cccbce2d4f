/*
 * Answers a host's questions about the QelContours library itself: its version as fixed numbers,
 * and its message language and main thread by handing the call to the shared qel code.
 */
#include <qel/QelContours.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/dllentry/library.h"
#include "qellibrary/globals/mainthread.h"
#include "qellibrary/text/text.h"

namespace {

const qel::LibraryEntry entry({.resetsProgressDefaults = true, .exportNamespace = "qctr"});

}  // namespace

QEL_EXPORT(QelContours, GetDllVersion)
QEL_EXPORT(QelContours, SetLanguage)
QEL_EXPORT(QelContours, SetAsMainThread)

extern "C" {

void GetDllVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build) {
  if (major) *major = 1;
  if (minor) *minor = 0;
  if (build) *build = 5;
}

bool SetLanguage(const wchar_t* tag) {
  // A null tag is passed on as an empty string, and false is the result handed to Guarded as its
  // fallback.
  return qel::Guarded(false, [&] { return qel::SetMessageLanguage(tag ? tag : L""); });
}

void SetAsMainThread() { qel::SetAsMainThread(); }

}  // extern "C"
