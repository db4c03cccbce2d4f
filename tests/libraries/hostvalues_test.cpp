// Values that a host passes on from an empty field or a broken input: NaN and infinity where a position or a
// limit belongs, heights near 1e30 and lines reaching 1e21 m. What means nothing is refused with a reason in
// the error log and changes nothing; what still has an answer is answered right.

#include <qel/QelGeometryExporter.h>
#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/contours_support.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Survey-sized coordinates, from which the test data and lines are set out. At 4000000
// neighbouring doubles lie about 4.7e-10 m apart, so the tolerances of 1e-6 used below stay far
// above rounding.
constexpr double kX0 = 500000, kY0 = 4000000;
// NaN compares false with every number, so a range check written as "below the least or above the
// largest" lets it through. That is why it is tried separately from infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// Whether the call answered false and wrote a line with its reason to the error log.
::testing::AssertionResult RefusedWithReason(const std::function<bool()>& call) {
  // The log gathers text over the whole process, so its length is taken before the call and only
  // growth counts as a reason. Any text will do here; RefusedSaying is the stricter form.
  const std::size_t logged = qel::test::ErrorLogText().size();
  if (call()) return ::testing::AssertionFailure() << "answered true";
  if (qel::test::ErrorLogText().size() <= logged) return ::testing::AssertionFailure() << "logged nothing";
  return ::testing::AssertionSuccess();
}

/// RefusedWithReason, with `reason` in the lines that the call added to the error log.
::testing::AssertionResult RefusedSaying(const std::function<bool()>& call, const std::string& reason) {
  // The old length is where the call's own text starts. If the call logs nothing, substr gives an
  // empty string and the search for the reason fails, so a silent refusal fails too. Text from
  // earlier calls cannot satisfy the search.
  const std::size_t logged = qel::test::ErrorLogText().size();
  if (call()) return ::testing::AssertionFailure() << "answered true";
  const std::string added = qel::test::ErrorLogText().substr(logged);
  if (added.find(reason) == std::string::npos)
    return ::testing::AssertionFailure() << "logged \"" << added << "\", without \"" << reason << "\"";
  return ::testing::AssertionSuccess();
}

/// A height field over the jittered 20 x 20 grid of 1 m from (kX0, kY0).
using Heights = std::function<double(double x)>;

using Section = qel::test::SectionPieces;

// Fixture for the tests that need a triangle mesh. The library works on a selected file with a
// current selection, which MakeMesh sets up; Points and Get then read back what the library holds,
// so that a test can compare its state before and after a refused call. The exports named here are
// shared by several tests; those needed by one test are taken as locals inside it.
class MeshValues : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(GetTriMeshConstants);
  QEL_MESH_EXPORT(FilterConvex);
  QEL_MESH_EXPORT(CalculateCrossSection);
  QEL_MESH_EXPORT(GetCrossSection);
  const double origin[3] = {0, 0, 0};

  // A failed assertion in SetUp keeps googletest from running the test body, so no test calls an
  // export of a library that is not there.
  void SetUp() override { ASSERT_TRUE(library.Loaded()); }

  /// Makes, opens and selects a mesh of 400 points with these heights; its id, or -1.
  std::int32_t MakeMesh(const std::string& name, const Heights& z) {
    // The name becomes a directory of its own, so meshes of different tests or cases do not
    // overwrite each other. Two tests return to this directory later, one of them to feed
    // points.txt to a make with a NaN limit.
    const fs::path dir = qel::test::TempDir() / "hostvalues" / name;
    fs::create_directories(dir);
    {
      // The inner block ends the stream's life, which flushes and closes the file before
      // MakeTriMeshFile reads it.
      std::ofstream text(dir / "points.txt");
      for (int i = 0; i < 20; ++i)
        for (int j = 0; j < 20; ++j) {
          // The height depends on the jittered x, not on the grid index, so z(x) holds exactly at
          // every point written and a section can be checked against the same function. Seventeen
          // significant digits bring a double back unchanged from text, also at 1e30.
          const auto [x, y] = qel::test::JitteredGridPoint(i, j, kX0, kY0);
          text << fmt::format("{:.17g},{:.17g},{:.17g}\n", x, y, z(x));
        }
    }
    MakeTriMeshFile_ClearDataTypes();
    // Columns are added one at a time, so the list is cleared first, or a second mesh would add to
    // it. Their order is that of the values on a text line: the first value, near 500000, is
    // declared as Y and the second, near 4000000, as X.
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    const std::wstring output = qel::test::Wide(dir / "mesh.qtm");
    // DBL_MAX as the edge limit leaves no edge too long, so the triangulation is not thinned at
    // the rim.
    if (!MakeTriMeshFile(qel::test::Wide(dir / "points.txt").c_str(), output.c_str(), DBL_MAX, nullptr))
      return -1;
    const std::int32_t id = OpenTriMeshFile(output.c_str());
    // The selection of kind 0 without vertices takes in the whole mesh. Sections and filters work
    // on the selection, so an id is handed out only once both steps have answered true.
    return SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin) ? id : -1;
  }

  // Point count of the selected mesh, used as a fingerprint: equal counts before and after a call
  // show that it removed nothing. The figures start at zero, so a failed query gives 0 besides the
  // failed expectation. EXPECT is needed because ASSERT cannot return from a function with a
  // result.
  std::uint64_t Points() {
    QelTriMesh::TriMeshStatistics figures{};
    EXPECT_TRUE(GetTriMeshConstants(&figures));
    return figures.pointCount;
  }

  // Copies section `id` out of the library's memory into stations (distance along the line) and
  // heights. With a count of 0 the loop does not run and an empty section comes back, which the
  // callers' checks on size or cover then catch.
  Section Get(std::int32_t id) {
    const std::uint8_t* records = nullptr;
    std::int32_t count = 0;
    double extent[4];
    Section section;
    EXPECT_TRUE(GetCrossSection(id, &records, &count, extent));
    for (std::int32_t i = 0; i < count; ++i) {
      QelTriMesh::TriMeshPoint p{};
      // The records arrive as plain bytes, 32 apart. memcpy asks for no alignment of the source,
      // which a cast to TriMeshPoint would.
      std::memcpy(&p, records + 32 * static_cast<std::size_t>(i), sizeof p);
      section.stations.push_back(p.x);
      section.heights.push_back(p.y);
    }
    return section;
  }
};

