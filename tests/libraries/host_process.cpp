// What the test host keeps loaded for the whole process, as a desktop host does.

#include <dlfcn.h>

namespace {

// Fontconfig keeps a process-wide font cache once the exporter has looked fonts up for labels. A host that
// has fontconfig loaded itself keeps that cache reachable; without it, unloading the exporter would leave the
// cache behind as unreachable memory.
[[maybe_unused]] void* const keptFontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NODELETE);

}  // namespace
