#pragma once
// qtrm::PointLocatorFromCoords: the mesh point under a world position, looking down the vertical line through
// it: mode 0 gives the point of the topmost surface crossed there (colour, flags and field interpolated over
// its triangle), mode 1 the highest of the crossed triangles' vertices nearest to their crossings, heights
// taken in world coordinates whatever the file matrix turns them into. Only triangles inside the current
// selection (all three vertices) count, hidden ones only when asked. Positions on a block border read the
// nearest triangle within 1e-8, unless a triangle of another block holds them. Where several blocks give one
// height, the block walked last wins: the blocks are walked by the largest distance from the position to
// their corners, or by id when the file has a matrix. No OpenGL state is read, so it works without a context.

#include <array>
#include <cstdint>
#include <map>

#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltrimesh/processing/blocktrianglelocator.h"
#include "qeltrimesh/processing/pointlocator/locatedpoint.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

/// The walk's own block selection, made before the walk that refers to it.
struct LocatorSelection {
  qpcd::SelectionFlagChecker search;
};

class PointLocatorFromCoords : private LocatorSelection, public TriMeshEachBlock_Single {
 public:
  /// `current` is the library's current selection; neither it nor `progress` is owned.
  PointLocatorFromCoords(TriMeshFile& file, const qpcd::SelectionFlagChecker& current,
                         qel::RangeStackCallback& progress);

  /// `position` x and y in world coordinates. Found: `out` and `value` are written; a field index at or
  /// beyond the field count, a mode above 1 and a failed walk fail, and the outputs then keep what they held.
  LocateResult Select(bool includeHidden, const qel::TPoint2d<double>& position, std::uint8_t mode,
                      TriMeshPoint& out, double& value, std::int32_t field);

  bool ProcessBlock() override;
  void ProcessTriangle() override;

 private:
  /// A candidate under its height, and whether its triangle holds the position (else it lies within
  /// kNearTriangleDistance of it).
  struct Candidate {
    LocatedPoint located;
    bool held = true;
  };

  /// Offers the triangle with these corners (world coordinates) that the line crosses at `hit`, or passes
  /// within kNearTriangleDistance of when not `held`.
  void Offer(const std::array<TriMeshPoint*, 3>& vertices, const std::array<qel::TPoint3d<double>, 3>& world,
             const qel::TPoint3d<double>& hit, bool held);
  qel::TPoint3d<double> ToWorld(const qel::TPoint3d<double>& stored) const;
  /// Sets shape 0 of the present blocks that the line meets (within kNearTriangleDistance of a vertical
  /// line) to Inside; false when there is none.
  bool MarkCrossedBlocks();

  const qpcd::SelectionFlagChecker& current_;
  qel::TPoint3d<double> lineStart_, lineEnd_;  ///< World coordinates.
  std::int32_t field_ = -1;
  std::uint8_t mode_ = 0;
  bool hasTransform_;
  bool vertical_;
  std::map<double, Candidate, std::greater<double>> candidates_;
  BlockTriangleLocator locator_;
};

}  // namespace qtrm
