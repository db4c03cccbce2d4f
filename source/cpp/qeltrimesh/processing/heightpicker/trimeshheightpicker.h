#pragma once
// qtrm::TriMeshHeightPicker: the height of the mesh under given points. Each point's vertical line (world
// coordinates, carried into the file's stored frame) meets the triangles of the blocks around it; the highest
// hit over all blocks becomes the point's z, and a point whose line meets nothing keeps the quiet NaN.
// Positions on a block border read the nearest triangle within 1e-8 (BlockTriangleLocator).
//
// When the file matrix keeps vertical lines vertical (the usual plane transforms), each point goes only to
// the blocks around it and meets only the triangles of its bucket. Any other matrix intersects every line
// with every triangle of the blocks whose boxes it crosses.

#include <cstdint>
#include <span>
#include <vector>

#include "qellibrary/geometry/point.h"
#include "qeltrimesh/processing/blocktrianglelocator.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

class TriMeshHeightPicker : public TriMeshEachBlock_Single {
 public:
  /// `points` are the caller's: x and y are read, z written. With `includeHidden` hidden triangles count.
  TriMeshHeightPicker(TriMeshFile& file, qpcd::SelectionFlagChecker& checker,
                      std::span<qel::TPoint3d<double>> points, bool includeHidden,
                      qel::RangeStackCallback& progress);

  /// False (logged) when no point meets a block, or the walk fails or is cancelled; every point is then NaN.
  bool Execute();

  bool ProcessBlock() override;
  void ProcessTriangle() override;
  bool PostExecute() override;

 private:
  /// One point's line in stored coordinates.
  struct SearchingPoint {
    std::size_t index = 0;
    qel::TPoint3d<double> start, end;
  };

  bool MakeBlockMap();
  std::vector<SearchingPoint>& ListOf(const qel::TPoint2d<int>& block) {
    return lists_[static_cast<std::size_t>(block.x) * static_cast<std::size_t>(grid_.y) +
                  static_cast<std::size_t>(block.y)];
  }
  void Hit(std::size_t index, const qel::TPoint3d<double>& stored);

  std::span<qel::TPoint3d<double>> points_;
  std::vector<double> highest_;  ///< World height of the highest hit, -DBL_MAX before one.
  qel::TPoint2d<int> grid_{0, 0};
  std::vector<std::vector<SearchingPoint>> lists_;
  bool vertical_ = true;  ///< Stored x and y do not depend on the world z.
  std::vector<SearchingPoint>* current_ = nullptr;
  BlockTriangleLocator locator_;
};

}  // namespace qtrm
