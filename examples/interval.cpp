#include "interval.h"

#include <array>
#include <cmath>

namespace demo {
namespace {

// The rows of the interval table whose index contours lie five levels apart.
constexpr std::array<ContourInterval, 7> kIntervals = {
    {{0, 0.2, 1}, {2, 1, 5}, {3, 2, 10}, {4, 5, 25}, {5, 10, 50}, {6, 20, 100}, {8, 100, 500}}};
constexpr ContourInterval kDefault = kIntervals[1];

/// The multiples of `interval` in [low, high); rounding may move a level that lies exactly on an end.
double LevelCount(double low, double high, double interval) {
  return std::ceil(high / interval) - std::ceil(low / interval);
}

}  // namespace

ContourInterval ChooseContourInterval(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) return kDefault;
  for (const ContourInterval& interval : kIntervals)
    if (LevelCount(low, high, interval.minor) <= kMaxContourLevels) return interval;
  return kIntervals.back();
}

}  // namespace demo
