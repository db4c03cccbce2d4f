/*
 * Pins the exact keys of the point hash, the empty and updated states of ranges, and the rounding
 * of SnapToGrid. HashCombine folds one double into a running seed, and the point functions give
 * one key for all coordinates. Hashed containers need equal points to have equal keys, which is
 * why signed zeros get their own test.
 */
#include "qellibrary/geometry/point.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

namespace qel {
namespace {

// Reference values computed outside this code base with a plain FNV-1a and the same combine step.
TEST(PointHash, MatchesIndependentlyComputedKeys) {
  std::uint64_t seed = 0;
  HashCombine(seed, 0.0);
  EXPECT_EQ(seed, 0xa8c7f832c651b37eull);
  seed = 0;
  HashCombine(seed, 1.0);
  EXPECT_EQ(seed, 0xaab16932c7f19771ull);
  EXPECT_EQ(HashPoint2d({1.5, -2.25}), 0xd27aa203a9153de7ull);
  EXPECT_EQ(HashPoint3d({1.5, -2.25, 3.0}), 0x33fa68d505046cc4ull);
  EXPECT_EQ(HashPoint3d({500000.125, 4000000.5, 12.75}), 0x506f3855384d1aa2ull);
}

TEST(PointHash, SignedZeroAliasesAndOrderMatters) {
  // 0.0 and -0.0 compare equal but differ in their bits, so hashing the raw bytes would make the
  // set lookup below miss.
  std::uint64_t plus = 17, minus = 17;
  HashCombine(plus, 0.0);
  HashCombine(minus, -0.0);
  EXPECT_EQ(plus, minus);
  EXPECT_EQ(HashPoint3d({-0.0, 0.0, -0.0}), HashPoint3d({0.0, 0.0, 0.0}));
  EXPECT_NE(HashPoint2d({1.0, 2.0}), HashPoint2d({2.0, 1.0}));
  EXPECT_NE(HashPoint2d({1.0, 2.0}), HashPoint2d({1.0, std::nextafter(2.0, 3.0)}));

  std::unordered_set<TPoint3d<double>, Point3dHash> set{{0.0, 1.0, 2.0}};
  EXPECT_TRUE(set.contains({-0.0, 1.0, 2.0}));
}

TEST(MinMax, EmptyRangesAndWidening) {
  // An empty range is inside out, so the first Update sets both ends. For floating types the
  // lowest value is -max(), as numeric_limits::min() is the smallest positive normal number.
  EXPECT_EQ(TMinMax<double>{}.min, std::numeric_limits<double>::max());
  EXPECT_EQ(TMinMax<double>{}.max, -std::numeric_limits<double>::max());
  EXPECT_EQ(TMinMax<float>{}.max, -std::numeric_limits<float>::max());
  EXPECT_EQ(TMinMax<std::int32_t>{}.max, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(TMinMax<std::uint64_t>{}.min, ~std::uint64_t{0});
  EXPECT_EQ(TMinMax<std::uint64_t>{}.max, 0u);
  EXPECT_EQ(TMinMax2d<int>{}.min.y, std::numeric_limits<int>::max());
  EXPECT_TRUE(TMinMax2d<int>{}.IsEmpty());

  TMinMax<double> r;
  r.Update(5.0);
  EXPECT_EQ(r.min, 5.0);
  EXPECT_EQ(r.max, 5.0);
  // NaN must leave both ends as they are.
  r.Update(std::nan(""));
  r.Update(-1.0);
  EXPECT_EQ(r.min, -1.0);
  EXPECT_EQ(r.max, 5.0);

  TMinMax2d<double> a, b;
  a.Update({0, 0});
  a.Update({2, 1});
  b.Update({2, 1});
  b.Update({3, 4});
  EXPECT_TRUE(a.Intersects(b));  // touching corners count
  // Now x runs from 2.5 in b but ends at 2 in a; a gap on one axis is enough.
  b.min.x = 2.5;
  EXPECT_FALSE(a.Intersects(b));
}

TEST(Point, SnapToGridRoundsHalvesAwayFromZero) {
  // 0.25 / 0.5 is 0.5, which rounds to 1 step and gives 0.5; rounding halves to even would give 0.
  EXPECT_EQ((TPoint3d<double>{0.25, -0.25, 0.75}.SnapToGrid(0.5)), (TPoint3d<double>{0.5, -0.5, 1.0}));
  EXPECT_EQ((TPoint3d<double>{1.2, -1.2, 0.0}.SnapToGrid(1.0)), (TPoint3d<double>{1.0, -1.0, 0.0}));
}

}  // namespace
}  // namespace qel
