#pragma once
// Where the blocks of a block-organised file lie in the plane. Every level shares one origin; a block of
// level l is P x distCoeff x s(l) wide, s(0) = s(1) = 1 and s(l) = 2^(l-1) above. The detail grid is
// centred on the XY range of the points. Writers that sort points into blocks and readers that place blocks
// both go through this one value, so that they round alike: a position maps to the block whose origin,
// computed exactly as BlockOrigin computes it, lies at or left of it.
//
// Header-only, so that every library can place blocks without linking the point-cloud layer.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "qellibrary/geometry/point.h"

namespace qpcd {

/// 1 for levels 0 and 1, then doubling: 1 << (level - 1) with the shift clamped to 0..31.
inline int LevelScale(int level) {
  int shift = level - 1;
  if (shift < 0) shift = 0;
  if (shift > 31) shift = 31;
  return static_cast<int>(static_cast<std::uint32_t>(1) << shift);
}

/// A double floored and converted to int without overflow; NaN gives INT_MIN, which lies outside every grid.
inline int SaturatedFloorToInt(double v) {
  if (!(v == v)) return std::numeric_limits<int>::min();
  v = std::floor(v);
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}
inline int SaturatedCeilToInt(double v) {
  if (!(v == v)) return std::numeric_limits<int>::min();
  return SaturatedFloorToInt(std::ceil(v));
}

struct BlockGrid {
  qel::TPoint2d<double> rangeMin;  ///< Minimum of the points' XY range.
  qel::TPoint2d<double> offset;    ///< Half of what the detail grid exceeds the XY range by, per axis.
  std::vector<double> meters;      ///< Block side per level.

  /// The grid of a file with `levels` levels, detail grid `base`, cell edge `distCoeff` and P cells a side.
  static BlockGrid Make(const qel::TMinMax2d<double>& xyRange, qel::TPoint2d<int> base, double distCoeff,
                        int pixelSize, int levels) {
    BlockGrid g;
    g.rangeMin = xyRange.min;
    const double side = static_cast<double>(pixelSize) * distCoeff;
    g.offset = {(base.x * side - (xyRange.max.x - xyRange.min.x)) / 2,
                (base.y * side - (xyRange.max.y - xyRange.min.y)) / 2};
    for (int l = 0; l < levels; ++l) {
      const double scale = l == 0 ? 1.0 : std::ldexp(1.0, l - 1);
      g.meters.push_back(scale * distCoeff * static_cast<double>(pixelSize));
    }
    return g;
  }

  double Meters(int level) const {
    return level >= 0 && level < static_cast<int>(meters.size()) ? meters[level] : 0.0;
  }

  /// Lower-left corner of block (x, y) of the level.
  qel::TPoint2d<double> BlockOrigin(int level, qel::TPoint2d<int> block) const {
    const double m = Meters(level);
    return {block.x * m + rangeMin.x - offset.x, block.y * m + rangeMin.y - offset.y};
  }

  /// The block whose half-open footprint holds p; not clamped to the grid.
  qel::TPoint2d<int> BlockIndex(int level, qel::TPoint2d<double> p) const {
    const double m = Meters(level);
    return {AxisIndex(p.x, m, rangeMin.x, offset.x), AxisIndex(p.y, m, rangeMin.y, offset.y)};
  }

 private:
  static int AxisIndex(double p, double m, double min, double offset) {
    int i = SaturatedFloorToInt((p - min + offset) / m);
    if (i == std::numeric_limits<int>::min() || i == std::numeric_limits<int>::max()) return i;
    // The quotient may round across a border; settle it against the origins themselves.
    if ((i + 1.0) * m + min - offset <= p) return i + 1;
    if (i * m + min - offset > p) return i - 1;
    return i;
  }
};

}  // namespace qpcd
