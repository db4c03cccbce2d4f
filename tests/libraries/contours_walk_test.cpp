// The contour library's queries over an open file: the contour walk with its clipping to the selection, the
// point count and the crossings of a line with the index contours. The fixture is a set of concentric
// squares at survey coordinates, level k + 1 of half side 10 + 5 k, so every answer is known exactly.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "libraries/contours_support.h"

namespace contours {
namespace {

constexpr double kCx = 500000, kCy = 4000000;

double HalfSide(int level) { return 10 + 5.0 * level; }

double Length(const std::vector<Point>& p) {
  double sum = 0;
  for (std::size_t i = 1; i < p.size(); ++i) sum += std::hypot(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
  return sum;
}

/// Cuts segment a-b to the convex counter-clockwise polygon; false when nothing is left.
bool ClipToConvex(Point& a, Point& b, const std::vector<Point>& polygon) {
  double t0 = 0, t1 = 1;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point p = polygon[i], q = polygon[(i + 1) % polygon.size()];
    const double ex = q.x - p.x, ey = q.y - p.y;
    const double fa = ex * (a.y - p.y) - ey * (a.x - p.x);  // > 0 inside
    const double fb = ex * (b.y - p.y) - ey * (b.x - p.x);
    if (fa < 0 && fb < 0) return false;
    if (fa < 0) t0 = std::max(t0, fa / (fa - fb));
    if (fb < 0) t1 = std::min(t1, fa / (fa - fb));
  }
  if (t0 >= t1) return false;
  const Point a0 = a;
  a = {a0.x + (b.x - a0.x) * t0, a0.y + (b.y - a0.y) * t0};
  b = {a0.x + (b.x - a0.x) * t1, a0.y + (b.y - a0.y) * t1};
  return true;
}

bool InsideConvex(const Point& p, const std::vector<Point>& polygon, double tolerance) {
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross < -tolerance * std::hypot(b.x - a.x, b.y - a.y)) return false;
  }
  return true;
}

class ContoursWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelContours.so not built";
    dir = qel::test::TestFolder();
    id = lib.MakeLevels(dir / "squares.qctr", 10,
                        [](std::uint32_t k) { return Square(kCx, kCy, HalfSide(static_cast<int>(k))); });
    ASSERT_NE(id, kNoId);
    Delivered().clear();
  }
  void TearDown() override {
    if (lib.Loaded()) lib.close(static_cast<std::int32_t>(id));
  }
  bool Walk(std::vector<std::int32_t> levels, std::uint8_t mode = 2) {
    Delivered().clear();
    return lib.getContours(levels.data(), static_cast<std::int32_t>(levels.size()), mode, Collect, nullptr);
  }
  static std::vector<std::int32_t> AllLevels() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }

  Contours lib;
  fs::path dir;
  std::uint32_t id = kNoId;
};

TEST_F(ContoursWalkTest, TheWholeSelectionGivesEveryPerimeterAndThePointCount) {
  EXPECT_FALSE(Walk(AllLevels()));  // no selection before SelectQctrFile
  EXPECT_EQ(lib.pointCount(0), 0u);
  ASSERT_TRUE(lib.select(id));
  EXPECT_TRUE(Walk(AllLevels()));  // selected, but nothing chosen yet
  EXPECT_TRUE(Delivered().empty());

  ASSERT_TRUE(lib.setSelection(0, nullptr, 0, 0));
  ASSERT_TRUE(Walk({}));
  EXPECT_TRUE(Delivered().empty());
  ASSERT_TRUE(Walk(AllLevels()));
  std::map<int, double> lengths;
  std::uint64_t points = 0;
  for (const Piece& p : Delivered()) {
    lengths[p.level] += Length(p.points);
    points += p.points.size();
  }
  ASSERT_EQ(lengths.size(), 10u);
  for (const auto& [level, length] : lengths) EXPECT_NEAR(length, 8 * HalfSide(level), 1e-6) << level;
  EXPECT_EQ(lib.pointCount(0), points);
  EXPECT_EQ(lib.pointCount(-1), 0u);

  // Levels are walked per block in the order given.
  ASSERT_TRUE(Walk({9, 0}));
  bool sawOuterFirst = false;
  for (std::size_t i = 1; i < Delivered().size(); ++i)
    sawOuterFirst |= Delivered()[i - 1].level == 9 && Delivered()[i].level == 0;
  EXPECT_TRUE(sawOuterFirst || std::all_of(Delivered().begin(), Delivered().end(),
                                           [](const Piece& p) { return p.level == 9; }));

  // Smoothing passes a square's corner pieces through or rounds them, but stays near the square.
  ASSERT_TRUE(Walk({9}, 1));
  for (const Piece& p : Delivered())
    for (const Point& q : p.points)
      EXPECT_LE(std::max(std::fabs(q.x - kCx), std::fabs(q.y - kCy)), HalfSide(9) + 1e-6);
}

