#pragma once

/// The half-edge triangle mesh: triangles over points in the plane, each a counter-clockwise ring of three
/// half-edges, and the list of the triangles, newest first.
///
/// Only x and y take part in anything here. The mesh does not own its points: an edge refers to its start
/// point by the address of two consecutive doubles, x then y, held as a byte pointer (`VertexPtr`). For mesh
/// points that is the x of the caller's point record, so the z that follows is reachable through the edge;
/// the four frame corners are the mesh's own points. A point must stay where it is for as long as an edge
/// refers to it.
///
/// The mesh owns every edge it makes. Edges come from a pool of the mesh, so making and freeing triangles
/// costs no allocation of its own; `Clear` and the destructor release every edge the mesh made, listed or
/// not. Edges point into the mesh object and `IsEmpty` recognises the frame corners by address, so a mesh
/// is neither copied nor moved. One thread uses a mesh at a time.
///
/// The list order is part of what users store: new triangles go to the front (or, for builders that say
/// so, to the back), and `NumberEdges` and `NumberVertices` number in list order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qellibrary/geometry/point.h"

namespace qel {

/// Where a vertex lies: the first byte of its x, which its y follows. Vertices may lie in packed point
/// records, whose doubles need not be aligned, and a `double*` to such a place is undefined in itself,
/// however it is read (the compiler may take it as aligned). So the mesh and its users hold vertices as byte
/// pointers and read the doubles bytewise, which on this machine is one plain load.
using VertexPtr = std::byte*;
using ConstVertexPtr = const std::byte*;

/// The vertex of a point that the caller holds as aligned doubles, x then y.
inline VertexPtr AsVertex(double* xy) { return reinterpret_cast<VertexPtr>(xy); }
inline ConstVertexPtr AsVertex(const double* xy) { return reinterpret_cast<ConstVertexPtr>(xy); }

/// The plane position of a vertex.
struct VertexXy {
  double x;
  double y;
};
inline VertexXy LoadXy(ConstVertexPtr vertex) {
  VertexXy xy{};
  std::memcpy(&xy, vertex, sizeof xy);
  return xy;
}

class Triangulation;

/// The bits of `TriMeshEdge::flags`.
enum class TriMeshEdgeFlag : std::uint8_t {
  First = 1,   ///< The edge by which the triangle list refers to its triangle; one per listed triangle.
  Fixed = 2,   ///< Never flipped by the triangulation; users set it on an edge and its twin alike.
  Kept = 4,    ///< Read on the first edge: the triangle belongs to the mesh. Without it the triangle is
               ///< deleted by `RemoveUnflaggedTriangles` and counts as outside in the border tests.
  Marked = 8,  ///< Read on the first edge: set by the long-edge test.
};

/// One half-edge. Records that users make themselves start like edges the mesh makes: no links, index -1.
struct TriMeshEdge {
  VertexPtr vertex = nullptr;   ///< Start point: x, then y (then, for mesh points, the record's z).
  TriMeshEdge* next = nullptr;  ///< Next edge of the same triangle, counter-clockwise.
  TriMeshEdge* twin = nullptr;  ///< The edge running the other way in the neighbouring triangle; null on
                                ///< the border of the mesh.
  std::int64_t index = -1;      ///< Running number from `TriMesh::NumberEdges`; -1 before.
  std::uint64_t userValue = 0;  ///< Kept for the users, never read by the mesh.
  std::uint8_t flags = 0;       ///< `TriMeshEdgeFlag` bits.
  std::uint32_t listSlot = 0;   ///< Where the triangle list keeps this triangle; meaningful on listed first
                                ///< edges only, and only to the list.

  bool Has(TriMeshEdgeFlag flag) const { return (flags & static_cast<std::uint8_t>(flag)) != 0; }
  void Set(TriMeshEdgeFlag flag) { flags |= static_cast<std::uint8_t>(flag); }
  void Unset(TriMeshEdgeFlag flag) { flags &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(flag)); }

  /// The user value as a pointer, for users that hang a record on an edge (null when never set).
  template <typename T>
  T* UserPointer() const {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the value is the address that SetUserPointer stored.
    return reinterpret_cast<T*>(static_cast<std::uintptr_t>(userValue));
  }
  template <typename T>
  void SetUserPointer(T* pointer) {
    userValue = reinterpret_cast<std::uintptr_t>(pointer);
  }

  /// The end point: the start of the next edge.
  VertexPtr End() const { return next->vertex; }

