// Vertex arrays drawn with glDrawArrays, in pieces small enough for a GLsizei vertex count. With buffer
// objects each piece is streamed into one buffer that grows to the largest piece; without them the arrays
// are drawn from the caller's memory.
#include <GL/glew.h>

#include "qelpointcloud/vbo.h"

#include <algorithm>

#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glbuffers.h"

namespace qel {
namespace {

/// Primitives drawn by one glDrawArrays.
constexpr std::uint64_t kPiecePrimitives = 1u << 22;
/// The most that Allocate reserves ahead; a larger set grows the buffer piece by piece.
constexpr std::uint64_t kLargestReservation = 256u << 20;

// How one array is laid out; `bytes` is the size of one component. An array that is off has stride
// 0 and takes no room in the buffer.
struct ArrayFormat {
  bool on = false;
  std::int32_t components = 0;
  GLenum type = 0;
  std::int32_t bytes = 0;

  // Bytes per primitive, not per vertex: three 4-byte components make 36 bytes for a triangle.
  std::uint64_t Stride(int verticesPerPrimitive) const {
    return on ? std::uint64_t(components) * std::uint64_t(bytes) * std::uint64_t(verticesPerPrimitive) : 0;
  }
  bool Valid() const { return !on || (components > 0 && bytes > 0); }
};

// The one drawing state behind the Vbo calls, kept without a lock. `bound` spans Bind to UnBind
// and `initialized` spans InitializeArrays to Deinitialize; ViewArrays may run repeatedly in
// between.
struct DrawState {
  bool bound = false;
  bool initialized = false;
  GLenum primitive = GL_TRIANGLES;
  int verticesPerPrimitive = 3;
  ArrayFormat vertex, normal, color, texcoord;
  ITexture* texture = nullptr;
  bool textureWasEnabled = false;
  /// The stream buffer: made at the first Bind with buffer objects and kept for the library's life, since
  /// no context need be current when the library is unloaded.
  GLuint buffer = 0;
  // Bytes given to the last glBufferData. Reserve relies on it to skip calls, so it must follow
  // each change of `buffer`.
  std::uint64_t capacity = 0;
};

DrawState& State() {
  static DrawState state;
  return state;
}

// 0 marks a primitive that is refused. Strips and fans fall there: the arrays are cut into pieces
// between primitives, which works only when primitives share no vertices.
int VerticesPerPrimitive(std::uint32_t primitive) {
  switch (primitive) {
    case GL_POINTS:
      return 1;
    case GL_LINES:
      return 2;
    case GL_TRIANGLES:
      return 3;
    case GL_QUADS:
      return 4;
    default:
      return 0;
  }
}

/// Grows the stream buffer to hold `bytes`; the buffer must be bound.
void Reserve(DrawState& s, std::uint64_t bytes) {
  if (bytes <= s.capacity) return;
  // Passing null gives new storage and drops the old contents, so Reserve must come before the
  // uploads of a piece.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
  s.capacity = bytes;
}

/// One piece of `count` primitives starting at the given array addresses.
void DrawPiece(DrawState& s, bool streamed, std::uint64_t count, const char* vertices, const char* normals,
               const char* colors, const char* texcoords) {
  const int n = s.verticesPerPrimitive;
  const char* at[4] = {vertices, normals, colors, texcoords};
  const ArrayFormat* formats[4] = {&s.vertex, &s.normal, &s.color, &s.texcoord};
  if (streamed) {
    // The arrays are laid end to end. For 1000 triangles with 36-byte positions, 36-byte normals
    // and 9-byte colours the offsets are 0, 36000 and 72000, and the total is 81000.
    std::uint64_t offsets[4] = {};
    std::uint64_t total = 0;
    for (int i = 0; i < 4; ++i) {
      offsets[i] = total;
      total += formats[i]->Stride(n) * count;
    }
    Reserve(s, total);
    for (int i = 0; i < 4; ++i) {
      if (!formats[i]->on) continue;
      glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(offsets[i]),
                      static_cast<GLsizeiptr>(formats[i]->Stride(n) * count), at[i]);
      // NOLINTNEXTLINE(performance-no-int-to-ptr): with a bound buffer, OpenGL takes its offsets as pointers.
      at[i] = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(offsets[i]));
    }
  }
  // Set for each piece, after the upload: OpenGL notes the buffer bound at this moment and reads
  // the pointer as an offset or as an address accordingly. Stride 0 means tightly packed.
  glVertexPointer(s.vertex.components, s.vertex.type, 0, at[0]);
  if (s.normal.on) glNormalPointer(s.normal.type, 0, at[1]);
  if (s.color.on) glColorPointer(s.color.components, s.color.type, 0, at[2]);
  if (s.texcoord.on) glTexCoordPointer(s.texcoord.components, s.texcoord.type, 0, at[3]);
  // The largest piece, 4194304 quads, is 16777216 vertices, which a GLsizei holds.
  glDrawArrays(s.primitive, 0, static_cast<GLsizei>(count * std::uint64_t(n)));
}

}  // namespace

bool Vbo::Bind() {
  DrawState& s = State();
  // A repeated Bind pushes nothing, so a single UnBind balances the attribute stack.
  if (s.bound) return true;
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  if (HasGlGenBuffers) {
    if (s.buffer == 0) {
      glGenBuffers(1, &s.buffer);
      // A new buffer name has no storage yet, so the first Reserve must allocate.
      s.capacity = 0;
    }
    glBindBuffer(GL_ARRAY_BUFFER, s.buffer);
  }
  s.bound = true;
  return true;
}

