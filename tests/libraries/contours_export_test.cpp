// The contour library's geometry export to the host's line callback: levels thinned to a zoom level in
// their two colours, one layer or a layer per block, and each piece its own polyline.

#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "libraries/contours_support.h"

namespace contours {
namespace {

using QelContours::LineIndex;
using QelContours::Point3d;
using QelContours::Rgb;
using QelContours::Rgba;

constexpr double kCx = 500000, kCy = 4000000;

/// A square of half side r around the centre with a point every metre.
std::vector<Point> DenseSquare(double r) { return contours::DenseSquare(kCx, kCy, r); }

struct Layer {
  std::wstring name;
  std::vector<Point3d> vertices;
  std::vector<Rgba> colours;
  std::vector<LineIndex> lines;
};

std::vector<Layer>& Received() {
  static std::vector<Layer> layers;
  return layers;
}
void Receive(const wchar_t* name, Rgb, std::int32_t vertexCount, const Point3d* vertices, const Rgba* colours,
             std::int32_t lineCount, const LineIndex* lines) {
  Received().push_back({name, std::vector<Point3d>(vertices, vertices + vertexCount),
                        std::vector<Rgba>(colours, colours + vertexCount),
                        std::vector<LineIndex>(lines, lines + lineCount)});
}

/// Every line of the received pieces as its two ends with the height and colour, in a canonical order.
using Line = std::tuple<double, double, double, double, double, int>;
std::multiset<Line> Lines() {
  std::multiset<Line> all;
  for (const Layer& layer : Received()) {
    for (const LineIndex& l : layer.lines) {  // indices within the piece
      const std::int64_t a = l.first, b = l.second;
      EXPECT_TRUE(a >= 0 && b < static_cast<std::int64_t>(layer.vertices.size()) && b == a + 1);
      if (!(a >= 0 && b < static_cast<std::int64_t>(layer.vertices.size()))) continue;
      Point3d p = layer.vertices[a], q = layer.vertices[b];
      if (std::tie(p.x, p.y) > std::tie(q.x, q.y)) std::swap(p, q);
      EXPECT_EQ(p.z, q.z);
      all.insert({p.x, p.y, q.x, q.y, p.z, layer.colours[a].red});
    }
  }
  return all;
}

class ContoursExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelContours.so not built";
    dir = qel::test::TestFolder();
    // Levels 1 to 20 (spacing 1: minor 1, index 5), level k + 1 of half side 20 + 10 k.
    id = lib.MakeLevels(dir / "squares.qctr", 20, [](std::uint32_t k) { return DenseSquare(20 + 10.0 * k); });
    ASSERT_NE(id, kNoId);
    ASSERT_TRUE(lib.select(id));
    ASSERT_TRUE(lib.setSelection(0, nullptr, 0, 0));
    QelContours::QctrConstants c{};
    ASSERT_TRUE(lib.constants(&c));
    grid = {c.gridX, c.gridY};
    Received().clear();
  }
  void TearDown() override {
    if (lib.Loaded()) lib.close(static_cast<std::int32_t>(id));
  }
  bool Export(std::int32_t zoom, std::uint8_t layerPerBlock) {
    Received().clear();
    const Rgb minor{10, 0, 0}, index{200, 0, 0};
    return lib.callbackData(Receive, &minor, &index, 1, 2, 2, zoom, layerPerBlock, nullptr);
  }
  Contours lib;
  fs::path dir;
  std::uint32_t id = kNoId;
  struct {
    int x = 0, y = 0;
  } grid;
};

