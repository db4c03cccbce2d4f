#pragma once
// qtrm::BlockTriangleLocator: finds the triangles of one loaded block under a position in the stored XY
// plane, for every query that reads the mesh at given places (heights, picks, point lists, test images). The
// accepted triangles are put into a bucket grid over their extent once per block, so a query tests only the
// few triangles near it.
//
//   BlockTriangleLocator locator;
//   locator.Build(work.mesh, [&](qel::TriMeshEdge* e) { return PassesTriangleFilter(e, includeHidden); });
//   locator.ForEachHit({x, y}, [&](const LocatedTriangle& t) { ... t.Height({x, y}) ... });
//
// A position inside a triangle or on its border hits it. Block borders leave a gap of about 2e-9 between the
// meshes of neighbouring blocks, so a position that hits nothing takes the nearest triangle within 1e-8.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/trimesh.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qeltrimesh/service/trimeshfile/trimeshformat.h"

namespace qtrm {

/// How far from a triangle a position may lie and still be read from it.
inline constexpr double kNearTriangleDistance = 1e-8;

/// One accepted triangle: its edge (the one the triangle list holds) and its corners in ring order from it.
struct LocatedTriangle {
  qel::TriMeshEdge* edge = nullptr;
  std::array<TriMeshPoint*, 3> vertices{};
  std::array<qel::TPoint3d<double>, 3> corners{};

  /// The height at a position, interpolated over the corners and kept within their heights; the nearest
  /// corner's only for corners on one line in the plan.
  double Height(const qel::TPoint2d<double>& at) const;
  /// Squared XY distance from a position to the triangle; 0 inside or on its border.
  double SquaredDistance(const qel::TPoint2d<double>& at) const;
  bool Contains(const qel::TPoint2d<double>& at) const;
};

/// A value at `at`, interpolated over three corners (positions with their values) and kept within their
/// range; the nearest corner's value when the field may not be interpolated or the corners lie on one line
/// in the plan. However small or thin the triangle, its plane gives the value.
double InterpolateValue(const std::array<qel::TPoint2d<double>, 3>& corners,
                        const std::array<double, 3>& values, bool fillable, const qel::TPoint2d<double>& at);

/// The colour at `at`, each channel interpolated over the corners' vertex colours as by InterpolateValue.
qel::QRGB InterpolateColor(const std::array<TriMeshPoint*, 3>& vertices,
                           const std::array<qel::TPoint2d<double>, 3>& corners,
                           const qel::TPoint2d<double>& at);

/// The value of field `field` of a vertex record (constant fields from the constant block); 0 without a
/// field.
double FieldValue(const qel::UserStruct& fields, int field, const TriMeshPoint* vertex);

class BlockTriangleLocator {
 public:
  using Accept = std::function<bool(qel::TriMeshEdge*)>;
  using Visit = std::function<void(const LocatedTriangle&)>;

  /// Takes the listed triangles that `accept` passes. The mesh must stay as it is while queries run.
  void Build(qel::TriMesh& mesh, const Accept& accept);
  /// Calls `visit` for every accepted triangle that holds the position; when none does, for the nearest one
  /// within kNearTriangleDistance, if any. The number of calls.
  int ForEachHit(const qel::TPoint2d<double>& at, const Visit& visit) const;
  /// The first triangle that holds the position, else the nearest within kNearTriangleDistance; null for
  /// none.
  const LocatedTriangle* Locate(const qel::TPoint2d<double>& at) const;
  std::size_t TriangleCount() const { return triangles_.size(); }

 private:
  template <typename F>
  void ForEachCandidate(const qel::TPoint2d<double>& at, F&& f) const;

  std::vector<LocatedTriangle> triangles_;
  qel::TMinMax2d<double> extent_;
  int side_ = 0;
  double cellSize_ = 1;
  std::vector<std::uint32_t> cellStart_;  ///< Cell c's triangles are cellItems_[cellStart_[c] .. [c + 1]).
  std::vector<std::uint32_t> cellItems_;
};

}  // namespace qtrm
