#pragma once
// qtrp::QtplData: the point and triangle tables of a tri-polygon file, held in memory in full, with their
// bulk read and write and the removal of hidden triangles. Every triangle's point indices lie in [0, P):
// Load refuses a file that breaks this, and the removal keeps it.
//
// Colours are in memory order (red, green, blue) at all times outside Load and Save.

#include <cstdint>
#include <fstream>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qeltripolygon/service/qtplfile/qtplfilestructures.h"

namespace qtrp {

/// Minimum and maximum x, y, z of a set of points.
struct PointRange {
  qel::TPoint3d<double> min;
  qel::TPoint3d<double> max;
};

/// The range of no points: DBL_MAX minima, -DBL_MAX maxima.
PointRange EmptyPointRange();

class QtplData {
 public:
  /// Reads the header's counts of points and triangles from the current position. False, logged, for counts
  /// of 2^31 or more, tables that the rest of the file cannot hold, a failed read or a point index outside
  /// the point table; what was read then stays.
  bool Load(std::istream& stream, const QtplFileHeader& header);
  /// Writes all points, then all triangles, at the put position. The colours are back in memory order
  /// afterwards, whatever the outcome.
  bool Save(std::ostream& stream);
  /// Keeps the visible triangles and exactly the points that they use, in their order, renumbering the
  /// indices. `progress` may be null. After a cancel (logged "Cancel", false) or a refused allocation the
  /// tables are as before.
  bool RemoveHiddenTriangles(qel::RangeStackCallback* progress);
  void Clear();
  /// The range of the points; EmptyPointRange without points.
  PointRange CalculateRange() const;

  qel::Array<TriPolygonPoint>& GetPoints() { return points_; }
  const qel::Array<TriPolygonPoint>& GetPoints() const { return points_; }
  qel::Array<TriPolygon>& GetTriangles() { return triangles_; }
  const qel::Array<TriPolygon>& GetTriangles() const { return triangles_; }

 private:
  qel::Array<TriPolygonPoint> points_;
  qel::Array<TriPolygon> triangles_;
};

/// True when all three point indices lie in [0, pointCount).
inline bool HasValidIndices(const TriPolygon& t, std::int64_t pointCount) {
  const std::int32_t a = t.i0, b = t.i1, c = t.i2;
  return a >= 0 && b >= 0 && c >= 0 && a < pointCount && b < pointCount && c < pointCount;
}

}  // namespace qtrp
