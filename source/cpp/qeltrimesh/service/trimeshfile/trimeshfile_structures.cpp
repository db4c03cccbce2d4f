#include <bit>
#include <cmath>

#include "qellibrary/log/log.h"
#include "qeltrimesh/service/trimeshfile/trimeshformat.h"

namespace qtrm {

namespace {

std::uint32_t IndexOfEdge(const qel::TriMeshEdge* edge) {
  return edge && edge->index >= 0 && edge->index < static_cast<std::int64_t>(kNoIndex)
             ? static_cast<std::uint32_t>(edge->index)
             : kNoIndex;
}

TriMeshEdgeInFile LinksOf(const qel::TriMeshEdge& edge, std::uint32_t pointIndex) {
  TriMeshEdgeInFile stored;
  stored.pointIndex = pointIndex;
  stored.nextIndex = IndexOfEdge(edge.next);
  stored.twinIndex = IndexOfEdge(edge.twin);
  stored.flags = edge.flags & kStoredEdgeFlags;
  return stored;
}

}  // namespace

bool TriMeshEdgeInFile::ToEdge(unsigned char* points, std::int64_t recordSize, qel::TriMeshEdge* const* edges,
                               std::int64_t edgeCount, qel::TriMeshEdge& edge) const {
  if (pointIndex == kNoIndex) return qel::Fail(qel::Site{214});
  edge.vertex =
      points ? reinterpret_cast<qel::VertexPtr>(points + pointIndex * recordSize + kVertexOffset) : nullptr;
  if (nextIndex != kNoIndex) {
    if (nextIndex >= edgeCount) return qel::Fail(qel::Site{227});
    edge.next = edges[nextIndex];
  } else {
    edge.next = nullptr;
  }
  if (twinIndex != kNoIndex) {
    if (twinIndex >= edgeCount) return qel::Fail(qel::Site{241});
    edge.twin = edges[twinIndex];
  } else {
    edge.twin = nullptr;
  }
  edge.flags = static_cast<std::uint8_t>((edge.flags & ~kStoredEdgeFlags) | (flags & kStoredEdgeFlags));
  if (edge.twin) {
    if (edge.Has(qel::TriMeshEdgeFlag::Fixed))
      edge.twin->Set(qel::TriMeshEdgeFlag::Fixed);
    else
      edge.twin->Unset(qel::TriMeshEdgeFlag::Fixed);
  }
  return true;
}

TriMeshEdgeInFile TriMeshEdgeInFile::ByPosition(const qel::TriMeshEdge& edge, const unsigned char* points,
                                                std::int64_t recordSize, std::int64_t pointCount) {
  std::uint32_t index = kNoIndex;
  if (points && edge.vertex && recordSize > 0) {
    const auto* at = reinterpret_cast<const unsigned char*>(edge.vertex) - kVertexOffset;
    const std::ptrdiff_t difference = at - points;
    // A pointer just past the last record is no vertex of the block.
    if (difference >= 0 && difference < pointCount * recordSize && difference % recordSize == 0)
      index = static_cast<std::uint32_t>(difference / recordSize);
  }
  return LinksOf(edge, index);
}

void VertexIndexMap::clear() {
  slots_.clear();
  vertices_.clear();
  edgeVertices_.clear();
}

void VertexIndexMap::reserve(std::size_t count, std::size_t edgeCount) {
  // At most half the slots in use keeps the probes short.
  if (2 * count > slots_.size()) Rehash(std::bit_ceil(2 * count + 16));
  edgeVertices_.reserve(edgeCount);
}

std::size_t VertexIndexMap::SlotOf(qel::ConstVertexPtr vertex) const {
  // Neighbouring vertices mostly lie in the same few pages. The records of one 4 KiB page, at least 32 bytes
  // apart, take every other slot of one run of 256 slots in address order, so that a block's walk along its
  // triangles stays in a few cache lines of the table; a second page that falls into the same run takes the
  // slots between. The pages are spread by Fibonacci hashing.
  const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(vertex));
  const std::uint64_t page = ((address >> 12) * 0x9E3779B97F4A7C15ull) >> 32;
  return static_cast<std::size_t>((page << 8) | ((address >> 4) & 0xFE)) & (slots_.size() - 1);
}

void VertexIndexMap::Rehash(std::size_t slotCount) {
  slots_.assign(slotCount, Slot{});
  for (std::size_t i = 0; i < vertices_.size(); ++i) {
    std::size_t s = SlotOf(vertices_[i]);
    while (slots_[s].vertex) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = {vertices_[i], static_cast<std::int32_t>(i)};
  }
}

void VertexIndexMap::Insert(qel::ConstVertexPtr vertex) {
  if (2 * (vertices_.size() + 1) > slots_.size()) Rehash(std::bit_ceil(4 * vertices_.size() + 16));
  std::size_t s = SlotOf(vertex);
  for (; slots_[s].vertex; s = (s + 1) & (slots_.size() - 1))
    if (slots_[s].vertex == vertex) {
      edgeVertices_.push_back(static_cast<std::uint32_t>(slots_[s].index));
      return;
    }
  slots_[s] = {vertex, static_cast<std::int32_t>(vertices_.size())};
  edgeVertices_.push_back(static_cast<std::uint32_t>(vertices_.size()));
  vertices_.push_back(vertex);
}

void NumberVertices(const qel::TriMesh& mesh, VertexIndexMap& vertices) {
  vertices.clear();
  // Euler's formula: V = (T + B + 2) / 2 with B border vertices, some 2 sqrt(T) along a block's square.
  const std::size_t triangles = mesh.TriangleCount();
  vertices.reserve(
      triangles / 2 + 2 * static_cast<std::size_t>(std::sqrt(static_cast<double>(triangles))) + 16,
      3 * triangles);
  // The slots lie anywhere: those of a triangle a few entries on are asked for ahead.
  auto ahead = mesh.Triangles().begin();
  for (int k = 0; k < kAheadTriangles && ahead != mesh.Triangles().end(); ++k) ++ahead;
  for (const qel::TriMeshEdge* first : mesh.Triangles()) {
    if (ahead != mesh.Triangles().end()) {
      const qel::TriMeshEdge* a = *ahead++;
      for (int k = 0; k < 3; ++k, a = a->next) vertices.Prefetch(a->vertex);
    }
    const qel::TriMeshEdge* e = first;
    for (int k = 0; k < 3; ++k, e = e->next) vertices.Insert(e->vertex);
  }
}

TriMeshEdgeInFile TriMeshEdgeInFile::ByNumber(const qel::TriMeshEdge& edge, std::uint32_t pointIndex) {
  return LinksOf(edge, pointIndex);
}

}  // namespace qtrm
