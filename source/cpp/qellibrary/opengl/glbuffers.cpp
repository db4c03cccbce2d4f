#include "qellibrary/opengl/glbuffers.h"

#include <GL/glew.h>

namespace qel {

// Runs during the library's static initialisation, before any export can be called.
const bool HasGlGenBuffers = __glewGenBuffers != nullptr;

}  // namespace qel
