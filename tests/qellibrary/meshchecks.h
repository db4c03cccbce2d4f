#pragma once
// Exact checks of a triangulation against brute force, for points on a binary lattice: each coordinate is
// origin + k / 2^bits with an integer k, so that differences become exact integers and the orientation and
// in-circle determinants are exact in 128-bit arithmetic. Survey coordinates such as (500000, 4000000)
// hold such points exactly as long as k stays below 2^30.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qellibrary/geometry/delaunay.h"
#include "qellibrary/geometry/trimesh.h"

namespace qel::test {

__extension__ typedef __int128 Int128;

/// The lattice of a point set: coordinates become exact integers (x - origin.x) * 2^bits.
struct Lattice {
  TPoint2d<double> origin;
  int bits = 0;

  std::int64_t Exact(double value, double base) const {
    const double scaled = std::ldexp(value - base, bits);
    const auto k = static_cast<std::int64_t>(scaled);
    EXPECT_EQ(static_cast<double>(k), scaled) << "coordinate " << value << " is off the lattice";
    return k;
  }
  TPoint2d<std::int64_t> Exact(const TPoint2d<double>& p) const {
    return {Exact(p.x, origin.x), Exact(p.y, origin.y)};
  }
  TPoint2d<std::int64_t> Exact(ConstVertexPtr vertex) const {
    const VertexXy p = LoadXy(vertex);
    return Exact(TPoint2d<double>{p.x, p.y});
  }
};

inline Int128 ExactOrientation(TPoint2d<std::int64_t> a, TPoint2d<std::int64_t> b, TPoint2d<std::int64_t> c) {
  return Int128(b.x - a.x) * (c.y - a.y) - Int128(c.x - a.x) * (b.y - a.y);
}

/// Positive when d lies strictly inside the circle through the counter-clockwise triangle a, b, c.
inline Int128 ExactInCircle(TPoint2d<std::int64_t> a, TPoint2d<std::int64_t> b, TPoint2d<std::int64_t> c,
                            TPoint2d<std::int64_t> d) {
  const Int128 adx = a.x - d.x, ady = a.y - d.y, bdx = b.x - d.x, bdy = b.y - d.y;
  const Int128 cdx = c.x - d.x, cdy = c.y - d.y;
  const Int128 alift = adx * adx + ady * ady, blift = bdx * bdx + bdy * bdy, clift = cdx * cdx + cdy * cdy;
  return alift * (bdx * cdy - cdx * bdy) + blift * (cdx * ady - adx * cdy) + clift * (adx * bdy - bdx * ady);
}

/// The number of points on the convex hull, those in the middle of a hull side included.
inline std::size_t HullPointCount(std::vector<TPoint2d<std::int64_t>> points) {
  std::sort(points.begin(), points.end(),
            [](auto a, auto b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() < 3) return points.size();
  std::vector<TPoint2d<std::int64_t>> hull;
  const auto chain = [&](auto begin, auto end) {
    const std::size_t base = hull.size();
    for (auto it = begin; it != end; ++it) {
      while (hull.size() >= base + 2 && ExactOrientation(hull[hull.size() - 2], hull.back(), *it) < 0) {
        hull.pop_back();
      }
      hull.push_back(*it);
    }
    hull.pop_back();
  };
  chain(points.begin(), points.end());
  chain(points.rbegin(), points.rend());
  return hull.size();
}

/// Triangulates the points in their order inside their bounding box widened by `margin`; the inserted count.
inline std::uint64_t Triangulate(TriMesh& mesh, std::vector<TPoint2d<double>>& points, double margin = 1) {
  TMinMax2d<double> box;
  for (const auto& p : points) box.Update(p);
  mesh.Clear();
  TriMeshCreater creater(mesh);
  creater.Initialize(box.min - TPoint2d<double>{margin, margin}, box.max + TPoint2d<double>{margin, margin});
  creater.insertedCount = 0;
  for (auto& p : points) creater.InsertPoint(&p);
  creater.Finish();
  return creater.insertedCount;
}

/// How the empty-circle property is checked: against every point (brute force), against the far corners of
/// each triangle's neighbours (equivalent for a triangulation of the convex hull), or not at all (for
/// lattices so fine that the in-circle determinant does not fit 128 bits).
enum class CircleCheck { AllPoints, Neighbours, None };

/// Every property that a finished triangulation of distinct points that are not all on one line must have,
/// checked exactly: the structure, counter-clockwise triangles of positive area, no point strictly inside a
/// circumcircle, every point a vertex, a border that is the convex hull, and 2n - 2 - h triangles.
inline void ExpectDelaunay(const TriMesh& mesh, const std::vector<TPoint2d<double>>& points,
                           const Lattice& lattice, CircleCheck circles) {
  ASSERT_EQ(mesh.Validate(), "");
  std::vector<TPoint2d<std::int64_t>> exact;
  for (const auto& p : points) exact.push_back(lattice.Exact(p));

  TriMeshVertexMap vertices;
  mesh.NumberVertices(vertices);
  EXPECT_EQ(vertices.size(), points.size()) << "points were lost";
  for (const auto& p : points)
    EXPECT_TRUE(vertices.count(AsVertex(const_cast<double*>(&p.x)))) << p.x << " " << p.y;

  std::size_t violations = 0;
  for (TriMeshEdge* first : mesh.Triangles()) {
    const auto a = lattice.Exact(first->vertex), b = lattice.Exact(first->next->vertex);
    const auto c = lattice.Exact(first->next->next->vertex);
    ASSERT_GT(ExactOrientation(a, b, c), 0) << "a triangle does not turn counter-clockwise";
    if (circles == CircleCheck::AllPoints) {
      for (const auto& d : exact) violations += ExactInCircle(a, b, c, d) > 0;
    }
    const TriMeshEdge* e = first;
    for (int i = 0; i < 3; ++i, e = e->next) {
      if (e->twin != nullptr) {
        if (circles == CircleCheck::Neighbours)
          violations += ExactInCircle(a, b, c, lattice.Exact(e->twin->next->next->vertex)) > 0;
        continue;
      }
      // A border edge with every point left of it or on its line is a side of the convex hull.
      const auto from = lattice.Exact(e->vertex), to = lattice.Exact(e->next->vertex);
      for (const auto& d : exact) {
        ASSERT_GE(ExactOrientation(from, to, d), 0) << "a border edge inside the hull";
      }
    }
  }
  EXPECT_EQ(violations, 0u) << "points strictly inside circumcircles";
  EXPECT_EQ(mesh.TriangleCount(), 2 * points.size() - 2 - HullPointCount(exact));
}

}  // namespace qel::test
