// The tri-polygon library as a host sees it: every export with nothing open, an unknown id and null
// pointers; the registry; selections, edits, heights and sections at survey coordinates, also on triangles of
// a few millimetres and on slivers; contours of a cone read back through the contour library; the mesh
// through the host's callbacks.

#include <qel/QelContours.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <optional>
#include <set>
#include <sstream>

#include "libraries/tripolygon_support.h"

namespace tripolygon {
namespace {

// Every mesh starts at this corner. At a y of 4000000 single precision moves in steps of 0.25 m,
// so the millimetre cells and the 1e-6 tolerances below hold only if coordinates stay in double
// precision, or relative to a near origin, all the way through.
constexpr double kX = 500000, kY = 4000000;

// Each test gets a new fixture, and with it a new TriPolygon that opens the library before SetUp
// and closes its handle after TearDown. The tests that expect the first id to be 0 need a registry
// that starts afresh.
class TriPolygonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lib.Loaded()) GTEST_SKIP() << "libQelTriPolygon.so not built";
    dir = qel::test::TestFolder();
  }
  void TearDown() override {
    // gtest runs TearDown even after a skip in SetUp. Without this check the loop would call
    // through pointers that were never resolved from the library.
    if (!lib.Loaded()) return;
    // Closing an id that is not open just returns false, so tests need not record what they
    // opened. The range must stay above the highest id a test reaches, which is 2 at present.
    for (std::int32_t id = 0; id < 16; ++id) lib.CloseTriPolygonsFile(id);
  }
  /// A plane z = 100 + 0.3 dx - 0.2 dy of one-metre cells at survey coordinates, opened and selected.
  std::int32_t OpenPlane(int n = 20) {
    // Grid appends its points but numbers the corners from 0, so both vectors must be empty here.
    // After an earlier Grid on the same vectors the new triangles would refer to the old points.
    // The default n = 20 gives 441 points and 800 triangles.
    Grid(n, kX, kY, 1.0, Plane, points, triangles);
    const fs::path file = WriteQtpl(dir / "plane.qtpl", points, triangles);
    const std::int32_t id = lib.Open(file);
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and do not
    // compile in a function that returns an id.
    EXPECT_GE(id, 0);
    EXPECT_TRUE(lib.SelectTriPolygonsFile(id));
    return id;
  }
  // The height is linear in x and y, so interpolation within any triangle must give this same
  // value, whichever way a cell is split. At (kX + 13.7, kY + 2.2) it is 100 + 4.11 - 0.44 =
  // 103.67.
  static double Plane(double x, double y) { return 100 + 0.3 * (x - kX) - 0.2 * (y - kY); }

  TriPolygon lib;
  fs::path dir;
  std::vector<FilePoint> points;
  std::vector<FileTriangle> triangles;
};

