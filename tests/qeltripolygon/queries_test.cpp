// The queries and edits of a tri-polygon mesh: heights, point counts, point picks and cross sections on an
// analytic plane at survey coordinates, with one thread and with many, and the triangle edits as the file's
// bytes show them.

#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "qeltripolygon/processing/crosssections/qtplcrosssection.h"
#include "qeltripolygon/processing/queries/qtplqueries.h"
#include "qtpl_support.h"
#include "support/support.h"

namespace qtrp {
namespace {

using test::FilePoint;
using test::FileTriangle;

// Lays a tilted plane over a 20 by 20 grid, saves it as a file and runs the mesh queries and edits
// on it, so that expected heights follow from a formula and expected edits from byte positions. A
// test first adjusts the point and triangle lists, then writes and loads them, and optionally
// selects cells before it runs a query. Several queries run with one worker and with up to eight,
// and their results must agree. Coordinates sit at survey size, where neighbouring doubles near
// 4000000 are about 5e-10 apart, so most positions and heights are compared with a tolerance.
constexpr double kX = 500000.0, kY = 4000000.0;
constexpr int kN = 20;

/// The tilted plane over the grid, by offsets from its corner.
double Plane(double dx, double dy) { return 100.0 + 0.3 * dx - 0.2 * dy; }

// Keeps the lists the file was built from beside the loaded file, so tests can compute
// expectations without asking the code under test. The lists may be changed only before Write;
// later changes don't reach the loaded mesh.
struct PlaneMesh {
  std::vector<FilePoint> points;
  std::vector<FileTriangle> triangles;
  std::filesystem::path path;
  QtplFile file;
  qpcd::SelectionFlagChecker checker;

