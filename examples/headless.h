#pragma once
// An OpenGL context without a window: a pbuffer on Mesa's surfaceless EGL platform. A desktop host has its
// own window and context; the libraries draw into whichever context is current.

#include <cstdint>
#include <vector>

namespace demo {

class HeadlessContext {
 public:
  /// A compatibility-profile context (the libraries draw with the fixed-function pipeline) of RGBA 8 and
  /// depth 24, current on this thread. Throws when none can be made.
  HeadlessContext(int width, int height);
  ~HeadlessContext();
  HeadlessContext(const HeadlessContext&) = delete;
  HeadlessContext& operator=(const HeadlessContext&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  /// The finished frame as RGBA bytes, bottom row first.
  std::vector<std::uint8_t> ReadPixels() const;

 private:
  int width_;
  int height_;
  void* display_ = nullptr;
  void* surface_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace demo
