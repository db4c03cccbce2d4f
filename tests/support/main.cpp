#include <dlfcn.h>

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

// A desktop host keeps the system libraries that the libraries pull in loaded for its whole life: fontconfig
// holds its font cache, and the XML and TIFF libraries bring in others with thread-local storage. Unloading
// those with a library would leave the cache unreachable and the leak checker walking freed thread storage.
void KeepSystemLibrariesLoaded() {
  for (const char* name : {"libfontconfig.so.1", "libxerces-c-3.2.so", "libtiff.so.6"})
    dlopen(name, RTLD_NOW | RTLD_NODELETE);
}

}  // namespace

int main(int argc, char** argv) {
  // The data folder must be private before any library code asks for it.
  qel::test::TempDir();
  KeepSystemLibrariesLoaded();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
