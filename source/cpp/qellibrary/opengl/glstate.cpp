#include "qellibrary/opengl/glstate.h"

#include <array>
#include <limits>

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
