/*
 * Maps values to colours and texture coordinates through a list of stops. The constructors that
 * take a range or stops copy the stops first, then spread fractions over the range where that
 * applies, and call Build last, because the integer form is worked out from the final positions.
 * Whoever changes the stops later has to call Build again. GetColor reads the stops themselves in
 * either form, while GetPosition switches to the integer form when Build has accepted it.
 */
#include "qellibrary/coloring/colorramp.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "qellibrary/coloring/defaultrampstops.h"
#include "qellibrary/log/log.h"

namespace qel {

// A count of 0 gives true without touching the pointer.
bool StopPositionsFinite(const RampColor* stops, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i)
    if (const double p = stops[i].position; !std::isfinite(p)) return false;
  return true;
}

bool RampRangeFinite(double min, double max) { return std::isfinite(min) && std::isfinite(max); }

// Skipping Build loses nothing here: the rainbow stops blend, so integerMode would stay 0 anyway.
ColorRamp::ColorRamp() {
  const auto& rainbow = DefaultStopsOf(ColorRampMode::Rainbow);
  CopyStops(rainbow.stops.data(), static_cast<std::int64_t>(rainbow.stops.size()));
}

ColorRamp::ColorRamp(const TMinMax<double>& range, ColorRampMode mode) {
  const auto& defaults = DefaultStopsOf(mode);
  CopyStops(defaults.stops.data(), static_cast<std::int64_t>(defaults.stops.size()));
  // Fixed positions are values already. Spread over 0..100, point class 2 would end up at 200.
  if (!defaults.fixedRange) SetRange(range);
  Build();
}

// A null pointer or a count of 0 or less leaves the ramp without stops, and GetColor then answers
// with FallbackColor.
ColorRamp::ColorRamp(const RampColor* stopRecords, std::int64_t count) {
  isDefault = 0;
  if (stopRecords && count > 0) CopyStops(stopRecords, count);
  Build();
}

ColorRamp::ColorRamp(const ColorRamp& ramp, const TMinMax<double>& range) {
  isDefault = 0;
  if (!ramp.stops.IsEmpty()) CopyStops(ramp.stops.Data(), ramp.stops.GetCount());
  SetRange(range);
  Build();
}

ColorRamp::ColorRamp(const ColorRamp& other) { *this = other; }

ColorRamp& ColorRamp::operator=(const ColorRamp& other) {
  if (this == &other) return *this;
  if (other.stops.IsEmpty())
    stops.Free();
  else
    CopyStops(other.stops.Data(), other.stops.GetCount());
  // The outcome of Build is copied, not worked out again, so a ramp that was never built stays
  // unbuilt in the copy.
  isDefault = other.isDefault;
  integerMode = other.integerMode;
  span = other.span;
  scale = other.scale;
  gcd = other.gcd;
  integerPositions.Free();
  if (!other.integerPositions.IsEmpty() && integerPositions.Create(other.integerPositions.GetCount()))
    std::memcpy(integerPositions.Data(), other.integerPositions.Data(),
                static_cast<std::size_t>(other.integerPositions.GetCount()) * sizeof(std::int64_t));
  // An integer form whose table could not be copied is no integer form.
  if (integerMode && integerPositions.GetCount() != stops.GetCount()) integerMode = 0;
  return *this;
}

// The records must not lie in this ramp's own array, which may be freed before they are read;
// operator= returns early on self-assignment for that reason.
void ColorRamp::CopyStops(const RampColor* stopRecords, std::int64_t count) {
  if (count != stops.GetCount()) stops.Free();
  if (!stops.Create(count)) return;
  std::memcpy(static_cast<void*>(stops.Data()), stopRecords,
              static_cast<std::size_t>(count) * sizeof(RampColor));
}

void ColorRamp::SetRange(const TMinMax<double>& range) {
  for (std::int64_t i = 0; i < stops.GetCount(); ++i)
    stops.Data()[i].position = (range.max - range.min) * stops.Data()[i].position + range.min;
}

namespace {

// Nine is the most that the 32-bit scale can hold as a power of ten: 10^9 fits, 10^10 does not.
constexpr int MaxDecimals = 9;

/// Decimals needed to make `p` an integer within 1e-9, or -1 when more than MaxDecimals are needed.
int DecimalsOf(double p) {
  // 0.25 goes through 2.5 to 25 and gives 2.
  int decimals = 0;
  while (std::fabs(std::nearbyint(p) - p) > 1e-9) {
    if (++decimals > MaxDecimals) return -1;
    p *= 10;
  }
  return decimals;
}

// Works by shifts and subtraction. For 12 and 18 the shared factor 2 is set aside, leaving 3 and
// 9; 9 - 3 = 6 shifts down to 3, the next difference is 0, and 3 shifted back gives 6. The early
// returns matter because __builtin_ctzll is undefined for 0.
std::uint64_t BinaryGcd(std::uint64_t a, std::uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  const int shift = __builtin_ctzll(a | b);
  a >>= __builtin_ctzll(a);
  while (b != 0) {
    b >>= __builtin_ctzll(b);
    if (a > b) std::swap(a, b);
    b -= a;
  }
  return a << shift;
}

}  // namespace

