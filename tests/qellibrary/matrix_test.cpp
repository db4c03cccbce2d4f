/*
 * Checks the 4x4 matrix by what it does to points and by products with its inverse. Points are row
 * vectors: the translation sits in elements 12 to 14, and Multiply appends its argument, so the
 * matrix it is called on applies first. Rotations are compared within a tolerance, while identity
 * and the inverse of a pure translation are compared exactly.
 */
#include "qellibrary/geometry/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace qel {
namespace {

void ExpectNear(const Matrix4d& a, const Matrix4d& b, double tolerance) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.e[i], b.e[i], tolerance) << "element " << i;
}

void ExpectNear(const TPoint3d<double>& a, const TPoint3d<double>& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// Multiply changes its matrix in place, so a copy is multiplied. The result applies the left
// argument before the right one.
Matrix4d Product(const Matrix4d& first, const Matrix4d& then) {
  Matrix4d m = first;
  m.Multiply(then);
  return m;
}

TEST(Matrix, IdentityComparesByValueAndHashesLikeIdentity) {
  Matrix4d m;
  EXPECT_TRUE(m.IsIdentity());
  EXPECT_EQ(m.GetHash(), 0x89bdded5f40d8ec4ull);  // computed independently
  // -0.0 equals 0.0 but has another bit pattern, so a hash over the raw bytes would tell two equal
  // matrices apart.
  m.e[4] = -0.0;
  m.e[14] = -0.0;
  EXPECT_TRUE(m.IsIdentity());
  EXPECT_EQ(m.GetHash(), Matrix4d{}.GetHash());
  m.e[14] = 1e-300;
  EXPECT_FALSE(m.IsIdentity());
  EXPECT_NE(m.GetHash(), Matrix4d{}.GetHash());
}

TEST(Matrix, RotateZAndMultiplyOrder) {
  Matrix4d r;
  r.RotateZ(90);
  // Angles are in degrees and turn x towards y. The tolerance is there because a computed cosine
  // of 90 degrees may not be exactly 0.
  ExpectNear(r.Transformed({1, 0, 0}), {0, 1, 0}, 1e-15);
  Matrix4d tiny;
  tiny.RotateZ(5e-10);
  EXPECT_TRUE(tiny.IsIdentity());

  // M = translation, other = rotation: the translation applies first.
  Matrix4d m = Matrix4d::Translation(1, 0, 0);
  m.Multiply(r);
  // The origin moves to (1, 0, 0) and is then turned to (0, 1, 0); in the other order, below, the
  // turn leaves the origin in place and only the move shows.
  ExpectNear(m.Transformed({0, 0, 0}), {0, 1, 0}, 1e-15);
  Matrix4d n = r;
  n.Multiply(Matrix4d::Translation(1, 0, 0));
  ExpectNear(n.Transformed({0, 0, 0}), {1, 0, 0}, 1e-15);
}

TEST(Matrix, InverseOfTranslationIsExact) {
  // Each shift is a multiple of 1/4, which a double holds exactly, so equality can be asked for.
  Matrix4d m = Matrix4d::Translation(500000.25, 4000000.5, -12);
  m.Invert();
  EXPECT_EQ(m, Matrix4d::Translation(-500000.25, -4000000.5, 12));
}

TEST(Matrix, InverseHoldsForQuarterTurnsAxisSwapsAndRandomRigidTransforms) {
  std::vector<Matrix4d> cases;
  Matrix4d quarter;
  quarter.RotateZ(90);
  quarter.Multiply(Matrix4d::Translation(10, 20, 0));
  cases.push_back(quarter);
  Matrix4d swapXZ;  // a pure axis swap has zeros on the whole diagonal of its rotation part
  swapXZ.e = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 3, 4, 5, 1};
  cases.push_back(swapXZ);
  Matrix4d cycle;
  // Sends x to y, y to z and z to x, so elements 0, 5 and 10 are all 0 and an inversion that
  // divides by the diagonal without exchanging rows would fail.
  cycle.e = {0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, -7, 8, 9, 1};
  cases.push_back(cycle);
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> angle(-180, 180), shift(-1e6, 1e6);
  for (int i = 0; i < 50; ++i) {
    Matrix4d m;
    m.RotateZ(angle(random));
    Matrix4d tilt;  // rotation about x, to leave the plane
    const double a = angle(random) * 0.017453292519943295;
    tilt.At(1, 1) = std::cos(a);
    tilt.At(1, 2) = -std::sin(a);
    tilt.At(2, 1) = std::sin(a);
    tilt.At(2, 2) = std::cos(a);
    m.Multiply(tilt);
    m.Multiply(Matrix4d::Translation(shift(random), shift(random), shift(random) / 1000));
    cases.push_back(m);
  }
  for (const Matrix4d& m : cases) {
    Matrix4d inverse = m;
    inverse.Invert();
    ExpectNear(Product(m, inverse), Matrix4d{}, 1e-9);
    ExpectNear(Product(inverse, m), Matrix4d{}, 1e-9);
    Matrix4d twice = inverse;
    twice.Invert();
    ExpectNear(twice, m, 1e-6);
  }
  // The quarter turn followed by the translation (10, 20): the inverse maps (10, 20) back to the origin and
  // the origin to (-20, 10).
  const TransformWithInverse t(quarter);
  TPoint3d<double> back;
  t.ApplyInverse({10, 20, 0}, back);
  ExpectNear(back, {0, 0, 0}, 1e-12);
  // Undoing the shift gives (-10, -20), and turning that back by 90 degrees gives (-20, 10).
  t.ApplyInverse({0, 0, 0}, back);
  ExpectNear(back, {-20, 10, 0}, 1e-12);
}

