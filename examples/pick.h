#pragma once
// The height under one position, told apart from a position under which no block of the mesh lies and from
// a pick that failed.

#include <qel/QelTriMesh.h>

#include <cstdint>

#include "library.h"

namespace demo {

struct CentrePick {
  enum class Kind : std::uint8_t {
    Height,   ///< Picked: `height` holds it, NaN where no triangle lies under the position.
    NoBlock,  ///< No block of the mesh holds the position.
    Failed,   ///< A block holds it and the pick failed: the libraries' log says why.
  };
  Kind kind = Kind::Failed;
  double height = 0;
};

/// Picks the height at (x, y) in the current mesh of `mesh`, whose selection is the whole mesh. A pick that
/// meets no block answers false as a failed one does; which it was, a selection of the vertical line through
/// the position tells, after which the whole mesh is selected again.
CentrePick PickHeightAt(const Library& mesh, double x, double y, QelTriMesh::ProgressCallback progress);

}  // namespace demo
