#pragma once

/// Incremental Delaunay triangulation into a `TriMesh`, and point location in a mesh.
///
/// Method: Lawson's incremental insertion. A visibility walk goes from the last inserted point to the
/// triangle that holds the new one, that triangle is split into three, and the edges opposite the new point
/// are flipped recursively as the swap test of Cline and Renka (the angle-sum form of the in-circle test)
/// asks. Points go in inside a rectangular frame of two triangles; when insertion is over, the four frame
/// corners are taken out again. Only x and y are used; the z of mesh points rides along untouched.
///
/// Predicates are the plain double formulas given with each operation, evaluated without any tolerance: the
/// mesh files and the users' numbering depend on exactly these decisions. Every difference is taken between
/// two input coordinates, so survey coordinates in the millions lose nothing before the products.
///
/// Use, as mesh making does it:
///
///   mesh.Clear();
///   qel::TriMeshCreater creater(mesh);
///   creater.Initialize(min - margin, max + margin);   // every point strictly inside the frame
///   creater.insertedCount = 0;
///   for (Point& p : points) creater.InsertPoint(&p);   // near-duplicates dropped beforehand
///   creater.Finish();
///   if (creater.insertedCount < 3) mesh.Clear();
///
/// A mesh, its companion and every explorer over it are used by one thread at a time.

#include <cstdint>
#include <vector>

#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/trimesh.h"

namespace qel {

/// The companion that every `TriMesh` owns: insertion, legalisation and frame removal on that mesh.
class Triangulation {
 public:
  explicit Triangulation(TriMesh& mesh) : mesh_(&mesh) {}
  Triangulation(const Triangulation&) = delete;
  Triangulation& operator=(const Triangulation&) = delete;

  /// Walks from the cursor to the point, splits the triangle that holds it and legalises the three edges
  /// opposite it. The cursor then rests on the new edge from the point. False, with the mesh unchanged,
  /// when the walk leaves the mesh, the located triangle does not hold the point, or the point has the x
  /// and y of a corner of that triangle. The point's address is kept by the mesh.
  bool InsertPoint(TriMeshDart& cursor, VertexPtr point);

  /// Flips the dart's edge when the swap test asks for it, then legalises the two far edges of the flipped
  /// quadrilateral, depth first. A fixed edge is not flipped, but its far edges are still examined.
  void Legalize(TriMeshDart dart);

  /// The swap test for the dart's edge C to B, X the third corner of the edge's own triangle and P that of
  /// its twin's: true when the angles at X and P add up to more than 180 degrees. With the convexity check,
  /// also the angles at C and B must add up to at most 180 degrees, which keeps flips out of quadrilaterals
  /// that are not convex. False without a twin. The test gives the same answer from either side.
  static bool NeedsFlip(const TriMeshDart& dart, bool convexityCheck);

  /// For the interior edge from V to W, X the third corner of its own triangle and Y that of its twin's:
  /// true when the quadrilateral V, Y, W, X is convex at V and at W, so that the edge can be flipped away
  /// from V. At V a straight angle is accepted too when V to X and V to Y are both border edges.
  static bool IsConvexAtDiagonal(const TriMeshEdge* edge);

  /// Takes the four corners of the frame out of the mesh, starting with the origin of the frame's edge from
  /// corner 0 to corner 1. Stops early once no triangle is left.
  void RemoveFrame(TriMeshDart start);

 private:
  TriMeshDart NextCornerDart(TriMeshDart dart) const;
  TriMeshDart FindBorderDart(ConstVertexPtr vertex) const;
  void RemoveVertex(TriMeshDart dart);
  void FlipAwayEdges(TriMeshDart dart);
  void DeleteTrianglesAt(TriMeshDart dart);
  void FlipRecorded();

  TriMesh* mesh_;
  std::vector<TriMeshEdge*> pending_;  // edges still to legalise
  std::vector<TriMeshEdge*> record_;   // edges flipped while a frame corner goes
};

/// A walking cursor over a mesh. Each query walks from wherever the previous one left the cursor.
class TriMeshExplorer {
 public:
  /// The cursor starts on the first listed triangle's first edge; a null edge when the list is empty.
  explicit TriMeshExplorer(TriMesh& mesh);
  virtual ~TriMeshExplorer();
  TriMeshExplorer(const TriMeshExplorer&) = delete;
  TriMeshExplorer& operator=(const TriMeshExplorer&) = delete;

