#pragma once
// The built-in stops of the four colour-ramp modes. Ramps copy them and never write to them.

#include <array>
#include <limits>
#include <span>

#include "qellibrary/coloring/color.h"

namespace qel {

namespace rampstops {

constexpr RampColor Blend(std::uint8_t r, std::uint8_t g, std::uint8_t b, double position) {
  return RampColor{QRGB(r, g, b), 1, position};
}
constexpr RampColor Step(std::uint8_t r, std::uint8_t g, std::uint8_t b, double position) {
  return RampColor{QRGB(r, g, b), 0, position};
}

/// Fractions of the value range. The positions are the six-decimal numbers as written, not sixths.
inline constexpr std::array<RampColor, 8> Rainbow{Blend(127, 44, 255, 0),       Blend(43, 147, 255, 0.166667),
                                                  Blend(0, 250, 255, 0.333333), Blend(0, 255, 236, 0.354167),
                                                  Blend(105, 255, 62, 0.5),     Blend(255, 255, 0, 0.666667),
                                                  Blend(255, 155, 0, 0.833333), Blend(255, 52, 0, 1)};

inline constexpr std::array<RampColor, 2> Monochrome{Blend(0, 0, 0, 0), Blend(255, 255, 255, 1)};

/// One stop per point class; there are none from 20 to 63.
inline constexpr std::array<RampColor, 21> LasClassification{
    Step(0, 0, 0, 0),        Step(192, 192, 192, 1), Step(162, 111, 0, 2),  Step(34, 117, 0, 3),
    Step(71, 231, 7, 4),     Step(209, 246, 130, 5), Step(214, 98, 60, 6),  Step(255, 0, 0, 7),
    Step(167, 109, 4, 8),    Step(4, 88, 232, 9),    Step(255, 255, 0, 10), Step(192, 192, 0, 11),
    Step(128, 128, 128, 12), Step(128, 128, 0, 13),  Step(64, 64, 0, 14),   Step(0, 0, 255, 15),
    Step(0, 0, 192, 16),     Step(0, 0, 64, 17),     Step(128, 0, 0, 18),   Step(64, 64, 64, 19),
    Step(224, 224, 224, 64)};

/// The first stop lies at the lowest finite double, so that every negative value is grey.
inline constexpr std::array<RampColor, 13> Test{Step(128, 128, 128, std::numeric_limits<double>::lowest()),
                                                Step(0, 0, 0, 0),
                                                Step(255, 0, 0, 1),
                                                Step(255, 128, 0, 2),
                                                Step(255, 255, 0, 3),
                                                Step(0, 255, 0, 4),
                                                Step(0, 255, 255, 5),
                                                Step(0, 128, 255, 6),
                                                Step(0, 0, 255, 7),
                                                Step(128, 0, 255, 8),
                                                Step(255, 0, 255, 9),
                                                Step(255, 0, 128, 10),
                                                Step(64, 64, 64, 11)};

}  // namespace rampstops

struct DefaultRampStops {
  std::span<const RampColor> stops;
  /// 0: the positions are fractions that a ramp spreads over its value range; 1: they are values in their own
  /// right and the range is ignored.
  std::uint8_t fixedRange;
};

/// Indexed by ColorRampMode.
inline constexpr std::array<DefaultRampStops, 4> ColorRampDefaultStops{{
    {rampstops::Rainbow, 0},
    {rampstops::Monochrome, 0},
    {rampstops::LasClassification, 1},
    {rampstops::Test, 1},
}};

/// The stops of a mode; an unknown mode gives those of Rainbow.
constexpr const DefaultRampStops& DefaultStopsOf(ColorRampMode mode) {
  const auto index = static_cast<std::size_t>(mode);
  return ColorRampDefaultStops[index < ColorRampDefaultStops.size() ? index : 0];
}

}  // namespace qel
