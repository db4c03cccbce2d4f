#include "support/headlessgl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

namespace qel::test {
namespace {

bool UnderLeakSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

EGLDisplay SurfacelessDisplay() {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return EGL_NO_DISPLAY;
  return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}  // namespace

HeadlessGl::HeadlessGl(int width, int height) : width_(width), height_(height) {
  EGLDisplay display = SurfacelessDisplay();
  if (display == EGL_NO_DISPLAY) return;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return;
  display_ = display;
  if (!eglBindAPI(EGL_OPENGL_API)) return;

  const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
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
  if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) return;

  const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
  if (surface == EGL_NO_SURFACE) return;
  surface_ = surface;

  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) return;
  if (!eglMakeCurrent(display, surface, surface, context)) {
    eglDestroyContext(display, context);
    return;
  }
  context_ = context;
  glViewport(0, 0, width, height);
}

HeadlessGl::~HeadlessGl() {
  if (!display_) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_) eglDestroyContext(display_, context_);
  if (surface_) eglDestroySurface(display_, surface_);
  // Mesa's driver threads outlive eglTerminate under LeakSanitizer and are reported as leaks.
  if (!UnderLeakSanitizer()) eglTerminate(display_);
}

std::vector<std::uint8_t> HeadlessGl::ReadPixels() const {
  std::vector<std::uint8_t> pixels(std::size_t(width_) * height_ * 4);
  if (!Ok()) return pixels;
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void HeadlessGl::TopView(double pixelsPerUnit, float background) const {
  OrthographicView(0, width_ / pixelsPerUnit, 0, height_ / pixelsPerUnit, 100, background);
}

void HeadlessGl::TopViewAround(double half, float background) const {
  OrthographicView(-half, half, -half, half, 1000, background);
}

void HeadlessGl::OrthographicView(double left, double right, double bottom, double top, double depth,
                                  float background) const {
  glViewport(0, 0, width_, height_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(left, right, bottom, top, -depth, depth);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(background, background, background, background);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

std::uint32_t HeadlessGl::PixelAt(int x, int y) const {
  std::uint8_t rgba[4] = {};
  if (Ok()) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  }
  return Rgba(rgba[0], rgba[1], rgba[2], rgba[3]);
}

}  // namespace qel::test
