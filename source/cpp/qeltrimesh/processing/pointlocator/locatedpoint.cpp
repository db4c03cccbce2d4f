/*
 * Builds the candidate records that the locators rank, either interpolated over a triangle or
 * copied from one vertex, and carries a chosen record from stored to world coordinates. The
 * functions keep no state, so the caller must see to it that corners, place and position belong
 * together.
 */
#include "qeltrimesh/processing/pointlocator/locatedpoint.h"

#include <cstring>

#include "qeltrimesh/service/common/blockdata.h"

namespace qtrm {

// `corners` and `at` must share one plane, world x and y or window pixels, while `position` is
// copied unchanged. The triangle index stays 0 for the caller to set.
LocatedPoint InterpolatedPoint(const std::array<TriMeshPoint*, 3>& vertices,
                               const std::array<qel::TPoint2d<double>, 3>& corners,
                               const qel::UserStruct& fields, int field, const qel::TPoint2d<double>& at,
                               const qel::TPoint3d<double>& position) {
  LocatedPoint found;
  // Has to come before the assignments, since it clears the whole record.
  std::memset(static_cast<void*>(&found.point), 0, sizeof found.point);
  found.point.color = InterpolateColor(vertices, corners, at);
  const std::uint8_t flags[3] = {vertices[0]->flags, vertices[1]->flags, vertices[2]->flags};
  CombinePointFlags(found.point.flags, 3, flags);
  // Without a valid field index the value stays 0.
  if (field >= 0 && field < fields.count) {
    const std::array<double, 3> values{FieldValue(fields, field, vertices[0]),
                                       FieldValue(fields, field, vertices[1]),
                                       FieldValue(fields, field, vertices[2])};
    found.value = InterpolateValue(corners, values, fields.headers[field].fillable != 0, at);
  }
  found.point.x = position.x;
  found.point.y = position.y;
  found.point.z = position.z;
  return found;
}

LocatedPoint VertexPoint(const TriMeshPoint* vertex, const qel::UserStruct& fields, int field,
                         std::int32_t triangleIndex) {
  LocatedPoint found;
  found.point = *vertex;
  found.value = FieldValue(fields, field, vertex);
  found.triangleIndex = triangleIndex;
  return found;
}

std::array<qel::TPoint2d<double>, 3> PlanCorners(const std::array<qel::TPoint3d<double>, 3>& corners) {
  return {qel::TPoint2d<double>{corners[0].x, corners[0].y},
          qel::TPoint2d<double>{corners[1].x, corners[1].y},
          qel::TPoint2d<double>{corners[2].x, corners[2].y}};
}

// Apply once per record. If the file matrix adds 100 to x, a stored x of 105 becomes 5.
void MoveToWorld(TriMeshPoint& point, const qel::TransformWithInverse& transform) {
  const qel::TPoint3d<double> world = transform.inverse.Transformed(PositionOf(&point));
  point.x = world.x;
  point.y = world.y;
  point.z = world.z;
}

}  // namespace qtrm
