#include "qellibrary/dllentry/library.h"

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"

namespace qel {

void AttachLibrary(LibraryTraits traits) {
  LogFilePaths();
  if (traits.resetsProgressDefaults) {
    // The progress record's defaults are wired here once the record exists.
  }
  DeleteStaleSwapFiles();
}

}  // namespace qel
