// The entry points of OpenGL 1.4 to 2.0 that the guards call come straight from the system's OpenGL library,
// which exports them all: the host's state is kept whether or not it initialised GLEW.
#define GL_GLEXT_PROTOTYPES 1
#include "qellibrary/opengl/glstate.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace qel {

GlEnableSafe::~GlEnableSafe() { RestoreAll(); }

// The first state found wins. If the host has GL_DEPTH_TEST on, Set(false), Set(true) and
// Set(false) in turn leave true recorded, and RestoreAll enables it again.
void GlEnableSafe::Set(GLenum capability, bool enable) {
  const bool enabled = glIsEnabled(capability) == GL_TRUE;
  // try_emplace leaves an existing entry alone; plain assignment would overwrite the host's state
  // with the viewer's own. It must run after the query and also when nothing changes, so that a
  // later switch is still undone.
  recorded_.try_emplace(capability, enabled);
  if (enabled && !enable) glDisable(capability);
  if (!enabled && enable) glEnable(capability);
}

void GlEnableSafe::RestoreAll() {
  for (const auto& [capability, wasEnabled] : recorded_) {
    // The state is queried again instead of being inferred from the last Set, so a recorded
    // capability that was switched by a direct glEnable or glDisable is put back as well.
    const bool enabled = glIsEnabled(capability) == GL_TRUE;
    if (wasEnabled && !enabled) glEnable(capability);
    if (!wasEnabled && enabled) glDisable(capability);
  }
  // With the map empty, the destructor's second RestoreAll makes no OpenGL call.
  recorded_.clear();
}

namespace {

/// The current context's OpenGL version as major * 10 + minor, from the start of its version text ("4.5
/// (Compatibility Profile) Mesa ..."); 0 without a current context.
int CurrentGlVersion() {
  const auto* text = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (!text) return 0;
  const char* end = text + std::strlen(text);
  int major = 0, minor = 0;
  const auto [dot, majorError] = std::from_chars(text, end, major);
  // Text that doesn't start with a number and a dot, as in "OpenGL ES 3.2", counts as version 0,
  // below every threshold.
  if (majorError != std::errc{} || dot == end || *dot != '.') return 0;
  std::from_chars(dot + 1, end, minor);
  // The cap keeps a two-digit minor from carrying into the major: 4.12 gives 49, not 52.
  return major * 10 + std::min(minor, 9);
}

constexpr int kBufferObjects = 15;      ///< OpenGL 1.5: buffer objects.
constexpr int kSeparateFactors = 14;    ///< OpenGL 1.4: glBlendFuncSeparate and glBlendEquation.
constexpr int kSeparateEquations = 20;  ///< OpenGL 2.0: glBlendEquationSeparate.

}  // namespace

ScopedBufferBindings::ScopedBufferBindings() : kept_(CurrentGlVersion() >= kBufferObjects) {
  if (!kept_) return;
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer_);
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementBuffer_);
  if (arrayBuffer_ != 0) glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (elementBuffer_ != 0) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

ScopedBufferBindings::~ScopedBufferBindings() {
  if (!kept_) return;
  // Bound without a check for 0, because a viewer may have left its own buffer bound where the
  // host had none.
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer_));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementBuffer_));
}

