#pragma once
// Vertex normals and the trimming of flat border triangles of a freshly triangulated block.

#include <array>
#include <cstdint>

#include "qellibrary/geometry/trimesh.h"

namespace qtrm {

/// A unit-normal component as a stored byte: times 127, clamped to -128..127, truncated toward zero.
std::int8_t QuantizeNormalComponent(double component);

/// The normal of the edge's start vertex: the normalised sum of the face normals of every kept triangle
/// around it, on both sides when the vertex lies on the mesh border; zero when they cancel or none is kept.
std::array<std::int8_t, 3> CalculateVertexNormal(qel::TriMeshEdge* edge);

/// Writes the normal of every vertex reached by a kept edge into bytes 4 to 6 of its point record. True.
bool CalculatePointNormals(qel::TriMesh& mesh);

/// Deletes the border triangles whose corners lie on one line (within 1e-8 in XY), and the flat triangles
/// behind them, from the border inwards.
void RemoveFlatBorderTriangles(qel::TriMesh& mesh);

}  // namespace qtrm