// The same list of calls runs in three states: nothing open, a file open but not selected, and the
// file closed again. Null arguments get a separate pass with a file selected, so that a refusal
// there comes from the argument and not from the missing selection.
TEST_F(TriPolygonTest, EveryExportFailsSafelyWithoutAFileWithAnUnknownIdAndWithNullPointers) {
  const double origin[3] = {0, 0, 0}, line[4] = {0, 0, 1, 1}, xy[2] = {0, 0};
  tp::Point3d p{0, 0, 0};
  tp::TriPolygonPoint picked{};
  const tp::CrossSectionSegment* segments = nullptr;
  std::uint32_t count = 0;
  double range[4];
  tp::ViewParameters view;
  tp::TriPolygonsConstants constants{};
  tp::ExportParameters record;
  const tp::Rgb red{255, 0, 0};
  double d[4];
  // The flag tells whether a current file exists, not whether SelectTriPolygonsFile was called: it
  // is true after a mere Open. Only the last four calls depend on it. The others must fail in all
  // three states, so this lambda must not run once a file is selected.
  auto everyCommand = [&](bool selected) {
    EXPECT_EQ(lib.SetSelection(0, nullptr, 0, 0, nullptr), false);
    EXPECT_FALSE(lib.HideOrShowTriangles(1, 0, nullptr));
    EXPECT_FALSE(lib.ColorTriangles(1, 0, &red, nullptr));
    EXPECT_FALSE(lib.RemoveHiddenTriangles(nullptr));
    EXPECT_EQ(lib.CalculatePointCount(0), -1);
    EXPECT_FALSE(lib.PickHeights(&p, 1, 0, nullptr));
    EXPECT_FALSE(lib.SelectPointFromCoords(xy, 0, 0, &picked));
    EXPECT_FALSE(lib.SelectPointFromScreen({0, 0}, 0, &p, 0, &picked));
    EXPECT_FALSE(lib.CalculateCrossSection(0, line, 0, nullptr));
    EXPECT_FALSE(lib.GetCrossSection(0, &segments, &count, range));
    EXPECT_FALSE(lib.ViewCrossSection(0, origin, 1, &view));
    EXPECT_FALSE(lib.ClearCrossSection(0));
    EXPECT_FALSE(lib.ClearAllCrossSections());
    EXPECT_FALSE(
        lib.CalculateContours(qel::test::Wide(dir / "c.qctr").c_str(), 3, 0, 0, 0, 0, nullptr, 0, nullptr));
    EXPECT_FALSE(lib.GeometryExporter_AddQtplData(L"layer", &record, 0, 0, nullptr));
    EXPECT_FALSE(lib.CallbackQtplData(nullptr, nullptr, &record, 0, 0, nullptr));
    EXPECT_EQ(lib.SetViewParameters(&view), selected);
    EXPECT_EQ(lib.GetTriPolygonsConstants(&constants), selected);
    EXPECT_EQ(lib.SetColorRamp(-1, nullptr, 0), selected);
    EXPECT_EQ(lib.CalculateContours_GetDefaults(0, d, d + 1, d + 2, d + 3), selected);
  };
  everyCommand(false);
  // One id below the range, the one the first opened file will get, and one far above it.
  for (std::int32_t id : {-1, 0, 7}) {
    EXPECT_FALSE(lib.SelectTriPolygonsFile(id));
    EXPECT_FALSE(lib.CloseTriPolygonsFile(id));
    EXPECT_FALSE(lib.View(id, origin, 16));
    EXPECT_FALSE(lib.InitializeMatrixes(id));
    EXPECT_FALSE(lib.ApplyRememberedBlocksByRegion(id, nullptr, 0));
  }
  EXPECT_FALSE(lib.GetViewStatistics(nullptr, 0));
  EXPECT_EQ(lib.Open(dir / "missing.qtpl"), -1);
  EXPECT_EQ(lib.OpenTriPolygonsFile(nullptr), -1);
  // The nines show that all three numbers are really written. The call before with three null
  // pointers only has to return.
  std::uint32_t version[3] = {9, 9, 9};
  lib.GetDllVersion(nullptr, nullptr, nullptr);
  lib.GetDllVersion(version, version + 1, version + 2);
  EXPECT_EQ(std::vector<std::uint32_t>(version, version + 3), (std::vector<std::uint32_t>{0, 1, 1}));

  // Opened but not selected: the current file serves the view and the figures, nothing needs a selection.
  Grid(2, kX, kY, 1.0, Plane, points, triangles);
  const std::int32_t id = lib.Open(WriteQtpl(dir / "small.qtpl", points, triangles));
  // The two failed opens above must not have used up an id.
  ASSERT_EQ(id, 0);
  everyCommand(true);

  // Selected: null pointers where something must be read or written.
  ASSERT_TRUE(lib.SelectTriPolygonsFile(id));
  EXPECT_FALSE(lib.GetTriPolygonsConstants(nullptr));
  EXPECT_FALSE(lib.SetViewParameters(nullptr));
  // A null ramp is accepted with a count of 0, as in everyCommand, but refused with a positive or
  // a negative count.
  EXPECT_FALSE(lib.SetColorRamp(-1, nullptr, 3));
  EXPECT_FALSE(lib.SetColorRamp(-1, nullptr, -1));
  EXPECT_FALSE(lib.SetSelection(2, nullptr, 3, 0, nullptr));
  EXPECT_FALSE(lib.ApplyRememberedBlocksByRegion(id, nullptr, 3));
  EXPECT_FALSE(lib.View(id, nullptr, 16));
  EXPECT_FALSE(lib.ColorTriangles(1, 0, nullptr, nullptr));
  EXPECT_FALSE(lib.PickHeights(nullptr, 3, 0, nullptr));
  // With no points there is nothing to read or write, so the null pointer does not matter and the
  // call succeeds.
  EXPECT_TRUE(lib.PickHeights(nullptr, 0, 0, nullptr));
  EXPECT_FALSE(lib.SelectPointFromCoords(nullptr, 0, 0, &picked));
  EXPECT_FALSE(lib.SelectPointFromCoords(xy, 0, 0, nullptr));
  EXPECT_FALSE(lib.SelectPointFromScreen({0, 0}, 0, nullptr, 0, &picked));
  EXPECT_FALSE(lib.CalculateCrossSection(0, nullptr, 0, nullptr));
  EXPECT_FALSE(lib.GetCrossSection(0, nullptr, &count, range));
  EXPECT_FALSE(lib.ViewCrossSection(0, nullptr, 1, &view));
  EXPECT_FALSE(lib.ViewCrossSection(0, origin, 1, nullptr));
  // Each of the four outputs is optional, unlike the single structure that GetTriPolygonsConstants
  // fills.
  EXPECT_TRUE(lib.CalculateContours_GetDefaults(0, nullptr, nullptr, nullptr, nullptr));
  // With a file selected, the missing callback and the missing record are both accepted. The
  // similar call in everyCommand fails because nothing is selected.
  EXPECT_TRUE(lib.CallbackQtplData(nullptr, nullptr, nullptr, 0, 0, nullptr));
  EXPECT_TRUE(lib.CloseTriPolygonsFile(id));
  EXPECT_FALSE(lib.CloseTriPolygonsFile(id));
  everyCommand(false);
}

