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

namespace qpcd {
namespace {

/// A block file of `levels` levels over an 8 x 8 detail grid of 10 m blocks at survey coordinates: level 1
/// shares the detail grid, each level above halves it. Every block exists with length 1 unless set.
class LevelFile : public IDataFile {
 public:
  explicit LevelFile(int levels = 4) : levels_(levels) {
    sizes_.Create(levels);
    for (int l = 0; l < levels; ++l) {
      const int s = GetLevelScale(l);
      sizes_[l] = {(8 + s - 1) / s, (8 + s - 1) / s};
    }
  }
  std::map<std::tuple<int, int, int>, int> lengths;
  qel::Matrix4d matrix;

  bool BlockExists(int l, const BlockIndex& b) const override {
    return l >= 0 && l < levels_ && b.x >= 0 && b.y >= 0 && b.x < sizes_[l].x && b.y < sizes_[l].y &&
           GetBlockLength(l, b) > 0;
  }
  double GetDistCoeff() const override { return 10.0 / 128; }
  qel::TMinMax2d<int> GetMiniBlockRange() const override { return {{0, 0}, {128, 128}}; }
  int GetBlockPixelSize() const override { return 128; }
  int GetZoomsCount() const override { return levels_; }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return sizes_; }
  int GetBlockLength(int l, const BlockIndex& b) const override {
    const auto it = lengths.find({l, b.x, b.y});
    return it == lengths.end() ? 1 : it->second;
  }
  Box3dRange GetBlockRange3d(int l, const BlockIndex& b) const override {
    const auto o = GetBlockOrigin(l, b);
    const double m = GetBlockMeters(l);
    return {{o.x, o.y, 0}, {o.x + m, o.y + m, 1}};
  }
  int GetBlockID(int, const BlockIndex& b) const override { return b.x * 8 + b.y; }
  const qel::Matrix4d& GetMatrix() const override { return matrix; }
  qel::TPoint2d<double> GetBlockOrigin(int l, const BlockIndex& b) const override {
    return {500000 + b.x * GetBlockMeters(l), 4000000 + b.y * GetBlockMeters(l)};
  }
  double GetBlockMeters(int l) const override { return 10.0 * GetLevelScale(l); }
  bool HasUserStruct() const override { return false; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  const qel::ColorRamp& GetColorRamp(int) const override { return ramp_; }
  bool ShowsMarkedPoints() const override { return false; }
  const std::wstring& GetFileName() const override { return name_; }
  Box3dRange GetXYZRange() const override { return {{500000, 4000000, 0}, {500080, 4000080, 1}}; }
  BlockIndex GetBlockIndex(int l, const qel::TPoint2d<double>& p) const override {
    return {static_cast<int>(std::floor((p.x - 500000) / GetBlockMeters(l))),
            static_cast<int>(std::floor((p.y - 4000000) / GetBlockMeters(l)))};
  }
  const qel::TPoint2d<double>& GetOffset() const override { return offset_; }
  int GetLevelScale(int l) const override { return l <= 1 ? 1 : 1 << (l - 1); }
  std::wstring GetOffsetDescription(std::int64_t) override { return {}; }
  std::fstream& GetStream() override { return stream_; }

 private:
  int levels_;
  qel::Array<qel::TPoint2d<int>> sizes_;
  qel::UserStruct userStruct_;
  qel::ColorRamp ramp_;
  std::wstring name_;
  qel::TPoint2d<double> offset_;
  std::fstream stream_;
};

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

/// Writes RGBA rows (bottom first) as an uncompressed PNG, to look at what a test drew.
void SavePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba, int w, int h) {
  auto crc = [](const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  };
  auto be = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string raw;
  for (int y = h - 1; y >= 0; --y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<std::size_t>(y) * w * 4]), std::size_t(w) * 4);
  }
  std::string z = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) a = (a + c) % 65521, b = (b + a) % 65521;
  for (std::size_t i = 0; i < raw.size(); i += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - i);
    z += char(i + n == raw.size());
    z += char(n & 0xFF), z += char(n >> 8), z += char(~n & 0xFF), z += char((~n >> 8) & 0xFF);
    z += raw.substr(i, n);
  }
  z += be(b << 16 | a);
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be(static_cast<std::uint32_t>(data.size())) + type + data + be(crc(type + data));
  };
  std::ofstream out(path, std::ios::binary);
  out << "\x89PNG\r\n\x1a\n"
      << chunk("IHDR", be(w) + be(h) + std::string{8, 6, 0, 0, 0}) << chunk("IDAT", z) << chunk("IEND", "");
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
