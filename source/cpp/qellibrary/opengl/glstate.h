#pragma once
// The fixed-function OpenGL state that viewers touch in the host's context: capabilities switched through a
// guard that puts them back, and the blend modes by number. Every call goes straight to OpenGL in the current
// context and must run on the thread that owns it; nothing here checks OpenGL errors.

#include <GL/gl.h>

#include <cstdint>
#include <map>

namespace qel {

/// Switches OpenGL capabilities on and off and remembers how it found each one, so that a viewer can hand
/// the host its state back after drawing.
///
///   glState.Set(GL_DEPTH_TEST, false);
///   ... draw ...
///   glState.RestoreAll();            // the host finds GL_DEPTH_TEST as it left it
class GlEnableSafe {
 public:
  GlEnableSafe() = default;
  /// RestoreAll. An empty guard makes no OpenGL call, so it may be destroyed without a current context.
  virtual ~GlEnableSafe();
  GlEnableSafe(const GlEnableSafe&) = delete;
  GlEnableSafe& operator=(const GlEnableSafe&) = delete;

  /// Enables or disables a capability. The state found the first time a capability is set (since the last
  /// RestoreAll) is the one that RestoreAll puts back; glEnable or glDisable is called only when the state
  /// changes.
  void Set(GLenum capability, bool enable = true);

  /// Puts every recorded capability back to its recorded state, in ascending capability order, and forgets
  /// them: a later Set records the host's state afresh, so what the host changes between two draws stays.
  void RestoreAll();

  /// True while a capability set since the last RestoreAll awaits its restore.
  bool IsRecorded(GLenum capability) const { return recorded_.contains(capability); }

 private:
  std::map<GLenum, bool> recorded_;  ///< Capability -> enabled when first set.
};

/// The buffers bound to GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER, read when the guard is made and bound
/// again when it goes, whoever bound them (the host, or a viewer through GLEW). While it lives neither target
/// has a buffer bound, so that the pointers of client arrays and of indices mean memory, and a viewer's own
/// binds go back to the host's. A context before OpenGL 1.5 has no buffer objects: the guard then makes no
/// call.
class ScopedBufferBindings {
 public:
  ScopedBufferBindings();
  ~ScopedBufferBindings();
  ScopedBufferBindings(const ScopedBufferBindings&) = delete;
  ScopedBufferBindings& operator=(const ScopedBufferBindings&) = delete;

 private:
  bool kept_ = false;  ///< The context has buffer objects.
  GLint arrayBuffer_ = 0, elementBuffer_ = 0;
};

/// The drawing state that viewers set besides capabilities and matrices, read when the guard is made and put
/// back when it goes, so that the host finds it as it set it after every frame, also after a failure: the
/// line width, point size, current colour and texture coordinates, polygon mode and offset, the blend
/// factors and equations (RGB and alpha apart), the texture bound to GL_TEXTURE_2D, the client arrays (their
/// switches and pointers) and the buffers bound to GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER. While it
/// lives every client array is off, no buffer is bound to either target (see ScopedBufferBindings), so that
/// a draw reads only the arrays it sets, and blending adds (GL_FUNC_ADD), as the blend modes assume.
/// Factors and equations that the context's OpenGL version does not know are neither read nor set.
///
///   qel::ScopedDrawingState keep;   // at the top of a drawing export
///   ... draw ...
class ScopedDrawingState {
 public:
  ScopedDrawingState();
  ~ScopedDrawingState();
  ScopedDrawingState(const ScopedDrawingState&) = delete;
  ScopedDrawingState& operator=(const ScopedDrawingState&) = delete;

 private:
  // OpenGL's initial values: without a current context the reads leave them and the restores do nothing.
  GLfloat lineWidth_ = 1, pointSize_ = 1;
  GLfloat color_[4] = {1, 1, 1, 1}, texCoords_[4] = {0, 0, 0, 1};
  GLint polygonMode_[2] = {GL_FILL, GL_FILL};
  GLfloat offsetFactor_ = 0, offsetUnits_ = 0;
  /// Source and destination factors of RGB, then of alpha.
  GLint blend_[4] = {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO};
  /// Equations of RGB and of alpha.
  GLint equation_[2] = {GL_FUNC_ADD, GL_FUNC_ADD};
  GLint texture2d_ = 0;
  int version_ = 0;            ///< The context's OpenGL version, major * 10 + minor; 0 without a context.
  bool clientPushed_ = false;  ///< The client arrays went onto their stack, which had room.
  ScopedBufferBindings buffers_;
};

/// glLineWidth and glPointSize of a width or size that a host gives. OpenGL refuses one that is not above 0
/// with GL_INVALID_VALUE, left pending for the host; such a value (NaN too) is passed as the least positive
/// float instead, which OpenGL raises to its thinnest line or smallest point.
void SetLineWidth(float width);
void SetPointSize(float size);

/// The blend functions by number, as the viewers' parameters give them.
enum class BlendMode : std::uint8_t {
  Alpha = 0,            ///< GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA: ordinary transparency.
  Additive = 1,         ///< GL_ONE, GL_ONE
  Multiply = 2,         ///< GL_DST_COLOR, GL_ZERO
  ColorAdditive = 3,    ///< GL_SRC_COLOR, GL_ONE
  InverseAdditive = 4,  ///< GL_ONE_MINUS_DST_COLOR, GL_ONE
  AlphaAdditive = 5,    ///< GL_SRC_ALPHA, GL_ONE
};

/// glBlendFunc with the factors of a mode; any other mode value makes no call. Blending itself is switched
/// on and off by the caller.
void SetBlendMode(std::uint8_t mode);
inline void SetBlendMode(BlendMode mode) { SetBlendMode(static_cast<std::uint8_t>(mode)); }

}  // namespace qel
