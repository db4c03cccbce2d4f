// The one-row texels through which viewers draw a ramp: one texel per step of a step ramp, else samples.

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/log/log.h"

namespace qel {

bool ColorRamp::MakeTexture(Array2dEmul<QRGB>& texels, const TMinMax<double>& range,
                            std::int32_t samples) const {
  const std::int32_t width = integerMode ? span : samples;
  if (width <= 0 || !texels.Create(TPoint2d<int>{width, 1})) return Fail(Site{integerMode ? 242u : 230u});
  for (std::int32_t i = 0; i < width; ++i) {
    // In integer mode texel i shows step i exactly; the last stop's own value maps to coordinate 1.0, which
    // the texture's clamping gives the last texel.
    const double value =
        integerMode ? static_cast<double>((integerPositions[0] + i) * static_cast<std::int64_t>(gcd)) / scale
                    : range.min + (static_cast<double>(i) / samples) * (range.max - range.min);
    texels.Data()[texels.GetIndex({i, 0})] = GetColor(value);
  }
  return true;
}

}  // namespace qel
