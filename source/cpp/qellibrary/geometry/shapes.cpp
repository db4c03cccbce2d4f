#include "qellibrary/geometry/shapes.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qel {

namespace {

constexpr double kPlaneTolerance = 1e-9;
constexpr double kEdgeSkip = 1e-6;
constexpr double kOnEdgeTolerance = 1e-4;
constexpr double kBorderTolerance = 1e-8;
constexpr double kJoinSquaredDistance = 1e-9;

// Corner indices of the box's faces and edges; see Box3d.
constexpr int kBoxFaces[6][4] = {{4, 5, 7, 6}, {0, 1, 3, 2}, {4, 0, 2, 6},
                                 {5, 1, 3, 7}, {4, 0, 1, 5}, {6, 2, 3, 7}};
constexpr int kBoxEdges[12][2] = {{4, 6}, {6, 7}, {7, 5}, {5, 4}, {0, 2}, {2, 3},
                                  {3, 1}, {1, 0}, {4, 0}, {6, 2}, {7, 3}, {5, 1}};

template <typename Point, std::size_t N>
void LinkLoop(std::array<Point, N>& corners, std::array<std::array<Point*, 2>, N>& edges) {
  for (std::size_t i = 0; i < N; ++i) edges[i] = {&corners[i], &corners[(i + 1) % N]};
}

int Sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// The axis of the largest absolute component (the first on ties), or -1 for the zero vector.
int DominantAxis(const TPoint3d<double>& n) {
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax == 0 && ay == 0 && az == 0) return -1;
  if (ax >= ay && ax >= az) return 0;
  if (ay >= az) return 1;
  return 2;
}

// Planar coordinates left after dropping an axis: 0 keeps (y, z), 1 keeps (x, z), 2 keeps (x, y).
TPoint2d<double> DropAxis(const TPoint3d<double>& p, int axis) {
  switch (axis) {
    case 0:
      return {p.y, p.z};
    case 1:
      return {p.x, p.z};
    default:
      return {p.x, p.y};
  }
}

double Coordinate(const TPoint3d<double>& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

bool LexicographicallyLess(const TPoint3d<double>& a, const TPoint3d<double>& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

// The distances of a triangle's corners from a plane, those within `onPlane` of it taken as 0.
std::array<double, 3> CornerDistances(std::span<const TPoint3d<double>, 3> t, const Plane3d& plane,
                                      double onPlane) {
  std::array<double, 3> distance{};
  for (int i = 0; i < 3; ++i) {
    distance[i] = Dot(t[i] - plane.point, plane.normal);
    if (std::fabs(distance[i]) <= onPlane) distance[i] = 0;
  }
  return distance;
}

// The points where the plane cuts a triangle whose corners lie at `distance` from it: each corner on the
// plane once, and one crossing for every edge whose ends lie strictly on opposite sides. Collecting per
// corner, not per edge, keeps a corner on the plane from being found twice and crowding out the real
// crossing on the opposite edge. Returns the number of points found; only the first two are stored.
int CutTriangleAt(std::span<const TPoint3d<double>, 3> t, const std::array<double, 3>& distance,
                  const Plane3d& plane, std::array<TPoint3d<double>, 2>& cut) {
  int found = 0;
  auto add = [&](const TPoint3d<double>& p) {
    if (found < 2) cut[found] = p;
    ++found;
  };
  for (int i = 0; i < 3; ++i) {
    if (distance[i] == 0) add(t[i]);
    const int j = (i + 1) % 3;
    if (Sign(distance[i]) * Sign(distance[j]) >= 0) continue;
    // The crossing is computed from the same end whichever triangle the edge belongs to, so that two
    // triangles sharing the edge give the same point bit for bit and a cross section does not break there.
    TPoint3d<double> s = t[i], e = t[j];
    if (LexicographicallyLess(e, s)) std::swap(s, e);
    const TPoint3d<double> edge = e - s;
    const double d = Dot(edge, plane.normal);
    if (std::fabs(d) < kPlaneTolerance) continue;
    const double u = -Dot(s - plane.point, plane.normal) / d;
    if (u < 0 || u > 1) continue;
    add(s + edge * u);
  }
  return found;
}

// The same, for a corner within `onPlane` of the plane counted as on it.
int CutTriangleByPlane(std::span<const TPoint3d<double>, 3> t, const Plane3d& plane,
                       std::array<TPoint3d<double>, 2>& cut, double onPlane = 0) {
  return CutTriangleAt(t, CornerDistances(t, plane, onPlane), plane, cut);
}

}  // namespace

TPoint3d<double> TriangleNormal(const TPoint3d<double>& a, const TPoint3d<double>& b,
                                const TPoint3d<double>& c) {
  return {(b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y),
          (b.z - a.z) * (c.x - a.x) - (b.x - a.x) * (c.z - a.z),
          (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)};
}

TPoint3d<double> NormalizeVector3d(const TPoint3d<double>& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(length > 0)) return v;
  return {v.x / length, v.y / length, v.z / length};
}

