#pragma once

/// Small shapes and the geometric tests that selection, cross sections, picking, water-flow regions and
/// smoothing share. Every function is a pure computation on its arguments. Tolerances are fixed constants
/// stated beside each test; they are part of the behaviour that stored results depend on, so they are
/// not parameters.
///
/// Shapes keep their corners by value and their edges and faces as pointers to their own corners, so that
/// loops over edges need no index arithmetic; copying a shape relinks the pointers to the copy.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "qellibrary/geometry/point.h"

namespace qel {

// ---------------------------------------------------------------------------------------------------
// Vectors and planes

/// The unnormalised normal (B - A) x (C - A) of a triangle; counter-clockwise corners seen from above
/// give a normal with z > 0.
TPoint3d<double> TriangleNormal(const TPoint3d<double>& a, const TPoint3d<double>& b,
                                const TPoint3d<double>& c);

/// The vector divided by its length; a vector of length 0 (or of a length that is not a number) comes
/// back unchanged.
TPoint3d<double> NormalizeVector3d(const TPoint3d<double>& v);

/// The length of (x, y) in the plan, sqrt(x² + y²) bit for bit where the squares neither overflow nor
/// underflow; beyond, the same of the vector scaled by a power of two, so that ends beyond 1.3e154 keep
/// their length. Infinite only where the length itself is beyond a double.
double PlanLength(double x, double y);
/// NormalizeVector3d of (x, y, 0), with PlanLength's scaling: a direction of any finite size keeps it.
TPoint3d<double> NormalizePlanVector(double x, double y);

/// A plane through `point` with the normal `normal` (not necessarily of unit length).
struct Plane3d {
  TPoint3d<double> point;
  TPoint3d<double> normal;
};

/// How a segment meets a plane.
enum class PlaneCrossing : int {
  None = 0,     ///< Apart, or parallel and off the plane.
  Point = 1,    ///< One crossing point, written to the output.
  InPlane = 3,  ///< The segment lies in the plane (within 1e-9).
};

/// Crossing of the segment start-end with a plane. With d = normal . (end - start): |d| below 1e-9 is
/// parallel (InPlane when the start lies within 1e-9 of the plane along the normal, else None). Otherwise
/// the crossing parameter t must lie in [0, 1]; `at` then receives start + t (end - start).
PlaneCrossing IntersectSegmentWithPlane(const Plane3d& plane, const TPoint3d<double>& start,
                                        const TPoint3d<double>& end, TPoint3d<double>& at);

// ---------------------------------------------------------------------------------------------------
// Shapes

/// An axis-aligned box. Corner i takes maximum x when bit 0 of i is set, maximum y for bit 1 and maximum
/// z for bit 2, the minimum otherwise.
struct Box3d {
  std::array<TPoint3d<double>, 8> corners{};
  /// Top, bottom, minimum x, maximum x, minimum y, maximum y; each a loop of four corners.
  std::array<std::array<TPoint3d<double>*, 4>, 6> faces{};
  std::array<std::array<TPoint3d<double>*, 2>, 12> edges{};

  Box3d() { LinkFacesAndEdges(); }
  Box3d(const Box3d& other) : corners(other.corners) { LinkFacesAndEdges(); }
  Box3d& operator=(const Box3d& other) {
    corners = other.corners;
    LinkFacesAndEdges();
    return *this;
  }

  /// Sets the eight corners of the box from its minimum and maximum corner and links faces and edges.
  void FromRange(const TPoint3d<double>& min, const TPoint3d<double>& max);
  void FromRange(const TMinMax<TPoint3d<double>>& range) { FromRange(range.min, range.max); }
  /// Points the faces and edges at this box's own corners.
  void LinkFacesAndEdges();
  /// True when the segment a-b passes through a face (each face tested as the triangles of its corners
  /// (0, 1, 2) and (2, 3, 0) with IntersectLineWithTriangle). A segment that stays inside is false.
  bool IntersectsLine(const TPoint3d<double>& a, const TPoint3d<double>& b) const;
};

/// A rectangle in the plane as four corners with the edges 0-1, 1-2, 2-3, 3-0.
struct Rectangle2d {
  std::array<TPoint2d<double>, 4> corners{};
  std::array<std::array<TPoint2d<double>*, 2>, 4> edges{};

  Rectangle2d() { LinkEdges(); }
  Rectangle2d(const Rectangle2d& other) { CopyFrom(other); }
  Rectangle2d& operator=(const Rectangle2d& other) {
    CopyFrom(other);
    return *this;
  }

  /// Corners (min x, min y), (min x, max y), (max x, max y), (max x, min y).
  void FromRange(const TMinMax2d<double>& range);
  void CopyFrom(const Rectangle2d& other);

 private:
  void LinkEdges();
};

/// A closed quadrangle in space as four corners with the edges 0-1, 1-2, 2-3, 3-0: the vertical section
/// planes of cross sections and the selection shapes.
struct TQuadrangle3d {
  std::array<TPoint3d<double>, 4> corners{};
  std::array<std::array<TPoint3d<double>*, 2>, 4> edges{};

