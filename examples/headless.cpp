/*
 * Sets up EGL step by step: display, configuration, off-screen surface, context, and finally
 * making that context current on the calling thread. A failure at one of these steps throws, with
 * a message naming what was lacking. Drawing then goes to the surface, and ReadPixels copies the
 * result into memory. The destructor undoes the steps in reverse.
 */
#include "headless.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <stdexcept>

namespace demo {
namespace {

EGLConfig ChooseConfig(EGLDisplay display) {
  // Name and value pairs, ended by EGL_NONE. The renderable type has to be given, since EGL's
  // default asks for OpenGL ES. The sizes are minimums.
  const EGLint attributes[] = {EGL_SURFACE_TYPE,
                               EGL_PBUFFER_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_ALPHA_SIZE,
                               8,
                               EGL_DEPTH_SIZE,
                               24,
                               EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig also succeeds when nothing matches, so the count needs its own test.
  if (!eglChooseConfig(display, attributes, &config, 1, &count) || count < 1)
    throw std::runtime_error("no EGL configuration with RGBA 8 and depth 24");
  return config;
}

}  // namespace

HeadlessContext::HeadlessContext(int width, int height) : width_(width), height_(height) {
  // An extension function is looked up at run time, because the EGL library need not export it for
  // linking.
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay display = getPlatformDisplay
                           ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                           : EGL_NO_DISPLAY;
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
    throw std::runtime_error("no surfaceless EGL display (Mesa's libegl-mesa0 is needed)");
  display_ = display;
  // Must come before eglCreateContext, which makes a context for the API bound on this thread;
  // initially that is OpenGL ES.
  if (!eglBindAPI(EGL_OPENGL_API)) throw std::runtime_error("EGL offers no desktop OpenGL");
  const EGLConfig config = ChooseConfig(display);
  const EGLint size[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  surface_ = eglCreatePbufferSurface(display, config, size);
  if (surface_ == EGL_NO_SURFACE) throw std::runtime_error("no EGL pbuffer");
  context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface_, surface_, context_))
    throw std::runtime_error("no current OpenGL context");
  glViewport(0, 0, width, height);
}

HeadlessContext::~HeadlessContext() {
  // Released first, because EGL puts off destroying a context or surface while it is current.
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ && context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  if (surface_ && surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
#if !defined(__SANITIZE_ADDRESS__)
  // Under the leak checker Mesa's driver is kept loaded: its threads outlive eglTerminate and would be
  // reported as leaks.
  eglTerminate(display_);
#endif
}

// The context must be current on the calling thread.
std::vector<std::uint8_t> HeadlessContext::ReadPixels() const {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * 4);
  glFinish();
  // Rows are packed without gaps, as the buffer's size assumes. Under an alignment of 8, a row of
  // 3 pixels would take 16 bytes instead of 12 and overrun it.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

}  // namespace demo
