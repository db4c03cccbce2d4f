#include "qellibrary/opengl/ramptexture.h"

#include "qellibrary/geometry/point.h"

namespace qel {

// GL_CLAMP of OpenGL 1.x; with GL_NEAREST it gives the edge texel at a coordinate of exactly 1.0.
constexpr GLint kClamp = 0x2900;

ColorRampTexture::~ColorRampTexture() {
  if (textureId == kNoTexture) return;
  // Deleting the name unbinds it where it is bound; a texture of the host's bound now stays bound (files
  // are closed, and their viewers with them, outside any drawing).
  const GLuint name = textureId;
  glDeleteTextures(1, &name);
}

bool ColorRampTexture::Bind() {
  if (textureId == kNoTexture) {
    GLuint name = 0;
    glGenTextures(1, &name);
    textureId = name;
  }
  glBindTexture(GL_TEXTURE_2D, textureId);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, static_cast<GLsizei>(texels.GetCount()), 1, 0, GL_RGB,
               GL_UNSIGNED_BYTE, texels.Data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, kClamp);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, kClamp);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return true;
}

bool ColorRampTexture::Unbind() {
  glBindTexture(GL_TEXTURE_2D, 0);
  return true;
}

std::uint64_t ColorRampTexture::GetHash() const {
  std::uint64_t seed = 0;
  for (const QRGB& texel : texels) {
    std::uint64_t h = 0;
    HashCombine(h, texel.red);
    HashCombine(h, texel.green);
    HashCombine(h, texel.blue);
    HashCombine(seed, h);
  }
  return seed;
}

}  // namespace qel
