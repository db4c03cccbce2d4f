#pragma once
// The contour interval that suits a mesh: chosen from its height range, so that a hilly tile does not drown
// in hundreds of levels and a gentle one still shows its shape.

#include <cstdint>
#include <vector>

namespace demo {

/// The row for an interval coarser than the mesh library's table: its levels are cut one at a time.
inline constexpr std::uint8_t kNoRow = 0xFF;

/// An interval of the 1-2-5 series and the row of the mesh library's interval table that holds it.
struct ContourInterval {
  std::uint8_t row;  ///< The row index passed to CalculateContours, or kNoRow beyond the table (above 100).
  double minor;      ///< Height between neighbouring levels.
  double index;      ///< Height between index contours: the table's, or five levels beyond it.
};

/// The most levels that a drawing of contours stays readable with.
inline constexpr int kMaxContourLevels = 60;

/// The finest interval of the 1-2-5 series (0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, ... as
/// coarse as needed) whose levels in [low, high) number at most kMaxContourLevels, for any finite range. A
/// range that is empty, upside down or not finite gets the interval of 1.
ContourInterval ChooseContourInterval(double low, double high);

/// The multiples of the interval in [low, high), ascending, at most kMaxContourLevels of them: the levels a
/// host cuts one at a time when the interval lies beyond the table.
std::vector<double> LevelsOf(const ContourInterval& interval, double low, double high);

}  // namespace demo