TEST_F(MeshValues, MeaninglessValuesAreRefusedAndChangeNothing) {
  // A plane rising 1 cm a metre eastwards: 10 m at kX0 and about 10.2 m at the east side.
  const std::int32_t id = MakeMesh("plane", [](double x) { return 10 + 0.01 * (x - kX0); });
  ASSERT_GE(id, 0);
  const std::uint64_t points = Points();
  // Both ends lie inside the mesh, 18 m apart eastwards and 1 m northwards, so this line is sound
  // and each refusal further down comes from the one value put in its place.
  const double line[4] = {kX0 + 0.5, kY0 + 9.5, kX0 + 18.5, kY0 + 10.5};
  ASSERT_TRUE(CalculateCrossSection(3, line, nullptr));
  // The baseline for the check at the end of the test. It must be well above zero, since an empty
  // section would also count as unchanged after a call that had cleared it.
  const std::size_t sectionPoints = Get(3).stations.size();
  ASSERT_GT(sectionPoints, 20u);

  // An angle limit that is no number; infinity keeps its meaning: no region is that steep.
  EXPECT_TRUE(RefusedWithReason([&] { return FilterConvex(kNaN, 3, 0, nullptr); }));
  // A steepness compared with NaN is false both ways, so an unchecked limit could pass for none or
  // for all regions; the count shows that no point went.
  EXPECT_EQ(Points(), points);
  // Infinity is not NaN's equal here: the call has to answer true, and still take no point away.
  EXPECT_TRUE(FilterConvex(kInf, 3, 0, nullptr));
  EXPECT_EQ(Points(), points);

  // With nothing selected, no refused shape may select anything.
  EXPECT_FALSE(SetSelection(0, nullptr, 0, 1, origin));
  // Shapes given as flat x, y pairs. Kind 2 holds positions in the survey's coordinates and kind 1
  // corners in the window, which the origin places. In the window row the corners are sound and
  // the origin alone is bad, so a check of the vertices is not enough to refuse it.
  const struct {
    const char* name;
    std::uint8_t kind;
    std::vector<double> xy;
    std::vector<double> origin;
  } shapes[] = {
      {"XY polygon, a NaN vertex", 2, {kX0, kY0, kX0 + 20, kY0, kNaN, kY0 + 20, kX0, kY0 + 20}, {0, 0, 0}},
      {"XY polygon, an infinite vertex", 2, {kX0, kY0, kX0 + 20, kY0, kX0 + 20, -kInf}, {0, 0, 0}},
      {"vertical cut, a NaN end", 2, {kX0, kY0, kX0 + 20, kNaN}, {0, 0, 0}},
      {"vertical line, an infinite point", 2, {kInf, kY0 + 5}, {0, 0, 0}},
      {"window polygon, a NaN origin", 1, {0, 0, 100, 0, 100, 100}, {kNaN, 0, 0}},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    // Two values make a vertex: 8 values give a polygon of 4, 4 values a cut with two ends and 2
    // values a vertical line through one point.
    const auto count = static_cast<std::int32_t>(s.xy.size() / 2);
    EXPECT_TRUE(
        RefusedWithReason([&] { return SetSelection(s.kind, s.xy.data(), count, 0, s.origin.data()); }));
    // Asked after each shape, so that one which was refused but had already replaced the selection
    // is caught under its own name.
    EXPECT_FALSE(SetSelection(1, nullptr, 0, 0, origin));  // keeps the selection, answers whether any
  }

  // A line with an end that is no position: section 3 keeps its points.
  for (const double bad : {kNaN, kInf, -kInf}) {
    // One coordinate at a time is spoilt, x and y of either end, with each of three values: twelve
    // lines in all. A check that looked at one end or one axis would let some of them through.
    for (int end = 0; end < 4; ++end) {
      double cut[4] = {line[0], line[1], line[2], line[3]};
      cut[end] = bad;
      EXPECT_TRUE(RefusedWithReason([&] { return CalculateCrossSection(3, cut, nullptr); })) << end;
    }
  }
  // Reads section 3 after all twelve refusals. They aimed at the same section number, so a call
  // that emptied it before checking its line would show here.
  EXPECT_EQ(Get(3).stations.size(), sectionPoints);
  EXPECT_TRUE(CloseTriMeshFile(id));
}

