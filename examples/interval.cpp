#include "interval.h"

#include <array>
#include <cmath>

namespace demo {
namespace {

// The rows of the mesh library's interval table, 0.2 to 100, with their index contours.
constexpr std::array<ContourInterval, 9> kTable = {{{0, 0.2, 1},
                                                    {1, 0.5, 1},
                                                    {2, 1, 5},
                                                    {3, 2, 10},
                                                    {4, 5, 25},
                                                    {5, 10, 50},
                                                    {6, 20, 100},
                                                    {7, 50, 200},
                                                    {8, 100, 500}}};
constexpr ContourInterval kDefault = kTable[2];

/// The multiples of `interval` in [low, high); rounding may move a level that lies exactly on an end.
double LevelCount(double low, double high, double interval) {
  return std::ceil(high / interval) - std::ceil(low / interval);
}

}  // namespace

ContourInterval ChooseContourInterval(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) return kDefault;
  for (const ContourInterval& interval : kTable)
    if (LevelCount(low, high, interval.minor) <= kMaxContourLevels) return interval;
  // Beyond the table the series goes on as 2, 5 and 10 times each power of ten. Even the widest finite range
  // has at most 36 levels of 10^307, so the loop ends.
  for (int exponent = 2;; ++exponent)
    for (const double step : {2.0, 5.0, 10.0}) {
      // A power of ten from the library is correctly rounded; repeated multiplying drifts.
      const double minor = step * std::pow(10.0, exponent);
      if (LevelCount(low, high, minor) <= kMaxContourLevels) return {kNoRow, minor, 5 * minor};
    }
}

std::vector<double> LevelsOf(const ContourInterval& interval, double low, double high) {
  std::vector<double> levels;
  if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) return levels;
  const double first = std::ceil(low / interval.minor), end = std::ceil(high / interval.minor);
  // The cap keeps an interval too fine for the range from asking for more than a drawing shows.
  for (double k = first; k < end && levels.size() < kMaxContourLevels; ++k)
    levels.push_back(k * interval.minor);
  return levels;
}

}  // namespace demo
