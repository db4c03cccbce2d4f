#pragma once
// The 4x4 matrix with which point-file transforms, host transform matrices, block placement and the view
// matrices are carried: sixteen doubles in OpenGL's column-major order, acting on column vectors. Only the
// affine part is applied to points; there is never a perspective division.

#include <array>
#include <cstdint>

#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/shapes.h"

namespace qel {

/// e[4 * column + row]; the translation is e[12], e[13], e[14]. Starts as the identity. Stored and handed
/// over as its sixteen doubles.
struct Matrix4d {
  std::array<double, 16> e{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  /// The matrix of sixteen doubles in column-major order, as hosts and files give them.
  static Matrix4d FromColumnMajor(const double* values);
  static Matrix4d Translation(double x, double y, double z);

  double& At(int row, int column) { return e[4 * column + row]; }
  double At(int row, int column) const { return e[4 * column + row]; }

  /// True when the elements equal the identity's exactly (by value, so -0.0 counts as 0).
  bool IsIdentity() const;
  /// HashCombine of e[0] to e[15] from seed 0: equal matrices, -0.0 and 0.0 alike, hash equal.
  std::uint64_t GetHash() const;
  void CopyTo(Matrix4d& destination) const { destination = *this; }

  /// Replaces the matrix by its inverse: Gauss-Jordan elimination taking the largest pivot of each column,
  /// so quarter turns and axis swaps invert correctly. A singular matrix gives no inverse and no failure:
  /// a column without a non-zero pivot is passed over.
  void Invert();
  /// Replaces the matrix M by other x M: transforming a point by the result applies M first, then `other`.
  void Multiply(const Matrix4d& other);
  /// Follows the transform by a rotation about the z axis, counter-clockwise seen from above. Angles below
  /// 1e-9 degrees in size change nothing.
  void RotateZ(double degrees);

  /// x' = e0 x + e4 y + e8 z + e12 and likewise for y and z, in place; the fourth row is ignored.
  void TransformPoint(TPoint3d<double>& p) const;
  /// The same on three doubles x, y, z in place.
  void TransformPoint(double* xyz) const {
    TPoint3d<double> p{xyz[0], xyz[1], xyz[2]};
    TransformPoint(p);
    xyz[0] = p.x;
    xyz[1] = p.y;
    xyz[2] = p.z;
  }
  TPoint3d<double> Transformed(const TPoint3d<double>& p) const {
    TPoint3d<double> q = p;
    TransformPoint(q);
    return q;
  }
  /// TransformPoint on each of the box's eight corners, in place; faces and edges stay linked.
  void TransformBoxCorners(Box3d& box) const;

  /// Whether all sixteen elements are finite.
  bool IsFinite() const;
  /// Whether the plan position (x', y') that TransformPoint gives still spans the plan: false when the x and
  /// y rows of the 3 x 3 part are parallel to rounding, or one is zero, so that every point lands on one line
  /// of the plan and no triangle can be formed over them.
  bool KeepsPlan() const;
  /// Whether TransformPoint carries every point whose coordinates lie within `extent` (the largest magnitude
  /// of x, y and z) to finite coordinates. Each row's sum of |element| x extent plus |translation| bounds
  /// every partial sum that TransformPoint forms, so a finite bound means no step of it overflows.
  bool CarriesFinitely(const TPoint3d<double>& extent) const;

  friend bool operator==(const Matrix4d&, const Matrix4d&) = default;
};
static_assert(sizeof(Matrix4d) == 128 && std::is_trivially_copyable_v<Matrix4d>);

/// A surface normal of data carried by the inverse of `m` into the world: the transpose of m's 3 x 3 part
/// applied, then scaled back to the normal's own length (stored normals are not unit). A zero normal stays.
TPoint3d<double> CarryNormal(const Matrix4d& m, const TPoint3d<double>& normal);

/// A transform kept with its inverse, so that points move back and forth without inverting each time.
struct TransformWithInverse {
  Matrix4d matrix;
  Matrix4d inverse;

  TransformWithInverse() = default;
  explicit TransformWithInverse(const Matrix4d& forward) : matrix(forward), inverse(forward) {
    inverse.Invert();
  }

  void Apply(const TPoint3d<double>& in, TPoint3d<double>& out) const { out = matrix.Transformed(in); }
  /// `out` receives `in` moved by the inverse; `in` may be `out`.
  void ApplyInverse(const TPoint3d<double>& in, TPoint3d<double>& out) const {
    out = inverse.Transformed(in);
  }
};

}  // namespace qel
