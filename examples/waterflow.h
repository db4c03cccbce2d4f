#pragma once
// Basins and flow routes of the current mesh, as a host offers them: computed by the mesh library into a
// route file, which it then opens, measures, draws over the mesh and hands to the geometry export.

#include <cstdint>

#include "camera.h"
#include "headless.h"
#include "library.h"
#include "output.h"
#include "text.h"

namespace demo {

class WaterFlow {
 public:
  /// Works through the exports of the mesh library `mesh`, which outlives this.
  explicit WaterFlow(const Library& mesh) : mesh_(mesh) {}

  /// Writes the route file "basins.qwfr" of the selected blocks of the current mesh, opens it and prints
  /// the count of basins and the largest, in `units`. A mesh without a basin says so, and Draw and AddToPdf
  /// then have nothing to do.
  bool Find(const Units& units, Output& output);
  /// Draws every basin in its own colour over `ground`, with the streams that gather enough water, and
  /// saves the picture.
  bool Draw(const Box& ground, const HeadlessContext& context, Output& output) const;
  /// Adds the basins with their labels to the geometry exporter's layers. The labels give each basin's
  /// figures in kilometres and metres; in `units` without a name, only its number.
  bool AddToPdf(const Units& units) const;
  bool Close() const;

 private:
  const Library& mesh_;
  std::int32_t id_ = -1;
  bool hasBasins_ = false;
};

}  // namespace demo