// The two grids differ in size so that the constants tell which file is current: n = 2 gives 9
// points and 8 triangles, n = 3 gives 16 points.
TEST_F(TriPolygonTest, IdsGrowOnlyWithOpenedFilesAndTheFirstStaysCurrent) {
  Grid(2, kX, kY, 1.0, Plane, points, triangles);
  const fs::path file = WriteQtpl(dir / "a.qtpl", points, triangles);
  std::vector<FilePoint> more;
  std::vector<FileTriangle> moreTriangles;
  Grid(3, kX, kY, 1.0, Plane, more, moreTriangles);
  const fs::path other = WriteQtpl(dir / "b.qtpl", more, moreTriangles);
  EXPECT_EQ(lib.Open(file), 0);
  EXPECT_EQ(lib.Open(dir / "missing.qtpl"), -1);
  EXPECT_EQ(lib.Open(other), 1);
  tp::TriPolygonsConstants c{};
  ASSERT_TRUE(lib.GetTriPolygonsConstants(&c));
  EXPECT_EQ(c.pointCount, 9u);
  EXPECT_EQ(c.triangleCount, 8u);
  // Exact comparison works because whole metres at these coordinates have exact double values.
  EXPECT_EQ(c.minimum[0], kX);
  EXPECT_EQ(c.maximum[1], kY + 2);
  ASSERT_TRUE(lib.SelectTriPolygonsFile(1));
  ASSERT_TRUE(lib.GetTriPolygonsConstants(&c));
  EXPECT_EQ(c.pointCount, 16u);
  EXPECT_TRUE(lib.CloseTriPolygonsFile(1));
  // File 0 is still open, but closing the selected file does not fall back to it: there is no
  // current file until another call sets one.
  EXPECT_FALSE(lib.GetTriPolygonsConstants(&c));
  EXPECT_EQ(lib.CalculatePointCount(0), -1);
  // Id 1 is free again and is still not reused, so an old id cannot come to mean another file.
  EXPECT_EQ(lib.Open(other), 2);
  // Ramp numbers other than -1 and -2 are accepted and change nothing.
  EXPECT_TRUE(lib.SetColorRamp(5, nullptr, 0));
}

TEST_F(TriPolygonTest, SelectionsCountsHeightsAndSectionsAtSurveyCoordinates) {
  OpenPlane();
  // The count is three per triangle, not the number of distinct points: 20 x 20 cells x 2
  // triangles x 3 = 2400, while the grid has 441 points.
  EXPECT_EQ(lib.CalculatePointCount(0), 3 * 800);
  // An inverted empty shape selects nothing, and nothing is counted.
  EXPECT_FALSE(lib.SetSelection(0, nullptr, 0, 1, nullptr));
  EXPECT_EQ(lib.CalculatePointCount(0), 0);
  // Zero points with another kind, or a negative count, keep the selection.
  EXPECT_FALSE(lib.SetSelection(1, nullptr, 0, 0, nullptr));
  EXPECT_FALSE(lib.SetSelection(0, nullptr, -1, 0, nullptr));
  // The same empty shape without inversion selects the whole mesh, which is how the tests undo a
  // selection.
  EXPECT_TRUE(lib.SetSelection(0, nullptr, 0, 0, nullptr));
  EXPECT_EQ(lib.CalculatePointCount(0), 3 * 800);
  // An XY polygon around 2 x 3 cells.
  const tp::Point2d square[4] = {
      {kX + 1.9, kY + 1.9}, {kX + 4.1, kY + 1.9}, {kX + 4.1, kY + 5.1}, {kX + 1.9, kY + 5.1}};
  EXPECT_TRUE(lib.SetSelection(2, square, 4, 0, nullptr));
  // The polygon reaches 0.1 m into the cells around it, yet only the 2 x 3 cells wholly inside
  // count, giving 12 triangles. A triangle that is merely touched stays out.
  EXPECT_EQ(lib.CalculatePointCount(0), 3 * 12);
  // One point: the triangles that the vertical line through it crosses.
  const tp::Point2d one{kX + 7.3, kY + 8.6};
  EXPECT_TRUE(lib.SetSelection(0, &one, 1, 0, nullptr));
  // The point is at (0.3, 0.6) within its cell, off the diagonal and the edges, so exactly one
  // triangle is hit and the count is 3.
  EXPECT_EQ(lib.CalculatePointCount(0), 3);
  EXPECT_TRUE(lib.SetSelection(0, nullptr, 0, 0, nullptr));

  // The z of -1 marks a height not yet filled in. The first three places fall on both sides of the
  // cell diagonal, the third close to a corner. The last lies outside the mesh, and the loop below
  // leaves it out.
  std::vector<tp::Point3d> at = {
      {kX + 0.25, kY + 0.75, -1}, {kX + 13.7, kY + 2.2, -1}, {kX + 19.99, kY + 19.01, -1}, {kX - 3, kY, -1}};
  ASSERT_TRUE(lib.PickHeights(at.data(), static_cast<std::int32_t>(at.size()), 0, nullptr));
  for (std::size_t i = 0; i + 1 < at.size(); ++i) EXPECT_NEAR(at[i].z, Plane(at[i].x, at[i].y), 1e-6);
  // A place off the mesh keeps the z it came with and does not make the whole call fail.
  EXPECT_EQ(at.back().z, -1);

  const double position[2] = {kX + 13.7, kY + 2.2};
  tp::TriPolygonPoint picked{};
  ASSERT_TRUE(lib.SelectPointFromCoords(position, 0, 0, &picked));
  EXPECT_NEAR(picked.z, Plane(position[0], position[1]), 1e-6);
  // Grid stores the bytes as blue, green, red = 30, 20, 10, so a swapped channel order would show
  // up as 30.
  EXPECT_EQ(picked.color.red, 10);
  const double beside[2] = {kX - 1, kY - 1};
  EXPECT_FALSE(lib.SelectPointFromCoords(beside, 0, 0, &picked));

  // A section never calculated is empty and exists from then on.
  const tp::CrossSectionSegment* segments = nullptr;
  std::uint32_t count = 9;
  double range[4] = {};
  ASSERT_TRUE(lib.GetCrossSection(4, &segments, &count, range));
  EXPECT_EQ(count, 0u);
  // The first and third range values are the least and greatest distance along the line. An empty
  // section leaves them inverted, so a caller must look at the count before using the range.
  EXPECT_EQ(range[0], DBL_MAX);
  EXPECT_EQ(range[2], -DBL_MAX);
  EXPECT_TRUE(lib.ClearCrossSection(4));
  EXPECT_FALSE(lib.ClearCrossSection(4));

  const double line[4] = {kX + 0.5, kY + 10.5, kX + 19.5, kY + 10.5};
  ASSERT_TRUE(lib.CalculateCrossSection(1, line, 0, nullptr));
  ASSERT_TRUE(lib.GetCrossSection(1, &segments, &count, range));
  ASSERT_GT(count, 19u);
  for (std::uint32_t i = 0; i < count; ++i)
    for (const tp::TriPolygonPoint& q : {segments[i].first, segments[i].second}) {
      // Section points have their own axes: x is the distance from the start of the line, y the
      // height and z the offset from the section plane. For example q.x = 5 lies at kX + 5.5,
      // where the plane is 100 + 1.65 - 2.1 = 99.55 high.
      EXPECT_NEAR(q.y, Plane(line[0] + q.x, kY + 10.5), 1e-6);
      EXPECT_NEAR(q.z, 0, 1e-6);
    }
  EXPECT_NEAR(range[0], 0, 1e-9);
  EXPECT_NEAR(range[2], 19, 1e-9);
  EXPECT_TRUE(lib.ClearAllCrossSections());
  // Asking for the cleared section creates it again, empty, so the call succeeds with a count of
  // 0.
  ASSERT_TRUE(lib.GetCrossSection(1, &segments, &count, range));
  EXPECT_EQ(count, 0u);
}