  PlaneMesh() {
    // 21 x 21 = 441 points and 800 triangles, two per cell, split along the diagonal from lower
    // left to upper right.
    test::Grid(kN, kX, kY, [](int i, int j) { return Plane(i, j); }, points, triangles);
  }
  void Write() {
    // Each test overwrites the same file name. The trailing text shows whether an edit disturbs
    // bytes past the tables.
    path = test::WriteBytes(name(), test::QtplBytes(points, triangles, 0, "trailing"));
    // ASSERT_TRUE needs a function returning void, so this step can't move into the constructor.
    ASSERT_TRUE(file.Load(qel::test::Wide(path)));
  }
  static const char* name() { return "plane.qtpl"; }
  /// An XY polygon selection (shape 0) over the cells [i0, i1] x [j0, j1], slightly larger.
  void SelectCells(double i0, double j0, double i1, double j1) {
    qpcd::Selection::Polygon square;
    ASSERT_TRUE(square.Create(4));
    // The margin of 0.01 puts grid points on the border clearly inside, while the next grid line,
    // a whole metre away, stays out. Cells 2 to 5 by 3 to 4 thus give 3 x 1 cells and six
    // triangles.
    square[0] = {kX + i0 - 0.01, kY + j0 - 0.01};
    square[1] = {kX + i1 + 0.01, kY + j0 - 0.01};
    square[2] = {kX + i1 + 0.01, kY + j1 + 0.01};
    square[3] = {kX + i0 - 0.01, kY + j1 + 0.01};
    ASSERT_TRUE(checker.SelectRange(qpcd::ShapeKind::XyPolygon, square, 0, file, false, 0, {}));
  }
};

/// Runs `f` with at most `threads` workers.
template <class F>
auto WithThreads(int threads, F&& f) {
  // The limit lasts only as long as this object, so `f` must do all its parallel work before it
  // returns.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  return f();
}

TEST(QtplHeightPicker, GivesThePlaneAtSurveyCoordinatesWithOneThreadAndWithMany) {
  PlaneMesh mesh;
  mesh.Write();
  // The fixed seed gives the same positions in every run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> offset(0.0, kN);
  std::vector<qel::TPoint3d<double>> positions;
  // The height -7 lies below the plane, whose lowest point here is 96, so a position that got no
  // answer is easy to recognise.
  for (int k = 0; k < 3000; ++k) positions.push_back({kX + offset(random), kY + offset(random), -7});
  // Corners and edges inside the mesh, and its left and top borders, which the half-open edge rule keeps.
  for (double d : {0.5, 7.0, 19.25}) {
    // For d = 7 these lie on grid points, for the other values on edges. The third position has
    // equal offsets in x and y and so lies on a cell's diagonal, shared by its two triangles.
    positions.push_back({kX + d, kY + 3.0, -7});
    positions.push_back({kX + 5.0, kY + d, -7});
    positions.push_back({kX + d, kY + d, -7});
  }
  positions.push_back({kX, kY + 3.5, -7});
  positions.push_back({kX + 4.5, kY + kN, -7});
  const std::size_t onMesh = positions.size();
  positions.push_back({kX - 0.5, kY + 3, -7});  // off the mesh
  positions.push_back({kX + 3, kY + kN + 0.5, -7});
  // A NaN coordinate belongs to no triangle and must pass through without an answer.
  positions.push_back({std::nan(""), kY + 3, -7});

  auto pick = [&](int threads) {
    // Each run starts from untouched heights. The picker writes through pointers into this copy,
    // so the vector must not be resized while the list is in use.
    std::vector<qel::TPoint3d<double>> copy = positions;
    qel::Array<qel::TPoint3d<double>*> list;
    EXPECT_TRUE(list.Create(static_cast<std::int64_t>(copy.size())));
    for (std::size_t i = 0; i < copy.size(); ++i) list[static_cast<std::int64_t>(i)] = &copy[i];
    QtplHeightPicker picker(&mesh.checker, &mesh.file, list, false, nullptr);
    EXPECT_TRUE(WithThreads(threads, [&] { return picker.Run(); }));
    return copy;
  };
  const auto one = pick(1), many = pick(8);
  for (std::size_t i = 0; i < onMesh; ++i) {
    const double expected = Plane(positions[i].x - kX, positions[i].y - kY);
    EXPECT_NEAR(one[i].z, expected, 1e-6) << i;
    EXPECT_NEAR(many[i].z, expected, 1e-6) << i;
    // Inside one triangle the answer is fixed; only positions on shared edges may come from either side.
    if (i < 3000) {
      // Exact equality holds because both runs interpolate in the same triangle, however the work
      // is divided.
      EXPECT_EQ(one[i].z, many[i].z);
    }
  }
  // The last three positions must keep their -7, which callers can use to tell a miss from a
  // height.
  for (std::size_t i = onMesh; i < positions.size(); ++i) EXPECT_EQ(one[i].z, -7) << i;
}

TEST(QtplHeightPicker, TakesHiddenTrianglesOnlyWhenAskedAndHonoursTheSelection) {
  PlaneMesh mesh;
  // With every triangle hidden, the flag passed to the picker alone decides whether there is an
  // answer.
  for (FileTriangle& t : mesh.triangles) t.flags = 1;
  mesh.Write();
  qel::TPoint3d<double> p{kX + 2.3, kY + 4.6, -7};
  qel::Array<qel::TPoint3d<double>*> list(std::vector<qel::TPoint3d<double>*>{&p}.data(), 1);
  // Run reports that the walk completed, not that a height was found, so it is true here although
  // nothing is hit.
  EXPECT_TRUE(QtplHeightPicker(&mesh.checker, &mesh.file, list, false, nullptr).Run());
  EXPECT_EQ(p.z, -7);
  EXPECT_TRUE(QtplHeightPicker(&mesh.checker, &mesh.file, list, true, nullptr).Run());
  // 100 + 0.3 * 2.3 - 0.2 * 4.6 = 99.77.
  EXPECT_NEAR(p.z, Plane(2.3, 4.6), 1e-6);
  // The selected cells start at 10, far from the position, so the hidden triangle under it no
  // longer qualifies.
  mesh.SelectCells(10, 10, 12, 12);
  p.z = -7;
  EXPECT_TRUE(QtplHeightPicker(&mesh.checker, &mesh.file, list, true, nullptr).Run());
  EXPECT_EQ(p.z, -7);
}

TEST(QtplPointCountCalculator, CountsThreePointsPerTriangleWhollyInside) {
  PlaneMesh mesh;
  // Triangle 5 belongs to cell (2, 0), outside the cells selected later.
  mesh.triangles[5].flags = 1;
  mesh.Write();
  // 800 triangles count as 2400 points, and as 2397 without the hidden one. Corners shared by
  // triangles are counted again for each of them.
  const std::uint64_t all = 2 * kN * kN;
  QtplPointCountCalculator every(&mesh.checker, &mesh.file, true);
  ASSERT_TRUE(every.Run());
  EXPECT_EQ(every.GetCount(), 3 * all);
  QtplPointCountCalculator shown(&mesh.checker, &mesh.file, false);
  ASSERT_TRUE(shown.Run());
  EXPECT_EQ(shown.GetCount(), 3 * (all - 1));
  mesh.SelectCells(2, 3, 5, 4);  // 3 x 1 cells
  QtplPointCountCalculator selected(&mesh.checker, &mesh.file, true);
  ASSERT_TRUE(WithThreads(8, [&] { return selected.Run(); }));
  // Triangles that only touch the selection with a corner or an edge add nothing, which leaves 3 *
  // 6 = 18.
  EXPECT_EQ(selected.GetCount(), 3u * 6);
}

TEST(QtplPointSelector, PicksOnTheHighestTriangleOrItsNearestCorner) {
  PlaneMesh mesh;
  // A second layer 5 m above the plane over cell (3, 4), in its own colour.
  const int base = static_cast<int>(mesh.points.size());
  for (auto [i, j] : {std::pair{3, 4}, {4, 4}, {3, 5}}) {
    mesh.points.push_back({kX + i, kY + j, Plane(i, j) + 5, 0, 0, 0, 0});
  }
  mesh.points[base].b = 200;  // file order: blue, green, red
  mesh.points[base].r = 100;
  // `base` was taken before the three points were added, so it is the index of the first of them,
  // 441.
  mesh.triangles.push_back({base, base + 1, base + 2, 1, 0, 0, 0, 0});
  mesh.Write();

  const qel::TPoint2d<double> at{kX + 3.25, kY + 4.5};
  auto pick = [&](std::uint8_t snap, int threads) {
    // Snap 0 interpolates within the triangle hit, while snap 1 returns its nearest corner.
    QtplPointSelector selector(mesh.checker, &mesh.file, at, false, snap, QtplPointSelector::Mode::World, {});
    EXPECT_TRUE(WithThreads(threads, [&] { return selector.Run(); }));
    return selector.GetResult();
  };
  const TriPolygonPoint interpolated = pick(0, 1);
  EXPECT_NEAR(interpolated.x, at.x, 1e-6);
  EXPECT_NEAR(interpolated.y, at.y, 1e-6);
  // The plane gives 100.075 here and the upper layer 105.075, so the value shows which triangle
  // won.
  EXPECT_NEAR(interpolated.z, Plane(3.25, 4.5) + 5, 1e-6);
  // An interpolated point is no stored point, and it carries 255 in its flags.
  EXPECT_EQ(interpolated.flags, 255);
  // The red channel falls from 100 at the first corner to 0 at the others: (1 - 0.25 - 0.5) of 100.
  EXPECT_NEAR(QRGB(interpolated.color).red, 25, 1);
  const TriPolygonPoint many = pick(0, 8);
  // Several workers may each find a hit, and the highest must win whichever finishes first.
  EXPECT_EQ(many.z, interpolated.z);

  // Beside the upper triangle the nearest corner of the plane's triangle is taken, with its colour.
  QtplPointSelector snapped(mesh.checker, &mesh.file, {kX + 3.8, kY + 4.9}, false, 1,
                            QtplPointSelector::Mode::World, {});
  ASSERT_TRUE(WithThreads(8, [&] { return snapped.Run(); }));
  const TriPolygonPoint corner = snapped.GetResult();
  // In cell (3, 4) the offsets 0.8 and 0.9 add up to more than 1, so the upper triangle is missed.
  // The nearest corner of the plane's triangle is (4, 5), about 0.22 away.
  EXPECT_EQ(corner.x, kX + 4);
  EXPECT_EQ(corner.y, kY + 5);
  EXPECT_DOUBLE_EQ(corner.z, Plane(4, 5));
  EXPECT_EQ(QRGB(corner.color).red, 3);
  EXPECT_EQ(QRGB(corner.color).blue, 1);

  QtplPointSelector off(mesh.checker, &mesh.file, {kX - 1, kY}, false, 0, QtplPointSelector::Mode::World, {});
  // Unlike the height picker, the selector returns false when it hits nothing, and its result
  // keeps the initial values: zero position, green 128 and flags 255.
  EXPECT_FALSE(off.Run());
  const TriPolygonPoint untouched = off.GetResult();
  EXPECT_EQ(untouched.x + untouched.y + untouched.z, 0);
  EXPECT_EQ(QRGB(untouched.color).green, 128);
  EXPECT_EQ(untouched.flags, 255);
}

/// The segments of a section as sortable tuples of their ends.
std::vector<std::array<double, 6>> SortedSegments(const QtplCrossSection& section) {
  std::vector<std::array<double, 6>> out;
  const auto& segments = section.GetSegments();
  // An empty section takes the zero branch, so the segment count isn't asked for.
  for (std::int64_t i = 0; i < (segments.IsEmpty() ? 0 : segments.GetCount()); ++i) {
    const CrossSectionSegment s = segments[i];
    const TriPolygonPoint a = s.x, b = s.y;
    out.push_back({a.x, a.y, a.z, b.x, b.y, b.z});
  }
  // Workers may add segments in any order, so only sorted lists can be compared. The order of the
  // two ends within a segment is kept and must match as well.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(QtplCrossSection, LiesOnThePlaneAlongTheLineWithOneThreadAndWithMany) {
  PlaneMesh mesh;
  // Triangle 0 is the lower half of cell (0, 0). The line starts inside it at (0.5, 0.2), so its
  // colour must appear in the section.
  mesh.triangles[0].useDefault = 0;  // own colour (file order b, g, r)
  mesh.triangles[0].red = 90;
  mesh.Write();
  // From (0.5, 0.2) to (17.3, 12.9) across the grid.
  const double line[4] = {kX + 0.5, kY + 0.2, kX + 17.3, kY + 12.9};
  const double length = std::hypot(line[2] - line[0], line[3] - line[1]);
  const double ux = (line[2] - line[0]) / length, uy = (line[3] - line[1]) / length;
  auto cut = [&](int threads) {
    QtplCrossSection section(mesh.file);
    QtplCrossSectionCalculator calculator(&mesh.checker, &mesh.file, line, false, section, nullptr);
    EXPECT_TRUE(WithThreads(threads, [&] { return calculator.Run(); }));
    return SortedSegments(section);
  };
  const auto one = cut(1);
  // The line crosses 17 column lines, 12 row lines and 4 diagonals, which cut it into about 34
  // pieces.
  ASSERT_GT(one.size(), 30u);
  EXPECT_EQ(cut(8), one);

  QtplCrossSection section(mesh.file);
  QtplCrossSectionCalculator calculator(&mesh.checker, &mesh.file, line, false, section, nullptr);
  ASSERT_TRUE(calculator.Run());
  double covered = 0;
  bool sawOwnColour = false;
  for (std::int64_t i = 0; i < section.GetSegments().GetCount(); ++i) {
    const CrossSectionSegment s = section.GetSegments()[i];
    for (const TriPolygonPoint p : {s.x, s.y}) {
      // A section point holds the distance along the line in x and the height in y, with z at 0.
      // Walking that distance from the start gives the map position to check against the plane.
      const double station = p.x;
      const double mapX = line[0] + ux * station - kX, mapY = line[1] + uy * station - kY;
      EXPECT_NEAR(p.z, 0, 1e-6);
      EXPECT_NEAR(p.y, Plane(mapX, mapY), 1e-6);
      const QRGB c = p.color;
      // Flags of 253 mark an end that took its triangle's own colour, and 255 one coloured from
      // the points.
      if (p.flags == 253) {
        sawOwnColour = true;
        EXPECT_EQ(c.red, 90);
      } else {
        EXPECT_EQ(p.flags, 255);
        EXPECT_EQ(std::tie(c.red, c.green, c.blue), std::make_tuple(3, 2, 1));
      }
    }
    const TriPolygonPoint a = s.x, b = s.y;
    // The ends of a segment may come in either direction, hence the absolute value.
    covered += std::fabs(b.x - a.x);
  }
  EXPECT_TRUE(sawOwnColour);
  // The pieces cover the line once.
  EXPECT_NEAR(covered, length, 1e-6);
  EXPECT_NEAR(section.GetRange().min.x, 0, 1e-6);
  EXPECT_NEAR(section.GetRange().max.x, length, 1e-6);
}

TEST(QtplCrossSection, ALineBesideTheMeshGivesNothing) {
  PlaneMesh mesh;
  mesh.Write();
  // Both ends lie left of and below the grid, and so does everything between them.
  const double line[4] = {kX - 5, kY - 5, kX - 1, kY - 9};
  QtplCrossSection section(mesh.file);
  QtplCrossSectionCalculator calculator(&mesh.checker, &mesh.file, line, false, section, nullptr);
  // Finding nothing is still a completed run, with no segments and an empty range.
  ASSERT_TRUE(calculator.Run());
  EXPECT_TRUE(section.GetSegments().IsEmpty());
  EXPECT_TRUE(section.GetRange().IsEmpty());
}

/// The flags byte of triangle `t` in the file's bytes.
std::size_t TriangleFlagsAt(std::size_t points, std::size_t t) { return 39 + 28 * points + 17 * t + 16; }

TEST(TriPolygonChecker, HidesShowsAndColoursExactlyTheSelectedTrianglesInTheFile) {
  PlaneMesh mesh;
  mesh.Write();
  const std::string before = qel::test::ReadFile(mesh.path);
  mesh.SelectCells(2, 2, 4, 3);  // 2 x 1 cells: four triangles wholly inside
  std::vector<bool> inside(mesh.triangles.size());
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const FileTriangle& ft = mesh.triangles[t];
    // This repeats the selection test from the source lists without the 0.01 margin. Grid points
    // are whole metres apart, so the answer is the same.
    auto in = [&](int k) {
      const FilePoint& p = mesh.points[static_cast<std::size_t>(k)];
      return p.x >= kX + 2 && p.x <= kX + 4 && p.y >= kY + 2 && p.y <= kY + 3;
    };
    inside[t] = in(ft.a) && in(ft.b) && in(ft.c);
  }
  ASSERT_EQ(std::count(inside.begin(), inside.end(), true), 4);

