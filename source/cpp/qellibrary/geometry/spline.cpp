#include "qellibrary/geometry/spline.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qel {

namespace {

using Point = TPoint2d<double>;

// Step counts, largest first; the last one is the chord.
constexpr int kStepCounts[] = {25, 20, 15, 10, 5, 3, 2, 1};
constexpr int kStepKinds = 8;
constexpr int kMaxSteps = 25;
// The first step of a piece must be longer than 0.3 units.
constexpr double kMinFirstStepSquared = 0.09;

// Per step count, n + 1 rows of one weight per control point.
template <int Controls>
struct WeightTable {
  int steps = 0;
  std::vector<std::array<double, Controls>> rows;
};

template <int Controls>
using WeightSet = std::array<WeightTable<Controls>, kStepKinds>;

template <int Controls, typename Weights>
WeightSet<Controls> Tabulate(Weights weights) {
  WeightSet<Controls> set;
  for (int k = 0; k < kStepKinds; ++k) {
    const int n = kStepCounts[k];
    set[k].steps = n;
    for (int i = 0; i <= n; ++i) set[k].rows.push_back(weights(double(i) / n));
  }
  return set;
}

// The cubic polynomials give weights such as 0.9999999999999998 at t = 1; the ends are set exact so that the
// curve passes through its points bit for bit.
WeightSet<4> TabulateCubic(std::array<double, 4> (*weights)(double), int startPoint) {
  WeightSet<4> set = Tabulate<4>(weights);
  for (WeightTable<4>& table : set) {
    table.rows.front() = {0, 0, 0, 0};
    table.rows.front()[startPoint] = 1;
    table.rows.back() = {0, 0, 0, 0};
    table.rows.back()[startPoint + 1] = 1;
  }
  return set;
}

std::array<double, 4> MiddleWeights(double t) {
  const double t2 = t * t, t3 = t2 * t;
  return {-t / 2 + t2 - t3 / 2, 1 - 5 * t2 / 2 + 3 * t3 / 2, t / 2 + 2 * t2 - 3 * t3 / 2, -t2 / 2 + t3 / 2};
}
std::array<double, 4> StartWeights(double t) {
  const double t2 = t * t, t3 = t2 * t;
  return {1 - 8 * t / 5 + 7 * t2 / 10 - t3 / 10, 23 * t / 10 - 8 * t2 / 5 + 3 * t3 / 10,
          -4 * t / 5 + 11 * t2 / 10 - 3 * t3 / 10, t / 10 - t2 / 5 + t3 / 10};
}
std::array<double, 4> EndWeights(double t) {
  const double t2 = t * t, t3 = t2 * t;
  return {t2 / 10 - t3 / 10, -t / 2 + t2 / 5 + 3 * t3 / 10, 1 - 7 * t2 / 10 - 3 * t3 / 10,
          t / 2 + 2 * t2 / 5 + t3 / 10};
}
std::array<double, 3> QuadraticWeights(double t) {
  return {(1 - t) * (1 - t) / 2, (1 - t) * t + 0.5, t * t / 2};
}

struct CubicTables {
  WeightSet<4> start, middle, end;
};

// Built once per process on first use (other callers wait), read only afterwards.
const CubicTables& Cubic() {
  static const CubicTables tables{TabulateCubic(StartWeights, 0), TabulateCubic(MiddleWeights, 1),
                                  TabulateCubic(EndWeights, 2)};
  return tables;
}
const WeightSet<3>& Quadratic() {
  static const WeightSet<3> table = Tabulate<3>(QuadraticWeights);
  return table;
}

template <int Controls>
Point Evaluate(const std::array<double, Controls>& w, const std::array<Point, Controls>& window) {
  Point p{0, 0};
  for (int k = 0; k < Controls; ++k) {
    p.x += w[k] * window[k].x;
    p.y += w[k] * window[k].y;
  }
  return p;
}

// The largest step count whose first step is longer than 0.3, found from the first two rows of each table.
template <int Controls>
const WeightTable<Controls>& ChooseSteps(const WeightSet<Controls>& set,
                                         const std::array<Point, Controls>& window) {
  for (int k = 0; k + 1 < kStepKinds; ++k) {
    const auto& rows = set[k].rows;
    if (SquaredDistance(Evaluate<Controls>(rows[0], window), Evaluate<Controls>(rows[1], window)) >
        kMinFirstStepSquared)
      return set[k];
  }
  return set[kStepKinds - 1];
}

// The quadratic piece at B is cut straight, as its chord, where the polyline doubles back by more than 170
// degrees: the arc would otherwise swing out around the spike.
const WeightTable<3>& ChooseStepsQuadratic(const std::array<Point, 3>& w) {
  const double a1 = DirectionAngleDegrees(w[2].x - w[1].x, w[2].y - w[1].y);
  const double a2 = DirectionAngleDegrees(w[1].x - w[0].x, w[1].y - w[0].y);
  double d = a1 - a2;
  while (d < 0) d += 360;
  while (d >= 360) d -= 360;
  if (std::fabs(180 - d) / 2 < 5) return Quadratic()[kStepKinds - 1];
  return ChooseSteps<3>(Quadratic(), w);
}

// Samples of one piece, at most kMaxSteps + 1 of them.
struct Samples {
  std::array<Point, kMaxSteps + 2> p;
  int count = 0;
};

template <int Controls>
Samples Sample(const WeightTable<Controls>& table, const std::array<Point, Controls>& window) {
  Samples s;
  for (const auto& row : table.rows) s.p[s.count++] = Evaluate<Controls>(row, window);
  return s;
}

// Cuts out the first small loop of a piece: the first pair of non-adjacent sampling segments that cross (and
// are not parallel) is joined at the crossing of their lines, dropping the samples in between.
void RemoveLoop(Samples& s) {
  if (s.count < 3) return;
  const int n = s.count - 1;
  for (int i = 1; i <= n; ++i)
    for (int j = i + 2; j <= n; ++j) {
      const Point& a0 = s.p[i - 1];
      const Point& a1 = s.p[i];
      const Point& b0 = s.p[j - 1];
      const Point& b1 = s.p[j];
      if (!SegmentsIntersect(a0, a1, b0, b1)) continue;
      const Point da = a1 - a0, db = b1 - b0;
      const double cross = Cross(da, db);
      if (!(std::fabs(cross) > 1e-9)) continue;
      const double t = Cross(b0 - a0, db) / cross;
      s.p[i] = a0 + da * t;
      int out = i + 1;
      for (int k = j; k <= n; ++k) s.p[out++] = s.p[k];
      s.count = out;
      return;
    }
}

void Emit(const Samples& s, const Spline::Sink& sink) {
  for (int i = 0; i < s.count; ++i) sink(s.p[i]);
}

// Drops the repeated last point of a closed polyline; returns the number of distinct points.
std::int32_t DistinctCount(const Point* points, std::int32_t count, bool& closed) {
  closed = count > 1 && SquaredDistance(points[0], points[count - 1]) < 1e-18;
  return closed ? count - 1 : count;
}

}  // namespace

