#pragma once
// qtrm::PointLocatorFromScreen: the mesh point under a window position in the host's view. The blocks under
// the pixel are searched nearest first, and the first block that holds a triangle under the pixel decides:
// mode 0 gives the point of its triangle nearest to the viewer there (position, colour, flags and field
// interpolated over the projected triangle), mode 1 the vertex of such a triangle nearest to the pixel, the
// one nearest to the viewer among them. Only positions between the near and the far plane count.

#include <array>
#include <cstdint>
#include <map>

#include "qellibrary/opengl/viewmatrixes.h"
#include "qeltrimesh/processing/pointlocator/pointlocatorfromcoords.h"

namespace qtrm {

class PointLocatorFromScreen : private LocatorSelection, public TriMeshEachBlock_Single {
 public:
  PointLocatorFromScreen(TriMeshFile& file, const qpcd::SelectionFlagChecker& current,
                         qel::RangeStackCallback& progress);

  /// `origin` is the host's view origin, subtracted before projection as the viewers do.
  LocateResult Select(bool includeHidden, const qel::TPoint2d<int>& window, const qel::ViewMatrixes& view,
                      std::uint8_t mode, const qel::TPoint3d<double>& origin, TriMeshPoint& out,
                      double& value, std::int32_t field);

  bool ProcessBlock() override;
  void ProcessTriangle() override;

 private:
  const qpcd::SelectionFlagChecker& current_;
  qel::TPoint2d<double> screen_;
  qel::ViewMatrixes view_;
  qel::TPoint3d<double> origin_;
  std::int32_t field_ = -1;
  std::uint8_t mode_ = 0;
  bool found_ = false;
  LocatedPoint result_;
  std::map<double, LocatedPoint> candidates_;
};

}  // namespace qtrm