  TriPolygonChecker hide(&mesh.checker, &mesh.file, TriPolygonChecker::Action::Hide, kCheckInside, nullptr,
                         {});
  ASSERT_TRUE(hide.Run());
  // The expected bytes build up over all three edits, so each comparison also shows that earlier
  // edits survived.
  std::string expected = before;
  for (std::size_t t = 0; t < inside.size(); ++t)
    if (inside[t]) expected[TriangleFlagsAt(mesh.points.size(), t)] = 1;
  EXPECT_EQ(qel::test::ReadFile(mesh.path), expected);

  // Colouring skips the hidden ones; the own colour goes to the file blue, green, red.
  mesh.SelectCells(2, 2, 6, 3);
  TriPolygonChecker colour(&mesh.checker, &mesh.file, TriPolygonChecker::Action::SetColor, kCheckInside,
                           nullptr, QRGB{10, 20, 30});
  // The selection covers 4 x 1 cells with eight triangles. Four of them are hidden by now, so only
  // the other four take the colour.
  ASSERT_TRUE(colour.Run());
  for (std::size_t t = 0; t < inside.size(); ++t) {
    const FileTriangle& ft = mesh.triangles[t];
    const FilePoint& a = mesh.points[std::size_t(ft.a)];
    const FilePoint& b = mesh.points[std::size_t(ft.b)];
    const FilePoint& c = mesh.points[std::size_t(ft.c)];
    const bool selected = std::min({a.x, b.x, c.x}) >= kX + 2 && std::max({a.x, b.x, c.x}) <= kX + 6 &&
                          std::min({a.y, b.y, c.y}) >= kY + 2 && std::max({a.y, b.y, c.y}) <= kY + 3;
    if (!selected || inside[t]) continue;
    // Four bytes before the flags stands the default-colour byte, followed by the three colour
    // bytes. Zero there means the triangle uses its own colour.
    const std::size_t at = TriangleFlagsAt(mesh.points.size(), t) - 4;
    expected[at] = 0;
    expected[at + 1] = 30, expected[at + 2] = 20, expected[at + 3] = 10;
  }
  EXPECT_EQ(qel::test::ReadFile(mesh.path), expected);

