#pragma once
// Linear interpolation of a value (a height, a colour channel, a field) over the three corners of a triangle.
//
// The plane is kept relative to the first corner: the triple products of absolute coordinates at survey
// positions such as (500000, 4000000) would err by centimetres on one-metre triangles. Results are clamped
// to the closed range of the three values, so a position on the edge between the two highest corners keeps
// its plane value.
//
// Set keeps a plane only when one of its coefficients exceeds 0.01; those are twice the areas of the
// triangle's projections in absolute units, the whole size of a triangle with sides under about 14 cm or of a
// sliver. Where a value is read at a position of a mesh, SetByPlanArea is the one to use: it reads the plane
// of every triangle that spans an area in the plan. SpansPlanArea is that rule alone, for code that
// interpolates over a triangle's corners without a searcher.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "qellibrary/geometry/point.h"

namespace qel {

template <typename T = double>
struct TBetweenSearcher {
  /// The plane a (x - x0) + b (y - y0) + c (v - v0) = 0 through the corners, (x0, y0, v0) being the first.
  T a = 0, b = 0, c = 0;
  TPoint3d<T> origin;
  /// The corners with their values (z), in the order given; `count` of them are set.
  std::array<TPoint3d<T>, 3> points{};
  std::size_t count = 0;
  T min = std::numeric_limits<T>::max();
  T max = -std::numeric_limits<T>::max();
  /// 0 when the plane is degenerate: after Set, |a|, |b| and |c| all at most 0.01; after SetByPlanArea, the
  /// corners on one line in the plan.
  std::uint8_t valid = 1;

  /// The plane, the corners and the range of their values.
  void Set(const TPoint3d<T>& p1, const TPoint3d<T>& p2, const TPoint3d<T>& p3) {
    SetPlaneOf(p1, p2, p3);
    SetList(p1, p2, p3);
  }
  /// As Set, but the plane is usable wherever the corners span an area in the plan, however small or thin the
  /// triangle: twice that area must exceed 1e-12 times the longest side squared (about the sine of the
  /// smallest angle; rounding of the relative corners stays far below it). Only corners on one line in the
  /// plan, where no plane value exists, give the nearest corner's value.
  void SetByPlanArea(const TPoint3d<T>& p1, const TPoint3d<T>& p2, const TPoint3d<T>& p3) {
    Set(p1, p2, p3);
    valid = SpansPlanArea(p2.x - p1.x, p2.y - p1.y, p3.x - p1.x, p3.y - p1.y) ? 1 : 0;
  }
  /// The rule of SetByPlanArea for a triangle whose second and third corners lie at (ux, uy) and (vx, vy)
  /// from its first: whether a plane value exists there.
  static bool SpansPlanArea(T ux, T uy, T vx, T vy) {
    const T wx = vx - ux, wy = vy - uy;
    const T longest = std::max({ux * ux + uy * uy, vx * vx + vy * vy, wx * wx + wy * wy});
    return std::fabs(ux * vy - uy * vx) > static_cast<T>(1e-12) * longest;
  }
  /// Only the plane, from three positions and their values.
  template <typename V>
  void SetPlane(const std::array<TPoint2d<T>, 3>& xy, const std::array<V, 3>& values) {
    SetPlaneOf(Corner(xy[0], values[0]), Corner(xy[1], values[1]), Corner(xy[2], values[2]));
  }
  /// Only the corners and the range, from three positions and their values (bytes or doubles).
  template <typename V>
  void SetPoints(const std::array<TPoint2d<T>, 3>& xy, const std::array<V, 3>& values) {
    SetList(Corner(xy[0], values[0]), Corner(xy[1], values[1]), Corner(xy[2], values[2]));
  }

  /// The plane's value at (x, y), clamped to [min, max]. The value of the nearest corner (smallest squared
  /// distance in the plane, the first on ties; 0 without corners) for a degenerate plane or a vertical one
  /// (c = 0).
  T Evaluate(T x, T y) const {
    if (!valid || c == 0) return Nearest(x, y);
    const T v = origin.z - (a * (x - origin.x) + b * (y - origin.y)) / c;
    if (!std::isfinite(v)) return Nearest(x, y);
    if (v < min) return min;
    if (v > max) return max;
    return v;
  }

 private:
  template <typename V>
  static TPoint3d<T> Corner(const TPoint2d<T>& xy, V value) {
    return {xy.x, xy.y, static_cast<T>(value)};
  }
  void SetPlaneOf(const TPoint3d<T>& p1, const TPoint3d<T>& p2, const TPoint3d<T>& p3) {
    origin = p1;
    const TPoint3d<T> q2 = p2 - p1, q3 = p3 - p1;
    // The normal's components of the formulas a = (z2 - z3) y1 + (z3 - z1) y2 + (z1 - z2) y3 and so on, with
    // the first corner at the origin.
    a = q2.y * q3.z - q3.y * q2.z;
    b = q2.z * q3.x - q3.z * q2.x;
    c = q2.x * q3.y - q3.x * q2.y;
    valid = (std::fabs(a) <= 0.01 && std::fabs(b) <= 0.01 && std::fabs(c) <= 0.01) ? 0 : 1;
  }
  void SetList(const TPoint3d<T>& p1, const TPoint3d<T>& p2, const TPoint3d<T>& p3) {
    points = {p1, p2, p3};
    count = 3;
    min = std::numeric_limits<T>::max();
    max = -std::numeric_limits<T>::max();
    for (const TPoint3d<T>& p : points) {
      if (p.z < min) min = p.z;
      if (p.z > max) max = p.z;
    }
  }
  T Nearest(T x, T y) const {
    T best = 0, bestDistance = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const T dx = points[i].x - x, dy = points[i].y - y, d = dx * dx + dy * dy;
      if (i == 0 || d < bestDistance) {
        best = points[i].z;
        bestDistance = d;
      }
    }
    return best;
  }
};

}  // namespace qel
