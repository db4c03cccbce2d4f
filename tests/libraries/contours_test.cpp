// The contour library through its exports: making contour files from the host's routes, opening them, the
// registry of open files and the file's figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "libraries/contours_support.h"

namespace contours {
namespace {

class ContoursTest : public ContoursSuite {
 protected:
  /// Concentric squares at levels 1 to 10 around survey coordinates, level k of half side 10 + 5 k.
  std::vector<Route> Squares() const {
    std::vector<Route> routes;
    routes.reserve(10);
    for (std::uint32_t k = 0; k < 10; ++k) routes.push_back({Square(500000, 4000000, 10 + 5.0 * k), k, true});
    return routes;
  }
  static std::vector<double> Levels(int first, int count) {
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) v.push_back(first + i);
    return v;
  }
};

TEST_F(ContoursTest, MadeSquaresGiveAConsistentFileAndItsFigures) {
  const fs::path file = dir / "squares.qctr";
  ASSERT_TRUE(lib.Make(file, Levels(1, 10), Squares()));
  EXPECT_FALSE(fs::exists(dir / "squares_temp.tmp") && fs::file_size(dir / "squares_temp.tmp") == 0);

  const std::string bytes = qel::test::ReadFile(file);
  ASSERT_GE(bytes.size(), 448u);
  EXPECT_EQ(std::memcmp(bytes.data(), "qctr", 5), 0);
  EXPECT_EQ(At<std::uint8_t>(bytes, 72), 2);  // spacing 1: minor 1, index 5
  EXPECT_EQ(At<std::uint8_t>(bytes, 73), 0);
  EXPECT_EQ(At<std::uint64_t>(bytes, 368 + 9 * 8), bytes.size());
  const auto start = At<std::int64_t>(bytes, 312), end = At<std::int64_t>(bytes, 320);
  EXPECT_GT(start, 0);
  EXPECT_GE(end, start);

  ASSERT_EQ(lib.Open(file), 0u);
  QelContours::QctrConstants c{};
  ASSERT_TRUE(lib.constants(&c));
  EXPECT_EQ(c.wholeRouteCount, 10u);
  EXPECT_EQ(c.wholeRoutePoints, 40u);
  EXPECT_EQ(c.levelCount, 10);
  EXPECT_EQ(c.scaleIndex, 2);
  EXPECT_EQ(c.allLevelsIndex, 0);
  EXPECT_EQ(c.minimum[0], 500000 - 55.0);
  EXPECT_EQ(c.maximum[1], 4000000 + 55.0);
  EXPECT_EQ(c.minimum[2], 1.0);
  EXPECT_EQ(c.maximum[2], 10.0);
  EXPECT_EQ(c.makerValue, static_cast<std::uint64_t>(start));
  EXPECT_EQ(c.endTime, static_cast<std::uint64_t>(end));
  EXPECT_EQ(c.gridX, At<std::int32_t>(bytes, At<std::uint64_t>(bytes, 368 + 2 * 8)));
  EXPECT_EQ(c.blockMeters, At<double>(bytes, 344));
  EXPECT_GT(c.blocksWithData, 0u);
  EXPECT_LE(c.blocksWithData, static_cast<std::uint32_t>(c.gridX * c.gridY));
  // Every square is cut into at least one piece per block it passes, and never fewer than one.
  EXPECT_GE(c.blockRouteCount, 10u);
}

TEST_F(ContoursTest, TheLevelSpacingChoosesTheIntervalRow) {
  struct Case {
    std::vector<double> levels;
    int scale;  // -1: no row matches, and Finalize fails
  };
  const Case cases[] = {
      {{100, 110, 120}, 5}, {{0.5, 1.0, 1.5}, 1}, {{120, 110, 100}, 5},
      {{1.5, 1.0, 0.5}, 1}, {{10, 13}, -1},       {{7}, 2},
      {{2, 2.2, 2.6}, 0},   {{300, 400}, 8},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / "spacing.qctr";
    fs::remove(file);
    std::vector<Route> routes;
    routes.reserve(c.levels.size());
    for (std::uint32_t k = 0; k < c.levels.size(); ++k) routes.push_back({Square(10, 10, 1 + k), k, true});
    const bool made = lib.Make(file, c.levels, routes);
    EXPECT_EQ(made, c.scale >= 0) << c.levels[0];
    if (made) {
      EXPECT_EQ(At<std::uint8_t>(qel::test::ReadFile(file), 72), c.scale) << c.levels[0];
    }
  }
}

TEST_F(ContoursTest, ASingleLevelThatIsNoWholeNumberBecomesAnIndexContour) {
  for (const double level : {12.3, 12.0}) {
    const fs::path file = dir / "single.qctr";
    ASSERT_TRUE(lib.Make(file, {level}, {{Square(0, 0, 5), 0, true}}));
    const std::string bytes = qel::test::ReadFile(file);
    EXPECT_EQ(At<std::uint8_t>(bytes, 72), 2);
    EXPECT_EQ(At<std::uint8_t>(bytes, 73), level == 12.3 ? 1 : 0) << level;
    const std::uint32_t id = lib.Open(file);
    ASSERT_NE(id, kNoId);
    ASSERT_TRUE(lib.select(id));
    QelContours::QctrConstants c{};
    ASSERT_TRUE(lib.constants(&c));
    EXPECT_EQ(c.allLevelsIndex, level == 12.3 ? 1 : 0);
    EXPECT_TRUE(lib.close(static_cast<std::int32_t>(id)));
  }
}

TEST_F(ContoursTest, TheLengthRuleDropsShortRingsOnlyAndEmptyRoutesAddNothing) {
  QelContours::QctrCollectionParameters parameters{8, 0, 10, 0, 0, 180};
  const fs::path file = dir / "short.qctr";
  ASSERT_TRUE(lib.initialize(qel::test::Wide(file).c_str(), std::vector<double>{1, 2}.data(), 2, &parameters,
                             nullptr));
  const std::vector<Point> ring = Square(0, 0, 1);  // perimeter 8
  const std::vector<Point> open = {{0, 0}, {1, 0}};
  EXPECT_TRUE(lib.addRoute(ring.data(), 4, 0, 1));
  EXPECT_TRUE(lib.addRoute(open.data(), 2, 1, 0));
  EXPECT_TRUE(lib.addRoute(nullptr, 0, 0, 0));
  EXPECT_FALSE(lib.addRoute(open.data(), 2, 2, 0));  // no level 2
  EXPECT_FALSE(lib.addRoute(nullptr, 3, 0, 0));
  ASSERT_TRUE(lib.finalize(nullptr));
  const std::string bytes = qel::test::ReadFile(file);
  EXPECT_EQ(At<std::uint64_t>(bytes, 64), 1u);
  // The temporary file lies beside the target while the routes are collected, and goes with the finish.
  EXPECT_FALSE(fs::exists(dir / "short_temp.tmp"));
  ASSERT_TRUE(lib.initialize(qel::test::Wide(dir / "next.qctr").c_str(), nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(fs::exists(dir / "next_temp.tmp"));
  // Without levels the previous ones stay.
  ASSERT_TRUE(lib.addRoute(ring.data(), 4, 1, 1));
  ASSERT_TRUE(lib.finalize(nullptr));
  EXPECT_EQ(At<std::uint32_t>(qel::test::ReadFile(dir / "next.qctr"), 56), 2u);
}

TEST_F(ContoursTest, TheRegistryGivesIdsOnlyToOpenedFilesAndKeepsTheFirstCurrent) {
  const fs::path a = dir / "a.qctr", b = dir / "b.qctr";
  ASSERT_TRUE(lib.Make(a, Levels(1, 10), Squares()));
  ASSERT_TRUE(lib.Make(b, {5}, {{Square(0, 0, 3), 0, true}}));
  EXPECT_EQ(lib.Open(dir / "missing.qctr"), kNoId);
  EXPECT_EQ(lib.selectedId(), kNoId);
  QelContours::QctrConstants c{};
  EXPECT_FALSE(lib.constants(&c));

  EXPECT_EQ(lib.Open(a), 0u);
  EXPECT_EQ(lib.Open(b), 1u);
  EXPECT_EQ(lib.selectedId(), 0u);
  ASSERT_TRUE(lib.constants(&c));
  EXPECT_EQ(c.levelCount, 10);
  EXPECT_FALSE(lib.select(7));
  EXPECT_FALSE(lib.select(kNoId));
  EXPECT_EQ(lib.selectedId(), 0u);
  ASSERT_TRUE(lib.select(1));
  ASSERT_TRUE(lib.constants(&c));
  EXPECT_EQ(c.levelCount, 1);
  EXPECT_FALSE(lib.constants(nullptr));

  EXPECT_TRUE(lib.close(1));
  EXPECT_EQ(lib.selectedId(), kNoId);
  EXPECT_FALSE(lib.close(1));
  EXPECT_EQ(lib.Open(b), 2u);  // ids are never given twice; the first open into an empty slot is current
  EXPECT_EQ(lib.selectedId(), 2u);
}

TEST_F(ContoursTest, DamagedFilesAreRefused) {
  const fs::path good = dir / "good.qctr";
  ASSERT_TRUE(lib.Make(good, Levels(1, 10), Squares()));
  const std::string bytes = qel::test::ReadFile(good);
  auto with = [&](std::size_t offset, const void* value, std::size_t n) {
    std::string copy = bytes;
    std::memcpy(copy.data() + offset, value, n);
    return copy;
  };
  const std::uint8_t one = 1, nine = 9;
  const std::uint32_t zero = 0, huge = 0x7FFFFFFF;
  const std::uint64_t far = 1ull << 40;
  const std::uint64_t blockDetails = At<std::uint64_t>(bytes, 368 + 8 * 8);
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"version 1", with(5, &one, 1)},
      {"signature", with(0, "qctR", 4)},
      {"no zoom levels", with(8, &zero, 4)},
      {"no contour levels", with(56, &zero, 4)},
      {"scale index 9", with(72, &nine, 1)},
      {"too many whole routes", with(64, &far, 8)},
      {"too many levels", with(56, &huge, 4)},
      {"zoom grids far away", with(368 + 2 * 8, &far, 8)},
      {"cut in the header", bytes.substr(0, 300)},
      {"cut in the block details", bytes.substr(0, blockDetails + 8)},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // 400 levels whose block grids all point at the one grid of the only level with routes: every walk would
  // read that grid 400 times.
  const fs::path sparse = dir / "sparse.qctr";
  ASSERT_TRUE(lib.Make(sparse, Levels(1, 400), {{Square(500000, 4000000, 3), 0, true}}));
  std::string shared = qel::test::ReadFile(sparse);
  const std::uint64_t offsets = At<std::uint64_t>(shared, 368 + 7 * 8);
  for (std::size_t level = 1; level < 400; ++level)
    std::memcpy(shared.data() + offsets + 8 * level, shared.data() + offsets, 8);
  all.push_back({"every level on one block grid", shared});
  for (const Case& c : all) {
    const fs::path file = dir / "damaged.qctr";
    WriteBytes(file, c.content);
    EXPECT_EQ(lib.Open(file), kNoId) << c.what;
  }
  // The scale index is only looked up while not every level is an index contour.
  std::string allIndex = with(72, &nine, 1);
  allIndex[73] = 1;
  WriteBytes(dir / "allindex.qctr", allIndex);
  EXPECT_EQ(lib.Open(dir / "allindex.qctr"), 0u);
  EXPECT_EQ(lib.Open(sparse), 1u);
}

/// The level-0 block grid of a contour file, from its header: lines at origin + k * side.
struct BlockGrid {
  double x0 = 0, y0 = 0, side = 0;
  std::int32_t x = 0, y = 0;
  friend bool operator==(const BlockGrid&, const BlockGrid&) = default;
};
BlockGrid GridOf(const std::string& bytes) {
  const auto zooms = At<std::uint64_t>(bytes, 368 + 2 * 8);
  return {At<double>(bytes, 16) - At<double>(bytes, 352), At<double>(bytes, 24) - At<double>(bytes, 360),
          At<double>(bytes, 344), At<std::int32_t>(bytes, zooms), At<std::int32_t>(bytes, zooms + 4)};
}

TEST_F(ContoursTest, RoutesThatStartOnBlockBordersAreCutIntoTheBlocksTheyEnter) {
  // Each test route, on its own level, starts on an inner grid line (vertical, horizontal or both) and is
  // short enough to stay in the blocks around its start: every open route is one piece of its own two
  // points whichever way it heads; a triangle heading down to the left is cut only where it crosses a line.
  struct Start {
    int vertical, horizontal;  // on the line of that axis
  };
  const Start starts[] = {{1, 0}, {0, 1}, {1, 1}};
  struct Expected {
    std::size_t pieces, points;
  };
  const Expected triangle[] = {{2, 6}, {1, 4}, {2, 6}};
  for (const Point centre : {Point{1000, 2000}, Point{500000, 4000000}, Point{32500000, 4000000}}) {
    std::vector<Route> frame;
    frame.reserve(20);
    for (int k = 0; k < 20; ++k) frame.push_back({DenseSquare(centre.x, centre.y, 20 + 10.0 * k), 0, true});
    // The test routes move the grid a little; they follow it until it stays.
    const fs::path file = dir / "borders.qctr";
    std::vector<Route> routes;
    std::vector<double> levels = {1};
    ASSERT_TRUE(lib.Make(file, levels, frame));
    BlockGrid grid = GridOf(qel::test::ReadFile(file));
    bool steady = false;
    for (int round = 0; round < 8 && !steady; ++round) {
      ASSERT_GE(std::min(grid.x, grid.y), 2) << "the grid needs inner lines";
      const int kx = grid.x / 2, ky = grid.y / 2;
      const double d = grid.side / 8;
      routes = frame;
      levels = {1};
      auto add = [&](std::vector<Point> points, bool closed) {
        routes.push_back({std::move(points), static_cast<std::uint32_t>(levels.size()), closed});
        levels.push_back(static_cast<double>(levels.size()) + 1);
      };
      for (const Start& s : starts) {
        const Point p{grid.x0 + (kx + (s.vertical ? 0 : 0.5)) * grid.side,
                      grid.y0 + (ky + (s.horizontal ? 0 : 0.5)) * grid.side};
        for (int dx = -1; dx <= 1; ++dx)
          for (int dy = -1; dy <= 1; ++dy)
            if (dx || dy) add({p, {p.x + dx * d, p.y + dy * d}}, false);
        add({p, {p.x - d, p.y - d / 2}, {p.x + d, p.y - d / 2}}, true);
      }
      ASSERT_TRUE(lib.Make(file, levels, routes));
      const BlockGrid made = GridOf(qel::test::ReadFile(file));
      steady = made == grid;
      grid = made;
    }
    ASSERT_TRUE(steady) << centre.x;

    const std::uint32_t id = lib.Open(file);
    ASSERT_NE(id, kNoId);
    ASSERT_TRUE(lib.select(id));
    ASSERT_TRUE(lib.setSelection(0, nullptr, 0, 0));
    std::vector<std::int32_t> all(levels.size());
    for (std::size_t l = 0; l < all.size(); ++l) all[l] = static_cast<std::int32_t>(l);
    Delivered().clear();
    ASSERT_TRUE(lib.getContours(all.data(), static_cast<std::int32_t>(all.size()), 2, Collect, nullptr));
    std::vector<std::vector<Piece>> byLevel(levels.size());
    std::uint64_t points = 0;  // the frame's as delivered, the test routes' as expected
    for (const Piece& p : Delivered()) {
      byLevel[static_cast<std::size_t>(p.level)].push_back(p);
      if (p.level == 0) points += p.points.size();
      EXPECT_GE(p.points.size(), 2u) << centre.x << " level " << p.level;
    }
    for (std::size_t r = frame.size(); r < routes.size(); ++r) {
      const Route& route = routes[r];
      const std::vector<Piece>& pieces = byLevel[route.level];
      std::size_t count = 0;
      for (const Piece& p : pieces) count += p.points.size();
      const std::size_t start = (route.level - 1) / 9;
      const Expected expected = route.closed ? triangle[start] : Expected{1, 2};
      points += expected.points;
      EXPECT_EQ(pieces.size(), expected.pieces) << centre.x << " level " << route.level;
      EXPECT_EQ(count, expected.points) << centre.x << " level " << route.level;
      if (!route.closed && pieces.size() == 1 && pieces[0].points.size() == 2) {
        for (int i = 0; i < 2; ++i)
          EXPECT_TRUE(pieces[0].points[i].x == route.points[i].x &&
                      pieces[0].points[i].y == route.points[i].y)
              << centre.x << " level " << route.level << " point " << i;
      }
    }
    EXPECT_EQ(lib.pointCount(0), points) << centre.x;
    EXPECT_TRUE(lib.close(static_cast<std::int32_t>(id)));
  }
}

}  // namespace
}  // namespace contours