  // Showing with no selection test takes every triangle back.
  TriPolygonChecker show(&mesh.checker, &mesh.file, TriPolygonChecker::Action::Show, kCheckNone, nullptr, {});
  ASSERT_TRUE(show.Run());
  // Only the flags return to 0. The colours given above must stay in the file.
  for (std::size_t t = 0; t < inside.size(); ++t) expected[TriangleFlagsAt(mesh.points.size(), t)] = 0;
  EXPECT_EQ(qel::test::ReadFile(mesh.path), expected);
  EXPECT_EQ(expected.substr(expected.size() - 8), "trailing");
}

TEST(TriPolygonChecker, ACancelledEditChangesNothingInMemoryOrInTheFile) {
  PlaneMesh mesh;
  mesh.Write();
  const std::string before = qel::test::ReadFile(mesh.path);
  // 800 triangles: the walk reports at 0 and then completes; cancel there.
  for (int cancelAt : {0, 1, 2}) {
    // Each round cancels at a later report, on the same loaded file, so a change left by one round
    // would also show in the next.
    test::ProgressRecorder::Reset(cancelAt);
    qel::RangeStackCallback progress(&test::ProgressRecorder::Callback);
    TriPolygonChecker hide(&mesh.checker, &mesh.file, TriPolygonChecker::Action::Hide, kCheckNone, &progress,
                           {});
    EXPECT_FALSE(hide.Run()) << cancelAt;
    // Applied tells the caller that no change was made, in line with the false from Run.
    EXPECT_FALSE(hide.Applied());
    for (const TriPolygon& t : mesh.file.GetData().GetTriangles()) ASSERT_FALSE(t.IsHidden());
  }
  // An edit that selects nothing afterwards rewrites the same bytes.
  mesh.SelectCells(30, 30, 31, 31);
  TriPolygonChecker nothing(&mesh.checker, &mesh.file, TriPolygonChecker::Action::Hide, kCheckInside, nullptr,
                            {});
  ASSERT_TRUE(nothing.Run());
  // This run writes the tables from memory, so equal bytes also show that the cancelled edits left
  // nothing behind there.
  EXPECT_EQ(qel::test::ReadFile(mesh.path), before);
}

}  // namespace
}  // namespace qtrp