  /// Whichever of this edge, its next and its next's next carries the first-edge bit; null when none does.
  /// Inline: the walks around a vertex ask it for every triangle they pass.
  TriMeshEdge* FirstEdgeOfTriangle() const {
    const TriMeshEdge* e = this;
    for (int i = 0; i < 3; ++i, e = e->next)
      if (e->Has(TriMeshEdgeFlag::First)) return const_cast<TriMeshEdge*>(e);
    return nullptr;
  }

  /// The edge for n = 0, its next for n = 1, its next's next for any other n: the three edges of one
  /// triangle.
  static TriMeshEdge* NthEdgeOfTriangle(TriMeshEdge* edge, std::int8_t n);
};

/// A cursor: one edge seen from one of its two end points. Its origin is the edge's start when `forward` is
/// set and the edge's end otherwise.
struct TriMeshDart {
  TriMeshEdge* edge = nullptr;
  bool forward = true;

  friend bool operator==(const TriMeshDart&, const TriMeshDart&) = default;

  VertexPtr Origin() const { return forward ? edge->vertex : edge->next->vertex; }
  VertexPtr OtherEnd() const { return forward ? edge->next->vertex : edge->vertex; }

  /// The same edge seen from its other end.
  TriMeshDart ToOtherEnd() const { return {edge, !forward}; }
  /// The other edge of the same triangle at the same origin.
  TriMeshDart ToOtherEdgeAtOrigin() const {
    return forward ? TriMeshDart{edge->next->next, false} : TriMeshDart{edge->next, true};
  }
  /// The same segment in the neighbouring triangle; only where the edge has a twin.
  TriMeshDart Across() const { return {edge->twin, !forward}; }

  /// (T.x - O.x)(P.y - O.y) - (P.x - O.x)(T.y - O.y) with O the origin and T the other end: positive when
  /// the point lies left of O to T.
  double Orientation(ConstVertexPtr point) const;
  /// (T.x - O.x)(P.x - O.x) + (P.y - O.y)(T.y - O.y).
  double Dot(ConstVertexPtr point) const;
};

/// Vertex address to running index, as `TriMesh::NumberVertices` fills it. Ordered by address: never let
/// an output follow its iteration order.
using TriMeshVertexMap = std::map<VertexPtr, std::int32_t>;

/// The doubly linked list of the mesh's triangles, each entry the triangle's first edge. Iteration runs
/// from the front (for triangulation: the newest triangle) to the back.
class TriMeshTriangleList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TriMeshEdge*;
    using difference_type = std::ptrdiff_t;
    using pointer = TriMeshEdge* const*;
    using reference = TriMeshEdge*;
    Iterator() = default;
    TriMeshEdge* operator*() const { return list_->nodes_[slot_].edge; }
    Iterator& operator++() {
      slot_ = list_->nodes_[slot_].next;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.slot_ == b.slot_; }

   private:
    friend class TriMeshTriangleList;
    Iterator(const TriMeshTriangleList* list, std::uint32_t slot) : list_(list), slot_(slot) {}
    const TriMeshTriangleList* list_ = nullptr;
    std::uint32_t slot_ = kNone;
  };

  Iterator begin() const { return {this, head_}; }
  Iterator end() const { return {this, kNone}; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  /// The first and last entries; null when the list is empty.
  TriMeshEdge* front() const { return head_ == kNone ? nullptr : nodes_[head_].edge; }
  TriMeshEdge* back() const { return tail_ == kNone ? nullptr : nodes_[tail_].edge; }
  /// True when this edge is the entry of a listed triangle.
  bool Contains(const TriMeshEdge* first) const {
    return first->listSlot < nodes_.size() && nodes_[first->listSlot].edge == first;
  }

 private:
  friend class TriMesh;
  static constexpr std::uint32_t kNone = 0xffffffffu;
  struct Node {
    TriMeshEdge* edge;
    std::uint32_t previous;
    std::uint32_t next;
  };

  void PushFront(TriMeshEdge* first);
  void PushBack(TriMeshEdge* first);
  void Remove(TriMeshEdge* first);
  /// Lists `first` at the front in the entry `slot` of a listed triangle, which leaves the list as removing
  /// that triangle and pushing `first` to the front would.
  void ReplaceAtFront(std::uint32_t slot, TriMeshEdge* first);
  void Clear();
  std::uint32_t NewNode(TriMeshEdge* first);
  void Unlink(std::uint32_t slot);
  void LinkFront(std::uint32_t slot);

  /// Numbers the entries 0, 1, ... in list order, without free entries. The caller gives each entry's edge
  /// its new `listSlot`.
  void Renumber();

  std::vector<Node> nodes_;
  std::uint32_t head_ = kNone;
  std::uint32_t tail_ = kNone;
  std::uint32_t freeNodes_ = kNone;  // free nodes, chained through `next`
  std::size_t count_ = 0;
};

