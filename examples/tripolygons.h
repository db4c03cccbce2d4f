#pragma once
// The tri-polygon library as a host drives it: a file of coloured triangles, opened, drawn and handed to
// the geometry export. The library only opens such files; the host writes this one itself.

#include <cstdint>

#include "camera.h"
#include "headless.h"
#include "library.h"
#include "output.h"

namespace demo {

class TriPolygons {
 public:
  /// Loads the tri-polygon library. Throws when it cannot.
  TriPolygons() : library_("QelTriPolygon") {}

  /// The viewer reads the OpenGL matrices only on the thread that owns the context.
  void SetAsMainThread() const;
  /// Writes "dome.qtpl", a coloured dome over the middle of `ground`, opens and selects it, prints its
  /// figures, draws it in its points' colours and saves the picture.
  bool Draw(const Box& ground, const HeadlessContext& context, Output& output);
  /// Adds the dome to the geometry exporter's layers as a mesh of its own, in its points' colours.
  bool AddToPdf() const;
  bool Close() const;

 private:
  Library library_;
  std::int32_t id_ = -1;
};

}  // namespace demo
