#include "qellibrary/geometry/matrix.h"

#include <cmath>
#include <limits>
#include <utility>

namespace qel {

Matrix4d Matrix4d::FromColumnMajor(const double* values) {
  Matrix4d m;
  for (int i = 0; i < 16; ++i) m.e[i] = values[i];
  return m;
}

Matrix4d Matrix4d::Translation(double x, double y, double z) {
  Matrix4d m;
  m.e[12] = x;
  m.e[13] = y;
  m.e[14] = z;
  return m;
}

bool Matrix4d::IsIdentity() const {
  for (int i = 0; i < 16; ++i)
    if (e[i] != (i % 5 == 0 ? 1.0 : 0.0)) return false;
  return true;
}

std::uint64_t Matrix4d::GetHash() const {
  std::uint64_t seed = 0;
  for (double v : e) HashCombine(seed, v);
  return seed;
}

void Matrix4d::Invert() {
  // In-place Gauss-Jordan on N, the transpose, whose row i is the contiguous column e[4i .. 4i + 3]; the
  // inverse of the transpose is the transpose of the inverse, so the result lands in the same layout. The
  // pivot of each step is the largest entry of the matrix's column among the rows not yet used, which in N
  // is a column exchange; the matching rows of the result are exchanged back at the end. The bottom row of
  // an affine transform never competes, so translations stay exact.
  auto n = [this](int row, int column) -> double& { return e[4 * row + column]; };
  int exchanged[4];
  for (int k = 0; k < 4; ++k) {
    int pivotColumn = k;
    for (int c = k + 1; c < 4; ++c)
      if (std::fabs(n(k, c)) > std::fabs(n(k, pivotColumn))) pivotColumn = c;
    exchanged[k] = pivotColumn;
    const double p = n(k, pivotColumn);
    if (p == 0) continue;  // singular: no step for this column
    if (pivotColumn != k)
      for (int r = 0; r < 4; ++r) std::swap(n(r, k), n(r, pivotColumn));
    for (int c = 0; c < 4; ++c)
      if (c != k) n(k, c) /= p;
    n(k, k) = 1 / p;
    for (int j = 0; j < 4; ++j) {
      if (j == k) continue;
      const double t = n(j, k);
      for (int c = 0; c < 4; ++c)
        if (c != k) n(j, c) -= t * n(k, c);
      n(j, k) = -t / p;
    }
  }
  for (int k = 3; k >= 0; --k)
    if (exchanged[k] != k)
      for (int c = 0; c < 4; ++c) std::swap(n(k, c), n(exchanged[k], c));
}

void Matrix4d::Multiply(const Matrix4d& other) {
  Matrix4d result;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += other.At(r, k) * At(k, c);
      result.At(r, c) = sum;
    }
  *this = result;
}

void Matrix4d::RotateZ(double degrees) {
  if (std::fabs(degrees) < 1e-9) return;
  const double a = degrees * 0.017453292519943295;
  const double s = std::sin(a), c = std::cos(a);
  Matrix4d rotation;
  rotation.At(0, 0) = c;
  rotation.At(0, 1) = -s;
  rotation.At(1, 0) = s;
  rotation.At(1, 1) = c;
  Multiply(rotation);
}

void Matrix4d::TransformPoint(TPoint3d<double>& p) const {
  const double x = p.x, y = p.y, z = p.z;
  p.x = e[0] * x + e[4] * y + e[8] * z + e[12];
  p.y = e[1] * x + e[5] * y + e[9] * z + e[13];
  p.z = e[2] * x + e[6] * y + e[10] * z + e[14];
}

void Matrix4d::TransformBoxCorners(Box3d& box) const {
  for (TPoint3d<double>& corner : box.corners) TransformPoint(corner);
}

bool Matrix4d::IsFinite() const { return AllFinite(e.data(), e.size()); }

bool Matrix4d::KeepsPlan() const {
  const double xRow[3] = {e[0], e[4], e[8]}, yRow[3] = {e[1], e[5], e[9]};
  const double minors[3] = {xRow[0] * yRow[1] - xRow[1] * yRow[0], xRow[0] * yRow[2] - xRow[2] * yRow[0],
                            xRow[1] * yRow[2] - xRow[2] * yRow[1]};
  const double xLength = std::hypot(xRow[0], xRow[1], xRow[2]);
  const double yLength = std::hypot(yRow[0], yRow[1], yRow[2]);
  const double area = std::hypot(minors[0], minors[1], minors[2]);
  // The minors' length is |x row| |y row| sin(angle); below the rounding of its products the two rows are
  // one direction, and the plan positions of all points differ only along it.
  return std::isfinite(area) && area > 4 * std::numeric_limits<double>::epsilon() * xLength * yLength;
}

bool Matrix4d::CarriesFinitely(const TPoint3d<double>& extent) const {
  const double m[3] = {std::fabs(extent.x), std::fabs(extent.y), std::fabs(extent.z)};
  for (int row = 0; row < 3; ++row) {
    const double bound = std::fabs(At(row, 0)) * m[0] + std::fabs(At(row, 1)) * m[1] +
                         std::fabs(At(row, 2)) * m[2] + std::fabs(At(row, 3));
    if (!std::isfinite(bound)) return false;
  }
  return true;
}

TPoint3d<double> CarryNormal(const Matrix4d& m, const TPoint3d<double>& n) {
  // The normals of a surface moved by A move by the inverse transpose of A; for A = m^-1 that is m^T.
  const TPoint3d<double> t{m.e[0] * n.x + m.e[1] * n.y + m.e[2] * n.z,
                           m.e[4] * n.x + m.e[5] * n.y + m.e[6] * n.z,
                           m.e[8] * n.x + m.e[9] * n.y + m.e[10] * n.z};
  const double before = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  const double after = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
  if (before == 0 || after == 0 || !std::isfinite(after)) return n;
  const double s = before / after;
  return {t.x * s, t.y * s, t.z * s};
}

}  // namespace qel