// buffers_ is constructed before this body runs, so both buffer targets are already unbound when
// the client state is pushed below.
ScopedDrawingState::ScopedDrawingState() : version_(CurrentGlVersion()) {
  glGetFloatv(GL_LINE_WIDTH, &lineWidth_);
  glGetFloatv(GL_POINT_SIZE, &pointSize_);
  glGetFloatv(GL_CURRENT_COLOR, color_);
  glGetFloatv(GL_CURRENT_TEXTURE_COORDS, texCoords_);
  glGetIntegerv(GL_POLYGON_MODE, polygonMode_);
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offsetFactor_);
  glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offsetUnits_);
  if (version_ >= kSeparateFactors) {
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend_[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend_[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_[3]);
  } else {
    glGetIntegerv(GL_BLEND_SRC, &blend_[0]);
    glGetIntegerv(GL_BLEND_DST, &blend_[1]);
  }
  if (version_ >= kSeparateEquations) {
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &equation_[0]);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &equation_[1]);
  } else if (version_ >= kSeparateFactors) {
    // One equation serves RGB and alpha here, so equation_[1] keeps GL_FUNC_ADD and the test below
    // depends on equation_[0] alone.
    glGetIntegerv(GL_BLEND_EQUATION, &equation_[0]);
  }
  if (version_ >= kSeparateFactors && (equation_[0] != GL_FUNC_ADD || equation_[1] != GL_FUNC_ADD))
    glBlendEquation(GL_FUNC_ADD);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2d_);
  // A full stack would raise GL_STACK_OVERFLOW for the host and make the pop take the host's own entry.
  GLint depth = 0, most = 0;
  glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth);
  glGetIntegerv(GL_MAX_CLIENT_ATTRIB_STACK_DEPTH, &most);
  // Without a current context both values stay 0, so nothing is pushed and the destructor pops
  // nothing.
  if (depth < most) {
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    clientPushed_ = true;
    // A viewer switches on the arrays it draws from: one the host left on would be read past its end.
    for (const GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY,
                               GL_INDEX_ARRAY, GL_EDGE_FLAG_ARRAY})
      glDisableClientState(array);
  }
}

ScopedDrawingState::~ScopedDrawingState() {
  // The pop also brings back the buffer bindings saved by the push, which were 0. The host's
  // buffers return only afterwards, when buffers_ is destroyed after this body; the reverse order
  // would lose them.
  if (clientPushed_) glPopClientAttrib();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2d_));
  // The same version tests as in the constructor, so that only values read there are set.
  if (version_ >= kSeparateFactors) {
    glBlendFuncSeparate(static_cast<GLenum>(blend_[0]), static_cast<GLenum>(blend_[1]),
                        static_cast<GLenum>(blend_[2]), static_cast<GLenum>(blend_[3]));
  } else {
    glBlendFunc(static_cast<GLenum>(blend_[0]), static_cast<GLenum>(blend_[1]));
  }
  if (version_ >= kSeparateEquations) {
    glBlendEquationSeparate(static_cast<GLenum>(equation_[0]), static_cast<GLenum>(equation_[1]));
  } else if (version_ >= kSeparateFactors) {
    glBlendEquation(static_cast<GLenum>(equation_[0]));
  }
  glPolygonOffset(offsetFactor_, offsetUnits_);
  glPolygonMode(GL_FRONT, static_cast<GLenum>(polygonMode_[0]));
  glPolygonMode(GL_BACK, static_cast<GLenum>(polygonMode_[1]));
  glTexCoord4fv(texCoords_);
  glColor4fv(color_);
  glPointSize(pointSize_);
  glLineWidth(lineWidth_);
}

namespace {

// NaN fails the comparison and takes the fallback, whereas std::max(value, min) would return the
// NaN.
float AboveZero(float value) { return value > 0 ? value : std::numeric_limits<float>::min(); }

}  // namespace

void SetLineWidth(float width) { glLineWidth(AboveZero(width)); }

void SetPointSize(float size) { glPointSize(AboveZero(size)); }

void SetBlendMode(std::uint8_t mode) {
  struct Factors {
    GLenum source;
    GLenum destination;
  };
  // Indexed by the numeric value of BlendMode, so the rows must keep the enum's order.
  static constexpr std::array<Factors, 6> kModes = {{
      {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {GL_ONE, GL_ONE},
      {GL_DST_COLOR, GL_ZERO},
      {GL_SRC_COLOR, GL_ONE},
      {GL_ONE_MINUS_DST_COLOR, GL_ONE},
      {GL_SRC_ALPHA, GL_ONE},
  }};
  if (mode >= kModes.size()) return;
  // Sets the factors for RGB and alpha alike. With GL_FUNC_ADD, mode 2 turns source 0.5 over
  // destination 0.5 into 0.5 * 0.5 + 0.5 * 0 = 0.25.
  glBlendFunc(kModes[mode].source, kModes[mode].destination);
}

}  // namespace qel
