#pragma once
// Colour ramps: a list of stops that maps a value (a height, an intensity, a point class) to a colour.
// Between two stops a ramp blends or holds the lower stop's colour. A ramp whose stops all hold (a step ramp,
// such as the point-class colours) also gets an integer form, so that a one-row texture shows every step with
// exactly one texel and a value has an exact texture coordinate.
//
//   ColorRamp ramp({zMin, zMax}, ColorRampMode::Rainbow);
//   QRGB c = ramp.GetColor(z);
//   double s = ramp.GetPosition({zMin, zMax}, z);   // texture coordinate

#include <cstdint>

#include "qellibrary/array/array.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"

namespace qel {

template <typename T>
class Array2dEmul;

/// Whether each of the `count` stops has a finite position: a NaN one compares with no value and an
/// infinite one leaves no span to blend over, so no colour of the ramp would be where the host meant it.
bool StopPositionsFinite(const RampColor* stops, std::int64_t count);

/// Whether a ramp range from the host, which values are mapped onto the ramp over, has two finite limits: a
/// NaN or infinite one gives every value a NaN place on the ramp, or the same place whatever the value.
bool RampRangeFinite(double min, double max);

class ColorRamp {
 public:
  /// In the order given; a ramp never sorts them.
  Array<RampColor> stops;
  /// 1 when made from a mode's built-in stops: owners replace such a ramp when their value range changes, and
  /// keep one made from caller-given stops.
  std::uint8_t isDefault = 1;
  /// Whether the integer form below is valid; nothing else may be read unless it is.
  std::uint8_t integerMode = 0;
  std::int32_t span = 0;                 ///< Integer steps from the first to the last stop, 1 to 16384.
  std::int32_t scale = 1;                ///< The power of ten that makes every position an integer.
  std::int32_t gcd = 1;                  ///< Greatest common divisor of the scaled positions.
  Array<std::int64_t> integerPositions;  ///< Per stop: scale x position / gcd.

  static constexpr std::int32_t MaxIntegerSpan = 16384;

  /// The Rainbow stops at their fractions 0..1, not built.
  ColorRamp();
  /// The mode's stops, spread over `range` unless the mode has fixed positions, then built.
  ColorRamp(const TMinMax<double>& range, ColorRampMode mode);
  /// Caller-given stops (a raw host array of `count` records), then built. Stays without stops when the
  /// memory check refuses them.
  ColorRamp(const RampColor* stopRecords, std::int64_t count);
  /// The stops of another ramp as caller-given ones, spread over `range` and built.
  ColorRamp(const ColorRamp& ramp, const TMinMax<double>& range);
  ColorRamp(const ColorRamp& other);
  ColorRamp& operator=(const ColorRamp& other);

  /// Every position p becomes (max - min) x p + min. Applied before Build.
  void SetRange(const TMinMax<double>& range);
  /// Decides the integer form. Ramps with a blending segment, positions of more than 9 decimals or beyond the
  /// 64-bit range, no steps to show (span 0) or more than 16384 steps stay out of integer mode.
  void Build();

  /// The colour at a value: the first stop's below the first position, the last stop's at and above the last;
  /// the fallback colour without stops or for a NaN.
  QRGB GetColor(double value) const;
  /// Texture coordinate of a value, not clamped. In integer mode the range is ignored; otherwise a range
  /// without width gives 0.
  double GetPosition(const TMinMax<double>& range, double value) const;
  /// Fills a one-row texel grid: in integer mode one texel per step, else `samples` texels over `range`.
  /// False (logged) when the texels cannot be allocated.
  bool MakeTexture(Array2dEmul<QRGB>& texels, const TMinMax<double>& range, std::int32_t samples) const;
  /// Change detection for viewers; covers the stops only.
  std::uint64_t GetHash() const;

 private:
  void CopyStops(const RampColor* stopRecords, std::int64_t count);
};

}  // namespace qel
