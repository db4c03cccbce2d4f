#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <vector>

#include "platform/platform.h"
#include "qelpcllib/service/qpcdfile/zoomlevelscalculator.h"
#include "support/headlessgl.h"
#include "support/support.h"
#include "viewlayer_support.h"

namespace qpcd {
namespace {

using test::LevelFile;
using test::SavePng;

/// Every block selected, level-0 cell values all `value`.
struct Visible {
  explicit Visible(const IDataFile& file, double value = 0) {
    selection.SelectAll(file, 0, SelectValue::Inside);
    values.Create(file.GetZoomSizes()[0]);
    values.Fill(value);
  }
  Selection selection;
  qel::Array2d<double> values;
};

constexpr int kMostNegative = std::numeric_limits<int>::min();
const qel::TPoint3d<double> kOrigin{500000, 4000000, 0};

int TotalUsed(const ZoomLevelsCalculator& z) {
  int sum = 0;
  for (int l = 0; l < z.used.GetCount(); ++l) sum += z.used[l];
  return sum;
}

TEST(ZoomLevelsCalculator, FirstLevelFromDistancesAndLevels) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    bool distances;
    double scale;
    int level;
  };
  // distCoeff 1, bps 128: r = 103750 / 128 / d, so d = 103750 / 128 gives r = 1 and level 0, twice that 1.
  const double d0 = 103750.0 / 128;
  for (const Case& c :
       {Case{2.2, false, 1, 3}, Case{-0.5, false, 1, 0}, Case{4.0, false, 1, 4},
        Case{nan, false, 1, kMostNegative}, Case{inf, false, 1, std::numeric_limits<int>::max()},
        Case{-1e300, false, 1, kMostNegative}, Case{0, true, 1, kMostNegative},
        Case{-5, true, 1, kMostNegative}, Case{nan, true, 1, kMostNegative}, Case{d0, true, 1, 0},
        Case{2 * d0, true, 1, 1}, Case{3 * d0, true, 1, 2}, Case{2 * d0, true, 2, 0},
        Case{d0 / 32, true, 1, -5}, Case{inf, true, 1, kMostNegative}}) {
    EXPECT_EQ(ZoomLevelsCalculator::FirstLevel(c.value, c.distances, 1.0, c.scale, 128), c.level)
        << c.value << " distances " << c.distances;
  }
}

TEST(ZoomLevelsCalculator, CostsGoToTheLowerLeftCellOfEachBlock) {
  LevelFile file(4);
  file.lengths[{2, 1, 2}] = 4096;
  file.lengths[{3, 0, 1}] = 17;  // level 3 covers 4 x 4 cells: ceil(17 / 16) = 2 at cell (0, 4)
  file.lengths[{0, 3, 3}] = 0;   // a missing detail block costs nothing
  const ZoomLevelsCalculator z(file, nullptr, nullptr, 0);
  ASSERT_TRUE(z.HasTables());
  EXPECT_EQ(z.counts(2, 2, 4), 1024);
  EXPECT_EQ(z.counts(2, 3, 4), 0);
  EXPECT_EQ(z.counts(2, 2, 5), 0);
  EXPECT_EQ(z.counts(3, 0, 4), 2);
  EXPECT_EQ(z.counts(3, 1, 4), 0);
  EXPECT_EQ(z.counts(0, 3, 3), 0);
  EXPECT_EQ(z.counts(0, 3, 4), 1);
  EXPECT_EQ(z.counts(1, 7, 7), 1);
}

TEST(ZoomLevelsCalculator, VisibleCellsKeepTheirClampedLevelsWithoutLimit) {
  LevelFile file(4);
  ViewLayerParameters parameters;
  ZoomLevelsCalculator z(file, &parameters, nullptr, 0);
  Visible v(file);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) v.values.At(x, y) = x - 2.5;  // levels -2 .. 5
  // Column 7 leaves the selected range, cell (1, 1) is outside shape 1.
  v.selection.selectedRanges[0].max.x = 7;
  v.selection.states(0, 1, 1) = WithShapeValue(v.selection.states(0, 1, 1), 1, SelectValue::Outside);
  ASSERT_TRUE(z.DrawGrid(v.selection, v.values, 0, kOrigin));
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) {
      const int expected = x == 7 || (x == 1 && y == 1) ? -1 : std::clamp(x - 2, 0, 3);
      EXPECT_EQ(z.levels.At(x, y), expected) << x << "," << y;
    }
  EXPECT_EQ(TotalUsed(z), 7 * 8 - 1);
  EXPECT_EQ(z.used[0], 3 * 8 - 1);
  EXPECT_EQ(z.used[3], 2 * 8);

  v.selection.selectedRanges[0] = {{3, 3}, {3, 8}};  // no area
  EXPECT_FALSE(z.DrawGrid(v.selection, v.values, 0, kOrigin));
  EXPECT_EQ(TotalUsed(z), 0);
  EXPECT_EQ(z.levels.At(4, 4), -1);
}

