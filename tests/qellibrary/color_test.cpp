/*
 * Pins down values that other code depends on: default colours, the built-in ramp tables, the
 * conversion from hue, saturation and value to RGB, and the hash of the colouring parameters.
 * Several checks work on raw bytes through memcpy, because the memory layout of these types
 * matters as well as their values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "qellibrary/coloring/color.h"
#include "qellibrary/coloring/coloringparameters.h"
#include "qellibrary/coloring/defaultrampstops.h"

namespace {

TEST(Color, Defaults) {
  EXPECT_EQ(QRGB(), QRGB(128, 128, 128));
  EXPECT_EQ(QRGBA(), QRGBA(128, 128, 128, 255));
  EXPECT_EQ(qel::RampColor().color, QRGB(0, 0, 0));
  // Four different bytes reveal their order in memory: read as one little-endian word, the first
  // component is the lowest byte and the alpha the highest.
  QRGBA word(1, 2, 3, 4);
  std::uint32_t value;
  std::memcpy(&value, &word, 4);
  EXPECT_EQ(value, 0x04030201u);
}

TEST(Color, DefaultRampStopTables) {
  // Indexed by ramp mode. The first two modes blend between their stops and have no fixed range;
  // the last two do the reverse.
  const int counts[4] = {8, 2, 21, 13};
  const int fixed[4] = {0, 0, 1, 1};
  for (int mode = 0; mode < 4; ++mode) {
    const auto& table = qel::DefaultStopsOf(static_cast<qel::ColorRampMode>(mode));
    EXPECT_EQ(static_cast<int>(table.stops.size()), counts[mode]);
    EXPECT_EQ(table.fixedRange, fixed[mode]);
    for (const qel::RampColor& stop : table.stops) EXPECT_EQ(stop.interpolate, mode < 2 ? 1 : 0);
  }
  // Packed fields are compared as copies: a reference to one need not be aligned.
  EXPECT_EQ(double{qel::rampstops::Rainbow[3].position}, 0.354167);
  EXPECT_EQ(double{qel::rampstops::LasClassification[20].position}, 64.0);
  EXPECT_EQ(double{qel::rampstops::Test[0].position}, std::numeric_limits<double>::lowest());
}

TEST(HsvToRgb, Sectors) {
  struct Case {
    qel::QHSV hsv;
    QRGB rgb;
  };
  // Hue 960 is two full turns plus 240, hence blue. At hue 30 green is half of 255, and 127.5 is
  // cut to 127, not rounded up. With saturation 0 the hue has no effect.
  for (const Case& c : {
           Case{{120, 1, 1}, {0, 255, 0}}, Case{{360, 1, 1}, {255, 0, 0}}, Case{{0, 1, 1}, {255, 0, 0}},
           Case{{720 + 240, 1, 1}, {0, 0, 255}}, Case{{77, 0, 0.5f}, {127, 127, 127}},
           Case{{30, 1, 1}, {255, 127, 0}},
           Case{{-30, 1, 1}, {255, 0, 0}},  // a negative hue is not wrapped and takes the last sector
       }) {
    // Starts from a colour that no case expects, so a conversion that wrote nothing would be
    // noticed.
    QRGB rgb(1, 2, 3);
    EXPECT_TRUE(qel::HsvToRgb(c.hsv, rgb)) << c.hsv.hue;
    EXPECT_EQ(rgb, c.rgb) << c.hsv.hue;
  }
}

TEST(HsvToRgb, RefusedInputGivesTheFallbackColour) {
  for (const qel::QHSV& hsv :
       {qel::QHSV{10, -0.1f, 1}, qel::QHSV{std::numeric_limits<float>::quiet_NaN(), 1, 1},
        qel::QHSV{std::numeric_limits<float>::infinity(), 1, 1}}) {
    QRGB rgb(1, 2, 3);
    EXPECT_FALSE(qel::HsvToRgb(hsv, rgb));
    // A refusal still overwrites the output, so a caller that ignores the answer gets the fallback
    // and not its old colour.
    EXPECT_EQ(rgb, qel::FallbackColor);
  }
  QRGB rgb;
  EXPECT_TRUE(qel::HsvToRgb({3.0e38f, 1, 1}, rgb));  // far-out hues wrap without running for ages
}

TEST(ColoringParameters, HashFollowsEveryFieldButThePadding) {
  const qel::ColoringParameters defaults;
  EXPECT_EQ(defaults.GetHash(), qel::ColoringParameters().GetHash());
  EXPECT_TRUE(defaults.ValueRange().IsEmpty());
  EXPECT_EQ(defaults.kindColors[15], QRGB(128, 128, 128));

  qel::ColoringParameters ramp;
  ramp.rampMode = 1;
  EXPECT_NE(ramp.GetHash(), defaults.GetHash());
  qel::ColoringParameters alpha;
  alpha.alphaMode = 2;
  EXPECT_NE(alpha.GetHash(), defaults.GetHash());
  // The two objects differ from the defaults in different fields, so their hashes must also differ
  // from each other.
  EXPECT_NE(alpha.GetHash(), ramp.GetHash());

  std::array<QRGB, 16> kinds;
  kinds[3] = QRGB(1, 2, 3);
  qel::ColoringParameters values(3, 1, QRGB(9, 8, 7), 2, {-5.0, 40.0}, 4, 3, kinds, QRGB(200, 0, 0));
  // The constructor takes no alpha mode and leaves it at 0.
  EXPECT_EQ(values.alphaMode, 0);

  // What the host hands over as raw bytes, with its padding left as it happened to be.
  unsigned char host[84];
  std::memcpy(host, &values, sizeof host);
  // Bytes 6 and 7 are padding. Filling them with arbitrary values must not change the hash, so the
  // hash cannot simply run over the raw bytes of the object.
  host[6] = 0xAB;
  host[7] = 0xCD;
  qel::ColoringParameters copied;
  std::memcpy(&copied, host, sizeof host);
  EXPECT_EQ(copied.GetHash(), values.GetHash());
  EXPECT_EQ(copied.fieldIndex, 4);
  EXPECT_EQ(copied.kindColors[3], QRGB(1, 2, 3));
  EXPECT_EQ(copied.ValueRange(), (qel::TMinMax<double>{-5.0, 40.0}));
}

}  // namespace
