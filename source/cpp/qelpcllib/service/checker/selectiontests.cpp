// The geometric tests behind a selection: a point against one shape, a triangle against one shape, and the
// classification of one block against one shape. They keep no scratch members: the tri-polygon library
// tests triangles from several threads.

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "qelpcllib/service/checker/selection.h"

namespace qpcd {

namespace {

using P2 = qel::TPoint2d<double>;
using P3 = qel::TPoint3d<double>;

P2 XY(const P3& p) { return {p.x, p.y}; }

/// Point in the polygon of four corners given by reference, in face order.
bool InFace(const P2& p, const std::array<P3*, 4>& face) {
  const P2 corners[4] = {XY(*face[0]), XY(*face[1]), XY(*face[2]), XY(*face[3])};
  return qel::IsPointInPolygon2d(p, corners, 4);
}

/// A corner counts as visible when the depth rule is off or its depth lies in front of the far plane.
bool Visible(const P3& c, bool depthRule) { return !depthRule || c.z < 1.0; }

bool FaceVisible(const std::array<P3*, 4>& face, bool depthRule) {
  for (const P3* c : face)
    if (Visible(*c, depthRule)) return true;
  return false;
}

bool PointInVisibleFace(const P2& p, const qel::Box3d& box, bool depthRule) {
  for (const auto& face : box.faces)
    if (FaceVisible(face, depthRule) && InFace(p, face)) return true;
  return false;
}

bool SegmentCrossesEdges(const P2& a, const P2& b, const qel::Box3d& box, bool depthRule) {
  for (const auto& e : box.edges) {
    if (depthRule && e[0]->z >= 1.0 && e[1]->z >= 1.0) continue;
    if (qel::IntersectSegments2d(a, b, XY(*e[0]), XY(*e[1]))) return true;
  }
  return false;
}

/// Box (corners already in the polygon's plane) against a polygon. Inside only when every corner is inside
/// and no polygon edge or point reaches into the box: a concave outline can cut a box whose corners are all
/// inside it.
SelectValue ClassifyBox(const qel::Box3d& box, const P2* polygon, std::size_t n, bool depthRule) {
  if (n == 0) return SelectValue::Outside;
  if (n == 1)
    return PointInVisibleFace(polygon[0], box, depthRule) ? SelectValue::Crossed : SelectValue::Outside;
  if (n == 2)
    return SegmentCrossesEdges(polygon[0], polygon[1], box, depthRule) ? SelectValue::Crossed
                                                                       : SelectValue::Outside;
  int inside = 0;
  for (const P3& c : box.corners)
    if (Visible(c, depthRule) && qel::IsPointInPolygon2d(XY(c), polygon, n)) ++inside;
  if (inside > 0 && inside < 8) return SelectValue::Crossed;
  for (std::size_t i = 0; i < n; ++i)
    if (PointInVisibleFace(polygon[i], box, depthRule)) return SelectValue::Crossed;
  for (std::size_t i = 0; i < n; ++i)
    if (SegmentCrossesEdges(polygon[i], polygon[i + 1 == n ? 0 : i + 1], box, depthRule))
      return SelectValue::Crossed;
  return inside == 8 ? SelectValue::Inside : SelectValue::Outside;
}

bool BoxMeetsTriangle(const qel::Box3d& box, std::span<const P3, 3> triangle) {
  std::array<P3, 2> out;
  for (const auto& f : box.faces) {
    const std::array<P3, 3> t0{*f[0], *f[1], *f[2]};
    const std::array<P3, 3> t1{*f[2], *f[3], *f[0]};
    if (qel::IntersectTriangles(triangle, t0, out) > 0 || qel::IntersectTriangles(triangle, t1, out) > 0)
      return true;
  }
  return false;
}

bool InBox(const P3& p, const Box3dRange& r) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y && p.z >= r.min.z &&
         p.z <= r.max.z;
}

/// Whether the segment a-b has a point in the box, its faces and the segment's ends included: its parameter
/// range cut to each axis' slab, without tolerance.
bool SegmentMeetsBox(const P3& a, const P3& b, const Box3dRange& r) {
  const double start[3] = {a.x, a.y, a.z}, delta[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
  const double lo[3] = {r.min.x, r.min.y, r.min.z}, hi[3] = {r.max.x, r.max.y, r.max.z};
  double t0 = 0, t1 = 1;
  for (int axis = 0; axis < 3; ++axis) {
    if (delta[axis] == 0) {
      if (!(lo[axis] <= start[axis] && start[axis] <= hi[axis])) return false;
      continue;
    }
    double ta = (lo[axis] - start[axis]) / delta[axis], tb = (hi[axis] - start[axis]) / delta[axis];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
    if (!(t0 <= t1)) return false;
  }
  return true;
}

SelectValue Inverted(SelectValue v) {
  if (v == SelectValue::Inside) return SelectValue::Outside;
  if (v == SelectValue::Outside) return SelectValue::Inside;
  return v;
}

}  // namespace

P3 Selection::ToSelectionSpace(const P3& p) const {
  if (transform.matrix.IsIdentity()) return p;
  P3 out;
  transform.ApplyInverse(p, out);
  return out;
}

P3 Selection::ToWindow(const P3& p) const {
  P3 out;
  view.Project(p, out, origin, transform);
  return out;
}

bool Selection::ContainsPointXY(const P3& p, std::uint8_t shape) const {
  const ShapeKind kind = kinds[shape];
  if (kind == ShapeKind::None) return true;
  if (ShapeValue(currentState, shape) == SelectValue::Inside) return true;
  if (passAll[shape]) return true;
  const Polygon& polygon = polygons[shape];
  switch (kind) {
    case ShapeKind::ScreenPolygon: {
      const P3 w = ToWindow(p);
      if (!(w.z < 1.0)) return false;
      return qel::IsPointInPolygon2d(XY(w), polygon.Data(), static_cast<std::size_t>(polygon.GetCount())) !=
             (inverts[shape] != 0);
    }
    case ShapeKind::XyPolygon: {
      const P3 q = ToSelectionSpace(p);
      return qel::IsPointInPolygon2d(XY(q), polygon.Data(), static_cast<std::size_t>(polygon.GetCount())) !=
             (inverts[shape] != 0);
    }
    default:
      return false;
  }
}

bool Selection::CheckBlockBox(std::uint8_t mode, const P3& a, const P3& b, const P3& c,
                              std::uint8_t shape) const {
  const ShapeKind kind = kinds[shape];
  if (kind == ShapeKind::None || passAll[shape] || mode == 0) return true;
  const Polygon& polygon = polygons[shape];
  const std::int64_t n = polygon.GetCount();
  switch (kind) {
    case ShapeKind::ScreenPolygon:
    case ShapeKind::XyPolygon: {
      const bool pa = ContainsPointXY(a, shape), pb = ContainsPointXY(b, shape),
                 pc = ContainsPointXY(c, shape);
      if (mode == 2) return pa && pb && pc;
      if (pa || pb || pc) return true;
      const bool screen = kind == ShapeKind::ScreenPolygon;
      auto place = [&](const P3& p) { return screen ? ToWindow(p) : ToSelectionSpace(p); };
      const P3 corners[3] = {place(a), place(b), place(c)};
      const bool behind = screen && (!(corners[0].z < 1.0) || !(corners[1].z < 1.0) || !(corners[2].z < 1.0));
      if (!behind) {
        if (n == 0) return true;
        bool all = true;
        for (std::int64_t i = 0; i < n && all; ++i) all = qel::IsPointInPolygon2d(polygon[i], corners, 3);
        if (all) return true;
      }
      for (int e = 0; e < 3; ++e) {
        const P3& u = corners[e];
        const P3& v = corners[(e + 1) % 3];
        if (screen && (!(u.z < 1.0) || !(v.z < 1.0))) continue;
        for (std::int64_t i = 0; i < n; ++i)
          if (qel::IntersectSegments2d(XY(u), XY(v), polygon[i], polygon[i + 1 == n ? 0 : i + 1]))
            return true;
      }
      return false;
    }
    case ShapeKind::Quadrangle: {
      const std::array<P3, 3> t{ToSelectionSpace(a), ToSelectionSpace(b), ToSelectionSpace(c)};
      const auto& q = quadrangle.corners;
      const std::array<P3, 3> q0{q[0], q[1], q[2]};
      const std::array<P3, 3> q1{q[2], q[3], q[0]};
      std::array<P3, 2> out;
      return qel::IntersectTriangles(t, q0, out) > 0 || qel::IntersectTriangles(t, q1, out) > 0;
    }
    case ShapeKind::Segment3d: {
      const std::array<P3, 3> t{ToSelectionSpace(a), ToSelectionSpace(b), ToSelectionSpace(c)};
      P3 at;
      return qel::IntersectLineWithTriangle(t, segment, at);
    }
    case ShapeKind::ScreenSegment: {
      const P3 w[3] = {ToWindow(a), ToWindow(b), ToWindow(c)};
      P2 at;
      for (int e = 0; e < 3; ++e)
        if (qel::LineIntersection2d(XY(segment[0]), XY(segment[1]), XY(w[e]), XY(w[(e + 1) % 3]), at))
          return true;
      return false;
    }
    default:
      return false;
  }
}

SelectValue Selection::ClassifyBlock(const IDataFile& file, int level, const qel::TPoint2d<int>& block,
                                     std::uint8_t shape) const {
  const ShapeKind kind = kinds[shape];
  const Polygon& polygon = polygons[shape];
  const std::size_t n = static_cast<std::size_t>(polygon.GetCount());
  SelectValue result = SelectValue::Outside;
  const bool identity = transform.matrix.IsIdentity();
  switch (kind) {
    case ShapeKind::XyPolygon:
      if (identity) {
        result = ClassifyRectangle(file.GetBlockRange(level, block), polygon.Data(), n);
        break;
      }
      [[fallthrough]];
    case ShapeKind::Quadrangle:
    case ShapeKind::Segment3d: {
      Box3dRange range = file.GetBlockRange3d(level, block);
      // A section cuts the triangles near its plane: along a block border, those of the block that ends
      // just short of it. Selections cut the box itself.
      if (kind == ShapeKind::Quadrangle && quadrangleReach > 0) {
        const qel::TPoint3d<double> reach{quadrangleReach, quadrangleReach, 0};
        range = {range.min - reach, range.max + reach};
      }
      qel::Box3d box;
      box.FromRange(range);
      const bool carry = !identity && originSet;
      if (carry) transform.inverse.TransformBoxCorners(box);
      // Shape points are in selection space; the file's box is axis-aligned in data-file space.
      auto shapePointInBox = [&](const P3& p) {
        return InBox(carry ? transform.matrix.Transformed(p) : p, range);
      };
      if (kind == ShapeKind::XyPolygon) {
        result = ClassifyBox(box, polygon.Data(), n, false);
      } else if (kind == ShapeKind::Quadrangle) {
        const auto& q = quadrangle.corners;
        const std::array<P3, 3> q0{q[0], q[1], q[2]};
        const std::array<P3, 3> q1{q[2], q[3], q[0]};
        // A quadrangle wholly inside the box meets none of its faces, yet its triangles lie in the block. One
        // along the diagonal of the box's top and bottom faces meets them only on the edge their triangles
        // share, within rounding: an edge of the quadrangle through the box still tells.
        auto edgeThroughBox = [&](std::size_t i) {
          const P3& a = q[i];
          const P3& b = q[(i + 1) % 4];
          return SegmentMeetsBox(carry ? transform.matrix.Transformed(a) : a,
                                 carry ? transform.matrix.Transformed(b) : b, range);
        };
        const bool meets = BoxMeetsTriangle(box, q0) || BoxMeetsTriangle(box, q1) || edgeThroughBox(0) ||
                           edgeThroughBox(1) || edgeThroughBox(2) || edgeThroughBox(3);
        result = meets ? SelectValue::Crossed : SelectValue::Outside;
      } else {
        const bool meets = box.IntersectsLine(segment[0], segment[1]) || shapePointInBox(segment[0]) ||
                           shapePointInBox(segment[1]);
        result = meets ? SelectValue::Crossed : SelectValue::Outside;
      }
      break;
    }
    case ShapeKind::ScreenPolygon:
    case ShapeKind::ScreenSegment: {
      qel::Box3d box;
      box.FromRange(file.GetBlockRange3d(level, block));
      std::array<P3, 8> window{};
      view.ProjectCorners(box.corners, window, origin, transform);
      box.corners = window;
      if (kind == ShapeKind::ScreenPolygon) {
        result = ClassifyBox(box, polygon.Data(), n, true);
      } else {
        const P2 s0 = XY(segment[0]), s1 = XY(segment[1]);
        const bool meets = SegmentCrossesEdges(s0, s1, box, false) || PointInVisibleFace(s0, box, false) ||
                           PointInVisibleFace(s1, box, false);
        result = meets ? SelectValue::Crossed : SelectValue::Outside;
      }
      break;
    }
    default:
      result = SelectValue::Outside;
  }
  return inverts[shape] ? Inverted(result) : result;
}

}  // namespace qpcd