// A line right along a row of edges cuts the triangles on one side of it once, as a line a micrometre aside
// does.
TEST_F(TriPolygonTest, SectionsAlongEdgesCoverTheLineOnce) {
  OpenPlane();
  for (const bool alongX : {true, false})
    for (const double aside : {-1e-6, 0.0, 1e-6}) {
      // Grid edges run along the tenth row and column, so with no shift the line lies on edges
      // that two triangles share. Keeping both would cover 38 m and keeping neither 0 m, where 19
      // m is right.
      const double at = (alongX ? kX : kY) + 10 + aside;
      SCOPED_TRACE(::testing::Message() << (alongX ? "x " : "y ") << aside);
      // With alongX set, x is the fixed coordinate and the line runs in y from 0.5 to 19.5;
      // otherwise the roles change.
      const double line[4] = {alongX ? at : kX + 0.5, alongX ? kY + 0.5 : at, alongX ? at : kX + 19.5,
                              alongX ? kY + 19.5 : at};
      ASSERT_TRUE(lib.CalculateCrossSection(1, line, 0, nullptr));
      const tp::CrossSectionSegment* segments = nullptr;
      std::uint32_t count = 0;
      double range[4] = {};
      ASSERT_TRUE(lib.GetCrossSection(1, &segments, &count, range));
      double covered = 0;
      for (std::uint32_t i = 0; i < count; ++i) {
        // Lengths are summed without sign, since a segment's two ends may come in either order.
        covered += std::fabs(segments[i].second.x - segments[i].first.x);
        for (const tp::TriPolygonPoint& q : {segments[i].first, segments[i].second}) {
          const double x = alongX ? at : line[0] + q.x, y = alongX ? line[1] + q.x : at;
          EXPECT_NEAR(q.y, Plane(x, y), 1e-6);
        }
      }
      EXPECT_NEAR(covered, 19, 1e-6);
    }
}

TEST_F(TriPolygonTest, OnAFlatMeshOnePointStillSelectsItsTriangle) {
  // Lowest and highest point are both 50, so the mesh has no extent in z. The vertical line
  // through the point must still meet its triangle. At (0.2, 0.7) within the cell it avoids all
  // edges.
  Grid(4, kX, kY, 1.0, [](double, double) { return 50.0; }, points, triangles);
  const std::int32_t id = lib.Open(WriteQtpl(dir / "flat.qtpl", points, triangles));
  ASSERT_TRUE(lib.SelectTriPolygonsFile(id));
  const tp::Point2d one{kX + 1.2, kY + 2.7};
  EXPECT_TRUE(lib.SetSelection(0, &one, 1, 0, nullptr));
  EXPECT_EQ(lib.CalculatePointCount(0), 3);
}