  TQuadrangle3d() { LinkEdges(); }
  TQuadrangle3d(const TPoint3d<double>& c0, const TPoint3d<double>& c1, const TPoint3d<double>& c2,
                const TPoint3d<double>& c3)
      : corners{c0, c1, c2, c3} {
    LinkEdges();
  }
  TQuadrangle3d(const TQuadrangle3d& other) { CopyFrom(other); }
  TQuadrangle3d& operator=(const TQuadrangle3d& other) {
    CopyFrom(other);
    return *this;
  }
  void CopyFrom(const TQuadrangle3d& other);

 private:
  void LinkEdges();
};
using Quad3d = TQuadrangle3d;

/// Three positions with a value each (a triangle's corners with their heights) and the range of the values.
struct PointValueList {
  struct Entry {
    TPoint2d<double> point;
    double value = 0;
  };
  std::array<Entry, 3> entries{};
  TMinMax<double> range;
};

/// The list of the three positions and values in the given order, with the range of the values.
PointValueList BuildPointRangeList(std::span<const TPoint2d<double>, 3> points,
                                   std::span<const double, 3> values);

// ---------------------------------------------------------------------------------------------------
// Tests in the plane

/// True when `p` lies on the border of the rectangle within 1e-8: on the bottom or top side with x inside
/// the widened x range, or on the left or right side with y inside the widened y range.
bool IsPointOnRectangleBorder(const TMinMax2d<double>& rectangle, const TPoint2d<double>& p);

/// Non-zero winding test of `p` against the closed polygon `corners` (last corner back to the first),
/// counting the edges at or above the point along an upward ray. Edges with |dx| below 1e-6 are skipped
/// and the x interval of an edge is half-open, so a point on the bottom edge of a square is outside and one
/// on the top edge inside. Works for any point and corner types with x and y (a 3D point is tested by its
/// x and y).
template <typename P, typename C>
bool IsPointInPolygon2d(const P& p, const C* corners, std::size_t count) {
  int winding = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const C& a = corners[i];
    const C& b = corners[i + 1 == count ? 0 : i + 1];
    const double dx = double(b.x) - double(a.x);
    if (!(dx >= 1e-6 || dx <= -1e-6)) continue;
    const double yAtX = double(a.y) + (double(p.x) - double(a.x)) / dx * (double(b.y) - double(a.y));
    if (!(yAtX >= double(p.y))) continue;
    if (dx > 0 && a.x <= p.x && p.x < b.x)
      ++winding;
    else if (dx < 0 && b.x <= p.x && p.x < a.x)
      --winding;
  }
  return winding != 0;
}

/// IsPointInPolygon2d over every element of a container of corners: a qel::Array (Data, GetCount) or anything
/// with data() and size().
template <typename P, typename Polygon>
bool IsPointInPolygon2dArray(const P& p, const Polygon& polygon) {
  if constexpr (requires { polygon.Data(), polygon.GetCount(); })
    return IsPointInPolygon2d(p, polygon.Data(), static_cast<std::size_t>(polygon.GetCount()));
  else
    return IsPointInPolygon2d(p, std::data(polygon), static_cast<std::size_t>(std::size(polygon)));
}

/// Segment test of the selections and contour filters: the x and y extents must overlap (the smaller
/// maximum widened by 1e-6), then each segment's ends must lie on different sides of the other's line.
/// A zero cross product counts as positive, so collinear segments never intersect and a segment that
/// ends on the other's line does so on one side only.
bool IntersectSegments2d(const TPoint2d<double>& a0, const TPoint2d<double>& a1, const TPoint2d<double>& b0,
                         const TPoint2d<double>& b1);

/// The crossing point of the lines of two segments that pass IntersectSegments2d; false when they do not,
/// or when the lines are parallel (determinant below 1e-9 in size).
bool LineIntersection2d(const TPoint2d<double>& a0, const TPoint2d<double>& a1, const TPoint2d<double>& b0,
                        const TPoint2d<double>& b1, TPoint2d<double>& at);

/// Segment test of the spline's loop removal: boxes apart in x or y (touching counts as overlapping) is
/// false; b0 and b1 on the same side of the line a0-a1, or both on it, is false (signs -1, 0, +1);
/// otherwise decided by the sides of a0 and a1 against b0-b1, an end of a on that line counting only when
/// the other end is off it.
bool SegmentsIntersect(const TPoint2d<double>& a0, const TPoint2d<double>& a1, const TPoint2d<double>& b0,
                       const TPoint2d<double>& b1);

/// Direction of the vector (x, y) in degrees: 0 for the zero vector; the axis directions exactly 0, 90,
/// 180 and 270; any other vector atan2 in degrees, so directions below the x axis come out negative
/// (between -180 and 0). Callers bring differences into range themselves.
double DirectionAngleDegrees(double x, double y);
/// The same in float, with the factor 57.295776.
float DirectionAngleDegreesF(float x, float y);

// ---------------------------------------------------------------------------------------------------
// Tests in space