TEST(ZoomLevelsCalculator, BudgetCoarsensEveryCellByOneCommonStep) {
  LevelFile file(4);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) file.lengths[{0, x, y}] = file.lengths[{1, x, y}] = 100;
  ViewLayerParameters parameters;
  ZoomLevelsCalculator z(file, &parameters, nullptr, 0);
  Visible v(file);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) v.values.At(x, y) = y < 4 ? 0.0 : 1.0;
  v.values.At(0, 0) = -std::numeric_limits<double>::infinity();  // most negative: stays at level 0

  std::vector<int> previous;
  for (std::int64_t budget :
       {std::int64_t{-1}, std::int64_t{6400}, std::int64_t{3300}, std::int64_t{200}, std::int64_t{0}}) {
    parameters.levelLimit = budget;
    ASSERT_TRUE(z.DrawGrid(v.selection, v.values, 0, kOrigin));
    std::vector<int> now;
    for (int x = 0; x < 8; ++x)
      for (int y = 0; y < 8; ++y) now.push_back(z.levels.At(x, y));
    for (std::size_t i = 0; i < previous.size(); ++i) EXPECT_GE(now[i], previous[i]) << "budget " << budget;
    EXPECT_EQ(TotalUsed(z), 64);
    previous = now;
  }
  // Nothing fits budget 0 (the level-3 block costs ceil(1 / 16) = 1): every cell at the coarsest level but
  // the one with the most negative first level.
  EXPECT_EQ(z.levels.At(0, 0), 0);
  EXPECT_EQ(z.used[3], 63);

  // Budget 3300: levels 0/1 cost 6400 and 3300 with k = 1 (the lower rows at level 1, the upper at 2).
  parameters.levelLimit = 3300;
  z.DrawGrid(v.selection, v.values, 0, kOrigin);
  EXPECT_EQ(z.levels.At(3, 2), 1);
  EXPECT_EQ(z.levels.At(3, 6), 2);
  // The second budget is chosen by its flag.
  parameters.levelLimitAlt = -1;
  z.DrawGrid(v.selection, v.values, GridFlag::SecondBudget, kOrigin);
  EXPECT_EQ(z.levels.At(3, 2), 0);
  EXPECT_EQ(z.levels.At(3, 6), 1);
}

TEST(ZoomLevelsCalculator, FillingModeScalesAndCapsTheCost) {
  LevelFile file(3);
  file.lengths[{0, 0, 0}] = 100;
  file.lengths[{2, 0, 0}] = 20000;  // level 2: cap (128 / 2)^2 = 4096
  ViewLayerParameters parameters;
  parameters.coloring.fillPasses = 1;
  ZoomLevelsCalculator z(file, &parameters, nullptr, ZoomLevelsCalculator::kScaleForFilling);
  Visible v(file);
  v.selection.selectedRanges[0] = {{0, 0}, {1, 1}};
  struct Case {
    std::int64_t budget;
    int level;
  };
  // Level 0: ceil(100 x 4 / 1.001732998) = 400; level 1 has 1 x 4 / ... = 4; so 399 moves to level 1.
  for (const Case& c : {Case{400, 0}, Case{399, 1}, Case{4, 1}, Case{3, 2}}) {
    parameters.levelLimit = c.budget;
    z.DrawGrid(v.selection, v.values, 0, kOrigin);
    EXPECT_EQ(z.levels.At(0, 0), c.level) << c.budget;
  }
  parameters.levelLimit = 4095;
  v.values.At(0, 0) = 2;
  z.DrawGrid(v.selection, v.values, 0, kOrigin);
  EXPECT_EQ(z.used[2], 1);  // 4096 exceeds the budget, but k stops at the level count
}

TEST(ZoomLevelsCalculator, RefusedTablesDrawNothing) {
  LevelFile file(4);
  Visible v(file);
  qel::platform::testing::PretendAvailableMemory(16);
  ZoomLevelsCalculator z(file, nullptr, nullptr, 0);
  qel::platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_FALSE(z.HasTables());
  EXPECT_FALSE(z.DrawGrid(v.selection, v.values, 0, kOrigin));
}

TEST(ZoomLevelsCalculator, OutlinesShowEachCellsLevelColour) {
  qel::test::HeadlessGl gl(80, 80);
  QEL_REQUIRE_GL(gl);
  LevelFile file(4);
  ViewLayerParameters parameters;
  const std::uint8_t debug = kDebugDrawLevelOutlines;
  ZoomLevelsCalculator z(file, &parameters, &debug, 0);
  Visible v(file);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 8; ++y) v.values.At(x, y) = x < 4 ? 0.0 : 1.0;  // left half black, right half red

  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(-0.5, 79.5, -0.5, 79.5, -10, 10);  // one metre per pixel, pixel centres on whole metres
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  ASSERT_TRUE(z.DrawGrid(v.selection, v.values, 0, kOrigin));
  glFinish();
  SavePng(qel::test::TempDir() / "zoomlevel_outlines.png", gl.ReadPixels(), 80, 80);

  const std::uint32_t white = qel::test::Rgba(255, 255, 255);
  EXPECT_EQ(gl.PixelAt(10, 5), qel::test::Rgba(0, 0, 0));    // edge x = 10 between two level-0 cells
  EXPECT_EQ(gl.PixelAt(60, 5), qel::test::Rgba(255, 0, 0));  // edge x = 60 between two level-1 cells
  EXPECT_EQ(gl.PixelAt(15, 5), white);                       // inside a cell
  EXPECT_EQ(gl.PixelAt(65, 35), white);
}

}  // namespace
}  // namespace qpcd