namespace {

// The power of two that brings the larger of |x| and |y| near 1 where their squares would overflow or
// underflow; 0 otherwise and for 0, infinities and NaN.
int PlanScale(double x, double y) {
  const double m = std::max(std::fabs(x), std::fabs(y));
  if (!(m > 0) || !std::isfinite(m) || (m >= 0x1p-500 && m <= 0x1p500)) return 0;
  return -std::ilogb(m);
}

}  // namespace

double PlanLength(double x, double y) {
  const int k = PlanScale(x, y);
  if (k == 0) return std::sqrt(x * x + y * y);
  const double sx = std::ldexp(x, k), sy = std::ldexp(y, k);
  return std::ldexp(std::sqrt(sx * sx + sy * sy), -k);
}

TPoint3d<double> NormalizePlanVector(double x, double y) {
  const int k = PlanScale(x, y);
  return NormalizeVector3d({std::ldexp(x, k), std::ldexp(y, k), 0});
}

PlaneCrossing IntersectSegmentWithPlane(const Plane3d& plane, const TPoint3d<double>& start,
                                        const TPoint3d<double>& end, TPoint3d<double>& at) {
  const TPoint3d<double> direction = end - start;
  const double d = Dot(plane.normal, direction);
  const double s = -Dot(start - plane.point, plane.normal);
  if (std::fabs(d) < kPlaneTolerance)
    return std::fabs(s) <= kPlaneTolerance ? PlaneCrossing::InPlane : PlaneCrossing::None;
  const double t = s / d;
  if (!(t >= 0 && t <= 1)) return PlaneCrossing::None;
  at = start + direction * t;
  return PlaneCrossing::Point;
}

