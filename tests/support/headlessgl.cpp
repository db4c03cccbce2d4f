/*
 * Makes an off-screen OpenGL context through EGL, sets up fixed views in it, and reads pixels and
 * drawing state back so that a test can judge a frame. The context is made in the constructor and
 * stays current on that thread, and the views, reads and host state all act on whichever context
 * is current. A frame check clears to a grey, bends the view, runs the caller's drawing and then
 * looks for pixels that left that grey. The host-state half works around a frame in the same way:
 * one call sets unusual values, and a later one compares what OpenGL reports with them.
 */
#include "support/headlessgl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
// The host sets separate blend factors and binds buffers through the entry points that the system's OpenGL
// library exports, as a host without GLEW does.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <initializer_list>

namespace qel::test {
namespace {

// Decided by the preprocessor. The feature test sits in its own nested condition because a
// compiler without __has_feature could not parse the call in a combined one.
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

// The entry point belongs to an EGL extension, so it is looked up at run time; when it is absent
// the caller gets EGL_NO_DISPLAY and stops there.
EGLDisplay SurfacelessDisplay() {
  auto getPlatformDisplay =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return EGL_NO_DISPLAY;
  return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

}  // namespace

// A failing step returns early and leaves context_ null, which is what Ok() tests. Handles go into
// the members as soon as they are valid, so the destructor can release a half-finished setup.
HeadlessGl::HeadlessGl(int width, int height) : width_(width), height_(height) {
  EGLDisplay display = SurfacelessDisplay();
  if (display == EGL_NO_DISPLAY) return;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return;
  display_ = display;
  // Has to come before the context is created: EGL makes OpenGL ES contexts unless told otherwise.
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
  // Finding no matching configuration still counts as success for EGL, so the count is tested as
  // well.
  if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) return;

  const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
  if (surface == EGL_NO_SURFACE) return;
  surface_ = surface;

  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) return;
  // The context is not in context_ yet, so the destructor would not see it and it is destroyed
  // here; the surface is already recorded and is left to the destructor.
  if (!eglMakeCurrent(display, surface, surface, context)) {
    eglDestroyContext(display, context);
    return;
  }
  context_ = context;
  glViewport(0, 0, width, height);
}

// The context is released first, because EGL puts off destroying a context or surface that is
// still current.
HeadlessGl::~HeadlessGl() {
  if (!display_) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_) eglDestroyContext(display_, context_);
  if (surface_) eglDestroySurface(display_, surface_);
  // Mesa's driver threads outlive eglTerminate under LeakSanitizer and are reported as leaks.
  if (!UnderLeakSanitizer()) eglTerminate(display_);
}