TEST_F(ContoursWalkTest, PiecesAndBlocksLargerThanTheHeaderSaysAreReadWhole) {
  ASSERT_TRUE(lib.select(id));
  ASSERT_TRUE(lib.setSelection(0, nullptr, 0, 0));
  ASSERT_TRUE(Walk(AllLevels()));
  const std::vector<Piece> expected = Delivered();
  EXPECT_FALSE(Walk(AllLevels(), 3));  // no such smoothing

  // The largest piece and the most pieces of a block, as the header states them, understated.
  std::string bytes = qel::test::ReadFile(dir / "squares.qctr");
  const std::uint32_t one = 1;
  std::memcpy(bytes.data() + 332, &one, 4);
  std::memcpy(bytes.data() + 336, &one, 4);
  WriteBytes(dir / "understated.qctr", bytes);
  const std::uint32_t other = lib.Open(dir / "understated.qctr");
  ASSERT_NE(other, kNoId);
  ASSERT_TRUE(lib.select(other));
  ASSERT_TRUE(lib.setSelection(0, nullptr, 0, 0));
  ASSERT_TRUE(Walk(AllLevels()));
  ASSERT_EQ(Delivered().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(Delivered()[i].level, expected[i].level);
    ASSERT_EQ(Delivered()[i].points.size(), expected[i].points.size());
    EXPECT_EQ(std::memcmp(Delivered()[i].points.data(), expected[i].points.data(),
                          expected[i].points.size() * sizeof(Point)),
              0);
  }
  lib.close(static_cast<std::int32_t>(other));
}

TEST_F(ContoursWalkTest, PiecesAreClippedAtTheNearestBoundaryOfTheSelectionAndTheRegion) {
  ASSERT_TRUE(lib.select(id));
  // A rotated square as selection and a triangle as region, both convex and counter-clockwise.
  const std::vector<Point> selection = {{kCx, kCy - 60}, {kCx + 45, kCy}, {kCx, kCy + 60}, {kCx - 45, kCy}};
  const std::vector<Point> region = {{kCx - 70, kCy - 52}, {kCx + 70, kCy - 52}, {kCx + 5, kCy + 70}};
  ASSERT_TRUE(lib.setSelection(2, selection.data(), 4, 0));
  ASSERT_TRUE(lib.applyRegion(id, region.data(), 3));
  ASSERT_TRUE(Walk(AllLevels()));

  std::map<int, double> lengths;
  for (const Piece& p : Delivered()) {
    lengths[p.level] += Length(p.points);
    const double r = HalfSide(p.level);
    for (std::size_t i = 0; i < p.points.size(); ++i) {
      const Point& q = p.points[i];
      ASSERT_TRUE(InsideConvex(q, selection, 1e-6) && InsideConvex(q, region, 1e-6)) << q.x << " " << q.y;
      if (i == 0) continue;
      // Each stretch runs along one side of its square: no line joins two stretches across a gap.
      const Point& a = p.points[i - 1];
      const bool alongX = std::fabs(std::fabs(a.y - kCy) - r) < 1e-6 && std::fabs(a.y - q.y) < 1e-6;
      const bool alongY = std::fabs(std::fabs(a.x - kCx) - r) < 1e-6 && std::fabs(a.x - q.x) < 1e-6;
      ASSERT_TRUE(alongX || alongY) << p.level << ": " << a.x << "," << a.y << " - " << q.x << "," << q.y;
    }
  }
  for (int level = 0; level < 10; ++level) {
    const std::vector<Point> square = Square(kCx, kCy, HalfSide(level));
    double expected = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      Point a = square[i], b = square[(i + 1) % 4];
      if (ClipToConvex(a, b, selection) && ClipToConvex(a, b, region))
        expected += std::hypot(b.x - a.x, b.y - a.y);
    }
    EXPECT_NEAR(lengths[level], expected, 1e-6) << level;
  }

  // Lifting the region leaves the selection alone.
  ASSERT_TRUE(lib.applyRegion(id, nullptr, 0));
  ASSERT_TRUE(Walk({0}));
  double inner = 0;
  for (const Piece& p : Delivered()) inner += Length(p.points);
  EXPECT_NEAR(inner, 8 * HalfSide(0), 1e-6);  // the innermost square lies inside the selection

  const std::vector<Point> away = {{0, 0}, {10, 0}, {10, 10}};
  EXPECT_FALSE(lib.setSelection(2, away.data(), 3, 0));
  EXPECT_FALSE(lib.setSelection(7, away.data(), 3, 0));
  EXPECT_FALSE(lib.applyRegion(id + 100, away.data(), 3));
}

