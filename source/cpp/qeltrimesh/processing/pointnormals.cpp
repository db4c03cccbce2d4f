/*
 * Computes vertex normals by summing the face normals of the kept triangles around each vertex and
 * storing the unit result as three signed bytes in the point record, and peels triangles that are
 * flat in XY off the mesh border. A triangle is a ring of three edges joined by next, while twin
 * leads into the neighbour and is null at the border. Both parts depend on the Kept flag: the
 * normals skip triangles without it, and the trimming clears it before the mesh deletes what lost
 * it.
 */
#include "qeltrimesh/processing/pointnormals.h"

#include <cmath>
#include <vector>

#include "qeltrimesh/service/trimeshfile/trimeshformat.h"

namespace qtrm {

namespace {

constexpr double kFlatDistance = 1e-8;

bool IsKept(const qel::TriMeshEdge* edge) {
  const qel::TriMeshEdge* first = edge->FirstEdgeOfTriangle();
  return first && first->Has(qel::TriMeshEdgeFlag::Kept);
}

/// (B - A) x (C - A) of the triangle of the edge, A its start.
std::array<double, 3> FaceNormal(const qel::TriMeshEdge* edge) {
  // The product is left unnormalised, so its length is twice the triangle's area and large
  // triangles weigh more in a vertex sum. A (0,0,0), B (1,0,0), C (0,1,0) gives (0,0,1).
  const TriMeshPoint* a = GetVertexRecord(edge->vertex);
  const TriMeshPoint* b = GetVertexRecord(edge->next->vertex);
  const TriMeshPoint* c = GetVertexRecord(edge->next->next->vertex);
  const double ux = b->x - a->x, uy = b->y - a->y, uz = b->z - a->z;
  const double vx = c->x - a->x, vy = c->y - a->y, vz = c->z - a->z;
  return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

}  // namespace

std::int8_t QuantizeNormalComponent(double component) {
  // A height that is not a number (a damaged input) gives no direction.
  if (std::isnan(component)) return 0;
  const double scaled = component * 127.0;
  // The clamp precedes the cast because converting a double outside the byte's range is undefined.
  // 0.5 scales to 63.5 and is stored as 63, -0.5 as -63.
  if (scaled > 127.0) return 127;
  if (scaled < -128.0) return -128;
  return static_cast<std::int8_t>(scaled);
}

std::array<std::int8_t, 3> CalculateVertexNormal(qel::TriMeshEdge* edge) {
  std::array<double, 3> sum{0, 0, 0};
  auto add = [&](const qel::TriMeshEdge* e) {
    if (!IsKept(e)) return;
    const std::array<double, 3> n = FaceNormal(e);
    for (int k = 0; k < 3; ++k) sum[k] += n[k];
  };
  // Counter-clockwise around the vertex from the edge's own triangle; at the border, clockwise from it too.
  add(edge);
  bool closed = false;
  // next->next is the edge that ends at the vertex, so its twin starts there again, one triangle
  // further round.
  for (qel::TriMeshEdge* e = edge->next->next->twin; e; e = e->next->next->twin) {
    if (e == edge) {
      closed = true;
      break;
    }
    add(e);
  }
  // Only an open fan needs the other direction; after a closed round this would add the triangles
  // twice.
  if (!closed)
    for (qel::TriMeshEdge* e = edge->twin ? edge->twin->next : nullptr; e;
         e = e->twin ? e->twin->next : nullptr) {
      if (e == edge) break;
      add(e);
    }
  const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
  // Normals that cancel have length 0; skipping the division keeps the sum at zero.
  if (length > 0)
    for (double& c : sum) c /= length;
  return {QuantizeNormalComponent(sum[0]), QuantizeNormalComponent(sum[1]), QuantizeNormalComponent(sum[2])};
}

bool CalculatePointNormals(qel::TriMesh& mesh) {
  auto forKeptEdges = [&](auto&& f) {
    for (qel::TriMeshEdge* first : mesh.Triangles()) {
      qel::TriMeshEdge* e = first;
      for (int k = 0; k < 3 && e->Has(qel::TriMeshEdgeFlag::Kept); ++k, e = e->next) f(e);
    }
  };
  // The clearing pass must finish first, since the next pass takes a non-zero normal as already
  // calculated.
  forKeptEdges([](qel::TriMeshEdge* e) {
    TriMeshPoint* p = GetVertexRecord(e->vertex);
    p->normal[0] = p->normal[1] = p->normal[2] = 0;
  });
  forKeptEdges([](qel::TriMeshEdge* e) {
    TriMeshPoint* p = GetVertexRecord(e->vertex);
    // A vertex shared by several triangles is calculated once, unless its bytes come out as zero;
    // then each visit repeats the work with the same result.
    if (p->normal[0] != 0 || p->normal[1] != 0 || p->normal[2] != 0) return;
    const std::array<std::int8_t, 3> n = CalculateVertexNormal(e);
    for (int k = 0; k < 3; ++k) p->normal[k] = n[k];
  });
  return true;
}

namespace {

// Tests the height of each corner over the opposite side, in XY only, so a vertical triangle is
// flat too. For (0,0), (4,0), (1,2) the last corner gives 8 / 4 = 2.
bool IsFlat(const qel::TriMeshEdge* edge) {
  const TriMeshPoint* p[3] = {GetVertexRecord(edge->vertex), GetVertexRecord(edge->next->vertex),
                              GetVertexRecord(edge->next->next->vertex)};
  for (int k = 0; k < 3; ++k) {
    const TriMeshPoint* a = p[(k + 1) % 3];
    const TriMeshPoint* b = p[(k + 2) % 3];
    const TriMeshPoint* c = p[k];
    const double bx = b->x - a->x, by = b->y - a->y;
    const double base = std::sqrt(bx * bx + by * by);
    const double cross = std::fabs(bx * (c->y - a->y) - by * (c->x - a->x));
    // Two corners at the same XY make base 0, which is caught before the division.
    if (base == 0 || cross / base <= kFlatDistance) return true;
  }
  return false;
}

}  // namespace

void RemoveFlatBorderTriangles(qel::TriMesh& mesh) {
  std::vector<qel::TriMeshEdge*> stack;
  for (qel::TriMeshEdge* first : mesh.Triangles()) {
    if (first->twin && first->next->twin && first->next->next->twin) continue;
    stack.push_back(first);
    while (!stack.empty()) {
      qel::TriMeshEdge* e = stack.back();
      stack.pop_back();
      qel::TriMeshEdge* own = e->FirstEdgeOfTriangle();
      // A triangle can be on the stack twice; the Kept test drops the repeat, and the flatness
      // test stops the spread at the first sound triangle.
      if (!own || !own->Has(qel::TriMeshEdgeFlag::Kept) || !IsFlat(e)) continue;
      // Cleared before the neighbours are pushed, so they cannot push this triangle back and the
      // loop ends.
      own->Unset(qel::TriMeshEdgeFlag::Kept);
      qel::TriMeshEdge* side = own;
      for (int k = 0; k < 3; ++k, side = side->next) {
        if (!side->twin) continue;
        qel::TriMeshEdge* neighbour = side->twin->FirstEdgeOfTriangle();
        if (neighbour && neighbour->Has(qel::TriMeshEdgeFlag::Kept)) stack.push_back(side->twin);
      }
    }
  }
  // Deletion waits until here because the walk above still follows the triangle list and the twin
  // links.
  mesh.RemoveUnflaggedTriangles();
}

}  // namespace qtrm
