#include "qellibrary/opengl/glbuffers.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include "support/headlessgl.h"

namespace qel {
namespace {

TEST(HasGlGenBuffers, KeepsItsLoadTimeValueWhenGlewIsInitialisedLater) {
  // This test program loads the base library before anything initialises GLEW.
  EXPECT_FALSE(HasGlGenBuffers);
  test::HeadlessGl gl;
  QEL_REQUIRE_GL(gl);
  glewInit();  // answers "no GLX display" on EGL, yet sets the buffer-object entry points
  EXPECT_NE(__glewGenBuffers, nullptr);
  EXPECT_FALSE(HasGlGenBuffers);
}

}  // namespace
}  // namespace qel