// Stops at 0.5, 1 and 2.5 need one decimal, so they scale by 10 to 5, 10 and 25; the divisor 5
// reduces them to 1, 2 and 5, and the span is 4. The mode is switched off first, so that each
// early return leaves the ramp in its plain form, whatever the integer fields hold by then.
void ColorRamp::Build() {
  integerMode = 0;
  if (stops.IsEmpty()) return;
  for (std::int64_t i = 0; i < stops.GetCount(); ++i)
    if (stops.Data()[i].interpolate) return;

  int decimals = 0;
  for (std::int64_t i = 0; i < stops.GetCount(); ++i) {
    const double p = stops.Data()[i].position;
    // DecimalsOf would answer 0 for a NaN or an infinity, since its comparison is false for both.
    if (!std::isfinite(p)) return;
    const int d = DecimalsOf(p);
    if (d < 0) return;
    decimals = std::max(decimals, d);
  }
  std::int64_t power = 1;
  for (int d = 0; d < decimals; ++d) power *= 10;

  if (!integerPositions.Create(stops.GetCount())) return;
  // 2^63 as a double: scaled positions at or beyond it (the lowest double of the Test mode) have no integer.
  constexpr double Limit = 9223372036854775808.0;
  // 0 is the neutral start: the divisor of 0 and a number is that number.
  std::uint64_t divisor = 0;
  for (std::int64_t i = 0; i < stops.GetCount(); ++i) {
    const double scaled = std::nearbyint(static_cast<double>(power) * stops.Data()[i].position);
    if (!(std::fabs(scaled) < Limit)) return;
    integerPositions.Data()[i] = static_cast<std::int64_t>(scaled);
    // The strict limit above keeps out -2^63, whose absolute value has no signed 64-bit form.
    divisor = BinaryGcd(divisor, static_cast<std::uint64_t>(std::llabs(integerPositions.Data()[i])));
  }
  // The divisor is 0 when every scaled position is 0, and dividing by it must not happen; a larger
  // one than this would not fit the gcd field.
  if (divisor == 0 || divisor > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return;
  for (std::int64_t i = 0; i < stops.GetCount(); ++i)
    integerPositions.Data()[i] /= static_cast<std::int64_t>(divisor);

  // Both ends lie within +-2^63 / divisor, so the difference may need 64 unsigned bits.
  const std::int64_t first = integerPositions.Data()[0];
  const std::int64_t last = integerPositions.Data()[stops.GetCount() - 1];
  const std::uint64_t steps = last >= first
                                  ? static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first)
                                  : static_cast<std::uint64_t>(first) - static_cast<std::uint64_t>(last);
  // A single stop has 0 steps, and GetPosition divides by the span.
  if (steps == 0 || steps > static_cast<std::uint64_t>(MaxIntegerSpan)) return;
  scale = static_cast<std::int32_t>(power);
  gcd = static_cast<std::int32_t>(divisor);
  span = static_cast<std::int32_t>(steps);
  integerMode = 1;
}

QRGB ColorRamp::GetColor(double value) const {
  const std::int64_t n = stops.IsEmpty() ? 0 : stops.GetCount();
  if (n == 0) return FallbackColor;
  const RampColor* s = stops.Data();
  // A NaN fails this test, the next one and those in the loop, and so reaches the fallback colour
  // at the end.
  if (value < s[0].position) return s[0].color;
  if (value >= s[n - 1].position) return s[n - 1].color;
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    const double from = s[i].position;
    const double to = s[i + 1].position;
    // Two stops at the same position never match here, which keeps the division below from a zero
    // width.
    if (!(from <= value && value < to)) continue;
    if (!s[i].interpolate) return s[i].color;
    const double t = (value - from) / (to - from);
    // Fractions are cut off, not rounded: halfway from 0 to 255 is 127.5 and gives 127. The
    // negated test also turns a NaN, which an infinite stop position can cause, into 0.
    const auto blend = [t](std::uint8_t a, std::uint8_t b) -> std::uint8_t {
      const double c = a + (static_cast<double>(b) - a) * t;
      if (c > 255) return 255;
      if (!(c >= 0)) return 0;
      return static_cast<std::uint8_t>(c);
    };
    const QRGB a = s[i].color;
    const QRGB b = s[i + 1].color;
    return QRGB(blend(a.red, b.red), blend(a.green, b.green), blend(a.blue, b.blue));
  }
  return FallbackColor;
}

// With the stops 0.5, 1 and 2.5, scale 10, gcd 5 and span 4, the value 1 gives (10 / 5 - 1) / 4 =
// 0.25.
double ColorRamp::GetPosition(const TMinMax<double>& range, double value) const {
  if (integerMode)
    return (static_cast<double>(scale) * value / static_cast<double>(gcd) -
            static_cast<double>(integerPositions.Data()[0])) /
           static_cast<double>(span);
  if (range.max == range.min) return 0;
  return (value - range.min) / (range.max - range.min);
}

// Each stop is reduced to a hash of its own before it joins the total; a ramp without stops gives
// 0.
std::uint64_t ColorRamp::GetHash() const {
  std::uint64_t seed = 0;
  for (std::int64_t i = 0; i < (stops.IsEmpty() ? 0 : stops.GetCount()); ++i) {
    const RampColor stop = stops.Data()[i];
    const QRGB color = stop.color;
    std::uint64_t colorHash = 0;
    HashCombine(colorHash, color.red);
    HashCombine(colorHash, color.green);
    HashCombine(colorHash, color.blue);
    std::uint64_t stopHash = 0;
    HashCombine(stopHash, colorHash);
    HashCombine(stopHash, std::uint8_t{stop.interpolate});
    HashCombine(stopHash, double{stop.position});
    HashCombine(seed, stopHash);
  }
  return seed;
}

}  // namespace qel
