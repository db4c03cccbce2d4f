#pragma once
// qel::Vbo: the vertex-array drawing of the host's point-cloud library, as the tri-polygon viewer calls it.
// One draw is Bind, then per array set Allocate, InitializeArrays, ViewArrays and Deinitialize, and last
// UnBind:
//
//   qel::Vbo::Bind();
//   qel::Vbo::Allocate(bytes);
//   if (!qel::Vbo::InitializeArrays(GL_TRIANGLES, color, 3, GL_FLOAT, 4, true, GL_BYTE, 1, ...)) return
//   false; if (!qel::Vbo::ViewArrays(triangles, vertices, normals, colors, texcoords)) return false; if
//   (!qel::Vbo::Deinitialize()) return false; qel::Vbo::UnBind();
//
// The arrays hold, per primitive, the values of its vertices one after another. The calls draw in the
// current OpenGL context, on its thread; with buffer objects (the host initialised GLEW before loading the
// library) the arrays go through one stream buffer, else they are drawn from the caller's memory. The class
// lives in the shared library QelPointCloud; its six members are that library's C++ exports.

#include <GL/gl.h>

#include <cstdint>

#include "qellibrary/coloring/color.h"
#include "qellibrary/opengl/ramptexture.h"

namespace qel {

class [[gnu::visibility("default")]] Vbo {
 public:
  /// Saves the client array state for UnBind and, with buffer objects, binds the stream buffer. True.
  static bool Bind();
  /// Reserves the byte total of the next set's arrays. False when the buffer store cannot be sized.
  static bool Allocate(std::uint64_t bytes);
  /// Describes the next set: the primitive, the colour used when colours are off, and per array whether it
  /// is on, its component count, OpenGL type and bytes per component (normals always have three
  /// components). The texture is bound only when texture coordinates are on. False for an unknown primitive,
  /// a component count or size below 1 in an array that is on, or texture coordinates without a texture.
  static bool InitializeArrays(std::uint32_t primitive, const QRGB& color, std::int32_t vertexComponents,
                               std::uint32_t vertexType, std::int32_t vertexBytes, bool normals,
                               std::uint32_t normalType, std::int32_t normalBytes, bool colors,
                               std::int32_t colorComponents, std::uint32_t colorType, std::int32_t colorBytes,
                               bool texcoords, std::int32_t texcoordComponents, std::uint32_t texcoordType,
                               std::int32_t texcoordBytes, ITexture* texture);
  /// Draws `count` primitives of the described set. Count 0 draws nothing and is true. False without an
  /// InitializeArrays before it, or for a null array that is on.
  static bool ViewArrays(std::uint64_t count, const char* vertices, const char* normals, const char* colors,
                         const char* texcoords);
  /// Switches the set's arrays off and releases its texture. False without an InitializeArrays before it.
  static bool Deinitialize();
  /// Restores the client array state saved by Bind and unbinds the stream buffer. True.
  static bool UnBind();
};

}  // namespace qel
