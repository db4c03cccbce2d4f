/*
 * Cuts a triangulated mesh down to the block's shrunk square, one side after another. Execute
 * fixes the extent, drops the triangles that miss it and gathers those that may cross a side in
 * candidates_. Four passes then classify the candidates' corners against one line and replace a
 * crossing triangle by two pieces, one or none; the pieces join the candidates of the next pass.
 * Within a pass, passPoints_ maps the two ends of an edge to its cut point, so that both triangles
 * there use one record. Records come from a chunked store that never moves them, because mesh
 * edges hold their addresses.
 */
#include "qeltrimesh/processing/blockborderclipper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qtrm {

namespace {

/// Flags of a point made on a block side: counted, classless, made by the clipping.
constexpr std::uint8_t kBorderPointFlags = 0xD0;
/// Cut points closer than this (squared, in XY) are one point.
constexpr double kSamePointSquared = 1e-18;
/// How far the block square is shrunk on every side.
constexpr double kShrink = 1e-9;

// Coordinates are read bytewise: records carry user-struct bytes, so their doubles lie at any alignment.
qel::TPoint2d<double> XY(qel::ConstVertexPtr v) {
  const qel::VertexXy xy = qel::LoadXy(v);
  return {xy.x, xy.y};
}

/// Twice the signed area of (a, b, p): positive when p lies left of a to b.
double Orientation(const qel::TPoint2d<double>& a, const qel::TPoint2d<double>& b,
                   const qel::TPoint2d<double>& p) {
  return (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
}

}  // namespace

// A chunk size of zero or less becomes 1, since Add and At divide by it. recordSize_ spans the
// fixed part and the user bytes.
NewPointStore::NewPointStore(const qel::UserStruct& userStruct, std::int64_t chunkRecords)
    : userStruct_(userStruct),
      recordSize_(static_cast<std::int64_t>(sizeof(TriMeshPoint)) + userStruct.recordBytes),
      chunkRecords_(chunkRecords > 0 ? chunkRecords : 1) {}

// Takes the next slot and opens a chunk when the index runs past those held: with 4096 records a
// chunk, record 4096 is slot 0 of chunk 1. After Clear the chunks already held are filled again
// first.
TriMeshPoint* NewPointStore::Add() {
  const std::int64_t chunk = count_ / chunkRecords_;
  if (chunk >= static_cast<std::int64_t>(chunks_.size())) {
    auto array = std::make_unique<PointArray>();
    // A refusal leaves the count and the chunk list as they were.
    if (!array->Reserve(userStruct_, chunkRecords_)) return nullptr;
    chunks_.push_back(std::move(array));
  }
  TriMeshPoint* record = At(count_);
  // A slot reused after Clear still holds an earlier point, so the whole record is wiped, user
  // bytes included.
  std::memset(static_cast<void*>(record), 0, static_cast<std::size_t>(recordSize_));
  ++count_;
  return record;
}

// Pointers handed out earlier still lead to storage, but later Add calls overwrite it: a mesh
// built on these points must be finished with first.
void NewPointStore::Clear() { count_ = 0; }

// There is no range check, and the chunk of `i` must exist. Add passes count_ itself, one past the
// last counted record.
TriMeshPoint* NewPointStore::At(std::int64_t i) {
  return chunks_[static_cast<std::size_t>(i / chunkRecords_)]->FixedPart(i % chunkRecords_);
}

BlockBorderClipper::BlockBorderClipper(const qel::TPoint2d<int>& block, const qpcd::IDataFile& file,
                                       qel::TriMesh& mesh, NewPointStore& newPoints, PointUserData* userData)
    : block_(block), file_(file), mesh_(mesh), newPoints_(newPoints), userData_(userData) {}

bool BlockBorderClipper::Execute() {
  const qel::TPoint2d<double> origin = file_.GetBlockOrigin(0, block_);
  const double side = file_.GetBlockMeters(0);
  // A block at x = 100 with a side of 50 is cut to the range 100.000000001 to 149.999999999.
  minX = origin.x + kShrink;
  minY = origin.y + kShrink;
  maxX = origin.x + side - kShrink;
  maxY = origin.y + side - kShrink;
  newPointCount_ = 0;
  // Needs the extent set above and fills candidates_, on which the passes work.
  RemoveOutsideTriangles();
  // The sides run left, top, right, bottom. A piece cut at one side may still cross the next, so a
  // pass starts from the candidates the one before it left.
  for (int s = 0; s < 4; ++s)
    if (!ClipSide(s)) return false;
  return true;
}

// The tests are, in order: a corner in the square, boxes that lie apart, an edge across a side,
// and last a square that lies wholly within the triangle.
bool BlockBorderClipper::TouchesBlock(qel::TriMeshEdge* first) const {
  const qel::TPoint2d<double> k[3] = {XY(first->vertex), XY(first->next->vertex),
                                      XY(first->next->next->vertex)};
  const qel::TPoint2d<double> c0{minX, minY}, c1{minX, maxY}, c2{maxX, maxY}, c3{maxX, minY};
  for (const qel::TPoint2d<double>& p : k)
    if (p.x >= minX && p.x < maxX && p.y >= minY && p.y < maxY) return true;
  // A triangle whose box misses the block's (widened as the crossing test widens) touches nothing.
  constexpr double kSlack = 1e-6;
  if (std::max({k[0].x, k[1].x, k[2].x}) < minX - kSlack ||
      std::min({k[0].x, k[1].x, k[2].x}) > maxX + kSlack ||
      std::max({k[0].y, k[1].y, k[2].y}) < minY - kSlack ||
      std::min({k[0].y, k[1].y, k[2].y}) > maxY + kSlack)
    return false;
  // c0 to c1 is the left side, c3 to c2 the right, c0 to c3 the bottom and c1 to c2 the top.
  for (int i = 0; i < 3; ++i) {
    const qel::TPoint2d<double>& a = k[i];
    const qel::TPoint2d<double>& b = k[(i + 1) % 3];
    if (qel::IntersectSegments2d(a, b, c0, c1) || qel::IntersectSegments2d(a, b, c3, c2) ||
        qel::IntersectSegments2d(a, b, c0, c3) || qel::IntersectSegments2d(a, b, c1, c2))
      return true;
  }
  // A triangle that covers the whole block has no corner in it and no edge across a side.
  for (const qel::TPoint2d<double>& corner : {c0, c1, c2, c3}) {
    const double o0 = Orientation(k[0], k[1], corner), o1 = Orientation(k[1], k[2], corner),
                 o2 = Orientation(k[2], k[0], corner);
    // Taking either all signs non-negative or all non-positive makes the test independent of the
    // triangle's winding; a corner on an edge gives 0, which fits both.
    if ((o0 >= 0 && o1 >= 0 && o2 >= 0) || (o0 <= 0 && o1 <= 0 && o2 <= 0)) return true;
  }
  return false;
}

// Sorts the triangles three ways. Those with three corners strictly inside stay and are no
// candidates: the square is convex, so no part of them sticks out. Those that touch it become
// candidates, and the rest lose their Kept flag.
void BlockBorderClipper::RemoveOutsideTriangles() {
  candidates_.clear();
  auto strictlyInside = [this](qel::ConstVertexPtr v) {
    const qel::VertexXy p = qel::LoadXy(v);
    return p.x > minX && p.x < maxX && p.y > minY && p.y < maxY;
  };
  for (qel::TriMeshEdge* first : mesh_.Triangles()) {
    if (strictlyInside(first->vertex) && strictlyInside(first->next->vertex) &&
        strictlyInside(first->next->next->vertex))
      continue;
    if (TouchesBlock(first))
      candidates_.push_back(first);
    else
      first->Unset(qel::TriMeshEdgeFlag::Kept);
  }
  // Removal waits until the walk is over, so that the list does not change under the loop.
  mesh_.RemoveUnflaggedTriangles();
}

// Compares without a tolerance. Cut points still come out as On, because FindBorderPoint gives
// them the line's own coordinate and the difference is exactly 0.
BlockBorderClipper::Side BlockBorderClipper::Classify(qel::ConstVertexPtr v, int side) const {
  const qel::VertexXy p = qel::LoadXy(v);
  double d = 0;  // positive on the block's side of the line
  switch (side) {
    case 0:
      d = p.x - minX;
      break;
    case 1:
      d = maxY - p.y;
      break;
    case 2:
      d = maxX - p.x;
      break;
    default:
      d = p.y - minY;
      break;
  }
  return d > 0 ? Side::Inside : (d < 0 ? Side::Outside : Side::On);
}

// The ends must lie strictly on opposite sides of the line, as the shapes in Cut ensure; the
// divisor is then not zero. With maxY = 10, the edge from (2, 8) to (6, 12) gives x = 2 + 2 * 4 /
// 4 = 4.
TriMeshPoint* BlockBorderClipper::FindBorderPoint(qel::TriMeshEdge* edge, int side,
                                                  qel::TPoint2d<double>& at) {
  qel::ConstVertexPtr a = edge->vertex;
  qel::ConstVertexPtr b = edge->next->vertex;
  // Keyed by the vertex pair: edges are replaced by the cut, their ends are not.
  const auto found = passPoints_.find(a < b ? EdgeKey{a, b} : EdgeKey{b, a});
  // The neighbour walks this edge from its other end. The ordered key leads it to the same record,
  // where a second computation could round differently and open a gap.
  if (found != passPoints_.end()) {
    at = {found->second->x, found->second->y};
    return found->second;
  }
  const qel::TPoint2d<double> pa = XY(a), pb = XY(b);
  if (side == 1 || side == 3) {
    const double line = side == 1 ? maxY : minY;
    at = {pa.x + (line - pa.y) * (pb.x - pa.x) / (pb.y - pa.y), line};
  } else {
    const double line = side == 0 ? minX : maxX;
    at = {line, pa.y + (line - pa.x) * (pb.y - pa.y) / (pb.x - pa.x)};
  }
  return nullptr;
}

TriMeshPoint* BlockBorderClipper::MakeBorderPoint(qel::TriMeshEdge* edge, const qel::TPoint2d<double>& at) {
  TriMeshPoint* record = newPoints_.Add();
  if (!record) return nullptr;
  const TriMeshPoint* pa = GetVertexRecord(edge->vertex);
  const TriMeshPoint* pb = GetVertexRecord(edge->next->vertex);
  const double ax = pa->x, ay = pa->y, bx = pb->x, by = pb->y;
  // The fraction is taken along the longer axis, whose divisor is the larger. From (0, 0) to (10,
  // 2) with the cut at x = 2.5, t is 0.25, and the heights 4 and 8 give 5.
  const double t =
      std::fabs(ax - bx) > std::fabs(ay - by) ? (at.x - ax) / (bx - ax) : (at.y - ay) / (by - ay);
  record->x = at.x;
  record->y = at.y;
  record->z = (pb->z - pa->z) * t + pa->z;
  auto mix = [t](double a, double b) { return a + (b - a) * t; };
  // The casts drop the fraction: red 10 and 21 at t = 0.25 mix to 12.75 and are stored as 12.
  record->color.red = static_cast<std::uint8_t>(mix(pa->color.red, pb->color.red));
  record->color.green = static_cast<std::uint8_t>(mix(pa->color.green, pb->color.green));
  record->color.blue = static_cast<std::uint8_t>(mix(pa->color.blue, pb->color.blue));
  for (int k = 0; k < 3; ++k) record->normal[k] = static_cast<std::int8_t>(mix(pa->normal[k], pb->normal[k]));
  record->flags = kBorderPointFlags;

  if (file_.HasUserStruct()) {
    const qel::UserStruct& fields = file_.GetUserStruct();
    auto userOf = [&](const TriMeshPoint* p) {
      // With a map, both ends must be in it, since at() throws on a missing key; without one, the
      // user bytes lie right behind the fixed part.
      return userData_ ? userData_->at(p) : reinterpret_cast<const unsigned char*>(p + 1);
    };
    const unsigned char* ua = userOf(pa);
    const unsigned char* ub = userOf(pb);
    auto* out = reinterpret_cast<unsigned char*>(record + 1);
    for (int f = 0; f < fields.count; ++f) {
      const qel::AddField& field = fields.headers[f];
      if (field.isConstant) continue;
      const double va = fields.GetValue(f, ua, false), vb = fields.GetValue(f, ub, false);
      // A field that is not fillable takes the value of the nearer end; at t = 0.5 that is the
      // second one.
      fields.SetValue(field.fillable ? va + (vb - va) * t : (t < 0.5 ? va : vb), f, out, false);
    }
    // A later pass may cut an edge that ends on this point and will then look its user bytes up
    // here.
    if (userData_) (*userData_)[record] = out;
  }
  ++newPointCount_;
  qel::ConstVertexPtr a = edge->vertex;
  qel::ConstVertexPtr b = edge->next->vertex;
  passPoints_[a < b ? EdgeKey{a, b} : EdgeKey{b, a}] = record;
  return record;
}

TriMeshPoint* BlockBorderClipper::BorderPoint(qel::TriMeshEdge* edge, int side) {
  qel::TPoint2d<double> at;
  TriMeshPoint* found = FindBorderPoint(edge, side, at);
  return found ? found : MakeBorderPoint(edge, at);
}

// Clears the links in both directions, but a neighbour's link only when it points back here: one
// already joined to another triangle keeps that link.
void BlockBorderClipper::UnlinkTwins(qel::TriMeshEdge* first) {
  qel::TriMeshEdge* e = first;
  for (int k = 0; k < 3; ++k, e = e->next) {
    if (e->twin && e->twin->twin == e) e->twin->twin = nullptr;
    e->twin = nullptr;
  }
}

qel::TriMeshEdge* BlockBorderClipper::NewTriangle(Vertex a, Vertex b, Vertex c, qel::TriMeshEdge* twinA,
                                                  qel::TriMeshEdge* twinB, qel::TriMeshEdge* twinC,
                                                  bool marked) {
  qel::TriMeshEdge* first = mesh_.MakeTriangle(a, b, c, twinA, twinB, twinC);
  if (marked) first->Set(qel::TriMeshEdgeFlag::Marked);
  // Not listed in the mesh here: ClipSide does that once the cut triangles are gone.
  passTriangles_.push_back(first);
  return first;
}

// Replaces the triangle by its part on the block's side. `shape` is the row of kShapes that the
// corners match from e0 on. Points are made before a link is changed, so a refused record leaves
// this triangle joined as it was.
bool BlockBorderClipper::Cut(qel::TriMeshEdge* e0, int shape, int side) {
  qel::TriMeshEdge* e1 = e0->next;
  qel::TriMeshEdge* e2 = e1->next;
  qel::TriMeshEdge* first = e0->FirstEdgeOfTriangle();
  const bool marked = first && first->Has(qel::TriMeshEdgeFlag::Marked);
  // Read before UnlinkTwins sets them to null, because the pieces take over these neighbours.
  qel::TriMeshEdge* n0 = e0->twin;
  qel::TriMeshEdge* n1 = e1->twin;
  qel::TriMeshEdge* n2 = e2->twin;
  Vertex v0 = e0->vertex, v1 = e1->vertex, v2 = e2->vertex;

  switch (shape) {
    case 0: {  // on, outside, inside
      TriMeshPoint* p = BorderPoint(e1, side);
      if (!p) return false;
      UnlinkTwins(e0);
      NewTriangle(v0, VertexOf(p), v2, nullptr, n1, n2, marked);
      break;
    }
    case 1: {  // on, inside, outside
      TriMeshPoint* p = BorderPoint(e1, side);
      if (!p) return false;
      UnlinkTwins(e0);
      NewTriangle(v0, v1, VertexOf(p), n0, n1, nullptr, marked);
      break;
    }
    case 2: {  // inside, inside, outside
      TriMeshPoint* p1 = BorderPoint(e1, side);
      if (!p1) return false;
      qel::TPoint2d<double> at;
      TriMeshPoint* p2 = FindBorderPoint(e2, side, at);
      // `at` holds the second crossing whether or not its record exists, so the distance is tested
      // before one is made: cuts closer than 1e-9 need a single point.
      const double dx = p1->x - at.x, dy = p1->y - at.y;
      if (dx * dx + dy * dy >= kSamePointSquared) {
        if (!p2) p2 = MakeBorderPoint(e2, at);
        if (!p2) return false;
        UnlinkTwins(e0);
        // The quad v0, v1, P1, P2 is split along v0 to P1. The third edge of t1 runs from P1 back
        // to v0 and so is the twin of the second piece's first edge; P1 to P2 lies on the cut line
        // and gets no twin.
        qel::TriMeshEdge* t1 = NewTriangle(v0, v1, VertexOf(p1), n0, n1, nullptr, marked);
        NewTriangle(v0, VertexOf(p1), VertexOf(p2), t1->next->next, nullptr, n2, marked);
      } else {
        // The edge P1 to I1 stands in for O to I1: the neighbour across it, cut later in this pass, ends
        // on P1 too, so the two triangles keep running opposite each other.
        passPoints_[v2 < v0 ? EdgeKey{v2, v0} : EdgeKey{v0, v2}] = p1;
        UnlinkTwins(e0);
        NewTriangle(v0, v1, VertexOf(p1), n0, n1, n2, marked);
      }
      break;
    }
    default: {  // inside, outside, outside
      TriMeshPoint* p1 = BorderPoint(e0, side);
      if (!p1) return false;
      qel::TPoint2d<double> at;
      TriMeshPoint* p2 = FindBorderPoint(e2, side, at);
      const double dx = p1->x - at.x, dy = p1->y - at.y;
      if (dx * dx + dy * dy >= kSamePointSquared) {
        if (!p2) p2 = MakeBorderPoint(e2, at);
        if (!p2) return false;
        UnlinkTwins(e0);
        NewTriangle(v0, VertexOf(p1), VertexOf(p2), n0, nullptr, n2, marked);
      } else {
        // The triangle shrinks to the segment I-P1: its two neighbours meet there. At the mesh border one
        // of them may be missing.
        UnlinkTwins(e0);
        // n0 runs from v1 to v0, so the outside corner is its own start; n2 runs from v0 to v2, so
        // there it is the start of the following edge. Both move to P1.
        if (n0) n0->vertex = VertexOf(p1);
        if (n2) n2->next->vertex = VertexOf(p1);
        if (n0 && n2) {
          n0->twin = n2;
          n2->twin = n0;
        }
      }
      break;
    }
  }
  // The flag only marks the old triangle; it is removed at the end of the pass.
  if (first) first->Unset(qel::TriMeshEdgeFlag::Kept);
  return true;
}

// Points and pieces are forgotten at the start, because a cut point belongs to one line: the same
// edge may cross another side elsewhere.
bool BlockBorderClipper::ClipSide(int side) {
  passPoints_.clear();
  passTriangles_.clear();
  bool dropped = false;
  for (qel::TriMeshEdge* first : candidates_) {
    // Asked again in each pass, since a piece left by an earlier cut may miss the square.
    if (!TouchesBlock(first)) {
      first->Unset(qel::TriMeshEdgeFlag::Kept);
      dropped = true;
      continue;
    }
    qel::TriMeshEdge* e[3] = {first, first->next, first->next->next};
    Side c[3];
    int inside = 0, outside = 0;
    for (int k = 0; k < 3; ++k) {
      c[k] = Classify(e[k]->vertex, side);
      inside += c[k] == Side::Inside;
      outside += c[k] == Side::Outside;
    }
    // Corners on the line with the rest outside: the triangle lies beyond this side.
    if (inside == 0 && outside > 0) {
      first->Unset(qel::TriMeshEdgeFlag::Kept);
      dropped = true;
      continue;
    }
    // What goes on has at least one corner inside and one outside.
    if (outside == 0 || inside == 3) continue;
    // Up to rotation, the rows cover the mixes that are left. Corners outside, inside, inside
    // match the third row from k = 1 on, so Cut starts at e[1].
    static constexpr Side kShapes[4][3] = {{Side::On, Side::Outside, Side::Inside},
                                           {Side::On, Side::Inside, Side::Outside},
                                           {Side::Inside, Side::Inside, Side::Outside},
                                           {Side::Inside, Side::Outside, Side::Outside}};
    bool cut = false;
    for (int k = 0; k < 3 && !cut; ++k)
      for (int shape = 0; shape < 4 && !cut; ++shape)
        if (c[k] == kShapes[shape][0] && c[(k + 1) % 3] == kShapes[shape][1] &&
            c[(k + 2) % 3] == kShapes[shape][2]) {
          if (!Cut(e[k], shape, side)) return qel::Fail("no memory for a border point");
          cut = dropped = true;
        }
  }
  // The next pass sees the survivors in list order, then this pass's pieces, as the list will hold them.
  std::erase_if(candidates_,
                [](const qel::TriMeshEdge* first) { return !first->Has(qel::TriMeshEdgeFlag::Kept); });
  candidates_.insert(candidates_.end(), passTriangles_.begin(), passTriangles_.end());
  // Comes after the filtering of candidates_, which still reads the flags of the triangles removed
  // here.
  if (dropped) mesh_.RemoveUnflaggedTriangles();
  for (qel::TriMeshEdge* first : passTriangles_) mesh_.ListTriangleAtBack(first);
  return true;
}

}  // namespace qtrm
