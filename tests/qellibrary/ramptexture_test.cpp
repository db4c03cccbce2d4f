/*
 * Checks the colour ramp texture from its texels to the pixels it draws. SetTexels fills the image
 * in memory, GetHash folds it into a key, and Bind creates the GL texture on first use and uploads
 * the current texels. The tests that bind need a headless GL context, declared before the texture
 * so that it outlives it.
 */
#include "qellibrary/opengl/ramptexture.h"

#include <gtest/gtest.h>

#include "support/headlessgl.h"

namespace qel {
namespace {

// Replaces the image with a single row, one texel per colour. A failed ASSERT returns from this
// helper only, and the calling test goes on.
void SetTexels(ColorRampTexture& texture, std::initializer_list<QRGB> colours) {
  ASSERT_TRUE(texture.texels.Create(TPoint2d<int>{static_cast<int>(colours.size()), 1}));
  int i = 0;
  for (const QRGB& c : colours) texture.texels(i++, 0) = c;
}

TEST(ColorRampTexture, HashesTexelsInOrder) {
  ColorRampTexture texture;
  EXPECT_EQ(texture.GetHash(), 0u);
  // Folded by hand from the FNV-1a bytes of the channels.
  SetTexels(texture, {{1, 2, 3}});
  EXPECT_EQ(texture.GetHash(), 0xbb079557d095b468ull);
  SetTexels(texture, {{1, 2, 3}, {4, 5, 6}});
  EXPECT_EQ(texture.GetHash(), 0xf221206e8b219e91ull);
  SetTexels(texture, {{4, 5, 6}, {1, 2, 3}});
  EXPECT_EQ(texture.GetHash(), 0xa97a964b6ba6b6c0ull);
}

TEST(ColorRampTexture, GeneratesOneNameAndDeletesItWhenDestroyed) {
  test::HeadlessGl gl;
  QEL_REQUIRE_GL(gl);
  GLuint name = 0;
  {
    // The inner scope destroys the texture while the context still exists, so the name can be
    // queried afterwards.
    ColorRampTexture texture;
    EXPECT_EQ(texture.textureId, ColorRampTexture::kNoTexture);
    EXPECT_TRUE(texture.Bind());  // no texels: a 0 x 1 image
    GLint width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0);
    name = texture.textureId;
    ASSERT_NE(name, ColorRampTexture::kNoTexture);
    // The next Bind has to upload the new width under the old name.
    SetTexels(texture, {{1, 2, 3}, {4, 5, 6}});
    EXPECT_TRUE(texture.Bind());
    EXPECT_EQ(texture.textureId, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 2);
    EXPECT_TRUE(glIsTexture(name));
    EXPECT_TRUE(texture.Unbind());
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
  }
  EXPECT_FALSE(glIsTexture(name));
}

TEST(ColorRampTexture, DrawsEachTexelOverItsShareAndTheLastOneAtOne) {
  test::HeadlessGl gl(30, 4);
  QEL_REQUIRE_GL(gl);
  ColorRampTexture texture;
  SetTexels(texture, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // Under the default texture environment the texel is multiplied by the current colour, so white
  // leaves it unchanged.
  glColor3ub(255, 255, 255);
  texture.Bind();
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);  // the left half samples 0 to 1 across, the right half stays at exactly 1.0
  glTexCoord1d(0), glVertex2d(-1, -1);
  glTexCoord1d(1), glVertex2d(0, -1);
  glTexCoord1d(1), glVertex2d(0, 1);
  glTexCoord1d(0), glVertex2d(-1, 1);
  glTexCoord1d(1), glVertex2d(0, -1);
  glTexCoord1d(1), glVertex2d(1, -1);
  glTexCoord1d(1), glVertex2d(1, 1);
  glTexCoord1d(1), glVertex2d(0, 1);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  texture.Unbind();
  glFinish();
  // The left half is 15 pixels wide, 5 for each texel: 0 to 4 red, 5 to 9 green, 10 to 14 blue.
  EXPECT_EQ(gl.PixelAt(1, 1), test::Rgba(255, 0, 0));
  EXPECT_EQ(gl.PixelAt(7, 1), test::Rgba(0, 255, 0));
  EXPECT_EQ(gl.PixelAt(13, 1), test::Rgba(0, 0, 255));
  // With repeat wrapping a coordinate of 1.0 would return to the first texel and draw red.
  EXPECT_EQ(gl.PixelAt(20, 1), test::Rgba(0, 0, 255));
  EXPECT_EQ(gl.PixelAt(29, 1), test::Rgba(0, 0, 255));
}

}  // namespace
}  // namespace qel
