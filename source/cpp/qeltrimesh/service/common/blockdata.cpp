/*
 * Sizes the arrays behind one block's working mesh before a load, tears the mesh down ahead of
 * them and totals the memory they hold. The other functions work on a loaded block: they turn a
 * pointer back into a record index, merge point flags and hide marked triangles.
 */
#include "qeltrimesh/service/common/blockdata.h"

namespace qtrm {

TriMeshWithBlock::~TriMeshWithBlock() {
  // The cursor refers to the mesh, and the mesh's edges to the arrays.
  explorer.reset();
  mesh.Clear();
}

// Holders of the previous shared pointer keep the old cursor; this call does not move it.
void TriMeshWithBlock::ResetExplorer() { explorer = std::make_shared<qel::TriMeshExplorer>(mesh); }

std::uint64_t TriMeshWithBlock::GetMemorySize() const {
  return 48 * static_cast<std::uint64_t>(data.edges.GetCount()) + data.points.GetByteSize() +
         data.edges.GetCapacity() * sizeof(qel::TriMeshEdge*) +
         data.edgeUserData.GetCapacity() * sizeof(EdgeUserData) + data.removedPoints.GetByteSize() +
         8 * static_cast<std::uint64_t>(mesh.Triangles().size()) + sizeof(TriMeshWithBlock);
}

namespace {

template <typename T>
bool PrepareBuffer(qel::ArrayBuffer<T>& buffer, std::int64_t count) {
  if (buffer.SetUsedCount(count)) return true;
  buffer.SetUsedCount(0);
  return false;
}

}  // namespace

// Negative counts are refused before any array is touched. After that the first refusal ends the
// call, so arrays already sized keep their new counts.
bool PrepareBlockArrays(TriMeshBlockData& block, const qel::UserStruct& userStruct, std::int32_t pointCount,
                        std::int32_t triangleCount, std::int32_t removedPointCount) {
  if (pointCount < 0 || triangleCount < 0 || removedPointCount < 0) return false;
  if (!block.points.Reserve(userStruct, pointCount)) {
    block.points.usedCount = 0;
    return false;
  }
  // Widened before multiplying, as three edges per triangle overflow 32 bits above 715,827,882
  // triangles.
  if (!PrepareBuffer(block.edges, 3 * static_cast<std::int64_t>(triangleCount))) return false;
  if (!PrepareBuffer(block.edgeUserData, triangleCount)) return false;
  if (!block.removedPoints.Reset(userStruct, removedPointCount)) {
    block.removedPoints.usedCount = 0;
    return false;
  }
  return true;
}

std::int32_t IndexOf(const PointArray& points, const void* pointer) {
  const std::int64_t size = points.GetRecordSize();
  if (points.IsEmpty() || size <= 0 || !pointer) return -1;
  const auto* start = points.FixedPart(0);
  const std::ptrdiff_t difference =
      reinterpret_cast<const unsigned char*>(pointer) - reinterpret_cast<const unsigned char*>(start);
  // Negative differences must be caught before the division, which rounds toward zero: -8 / 40
  // would give record 0. A pointer inside a record is fine: 88 / 40 gives 2.
  if (difference < 0 || difference >= points.GetCount() * size) return -1;
  return static_cast<std::int32_t>(difference / size);
}

std::uint8_t CombinePointFlags(std::uint8_t& out, int count, const std::uint8_t* flags) {
  std::uint8_t result = 0xC0;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t f = flags[i];
    if (!(f & 0x80)) result &= static_cast<std::uint8_t>(~0x80);
    // The mask 0xB0 drops bit 6 and any earlier class but keeps bits 7 and 5. Flags 0xA2 then 0x45
    // give 0xA2, then 0x22: the 5 is ignored because bit 6 is set.
    if (!(f & 0x40)) result = static_cast<std::uint8_t>((result & 0xB0) | (f & 0x0F));
    if (f & 0x20) result |= 0x20;
  }
  out = static_cast<std::uint8_t>(result & ~0x10);
  return out;
}

// The triangle stays listed and its other two edges keep their bits.
bool HideMarkedTriangles(qel::TriMesh& mesh) {
  for (qel::TriMeshEdge* first : mesh.Triangles())
    if (first->Has(qel::TriMeshEdgeFlag::Marked)) first->Unset(qel::TriMeshEdgeFlag::Kept);
  return true;
}

}  // namespace qtrm