bool Vbo::Allocate(std::uint64_t bytes) {
  DrawState& s = State();
  // Does nothing before Bind. A request above 256 MiB is cut, not refused; DrawPiece grows the
  // buffer when a piece needs more.
  if (HasGlGenBuffers && s.bound) Reserve(s, std::min(bytes, kLargestReservation));
  return true;
}

bool Vbo::InitializeArrays(std::uint32_t primitive, const QRGB& color, std::int32_t vertexComponents,
                           std::uint32_t vertexType, std::int32_t vertexBytes, bool normals,
                           std::uint32_t normalType, std::int32_t normalBytes, bool colors,
                           std::int32_t colorComponents, std::uint32_t colorType, std::int32_t colorBytes,
                           bool texcoords, std::int32_t texcoordComponents, std::uint32_t texcoordType,
                           std::int32_t texcoordBytes, ITexture* texture) {
  DrawState& s = State();
  // Cleared first, so that after a refused description ViewArrays fails instead of drawing with
  // the former one.
  s.initialized = false;
  const int n = VerticesPerPrimitive(primitive);
  if (n == 0) return Fail("unknown primitive");
  const ArrayFormat vertex{true, vertexComponents, vertexType, vertexBytes};
  const ArrayFormat normal{normals, 3, normalType, normalBytes};
  const ArrayFormat colour{colors, colorComponents, colorType, colorBytes};
  const ArrayFormat texcoord{texcoords, texcoordComponents, texcoordType, texcoordBytes};
  // The checks come before the first OpenGL call, so a refusal enables no array.
  if (!vertex.Valid() || !normal.Valid() || !colour.Valid() || !texcoord.Valid())
    return Fail("an array without components or bytes");
  if (texcoords && !texture) return Fail("texture coordinates without a texture");

  s.primitive = primitive;
  s.verticesPerPrimitive = n;
  s.vertex = vertex;
  s.normal = normal;
  s.color = colour;
  s.texcoord = texcoord;
  // Borrowed: the texture must live until Deinitialize has unbound it.
  s.texture = texcoords ? texture : nullptr;
  glEnableClientState(GL_VERTEX_ARRAY);
  if (normals) glEnableClientState(GL_NORMAL_ARRAY);
  if (colors) {
    glEnableClientState(GL_COLOR_ARRAY);
  } else {
    // Without a colour array OpenGL draws with the current colour, which stays changed afterwards.
    glColor3ub(color.red, color.green, color.blue);
  }
  if (s.texture) {
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // Read before glEnable, so that Deinitialize turns texturing off only if it was off before.
    s.textureWasEnabled = glIsEnabled(GL_TEXTURE_2D) == GL_TRUE;
    glEnable(GL_TEXTURE_2D);
    s.texture->Bind();
  }
  s.initialized = true;
  return true;
}

bool Vbo::ViewArrays(std::uint64_t count, const char* vertices, const char* normals, const char* colors,
                     const char* texcoords) {
  DrawState& s = State();
  if (!s.initialized) return Fail("no arrays described");
  // Comes before the pointer test, so an empty set may pass null arrays.
  if (count == 0) return true;
  if (!vertices || (s.normal.on && !normals) || (s.color.on && !colors) || (s.texcoord.on && !texcoords))
    return Fail("an array that is on has no data");
  const bool streamed = HasGlGenBuffers && s.bound;
  // With a buffer left bound, OpenGL would take the caller's addresses for offsets into it.
  if (HasGlGenBuffers && !streamed) glBindBuffer(GL_ARRAY_BUFFER, 0);
  const int n = s.verticesPerPrimitive;
  for (std::uint64_t done = 0; done < count;) {
    // 5000000 primitives are drawn as 4194304 and then 805696.
    const std::uint64_t piece = std::min(kPiecePrimitives, count - done);
    // Null stays null, without pointer arithmetic on it; an array that is off does not advance,
    // since its stride is 0.
    auto At = [&](const char* base, const ArrayFormat& f) { return base ? base + f.Stride(n) * done : base; };
    DrawPiece(s, streamed, piece, At(vertices, s.vertex), At(normals, s.normal), At(colors, s.color),
              At(texcoords, s.texcoord));
    done += piece;
  }
  return true;
}

bool Vbo::Deinitialize() {
  DrawState& s = State();
  if (!s.initialized) return Fail("no arrays described");
  glDisableClientState(GL_VERTEX_ARRAY);
  // The formats kept by InitializeArrays tell which arrays it enabled, so they must not change
  // before this point.
  if (s.normal.on) glDisableClientState(GL_NORMAL_ARRAY);
  if (s.color.on) glDisableClientState(GL_COLOR_ARRAY);
  if (s.texture) {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    s.texture->Unbind();
    if (!s.textureWasEnabled) glDisable(GL_TEXTURE_2D);
    s.texture = nullptr;
  }
  s.initialized = false;
  return true;
}

bool Vbo::UnBind() {
  DrawState& s = State();
  if (!s.bound) return true;
  if (HasGlGenBuffers) glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Brings back the client array state that Bind pushed. The buffer and its capacity are kept for
  // the next Bind.
  glPopClientAttrib();
  s.bound = false;
  return true;
}

}  // namespace qel