  /// Moves the cursor to a triangle whose closed area holds the point (x, then y). False when the walk
  /// would leave the mesh (the cursor then rests on the border edge where it stopped), for a point that is
  /// not finite and for a null cursor. A walk that circles, as it can in a mesh that is not Delaunay, gives
  /// up after more crossings than there are triangles and searches the triangle list instead.
  bool WalkToPoint(ConstVertexPtr point) { return Walk(*mesh_, cursor_, point); }
  bool WalkToPoint(const TPoint2d<double>& point) { return Walk(*mesh_, cursor_, AsVertex(&point.x)); }
  bool WalkToPoint(TriMeshDart& cursor, ConstVertexPtr point) const { return Walk(*mesh_, cursor, point); }

  /// True when the point lies in the closed triangle of the cursor: inside or on its boundary. Users call it
  /// after a walk to confirm the hit; the hit triangle is the cursor edge's triangle.
  bool LocatePoint(ConstVertexPtr point) const { return Locate(point, cursor_); }
  bool LocatePoint(const TPoint2d<double>& point) const { return Locate(AsVertex(&point.x), cursor_); }
  /// The same, handing out the cursor edge on a hit (and leaving `edge` alone otherwise).
  bool LocatePoint(ConstVertexPtr point, TriMeshEdge*& edge) const {
    if (!Locate(point, cursor_)) return false;
    edge = cursor_.edge;
    return true;
  }

  /// The walk and the location test on any cursor of a mesh.
  static bool Walk(const TriMesh& mesh, TriMeshDart& cursor, ConstVertexPtr point);
  static bool Locate(ConstVertexPtr point, const TriMeshDart& cursor);

  TriMesh& Mesh() const { return *mesh_; }
  TriMeshEdge* CurrentEdge() const { return cursor_.edge; }
  /// Back to the first listed triangle's first edge, forward; a null edge when the list is empty.
  void ResetCursor();

 protected:
  TriMesh* mesh_;
  TriMeshDart cursor_;
};

/// The incremental builder: a frame, the points one by one, then the frame's removal.
class TriMeshCreater : public TriMeshExplorer {
 public:
  explicit TriMeshCreater(TriMesh& mesh);
  /// Finishes the mesh (a second `Finish` does nothing).
  ~TriMeshCreater() override;

  /// Builds the frame over the rectangle on the mesh, which must be empty; the start dart becomes the frame
  /// edge from corner 0 to corner 1 and the cursor the first listed triangle's first edge. Neither clears the
  /// mesh nor resets the count.
  void Initialize(const TPoint2d<double>& min, const TPoint2d<double>& max);

  /// Inserts a point (x, then y, at an address that must stay valid for as long as the mesh refers to it)
  /// from the cursor. True and one more in `insertedCount` on success; false when the point is outside the
  /// mesh, not held by the located triangle, or has the x and y of one of its corners: mesh and count stay.
  bool InsertPoint(VertexPtr point);
  bool InsertPoint(TPoint2d<double>* point) { return InsertPoint(AsVertex(&point->x)); }
  bool InsertPoint(TPoint3d<double>* point) { return InsertPoint(AsVertex(&point->x)); }

  /// Takes the four frame corners out. Does nothing when `removeFrame` is false, when there is no start dart
  /// (never initialised or already finished), or when fewer than 2 points were inserted; with 0 or 1 point
  /// the frame stays and the users clear the mesh. The cursor goes back to the first listed triangle.
  void Finish();

  const TriMeshDart& StartDart() const { return start_; }

  /// Set to 0 by the user after `Initialize`; one more for each inserted point.
  std::uint64_t insertedCount = 0;
  /// Whether `Finish` takes the frame corners out.
  bool removeFrame = true;

 private:
  TriMeshDart start_;
};

}  // namespace qel
