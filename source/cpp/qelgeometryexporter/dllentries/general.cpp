/*
 * Gives hosts the version of QelGeometryExporter and a way to choose its message language; neither
 * call touches the geometry store.
 */
#include <qel/QelGeometryExporter.h>

#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/dllentry/library.h"
#include "qellibrary/text/text.h"

namespace {

const qel::LibraryEntry entry({.resetsProgressDefaults = false, .exportNamespace = "qge"});

}  // namespace

QEL_EXPORT(QelGeometryExporter, GetDllVersion)
QEL_EXPORT(QelGeometryExporter, SetLanguage)

extern "C" {

void GetDllVersion(std::uint32_t* major, std::uint32_t* minor, std::uint32_t* build) {
  // Each pointer is tested on its own, so a host may pass null for any part it does not want.
  if (major) *major = 1;
  if (minor) *minor = 1;
  if (build) *build = 0;
}

bool SetLanguage(const wchar_t* tag) {
  return qel::Guarded(false, [&] { return qel::SetMessageLanguage(tag ? tag : L""); });
}

}  // extern "C"