// A line crossing the mesh gives the crossing, at heights near 1e30 and for ends far away; ends so far away
// that stations cannot tell the mesh's points apart are refused with the reason.
TEST_F(MeshValues, SectionsAtGreatHeightsAndFarEndsAnswerRightOrSayWhy) {
  // What decides an answer is how finely stations, measured from the line's start, can be told
  // apart over the mesh. After 1e11 m doubles lie about 1.5e-5 m apart, which still resolves it.
  // After 1e21 m they lie 131072 m apart, so the 20 m mesh falls on one station. A line that
  // starts within the mesh and ends 1e21 m away has small stations there and is answered.
  const struct {
    const char* name;
    // At 1e30 neighbouring doubles lie about 1.4e14 apart. A tilt of 1e17 a metre is some 700 such
    // steps, so the slope is still there in the heights; a tilt of 0.01 would vanish.
    double base, tilt;  ///< Heights base + tilt x (x from the mesh's west side).
    double line[4];     ///< Offsets from (kX0, kY0).
    bool answered;
  } cases[] = {
      {"ordinary heights, a line within the mesh", 10, 0.01, {0.5, 10.2, 18.5, 10.2}, true},
      {"ordinary heights, ends 10,000 km away", 10, 0.01, {-1e7, 10.2, 1e7, 10.2}, true},
      {"ordinary heights, a slanted line of 2,000 km",
       10,
       0.01,
       {-1e6, 10.2 - 1e3, 1e6 + 20, 10.2 + 1e3},
       true},
      {"ordinary heights, from within the mesh to 1e11 m away", 10, 0.01, {0.5, 10.2, 1e11, 10.2}, true},
      {"ordinary heights, from 1e11 m away to within the mesh", 10, 0.01, {-1e11, 10.2, 18.5, 10.2}, true},
      {"ordinary heights, ends 1e11 m away", 10, 0.01, {-1e11, 10.2, 1e11, 10.2}, true},
      {"ordinary heights, a slanted line from within the mesh to 1e11 m away",
       10,
       0.01,
       {0.5, 10.2, 1e11, 10.2 + 1e9},
       true},
      {"heights near 1e30", 1e30, 1e17, {0.5, 10.2, 18.5, 10.2}, true},
      {"heights near 1e30, a flat mesh", 1e30, 0, {0.5, 10.2, 18.5, 10.2}, true},
      {"ends 1e21 m away", 10, 0.01, {-1e21, 10.2, 1e21, 10.2}, false},
      {"from within the mesh to 1e21 m away", 10, 0.01, {0.5, 10.2, 1e21, 10.2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same function makes the mesh and later gives the expected heights. It holds the case by
    // reference, which is sound because it is not used beyond this turn of the loop.
    const Heights z = [&c](double x) { return c.base + c.tilt * (x - kX0); };
    // The distance from the start of the array is the case's index, so the meshes go to "far 0" up
    // to "far 10".
    const std::int32_t id = MakeMesh(fmt::format("far {}", &c - cases), z);
    ASSERT_GE(id, 0);
    const double line[4] = {kX0 + c.line[0], kY0 + c.line[1], kX0 + c.line[2], kY0 + c.line[3]};
    if (!c.answered) {
      // Refusal is expected as a plain false with a reason; the mesh is closed here because the
      // rest of the turn, with its own close, is skipped.
      EXPECT_TRUE(RefusedWithReason([&] { return CalculateCrossSection(1, line, nullptr); }));
      EXPECT_TRUE(CloseTriMeshFile(id));
      continue;
    }
    ASSERT_TRUE(CalculateCrossSection(1, line, nullptr));
    const Section section = Get(1);
    // Length of the line in the same unit as the stations; it also caps the cover asked for, as a
    // line of 18 m inside the mesh cannot cover 18.5 m.
    const double length = std::hypot(line[2] - line[0], line[3] - line[1]);
    // The whole line within the mesh; of a longer one, the jittered grid's hull spans at least 18.5 m.
    EXPECT_GE(section.Covered(), std::min(length, 18.5) - 1e-6);
    // Eastward part of the line's unit direction, which turns a station back into an x. On the
    // slanted line of 2,000 km, taking the station itself as the distance east would be about 0.5
    // m off at the mesh, or 5 mm of height at a tilt of 0.01.
    const double ux = (line[2] - line[0]) / length;
    // An empty section would pass this loop untouched; the cover checked above rules that out.
    for (std::size_t i = 0; i < section.stations.size(); ++i) {
      const double x = line[0] + ux * section.stations[i];
      // The tolerance grows with the heights: for a base of 10 the fixed 1e-6 wins, for 1e30 it is
      // 1e16, about 70 steps between doubles and a tenth of the rise over one metre. The assertion
      // stops at the first wrong point rather than reporting every one.
      ASSERT_NEAR(section.heights[i], z(x), std::max(1e-6, 1e-14 * std::fabs(c.base))) << i;
    }
    EXPECT_TRUE(CloseTriMeshFile(id));
  }
}

// The same for the tri-polygon library's sections.
TEST(TriPolygonValues, SectionsRefuseMeaninglessLinesAndAnswerAtGreatHeightsAndFarEnds) {
  tripolygon::TriPolygon tp;
  ASSERT_TRUE(tp.Loaded());
  const fs::path dir = qel::test::TempDir() / "hostvalues" / "tripolygon";
  // All cases write into this one directory, so the files are told apart by the case's index in
  // their name.
  fs::create_directories(dir);
  // The cases mirror those of the mesh library, with a NaN and an infinite end added, so one table
  // covers both kinds of refusal: ends that are no position and ends too far away.
  const struct {
    const char* name;
    double base, tilt;
    double line[4];  ///< Offsets from (kX0, kY0).
    bool answered;
  } cases[] = {
      {"ordinary heights", 10, 0.01, {0.5, 10.2, 18.5, 10.2}, true},
      {"ordinary heights, ends 10,000 km away", 10, 0.01, {-1e7, 10.2, 1e7, 10.2}, true},
      {"ordinary heights, from within the mesh to 1e11 m away", 10, 0.01, {0.5, 10.2, 1e11, 10.2}, true},
      {"ordinary heights, ends 1e11 m away", 10, 0.01, {-1e11, 10.2, 1e11, 10.2}, true},
      {"heights near 1e30", 1e30, 1e17, {0.5, 10.2, 18.5, 10.2}, true},
      {"heights near 1e30, a flat mesh", 1e30, 0, {0.5, 10.2, 18.5, 10.2}, true},
      {"ends 1e21 m away", 10, 0.01, {-1e21, 10.2, 1e21, 10.2}, false},
      {"from within the mesh to 1e21 m away", 10, 0.01, {0.5, 10.2, 1e21, 10.2}, true},
      {"a NaN end", 10, 0.01, {kNaN, 10.2, 18.5, 10.2}, false},
      {"an infinite end", 10, 0.01, {0.5, 10.2, kInf, 10.2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tripolygon::FilePoint> points;
    std::vector<tripolygon::FileTriangle> triangles;
    // Grid passes x and y to the height function; the second goes unused, as the plane tilts
    // eastwards only.
    const auto z = [&c](double x, double) { return c.base + c.tilt * (x - kX0); };
    tripolygon::Grid(20, kX0, kY0, 1.0, z, points, triangles);
    const std::int32_t id =
        tp.Open(tripolygon::WriteQtpl(dir / fmt::format("{}.qtpl", &c - cases), points, triangles));
    ASSERT_GE(id, 0);
    // Later calls name no file, so the grid has to be the current one and wholly selected before
    // any section is calculated.
    ASSERT_TRUE(tp.SelectTriPolygonsFile(id) && tp.SetSelection(0, nullptr, 0, 0, nullptr));
    // A section to keep: a refused line leaves it as it was.
    const double first[4] = {kX0 + 0.5, kY0 + 5.5, kX0 + 19.5, kY0 + 5.5};
    // The sound line goes into section 2, the very number that the case's line is aimed at next.
    // Only so can a refusal that clears its target first be told from one that leaves it alone.
    ASSERT_TRUE(tp.CalculateCrossSection(2, first, 0, nullptr));
    const QelTriPolygon::CrossSectionSegment* segments = nullptr;
    std::uint32_t kept = 0;
    double range[4];
    ASSERT_TRUE(tp.GetCrossSection(2, &segments, &kept, range));
    // Keeps the later comparison of counts from passing on an empty section.
    ASSERT_GT(kept, 18u);

    const double line[4] = {kX0 + c.line[0], kY0 + c.line[1], kX0 + c.line[2], kY0 + c.line[3]};
    if (!c.answered) {
      EXPECT_TRUE(RefusedWithReason([&] { return tp.CalculateCrossSection(2, line, 0, nullptr); }));
      // A count of its own, so that `kept` still holds the figure from before the refusal.
      std::uint32_t count = 0;
      ASSERT_TRUE(tp.GetCrossSection(2, &segments, &count, range));
      EXPECT_EQ(count, kept);
      EXPECT_TRUE(tp.CloseTriPolygonsFile(id));
      continue;
    }
    ASSERT_TRUE(tp.CalculateCrossSection(2, line, 0, nullptr));
    std::uint32_t count = 0;
    ASSERT_TRUE(tp.GetCrossSection(2, &segments, &count, range));
    // Sums the stretches of the line that the segments lie over. A gap makes the sum too small and
    // a doubled segment too large. From 0.5 to 1e11 m the grid's part is 20 - 0.5 = 19.5 m; from
    // -1e7 to 1e7 m it is the full 20 m.
    double covered = 0;
    const double length = std::hypot(line[2] - line[0], line[3] - line[1]);
    const double ux = (line[2] - line[0]) / length;
    for (std::uint32_t i = 0; i < count; ++i) {
      QelTriPolygon::CrossSectionSegment s{};
      // Copied into a local, so nothing here depends on how the library's array is aligned.
      std::memcpy(&s, segments + i, sizeof s);
      // The absolute value counts a segment the same whichever of its ends comes first along the
      // line.
      covered += std::fabs(s.second.x - s.first.x);
      // Both ends are checked: a segment right at one end and wrong at the other would still add
      // its full length to the cover.
      for (const QelTriPolygon::TriPolygonPoint& p : {s.first, s.second}) {
        const double x = line[0] + ux * p.x;
        ASSERT_NEAR(p.y, z(x, 0), std::max(1e-6, 1e-14 * std::fabs(c.base))) << i;
      }
    }
    // The grid spans 20 m: of every line (all run east), the part over it.
    EXPECT_NEAR(covered, std::clamp(c.line[2], 0.0, 20.0) - std::clamp(c.line[0], 0.0, 20.0), 1e-6);
    EXPECT_TRUE(tp.CloseTriPolygonsFile(id));
  }
}

// The other exports that take positions, levels or a view from the host: each refuses a value that places
// nothing, as the draw and the queries would otherwise answer true with nothing, or a contour file would be
// written at a NaN level.
// A 20 m tri-polygon grid at the survey origin rising 1 cm a metre eastwards, in `dir`, opened, current and
// wholly selected; its id, or -1.
std::int32_t OpenRisingGrid(tripolygon::TriPolygon& tp, const fs::path& dir) {
  // Both callers pass a directory that MakeMesh has already made for the same test.
  std::vector<tripolygon::FilePoint> points;
  std::vector<tripolygon::FileTriangle> triangles;
  tripolygon::Grid(
      20, kX0, kY0, 1.0, [](double x, double) { return 10 + 0.01 * (x - kX0); }, points, triangles);
  const std::int32_t id = tp.Open(tripolygon::WriteQtpl(dir / "grid.qtpl", points, triangles));
  // The steps run left to right and stop at the first failure, so a negative id is not passed to
  // the selection.
  return id >= 0 && tp.SelectTriPolygonsFile(id) && tp.SetSelection(0, nullptr, 0, 0, nullptr) ? id : -1;
}

TEST_F(MeshValues, PositionsLevelsAndViewsThatAreNoNumberAreRefusedInEveryLibrary) {
  QEL_MESH_EXPORT(View);
  QEL_MESH_EXPORT(ApplyRememberedBlocksByRegion);
  QEL_MESH_EXPORT(CalculateContours);
  QEL_MESH_EXPORT(ViewCrossSection);
  QEL_MESH_EXPORT(QwfrCalculate);
  QEL_MESH_EXPORT(QwfrOpen);
  QEL_MESH_EXPORT(QwfrView);
  QEL_MESH_EXPORT(QwfrClose);
  QEL_MESH_EXPORT(QwfrSelectRoute);
  // The name has to match the directory below: the row with a NaN edge limit reads the points.txt
  // that this call leaves there.
  const std::int32_t meshId = MakeMesh("sweep", [](double x) { return 10 + 0.01 * (x - kX0); });
  ASSERT_GE(meshId, 0);
  const double line[4] = {kX0 + 0.5, kY0 + 9.5, kX0 + 18.5, kY0 + 10.5};
  // Section 3 has to exist, here and in the tri-polygon library below. RefusedWithReason accepts
  // any reason, so drawing a missing section could be refused for that and prove nothing about the
  // origin.
  ASSERT_TRUE(CalculateCrossSection(3, line, nullptr));
  const fs::path dir = qel::test::TempDir() / "hostvalues" / "sweep";
  // One coordinate is bad in each point and the others are sound, so a check of x alone would miss
  // the first and a check of y alone the second.
  const double nanPoint[3] = {kX0, kNaN, 0}, infPoint[3] = {kInf, kY0, 0};
  const double nanRegion[8] = {kX0, kY0, kX0 + 20, kY0, kX0 + 20, kNaN, kX0, kY0 + 20};
  const QelTriMesh::ContourFilter filter{};
  const QelTriMesh::TriMeshDrawStyle style{};
  QelTriMesh::TriMeshViewParameters viewParameters{};
  // The sound parameters from which the two bad sets are copied. The calculation just below
  // answers true with them, so a refusal of a copy can be put down to the one field changed in it.
  QelTriMesh::WaterFlowParameters flow{DBL_MAX, 55, {}, {0, 0}};
  ASSERT_TRUE(QwfrCalculate(&flow, qel::test::Wide(dir / "routes.qwfr").c_str(), nullptr));
  // The routes file has to be open for the rows that pick a route or draw: with a bad id they
  // would fail before the position mattered.
  const std::int32_t routesId = QwfrOpen(qel::test::Wide(dir / "routes.qwfr").c_str());
  ASSERT_GE(routesId, 0);
  const QelTriMesh::Point3d nanOrigin{kNaN, 0, 0};
  // Each copy differs from `flow` in a single field.
  QelTriMesh::WaterFlowParameters nanDepth = flow, nanSeed = flow;
  nanDepth.fillDepth = kNaN;
  nanSeed.seedPoint = {kX0, kInf};

  tripolygon::TriPolygon tp;
  ASSERT_TRUE(tp.Loaded());
  const std::int32_t tpId = OpenRisingGrid(tp, dir);
  ASSERT_GE(tpId, 0);
  ASSERT_TRUE(tp.CalculateCrossSection(3, line, 0, nullptr));
  const QelTriPolygon::Point2d tpRegion[4] = {{kX0, kY0}, {kX0 + 20, kY0}, {kX0 + 20, kNaN}, {kX0, kY0 + 20}};
  const QelTriPolygon::ViewParameters tpView{};

  contours::Contours ctr;
  ASSERT_TRUE(ctr.Loaded());
  // Three square rings around the middle of the grid, with sizes 2, 4 and 6 for k = 0, 1 and 2.
  const std::uint32_t ctrId = ctr.MakeLevels(dir / "rings.qctr", 3, [](std::uint32_t k) {
    return contours::Square(kX0 + 10, kY0 + 10, 2.0 + 2.0 * k);
  });
  ASSERT_NE(ctrId, contours::kNoId);
  // The crossings and the selection take no file id, so the contour file has to be the selected
  // one.
  ASSERT_TRUE(ctr.select(ctrId));
  const QelContours::Point2d ctrRegion[4] = {{kX0, kY0}, {kX0 + 20, kY0}, {kInf, kY0 + 20}, {kX0, kY0 + 20}};
  const double nanSegment[4] = {kX0, kY0 + 10, kNaN, kY0 + 10};
  // The first level is sound and the second is not, so looking at the first alone would let the
  // pair through.
  const double nanLevels[2] = {1, kNaN};
  std::uint64_t crossed = 0;
  std::uint32_t crossedCount = 0;

  // Each row is one call with one bad value among sound ones. The lambdas hold the locals by
  // reference and run in the loop below the table, so every handle they use stays open until that
  // loop is done.
  const struct {
    const char* name;
    std::function<bool()> call;
  } rows[] = {
      {"mesh View, a NaN origin", [&] { return View(meshId, nanPoint, nullptr, 0); }},
      {"mesh View, an infinite eye", [&] { return View(meshId, origin, infPoint, 0); }},
      {"mesh region, a NaN vertex", [&] { return ApplyRememberedBlocksByRegion(meshId, nanRegion, 4); }},
      {"mesh contours at a NaN level",
       [&] {
         return CalculateContours(qel::test::Wide(dir / "nan.qctr").c_str(), 2, 1, kNaN, 0, 0, &filter, 0,
                                  nullptr);
       }},
      {"mesh made with a NaN edge limit",
       [&] {
         return MakeTriMeshFile(qel::test::Wide(dir / "points.txt").c_str(),
                                qel::test::Wide(dir / "nan.qtm").c_str(), kNaN, nullptr);
       }},
      {"routes with a NaN fill depth",
       [&] { return QwfrCalculate(&nanDepth, qel::test::Wide(dir / "nan.qwfr").c_str(), nullptr); }},
      {"routes from an infinite seed",
       [&] { return QwfrCalculate(&nanSeed, qel::test::Wide(dir / "nan.qwfr").c_str(), nullptr); }},
      {"the route nearest to a NaN position",
       [&] {
         // The position is the only bad argument; the file is open and both places for the answer
         // are given.
         const double at[2] = {kX0 + 10, kNaN};
         const QelTriMesh::RouteCoord* route = nullptr;
         std::uint32_t n = 0;
         return QwfrSelectRoute(routesId, nullptr, 0, 2, at, 0, nullptr, 0, &route, &n);
       }},
      {"routes drawn from a NaN origin",
       [&] { return QwfrView(routesId, &nanOrigin, 0x11, nullptr, nullptr); }},
      {"mesh section drawn from a NaN origin",
       [&] { return ViewCrossSection(3, nanPoint, 1, &style, &viewParameters); }},
      {"tri-polygon View, a NaN origin", [&] { return tp.View(tpId, nanPoint, 0); }},
      {"tri-polygon region, a NaN vertex",
       [&] { return tp.ApplyRememberedBlocksByRegion(tpId, tpRegion, 4); }},
      {"tri-polygon selection, a NaN vertex", [&] { return tp.SetSelection(2, tpRegion, 4, 0, nullptr); }},
      {"tri-polygon section drawn from an infinite offset",
       [&] { return tp.ViewCrossSection(3, infPoint, 1, &tpView); }},
      {"tri-polygon contours at a NaN level",
       [&] {
         return tp.CalculateContours(qel::test::Wide(dir / "tpnan.qctr").c_str(), 2, 1, kNaN, 0, 0, nullptr,
                                     0, nullptr);
       }},
      {"contour file begun with a NaN level",
       [&] {
         // Starting a contour file is a step of its own, before any route or finish, so it has to
         // refuse the levels itself.
         return ctr.initialize(qel::test::Wide(dir / "made.qctr").c_str(), nanLevels, 2, nullptr, nullptr);
       }},
      {"contour View, a NaN origin", [&] { return ctr.view(ctrId, nanPoint, nullptr, 0); }},
      {"contour crossings of a NaN segment",
       [&] { return ctr.crossedPoints(nanSegment, &crossed, &crossedCount, nullptr); }},
      {"contour region, an infinite vertex", [&] { return ctr.applyRegion(ctrId, ctrRegion, 4); }},
      {"contour selection, an infinite vertex", [&] { return ctr.setSelection(2, ctrRegion, 4, 0); }},
  };
  // An expectation rather than an assertion, so one library that accepts a bad value does not hide
  // the rows after it.
  for (const auto& row : rows) EXPECT_TRUE(RefusedWithReason(row.call)) << row.name;
  // No contour file was begun or written at a NaN level.
  EXPECT_FALSE(fs::exists(dir / "nan.qctr"));
  EXPECT_FALSE(fs::exists(dir / "tpnan.qctr"));
  // The trace of a file that was begun is a working file named after the target's stem, so that is
  // what is looked for, not made.qctr.
  EXPECT_FALSE(fs::exists(dir / "made_temp.tmp"));
  EXPECT_FALSE(fs::exists(dir / "nan.qtm"));
  // Two rows, the fill depth and the seed, aim at this one file, so the check covers both.
  EXPECT_FALSE(fs::exists(dir / "nan.qwfr"));
  // The closes answering true also shows that the refused calls left the files open and their ids
  // valid.
  EXPECT_TRUE(QwfrClose(routesId));
  EXPECT_TRUE(ctr.close(static_cast<std::int32_t>(ctrId)));
  EXPECT_TRUE(tp.CloseTriPolygonsFile(tpId));
  EXPECT_TRUE(CloseTriMeshFile(meshId));
}

// Routes, matrices, positions, regions, filter values, ramp stops and exported vertices that mean nothing:
// each call answers false with its reason in the error log, and what it would have made or changed stays as
// it was. Infinite limits that mean "none" keep that meaning.
TEST_F(MeshValues, RoutesMatricesPositionsFiltersStopsAndVerticesThatMeanNothingChangeNothing) {
  QEL_MESH_EXPORT(MakeTriMeshFile_SetTransformMatrix);
  QEL_MESH_EXPORT(MakeTriMeshFile_SetViewMatrix);
  QEL_MESH_EXPORT(MakeTriMeshFile_ResetParameters);
  QEL_MESH_EXPORT(ExportData_ResetParameters);
  QEL_MESH_EXPORT(ExportData_SetTransformMatrix);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_AddDataType);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(GetBlockIndexFromCoords);
  QEL_MESH_EXPORT(SelectPointFromScreen);
  QEL_MESH_EXPORT(SelectAddFieldFromScreen);
  QEL_MESH_EXPORT(RemoveOrRetrievePointFromScreen);
  QEL_MESH_EXPORT(CalculateContours);
  QEL_MESH_EXPORT(SetColorRamp);
  QEL_MESH_EXPORT(QwfrCalculate);
  QEL_MESH_EXPORT(QwfrOpen);
  QEL_MESH_EXPORT(QwfrClose);
  QEL_MESH_EXPORT(QwfrCalculateViewArrays);
  QEL_MESH_EXPORT(QwfrCalculateRegionParameters);
  const std::int32_t meshId = MakeMesh("meaningless", [](double x) { return 10 + 0.01 * (x - kX0); });
  ASSERT_GE(meshId, 0);
  const fs::path dir = qel::test::TempDir() / "hostvalues" / "meaningless";
  // Counts lines that are not empty, so a blank line at the end of an export does not pass for a
  // point.
  const auto lines = [](const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.empty() ? 0 : 1;
    return n;
  };
  // Sets up an export from scratch each time, so neither the matrix nor the columns of an earlier
  // row reach the next one. The text and LAS rows differ in nothing but the extension of `name`.
  const auto exportWith = [&](const std::vector<double>& matrix, const std::string& name) {
    ExportData_ResetParameters();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) ExportData_AddDataType(column, 9);
    ExportData_SetTransformMatrix(matrix.data());
    ExportData_SetOutputFileName(qel::test::Wide(dir / name).c_str());
    return ExportData(1, 0, nullptr);
  };
  std::vector<double> identity(16, 0.0);
  // Steps of 5 through 16 values hit 0, 5, 10 and 15, the diagonal of a 4 x 4 matrix.
  for (int i = 0; i < 16; i += 5) identity[i] = 1;
  std::vector<double> nanMatrix = identity, hugeMatrix = identity, flatX = identity, flatView = identity;
  nanMatrix[13] = kNaN;
  // Every element is finite here, so testing the matrix itself finds nothing. The product is what
  // overflows: 500000 times 1e308 is beyond the largest double, about 1.8e308. Hence this row
  // expects another reason than the NaN matrix.
  for (int i = 0; i < 16; i += 5) hugeMatrix[i] = 1e308;
  // A zero scale is a sound number too, but it gives all points the same x, and the one below the
  // same y. Points on one line of the plan make no triangle.
  flatX[0] = 0;
  flatView[5] = 0;
  // Makes a mesh from the points.txt of MakeMesh under the given two matrices. Parameters and
  // columns are set anew on each call, so a row does not depend on the one before it.
  const auto makeWith = [&](const std::vector<double>& transform, const std::vector<double>& view,
                            const std::string& name) {
    MakeTriMeshFile_ResetParameters();
    MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    MakeTriMeshFile_SetTransformMatrix(transform.data());
    MakeTriMeshFile_SetViewMatrix(view.data());
    const bool made = MakeTriMeshFile(qel::test::Wide(dir / "points.txt").c_str(),
                                      qel::test::Wide(dir / name).c_str(), DBL_MAX, nullptr);
    // The view matrix goes back to identity whether the make succeeded or not, so a flat one does
    // not stay set for the rows that follow. The answer is kept first for that reason.
    MakeTriMeshFile_SetViewMatrix(identity.data());
    return made;
  };

  const QelTriMesh::Point3d nanOrigin{kNaN, kY0, 0}, infOrigin{kX0, kInf, 0};
  QelTriMesh::TriMeshPoint picked{};
  // The 7 here and in `block`, and the 77 in `regionCount`, are marks: a refused call that writes
  // to its output anyway, even a zero, is noticed.
  double fieldValue = 7;
  const std::uint64_t meshPoints = Points();
  QelTriMesh::Point2i block{7, 7};
  // Writes into the shared `block`, so the rows that expect it unchanged have to run before the
  // sound call after the loop overwrites it.
  const auto blockOf = [&](double x, double y) {
    const QelTriMesh::Point2d at{x, y};
    return GetBlockIndexFromCoords(&at, &block);
  };

  // The first field is a set of flags that says which limits are read: 8 the least length, 1 the
  // largest angle, 4 the distance. Each filter sets the flag of just the field that is NaN, as a
  // NaN behind an unset flag is allowed.
  QelTriMesh::ContourFilter nanLength{8, 0, kNaN, 0, 0, 180};
  QelTriMesh::ContourFilter nanAngle{1, 0, 0, 0, 0, kNaN};
  QelTriMesh::ContourFilter nanDistance{4, 0, 0, kNaN, 0, 180};
  // The first stop is sound and the second has NaN as its position. The tri-polygon row passes the
  // same array through a cast, so the two RampColor types have to keep the same layout.
  const QelTriMesh::RampColor nanStops[2] = {{{0, 0, 255}, 1, 0.0}, {{255, 0, 0}, 1, kNaN}};

  QelTriMesh::WaterFlowParameters flow{DBL_MAX, 55, {}, {0, 0}};
  ASSERT_TRUE(QwfrCalculate(&flow, qel::test::Wide(dir / "routes.qwfr").c_str(), nullptr));
  const std::int32_t routesId = QwfrOpen(qel::test::Wide(dir / "routes.qwfr").c_str());
  ASSERT_GE(routesId, 0);
  // The NaN sits in the middle vertex, so testing only the first or last would miss it. The same
  // region is accepted at the end of the test, in the mode that does not read it.
  const QelTriMesh::Point2d nanRegion[3] = {{kX0 + 5, kY0 + 5}, {kNaN, kY0 + 5}, {kX0 + 5, kY0 + 15}};
  const QelTriMesh::RouteSimplification nanSimplification{4, {}, 0, kNaN, 0, 180};
  const QelTriMesh::RegionParameters* regions = nullptr;
  std::uint32_t regionCount = 77;

  tripolygon::TriPolygon tp;
  ASSERT_TRUE(tp.Loaded());
  const std::int32_t tpId = OpenRisingGrid(tp, dir);
  ASSERT_GE(tpId, 0);
  const QelTriPolygon::Point3d tpNanOrigin{kX0, kNaN, 0};
  QelTriPolygon::TriPolygonPoint tpPicked{};
  // A filter laid out by hand as 40 bytes. The first double is a placeholder, over whose eight
  // bytes the flags 8 and 0 are copied as two 32-bit numbers; the NaN at bytes 8 to 15 then stands
  // where the least length is read.
  const double tpNanLength[5] = {0, kNaN, 0, 0, 180};  // flags 8 in the first eight bytes, set below
  double tpFilter[5];
  std::memcpy(tpFilter, tpNanLength, sizeof tpFilter);
  const std::uint32_t lengthFlag[2] = {8, 0};
  std::memcpy(tpFilter, lengthFlag, sizeof lengthFlag);

  contours::Contours ctr;
  ASSERT_TRUE(ctr.Loaded());
  const double levels[2] = {1, 2};
  // Flag 8 with a NaN least length, as in `nanLength`, but in the type that starting a contour
  // file takes.
  const QelContours::QctrCollectionParameters nanMakerLength{8, 0, kNaN, 0, 0, 0};
  const std::vector<QelContours::Point2d> ring = contours::Square(kX0 + 10, kY0 + 10, 3.0);
  std::vector<QelContours::Point2d> nanRoute = ring, infRoute = ring;
  std::vector<QelContours::Point2d> hugeRoute = ring;
  nanRoute[2].y = kNaN;
  infRoute[1].x = kInf;
  // 1e308 is finite as a double, yet the row expects the same refusal as for NaN and infinity, so
  // a plain test for finite doubles does not satisfy it.
  hugeRoute[3].x = 1e308;

  qel::test::LoadedLibrary exporter("libQelGeometryExporter.so");
  ASSERT_TRUE(exporter.Loaded());
  namespace ge = QelGeometryExporter;
  // Builds a whole document with one triangle and one label and exports it. `corner` is added
  // third and so has index 2, which is the "vertex 2" that the expected reason names. Begin starts
  // each document anew, so a bad vertex from one row does not spoil the next.
  const auto pdfWith = [&](const ge::Point3d& corner, const ge::Point3d& label, const std::string& name) {
    exporter.Get<ge::Begin>("Begin")();
    exporter.Get<ge::CreateLayerMesh>("CreateLayerMesh")(L"site", ge::SquareMeshNormalMode::FaceNormals,
                                                         ge::MeshColoringMode::SingleColor, {0, 128, 0});
    for (const ge::Point3d& p : {ge::Point3d{kX0, kY0, 10}, ge::Point3d{kX0 + 10, kY0, 10}, corner})
      exporter.Get<ge::AddCoord>("AddCoord")(p);
    exporter.Get<ge::AddTriangle>("AddTriangle")(0, 1, 2);
    exporter.Get<ge::CloseLayer>("CloseLayer")();
    exporter.Get<ge::AddLabel>("AddLabel")(L"names", L"peak", L"Sans", 12, label, {0, 0, 0, 255}, {0},
                                           ge::HorizontalAlignment::Center, ge::VerticalAlignment::Center);
    ge::Pdf3dExportParameters parameters;
    parameters.pageSize = 2;
    return exporter.Get<ge::ExportToPDF3D>("ExportToPDF3D")(qel::test::Wide(dir / name).c_str(), &parameters,
                                                            nullptr);
  };
  // `sound` serves as the good corner and as the good label, so each PDF row has one bad point,
  // and the export with both good has to succeed.
  const ge::Point3d sound{kX0, kY0 + 10, 10}, nanVertex{kX0, kY0 + 10, kNaN}, infLabel{kInf, kY0, 10};

  bigraster::BigRaster raster;
  ASSERT_TRUE(raster.Loaded());
  // An image of 64 x 64 pixels of 1 m, placed by its north edge at kY0 + 64, so it reaches down to
  // kY0. It goes through the make before it can be opened.
  bigraster::WriteImage(dir / "image.tif", bigraster::Pattern(64, 64), kX0, kY0 + 64, 1.0);
  ASSERT_TRUE(raster.Make({dir / "image.tif"}, dir / "image.qras"));
  const std::uint32_t rasterId = raster.Open(dir / "image.qras");
  ASSERT_NE(rasterId, 0xFFFFFFFFu);
  // The eye is bad in its height only, so a check of x and y is not enough.
  const QelBigRaster::Point3d rasterOrigin{kX0, kY0, 0}, rasterNaN{kX0, kNaN, 0}, infRaster{kX0, kY0, kInf};

  // `reason` is a part of the expected log line, so a call refused for some other cause fails its
  // row. `unchanged` looks at what the call could have made or altered; it is null where the row
  // has nothing to look at, and an empty std::function tests false in the loop.
  const struct {
    const char* name;
    std::function<bool()> call;
    const char* reason;
    std::function<bool()> unchanged;
  } rows[] = {
      {"a route vertex that is NaN",
       [&] { return ctr.addRoute(nanRoute.data(), static_cast<std::int32_t>(nanRoute.size()), 1, 1); },
       "route vertex is not finite", nullptr},
      {"a route vertex that is infinite",
       [&] { return ctr.addRoute(infRoute.data(), static_cast<std::int32_t>(infRoute.size()), 1, 1); },
       "route vertex is not finite", nullptr},
      {"a route vertex at 1e308",
       [&] { return ctr.addRoute(hugeRoute.data(), static_cast<std::int32_t>(hugeRoute.size()), 1, 1); },
       "route vertex is not finite", nullptr},
      {"a contour file begun with a NaN least length",
       [&] {
         // This start comes while made.qctr is still being made, so it must neither leave a
         // working file of its own nor disturb the one in progress.
         return ctr.initialize(qel::test::Wide(dir / "other.qctr").c_str(), levels, 2, &nanMakerLength,
                               nullptr);
       },
       "route filter", [&] { return !fs::exists(dir / "other_temp.tmp"); }},
      {"a point export through a NaN matrix", [&] { return exportWith(nanMatrix, "nan.txt"); },
       "export transform is not finite", [&] { return !fs::exists(dir / "nan.txt"); }},
      {"a LAS export through a NaN matrix", [&] { return exportWith(nanMatrix, "nan.las"); },
       "export transform is not finite", [&] { return !fs::exists(dir / "nan.las"); }},
      {"a point export through a matrix of 1e308", [&] { return exportWith(hugeMatrix, "huge.txt"); },
       "beyond every number", [&] { return !fs::exists(dir / "huge.txt"); }},
      {"the block of a NaN position", [&] { return blockOf(kNaN, kY0); }, "beyond every block index",
       [&] { return block.x == 7 && block.y == 7; }},
      {"the block of an infinite position", [&] { return blockOf(kX0, kInf); }, "beyond every block index",
       [&] { return block.x == 7 && block.y == 7; }},
      {"the block of a position at minus infinity", [&] { return blockOf(-kInf, kY0); },
       "beyond every block index", [&] { return block.x == 7 && block.y == 7; }},
      {"the block of a position at 1e308", [&] { return blockOf(1e308, kY0); }, "beyond every block index",
       [&] { return block.x == 7 && block.y == 7; }},
      {"a make whose matrix has x scale 0", [&] { return makeWith(flatX, identity, "flat.qtm"); },
       "on one line of the plan", [&] { return !fs::exists(dir / "flat.qtm"); }},
      {"a make whose view matrix has y scale 0", [&] { return makeWith(identity, flatView, "flatview.qtm"); },
       "on one line of the plan", [&] { return !fs::exists(dir / "flatview.qtm"); }},
      {"a make through a NaN matrix", [&] { return makeWith(nanMatrix, identity, "nan.qtm"); },
       "matrix of the make is not finite", [&] { return !fs::exists(dir / "nan.qtm"); }},
      {"mesh contours with a NaN least length",
       [&] {
         return CalculateContours(qel::test::Wide(dir / "length.qctr").c_str(), 2, 0, 0, 0, 0, &nanLength, 4,
                                  nullptr);
       },
       "route filter", [&] { return !fs::exists(dir / "length.qctr"); }},
      {"mesh contours with a NaN largest angle",
       [&] {
         return CalculateContours(qel::test::Wide(dir / "angle.qctr").c_str(), 2, 0, 0, 0, 0, &nanAngle, 1,
                                  nullptr);
       },
       "route filter", [&] { return !fs::exists(dir / "angle.qctr"); }},
      {"mesh contours with a NaN distance",
       [&] {
         return CalculateContours(qel::test::Wide(dir / "distance.qctr").c_str(), 2, 0, 0, 0, 0, &nanDistance,
                                  5, nullptr);
       },
       "route filter", [&] { return !fs::exists(dir / "distance.qctr"); }},
      {"tri-polygon contours with a NaN least length",
       [&] {
         return tp.CalculateContours(qel::test::Wide(dir / "tplength.qctr").c_str(), 2, 0, 0, 0, 0, tpFilter,
                                     4, nullptr);
       },
       "route filter", [&] { return !fs::exists(dir / "tplength.qctr"); }},
      {"a mesh ramp with a NaN stop", [&] { return SetColorRamp(-1, nanStops, 2); }, "stop of the ramp",
       nullptr},
      {"a tri-polygon ramp with a NaN stop",
       [&] { return tp.SetColorRamp(-1, reinterpret_cast<const QelTriPolygon::RampColor*>(nanStops), 2); },
       "stop of the ramp", nullptr},
      {"route view arrays for a region with a NaN vertex",
       [&] { return QwfrCalculateViewArrays(routesId, nanRegion, 3, 0, 1, 0, 0, nullptr, 0); },
       "region polygon is not finite", nullptr},
      {"route view arrays with a NaN distance tolerance",
       [&] { return QwfrCalculateViewArrays(routesId, nullptr, 0, 2, 1, 0, 0, &nanSimplification, 0); },
       "route filter", nullptr},
      {"region figures for a region with a NaN vertex",
       [&] { return QwfrCalculateRegionParameters(routesId, nanRegion, 3, 1, &regions, &regionCount); },
       "region polygon is not finite", [&] { return regions == nullptr && regionCount == 77; }},
      {"a mesh point picked on the screen from a NaN origin",
       [&] { return SelectPointFromScreen({10, 10}, 0, &nanOrigin, 0, &picked); },
       "view origin is not finite", [&] { return picked.x == 0 && picked.flags == 0; }},
      {"a mesh field picked on the screen from an infinite origin",
       [&] { return SelectAddFieldFromScreen({10, 10}, 0, &infOrigin, 0, 0, &fieldValue); },
       "view origin is not finite", [&] { return fieldValue == 7; }},
      {"a mesh point removed on the screen from a NaN origin",
       [&] { return RemoveOrRetrievePointFromScreen({10, 10}, 0, &nanOrigin, nullptr); },
       "view origin is not finite", [&] { return Points() == meshPoints; }},
      {"a tri-polygon point picked on the screen from a NaN origin",
       [&] { return tp.SelectPointFromScreen({10, 10}, 0, &tpNanOrigin, 0, &tpPicked); },
       "view origin is not finite", [&] { return tpPicked.x == 0; }},
      {"a big-raster view from a NaN origin", [&] { return raster.view(rasterId, &rasterNaN, nullptr, 0); },
       "view origin or eye is not finite", nullptr},
      {"a big-raster view from an infinite eye",
       [&] { return raster.view(rasterId, &rasterOrigin, &infRaster, 1); },
       "view origin or eye is not finite", nullptr},
      {"a PDF with a NaN vertex", [&] { return pdfWith(nanVertex, sound, "nan.pdf"); },
       "vertex 2 of layer \"site\" is not finite", [&] { return !fs::exists(dir / "nan.pdf"); }},
      {"a PDF with a label at infinity", [&] { return pdfWith(sound, infLabel, "label.pdf"); },
       "label \"names\" is not finite", [&] { return !fs::exists(dir / "label.pdf"); }},
  };

  // A contour file being made, with one route, outlasts the refused routes and start.
  ASSERT_TRUE(ctr.initialize(qel::test::Wide(dir / "made.qctr").c_str(), levels, 2, nullptr, nullptr));
  // This ring is the one route that should be in the finished file. Starting the file before the
  // loop also matters to the route rows, which would otherwise have no file to add to.
  ASSERT_TRUE(ctr.addRoute(ring.data(), static_cast<std::int32_t>(ring.size()), 0, 1));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The call comes first and the look at its traces second; both are expectations, so all rows
    // run.
    EXPECT_TRUE(RefusedSaying(row.call, row.reason));
    if (row.unchanged) {
      EXPECT_TRUE(row.unchanged());
    }
  }
  // Finishing has to succeed after three refused routes and a refused start, which shows that the
  // file in progress outlived them.
  ASSERT_TRUE(ctr.finalize(nullptr));
  const std::uint32_t made = ctr.Open(dir / "made.qctr");
  ASSERT_NE(made, contours::kNoId);
  QelContours::QctrConstants figures{};
  ASSERT_TRUE(ctr.select(made) && ctr.constants(&figures));
  // Read from the reopened file: just the ring. A count of 2 or more would mean that a refused
  // route had been stored after all.
  EXPECT_EQ(figures.wholeRouteCount, 1u);
  EXPECT_TRUE(ctr.close(static_cast<std::int32_t>(made)));

  // What still has an answer is answered: the same calls with sound values, and limits that mean "none".
  EXPECT_TRUE(exportWith(identity, "all.txt"));
  // One line per point, so nothing was lost or doubled under the identity matrix.
  EXPECT_EQ(lines(dir / "all.txt"), Points());
  EXPECT_TRUE(blockOf(kX0 + 1, kY0 + 1));
  // The mark 7 has given way to a real index: 1 m from the corner lies in the first block.
  EXPECT_EQ(block.x, 0);
  EXPECT_TRUE(makeWith(identity, identity, "sound.qtm"));
  // Flags 8 and 1 make both limits be read. No length is below minus infinity and no angle above
  // infinity, so neither drops a route, and the call has to accept them.
  const QelTriMesh::ContourFilter noLimit{8 | 1, 0, -kInf, 0, 0, kInf};
  EXPECT_TRUE(
      CalculateContours(qel::test::Wide(dir / "all.qctr").c_str(), 2, 0, 0, 0, 0, &noLimit, 5, nullptr));
  // With no flag set none of the limits is read, so four NaN values must not lead to a refusal.
  const QelTriMesh::ContourFilter unread{0, 0, kNaN, kNaN, kNaN, kNaN};
  EXPECT_TRUE(
      CalculateContours(qel::test::Wide(dir / "unread.qctr").c_str(), 2, 0, 0, 0, 0, &unread, 5, nullptr));
  EXPECT_TRUE(
      QwfrCalculateViewArrays(routesId, nanRegion, 3, 2, 1, 0, 0, nullptr, 0));  // mode 2 reads no polygon
  EXPECT_TRUE(pdfWith(sound, sound, "sound.pdf"));
  // Starts an empty document, so the exporter does not keep the last one's layer and label.
  exporter.Get<ge::Begin>("Begin")();

  // As in the test before, the closes also check that the refused calls left these files open.
  EXPECT_TRUE(raster.close(static_cast<std::int32_t>(rasterId)));
  EXPECT_TRUE(QwfrClose(routesId));
  EXPECT_TRUE(tp.CloseTriPolygonsFile(tpId));
  EXPECT_TRUE(CloseTriMeshFile(meshId));
}

}  // namespace