/// A mesh of small and thin triangles at survey coordinates, with relief and slowly changing colours: a
/// grid of 5 mm cells and a strip of slivers 4 mm wide and 2 m long. No triangle overlaps another in XY.
class TriPolygonSmallTrianglesTest : public TriPolygonTest {
 protected:
  // The grid spans x from 0.5 to 0.55 m and the slivers from 1 to 1.202 m past kX, so the two
  // parts stay apart. Keep this gap when changing sizes: the height test requires exactly one
  // triangle at each place.
  static constexpr double kStep = 0.005, kGridX = kX + 0.5, kGridY = kY + 0.5, kSliverX = kX + 1,
                          kWidth = 0.004;
  static constexpr int kCells = 10, kSlivers = 50;

  // The sine term bends the surface, so neighbouring triangles lie in different planes and a
  // height taken from the wrong one can be noticed. Expected values therefore come from the
  // corners of the triangle, not from this function at the query place.
  static double Relief(double x, double y) {
    const double dx = x - kX, dy = y - kY;
    return 100 + 0.3 * dx - 0.25 * dy + 0.1 * std::sin(4 * dx) * std::cos(3 * dy);
  }
  void SetUp() override {
    TriPolygonTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this line the code
    // would go on to call a library that is not loaded.
    if (IsSkipped()) return;
    // Adds a point and returns its index for use in triangles. Colours come in as red, green, blue
    // and are stored as blue, green, red.
    auto point = [&](double x, double y, int r, int g, int b) {
      points.push_back({x, y, Relief(x, y), std::uint8_t(b), std::uint8_t(g), std::uint8_t(r), 0});
      return static_cast<std::int32_t>(points.size() - 1);
    };
    // Channels change by one or two between neighbouring corners, so interpolation errors show in
    // the truncated byte. Red runs from 100 to 120, green from 200 to 190 and blue from 30 to 50,
    // all within a byte.
    for (int j = 0; j <= kCells; ++j)
      for (int i = 0; i <= kCells; ++i)
        point(kGridX + i * kStep, kGridY + j * kStep, 100 + i + j, 200 - i, 30 + 2 * j);
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i) {
        const int a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
        triangles.push_back({a, b, d, 1});
        triangles.push_back({a, d, c, 1});
      }
    // Low and high points are added in turn, so their indices alternate; the two lists keep each
    // row in order. The upper row is shifted by half a width, which makes every sliver a tall thin
    // triangle.
    std::vector<std::int32_t> low, high;
    for (int i = 0; i <= kSlivers; ++i) {
      low.push_back(point(kSliverX + i * kWidth, kY, 100, 50 + i % 2, 7));
      high.push_back(point(kSliverX + i * kWidth + kWidth / 2, kY + 2, 101, 50 + i % 2, 7));
    }
    for (int i = 0; i < kSlivers; ++i) {
      triangles.push_back({low[i], low[i + 1], high[i], 1});
      triangles.push_back({low[i + 1], high[i + 1], high[i], 1});
    }
    const std::int32_t id = lib.Open(WriteQtpl(dir / "small.qtpl", points, triangles));
    ASSERT_GE(id, 0);
    ASSERT_TRUE(lib.SelectTriPolygonsFile(id));
  }

  /// Height and colour channels interpolated over one triangle of the fixture at (x, y), relative to its
  /// first corner; none when (x, y) lies outside it.
  std::optional<std::array<double, 4>> Surface(const FileTriangle& t, double x, double y) const {
    const FilePoint &p0 = points[t.a], &p1 = points[t.b], &p2 = points[t.c];
    // Differences are taken before products. A product such as 500000 * 4000000 is rounded in
    // steps of about 0.00024 in double precision, more than the doubled area of a small grid
    // triangle, 0.005 * 0.005 = 0.000025.
    const long double ux = p1.x - p0.x, uy = p1.y - p0.y, vx = p2.x - p0.x, vy = p2.y - p0.y;
    const long double px = x - p0.x, py = y - p0.y, area = ux * vy - vx * uy;
    // Each weight is the share of the doubled area opposite its corner: w1 belongs to b and w2 to
    // c. Taking w0 as the rest makes the three add up to 1.
    const long double w1 = (px * vy - vx * py) / area, w2 = (ux * py - px * uy) / area, w0 = 1 - w1 - w2;
    // The small allowance keeps places on an edge, which then belong to both neighbouring
    // triangles. SurfaceAt can thus return several entries for one place.
    if (std::min({w0, w1, w2}) < -1e-6L) return std::nullopt;
    auto at = [&](double k0, double k1, double k2) {
      return static_cast<double>(w0 * k0 + w1 * k1 + w2 * k2);
    };
    return std::array<double, 4>{at(p0.z, p1.z, p2.z), at(p0.r, p1.r, p2.r), at(p0.g, p1.g, p2.g),
                                 at(p0.b, p1.b, p2.b)};
  }
  /// Every triangle's values at (x, y) by brute force.
  std::vector<std::array<double, 4>> SurfaceAt(double x, double y) const {
    std::vector<std::array<double, 4>> found;
    for (const FileTriangle& t : triangles)
      if (auto s = Surface(t, x, y)) found.push_back(*s);
    return found;
  }
  /// A channel byte is the interpolated value truncated; right at a whole number either neighbour.
  static bool SameChannel(std::uint8_t byte, double exact) {
    // An exact value of 100.99999999 accepts 100 and 101, since rounding can push it either way,
    // while 100.4 accepts only 100.
    return byte == static_cast<int>(std::floor(exact + 1e-7)) ||
           byte == static_cast<int>(std::floor(exact - 1e-7));
  }
  static bool SameColour(const tp::Rgb& c, const std::array<double, 4>& s) {
    return SameChannel(c.red, s[1]) && SameChannel(c.green, s[2]) && SameChannel(c.blue, s[3]);
  }
};