TEST_F(ContoursWalkTest, EveryShapeKindSelectsAndTheAnswerSaysWhetherBlocksAreSelected) {
  ASSERT_TRUE(lib.select(id));
  // Far from the file. The crossing kinds and kinds without a shape test their own (empty) shapes, which
  // cut no block, so only their inverse selects.
  const std::vector<Point> away = {{0, 0}, {10, 0}, {10, 10}};
  struct Case {
    std::uint8_t kind, invert;
    bool selected;
  };
  const Case cases[] = {{0, 0, true},  {0, 1, false}, {2, 0, false},   {2, 1, true},
                        {3, 0, false}, {3, 1, true},  {4, 0, false},   {4, 1, true},
                        {6, 0, false}, {6, 1, true},  {255, 0, false}, {255, 1, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(lib.setSelection(c.kind, away.data(), 3, c.invert), c.selected) << int(c.kind) << int(c.invert);
    ASSERT_TRUE(Walk(AllLevels()));
    EXPECT_EQ(!Delivered().empty(), c.selected) << int(c.kind) << int(c.invert);
  }
}

TEST_F(ContoursWalkTest, ALineCrossesOnlyTheIndexContoursAtTheirExactPoints) {
  const double ray[4] = {kCx, kCy, kCx + 100, kCy + 30};
  std::uint64_t address = 1;
  std::uint32_t count = 7;
  EXPECT_FALSE(lib.crossedPoints(ray, &address, &count, nullptr));  // no current calculator
  EXPECT_EQ(count, 7u);
  ASSERT_TRUE(lib.select(id));
  ASSERT_TRUE(lib.crossedPoints(ray, &address, &count, nullptr));
  ASSERT_EQ(count, 2u);
  const auto* p = reinterpret_cast<const double*>(address);
  for (std::uint32_t i = 0; i < count; ++i) {
    const double z = p[3 * i + 2];
    ASSERT_TRUE(z == 5.0 || z == 10.0) << z;
    const double r = HalfSide(static_cast<int>(z) - 1);
    EXPECT_NEAR(p[3 * i], kCx + r, 1e-6);
    EXPECT_NEAR(p[3 * i + 1], kCy + 0.3 * r, 1e-6);
  }
  const double away[4] = {0, 0, 10, 10};
  ASSERT_TRUE(lib.crossedPoints(away, &address, &count, nullptr));
  EXPECT_EQ(count, 0u);
  auto cancel = [](std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
    return std::uint32_t{0};
  };
  count = 7;
  EXPECT_FALSE(lib.crossedPoints(ray, &address, &count, cancel));
  EXPECT_EQ(count, 7u);
  lib.close(static_cast<std::int32_t>(id));
  EXPECT_FALSE(lib.crossedPoints(ray, &address, &count, nullptr));
}

}  // namespace
}  // namespace contours