// Without a context the result still has its full size, all zeros.
std::vector<std::uint8_t> HeadlessGl::ReadPixels() const {
  std::vector<std::uint8_t> pixels(std::size_t(width_) * height_ * 4);
  if (!Ok()) return pixels;
  // Rows must be packed tightly to fit the vector. With an alignment of 8, a 63 pixel row of 252
  // bytes would be padded to 256 and the read would run past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

// 64 pixels at 8 a unit show 0 to 8 on that axis.
void HeadlessGl::TopView(double pixelsPerUnit, float background) const {
  OrthographicView(0, width_ / pixelsPerUnit, 0, height_ / pixelsPerUnit, 100, background);
}

void HeadlessGl::TopViewAround(double half, float background) const {
  OrthographicView(-half, half, -half, half, 1000, background);
}

// Leaves the model-view matrix selected, which ViewNothing's transforms rely on. Alpha is cleared
// to the same value as the colours, so AllPixels can compare all four bytes with one number.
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

const char* Name(EmptyView view) {
  switch (view) {
    case EmptyView::AwayFromTheFile:
      return "away from the file";
    case EmptyView::AtTheSky:
      return "at the sky";
    case EmptyView::NoViewport:
      return "a 0 x 0 viewport";
    case EmptyView::DegenerateProjection:
      return "a degenerate projection";
    case EmptyView::EyeOnTarget:
      return "the eye on its target";
  }
  return "";
}

// The clear happens in the ordinary view before anything is bent, so the background is in place
// whatever the view becomes.
void HeadlessGl::ViewNothing(EmptyView view, double half, float background) const {
  TopViewAround(half, background);
  switch (view) {
    case EmptyView::AwayFromTheFile:
      glTranslated(1e5, 1e5, 0);
      break;
    case EmptyView::AtTheSky:  // 1000 units above the origin, looking up: the file is behind the eye
      glMatrixMode(GL_PROJECTION);
      glLoadIdentity();
      glFrustum(-1, 1, -1, 1, 1, 1e4);
      glMatrixMode(GL_MODELVIEW);
      // Transforms apply to a point in reverse order: the origin first moves to z = -1000, then
      // the half turn about x takes it to z = +1000, behind an eye that looks along -z.
      glRotated(180, 1, 0, 0);
      glTranslated(0, 0, -1000);
      break;
    case EmptyView::NoViewport:
      glViewport(0, 0, 0, 0);
      break;
    case EmptyView::DegenerateProjection: {
      const GLdouble zeros[16] = {};
      glMatrixMode(GL_PROJECTION);
      glLoadMatrixd(zeros);
      // Back to the model-view matrix, as the other views leave it.
      glMatrixMode(GL_MODELVIEW);
      break;
    }
    case EmptyView::EyeOnTarget: {
      // A look-at with no direction leaves its axes at zero and keeps only w.
      GLdouble collapsed[16] = {};
      collapsed[15] = 1;
      glLoadMatrixd(collapsed);
      break;
    }
  }
}

// Rounds to the nearest byte: 0.2 gives 51.5, cut to 51, and 1 gives 255.
bool HeadlessGl::AllPixels(float background) const {
  const auto grey = static_cast<std::uint8_t>(background * 255 + 0.5f);
  const std::vector<std::uint8_t> pixels = ReadPixels();
  for (std::size_t i = 0; i < pixels.size(); ++i)
    if (pixels[i] != grey) return false;
  return true;
}

std::string HeadlessGl::FramesOfNothingFault(EmptyView view, double half, float background,
                                             const std::function<bool()>& frame) const {
  std::string fault;
  for (int i = 0; i < 5; ++i) {
    // OpenGL may hold several error flags and hands out one a call, so this drains them all; an
    // older error is then not blamed on this frame.
    while (glGetError() != GL_NO_ERROR) {
    }
    ViewNothing(view, half, background);
    const std::string at = "frame " + std::to_string(i);
    if (!frame()) fault += at + " answered false; ";
    if (!AllPixels(background)) fault += at + " drew; ";
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
      fault += at + " left OpenGL error " + std::to_string(error) + "; ";
  }
  return fault;
}

// Needs a current context. 4 << 20 bytes are 1,048,576 RGBA vertices; green keeps its initial
// zero, which makes them magenta.
HostDrawingState::HostDrawingState() : colours_(std::size_t{4} << 20) {
  for (std::size_t i = 0; i < colours_.size(); i += 4) colours_[i] = colours_[i + 2] = colours_[i + 3] = 255;
  glGenTextures(1, &texture_);
  glGenBuffers(2, buffers_);
  // Magenta too: a viewer that drew from the host's buffer in place of its own arrays would show it.
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(colours_.size()), colours_.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, 4096, colours_.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

// The colour array is switched off because its pointer leads into colours_, which is about to be
// freed.
HostDrawingState::~HostDrawingState() {
  glDisableClientState(GL_COLOR_ARRAY);
  glDeleteBuffers(2, buffers_);
  glDeleteTextures(1, &texture_);
}

void HostDrawingState::Set() const {
  glLineWidth(3);
  glPointSize(4);
  glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
  glTexCoord4f(0.5f, 0.25f, 0, 1);
  glPolygonMode(GL_FRONT, GL_FILL);
  glPolygonMode(GL_BACK, GL_LINE);
  glPolygonOffset(1, 2);
  glBlendFuncSeparate(GL_ONE_MINUS_DST_COLOR, GL_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glBlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_MAX);
  glBindTexture(GL_TEXTURE_2D, texture_);
  // With a buffer bound, glColorPointer would take the address as an offset into that buffer. The
  // buffers are therefore bound after the pointer is set, which does not alter it.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours_.data());
  glEnableClientState(GL_COLOR_ARRAY);
  glBindBuffer(GL_ARRAY_BUFFER, buffers_[0]);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers_[1]);
}

std::string HostDrawingState::Changed() const {
  std::string changed;
  // Room for four values, the most that these queries write; just the expected ones are compared,
  // and the first mismatch reports them all on one line.
  auto floats = [&](const char* name, GLenum what, std::initializer_list<float> expected) {
    float now[4] = {};
    glGetFloatv(what, now);
    const float* at = now;
    for (const float e : expected)
      if (std::fabs(*at++ - e) > 1e-6f) {
        changed += fmt::format("{} {}\n", name, fmt::join(now, now + expected.size(), " "));
        return;
      }
  };
  // GL_POLYGON_MODE writes two values, front then back, so the array holds two even though the
  // other queries fill one.
  auto integers = [&](const char* name, GLenum what, std::initializer_list<GLint> expected) {
    GLint now[2] = {};
    glGetIntegerv(what, now);
    const GLint* at = now;
    for (const GLint e : expected)
      if (*at++ != e) {
        changed += fmt::format("{} {}\n", name, fmt::join(now, now + expected.size(), " "));
        return;
      }
  };
  floats("line width", GL_LINE_WIDTH, {3});
  floats("point size", GL_POINT_SIZE, {4});
  floats("colour", GL_CURRENT_COLOR, {0.1f, 0.2f, 0.3f, 0.4f});
  floats("texture coordinates", GL_CURRENT_TEXTURE_COORDS, {0.5f, 0.25f, 0, 1});
  integers("polygon mode", GL_POLYGON_MODE, {GL_FILL, GL_LINE});
  floats("polygon offset factor", GL_POLYGON_OFFSET_FACTOR, {1});
  floats("polygon offset units", GL_POLYGON_OFFSET_UNITS, {2});
  integers("blend source RGB", GL_BLEND_SRC_RGB, {GL_ONE_MINUS_DST_COLOR});
  integers("blend destination RGB", GL_BLEND_DST_RGB, {GL_SRC_COLOR});
  integers("blend source alpha", GL_BLEND_SRC_ALPHA, {GL_ONE});
  integers("blend destination alpha", GL_BLEND_DST_ALPHA, {GL_ONE_MINUS_SRC_ALPHA});
  integers("blend equation RGB", GL_BLEND_EQUATION_RGB, {GL_FUNC_REVERSE_SUBTRACT});
  integers("blend equation alpha", GL_BLEND_EQUATION_ALPHA, {GL_MAX});
  integers("bound texture", GL_TEXTURE_BINDING_2D, {static_cast<GLint>(texture_)});
  integers("array buffer", GL_ARRAY_BUFFER_BINDING, {static_cast<GLint>(buffers_[0])});
  integers("element array buffer", GL_ELEMENT_ARRAY_BUFFER_BINDING, {static_cast<GLint>(buffers_[1])});
  if (!glIsEnabled(GL_COLOR_ARRAY)) changed += "colour array off\n";
  // Set does not touch these arrays, so they must be off before the frame too, as they are in a
  // new context.
  for (const GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY})
    if (glIsEnabled(array)) changed += fmt::format("array {:#x} on\n", array);
  void* pointer = nullptr;
  glGetPointerv(GL_COLOR_ARRAY_POINTER, &pointer);
  if (pointer != colours_.data()) changed += "colour array pointer moved\n";
  return changed;
}

// Without a context this gives 0, which differs from opaque black, 0xFF000000.
std::uint32_t HeadlessGl::PixelAt(int x, int y) const {
  std::uint8_t rgba[4] = {};
  if (Ok()) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  }
  return Rgba(rgba[0], rgba[1], rgba[2], rgba[3]);
}

}  // namespace qel::test
