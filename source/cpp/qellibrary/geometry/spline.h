#pragma once
// Smoothing of polylines in the plane into denser curves, handed point by point to a sink.
//
// Two curve kinds: a cubic curve through the points (the uniform Catmull-Rom curve, with end pieces of their
// own on open polylines) and a quadratic B-spline that cuts the corners, touching the legs at their
// midpoints. Each piece is sampled with the largest step count of 25, 20, 15, 10, 5, 3, 2 whose first step is
// longer than 0.3 units, or as its chord. A polyline whose last point repeats the first (squared distance
// below 1e-18) is closed. Joint points of the cubic curve are output twice (once as the end of a piece, once
// as the start of the next), and a closed cubic curve starts at point 1; callers store the points as they
// come.

#include <cstdint>
#include <functional>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"

namespace qel {

class Spline {
 public:
  /// Receives the curve's points in order.
  using Sink = std::function<void(const TPoint2d<double>&)>;

  static constexpr std::uint8_t kCubic = 0;      ///< Through the points.
  static constexpr std::uint8_t kQuadratic = 1;  ///< Cutting the corners.
  static constexpr std::uint8_t kStraight = 2;   ///< The points as they are.

  /// Smooths `points` with `mode`. An empty array gives true and no output; fewer than 4 points, or
  /// kStraight, are handed on unchanged. Another mode is logged and gives false with no output.
  static bool Calculate(const Array<TPoint2d<double>>& points, std::uint8_t mode, Sink sink);

  /// The cubic curve of `count` points at `points`. With fewer than 3 distinct points (after dropping the
  /// repeated last point of a closed polyline), and for an open polyline of 3, the points come back
  /// unchanged.
  static bool CalculateMode0(const TPoint2d<double>* points, std::int32_t count, Sink sink);
  /// The quadratic curve of `count` points; with fewer than 3 distinct points they come back unchanged. An
  /// open curve runs straight from the first point to the first leg's midpoint and from the last midpoint to
  /// the last point; where the polyline doubles back by more than 170 degrees the corner is cut straight.
  static bool CalculateMode1(const TPoint2d<double>* points, std::int32_t count, Sink sink);
};

}  // namespace qel
