/*
 * Keeps a triangle mesh as rings of three directed edges, where each edge knows its start vertex,
 * the next edge of its ring and its twin in the neighbouring triangle. A doubly linked list held
 * in a vector names each listed triangle by one edge, which carries the First bit and its node's
 * number in listSlot. Edges come from a chunked pool that recycles freed ones, so a pointer to a
 * freed edge may later meet another triangle's edge. Splitting and flipping rewire rings and
 * update the list together. Numbering and compaction follow list order, so the order of list
 * operations shapes their results.
 */
#include "qellibrary/geometry/trimesh.h"

#include <cmath>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "qellibrary/geometry/delaunay.h"

namespace qel {

namespace {

constexpr std::uint8_t Bits(TriMeshEdgeFlag flag) { return static_cast<std::uint8_t>(flag); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Edges and darts

TriMeshEdge* TriMeshEdge::NthEdgeOfTriangle(TriMeshEdge* edge, std::int8_t n) {
  if (n == 0) return edge;
  if (n == 1) return edge->next;
  // In a ring of three this is also the edge before the given one. Every n other than 0 and 1 ends
  // here.
  return edge->next->next;
}

// Twice the signed area of origin, other end and p: positive when p lies left of the dart, 0 on
// its line. From (0, 0) to (2, 0) with p at (1, 3) it gives 2 * 3 - 1 * 0 = 6.
double TriMeshDart::Orientation(ConstVertexPtr p) const {
  const VertexXy o = LoadXy(Origin());
  const VertexXy t = LoadXy(OtherEnd());
  const VertexXy q = LoadXy(p);
  return (t.x - o.x) * (q.y - o.y) - (q.x - o.x) * (t.y - o.y);
}

// Positive when p lies ahead of the origin in the dart's direction, negative behind it: from (0,
// 0) to (2, 0), p at (-1, 3) gives -2.
double TriMeshDart::Dot(ConstVertexPtr p) const {
  const VertexXy o = LoadXy(Origin());
  const VertexXy t = LoadXy(OtherEnd());
  const VertexXy q = LoadXy(p);
  return (t.x - o.x) * (q.x - o.x) + (q.y - o.y) * (t.y - o.y);
}

// ---------------------------------------------------------------------------------------------------
// Triangle list

std::uint32_t TriMeshTriangleList::NewNode(TriMeshEdge* first) {
  // Gives the edge a node but leaves linking to the caller. The slot freed last is reused first;
  // free nodes are chained through `next`.
  std::uint32_t slot;
  if (freeNodes_ != kNone) {
    slot = freeNodes_;
    freeNodes_ = nodes_[slot].next;
  } else {
    // kNone marks the end of a chain, so it can't also be a slot number.
    if (nodes_.size() >= kNone) throw std::length_error("too many triangles in one mesh");
    slot = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({});
  }
  nodes_[slot].edge = first;
  first->listSlot = slot;
  ++count_;
  return slot;
}

void TriMeshTriangleList::LinkFront(std::uint32_t slot) {
  nodes_[slot].previous = kNone;
  nodes_[slot].next = head_;
  if (head_ != kNone) {
    nodes_[head_].previous = slot;
  } else {
    tail_ = slot;
  }
  head_ = slot;
}

// The node's own links and its edge's listSlot stay as they were, so the caller must relink the
// node or put it on the free chain.
void TriMeshTriangleList::Unlink(std::uint32_t slot) {
  const Node& node = nodes_[slot];
  if (node.previous != kNone) {
    nodes_[node.previous].next = node.next;
  } else {
    head_ = node.next;
  }
  if (node.next != kNone) {
    nodes_[node.next].previous = node.previous;
  } else {
    tail_ = node.previous;
  }
}

void TriMeshTriangleList::PushFront(TriMeshEdge* first) { LinkFront(NewNode(first)); }

// Hands a listed triangle's node to another edge and moves it to the front. The node skips the
// free chain and the count stays the same.
void TriMeshTriangleList::ReplaceAtFront(std::uint32_t slot, TriMeshEdge* first) {
  Unlink(slot);
  nodes_[slot].edge = first;
  first->listSlot = slot;
  LinkFront(slot);
}

void TriMeshTriangleList::PushBack(TriMeshEdge* first) {
  const std::uint32_t slot = NewNode(first);
  nodes_[slot].previous = tail_;
  nodes_[slot].next = kNone;
  if (tail_ != kNone) {
    nodes_[tail_].next = slot;
  } else {
    head_ = slot;
  }
  tail_ = slot;
}

// Needs a listed edge, since listSlot is taken as it stands. The node's `next` then serves the
// free chain, so a walk over the list must step past the entry before removing it.
void TriMeshTriangleList::Remove(TriMeshEdge* first) {
  const std::uint32_t slot = first->listSlot;
  Unlink(slot);
  Node& node = nodes_[slot];
  node.edge = nullptr;
  node.next = freeNodes_;
  freeNodes_ = slot;
  --count_;
}

// Rewrites the nodes so that slot equals list position and free slots vanish: a list running
// through slots 2, 0, 1 becomes 0, 1, 2. The edges' listSlot values are not updated here;
// CompactEdges sets them afterwards.
void TriMeshTriangleList::Renumber() {
  std::vector<Node> ordered(count_);
  std::uint32_t slot = 0;
  for (std::uint32_t at = head_; at != kNone; at = nodes_[at].next, ++slot) {
    ordered[slot] = {nodes_[at].edge, slot == 0 ? kNone : slot - 1, slot + 1 == count_ ? kNone : slot + 1};
  }
  nodes_ = std::move(ordered);
  head_ = count_ == 0 ? kNone : 0;
  tail_ = count_ == 0 ? kNone : static_cast<std::uint32_t>(count_ - 1);
  freeNodes_ = kNone;
}

void TriMeshTriangleList::Clear() {
  nodes_.clear();
  head_ = tail_ = freeNodes_ = kNone;
  count_ = 0;
}

// ---------------------------------------------------------------------------------------------------
// Edge pool

TriMesh::EdgePool::~EdgePool() {
  // Returns raw chunk memory; no destructor is run for the edges in it.
  std::allocator<TriMeshEdge> allocator;
  for (TriMeshEdge* chunk : chunks_) allocator.deallocate(chunk, kChunkEdges);
}

// A recycled edge still holds the free chain's link in `next`, so whoever takes it must set `next`
// before walking the ring.
TriMeshEdge* TriMesh::EdgePool::Allocate() {
  if (free_ != nullptr) {
    TriMeshEdge* edge = free_;
    free_ = edge->next;
    return edge;
  }
  return AllocateUnused();
}

// Takes the next unused place in the chunks, passing over freed edges, so successive calls give
// adjacent edges except where a chunk ends.
TriMeshEdge* TriMesh::EdgePool::AllocateUnused() {
  if (used_ == kChunkEdges) {
    ++chunk_;
    used_ = 0;
  }
  // After Reset the chunks are still there, and memory is requested only once they are used up.
  if (chunk_ == chunks_.size()) chunks_.push_back(std::allocator<TriMeshEdge>().allocate(kChunkEdges));
  return ::new (static_cast<void*>(chunks_[chunk_] + used_++)) TriMeshEdge{};
}

// Overwrites the whole edge, including `next`; callers read what they need from it first.
void TriMesh::EdgePool::Free(TriMeshEdge* edge) {
  // A freed edge has no vertex, which tells stale references apart from live edges.
  *edge = TriMeshEdge{};
  edge->next = free_;
  free_ = edge;
}

// Makes every edge handed out so far invalid at once, because its memory will be given out again.
void TriMesh::EdgePool::Reset() {
  chunk_ = 0;
  used_ = 0;
  free_ = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Mesh

TriMesh::TriMesh()
    : triangulationOwner_(std::make_shared<Triangulation>(*this)),
      triangulation_(triangulationOwner_.get()) {}

TriMesh::~TriMesh() { Clear(); }

void TriMesh::Clear() {
  triangles_.Clear();
  pool_.Reset();
}

TriMeshEdge* TriMesh::NewEdge(VertexPtr vertex, std::uint8_t flags) {
  TriMeshEdge* edge = pool_.Allocate();
  edge->vertex = vertex;
  edge->flags = flags;
  return edge;
}

TriMeshEdge* TriMesh::NewEdge() { return NewEdge(nullptr, Bits(TriMeshEdgeFlag::Kept)); }

// twinA lies across a-b, twinB across b-c and twinC across c-a; null leaves a border. Both
// directions of each pair are set. The triangle gets its First bit but is not yet in the list.
TriMeshEdge* TriMesh::MakeTriangle(VertexPtr a, VertexPtr b, VertexPtr c, TriMeshEdge* twinA,
                                   TriMeshEdge* twinB, TriMeshEdge* twinC) {
  TriMeshEdge* ab = NewEdge(a, Bits(TriMeshEdgeFlag::First) | Bits(TriMeshEdgeFlag::Kept));
  TriMeshEdge* bc = NewEdge(b, Bits(TriMeshEdgeFlag::Kept));
  TriMeshEdge* ca = NewEdge(c, Bits(TriMeshEdgeFlag::Kept));
  ab->next = bc;
  bc->next = ca;
  ca->next = ab;
  TriMeshEdge* edges[3] = {ab, bc, ca};
  TriMeshEdge* twins[3] = {twinA, twinB, twinC};
  for (int i = 0; i < 3; ++i) {
    edges[i]->twin = twins[i];
    if (twins[i] != nullptr) twins[i]->twin = edges[i];
  }
  return ab;
}

TriMeshEdge* TriMesh::MakeFrame(const TPoint2d<double>& min, const TPoint2d<double>& max) {
  corners_[0] = {min.x, min.y};
  corners_[1] = {max.x, min.y};
  corners_[2] = {max.x, max.y};
  corners_[3] = {min.x, max.y};
  VertexPtr c0 = CornerVertex(0);
  VertexPtr c1 = CornerVertex(1);
  VertexPtr c2 = CornerVertex(2);
  VertexPtr c3 = CornerVertex(3);
  // Both triangles turn counter-clockwise and share the diagonal between corners 0 and 2. The
  // second is listed in front of the first, the order IsEmpty looks for.
  TriMeshEdge* a = MakeTriangle(c2, c0, c1, nullptr, nullptr, nullptr);
  TriMeshEdge* b = MakeTriangle(c0, c2, c3, a, nullptr, nullptr);
  ListTriangleAtFront(a);
  ListTriangleAtFront(b);
  // The edge from corner 0 to corner 1, on the frame's lower border.
  return a->next;
}

void TriMesh::ListTriangleAtFront(TriMeshEdge* first) {
  first->Set(TriMeshEdgeFlag::First);
  triangles_.PushFront(first);
}

void TriMesh::ListTriangleAtBack(TriMeshEdge* first) {
  first->Set(TriMeshEdgeFlag::First);
  triangles_.PushBack(first);
}

// Takes the triangle off the list only; its edges and twins live on.
bool TriMesh::UnlistTriangle(TriMeshEdge* first) {
  if (!triangles_.Contains(first)) return false;
  first->Unset(TriMeshEdgeFlag::First);
  triangles_.Remove(first);
  return true;
}

// Takes any edge of the ring. Neighbours' twin pointers are not cleared, so callers detach them
// first.
void TriMesh::FreeTriangleEdges(TriMeshEdge* edge) {
  TriMeshEdge* second = edge->next;
  TriMeshEdge* third = second->next;
  pool_.Free(edge);
  pool_.Free(second);
  pool_.Free(third);
}

void TriMesh::DeleteTriangle(TriMeshEdge* edge) {
  TriMeshEdge* e = edge;
  for (int i = 0; i < 3; ++i, e = e->next) {
    if (e->twin != nullptr) e->twin->twin = nullptr;
  }
  if (TriMeshEdge* first = edge->FirstEdgeOfTriangle(); first != nullptr && triangles_.Contains(first)) {
    triangles_.Remove(first);
  }
  FreeTriangleEdges(edge);
}

// Cuts a, b, c into a-b-p, b-c-p and c-a-p. The outer edges keep their identity, so the
// neighbours' twins stay right; only six inner edges are new. Returns the edge from p to a. The
// point's position is not checked.
TriMeshEdge* TriMesh::SplitTriangle(TriMeshEdge* edge, VertexPtr point) {
  TriMeshEdge* ab = edge;
  TriMeshEdge* bc = ab->next;
  TriMeshEdge* ca = bc->next;
  TriMeshEdge* oldFirst = ab->FirstEdgeOfTriangle();
  // The new edges inherit the Kept bit of the edge passed in.
  const std::uint8_t kept = ab->flags & Bits(TriMeshEdgeFlag::Kept);
  TriMeshEdge* ap = NewEdge(ab->vertex, kept);
  TriMeshEdge* pa = NewEdge(point, kept);
  TriMeshEdge* bp = NewEdge(bc->vertex, kept);
  TriMeshEdge* pb = NewEdge(point, kept);
  TriMeshEdge* cp = NewEdge(ca->vertex, kept);
  TriMeshEdge* pc = NewEdge(point, kept);
  ap->twin = pa;
  pa->twin = ap;
  bp->twin = pb;
  pb->twin = bp;
  cp->twin = pc;
  pc->twin = cp;
  ab->next = bp;
  bp->next = pa;
  pa->next = ab;
  bc->next = cp;
  cp->next = pb;
  pb->next = bc;
  ca->next = ap;
  ap->next = pc;
  pc->next = ca;
  if (oldFirst != nullptr && triangles_.Contains(oldFirst)) {
    // The first new triangle takes the old one's entry, as unlisting it and listing the new one would.
    oldFirst->Unset(TriMeshEdgeFlag::First);
    ap->Set(TriMeshEdgeFlag::First);
    triangles_.ReplaceAtFront(oldFirst->listSlot, ap);
  } else {
    ListTriangleAtFront(ap);
  }
  ListTriangleAtFront(bp);
  ListTriangleAtFront(cp);
  return pa;
}

// Turns the diagonal a-b of the quadrangle a, d, b, c into d-c, giving the rings d-c-a and c-d-b.
// With a (0, 0), b (2, 0), c (1, 1), d (1, -1), the edge then runs from (1, -1) to (1, 1). It
// needs a twin, and does not test that the quadrangle is convex.
void TriMesh::FlipEdge(TriMeshEdge* edge) {
  TriMeshEdge* e = edge;
  TriMeshEdge* bc = e->next;
  TriMeshEdge* ca = bc->next;
  TriMeshEdge* t = e->twin;
  TriMeshEdge* ad = t->next;
  TriMeshEdge* db = ad->next;
  // Both first edges are looked up before the rings change, as afterwards they may sit in either
  // ring.
  TriMeshEdge* oldFirst = e->FirstEdgeOfTriangle();
  TriMeshEdge* oldTwinFirst = t->FirstEdgeOfTriangle();
  e->vertex = db->vertex;
  t->vertex = ca->vertex;
  e->next = ca;
  ca->next = ad;
  ad->next = e;
  t->next = db;
  db->next = bc;
  bc->next = t;
  if (oldFirst != nullptr && oldTwinFirst != nullptr && triangles_.Contains(oldFirst) &&
      triangles_.Contains(oldTwinFirst)) {
    // The new triangles take the old ones' entries, as unlisting both and listing e, then t, would: the
    // entry freed last is taken first. The slots are read first, since e may have been the old first edge.
    const std::uint32_t slot = oldFirst->listSlot;
    const std::uint32_t twinSlot = oldTwinFirst->listSlot;
    // Bits are cleared before any is set: e or t may be an old first edge, and clearing later
    // would wipe its new bit.
    oldFirst->Unset(TriMeshEdgeFlag::First);
    oldTwinFirst->Unset(TriMeshEdgeFlag::First);
    e->Set(TriMeshEdgeFlag::First);
    t->Set(TriMeshEdgeFlag::First);
    triangles_.ReplaceAtFront(twinSlot, e);
    triangles_.ReplaceAtFront(slot, t);
    return;
  }
  if (oldFirst != nullptr) UnlistTriangle(oldFirst);
  if (oldTwinFirst != nullptr) UnlistTriangle(oldTwinFirst);
  ListTriangleAtFront(e);
  ListTriangleAtFront(t);
}

// True without triangles or with just the two of MakeFrame, recognised by the corners' addresses
// rather than coordinates. A flipped diagonal starts at corners 1 and 3 and gives false.
bool TriMesh::IsEmpty() const {
  if (triangles_.empty()) return true;
  if (triangles_.size() != 2) return false;
  auto it = triangles_.begin();
  const TriMeshEdge* first = *it;
  const TriMeshEdge* second = *++it;
  return first->vertex == AsVertex(&corners_[0].x) && second->vertex == AsVertex(&corners_[2].x);
}

// Triangle k in list order gets 3k, 3k + 1 and 3k + 2, so the third triangle holds 6, 7 and 8.
void TriMesh::NumberEdges() {
  std::int32_t counter = 0;
  for (TriMeshEdge* first : triangles_) {
    first->index = counter++;
    first->next->index = counter++;
    first->next->next->index = counter++;
  }
}

void TriMesh::NumberVertices(TriMeshVertexMap& map) const {
  map.clear();
  std::int32_t counter = 0;
  for (TriMeshEdge* first : triangles_) {
    TriMeshEdge* e = first;
    for (int i = 0; i < 3; ++i, e = e->next) {
      // A vertex met before keeps its number, and the counter moves on only for new ones, so
      // numbers have no gaps.
      if (map.try_emplace(e->vertex, counter).second) ++counter;
    }
  }
}

void TriMesh::RemoveUnflaggedTriangles() {
  for (auto it = triangles_.begin(); it != triangles_.end();) {
    // The iterator moves on before the removal reuses the node's link.
    TriMeshEdge* first = *it++;
    // The first edge's bit decides for the whole triangle.
    if (first->Has(TriMeshEdgeFlag::Kept)) continue;
    TriMeshEdge* e = first;
    for (int i = 0; i < 3; ++i, e = e->next) {
      if (e->twin != nullptr) e->twin->twin = nullptr;
    }
    triangles_.Remove(first);
    FreeTriangleEdges(first);
  }
}

// Moves all listed edges to fresh pool places in list order. Edge pointers held outside the mesh
// go stale. A twin must belong to a listed triangle, since only those edges leave a new address
// behind.
void TriMesh::CompactEdges() {
  // The old edge keeps its new address in its index meanwhile, and loses its vertex like a freed edge.
  const auto forward = [](const TriMeshEdge* old) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the index holds the address stored a step before.
    return reinterpret_cast<TriMeshEdge*>(static_cast<std::uintptr_t>(old->index));
  };
  // In list order the old edges lie anywhere: each is asked for a few entries ahead of its use.
  constexpr std::size_t kAhead = 8;
  triangles_.Renumber();
  std::vector<TriMeshTriangleList::Node>& nodes = triangles_.nodes_;
  for (std::size_t t = 0; t < nodes.size(); ++t) {
    // The distances are staggered because finding the second edge reads the first, and finding the
    // third reads both.
    if (t + 3 * kAhead < nodes.size()) __builtin_prefetch(nodes[t + 3 * kAhead].edge);
    if (t + 2 * kAhead < nodes.size()) __builtin_prefetch(nodes[t + 2 * kAhead].edge->next);
    if (t + kAhead < nodes.size()) __builtin_prefetch(nodes[t + kAhead].edge->next->next);
    TriMeshEdge* old = nodes[t].edge;
    TriMeshEdge* moved[3];
    for (TriMeshEdge*& edge : moved) edge = pool_.AllocateUnused();
    // Stepping on through the old ring works because only `index` and `vertex` of an old edge are
    // overwritten. The copy is made before that, so the moved edge keeps its number.
    for (int i = 0; i < 3; ++i, old = old->next) {
      // The twin still names the old edge; it is translated once every edge has moved.
      *moved[i] = *old;
      moved[i]->next = moved[(i + 1) % 3];
      old->index = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(moved[i]));
      old->vertex = nullptr;
    }
    nodes[t].edge = moved[0];
    moved[0]->listSlot = static_cast<std::uint32_t>(t);
  }
  for (std::size_t t = 0; t < nodes.size(); ++t) {
    if (t + kAhead < nodes.size()) {
      const TriMeshEdge* ahead = nodes[t + kAhead].edge;
      for (int i = 0; i < 3; ++i, ahead = ahead->next)
        if (ahead->twin != nullptr) __builtin_prefetch(ahead->twin);
    }
    TriMeshEdge* e = nodes[t].edge;
    for (int i = 0; i < 3; ++i, e = e->next)
      if (e->twin != nullptr) e->twin = forward(e->twin);
  }
  pool_.ForgetFreed();
}

// True only when the triangle is newly marked, which ends the spread in RemoveLongBorderTriangles.
// A length equal to the limit is not long: ends (0, 0) and (3, 4) with limit 5 leave it unmarked.
bool TriMesh::MarkIfLongEdge(TriMeshEdge* edge, double limit) {
  TriMeshEdge* first = edge->FirstEdgeOfTriangle();
  if (first == nullptr || first->Has(TriMeshEdgeFlag::Marked)) return false;
  const TriMeshEdge* e = first;
  for (int i = 0; i < 3; ++i, e = e->next) {
    const VertexXy a = LoadXy(e->vertex);
    const VertexXy b = LoadXy(e->End());
    const double length = std::sqrt((b.y - a.y) * (b.y - a.y) + (b.x - a.x) * (b.x - a.x));
    if (length > limit) {
      first->Set(TriMeshEdgeFlag::Marked);
      return true;
    }
  }
  return false;
}

// Sets the Marked bit and takes no triangle out. Marking starts at border triangles and spreads
// inwards through long ones, so a long triangle enclosed by short ones stays unmarked.
bool TriMesh::RemoveLongBorderTriangles(double limit) {
  const auto isOutside = [](const TriMeshEdge* twin) {
    if (twin == nullptr) return true;
    const TriMeshEdge* first = twin->FirstEdgeOfTriangle();
    return first == nullptr || !first->Has(TriMeshEdgeFlag::Kept);
  };
  std::vector<TriMeshEdge*> stack;
  const auto pushNeighbours = [&stack](TriMeshEdge* edge) {
    TriMeshEdge* e = edge;
    for (int i = 0; i < 3; ++i, e = e->next) {
      if (e->twin != nullptr && e->twin->Has(TriMeshEdgeFlag::Kept)) stack.push_back(e->twin);
    }
  };
  for (TriMeshEdge* first : triangles_) {
    const bool border =
        isOutside(first->twin) || isOutside(first->next->twin) || isOutside(first->next->next->twin);
    if (!border || !MarkIfLongEdge(first, limit)) continue;
    pushNeighbours(first);
    while (!stack.empty()) {
      TriMeshEdge* e = stack.back();
      stack.pop_back();
      if (MarkIfLongEdge(e, limit)) pushNeighbours(e);
    }
  }
  return true;
}

// Returns the first broken rule found, or an empty string. The first pass checks each ring and
// collects its edges; the second needs the complete set to check twins.
std::string TriMesh::Validate(bool positiveArea) const {
  std::unordered_set<const TriMeshEdge*> ringEdges;
  ringEdges.reserve(triangles_.size() * 3);
  std::size_t count = 0;
  for (const TriMeshEdge* first : triangles_) {
    ++count;
    if (first == nullptr) return "a list entry without an edge";
    if (!first->Has(TriMeshEdgeFlag::First)) return "a listed edge without the first-edge bit";
    const TriMeshEdge* e = first;
    int firstBits = 0;
    for (int i = 0; i < 3; ++i, e = e->next) {
      if (e == nullptr || e->next == nullptr) return "a ring with a missing edge";
      if (e->vertex == nullptr) return "an edge without a vertex";
      if (e->Has(TriMeshEdgeFlag::First)) ++firstBits;
      // Also catches a ring that closes too early, as its edge comes round again.
      if (!ringEdges.insert(e).second) return "an edge in two rings";
    }
    if (e != first) return "a ring that is not three edges long";
    if (firstBits != 1) return "a triangle with more than one first edge";
    if (positiveArea) {
      const VertexXy a = LoadXy(first->vertex);
      const VertexXy b = LoadXy(first->next->vertex);
      const VertexXy c = LoadXy(first->next->next->vertex);
      const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
      // Written as a negation so that a NaN area fails as well as zero or a clockwise turn.
      if (!(area > 0)) return "a triangle that does not turn counter-clockwise";
    }
  }
  if (count != triangles_.size()) return "a list count that differs from its entries";
  for (const TriMeshEdge* first : triangles_) {
    const TriMeshEdge* e = first;
    for (int i = 0; i < 3; ++i, e = e->next) {
      const TriMeshEdge* twin = e->twin;
      if (twin == nullptr) continue;
      if (twin->twin != e) return "twins that are not mutual";
      // Membership also proves that the twin's `next` is set, which the following test relies on.
      if (ringEdges.count(twin) == 0) return "a twin outside the listed triangles";
      if (twin->vertex != e->next->vertex || twin->next->vertex != e->vertex) {
        return "twins that do not run opposite";
      }
    }
  }
  return {};
}

}  // namespace qel
