/*
 * Sorts a file's contour levels into minor and index contours by testing their heights against the
 * intervals of the file's scale. MakeLevelLists does this for each zoom level and then thins the
 * lists, while IndexLevels applies the unstretched index interval alone. When the header's
 * levelMode is not 0, both skip the height test and take every level.
 */
#include "qelcontours/classes/qctrlevels.h"

#include <algorithm>
#include <cmath>

#include "qelpcllib/service/contours/contourlevels.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"

namespace qpcd {

bool IsMultipleOf(double height, double interval) {
  // The tolerance applies to the quotient, so 0.3 / 0.1, which falls just short of 3 in doubles,
  // still counts. Height 0 is a multiple of any nonzero interval.
  const double q = height / interval;
  return std::fabs(q - std::round(q)) <= 1e-9;
}

LevelLists MakeLevelLists(const qpcd::QctrFile& file, int zoomOffset) {
  LevelLists lists;
  const int zooms = file.GetZoomsCount();
  const qel::Array<double>& heights = file.GetLevelValues();
  const int levelCount = static_cast<int>(heights.GetCount());
  // Sized before the early return, so ZoomCount is right in both modes.
  for (auto& row : lists.rows) row.assign(static_cast<std::size_t>(std::max(zooms, 0)), {});
  if (file.GetHeader().levelMode != 0) {
    for (auto& list : lists.rows[1])
      for (int l = 0; l < levelCount; ++l) list.push_back(l);
    return lists;
  }
  const std::uint8_t scale = file.GetHeader().scaleIndex;
  const double minor = qpcd::MinorInterval(scale), index = qpcd::IndexInterval(scale);
  for (int z = 0; z < zooms; ++z) {
    const int s = std::clamp(std::clamp(zoomOffset + z, 0, zooms), 0, 31);
    // With a minor interval of 1, an index interval of 5 and s = 1, the stretched values are 2 and
    // 10: height 10 becomes an index contour, 4 a minor one, and 5 is not shown.
    const double stretch = std::ldexp(1.0, s);
    for (int l = 0; l < levelCount; ++l) {
      const double h = heights[l];
      if (IsMultipleOf(h, stretch * index))
        lists.rows[1][static_cast<std::size_t>(z)].push_back(l);
      else if (IsMultipleOf(h, stretch * minor))
        lists.rows[0][static_cast<std::size_t>(z)].push_back(l);
    }
  }
  // A level stays only in the coarsest list of its own row.
  for (auto& row : lists.rows)
    for (int z = 0; z + 1 < zooms; ++z)
      row[static_cast<std::size_t>(z)].remove_if([&](int l) {
        // With an index interval of 5, no offset and three zooms, height 20 first stands in all
        // three index lists and stays only in the last.
        for (int coarser = z + 1; coarser < zooms; ++coarser) {
          const auto& list = row[static_cast<std::size_t>(coarser)];
          if (std::find(list.begin(), list.end(), l) != list.end()) return true;
        }
        return false;
      });
  return lists;
}

std::list<int> IndexLevels(const qpcd::QctrFile& file) {
  std::list<int> levels;
  const qel::Array<double>& heights = file.GetLevelValues();
  const bool all = file.GetHeader().levelMode != 0;
  const double index = all ? 0.0 : qpcd::IndexInterval(file.GetHeader().scaleIndex);
  for (int l = 0; l < static_cast<int>(heights.GetCount()); ++l)
    if (all || IsMultipleOf(heights[l], index)) levels.push_back(l);
  return levels;
}

}  // namespace qpcd
