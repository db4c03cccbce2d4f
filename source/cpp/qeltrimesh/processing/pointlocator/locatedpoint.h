#pragma once
// What both point locators hand back, and the reading of a triangle's values at a place that they share.

#include <array>
#include <cstdint>
#include <map>

#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qeltrimesh/processing/blocktrianglelocator.h"
#include "qeltrimesh/service/trimeshfile/trimeshformat.h"

namespace qtrm {

/// Result codes of the locators.
enum class LocateResult : std::int32_t { Found = 0, NotFound = 1, Failed = 2 };

/// One candidate: a point record, the field value there and the running index of its triangle.
struct LocatedPoint {
  TriMeshPoint point;
  double value = 0;
  std::int32_t triangleIndex = 0;
};

/// An interpolated candidate at `at`: colour channels and the field over the corners, the combined flags, the
/// position given. Normals and the reserved byte are zero.
LocatedPoint InterpolatedPoint(const std::array<TriMeshPoint*, 3>& vertices,
                               const std::array<qel::TPoint2d<double>, 3>& corners,
                               const qel::UserStruct& fields, int field, const qel::TPoint2d<double>& at,
                               const qel::TPoint3d<double>& position);

/// The candidate of one vertex: its record as stored and its field value.
LocatedPoint VertexPoint(const TriMeshPoint* vertex, const qel::UserStruct& fields, int field,
                         std::int32_t triangleIndex);

/// The index of the corner nearest to `at`; the first of equally near ones.
template <typename Point>
int NearestCorner(const std::array<Point, 3>& corners, const Point& at) {
  int nearest = 0;
  auto best = qel::SquaredDistance(corners[0], at);
  for (int k = 1; k < 3; ++k) {
    const auto d = qel::SquaredDistance(corners[k], at);
    if (d < best) best = d, nearest = k;
  }
  return nearest;
}

/// The corners' x and y.
std::array<qel::TPoint2d<double>, 3> PlanCorners(const std::array<qel::TPoint3d<double>, 3>& corners);

/// Moves a record's stored position to world coordinates through the file matrix's inverse.
void MoveToWorld(TriMeshPoint& point, const qel::TransformWithInverse& transform);

}  // namespace qtrm
