/*
 * Does the load-time work that constructing a LibraryEntry triggers, in a fixed order: the log
 * paths first, the stale swap files last.
 */
#include "qellibrary/dllentry/library.h"

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"

namespace qel {

void AttachLibrary(LibraryTraits traits) {
  LogFilePaths();
  SetExportNamespace(traits.exportNamespace);
  if (traits.resetsProgressDefaults) ResetProgressDefaults();
  DeleteStaleSwapFiles();
}

}  // namespace qel
