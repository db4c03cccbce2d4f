#pragma once
// The big-raster library as a host drives it: a georeferenced image cut into a pyramid of blocks, opened and
// drawn through the host's texture.

#include <cstdint>
#include <string>

#include "camera.h"
#include "headless.h"
#include "library.h"
#include "output.h"

namespace demo {

class Raster {
 public:
  /// Loads the big-raster library. Throws when it cannot.
  Raster() : library_("QelBigRaster") {}

  /// "QelBigRaster" and its version.
  std::string Version() const;
  /// The viewer reads the OpenGL matrices only on the thread that owns the context.
  void SetAsMainThread() const;
  /// Writes "map.tif", a map sheet over `ground`, has the library cut it into the pyramid "map.qras",
  /// and opens and selects that.
  bool Make(const Box& ground, Output& output);
  /// Draws the pyramid at the height of the bottom of `ground`, with the outlines of its blocks, and saves
  /// the picture.
  bool Draw(const Box& ground, const HeadlessContext& context, Output& output) const;
  bool Close() const;

 private:
  Library library_;
  std::uint32_t id_ = 0xFFFFFFFF;
};

}  // namespace demo
