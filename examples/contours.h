#pragma once
// Contour lines of the current mesh, as a host offers them: computed by the mesh library into a contour file,
// which the contour library then opens, draws over the mesh and hands to the geometry export.

#include <cstdint>

#include "camera.h"
#include "library.h"
#include "output.h"
#include "text.h"

namespace demo {

class Contours {
 public:
  /// Loads the contour library. Throws when it cannot.
  Contours();

  /// Writes contours of the selected blocks of the current mesh of `mesh` to "contours.qctr", joined across
  /// block borders, at the interval that suits the heights of `ground` (printed), opens the file, selects
  /// all of it and prints its figures in `units`.
  bool Make(const Library& mesh, const Box& ground, const Units& units, Output& output);

  /// Draws the contours into the current frame with the camera that drew the mesh: minor contours thin and
  /// dark, every fifth (index) contour wider and red.
  bool Draw(const Camera& camera);

  /// Adds the contours to the geometry exporter's layers, minor and index contours in their colours.
  bool AddToPdf();

  /// Closes the contour file (while the OpenGL context is still current).
  bool Close();

 private:
  Library library_;
  std::uint32_t id_ = 0xFFFFFFFF;
};

}  // namespace demo
