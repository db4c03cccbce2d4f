#include "qelpcllib/service/contours/contourlevels.h"

#include <cmath>

#include <fmt/format.h>

#include "qellibrary/log/log.h"

namespace qpcd {

double MinorInterval(std::uint8_t scaleIndex) {
  if (scaleIndex > kMaxScaleIndex) return std::numeric_limits<double>::quiet_NaN();
  return ContourIntervals[ContourScalePairs[scaleIndex].minor];
}

double IndexInterval(std::uint8_t scaleIndex) {
  if (scaleIndex > kMaxScaleIndex) return std::numeric_limits<double>::quiet_NaN();
  return ContourIntervals[ContourScalePairs[scaleIndex].index];
}

namespace {

// Level k of interval d. Intervals below 1 are 1/5 and 1/2, so dividing by their whole reciprocal gives
// the correctly rounded value of k d (0.6, not 0.6000000000000001).
double LevelAt(std::int64_t k, double d) {
  if (d < 1) return static_cast<double>(k) / std::round(1 / d);
  return static_cast<double>(k) * d;
}

}  // namespace

bool MakeLevels(std::uint8_t scaleIndex, double minimum, double maximum, std::vector<double>& levels,
                std::uint64_t bytesPerLevel) {
  levels.clear();
  if (scaleIndex > kMaxScaleIndex) return qel::Fail("Scale index outside the table");
  if (!std::isfinite(minimum) || !std::isfinite(maximum)) return qel::Fail("Height range not finite");
  if (minimum >= 0 && maximum <= 0) return true;
  const double d = MinorInterval(scaleIndex);
  // Half of what is available: the run's other tables, the mesh blocks and the host share the rest.
  const std::uint64_t available = qel::GetAvailableMemory();
  const std::uint64_t budget = available / 2;
  auto refuse = [&](double count) {
    return qel::Fail(fmt::format(
        "{:.15g} contour levels of {} between {} and {} need {:.15g} bytes at {} bytes a level, beyond the "
        "budget of {} bytes, half of the {} bytes of memory available",
        count, d, minimum, maximum, count * static_cast<double>(bytesPerLevel), bytesPerLevel, budget,
        available));
  };
  // Beyond 2^53 steps the level numbers are no longer whole; no memory holds such a list anyway.
  if (std::abs(minimum / d) > 9.0e15 || std::abs(maximum / d) > 9.0e15)
    return refuse(std::floor((maximum - minimum) / d));
  std::int64_t first = static_cast<std::int64_t>(std::ceil(minimum / d)) - 1;
  std::int64_t last = static_cast<std::int64_t>(std::floor(maximum / d)) + 1;
  // The rounded quotients may be one off; the exact tests below settle each end.
  while (LevelAt(first, d) < minimum || (minimum < 0 && LevelAt(first, d) <= minimum)) ++first;
  while (LevelAt(last, d) >= maximum) --last;
  if (last < first) return true;
  const double count = static_cast<double>(last) - static_cast<double>(first) + 1;
  // In double: near 2^53 levels the bytes would pass the top of 64 bits.
  const double bytes = count * static_cast<double>(bytesPerLevel);
  if (!(bytes < static_cast<double>(budget))) return refuse(count);
  levels.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = first; k <= last; ++k) levels.push_back(LevelAt(k, d));
  return true;
}

bool LevelsToArray(const std::vector<double>& levels, qel::Array<double>& out) {
  out.Free();
  if (levels.empty()) return true;
  if (!out.Create(static_cast<std::int64_t>(levels.size()))) return false;
  std::copy(levels.begin(), levels.end(), out.begin());
  return true;
}

void EdgeLevelCrossing(double level, LevelCrossings& crossings, const qel::TPoint3d<double>& a,
                       const qel::TPoint3d<double>& b) {
  const bool crossed = (a.z < level && level <= b.z) || (b.z < level && level <= a.z);
  if (!crossed) return;
  const double t = (level - a.z) / (b.z - a.z);
  const qel::TPoint3d<double> p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, level};
  if (crossings.count < 2) crossings.points[crossings.count] = p;
  ++crossings.count;
}

}  // namespace qpcd
