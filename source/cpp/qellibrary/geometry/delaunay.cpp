#include "qellibrary/geometry/delaunay.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

/// The side test of the walk, (O.x - P.x)(T.y - P.y) - (O.y - P.y)(T.x - P.x): positive when P lies left of
/// O to T. Location uses the very same formula, so that a point the walk accepts is never refused by a test
/// that rounds differently.
inline double SideOf(ConstVertexPtr origin, ConstVertexPtr target, ConstVertexPtr point) {
  const VertexXy o = LoadXy(origin);
  const VertexXy t = LoadXy(target);
  const VertexXy p = LoadXy(point);
  return (o.x - p.x) * (t.y - p.y) - (o.y - p.y) * (t.x - p.x);
}

inline bool SamePosition(ConstVertexPtr a, ConstVertexPtr b) {
  const VertexXy p = LoadXy(a);
  const VertexXy q = LoadXy(b);
  return p.x == q.x && p.y == q.y;
}

inline bool IsFinite(ConstVertexPtr point) {
  const VertexXy p = LoadXy(point);
  return std::isfinite(p.x) && std::isfinite(p.y);
}

/// The triangle list is searched when a walk circles: a mesh that was clipped or loaded need not be Delaunay.
bool SearchTriangles(const TriMesh& mesh, TriMeshDart& cursor, ConstVertexPtr point) {
  for (TriMeshEdge* first : mesh.Triangles()) {
    const TriMeshDart dart{first, true};
    if (TriMeshExplorer::Locate(point, dart)) {
      cursor = dart;
      return true;
    }
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Insertion

bool Triangulation::InsertPoint(TriMeshDart& cursor, VertexPtr point) {
  if (!TriMeshExplorer::Walk(*mesh_, cursor, point)) return false;
  if (!TriMeshExplorer::Locate(point, cursor)) return false;
  TriMeshEdge* ab = cursor.edge;
  TriMeshEdge* bc = ab->next;
  TriMeshEdge* ca = bc->next;
  // A second point at a vertex would leave triangles of zero area behind.
  if (SamePosition(point, ab->vertex) || SamePosition(point, bc->vertex) || SamePosition(point, ca->vertex)) {
    return false;
  }
  TriMeshEdge* pa = mesh_->SplitTriangle(ab, point);
  if (bc->twin != nullptr) Legalize({bc->twin, true});
  if (ab->twin != nullptr) Legalize({ab->twin, true});
  cursor = {pa, true};
  if (ca->twin != nullptr) Legalize({ca->twin, true});
  return true;
}

void Triangulation::Legalize(TriMeshDart dart) {
  // Depth first with an explicit stack: the far edge at C before the one at B, as a recursion would go.
  pending_.clear();
  pending_.push_back(dart.edge);
  while (!pending_.empty()) {
    TriMeshEdge* e = pending_.back();
    pending_.pop_back();
    if (!NeedsFlip({e, true}, false)) continue;
    TriMeshEdge* farAtC = e->next->next->twin;
    TriMeshEdge* farAtB = e->next->twin;
    if (!e->Has(TriMeshEdgeFlag::Fixed)) mesh_->FlipEdge(e);
    if (farAtB != nullptr) pending_.push_back(farAtB);
    if (farAtC != nullptr) pending_.push_back(farAtC);
  }
}

bool Triangulation::NeedsFlip(const TriMeshDart& dart, bool convexityCheck) {
  const TriMeshEdge* e = dart.edge;
  if (e->twin == nullptr) return false;
  // The test is symmetric in its two triangles, so either side of the edge may name it.
  const VertexXy C = LoadXy(e->vertex);
  const VertexXy B = LoadXy(e->next->vertex);
  const VertexXy X = LoadXy(e->next->next->vertex);
  const VertexXy P = LoadXy(e->twin->next->next->vertex);
  const double cosX = (B.x - X.x) * (C.x - X.x) + (B.y - X.y) * (C.y - X.y);
  const double cosP = (B.x - P.x) * (C.x - P.x) + (B.y - P.y) * (C.y - P.y);
  if (cosX >= 0 && cosP >= 0) return false;
  if (cosX < 0 && cosP < 0) return true;
  const double sinX = (C.x - X.x) * (B.y - X.y) - (B.x - X.x) * (C.y - X.y);
  const double sinP = (B.x - P.x) * (C.y - P.y) - (C.x - P.x) * (B.y - P.y);
  // At most 180 degrees: no flip, so four points on one circle keep the diagonal made first.
  if (sinP * cosX + sinX * cosP >= 0) return false;
  if (!convexityCheck) return true;
  const double cosC = (X.x - C.x) * (P.x - C.x) + (X.y - C.y) * (P.y - C.y);
  const double cosB = (X.x - B.x) * (P.x - B.x) + (X.y - B.y) * (P.y - B.y);
  const double sinC = (P.x - C.x) * (X.y - C.y) - (X.x - C.x) * (P.y - C.y);
  const double sinB = (X.x - B.x) * (P.y - B.y) - (P.x - B.x) * (X.y - B.y);
  return sinB * cosC + sinC * cosB >= 0;
}

// ---------------------------------------------------------------------------------------------------
// Frame removal

bool Triangulation::IsConvexAtDiagonal(const TriMeshEdge* edge) {
  const VertexXy V = LoadXy(edge->vertex);
  const VertexXy W = LoadXy(edge->next->vertex);
  const VertexXy X = LoadXy(edge->next->next->vertex);
  const VertexXy Y = LoadXy(edge->twin->next->next->vertex);
  const double atV = (Y.x - V.x) * (X.y - V.y) - (X.x - V.x) * (Y.y - V.y);
  const double atW = (X.x - W.x) * (Y.y - W.y) - (Y.x - W.x) * (X.y - W.y);
  // A straight angle at V is accepted when V has only these two triangles left, so that it can still go.
  // At W it never is: that flip would leave a triangle of zero area on the hull.
  const bool lastTwo = edge->next->next->twin == nullptr && edge->twin->next->twin == nullptr;
  return (atV > 0 || (lastTwo && atV == 0)) && atW > 0;
}

TriMeshDart Triangulation::NextCornerDart(TriMeshDart dart) const {
  // Turn around the dart's other end until an edge without twin: the next side of the frame.
  TriMeshDart d = dart.ToOtherEnd();
  for (std::size_t turns = 0; turns <= mesh_->TriangleCount(); ++turns) {
    d = d.ToOtherEdgeAtOrigin();
    if (d.edge->twin == nullptr) return d;
    d = d.Across();
  }
  return {};
}

TriMeshDart Triangulation::FindBorderDart(ConstVertexPtr vertex) const {
  for (TriMeshEdge* first : mesh_->Triangles()) {
    TriMeshEdge* e = first;
    for (int i = 0; i < 3; ++i, e = e->next) {
      if (e->vertex == vertex && e->twin == nullptr) return {e, true};
    }
  }
  return {};
}

void Triangulation::RemoveFrame(TriMeshDart start) {
  TriMeshDart dart = start;
  for (int corner = 0; corner < 4; ++corner) {
    if (mesh_->Triangles().empty()) return;
    VertexPtr vertex = mesh_->CornerVertex(corner);
    // The dart found for this corner goes stale when the previous corner's triangles took its edge along
    // (freed edges have no vertex); then the corner is sought afresh.
    const bool stale = dart.edge == nullptr || dart.edge->vertex == nullptr || !dart.forward ||
                       dart.edge->vertex != vertex || dart.edge->twin != nullptr;
    if (stale) dart = FindBorderDart(vertex);
    if (dart.edge == nullptr) continue;
    const TriMeshDart next = corner < 3 ? NextCornerDart(dart) : TriMeshDart{};
    RemoveVertex(dart);
    dart = next;
  }
}

void Triangulation::RemoveVertex(TriMeshDart dart) {
  record_.clear();
  FlipAwayEdges(dart);
  DeleteTrianglesAt(dart);
  FlipRecorded();
  record_.clear();
}

void Triangulation::FlipAwayEdges(TriMeshDart dart) {
  // Each sweep turns around V from its border edge through the interior edges to its other border edge.
  // The flips lower the number of triangles at V, so the sweeps end.
  for (bool flipped = true; flipped;) {
    flipped = false;
    TriMeshEdge* back = dart.edge->next->next;  // the edge of the triangle that ends at V
    while (back->twin != nullptr) {
      TriMeshEdge* spoke = back->twin;
      TriMeshEdge* nextBack = spoke->next->next;
      if (IsConvexAtDiagonal(spoke) && !spoke->Has(TriMeshEdgeFlag::Fixed)) {
        mesh_->FlipEdge(spoke);
        record_.push_back(spoke);
        flipped = true;
      }
      back = nextBack;
    }
  }
}

void Triangulation::DeleteTrianglesAt(TriMeshDart dart) {
  for (TriMeshEdge* e = dart.edge; e != nullptr;) {
    TriMeshEdge* opposite = e->next;
    TriMeshEdge* next = e->next->next->twin;
    // The edge opposite V becomes border or goes; it is not looked at again.
    const auto named = std::find_if(record_.begin(), record_.end(), [opposite](const TriMeshEdge* r) {
      return r == opposite || r == opposite->twin;
    });
    if (named != record_.end()) record_.erase(named);
    mesh_->DeleteTriangle(e);
    e = next;
  }
}

void Triangulation::FlipRecorded() {
  // A recorded edge keeps naming its segment through the flips of its neighbours, because a flip changes
  // only the vertices of the flipped edge and its twin. Passes end when one flips nothing; the bound only
  // keeps rounding in near-circular quadrilaterals from flipping to and fro for ever.
  const std::size_t maxPasses = 2 * record_.size() + 16;
  for (std::size_t pass = 0; pass < maxPasses; ++pass) {
    bool flipped = false;
    for (TriMeshEdge* e : record_) {
      if (e->Has(TriMeshEdgeFlag::Fixed) || !NeedsFlip({e, true}, true)) continue;
      mesh_->FlipEdge(e);
      flipped = true;
    }
    if (!flipped) return;
  }
}

// ---------------------------------------------------------------------------------------------------
// Explorer

TriMeshExplorer::TriMeshExplorer(TriMesh& mesh) : mesh_(&mesh) { ResetCursor(); }

TriMeshExplorer::~TriMeshExplorer() { cursor_.edge = nullptr; }

void TriMeshExplorer::ResetCursor() { cursor_ = {mesh_->Triangles().front(), true}; }

bool TriMeshExplorer::Walk(const TriMesh& mesh, TriMeshDart& cursor, ConstVertexPtr point) {
  if (cursor.edge == nullptr || !IsFinite(point)) return false;
  ConstVertexPtr p = point;
  TriMeshEdge* start = cursor.edge;
  TriMeshEdge* e = start;
  const std::size_t maxCrossings = mesh.TriangleCount();
  std::size_t crossings = 0;
  for (;;) {
    if (SideOf(e->vertex, e->next->vertex, p) >= 0) {
      e = e->next;
      if (e == start) {
        cursor = {e, true};
        return true;
      }
      continue;
    }
    // Strictly right of the edge, or not a number: cross it. The neighbour's crossed edge is not tested
    // again, so every later triangle costs two tests.
    if (e->twin == nullptr) {
      cursor = {e, true};
      return false;
    }
    if (++crossings > maxCrossings) return SearchTriangles(mesh, cursor, point);
    start = e->twin;
    e = start->next;
  }
}

bool TriMeshExplorer::Locate(ConstVertexPtr point, const TriMeshDart& cursor) {
  if (cursor.edge == nullptr || !IsFinite(point)) return false;
  const TriMeshEdge* edges[3] = {cursor.edge, cursor.edge->next, cursor.edge->next->next};
  double sides[3];
  for (int i = 0; i < 3; ++i) sides[i] = SideOf(edges[i]->vertex, edges[i]->next->vertex, point);
  for (double side : sides) {
    if (side < 0) return false;
  }
  for (double side : sides) {
    if (side != 0) return true;  // a value that is not a number counts as not 0
  }
  // The corners lie on one line, and so does the point: it must lie on one of the three segments.
  for (const TriMeshEdge* e : edges) {
    const TriMeshDart there{const_cast<TriMeshEdge*>(e), true};
    const double fromStart = there.Dot(point);
    const double fromEnd = there.ToOtherEnd().Dot(point);
    if (fromStart >= 0 && fromEnd >= 0 && !(fromStart == 0 && fromEnd == 0)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------------
// Creater

TriMeshCreater::TriMeshCreater(TriMesh& mesh) : TriMeshExplorer(mesh) {}

TriMeshCreater::~TriMeshCreater() { Finish(); }

void TriMeshCreater::Initialize(const TPoint2d<double>& min, const TPoint2d<double>& max) {
  start_ = {mesh_->MakeFrame(min, max), true};
  ResetCursor();
}

bool TriMeshCreater::InsertPoint(VertexPtr point) {
  if (!mesh_->GetTriangulation().InsertPoint(cursor_, point)) return false;
  ++insertedCount;
  return true;
}

void TriMeshCreater::Finish() {
  if (!removeFrame || start_.edge == nullptr || insertedCount < 2) return;
  mesh_->GetTriangulation().RemoveFrame(start_);
  start_.edge = nullptr;
  // The removal may have freed the cursor's edge.
  ResetCursor();
}

}  // namespace qel
