#pragma once
// The colour records that every file, viewer and export uses, and hue-saturation-value conversion.
// QRGB, QRGBA and RampColor cross the host boundary and lie in files as they are, so their layouts are fixed.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qel {

/// A 24-bit colour. Default grey.
struct [[gnu::packed]] QRGB {
  std::uint8_t red = 128;
  std::uint8_t green = 128;
  std::uint8_t blue = 128;

  constexpr QRGB() = default;
  constexpr QRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) : red(r), green(g), blue(b) {}
  friend constexpr bool operator==(const QRGB&, const QRGB&) = default;
};
static_assert(sizeof(QRGB) == 3 && alignof(QRGB) == 1 && std::is_trivially_copyable_v<QRGB>);

/// A 32-bit colour; as one 32-bit word red is the lowest byte and alpha the highest. Default opaque grey.
struct [[gnu::packed]] QRGBA {
  std::uint8_t red = 128;
  std::uint8_t green = 128;
  std::uint8_t blue = 128;
  std::uint8_t alpha = 255;

  constexpr QRGBA() = default;
  constexpr QRGBA(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255)
      : red(r), green(g), blue(b), alpha(a) {}
  friend constexpr bool operator==(const QRGBA&, const QRGBA&) = default;
};
static_assert(sizeof(QRGBA) == 4 && alignof(QRGBA) == 1 && std::is_trivially_copyable_v<QRGBA>);

/// Hue in degrees, saturation and value from 0 to 1.
struct QHSV {
  float hue = 0;
  float saturation = 0;
  float value = 0;
};
static_assert(sizeof(QHSV) == 12);

/// The colour answered where none can be determined: an empty ramp, a value that is no number, a bad QHSV.
inline constexpr QRGB FallbackColor{0, 0, 0};

/// Converts hue-saturation-value to RGB; hues of 360 and more wrap, channels are truncated. A negative
/// saturation gives the fallback colour and false.
bool HsvToRgb(const QHSV& hsv, QRGB& rgb);

/// One stop of a colour ramp, as hosts pass it and files store it.
struct [[gnu::packed]] RampColor {
  QRGB color{0, 0, 0};
  std::uint8_t interpolate = 0;  ///< Blend towards the next stop instead of holding this colour up to it.
  double position = 0;           ///< The value at which the stop lies.
};
static_assert(sizeof(RampColor) == 12 && offsetof(RampColor, interpolate) == 3 &&
              offsetof(RampColor, position) == 4);
static_assert(std::is_trivially_copyable_v<RampColor>);

/// The built-in stop tables of colour ramps; the name of a mode is ColorRampModeNames[mode].
enum class ColorRampMode : std::uint8_t { Rainbow = 0, Monochrome = 1, LasClassification = 2, Test = 3 };

}  // namespace qel

// The colour records are spoken of without namespace throughout the system.
using qel::QHSV;
using qel::QRGB;
using qel::QRGBA;
