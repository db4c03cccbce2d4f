#pragma once
// An OpenGL context without a display, for tests and examples that draw and look at the pixels.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qel::test {

/// The views, as a host may set them, in which nothing near the model-view origin is on screen.
enum class EmptyView {
  AwayFromTheFile,       ///< A top view far beside the origin.
  AtTheSky,              ///< A perspective view looking straight up from high above the origin.
  NoViewport,            ///< A viewport of 0 x 0 pixels.
  DegenerateProjection,  ///< A projection matrix of zeros.
  EyeOnTarget,           ///< The model-view of a look-at whose eye is its target: every point at the eye.
};
inline constexpr EmptyView kEmptyViews[] = {EmptyView::AwayFromTheFile, EmptyView::AtTheSky,
                                            EmptyView::NoViewport, EmptyView::DegenerateProjection,
                                            EmptyView::EyeOnTarget};
const char* Name(EmptyView view);

/// A legacy (compatibility) OpenGL context on a surfaceless EGL display with an RGBA 8 / depth 24 pbuffer,
/// current on the constructing thread while the object lives. Without a context every OpenGL call does
/// nothing and reports nothing, so check Ok() and skip when it is false.
class HeadlessGl {
 public:
  explicit HeadlessGl(int width = 64, int height = 64);
  ~HeadlessGl();
  HeadlessGl(const HeadlessGl&) = delete;
  HeadlessGl& operator=(const HeadlessGl&) = delete;

  bool Ok() const { return context_ != nullptr; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  /// The colour buffer as RGBA bytes, bottom row first (as glReadPixels gives it).
  std::vector<std::uint8_t> ReadPixels() const;
  /// RGBA of one pixel; y counts from the bottom.
  std::uint32_t PixelAt(int x, int y) const;
  /// A view from above with `pixelsPerUnit` pixels a unit from (0, 0), heights -100 to 100, model-view the
  /// identity, cleared to grey `background` (0 black, 1 white).
  void TopView(double pixelsPerUnit, float background) const;
  /// A view from above of the square from (-half, -half) to (half, half), heights -1000 to 1000, model-view
  /// the identity, cleared to grey `background`.
  void TopViewAround(double half, float background) const;
  /// TopViewAround(half, background), then changed to `view`.
  void ViewNothing(EmptyView view, double half, float background) const;
  /// True when every pixel is the grey `background` of the last clear.
  bool AllPixels(float background) const;
  /// Five frames of ViewNothing(view, half, background), each drawn by `frame`: why they were not each a
  /// success that drew nothing and left no OpenGL error, or empty when they were.
  std::string FramesOfNothingFault(EmptyView view, double half, float background,
                                   const std::function<bool()>& frame) const;

 private:
  void OrthographicView(double left, double right, double bottom, double top, double depth,
                        float background) const;

  int width_;
  int height_;
  void* display_ = nullptr;
  void* surface_ = nullptr;
  void* context_ = nullptr;
};

/// A host's own drawing state around a frame: Set before it, Changed after it. The host's choices are none of
/// OpenGL's initial values, so a viewer that sets its own or OpenGL's defaults shows.
class HostDrawingState {
 public:
  HostDrawingState();
  ~HostDrawingState();
  HostDrawingState(const HostDrawingState&) = delete;
  HostDrawingState& operator=(const HostDrawingState&) = delete;

  /// Line width 3, point size 4, colour (0.1, 0.2, 0.3, 0.4), texture coordinates (0.5, 0.25, 0, 1), back
  /// faces as lines, polygon offset (1, 2), separate blend factors (RGB GL_ONE_MINUS_DST_COLOR, GL_SRC_COLOR;
  /// alpha GL_ONE, GL_ONE_MINUS_SRC_ALPHA) and equations (RGB GL_FUNC_REVERSE_SUBTRACT, alpha GL_MAX), a
  /// texture of its own bound, a colour array of its own switched on (a million magenta vertices, which a
  /// frame must not draw with), and buffers of its own bound to GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER
  /// (magenta bytes too). Needs OpenGL 2.0.
  void Set() const;
  /// What differs from what Set left, one "name now" a line; empty when nothing does.
  std::string Changed() const;

 private:
  unsigned texture_ = 0;
  unsigned buffers_[2] = {};  ///< Bound to GL_ARRAY_BUFFER and GL_ELEMENT_ARRAY_BUFFER.
  std::vector<std::uint8_t> colours_;
};

/// Packs RGBA bytes as PixelAt answers them (red in the lowest byte).
constexpr std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
}

}  // namespace qel::test

/// Skips the test when no headless OpenGL context can be made on this machine.
#define QEL_REQUIRE_GL(gl)                                                   \
  do {                                                                       \
    if (!(gl).Ok()) GTEST_SKIP() << "no headless OpenGL context (EGL/Mesa)"; \
  } while (false)
