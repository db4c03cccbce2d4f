#pragma once
// qel::MakePointArray: an array of plane points from the points given, in their order, such as the corners
// of a quadrangle:
//
//   const qel::Array<qel::TPoint2d<double>> corners = qel::MakePointArray(a, b, c, d);
//   if (corners.IsEmpty()) return false;   // refused by the memory check (reported)
//
// The count is the number of points given, so it cannot disagree with them.

#include <array>
#include <concepts>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"

namespace qel {

/// The points in argument order; empty when the memory check refuses the array (reported as for any array)
/// or when no point is given.
template <std::convertible_to<TPoint2d<double>>... Points>
Array<TPoint2d<double>> MakePointArray(const Points&... points) {
  const std::array<TPoint2d<double>, sizeof...(Points)> given{TPoint2d<double>(points)...};
  return Array<TPoint2d<double>>(given.data(), static_cast<std::int64_t>(given.size()));
}

}  // namespace qel
