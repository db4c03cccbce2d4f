#include "qellibrary/geometry/spline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qellibrary/geometry/shapes.h"

namespace qel {
namespace {

using P = TPoint2d<double>;

std::vector<P> Smooth(const std::vector<P>& points, std::uint8_t mode, bool* result = nullptr) {
  std::vector<P> out;
  const Array<P> input(points.data(), std::int64_t(points.size()));
  const bool ok = Spline::Calculate(input, mode, [&](const P& p) { out.push_back(p); });
  if (result) *result = ok;
  return out;
}

// The pieces of a cubic curve, split where a joint point repeats.
std::vector<std::vector<P>> Pieces(const std::vector<P>& curve) {
  std::vector<std::vector<P>> pieces(1);
  for (std::size_t i = 0; i < curve.size(); ++i) {
    if (i > 0 && curve[i] == curve[i - 1]) pieces.emplace_back();
    pieces.back().push_back(curve[i]);
  }
  return pieces;
}

TEST(Spline, ShortInputsAndStraightModePassUnchanged) {
  const std::vector<P> three{{0, 0}, {5, 1}, {9, -3}};
  const std::vector<P> five{{0, 0}, {5, 1}, {9, -3}, {12, 4}, {20, 0}};
  for (std::uint8_t mode : {0, 1, 2, 7}) EXPECT_EQ(Smooth(three, mode), three) << int(mode);
  EXPECT_EQ(Smooth(five, Spline::kStraight), five);
  bool ok = false;
  EXPECT_TRUE(Smooth({}, 0, &ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(Smooth(five, 7, &ok).empty());
  EXPECT_FALSE(ok);
  // Called directly, an open cubic of three points has no end pieces to build and comes back as it is.
  std::vector<P> out;
  EXPECT_TRUE(Spline::CalculateMode0(three.data(), 3, [&](const P& p) { out.push_back(p); }));
  EXPECT_EQ(out, three);
}

TEST(Spline, StraightLineKeepsItsPointsAndTakesThreeSteps) {
  const std::vector<P> line{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  const std::vector<P> curve = Smooth(line, Spline::kCubic);
  const auto pieces = Pieces(curve);
  ASSERT_EQ(pieces.size(), 3u);
  for (const auto& piece : pieces) ASSERT_EQ(piece.size(), 4u);  // 3 steps: the first longer than 0.3
  EXPECT_EQ(pieces[0].front(), line[0]);
  EXPECT_EQ(pieces[0].back(), line[1]);
  EXPECT_EQ(pieces[2].back(), line[3]);
  for (const P& p : curve) EXPECT_NEAR(p.y, 0, 1e-15);
  EXPECT_NEAR(pieces[0][1].x, 1.0 / 3, 1e-15);
}

TEST(Spline, CubicPassesExactlyThroughEveryPoint) {
  std::vector<P> points;
  for (int i = 0; i < 12; ++i) points.push_back({500000 + 10.0 * i, 4000000 + 3 * std::sin(i * 0.4)});
  const auto pieces = Pieces(Smooth(points, Spline::kCubic));
  ASSERT_EQ(pieces.size(), points.size() - 1);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].front(), points[i]);
    EXPECT_EQ(pieces[i].back(), points[i + 1]);
    EXPECT_EQ(pieces[i].size(), 26u);
  }

  // Closed: from point 1 around to point 1.
  const std::vector<P> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const std::vector<P> closed = Smooth(square, Spline::kCubic);
  EXPECT_EQ(closed.front(), square[1]);
  EXPECT_EQ(closed.back(), square[1]);
}

TEST(Spline, QuadraticStaysInsideTheHullAndClosesAtTheFirstMidpoint) {
  const std::vector<P> points{{0, 0}, {10, 0}, {14, 8}, {6, 12}, {-2, 7}};
  const std::vector<P> curve = Smooth(points, Spline::kQuadratic);
  EXPECT_EQ(curve.front(), points.front());
  EXPECT_EQ(curve.back(), points.back());
  // The points form a convex polygon listed counter-clockwise.
  for (const P& p : curve)
    for (std::size_t i = 0; i < points.size(); ++i)
      EXPECT_GE(Cross(points[(i + 1) % points.size()] - points[i], p - points[i]), -1e-9);

  const std::vector<P> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};
  const std::vector<P> closed = Smooth(square, Spline::kQuadratic);
  EXPECT_EQ(closed.front(), (P{5, 0}));
  EXPECT_EQ(closed.back(), (P{5, 0}));
}

TEST(Spline, QuadraticCutsASpikeStraight) {
  // At (10, 0) the polyline turns back by more than 170 degrees.
  const std::vector<P> spike{{0, 0}, {10, 0}, {0, 0.5}, {-10, 0.5}};
  const std::vector<P> curve = Smooth(spike, Spline::kQuadratic);
  // Point 0, the two samples of the chord from (5, 0) to (5, 0.25), then the next arc and the last point.
  ASSERT_GE(curve.size(), 4u);
  EXPECT_EQ(curve[1], (P{5, 0}));
  EXPECT_EQ(curve[2], (P{5, 0.25}));
}

TEST(Spline, MiddlePieceLosesItsLoop) {
  // The middle piece of these points crosses itself when sampled (found by a search over small integers).
  const std::vector<P> points{{-27, 11}, {0, 0}, {10, 0}, {-23, -8}};
  const auto pieces = Pieces(Smooth(points, Spline::kCubic));
  ASSERT_EQ(pieces.size(), 3u);
  const std::vector<P>& middle = pieces[1];
  EXPECT_LT(middle.size(), 26u);
  EXPECT_EQ(middle.front(), points[1]);
  EXPECT_EQ(middle.back(), points[2]);
  for (std::size_t i = 1; i < middle.size(); ++i)
    for (std::size_t j = i + 2; j < middle.size(); ++j)
      EXPECT_FALSE(IntersectSegments2d(middle[i - 1], middle[i], middle[j - 1], middle[j])) << i << " " << j;
}

}  // namespace
}  // namespace qel
