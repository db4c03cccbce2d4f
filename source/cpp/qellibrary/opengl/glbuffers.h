#pragma once
// Whether OpenGL buffer objects can be used, decided once when the library is loaded.

namespace qel {

/// True when GLEW's glGenBuffers entry point was already set when this library was loaded, that is when the
/// host had initialised GLEW before loading it. The library never initialises GLEW and never asks again: a
/// host that initialises GLEW later gets client-side vertex arrays for the life of the library.
extern const bool HasGlGenBuffers;

}  // namespace qel
