#pragma once
// Contour lines of the current mesh, as a host offers them: computed by the mesh library into a contour file,
// which the contour library then opens, draws over the mesh and hands to the geometry export.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
  /// all of it and prints its figures in `units`. An interval coarser than the mesh library's table has its
  /// levels cut one at a time, each to a file of its own ("contours-1.qctr" and on, lowest first). A mesh
  /// without triangles, or heights that span nothing, have no contours: nothing is asked of the libraries,
  /// and the drawing and the export show none.
  bool Make(const Library& mesh, const Box& ground, std::uint64_t triangles, const Units& units,
            Output& output);

  /// Draws the contours into the current frame with the camera that drew the mesh: minor contours thin and
  /// dark, every fifth (index) contour wider and red.
  bool Draw(const Camera& camera);

  /// Adds the contours to the geometry exporter's layers, minor and index contours in their colours.
  bool AddToPdf();

  /// Closes the contour files (while the OpenGL context is still current).
  bool Close();

 private:
  /// An open contour file; `index` when it holds one level that is an index contour of the interval, or
  /// the file tells its index contours itself.
  struct File {
    std::uint32_t id;
    std::wstring layer;  ///< Its layer in the 3D PDF.
    bool index;
  };
  /// Opens the contour file at `path`, selects all of it and adds its figures and lengths to the totals.
  bool Open(const std::filesystem::path& path, std::wstring layer, bool index);

  Library library_;
  std::vector<File> files_;
};

}  // namespace demo