/// True when the segment crosses the triangle: the crossing with the triangle's plane (a segment lying in
/// the plane does not count) must lie inside the triangle, tested in the two axes left after dropping the
/// normal's largest component: within 1e-4 of an edge, or inside by IsPointInPolygon2d. `at` receives the
/// plane crossing whenever there is one, also when the result is false.
bool IntersectLineWithTriangle(std::span<const TPoint3d<double>, 3> triangle,
                               std::span<const TPoint3d<double>, 2> segment, TPoint3d<double>& at);

/// The segment along which two triangles meet: each triangle is cut by the other's plane (corners on the
/// plane taken once, one crossing for each edge whose ends lie on opposite sides, edges within 1e-9 of
/// parallel skipped), and the overlap of the two cuts, which lie on the planes' common line, is the
/// result. Returns 1 with the overlap in `out`, or 0 (with `out` zero) when either triangle gives no cut
/// of exactly two points or the cuts only touch. Triangles in one plane give 0.
int IntersectTriangles(std::span<const TPoint3d<double>, 3> a, std::span<const TPoint3d<double>, 3> b,
                       std::array<TPoint3d<double>, 2>& out);

/// Mesh blocks are cut 1e-9 inside their borders, which rounds to up to 1.9e-9 at survey coordinates: a
/// section line along a border runs through a gap of up to 3.8e-9 between the two blocks' triangles. Their
/// corners that near a section's plane count as on it, so that the line cuts one side's triangles.
inline constexpr double kSectionOnPlane = 4e-9;
/// Ends of section pieces this near each other along the line meet (the distance at which the pieces of a
/// quadrangle's two halves are joined).
inline constexpr double kSectionEdgeJoin = 3.1622776601683795e-5;

/// What a triangle leaves on a section's quadrangle.
enum class SectionPiece : std::uint8_t {
  None,       ///< No segment.
  Crossing,   ///< A segment across the triangle, or along it where it touches the plane at one corner.
  FrontEdge,  ///< An edge in the plane, the third corner on the side of the normal of (q0, q1, q2).
  BackEdge,   ///< An edge in the plane, the third corner on the other side.
};

/// The quadrangle of one section, with the planes of its halves (q0, q1, q2) and (q2, q3, q0) made once,
/// for cutting every triangle of a walk. Corners within kSectionOnPlane of a half's plane count as on it.
/// An edge in the plane is shared by a front and a back triangle: a section gives the front ones, and a
/// back one only where no front edge covers it (SectionEdgeCover), as along the outer edge of the data.
class SectionQuadrangle {
 public:
  SectionQuadrangle() : SectionQuadrangle(std::array<TPoint3d<double>, 4>{}) {}
  explicit SectionQuadrangle(std::span<const TPoint3d<double>, 4> corners);
  explicit SectionQuadrangle(const TQuadrangle3d& quad)
      : SectionQuadrangle(std::span<const TPoint3d<double>, 4>(quad.corners)) {}

  /// The segment along which the triangle crosses the quadrangle: one half's piece, or both halves' pieces
  /// joined where they meet end to end within a squared distance of 1e-9. None, `out` untouched, when both
  /// halves are cut by pieces that do not meet.
  SectionPiece Cut(std::span<const TPoint3d<double>, 3> triangle, std::array<TPoint3d<double>, 2>& out) const;
  /// The distance of a point along the edge q0 to q1, from q0.
  double Along(const TPoint3d<double>& p) const;

 private:
  std::array<TPoint3d<double>, 3> halves_[2];
  Plane3d planes_[2];
  TPoint3d<double> start_;
  TPoint3d<double> along_;
};

/// The spans along a section's line that its front edges cover (SectionQuadrangle::Along of their ends):
/// Add them, Close, then ask whether a back edge is covered, up to kSectionEdgeJoin at either end.
class SectionEdgeCover {
 public:
  void Add(double a, double b) { spans_.emplace_back(std::min(a, b), std::max(a, b)); }
  void Clear() { spans_.clear(); }
  /// Sorts the spans and joins those that meet.
  void Close();
  bool Covers(double a, double b) const;

 private:
  std::vector<std::pair<double, double>> spans_;
};

/// The segment along which a triangle crosses a quadrangle taken as the triangles (q0, q1, q2) and
/// (q2, q3, q0): 1 where SectionQuadrangle's cut is a crossing or a front edge, 0 otherwise.
int IntersectQuadWithTriangle(std::span<const TPoint3d<double>, 4> quad,
                              std::span<const TPoint3d<double>, 3> triangle,
                              std::array<TPoint3d<double>, 2>& out);
inline int IntersectQuadWithTriangle(const TQuadrangle3d& quad, std::span<const TPoint3d<double>, 3> triangle,
                                     std::array<TPoint3d<double>, 2>& out) {
  return IntersectQuadWithTriangle(std::span<const TPoint3d<double>, 4>(quad.corners), triangle, out);
}

}  // namespace qel

namespace qtrm {
/// The value of the list entry nearest to `position` in the plane (smallest squared distance, the first
/// of equal ones): the height a triangle gives at one of its corners.
double NearestSearchingPointHeight(const qel::PointValueList& list, const qel::TPoint2d<double>& position);
}  // namespace qtrm