bool Spline::Calculate(const Array<TPoint2d<double>>& points, std::uint8_t mode, Sink sink) {
  if (points.IsEmpty()) return true;
  const std::int64_t count = points.GetCount();
  if (count < 4 || mode == kStraight) {
    for (const Point& p : points) sink(p);
    return true;
  }
  // Longer lines than a 32-bit count are no polyline of this system; refuse rather than cut them short.
  if (count > std::numeric_limits<std::int32_t>::max()) return Fail("too many points");
  if (mode == kCubic) return CalculateMode0(points.Data(), std::int32_t(count), std::move(sink));
  if (mode == kQuadratic) return CalculateMode1(points.Data(), std::int32_t(count), std::move(sink));
  return Fail(Site{89});
}

bool Spline::CalculateMode0(const TPoint2d<double>* points, std::int32_t count, Sink sink) {
  if (count <= 0) return true;
  bool closed = false;
  const std::int32_t m = DistinctCount(points, count, closed);
  // An open cubic curve needs four points for its end pieces.
  if (m < 3 || (!closed && m < 4)) {
    for (std::int32_t i = 0; i < m; ++i) sink(points[i]);
    return true;
  }
  const CubicTables& tables = Cubic();
  auto window = [&](std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return std::array<Point, 4>{points[a], points[b], points[c], points[d]};
  };
  auto piece = [&](const WeightSet<4>& set, const std::array<Point, 4>& w, bool removeLoop) {
    Samples s = Sample<4>(ChooseSteps<4>(set, w), w);
    if (removeLoop) RemoveLoop(s);
    Emit(s, sink);
  };
  if (!closed) piece(tables.start, window(0, 1, 2, 3), false);
  for (std::int32_t i = 0; i + 3 < m; ++i) piece(tables.middle, window(i, i + 1, i + 2, i + 3), true);
  if (closed) {
    piece(tables.middle, window(m - 3, m - 2, m - 1, 0), false);
    piece(tables.middle, window(m - 2, m - 1, 0, 1), false);
    piece(tables.middle, window(m - 1, 0, 1, 2), false);
  } else {
    piece(tables.end, window(m - 4, m - 3, m - 2, m - 1), false);
  }
  return true;
}

bool Spline::CalculateMode1(const TPoint2d<double>* points, std::int32_t count, Sink sink) {
  if (count <= 0) return true;
  bool closed = false;
  const std::int32_t m = DistinctCount(points, count, closed);
  if (m < 3) {
    for (std::int32_t i = 0; i < m; ++i) sink(points[i]);
    return true;
  }
  auto piece = [&](const std::array<Point, 3>& w) { Emit(Sample<3>(ChooseStepsQuadratic(w), w), sink); };
  if (!closed) {
    sink(points[0]);
    for (std::int32_t i = 0; i + 2 < m; ++i) piece({points[i], points[i + 1], points[i + 2]});
    sink(points[m - 1]);
    return true;
  }
  const Point mid{(points[0].x + points[1].x) / 2, (points[0].y + points[1].y) / 2};
  sink(mid);
  for (std::int32_t i = 0; i < m; ++i) {
    std::array<Point, 3> w;
    if (i == m - 1)
      w = {points[i], points[0], mid};
    else if (i == m - 2)
      w = {points[i], points[i + 1], points[0]};
    else
      w = {points[i], points[i + 1], points[i + 2]};
    if (i == 0) w[0] = mid;
    piece(w);
  }
  sink(mid);
  return true;
}

}  // namespace qel
