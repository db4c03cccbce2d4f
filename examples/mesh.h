#pragma once
// The mesh library as a host drives it: a mesh made from point files, opened and selected, asked for a
// height and a cross section, coloured by height, drawn, and handed to the geometry export.

#include <qel/QelTriMesh.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "camera.h"
#include "headless.h"
#include "library.h"
#include "output.h"

namespace demo {

class Mesh {
 public:
  /// Loads the mesh library, with layer names and messages in English. Throws when it cannot.
  Mesh();

  const Library& Exports() const { return library_; }
  /// "QelTriMesh" and its version.
  std::string Version() const;
  /// The viewers read the OpenGL matrices only on the thread that owns the context.
  void SetAsMainThread() const;

  /// Makes the mesh file "mesh.qtm" in the output folder from `inputs`, read as comma separated
  /// "easting,northing,height" lines when they are text. Border triangles with an edge over
  /// `borderEdgeLimit` are hidden.
  bool Make(const std::vector<std::filesystem::path>& inputs, double borderEdgeLimit, Output& output);
  /// Opens the mesh, makes it the current file and prints its figures.
  bool Open(Output& output);
  /// Selects every block: queries, edits and exports work on the selected part of the current mesh.
  bool SelectWhole() const;
  /// Picks the height at the centre and cuts a section along the diagonal, and prints both.
  bool Query() const;
  /// Colours heights from low green to high brown and white, for the viewer and the geometry export.
  bool SetHeightColours() const;
  /// Draws the mesh into a fresh frame in sunlight, each block at the level that suits its distance.
  bool View(const Camera& camera) const;
  /// Draws the mesh twice, the second time from what the viewer buffered, prints the times and the
  /// viewers' memory, and saves the picture.
  bool Draw(const HeadlessContext& context, Output& output) const;
  /// Adds the mesh, coloured by height, to the geometry exporter's layers.
  bool AddToPdf() const;
  bool Close() const;

  /// The box of the mesh's points.
  const Box& Bounds() const { return box_; }
  /// The triangles of the mesh, hidden ones included.
  std::uint64_t Triangles() const { return figures_.triangleCount; }

 private:
  void PrintViewStatistics() const;

  Library library_;
  std::filesystem::path path_;
  std::int32_t id_ = -1;
  QelTriMesh::TriMeshStatistics figures_{};
  Box box_;
};

}  // namespace demo
