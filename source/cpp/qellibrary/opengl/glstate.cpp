// GLEW's header comes before OpenGL's, for the buffer binding.
#include <GL/glew.h>

#include "qellibrary/opengl/glstate.h"

#include <array>
#include <limits>

#include "qellibrary/opengl/glbuffers.h"

namespace qel {

GlEnableSafe::~GlEnableSafe() { RestoreAll(); }

void GlEnableSafe::Set(GLenum capability, bool enable) {
  const bool enabled = glIsEnabled(capability) == GL_TRUE;
  recorded_.try_emplace(capability, enabled);
  if (enabled && !enable) glDisable(capability);
  if (!enabled && enable) glEnable(capability);
}

void GlEnableSafe::RestoreAll() {
  for (const auto& [capability, wasEnabled] : recorded_) {
    const bool enabled = glIsEnabled(capability) == GL_TRUE;
    if (wasEnabled && !enabled) glEnable(capability);
    if (!wasEnabled && enabled) glDisable(capability);
  }
  recorded_.clear();
}

ScopedDrawingState::ScopedDrawingState() {
  glGetFloatv(GL_LINE_WIDTH, &lineWidth_);
  glGetFloatv(GL_POINT_SIZE, &pointSize_);
  glGetFloatv(GL_CURRENT_COLOR, color_);
  glGetFloatv(GL_CURRENT_TEXTURE_COORDS, texCoords_);
  glGetIntegerv(GL_POLYGON_MODE, polygonMode_);
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offsetFactor_);
  glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offsetUnits_);
  glGetIntegerv(GL_BLEND_SRC, &blendSource_);
  glGetIntegerv(GL_BLEND_DST, &blendDestination_);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2d_);
  // A full stack would raise GL_STACK_OVERFLOW for the host and make the pop take the host's own entry.
  GLint depth = 0, most = 0;
  glGetIntegerv(GL_CLIENT_ATTRIB_STACK_DEPTH, &depth);
  glGetIntegerv(GL_MAX_CLIENT_ATTRIB_STACK_DEPTH, &most);
  if (depth < most) {
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    clientPushed_ = true;
    // A viewer switches on the arrays it draws from: one the host left on would be read past its end, and a
    // bound buffer would turn the viewer's pointers into offsets.
    for (const GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_COLOR_ARRAY, GL_TEXTURE_COORD_ARRAY,
                               GL_INDEX_ARRAY, GL_EDGE_FLAG_ARRAY})
      glDisableClientState(array);
    if (HasGlGenBuffers) glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
}

ScopedDrawingState::~ScopedDrawingState() {
  if (clientPushed_) glPopClientAttrib();
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture2d_));
  glBlendFunc(static_cast<GLenum>(blendSource_), static_cast<GLenum>(blendDestination_));
  glPolygonOffset(offsetFactor_, offsetUnits_);
  glPolygonMode(GL_FRONT, static_cast<GLenum>(polygonMode_[0]));
  glPolygonMode(GL_BACK, static_cast<GLenum>(polygonMode_[1]));
  glTexCoord4fv(texCoords_);
  glColor4fv(color_);
  glPointSize(pointSize_);
  glLineWidth(lineWidth_);
}

namespace {

float AboveZero(float value) { return value > 0 ? value : std::numeric_limits<float>::min(); }

}  // namespace

void SetLineWidth(float width) { glLineWidth(AboveZero(width)); }

void SetPointSize(float size) { glPointSize(AboveZero(size)); }

void SetBlendMode(std::uint8_t mode) {
  struct Factors {
    GLenum source;
    GLenum destination;
  };
  static constexpr std::array<Factors, 6> kModes = {{
      {GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {GL_ONE, GL_ONE},
      {GL_DST_COLOR, GL_ZERO},
      {GL_SRC_COLOR, GL_ONE},
      {GL_ONE_MINUS_DST_COLOR, GL_ONE},
      {GL_SRC_ALPHA, GL_ONE},
  }};
  if (mode >= kModes.size()) return;
  glBlendFunc(kModes[mode].source, kModes[mode].destination);
}

}  // namespace qel
