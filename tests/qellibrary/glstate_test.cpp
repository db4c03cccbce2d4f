// The test sets blend factors and binds buffers through the system's OpenGL library, as a host may.
#define GL_GLEXT_PROTOTYPES 1
#include "qellibrary/opengl/glstate.h"

#include <gtest/gtest.h>

#include "support/headlessgl.h"

namespace qel {
namespace {

bool IsOn(GLenum capability) { return glIsEnabled(capability) == GL_TRUE; }

TEST(GlEnableSafe, RestoresTheStateFoundAtTheFirstSet) {
  test::HeadlessGl gl;
  QEL_REQUIRE_GL(gl);
  // The two capabilities start in opposite states, so the guard has to switch one back on and the
  // other back off.
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  {
    GlEnableSafe guard;
    guard.Set(GL_DEPTH_TEST, true);  // already on: recorded, no change
    EXPECT_TRUE(guard.IsRecorded(GL_DEPTH_TEST));
    guard.Set(GL_BLEND, false);
    guard.Set(GL_BLEND, true);  // the second set keeps the first recorded state (off)
    // The record made above says on, so this change is undone although the first Set changed
    // nothing.
    guard.Set(GL_DEPTH_TEST, false);
    EXPECT_TRUE(IsOn(GL_BLEND));
    EXPECT_FALSE(IsOn(GL_DEPTH_TEST));
  }  // destruction restores
  EXPECT_TRUE(IsOn(GL_DEPTH_TEST));
  EXPECT_FALSE(IsOn(GL_BLEND));
}

TEST(GlEnableSafe, KeepsWhatTheHostChangesBetweenTwoDraws) {
  test::HeadlessGl gl;
  QEL_REQUIRE_GL(gl);
  glDisable(GL_LIGHTING);
  GlEnableSafe guard;

  guard.Set(GL_LIGHTING, true);  // first draw
  // Restoring must also drop the records. If the off state found by the first draw stayed
  // recorded, the second draw would end by switching off the lighting that the host has turned on.
  guard.RestoreAll();
  EXPECT_FALSE(IsOn(GL_LIGHTING));
  EXPECT_FALSE(guard.IsRecorded(GL_LIGHTING));

  glEnable(GL_LIGHTING);          // the host switches lighting on between the draws
  guard.Set(GL_LIGHTING, false);  // second draw
  guard.RestoreAll();
  EXPECT_TRUE(IsOn(GL_LIGHTING));

  glDisable(GL_LIGHTING);  // and off again: a later restore or the destructor must not force it back on
  // Nothing is recorded at this point, so this call has to leave the state alone.
  guard.RestoreAll();
  EXPECT_FALSE(IsOn(GL_LIGHTING));
}

TEST(SetBlendMode, SetsTheFactorsOfEachModeAndIgnoresOthers) {
  test::HeadlessGl gl;
  QEL_REQUIRE_GL(gl);
  struct Case {
    std::uint8_t mode;
    GLint source;
    GLint destination;
  };
  // The cases run in order in one context. The last two expect the factors that mode 5 left
  // behind, so a case put between them and mode 5 would change what they must find.
  const Case cases[] = {
      {0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
      {1, GL_ONE, GL_ONE},
      {2, GL_DST_COLOR, GL_ZERO},
      {3, GL_SRC_COLOR, GL_ONE},
      {4, GL_ONE_MINUS_DST_COLOR, GL_ONE},
      {5, GL_SRC_ALPHA, GL_ONE},
      {6, GL_SRC_ALPHA, GL_ONE},  // unknown modes leave the last function
      {255, GL_SRC_ALPHA, GL_ONE},
  };
  for (const Case& c : cases) {
    SetBlendMode(c.mode);
    GLint source = 0, destination = 0;
    glGetIntegerv(GL_BLEND_SRC, &source);
    glGetIntegerv(GL_BLEND_DST, &destination);
    EXPECT_EQ(source, c.source) << "mode " << int(c.mode);
    EXPECT_EQ(destination, c.destination) << "mode " << int(c.mode);
  }
}

TEST(SetBlendMode, AdditiveModeAddsColoursOnScreen) {
  test::HeadlessGl gl(4, 4);
  QEL_REQUIRE_GL(gl);
  glClearColor(0.25f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The factors count only while blending is on; without it the rectangle would replace the red
  // with 0.
  glEnable(GL_BLEND);
  SetBlendMode(BlendMode::Additive);
  glColor4ub(0, 128, 0, 255);
  glRectf(-1, -1, 1, 1);
  glFinish();
  const std::uint32_t pixel = gl.PixelAt(1, 1);
  // Red is the low byte: 0.25 * 255 = 63.75 is stored as about 64 and gains 0. Green is the next
  // byte: 0 + 128.
  EXPECT_NEAR(int(pixel & 0xFF), 64, 1);
  EXPECT_EQ(int(pixel >> 8 & 0xFF), 128);
}

GLint Integer(GLenum what) {
  // A query that GL rejects writes nothing, so this helper then returns 0 and the error stays for
  // glGetError.
  GLint value = 0;
  glGetIntegerv(what, &value);
  return value;
}

TEST(ScopedDrawingState, DrawsWithoutTheHostsBuffersAndEquationsAndGivesThemBack) {
  test::HeadlessGl gl;
  QEL_REQUIRE_GL(gl);
  GLuint buffers[2] = {};
  glGenBuffers(2, buffers);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
  // Colour and alpha get different factors and equations, so a restore that handled them as one
  // pair would show below.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquationSeparate(GL_FUNC_SUBTRACT, GL_MIN);
  {
    ScopedDrawingState keep;
    EXPECT_EQ(Integer(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(Integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_FUNC_ADD);
    EXPECT_EQ(Integer(GL_BLEND_EQUATION_ALPHA), GL_FUNC_ADD);
    SetBlendMode(BlendMode::Multiply);  // a viewer's mode sets both factors
    // Still bound when the scope ends, so the host's buffer comes back only if the destructor
    // binds it again.
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  }
  EXPECT_EQ(Integer(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffers[0]));
  EXPECT_EQ(Integer(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffers[1]));
  EXPECT_EQ(Integer(GL_BLEND_SRC_RGB), GL_SRC_ALPHA);
  EXPECT_EQ(Integer(GL_BLEND_DST_RGB), GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(Integer(GL_BLEND_SRC_ALPHA), GL_ONE);
  EXPECT_EQ(Integer(GL_BLEND_DST_ALPHA), GL_ONE_MINUS_SRC_ALPHA);
  EXPECT_EQ(Integer(GL_BLEND_EQUATION_RGB), GL_FUNC_SUBTRACT);
  EXPECT_EQ(Integer(GL_BLEND_EQUATION_ALPHA), GL_MIN);
  {
    ScopedBufferBindings keep;  // the uploads of view arrays bind buffers of their own
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    // Binding 0 after an upload drops the host's binding; the scope has to bring back buffers[0].
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }
  EXPECT_EQ(Integer(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffers[0]));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glDeleteBuffers(2, buffers);
}

}  // namespace
}  // namespace qel
