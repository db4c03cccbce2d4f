#pragma once
// The contour interval that suits a mesh: chosen from its height range, so that a hilly tile does not drown
// in hundreds of levels and a gentle one still shows its shape.

#include <cstdint>

namespace demo {

/// A row of the mesh library's interval table, as CalculateContours takes it.
struct ContourInterval {
  std::uint8_t row;  ///< The row index passed to CalculateContours.
  double minor;      ///< Height between neighbouring levels.
  double index;      ///< Height between index contours: five levels apart.
};

/// The most levels that a drawing of contours stays readable with.
inline constexpr int kMaxContourLevels = 60;

/// The finest interval of 0.2, 1, 2, 5, 10, 20 or 100 height units whose levels in [low, high) number at
/// most kMaxContourLevels; 100 when none does. Every fifth level of each is an index contour; the table's
/// rows of 0.5 and 50, whose index contours are every second and every fourth level, are never chosen. A
/// range that is empty, upside down or not finite gets the interval of 1.
ContourInterval ChooseContourInterval(double low, double high);

}  // namespace demo
