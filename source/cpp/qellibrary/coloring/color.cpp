#include "qellibrary/coloring/color.h"

#include <cmath>

namespace qel {

namespace {
std::uint8_t ToChannel(float unit) {
  const float c = unit * 255.0f;
  if (c > 255.0f) return 255;
  if (!(c >= 0.0f)) return 0;
  return static_cast<std::uint8_t>(c);
}
}  // namespace

bool HsvToRgb(const QHSV& hsv, QRGB& rgb) {
  // A hue that is no finite number has no sector; subtracting 360 from it would never end.
  if (hsv.saturation < 0 || !std::isfinite(hsv.hue)) {
    rgb = FallbackColor;
    return false;
  }
  float hue = hsv.hue;
  // Subtracting turn by turn is exact for the hues of everyday use; far out it would run for ages.
  if (hue >= 360.0f * 1024) hue = std::fmod(hue, 360.0f);
  while (hue >= 360.0f) hue -= 360.0f;
  const double sixths = static_cast<double>(hue) / 60.0;
  const double whole = std::trunc(sixths);
  const float f = static_cast<float>(sixths - whole);
  // A negative hue is not wrapped and falls to the last sector.
  const int sector = whole >= 0 ? static_cast<int>(whole) : -1;
  const float s = hsv.saturation;
  const float v = hsv.value;
  const float p = (1.0f - s) * v;
  const float q = (1.0f - s * f) * v;
  const float t = (1.0f - (1.0f - f) * s) * v;
  float r, g, b;
  switch (sector) {
    case 0:
      r = v, g = t, b = p;
      break;
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    default:
      r = v, g = p, b = q;
      break;
  }
  rgb = QRGB(ToChannel(r), ToChannel(g), ToChannel(b));
  return true;
}

}  // namespace qel
