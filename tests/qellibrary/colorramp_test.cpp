/*
 * Checks that a ColorRamp gives a value the same colour whether it is asked directly or through
 * its texture. Step ramps whose positions are multiples of a common step get an integer form
 * (integerPositions, scale, gcd, span), and GetPosition and MakeTexture then work from that
 * instead of the value range passed in. Ramps that blend, or whose positions do not fit, are
 * placed by the range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/colorramp.h"

namespace {

using qel::ColorRamp;
using qel::ColorRampMode;
using qel::RampColor;

// Stop i gets red 10 * i and no blend flag, so {0, 0.5, 1.5} gives reds 0, 10 and 20 and a wrong
// segment shows as a wrong colour.
ColorRamp Steps(std::vector<double> positions) {
  std::vector<RampColor> stops;
  for (std::size_t i = 0; i < positions.size(); ++i)
    stops.push_back({QRGB(static_cast<std::uint8_t>(10 * i), 0, 0), 0, positions[i]});
  return ColorRamp(stops.data(), static_cast<std::int64_t>(stops.size()));
}

TEST(ColorRamp, DefaultModesGiveTheirColours) {
  const ColorRamp las({0, 1000}, ColorRampMode::LasClassification);
  EXPECT_EQ(las.GetColor(2), QRGB(162, 111, 0));
  // A step holds its colour up to the next stop: 19.5 and 63 both lie before the stop at 64, whose
  // colour also covers 1e9.
  EXPECT_EQ(las.GetColor(19.5), QRGB(64, 64, 64));
  EXPECT_EQ(las.GetColor(63), QRGB(64, 64, 64));
  EXPECT_EQ(las.GetColor(64), QRGB(224, 224, 224));
  EXPECT_EQ(las.GetColor(1e9), QRGB(224, 224, 224));
  EXPECT_EQ(las.GetColor(-1), QRGB(0, 0, 0));
  EXPECT_TRUE(las.integerMode);
  EXPECT_EQ(las.span, 64);
  EXPECT_EQ(las.isDefault, 1);

  const ColorRamp test({100, 200}, ColorRampMode::Test);
  EXPECT_EQ(test.GetColor(-5), QRGB(128, 128, 128));
  EXPECT_EQ(test.GetColor(2.5), QRGB(255, 128, 0));
  EXPECT_EQ(test.GetColor(11), QRGB(64, 64, 64));
  EXPECT_FALSE(test.integerMode);  // its first stop has no integer position
  // Without an integer form the range decides: (150 - 100) / (200 - 100) = 0.5.
  EXPECT_DOUBLE_EQ(test.GetPosition({100, 200}, 150), 0.5);

  EXPECT_EQ(ColorRamp({0, 1}, ColorRampMode::Rainbow).GetColor(0.25), QRGB(21, 198, 255));
  EXPECT_EQ(ColorRamp({100, 200}, ColorRampMode::Rainbow).GetColor(150), QRGB(105, 255, 62));
  const ColorRamp mono({0, 1}, ColorRampMode::Monochrome);
  EXPECT_EQ(mono.GetColor(0.5), QRGB(127, 127, 127));
  EXPECT_EQ(mono.GetColor(std::nan("")), qel::FallbackColor);
  const ColorRamp spread({100, 200}, ColorRampMode::Monochrome);
  EXPECT_EQ(double{spread.stops[0].position}, 100.0);  // a copy: the packed field need not be aligned
  EXPECT_EQ(double{spread.stops[1].position}, 200.0);
}

// Positions are multiplied by scale to make them whole, then divided by their gcd; span is the
// last result minus the first. {0, 0.5, 1.5} times 10 is 0, 5, 15, and over 5 it is 0, 1, 3, so
// span is 3.
TEST(ColorRamp, IntegerForm) {
  struct Case {
    std::vector<double> positions;
    bool integerMode;
    int span, scale, gcd;
  };
  // The limit applies to the reduced span: 16384 is accepted and 16385 refused, while {0, 16384}
  // shrinks to 1 through its gcd.
  for (const Case& c : {
           Case{{0, 0.5, 1.5}, true, 3, 10, 5},
           Case{{0, 0.29, 0.57}, true, 57, 100, 1},  // nearest integers, not floors
           Case{{-3, 5}, true, 8, 1, 1}, Case{{0, 16384}, true, 1, 1, 16384},
           Case{{1, 16385}, true, 16384, 1, 1}, Case{{0, 1, 16385}, false, 0, 0, 0},
           Case{{5}, false, 0, 0, 0},  // nothing to step over
           Case{{0}, false, 0, 0, 0}, Case{{0, 0.1234567891}, false, 0, 0, 0},
           Case{{0, std::numeric_limits<double>::infinity()}, false, 0, 0, 0},
           Case{{0, 1e300}, false, 0, 0, 0},
           Case{{0, 4294967296.0 * 2}, false, 0, 0, 0},  // a divisor beyond 32 bits
       }) {
    const ColorRamp ramp = Steps(c.positions);
    ASSERT_EQ(ramp.integerMode != 0, c.integerMode) << c.positions.back();
    EXPECT_EQ(ramp.isDefault, 0);
    // Refused cases stop here, so the numbers in their rows are not compared.
    if (!c.integerMode) continue;
    EXPECT_EQ(ramp.span, c.span);
    EXPECT_EQ(ramp.scale, c.scale);
    EXPECT_EQ(ramp.gcd, c.gcd);
  }
  // Whole positions are not enough: the blend flag on the middle stop rules out the integer form.
  std::vector<RampColor> blended{{QRGB(0, 0, 0), 0, 0}, {QRGB(0, 0, 0), 1, 1}, {QRGB(9, 9, 9), 0, 2}};
  EXPECT_FALSE(ColorRamp(blended.data(), 3).integerMode);

  const ColorRamp ramp = Steps({0, 0.5, 1.5});
  // The range of -100 to 100 has no effect here: 0.5 * 10 / 5 = 1, and 1 out of a span of 3 is
  // 1/3.
  EXPECT_DOUBLE_EQ(ramp.GetPosition({-100, 100}, 0.5), 1.0 / 3);
  EXPECT_DOUBLE_EQ(ramp.GetPosition({-100, 100}, 1.5), 1.0);
}

TEST(ColorRamp, BlendTruncatesAndSkipsEmptySegments) {
  std::vector<RampColor> stops{{QRGB(0, 0, 0), 1, 0}, {QRGB(255, 255, 255), 1, 1}, {QRGB(0, 0, 255), 1, 1}};
  const ColorRamp ramp(stops.data(), 3);
  EXPECT_EQ(ramp.GetColor(0.5), QRGB(127, 127, 127));
  // Two stops share position 1, and the later one wins: blue, not white.
  EXPECT_EQ(ramp.GetColor(1), QRGB(0, 0, 255));
  const ColorRamp one(stops.data(), 1);
  EXPECT_EQ(one.GetColor(-1e300), QRGB(0, 0, 0));
  EXPECT_EQ(one.GetColor(5), QRGB(0, 0, 0));
  EXPECT_EQ(ColorRamp(nullptr, 0).GetColor(1), qel::FallbackColor);
  // A range of zero width gives 0 rather than the result of 0 / 0.
  EXPECT_EQ(ramp.GetPosition({4, 4}, 4), 0.0);
}

TEST(ColorRamp, CopiesAndHashes) {
  const ColorRamp las({0, 1}, ColorRampMode::LasClassification);
  ColorRamp copy(las);
  EXPECT_EQ(copy.GetHash(), las.GetHash());
  EXPECT_TRUE(copy.integerMode);
  EXPECT_EQ(copy.integerPositions[20], 64);
  ColorRamp assigned;
  assigned = las;
  EXPECT_EQ(assigned.GetColor(64), QRGB(224, 224, 224));
  EXPECT_NE(ColorRamp().GetHash(), las.GetHash());
  EXPECT_EQ(ColorRamp(nullptr, 0).GetHash(), 0u);

  const ColorRamp respread(ColorRamp(), {10, 20});
  EXPECT_EQ(respread.isDefault, 0);
  // The default stops are spread over the new range, so stop 7 lands on its upper end.
  EXPECT_EQ(respread.stops[7].position, 20.0);
  EXPECT_EQ(respread.GetColor(15), ColorRamp({10, 20}, ColorRampMode::Rainbow).GetColor(15));

  // -0.0 and 0.0 are one position.
  std::vector<RampColor> a{{QRGB(1, 2, 3), 0, 0.0}}, b{{QRGB(1, 2, 3), 0, -0.0}};
  // The two zeros compare equal but differ in the sign bit, so hashing their raw bytes would tell
  // them apart.
  EXPECT_EQ(ColorRamp(a.data(), 1).GetHash(), ColorRamp(b.data(), 1).GetHash());
}

TEST(ColorRamp, TexelsMatchTheColours) {
  for (const std::vector<double>& positions :
       {std::vector<double>{0, 0.5, 1.5}, {0, 0.29, 0.57}, {-3, 2, 5}, {1, 16385}}) {
    const ColorRamp ramp = Steps(positions);
    ASSERT_TRUE(ramp.integerMode);
    qel::Array2dEmul<QRGB> texels;
    // Neither the range nor the width of 4096 counts in integer form: {1, 16385} yields 16384
    // texels.
    ASSERT_TRUE(ramp.MakeTexture(texels, {-1e6, 1e6}, 4096));
    ASSERT_EQ(texels.GetCount(), ramp.span);
    for (int i = 0; i < ramp.span; ++i) {
      // Undoes the reduction to find the value of texel i: for {0, 0.5, 1.5}, texel 1 is (0 + 1) *
      // 5 / 10 = 0.5.
      const double value = static_cast<double>((ramp.integerPositions[0] + i) * ramp.gcd) / ramp.scale;
      ASSERT_EQ(texels[texels.GetIndex({i, 0})], ramp.GetColor(value)) << i;
      // The texel's coordinate range covers its own value.
      const double s = ramp.GetPosition({}, value);
      EXPECT_GE(s * ramp.span, i - 1e-9);
      EXPECT_LT(s * ramp.span, i + 1);
    }
    const ColorRamp three = Steps({0, 0.5, 1.5});
    ASSERT_TRUE(three.MakeTexture(texels, {}, 8));
    // Texel 2 is 2 * 5 / 10 = 1.0, a value between two stops.
    EXPECT_EQ(texels[2], three.GetColor(1.0));
  }
  const ColorRamp sampled({100, 200}, ColorRampMode::Rainbow);
  qel::Array2dEmul<QRGB> texels;
  ASSERT_TRUE(sampled.MakeTexture(texels, {100, 200}, 64));
  EXPECT_EQ(texels.GetCount(), 64);
  // A sampled texel takes the colour at the start of its interval: 100 + 32 * 100 / 64 = 150,
  // where its centre would be near 150.8.
  EXPECT_EQ(texels[32], sampled.GetColor(150));
  EXPECT_EQ(texels[0], sampled.GetColor(100));
}

}  // namespace
