#include "pick.h"

#include <cwchar>

namespace demo {

CentrePick PickHeightAt(const Library& mesh, double x, double y, QelTriMesh::ProgressCallback progress) {
  CentrePick pick;
  QelTriMesh::Point3d point{x, y, 0};
  if (mesh.Get<QelTriMesh::PickHeights>("PickHeights")(&point, 1, 0, progress)) {
    pick.kind = CentrePick::Kind::Height;
    pick.height = point.z;
    return pick;
  }
  // Kind 2 with one point: the vertical line through it; the block walk counts the blocks that hold data.
  auto* select = mesh.Get<QelTriMesh::SetSelection>("SetSelection");
  const double origin[3] = {0, 0, 0}, line[2] = {x, y};
  wchar_t text[256] = {};
  const bool selected = select(2, line, 1, 0, origin);
  const bool counted =
      selected && mesh.Get<QelTriMesh::CheckBlocksInRange>("CheckBlocksInRange")(text, 255, nullptr);
  const bool whole = select(0, nullptr, 0, 0, origin);
  if (!selected || (counted && std::wcstol(text, nullptr, 10) == 0))
    pick.kind = whole ? CentrePick::Kind::NoBlock : CentrePick::Kind::Failed;
  return pick;
}

}  // namespace demo