/// The half-edge triangle mesh (see the top of this file).
class TriMesh {
 public:
  TriMesh();
  virtual ~TriMesh();
  TriMesh(const TriMesh&) = delete;
  TriMesh& operator=(const TriMesh&) = delete;

  /// Frees every edge and empties the list. The corners and the triangulation companion stay, so a mesh is
  /// reused for block after block.
  void Clear();

  /// Builds the starting frame of two triangles over the rectangle and returns its edge from corner 0 to
  /// corner 1. Corners: 0 (min x, min y), 1 (max x, min y), 2 (max x, max y), 3 (min x, max y). The list
  /// must be empty; the triangle whose first edge runs from corner 0 to corner 2 is listed first.
  TriMeshEdge* MakeFrame(const TPoint2d<double>& min, const TPoint2d<double>& max);

  /// Makes the triangle a to b to c: three edges in a ring, each with the given twin (null for none) and
  /// each non-null twin linked back. Flags first and kept on the edge from a, kept on the others. Returns the
  /// edge from a; the triangle is not listed: the caller lists it.
  TriMeshEdge* MakeTriangle(VertexPtr a, VertexPtr b, VertexPtr c, TriMeshEdge* twinA, TriMeshEdge* twinB,
                            TriMeshEdge* twinC);

  /// One edge owned by the mesh: no vertex and no links, flags kept, index -1, user value 0. For loaders
  /// that link rings themselves.
  TriMeshEdge* NewEdge();

  /// Lists a triangle at the front or at the back by its first edge, which gets the first-edge bit.
  void ListTriangleAtFront(TriMeshEdge* first);
  void ListTriangleAtBack(TriMeshEdge* first);

  /// Takes the triangle of this first edge out of the list and clears the edge's first-edge bit; false when
  /// no entry refers to the edge. The edges are not freed.
  bool UnlistTriangle(TriMeshEdge* first);

  /// Deletes the triangle of any of its edges: its neighbours lose their twins on the shared sides, it leaves
  /// the list, and its three edges are freed.
  void DeleteTriangle(TriMeshEdge* edge);

  /// Splits the triangle of `edge` (A to B) at a point inside it into (A, B, P), (B, C, P) and (C, A, P),
  /// listed at the front in the order of C, B, A. Returns the new edge from the point to A.
  TriMeshEdge* SplitTriangle(TriMeshEdge* edge, VertexPtr point);

  /// Replaces the diagonal shared by the edge's triangle (a, b, c) and its twin's (b, a, d) by the other
  /// diagonal: the edge then runs from d to c and its twin from c to d. Both triangles move to the front, the
  /// twin's first. The edge must have a twin; the fixed bit is the callers' business.
  void FlipEdge(TriMeshEdge* edge);

  /// True when no triangle is listed, or only the two triangles of a frame with nothing inserted.
  bool IsEmpty() const;

  /// Gives every edge of the listed triangles a running index, three per triangle in list order: the first
  /// edge, its next, the one after.
  void NumberEdges();

  /// Fills the map with the vertices in the order in which the list first meets them, from 0.
  void NumberVertices(TriMeshVertexMap& map) const;

  /// Deletes every listed triangle whose first edge lacks the kept bit; the kept ones keep their order.
  void RemoveUnflaggedTriangles();

  /// Moves the edges of the listed triangles into fresh storage, three by three in list order, and renumbers
  /// the list's entries in that order, so that later walks along the list and around the rings read memory
  /// in order. The list order, the links, the flags, the indices and the user values stay; the addresses of
  /// the edges change, so the caller may hold none. Every twin must belong to a listed triangle, as
  /// `Validate` checks. The old edges stay in the pool, without vertex, until `Clear`.
  void CompactEdges();

  /// Visits the triangles around the start point V of `edge`: counter-clockwise from the edge's triangle,
  /// then, when that reached the border, clockwise from the neighbour across `edge`. For each triangle the
  /// callback gets the triangle's edge opposite V and a running number from 0, and answers true to go on.
  /// A triangle whose first edge lacks the kept bit ends the visit; an opposite edge without it ends that
  /// direction. The callback is taken by value and destroyed when the visit ends.
  template <typename Callback>
  void CollectBorder(TriMeshEdge* edge, Callback callback);
  /// The same visit under the name that the mesh's block users give it.
  template <typename Callback>
  void ForEachEdgeAroundVertex(TriMeshEdge* edge, Callback callback) {
    CollectBorder(edge, std::move(callback));
  }