void Box3d::FromRange(const TPoint3d<double>& min, const TPoint3d<double>& max) {
  for (int i = 0; i < 8; ++i)
    corners[i] = {(i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z};
  LinkFacesAndEdges();
}

void Box3d::LinkFacesAndEdges() {
  for (int f = 0; f < 6; ++f)
    for (int k = 0; k < 4; ++k) faces[f][k] = &corners[kBoxFaces[f][k]];
  for (int e = 0; e < 12; ++e) edges[e] = {&corners[kBoxEdges[e][0]], &corners[kBoxEdges[e][1]]};
}

bool Box3d::IntersectsLine(const TPoint3d<double>& a, const TPoint3d<double>& b) const {
  const std::array<TPoint3d<double>, 2> segment{a, b};
  TPoint3d<double> at;
  for (int f = 0; f < 6; ++f) {
    const auto& c = kBoxFaces[f];
    const std::array<TPoint3d<double>, 3> first{corners[c[0]], corners[c[1]], corners[c[2]]};
    const std::array<TPoint3d<double>, 3> second{corners[c[2]], corners[c[3]], corners[c[0]]};
    if (IntersectLineWithTriangle(first, segment, at) || IntersectLineWithTriangle(second, segment, at))
      return true;
  }
  return false;
}

void Rectangle2d::FromRange(const TMinMax2d<double>& range) {
  corners = {{{range.min.x, range.min.y},
              {range.min.x, range.max.y},
              {range.max.x, range.max.y},
              {range.max.x, range.min.y}}};
  LinkEdges();
}

void Rectangle2d::CopyFrom(const Rectangle2d& other) {
  corners = other.corners;
  LinkEdges();
}

void Rectangle2d::LinkEdges() { LinkLoop(corners, edges); }

void TQuadrangle3d::CopyFrom(const TQuadrangle3d& other) {
  corners = other.corners;
  LinkEdges();
}

void TQuadrangle3d::LinkEdges() { LinkLoop(corners, edges); }

PointValueList BuildPointRangeList(std::span<const TPoint2d<double>, 3> points,
                                   std::span<const double, 3> values) {
  PointValueList list;
  for (int i = 0; i < 3; ++i) {
    list.entries[i] = {points[i], values[i]};
    list.range.Update(values[i]);
  }
  return list;
}

bool IsPointOnRectangleBorder(const TMinMax2d<double>& r, const TPoint2d<double>& p) {
  const double t = kBorderTolerance;
  const bool withinX = r.min.x - t <= p.x && p.x <= r.max.x + t;
  const bool withinY = r.min.y - t <= p.y && p.y <= r.max.y + t;
  const bool onBottomOrTop = std::fabs(p.y - r.min.y) <= t || std::fabs(p.y - r.max.y) <= t;
  const bool onLeftOrRight = std::fabs(p.x - r.min.x) <= t || std::fabs(p.x - r.max.x) <= t;
  return (withinX && onBottomOrTop) || (withinY && onLeftOrRight);
}

bool IntersectSegments2d(const TPoint2d<double>& a0, const TPoint2d<double>& a1, const TPoint2d<double>& b0,
                         const TPoint2d<double>& b1) {
  auto overlap = [](double a0, double a1, double b0, double b1) {
    return std::min(std::max(a0, a1), std::max(b0, b1)) + kEdgeSkip >=
           std::max(std::min(a0, a1), std::min(b0, b1));
  };
  if (!overlap(a0.x, a1.x, b0.x, b1.x) || !overlap(a0.y, a1.y, b0.y, b1.y)) return false;
  // Zero counts as positive: collinear and end-on-line cases fall on one side.
  auto side = [](double v) { return v >= 0 ? 1 : -1; };
  if (side(Cross(a1 - a0, b0 - a0)) == side(Cross(a1 - a0, b1 - a0))) return false;
  return side(Cross(b1 - b0, a0 - b0)) != side(Cross(b1 - b0, a1 - b0));
}

bool LineIntersection2d(const TPoint2d<double>& a0, const TPoint2d<double>& a1, const TPoint2d<double>& b0,
                        const TPoint2d<double>& b1, TPoint2d<double>& at) {
  if (!IntersectSegments2d(a0, a1, b0, b1)) return false;
  // Each line as A x + B y + C = 0 through the segment's ends.
  const double A1 = a1.y - a0.y, B1 = a0.x - a1.x, C1 = -(A1 * a1.x) - B1 * a1.y;
  const double A2 = b1.y - b0.y, B2 = b0.x - b1.x, C2 = -(A2 * b1.x) - B2 * b1.y;
  const double det = B2 * A1 - A2 * B1;
  if (std::fabs(det) < kPlaneTolerance) return false;
  at = {-((B2 * C1 - C2 * B1) / det), -((C2 * A1 - C1 * A2) / det)};
  return true;
}

bool SegmentsIntersect(const TPoint2d<double>& a0, const TPoint2d<double>& a1, const TPoint2d<double>& b0,
                       const TPoint2d<double>& b1) {
  if (std::max(a0.x, a1.x) < std::min(b0.x, b1.x) || std::max(b0.x, b1.x) < std::min(a0.x, a1.x))
    return false;
  if (std::max(a0.y, a1.y) < std::min(b0.y, b1.y) || std::max(b0.y, b1.y) < std::min(a0.y, a1.y))
    return false;
  if (Sign(Cross(a1 - a0, b0 - a0)) == Sign(Cross(a1 - a0, b1 - a0))) return false;
  const int s3 = Sign(Cross(b1 - b0, a0 - b0));
  const int s4 = Sign(Cross(b1 - b0, a1 - b0));
  if (s4 == 0) return s3 != 0;
  return s3 != s4;
}

namespace {
template <typename T>
T DirectionAngle(T x, T y, T degreesPerRadian) {
  if (x == 0 && y == 0) return 0;
  if (x == 0) return y > 0 ? 90 : 270;
  if (y == 0) return x > 0 ? 0 : 180;
  return std::atan2(y, x) * degreesPerRadian;
}
}  // namespace

double DirectionAngleDegrees(double x, double y) { return DirectionAngle(x, y, 57.29577951308232); }
float DirectionAngleDegreesF(float x, float y) { return DirectionAngle(x, y, 57.295776f); }

bool IntersectLineWithTriangle(std::span<const TPoint3d<double>, 3> triangle,
                               std::span<const TPoint3d<double>, 2> segment, TPoint3d<double>& at) {
  const TPoint3d<double> normal = NormalizeVector3d(TriangleNormal(triangle[0], triangle[1], triangle[2]));
  if (IntersectSegmentWithPlane({triangle[0], normal}, segment[0], segment[1], at) != PlaneCrossing::Point)
    return false;
  const int axis = DominantAxis(normal);
  if (axis < 0) return false;
  const TPoint2d<double> p = DropAxis(at, axis);
  const std::array<TPoint2d<double>, 3> c{DropAxis(triangle[0], axis), DropAxis(triangle[1], axis),
                                          DropAxis(triangle[2], axis)};
  for (int i = 0; i < 3; ++i) {
    const TPoint2d<double>& a = c[i];
    const TPoint2d<double>& b = c[(i + 1) % 3];
    if (std::fabs(p.x - a.x) < kEdgeSkip || std::fabs(p.y - b.y) < kEdgeSkip) continue;
    const bool inBox =
        std::min(a.x, b.x) - kOnEdgeTolerance <= p.x && p.x <= std::max(a.x, b.x) + kOnEdgeTolerance &&
        std::min(a.y, b.y) - kOnEdgeTolerance <= p.y && p.y <= std::max(a.y, b.y) + kOnEdgeTolerance;
    const double ra = (p.x - a.x) / (p.y - a.y);
    const double rb = (p.x - b.x) / (p.y - b.y);
    if (inBox && std::fabs(ra - rb) < kOnEdgeTolerance) return true;
  }
  return IsPointInPolygon2d(p, c.data(), c.size());
}

namespace {

// The overlap of two cuts of triangles a and b by each other's planes, which lie on the planes' common
// line; `planeB` is b's. 1 with the overlap in `out`, 0 when they only touch.
int OverlapCuts(std::array<TPoint3d<double>, 2> cutA, std::array<TPoint3d<double>, 2> cutB,
                const Plane3d& planeB, std::array<TPoint3d<double>, 2>& out) {
  // Point the cuts the same way, then overlap them along the axis in which they vary more.
  if (Dot(cutA[1] - cutA[0], cutB[1] - cutB[0]) < 0) std::swap(cutB[0], cutB[1]);
  const int dropped = DominantAxis(planeB.normal);
  if (dropped < 0) return 0;
  const int axisU = dropped == 0 ? 1 : 0, axisV = dropped == 2 ? 1 : 2;
  auto extent = [&](int axis) {
    return std::fabs(Coordinate(cutA[1], axis) - Coordinate(cutA[0], axis)) +
           std::fabs(Coordinate(cutB[1], axis) - Coordinate(cutB[0], axis));
  };
  const int axis = extent(axisU) >= extent(axisV) ? axisU : axisV;
  // Measure along the direction of the cuts, so "later start" and "earlier end" read the same both ways.
  const double sense = Coordinate(cutA[1], axis) + Coordinate(cutB[1], axis) >=
                               Coordinate(cutA[0], axis) + Coordinate(cutB[0], axis)
                           ? 1.0
                           : -1.0;
  auto at = [&](const TPoint3d<double>& p) { return sense * Coordinate(p, axis); };
  const TPoint3d<double>& start = at(cutA[0]) > at(cutB[0]) ? cutA[0] : cutB[0];
  const TPoint3d<double>& end = at(cutA[1]) < at(cutB[1]) ? cutA[1] : cutB[1];
  if (!(at(start) < at(end))) return 0;
  out = {start, end};
  return 1;
}

Plane3d PlaneOf(std::span<const TPoint3d<double>, 3> t) {
  return {t[0], NormalizeVector3d(TriangleNormal(t[0], t[1], t[2]))};
}

}  // namespace

int IntersectTriangles(std::span<const TPoint3d<double>, 3> a, std::span<const TPoint3d<double>, 3> b,
                       std::array<TPoint3d<double>, 2>& out) {
  out = {};
  const Plane3d planeA = PlaneOf(a);
  const Plane3d planeB = PlaneOf(b);
  std::array<TPoint3d<double>, 2> cutB{}, cutA{};
  if (CutTriangleByPlane(b, planeA, cutB) != 2 || CutTriangleByPlane(a, planeB, cutA) != 2) return 0;
  return OverlapCuts(cutA, cutB, planeB, out);
}

SectionQuadrangle::SectionQuadrangle(std::span<const TPoint3d<double>, 4> q)
    : halves_{std::array<TPoint3d<double>, 3>{q[0], q[1], q[2]},
              std::array<TPoint3d<double>, 3>{q[2], q[3], q[0]}},
      planes_{PlaneOf(halves_[0]), PlaneOf(halves_[1])},
      start_(q[0]),
      along_(NormalizeVector3d(q[1] - q[0])) {}

SectionPiece SectionQuadrangle::Cut(std::span<const TPoint3d<double>, 3> triangle,
                                    std::array<TPoint3d<double>, 2>& out) const {
  // The triangle's cuts by the planes of both halves: most triangles that a section walk meets lie wholly on
  // one side, and need neither their own plane nor a square root.
  std::array<double, 3> distance[2];
  std::array<TPoint3d<double>, 2> cutT[2]{};
  bool cut[2];
  for (int h = 0; h < 2; ++h) {
    distance[h] = CornerDistances(triangle, planes_[h], kSectionOnPlane);
    cut[h] = CutTriangleAt(triangle, distance[h], planes_[h], cutT[h]) == 2;
  }
  if (!cut[0] && !cut[1]) return SectionPiece::None;

  // An edge in the plane is shared by a triangle on either side: it is a front edge of the one whose third
  // corner lies on the side of the normal of (q0, q1, q2), a back edge of the other.
  int onPlane = 0;
  double beside = 0;
  for (int i = 0; i < 3; ++i) {
    const double d = Dot(triangle[i] - planes_[0].point, planes_[0].normal);
    if (std::fabs(d) <= kSectionOnPlane)
      ++onPlane;
    else
      beside = d;
  }
  const SectionPiece edge = onPlane != 2 ? SectionPiece::Crossing
                            : beside < 0 ? SectionPiece::BackEdge
                                         : SectionPiece::FrontEdge;

  const Plane3d plane = PlaneOf(triangle);
  std::array<TPoint3d<double>, 2> s[2]{};
  bool hit[2];
  for (int h = 0; h < 2; ++h) {
    std::array<TPoint3d<double>, 2> cutQ{};
    hit[h] = cut[h] && CutTriangleByPlane(halves_[h], plane, cutQ) == 2 &&
             OverlapCuts(cutQ, cutT[h], plane, s[h]) == 1;
  }
  if (hit[0] != hit[1]) {
    out = hit[0] ? s[0] : s[1];
    return edge;
  }
  if (!hit[0]) return SectionPiece::None;
  auto meet = [](const TPoint3d<double>& a, const TPoint3d<double>& b) {
    return SquaredDistance(a, b) <= kJoinSquaredDistance;
  };
  if (meet(s[0][1], s[1][0]))
    out = {s[0][0], s[1][1]};
  else if (meet(s[0][0], s[1][1]))
    out = {s[1][0], s[0][1]};
  else if (meet(s[0][0], s[1][0]))
    out = {s[0][1], s[1][1]};
  else if (meet(s[0][1], s[1][1]))
    out = {s[0][0], s[1][0]};
  else
    return SectionPiece::None;
  return edge;
}

double SectionQuadrangle::Along(const TPoint3d<double>& p) const { return Dot(p - start_, along_); }

int IntersectQuadWithTriangle(std::span<const TPoint3d<double>, 4> q,
                              std::span<const TPoint3d<double>, 3> triangle,
                              std::array<TPoint3d<double>, 2>& out) {
  const SectionPiece piece = SectionQuadrangle(q).Cut(triangle, out);
  return piece == SectionPiece::Crossing || piece == SectionPiece::FrontEdge ? 1 : 0;
}

void SectionEdgeCover::Close() {
  std::sort(spans_.begin(), spans_.end());
  std::size_t kept = 0;
  for (const auto& span : spans_) {
    if (kept > 0 && span.first <= spans_[kept - 1].second + kSectionEdgeJoin)
      spans_[kept - 1].second = std::max(spans_[kept - 1].second, span.second);
    else
      spans_[kept++] = span;
  }
  spans_.resize(kept);
}

bool SectionEdgeCover::Covers(double a, double b) const {
  if (b < a) std::swap(a, b);
  // The first span that ends beyond a; it must reach over the whole of a .. b.
  const auto span =
      std::upper_bound(spans_.begin(), spans_.end(), a,
                       [](double v, const std::pair<double, double>& s) { return v < s.second; });
  return span != spans_.end() && span->first <= a + kSectionEdgeJoin && span->second >= b - kSectionEdgeJoin;
}

}  // namespace qel

namespace qtrm {
double NearestSearchingPointHeight(const qel::PointValueList& list, const qel::TPoint2d<double>& position) {
  double best = 0;
  double bestDistance = 0;
  bool found = false;
  for (const auto& entry : list.entries) {
    const double d = qel::SquaredDistance(entry.point, position);
    if (!found || d < bestDistance) {
      best = entry.value;
      bestDistance = d;
      found = true;
    }
  }
  return best;
}
}  // namespace qtrm