TEST_F(ContoursExportTest, ThinnedLevelsArriveInTheirColoursOnePiecePerBlockOrALayerPerBlock) {
  ASSERT_GT(grid.x * grid.y, 1) << "the fixture must span several blocks";
  ASSERT_TRUE(Export(1, 0));
  const std::multiset<Line> single = Lines();
  std::map<double, std::set<int>> colourByHeight;
  for (const Line& l : single) colourByHeight[std::get<4>(l)].insert(std::get<5>(l));
  // Zoom 1 stretches the intervals to 2 and 10: even levels, 10 and 20 as index contours.
  std::set<double> heights;
  for (const auto& [h, colours] : colourByHeight) {
    heights.insert(h);
    EXPECT_EQ(colours, (std::set<int>{(h == 10 || h == 20) ? 200 : 10})) << h;
  }
  EXPECT_EQ(heights, (std::set<double>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
  std::set<std::wstring> names;
  for (const Layer& l : Received()) names.insert(l.name);
  EXPECT_EQ(names, std::set<std::wstring>{L""});

  for (const std::uint8_t perBlock : {1, 2}) {
    ASSERT_TRUE(Export(1, perBlock));
    EXPECT_EQ(Lines(), single) << int(perBlock);
    std::set<std::wstring> blockNames;
    for (const Layer& l : Received()) {
      blockNames.insert(l.name);
      int x = -1, y = -1;
      EXPECT_EQ(std::swscanf(l.name.c_str(), L"\\%d-%d", &x, &y), 2) << l.name.size();
      EXPECT_TRUE(x >= 0 && y >= 0 && x < grid.x && y < grid.y);
    }
    EXPECT_GT(blockNames.size(), 1u);
  }

  // Zooms beyond 31 thin as 31 and those below -1 as 0; -1 alone exports nothing.
  ASSERT_TRUE(Export(31, 0));
  const std::multiset<Line> coarsest = Lines();
  ASSERT_TRUE(Export(40, 0));
  EXPECT_EQ(Lines(), coarsest);
  ASSERT_TRUE(Export(0, 0));
  const std::multiset<Line> finest = Lines();
  EXPECT_GT(finest.size(), single.size());  // zoom 0 keeps every level
  for (const std::int32_t below : {-2, -1000, std::numeric_limits<std::int32_t>::min()}) {
    ASSERT_TRUE(Export(below, 0)) << below;
    EXPECT_EQ(Lines(), finest) << below;
  }
  EXPECT_FALSE(Export(-1, 0));
  EXPECT_TRUE(Received().empty());

  // The same export into the geometry exporter library beside this one.
  const Rgb minor{10, 0, 0}, index{200, 0, 0};
  EXPECT_TRUE(lib.exporterData(L"Contours", &minor, &index, 1, 2, 2, 1, 1, nullptr));
}

TEST_F(ContoursExportTest, AFileOfOneOddLevelExportsItAsAnIndexContour) {
  ASSERT_TRUE(lib.Make(dir / "odd.qctr", {12.3}, {{DenseSquare(30), 0, true}}));
  const std::uint32_t odd = lib.Open(dir / "odd.qctr");
  ASSERT_TRUE(lib.select(odd));
  ASSERT_TRUE(lib.setSelection(0, nullptr, 0, 0));
  ASSERT_TRUE(Export(0, 0));
  const std::multiset<Line> lines = Lines();
  ASSERT_EQ(lines.size(), 240u);  // the ring of 240 points, cut at block borders, closes
  for (const Line& l : lines) {
    EXPECT_EQ(std::get<4>(l), 12.3);
    EXPECT_EQ(std::get<5>(l), 200);
  }
  lib.close(static_cast<std::int32_t>(odd));
}

bool ExporterMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), {});
  return text.find("libQelGeometryExporter.so") != std::string::npos;
}

// The geometry exporter that the library loaded for an export goes with it, and with it the exporter's
// store: a host that unloads every library and loads them again starts from an empty store.
TEST(ContoursExportUnload, UnloadingTheLibraryUnloadsTheExporterItLoaded) {
  ASSERT_FALSE(ExporterMapped()) << "a handle of the exporter is open before the test";
  {
    Contours lib;
    ASSERT_TRUE(lib.Loaded());
    const fs::path dir = qel::test::TestFolder();
    const std::uint32_t id =
        lib.MakeLevels(dir / "square.qctr", 1, [](std::uint32_t) { return DenseSquare(20); });
    ASSERT_NE(id, kNoId);
    ASSERT_TRUE(lib.select(id));
    ASSERT_TRUE(lib.setSelection(0, nullptr, 0, 0));
    const Rgb minor{10, 0, 0}, index{200, 0, 0};
    ASSERT_TRUE(lib.exporterData(L"Contours", &minor, &index, 1, 2, 2, 0, 0, nullptr));
    EXPECT_TRUE(ExporterMapped());
    lib.close(static_cast<std::int32_t>(id));
  }
  EXPECT_FALSE(ExporterMapped()) << "the exporter stays loaded after the library that loaded it has gone";
}

}  // namespace
}  // namespace contours