TEST_F(TriPolygonSmallTrianglesTest, HeightsAndPickedPointsComeFromTheTrianglesPlane) {
  // Three places inside every triangle, none on an edge.
  constexpr double kWeights[3][3] = {{0.2, 0.3, 0.5}, {0.6, 0.25, 0.15}, {0.1, 0.1, 0.8}};
  std::vector<tp::Point3d> at;
  std::vector<std::array<double, 4>> expected;
  for (const FileTriangle& t : triangles)
    for (const auto& w : kWeights) {
      const FilePoint &p0 = points[t.a], &p1 = points[t.b], &p2 = points[t.c];
      // The first weight is implied by the other two, so the place is found from offsets to the
      // first corner. All weights are at least 0.1, far from the tolerance in Surface.
      const double x = p0.x + w[1] * (p1.x - p0.x) + w[2] * (p2.x - p0.x);
      const double y = p0.y + w[1] * (p1.y - p0.y) + w[2] * (p2.y - p0.y);
      at.push_back({x, y, -1});
      const auto found = SurfaceAt(x, y);  // this triangle's values alone
      // Guards the fixture itself: a second hit would mean that triangles overlap and the expected
      // height is ambiguous.
      ASSERT_EQ(found.size(), 1u);
      expected.push_back(found[0]);
    }
  ASSERT_TRUE(lib.PickHeights(at.data(), static_cast<std::int32_t>(at.size()), 0, nullptr));
  int wrong = 0;
  // Every mismatch is counted but only the first five are printed, so a general failure does not
  // flood the output with 900 messages.
  for (std::size_t i = 0; i < at.size(); ++i)
    if (std::fabs(at[i].z - expected[i][0]) > 1e-6 && ++wrong <= 5)
      ADD_FAILURE() << std::setprecision(12) << "height at (" << at[i].x << ", " << at[i].y << ") is "
                    << at[i].z << ", the surface's " << expected[i][0];
  EXPECT_EQ(wrong, 0) << "of " << at.size();

  // The interpolated pick is the query place on the surface, with the surface's colour there.
  wrong = 0;
  // Taking every seventh place gives 129 picks. As 7 is not a multiple of 3, all three weight
  // places still come up.
  for (std::size_t i = 0; i < at.size(); i += 7) {
    const double position[2] = {at[i].x, at[i].y};
    tp::TriPolygonPoint picked{};
    ASSERT_TRUE(lib.SelectPointFromCoords(position, 0, 0, &picked));
    const bool ok = std::fabs(picked.x - at[i].x) < 1e-6 && std::fabs(picked.y - at[i].y) < 1e-6 &&
                    std::fabs(picked.z - expected[i][0]) < 1e-6 && SameColour(picked.color, expected[i]);
    if (!ok && ++wrong <= 5)
      ADD_FAILURE() << std::setprecision(12) << "pick at (" << at[i].x << ", " << at[i].y << ") gave ("
                    << picked.x << ", " << picked.y << ", " << picked.z << ") colour "
                    << int(picked.color.red) << "," << int(picked.color.green) << ","
                    << int(picked.color.blue) << "; the surface's z " << expected[i][0] << " colour "
                    << expected[i][1] << "," << expected[i][2] << "," << expected[i][3];
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(TriPolygonSmallTrianglesTest, SectionColoursComeFromTheTrianglesPlane) {
  // Across the fine grid and across the slivers, through no corner.
  const double lines[2][4] = {{kGridX - 0.01, kGridY + 0.0237, kGridX + 0.06, kGridY + 0.0237},
                              {kSliverX - 0.05, kY + 1.2731, kSliverX + 0.25, kY + 1.2731}};
  for (int id = 0; id < 2; ++id) {
    const double* line = lines[id];
    ASSERT_TRUE(lib.CalculateCrossSection(id, line, 0, nullptr));
    const tp::CrossSectionSegment* segments = nullptr;
    std::uint32_t count = 0;
    double range[4] = {};
    ASSERT_TRUE(lib.GetCrossSection(id, &segments, &count, range));
    // The first line stays in one row of ten cells and cuts both triangles of each, 20 in all; the
    // second crosses all 100 slivers.
    EXPECT_GE(count, id == 0 ? 20u : 100u);
    const double length = std::hypot(line[2] - line[0], line[3] - line[1]);
    const double ux = (line[2] - line[0]) / length, uy = (line[3] - line[1]) / length;
    int wrong = 0;
    for (std::uint32_t i = 0; i < count; ++i)
      for (const tp::TriPolygonPoint& q : {segments[i].first, segments[i].second}) {
        // Turns the distance along the section back into a mesh position, using the unit direction
        // of the line.
        const double x = line[0] + q.x * ux, y = line[1] + q.x * uy;
        const auto found = SurfaceAt(x, y);
        // Segment ends lie on edges shared by two triangles, so matching either one is enough.
        // Height and colour must match the same triangle, though.
        const bool ok = std::any_of(found.begin(), found.end(), [&](const std::array<double, 4>& s) {
          return std::fabs(q.y - s[0]) < 1e-6 && SameColour(q.color, s);
        });
        if (!ok && ++wrong <= 5) {
          std::ostringstream surface;
          surface << std::setprecision(12);
          for (const auto& s : found)
            surface << " (z " << s[0] << ", colour " << s[1] << "," << s[2] << "," << s[3] << ")";
          ADD_FAILURE() << std::setprecision(12) << "section " << id << " at " << q.x << ": height " << q.y
                        << " colour " << int(q.color.red) << "," << int(q.color.green) << ","
                        << int(q.color.blue) << "; the surface there:" << surface.str();
        }
      }
    EXPECT_EQ(wrong, 0) << "section " << id;
  }
}

TEST_F(TriPolygonTest, EditsAreWrittenBackAndRemovalKeepsTheFileLength) {
  const std::int32_t id = OpenPlane(10);
  const fs::path file = dir / "plane.qtpl";
  const auto length = fs::file_size(file);
  // The right side cuts the sixth column at its middle and the other sides lie outside the mesh.
  // No triangle of that column is wholly inside, so 5 x 10 cells are selected, which is 100
  // triangles.
  const tp::Point2d square[4] = {
      {kX - 1, kY - 1}, {kX + 5.5, kY - 1}, {kX + 5.5, kY + 11}, {kX - 1, kY + 11}};
  ASSERT_TRUE(lib.SetSelection(2, square, 4, 0, nullptr));
  ASSERT_TRUE(lib.HideOrShowTriangles(1, 2, nullptr));  // the 5 x 10 cells left of x = 5
  ASSERT_TRUE(lib.SetSelection(0, nullptr, 0, 0, nullptr));
  EXPECT_EQ(lib.CalculatePointCount(0), 3 * 100);
  // An argument of 0 leaves hidden triangles out of the count and 1 includes them.
  EXPECT_EQ(lib.CalculatePointCount(1), 3 * 200);
  // Reopened, the file says the same.
  ASSERT_TRUE(lib.CloseTriPolygonsFile(id));
  const std::int32_t again = lib.Open(file);
  ASSERT_TRUE(lib.SelectTriPolygonsFile(again));
  EXPECT_EQ(lib.CalculatePointCount(0), 3 * 100);
  ASSERT_TRUE(lib.RemoveHiddenTriangles(nullptr));
  tp::TriPolygonsConstants c{};
  ASSERT_TRUE(lib.GetTriPolygonsConstants(&c));
  EXPECT_EQ(c.triangleCount, 100u);
  // Points used only by removed triangles go too. The column at x = 5 stays because the remaining
  // cells need it, leaving 6 columns of 11.
  EXPECT_EQ(c.pointCount, 6u * 11);
  EXPECT_EQ(c.minimum[0], kX + 5);
  EXPECT_EQ(fs::file_size(file), length);
  // Counting with hidden triangles now gives the same 100, so they are gone from the mesh and not
  // just still hidden.
  EXPECT_EQ(lib.CalculatePointCount(1), 3 * 100);
}

struct Contour {
  std::vector<tp::Point2d> points;
};
// The callback below captures nothing, so it passes its results on through this static list. The
// list outlives a test and must be cleared before each use.
std::vector<Contour>& Contours() {
  static std::vector<Contour> contours;
  return contours;
}

TEST_F(TriPolygonTest, ContoursOfAConeLieAtTheRadiusOfTheirCut) {
  void* contoursLibrary =
      dlopen((qel::test::LibraryDir() / "libQelContours.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(contoursLibrary, nullptr);
  // z = 10 - r around (kX + 8, kY + 8), on cells of 0.25 m.
  const double cx = kX + 8, cy = kY + 8;
  // The grid is 16 m wide with the tip at its centre, so a ring of about 5 m radius closes well
  // inside the mesh.
  Grid(
      64, kX, kY, 0.25, [&](double x, double y) { return 10 - std::hypot(x - cx, y - cy); }, points,
      triangles);
  const std::int32_t id = lib.Open(WriteQtpl(dir / "cone.qtpl", points, triangles));
  ASSERT_TRUE(lib.SelectTriPolygonsFile(id));
  const fs::path output = dir / "cone.qctr";
  ASSERT_TRUE(lib.CalculateContours(qel::test::Wide(output).c_str(), 3, 1, 5.0, 0, 0, nullptr, 0, nullptr));

  auto* open = reinterpret_cast<QelContours::OpenQctrFile*>(dlsym(contoursLibrary, "OpenQctrFile"));
  auto* select = reinterpret_cast<QelContours::SelectQctrFile*>(dlsym(contoursLibrary, "SelectQctrFile"));
  auto* setSelection = reinterpret_cast<QelContours::SetSelection*>(dlsym(contoursLibrary, "SetSelection"));
  auto* get = reinterpret_cast<QelContours::GetContours*>(dlsym(contoursLibrary, "GetContours"));
  const std::uint32_t qctr = open(qel::test::Wide(output).c_str());
  // Ids are unsigned in this library, and all bits set is the value checked for a failed open,
  // where the tri-polygon library returns -1.
  ASSERT_NE(qctr, 0xFFFFFFFFu);
  ASSERT_TRUE(select(qctr));
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0));
  Contours().clear();
  const std::int32_t level = 0;
  ASSERT_TRUE(get(
      &level, 1, 2,
      [](const QelContours::Point2d* p, std::int32_t n, std::int32_t) {
        Contour c;
        // The points are copied during the call, so nothing depends on the pointer once the
        // callback returns.
        for (std::int32_t i = 0; i < n; ++i) c.points.push_back({p[i].x, p[i].y});
        Contours().push_back(c);
      },
      nullptr));
  std::size_t total = 0;
  for (const Contour& c : Contours()) {
    total += c.points.size();
    // The cut at 5.001 lies at radius 4.999; the chords of the facets stay within a few millimetres.
    for (const tp::Point2d& p : c.points) EXPECT_NEAR(std::hypot(p.x - cx, p.y - cy), 4.999, 0.005);
  }
  // Without this check an empty result would pass, because the loop above would test nothing.
  EXPECT_GT(total, 100u);
  // The function pointers taken from this handle must not be used after this point.
  dlclose(contoursLibrary);
}

/// What the host's mesh callback received.
struct MeshLayer {
  int calls = 0;
  std::int32_t vertices = 0;
  std::vector<std::int64_t> triangles;
  std::vector<tp::Rgba> triangleColors;
};
// Serves the mesh callback as Contours serves the contour callback, and is reset before the
// export.
MeshLayer& Layer() {
  static MeshLayer layer;
  return layer;
}

TEST_F(TriPolygonTest, TheMeshReachesTheHostsMeshCallbackWithOneColourPerTriangle) {
  OpenPlane(6);
  const tp::Point2d square[4] = {{kX - 1, kY - 1}, {kX + 2.5, kY - 1}, {kX + 2.5, kY + 7}, {kX - 1, kY + 7}};
  ASSERT_TRUE(lib.SetSelection(2, square, 4, 0, nullptr));
  const tp::Rgb own{200, 100, 50};
  ASSERT_TRUE(lib.ColorTriangles(1, 2, &own, nullptr));
  // The whole mesh is selected again before the export; otherwise the selection would still be
  // limited to the coloured part.
  ASSERT_TRUE(lib.SetSelection(0, nullptr, 0, 0, nullptr));
  Layer() = {};
  tp::ExportParameters record;
  record.layerColor = {1, 2, 3};
  ASSERT_TRUE(lib.CallbackQtplData(
      [](const wchar_t*, tp::Rgb, std::int32_t n, const tp::Point3d*, const tp::Rgba*, const tp::Point3d*,
         const tp::Point2d*, std::int32_t triangleCount, const std::int64_t* t, tp::Rgba* tc,
         const std::uint8_t*, tp::Point2i, std::int32_t) {
        MeshLayer& l = Layer();
        ++l.calls;
        l.vertices = n;
        // Three indices per triangle. The count is widened before the multiplication, so a large
        // mesh does not overflow 32 bits.
        l.triangles.assign(t, t + 3 * static_cast<std::ptrdiff_t>(triangleCount));
        if (tc) l.triangleColors.assign(tc, tc + triangleCount);
      },
      nullptr, &record, 0, 0, nullptr));
  const MeshLayer& l = Layer();
  EXPECT_EQ(l.calls, 1);
  // Vertices are shared between triangles: 7 x 7 = 49, not three for each of the 72 triangles.
  EXPECT_EQ(l.vertices, 49);
  ASSERT_EQ(l.triangles.size(), 3u * 72);
  for (std::int64_t i : l.triangles) ASSERT_TRUE(i >= 0 && i < l.vertices);
  ASSERT_EQ(l.triangleColors.size(), 72u);
  int owned = 0;
  for (const tp::Rgba& c : l.triangleColors) {
    // Alpha tells the two kinds apart: 255 for a triangle coloured by ColorTriangles, 0 for one
    // that shows the layer colour of the record, whose blue is 3.
    if (c.alpha == 255) {
      ++owned;
      EXPECT_EQ(c.red, 200);
    } else {
      EXPECT_EQ(c.alpha, 0);
      EXPECT_EQ(c.blue, 3);
    }
  }
  EXPECT_EQ(owned, 24);  // 2 x 6 cells
}

}  // namespace
}  // namespace tripolygon