TEST(Matrix, SingularMatrixInvertsWithoutFailure) {
  Matrix4d flat;
  flat.e[10] = 0;  // flattens z
  flat.Invert();
  EXPECT_EQ(flat.e[0], 1.0);
  EXPECT_EQ(flat.e[10], 0.0);
  for (double v : flat.e) EXPECT_TRUE(std::isfinite(v));
}

TEST(Matrix, TransformWithInverseRoundTripsSurveyPoints) {
  Matrix4d m;
  m.RotateZ(33.3);
  m.Multiply(Matrix4d::Translation(500000, 4000000, 100));
  const TransformWithInverse t(m);
  const TPoint3d<double> p{123.456, -98.765, 4.5};
  TPoint3d<double> forward, back;
  t.Apply(p, forward);
  t.ApplyInverse(forward, back);
  ExpectNear(back, p, 1e-8);

  const TransformWithInverse identity;
  EXPECT_TRUE(identity.matrix.IsIdentity() && identity.inverse.IsIdentity());

  Box3d box;
  box.FromRange({0, 0, 0}, {1, 2, 3});
  Matrix4d::Translation(10, 0, 0).TransformBoxCorners(box);
  EXPECT_EQ(box.corners[7], (TPoint3d<double>{11, 2, 3}));
  // Edges point at the box's own corners, so moving the corners in place moves the edges too; the
  // pointer must still be the same.
  EXPECT_EQ(box.edges[1][1], &box.corners[7]);
}

// A matrix keeps the plan unless its x and y rows lie along one direction; it carries a box finitely unless
// some coordinate of the box overflows on the way.
TEST(Matrix, KeepsThePlanAndCarriesABoxFinitelyOrSaysNot) {
  const auto with = [](std::initializer_list<std::pair<int, double>> elements) {
    Matrix4d m;
    for (const auto& [i, v] : elements) m.e[i] = v;
    return m;
  };
  Matrix4d turned;
  turned.RotateZ(37);
  const struct {
    const char* name;
    Matrix4d m;
    bool keepsPlan;
  } plans[] = {
      {"identity", Matrix4d{}, true},
      {"turned and moved to survey coordinates", Product(turned, Matrix4d::Translation(5e5, 4e6, 0)), true},
      {"y and z swapped", with({{5, 0}, {9, 1}, {6, 1}, {10, 0}}), true},
      {"scaled by a millionth", with({{0, 1e-6}, {5, 1e-6}}), true},
      {"x scale 0", with({{0, 0}}), false},
      {"y from x", with({{1, 2}, {5, 0}}), false},
      {"rows parallel", with({{1, 2}, {4, 1}, {5, 2}}), false},
  };
  // With parallel rows x' = x + y and y' = 2x + 2y, so every point lands on y' = 2x'. The scale of
  // a millionth has a determinant of only 1e-12 in the plan yet keeps it, so a coarse absolute
  // threshold would not do.
  for (const auto& c : plans) EXPECT_EQ(c.m.KeepsPlan(), c.keepsPlan) << c.name;

  const TPoint3d<double> survey{5e5, 4e6, 2e3};
  EXPECT_TRUE(Matrix4d{}.CarriesFinitely(survey));
  EXPECT_TRUE(with({{0, 1e300}}).CarriesFinitely(survey));
  // 1e303 * 5e5 = 5e308 exceeds the largest double, about 1.8e308, whereas 1e300 gives 5e305.
  EXPECT_FALSE(with({{0, 1e303}}).CarriesFinitely(survey));
  // Each product fits, their sum does not: every partial sum counts.
  EXPECT_FALSE(with({{0, 1e308 / 5e5}, {4, 1e308 / 4e6}}).CarriesFinitely(survey));
  EXPECT_FALSE(Matrix4d::Translation(1.7e308, 0, 0).CarriesFinitely({1e308, 0, 0}));
  EXPECT_FALSE(with({{0, NAN}}).IsFinite());
  EXPECT_TRUE(Product(turned, Matrix4d::Translation(5e5, 4e6, 0)).IsFinite());
}

}  // namespace
}  // namespace qel
