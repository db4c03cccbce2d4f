/*
 * Folds the corners of the walked blocks' boxes into one running minimum and maximum.
 */
#include "qeltrimesh/processing/blockchecker.h"

#include <cfloat>

#include "qellibrary/geometry/shapes.h"

namespace qtrm {

BlockChecker::BlockChecker(TriMeshFile& file, qpcd::SelectionFlagChecker& checker,
                           qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Single(checker, file, progress, 0, 0, true, 2),
      inverseMatrix_(file.GetMatrix()),
      extent_{DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX} {
  // Until this call the member holds the file's own matrix, so it must precede the first block.
  inverseMatrix_.Invert();
}

bool BlockChecker::ProcessBlock() {
  const qpcd::Box3dRange range = file.GetBlockRange3d(0, block);
  qel::Box3d box;
  box.FromRange(range.min, range.max);
  inverseMatrix_.TransformBoxCorners(box);
  for (const qel::TPoint3d<double>& c : box.corners) {
    const double v[3] = {c.x, c.y, c.z};
    for (int k = 0; k < 3; ++k) {
      // Two separate tests, because the first corner has to replace both start values.
      if (v[k] < extent_[k]) extent_[k] = v[k];
      if (v[k] > extent_[k + 3]) extent_[k + 3] = v[k];
    }
  }
  ++blockCount_;
  return true;
}

}  // namespace qtrm
