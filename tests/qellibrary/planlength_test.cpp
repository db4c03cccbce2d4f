// The length and direction of a line in the plan where the squares of its extent overflow or underflow.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "qellibrary/geometry/shapes.h"

namespace qel {
namespace {

TEST(PlanLength, IsTheSquareRootOfTheSquaresWhereTheyHoldAndRightBeyond) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double x, y, length;
  } rows[] = {
      {3, 4, 5},
      {0, 0, 0},
      {3e200, -4e200, 5e200},
      {-3e-200, 4e-200, 5e-200},
      {DBL_MAX, 0, DBL_MAX},
      {DBL_MAX, DBL_MAX, inf},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.x << ", " << row.y);
    if (std::isinf(row.length))
      EXPECT_EQ(PlanLength(row.x, row.y), inf);
    else
      EXPECT_NEAR(PlanLength(row.x, row.y), row.length, 1e-15 * row.length);
  }
  // A direction of any finite size is kept.
  for (const double size : {1.0, 1e154, 1e300, DBL_MAX, 1e-300}) {
    const TPoint3d<double> n = NormalizePlanVector(size, -size);
    EXPECT_NEAR(n.x, std::sqrt(0.5), 1e-15) << size;
    EXPECT_NEAR(n.y, -std::sqrt(0.5), 1e-15) << size;
  }
  // Where nothing overflows, the results are those of the plain formulas bit for bit.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> mantissa(-1, 1);
  std::uniform_int_distribution<int> exponent(-200, 200);
  for (int i = 0; i < 10000; ++i) {
    const double x = std::ldexp(mantissa(random), exponent(random));
    const double y = std::ldexp(mantissa(random), exponent(random));
    ASSERT_EQ(PlanLength(x, y), std::sqrt(x * x + y * y)) << x << ", " << y;
    const TPoint3d<double> n = NormalizePlanVector(x, y), plain = NormalizeVector3d({x, y, 0});
    ASSERT_EQ(n.x, plain.x) << x << ", " << y;
    ASSERT_EQ(n.y, plain.y) << x << ", " << y;
  }
}

}  // namespace
}  // namespace qel