  /// Marks the edge's triangle (bit 3 on its first edge) when one of its edges is longer in the plane than
  /// `limit`. False when it was marked already or has no longer edge.
  bool MarkIfLongEdge(TriMeshEdge* edge, double limit);

  /// Marks every triangle with an edge longer than `limit` that is joined, through kept neighbours with such
  /// edges, to a border triangle with such an edge. Only marks; the callers decide what happens next.
  /// Returns true.
  bool RemoveLongBorderTriangles(double limit);

  const TriMeshTriangleList& Triangles() const { return triangles_; }
  std::size_t TriangleCount() const { return triangles_.size(); }

  /// A frame corner (0 to 3) and whether an address is one of the four.
  const TPoint2d<double>& Corner(int index) const { return corners_[index]; }
  VertexPtr CornerVertex(int index) { return AsVertex(&corners_[index].x); }
  bool IsCorner(ConstVertexPtr vertex) const {
    return vertex == AsVertex(&corners_[0].x) || vertex == AsVertex(&corners_[1].x) ||
           vertex == AsVertex(&corners_[2].x) || vertex == AsVertex(&corners_[3].x);
  }

  /// The triangulation companion that inserts points into this mesh.
  Triangulation& GetTriangulation() { return *triangulation_; }

  /// Checks the structure: every listed triangle is a ring of three edges with exactly one first edge (the
  /// listed one), every vertex is set, twins are mutual, run the other way and belong to listed triangles,
  /// and no edge is in two rings. With `positiveArea` every triangle must also turn counter-clockwise
  /// with an area above 0 (in plain double arithmetic). Returns an empty text when all holds, else what
  /// failed first. One validator shared by every test of a mesh.
  std::string Validate(bool positiveArea = true) const;

 private:
  class EdgePool {
   public:
    EdgePool() = default;
    EdgePool(const EdgePool&) = delete;
    EdgePool& operator=(const EdgePool&) = delete;
    ~EdgePool();
    TriMeshEdge* Allocate();
    /// An edge from storage that was never handed out since the last `Reset`, past every other such edge.
    TriMeshEdge* AllocateUnused();
    /// Forgets the freed edges: they stay unused until `Reset`.
    void ForgetFreed() { free_ = nullptr; }
    void Free(TriMeshEdge* edge);
    /// Every edge goes back to the pool; the storage stays for the next block.
    void Reset();

   private:
    static constexpr std::size_t kChunkEdges = 1 << 15;
    std::vector<TriMeshEdge*> chunks_;
    std::size_t chunk_ = 0;  // the chunk being used up
    std::size_t used_ = 0;   // edges taken from it
    TriMeshEdge* free_ = nullptr;
  };

  TriMeshEdge* NewEdge(VertexPtr vertex, std::uint8_t flags);
  void FreeTriangleEdges(TriMeshEdge* edge);

  std::shared_ptr<Triangulation> triangulationOwner_;
  Triangulation* triangulation_;
  TPoint2d<double> corners_[4]{};
  TriMeshTriangleList triangles_;
  EdgePool pool_;
};

template <typename Callback>
void TriMesh::CollectBorder(TriMeshEdge* edge, Callback callback) {
  const auto kept = [](const TriMeshEdge* e) { return e->Has(TriMeshEdgeFlag::Kept); };
  const auto firstKept = [](const TriMeshEdge* e) {
    const TriMeshEdge* first = e->FirstEdgeOfTriangle();
    return first != nullptr && first->Has(TriMeshEdgeFlag::Kept);
  };
  std::int32_t number = 0;
  // Counter-clockwise from the edge's own triangle.
  for (TriMeshEdge* e = edge;;) {
    TriMeshEdge* opposite = e->next;
    if (!kept(opposite)) break;
    if (!firstKept(opposite)) return;
    if (!callback(opposite, number++)) return;
    e = e->next->next->twin;
    if (e == edge) return;  // the vertex is surrounded
    if (e == nullptr) break;
  }
  // Clockwise from the neighbour across the edge. An edge without the kept bit ends this half too, or the
  // visit would start over without end.
  if (edge->twin == nullptr) return;
  TriMeshEdge* const start = edge->twin->next;
  for (TriMeshEdge* e = start;;) {
    TriMeshEdge* opposite = e->next;
    if (!kept(opposite) || !firstKept(opposite)) return;
    if (!callback(opposite, number++)) return;
    if (e->twin == nullptr) return;
    e = e->twin->next;
    if (e == start) return;
  }
}

}  // namespace qel
