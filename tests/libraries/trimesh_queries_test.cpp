// The query and cross-section commands as a host calls them, on a mesh made from points of a tilted plane at
// survey coordinates: heights, picks and sections agree with the plane, also on block borders.

#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include <GL/gl.h>

#include "libraries/trimesh_fixture.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// At coordinates of this size, neighbouring doubles lie about 6e-11 apart in x and 5e-10 in y. The
// tolerances of the tests have to stay above that.
constexpr double kX0 = 500000, kY0 = 4000000;
// The height is linear in x and y, so interpolation inside a triangle gives the plane itself,
// however the points were triangulated. At 10 east and 150 north of the corner it is 50 + 0.1 + 3
// = 53.1.
double Plane(double x, double y) { return 50 + 0.01 * (x - kX0) + 0.02 * (y - kY0); }
// A second linear function, for a point field, so that it can be checked at each position as the
// height is. At 100 east and 0 north it is 1050.
double Time(double x, double y) { return 1000 + 0.5 * (x - kX0) + 0.001 * (y - kY0); }

// Each test gets a fixture of its own, so it looks the exports up anew and starts with no mesh
// that it opened itself.
class QueryExports : public ::testing::Test {
 protected:
  // Must stay the first member: the pointers below are initialized in declaration order, and each
  // calls Get, which reads it.
  qel::test::MeshLibrary library;
  template <class Export>
  Export* Get(const char* name) {
    // A missing export is recorded as a failure and handed on as null, since a fatal assertion
    // cannot be used in a function that returns a value. Callers have to check before they call
    // through it.
    Export* e = library.Get<Export>(name);
    EXPECT_NE(e, nullptr) << name;
    return e;
  }
  QelTriMesh::OpenTriMeshFile* open = Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  QelTriMesh::SelectTriMeshFile* select = Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  QelTriMesh::CloseTriMeshFile* close = Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  QelTriMesh::SetSelection* setSelection = Get<QelTriMesh::SetSelection>("SetSelection");
  QelTriMesh::GetBlockIndexFromCoords* blockIndex =
      Get<QelTriMesh::GetBlockIndexFromCoords>("GetBlockIndexFromCoords");
  QelTriMesh::PickHeights* pickHeights = Get<QelTriMesh::PickHeights>("PickHeights");
  QelTriMesh::SelectPointFromCoords* selectPoint =
      Get<QelTriMesh::SelectPointFromCoords>("SelectPointFromCoords");
  QelTriMesh::CheckBlocksInRange* checkBlocks = Get<QelTriMesh::CheckBlocksInRange>("CheckBlocksInRange");
  QelTriMesh::CalculateCrossSection* calculateSection =
      Get<QelTriMesh::CalculateCrossSection>("CalculateCrossSection");
  QelTriMesh::GetCrossSection* getSection = Get<QelTriMesh::GetCrossSection>("GetCrossSection");
  QelTriMesh::ClearCrossSection* clearSection = Get<QelTriMesh::ClearCrossSection>("ClearCrossSection");
  QelTriMesh::ClearAllCrossSections* clearAll =
      Get<QelTriMesh::ClearAllCrossSections>("ClearAllCrossSections");

  /// A jittered 300 x 300 grid spaced about 1 on the plane: 2 x 2 blocks. The mesh's id, opened, not
  /// selected. `withFields` adds four point fields: "Amplitude" (Uint16) and "Time" (Double, the plane
  /// 1000 + 0.5 east + 0.001 north) vary, "Kind" (Uint8, 2) and "Batch" (Int32, 7) are constant.
  std::int32_t MakePlane(bool withFields = false) {
    const fs::path dir = qel::test::TempDir() / "queries";
    fs::create_directories(dir);
    {
      std::ofstream text(dir / "plane.txt");
      for (int i = 0; i < 300; ++i)
        for (int j = 0; j < 300; ++j) {
          const auto [x, y] = qel::test::JitteredGridPoint(i, j, kX0, kY0);
          // 17 significant digits bring a double back exactly, so the mesh is made from the very
          // positions and heights computed here.
          text << fmt::format("{:.17g},{:.17g},{:.17g}", x, y, Plane(x, y));
          // Amplitude runs from 0 to 999, too much for 8 bits: i = 200, j = 10 gives 1430 % 1000 =
          // 430. The columns are Amplitude, Kind, Time and Batch, the order in which the fields
          // are added below.
          if (withFields) text << fmt::format(",{},2,{:.17g},7", (i * 7 + j * 3) % 1000, Time(x, y));
          text << "\n";
        }
    }
    auto* clearDataTypes = Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes");
    auto* addDataType = Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
    auto* make = Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
    // Get has already recorded the failure. The -1 stops the calling test at its check of the id.
    if (!clearDataTypes || !addDataType || !make) return -1;
    // The column list lasts between makes, so it is cleared before the columns of this file are
    // added.
    clearDataTypes();
    // Columns are matched by position. The first one, which the tests call x, goes by the name "Y"
    // here and the second by "X", and the mesh then answers with the first as its x.
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);
    if (withFields) {
      // Fields are added in the order of the text columns, which is also the order of their
      // indices: Amplitude 0, Kind 1, Time 2, Batch 3.
      addDataType(L"Amplitude", 5);
      addDataType(L"Kind", 4);
      addDataType(L"Time", 9);
      addDataType(L"Batch", 2);
    }
    const std::wstring output = qel::test::Wide(dir / "plane.qtm");
    if (!make(qel::test::Wide(dir / "plane.txt").c_str(), output.c_str(), DBL_MAX, nullptr)) return -1;
    return open(output.c_str());
  }

  /// The x of the border between block columns 0 and 1 (and the y between rows 0 and 1): found by bisection
  /// with the block index, to the last bit.
  double Border(bool alongX) {
    // `lo` stays in block 0 and `hi` beyond it throughout the search. Both ends lie inside the
    // grid, which has just one border in each direction.
    double lo = kX0 + 1, hi = kX0 + 298;
    if (!alongX) lo = kY0 + 1, hi = kY0 + 298;
    // 200 is only an upper bound. Halving 297 m down to neighbouring doubles takes some 40 steps.
    for (int i = 0; i < 200; ++i) {
      const double mid = lo + (hi - lo) / 2;
      // With no double left between the ends, the middle falls on one of them and the search is
      // done.
      if (mid == lo || mid == hi) break;
      // The other coordinate is held 10 m inside the grid, in the first row or column, so only the
      // searched one decides the block.
      QelTriMesh::Point2d p =
          alongX ? QelTriMesh::Point2d{mid, kY0 + 10} : QelTriMesh::Point2d{kX0 + 10, mid};
      QelTriMesh::Point2i b{};
      blockIndex(&p, &b);
      ((alongX ? b.x : b.y) == 0 ? lo : hi) = mid;
    }
    // The smallest coordinate that the block index no longer puts in block 0, so a point on the
    // returned border belongs to block 1.
    return hi;
  }

  // A fatal failure here keeps the test body from running with exports that were not found.
  void SetUp() override { ASSERT_TRUE(library.Loaded()); }
};

// Makes the same calls twice. Without a mesh most arguments are valid, so the missing mesh is what
// fails them; with a mesh selected, a null pointer or an index out of range takes its place.
TEST_F(QueryExports, FailWithoutAMeshAndWithNullPointers) {
  auto* pointCount = Get<QelTriMesh::GetPointCount>("GetPointCount");
  auto* levelCount = Get<QelTriMesh::CalculatePointCountInLevel>("CalculatePointCountInLevel");
  auto* fieldCount = Get<QelTriMesh::GetAddFieldCount>("GetAddFieldCount");
  auto* nameLength = Get<QelTriMesh::GetAddFieldNameLength>("GetAddFieldNameLength");
  auto* fieldName = Get<QelTriMesh::GetAddFieldName>("GetAddFieldName");
  auto* fieldParameters = Get<QelTriMesh::GetAddFieldParameters>("GetAddFieldParameters");
  auto* matrix = Get<QelTriMesh::GetTriMeshMatrix>("GetTriMeshMatrix");
  auto* screen = Get<QelTriMesh::SelectPointFromScreen>("SelectPointFromScreen");
  auto* fieldAt = Get<QelTriMesh::SelectAddFieldFromCoords>("SelectAddFieldFromCoords");
  auto* fieldOnScreen = Get<QelTriMesh::SelectAddFieldFromScreen>("SelectAddFieldFromScreen");
  auto* viewSection = Get<QelTriMesh::ViewCrossSection>("ViewCrossSection");
  auto* test = Get<QelTriMesh::TestFunction>("TestFunction");
  auto* debugLine = Get<QelTriMesh::Debug_SetViewCrossSection>("Debug_SetViewCrossSection");
  // Get only records a missing export, so the test stops here before it calls through a null
  // pointer.
  ASSERT_FALSE(HasFailure());
  const double line[4] = {kX0, kY0, kX0 + 1, kY0 + 1};
  const QelTriMesh::Point2d at{kX0 + 5, kY0 + 5};
  QelTriMesh::Point3d point{kX0 + 5, kY0 + 5, 0};
  QelTriMesh::TriMeshPoint picked{};
  double value = 0, m[16];
  wchar_t text[64];
  std::int32_t count = 0;
  const std::uint8_t* records = nullptr;
  QelTriMesh::Point2i block{};
  QelTriMesh::TriMeshDrawStyle style;
  QelTriMesh::TriMeshViewParameters parameters;
  auto expectAllFail = [&](bool meshOpen) {
    EXPECT_EQ(pointCount(meshOpen ? -1 : 0), -1);
    EXPECT_EQ(levelCount(meshOpen ? 99 : 0, 0), -1);
    // The mesh is made without fields, so index 0 is out of range in the second round too.
    EXPECT_EQ(nameLength(0), 0);
    EXPECT_FALSE(fieldName(0, text, 63));
    EXPECT_FALSE(fieldParameters(0, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(matrix(meshOpen ? nullptr : m));
    EXPECT_FALSE(blockIndex(meshOpen ? nullptr : &at, &block));
    EXPECT_FALSE(checkBlocks(meshOpen ? nullptr : text, 63, nullptr));
    EXPECT_FALSE(pickHeights(meshOpen ? nullptr : &point, 1, 0, nullptr));
    EXPECT_FALSE(selectPoint(meshOpen ? nullptr : &at, 0, 0, &picked));
    EXPECT_FALSE(screen({1, 1}, 0, nullptr, 0, &picked));
    EXPECT_FALSE(fieldAt(&at, 0, meshOpen ? 0 : -1, 0, &value));  // the mesh has no fields
    EXPECT_FALSE(fieldOnScreen({1, 1}, 0, nullptr, 0, 0, &value));
    EXPECT_FALSE(calculateSection(1, meshOpen ? nullptr : line, nullptr));
    EXPECT_FALSE(getSection(1, meshOpen ? nullptr : &records, &count, nullptr));
    EXPECT_FALSE(viewSection(1, nullptr, 1.0f, &style, &parameters));
    EXPECT_FALSE(test(meshOpen ? 9 : 0, 0, nullptr));
    EXPECT_FALSE(debugLine(meshOpen ? nullptr : line));
  };
  // Has to run before MakePlane, while no mesh is open.
  expectAllFail(false);
  // The count answers -1 without a mesh but 0 for a mesh without fields, so it is checked apart
  // from the calls that fail both times.
  EXPECT_EQ(fieldCount(), -1);
  // Returns nothing to check. The call shows that clearing with no mesh and no sections comes
  // back.
  clearAll();
  const std::int32_t id = MakePlane();
  ASSERT_NE(id, -1);
  ASSERT_TRUE(select(id));
  expectAllFail(true);
  EXPECT_EQ(fieldCount(), 0);
  EXPECT_GE(pointCount(0), 90000);  // with the points that stitching adds on block borders
  EXPECT_TRUE(close(id));
}

TEST_F(QueryExports, HeightsAndPicksGiveThePlaneAlsoOnBlockBorders) {
  const std::int32_t id = MakePlane();
  ASSERT_NE(id, -1);
  std::vector<QelTriMesh::Point3d> points{{kX0 + 10, kY0 + 10, 0}};
  EXPECT_FALSE(pickHeights(points.data(), 1, 0, nullptr));  // not selected yet
  ASSERT_TRUE(select(id));
  // Current, but no selection set yet: no block is selected, so none is counted.
  auto* pointCount = Get<QelTriMesh::CalculatePointCountInLevel>("CalculatePointCountInLevel");
  ASSERT_NE(pointCount, nullptr);
  EXPECT_EQ(pointCount(0, 0), 0);
  const double origin[3] = {0, 0, 0};
  // A null list with a count of 0 selects every block, as the point count after it shows.
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  EXPECT_GT(pointCount(0, 0), 80000);

  const double bx = Border(true), by = Border(false);
  // A fixed seed gives the same points in each run, so a failing index can be looked up again.
  std::mt19937 random(3);
  // The outermost points are moved by at most 0.25 from 0 and 299, so positions from 1 to 298 lie
  // inside the mesh.
  std::uniform_real_distribution<double> inside(1.0, 298.0);
  points.clear();
  for (int i = 0; i < 300; ++i) points.push_back({kX0 + inside(random), kY0 + inside(random), 0});
  // Adds 60 points, by turns exactly on the x border and on the y border, where a position could
  // fall between two blocks.
  for (int i = 0; i < 30; ++i) {
    points.push_back({bx, kY0 + inside(random), 0});
    points.push_back({kX0 + inside(random), by, 0});
  }
  // The crossing of both borders, where all four blocks meet.
  points.push_back({bx, by, 0});
  // Lies 100 m west of the mesh and must stay the last point, because the loops below stop one
  // short of the end.
  points.push_back({kX0 - 100, kY0, 0});
  // One point without a height does not fail the call: that point comes back as NaN and the others
  // are filled in.
  ASSERT_TRUE(pickHeights(points.data(), static_cast<std::int32_t>(points.size()), 0, nullptr));
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    ASSERT_NEAR(points[i].z, Plane(points[i].x, points[i].y), 1e-6)
        << i << " " << points[i].x << " " << points[i].y;
  EXPECT_TRUE(std::isnan(points.back().z));

  // Takes 52 of the 361 points inside the mesh. Those from index 301 on lie on the borders, by
  // turns on y and on x.
  for (std::size_t i = 0; i + 1 < points.size(); i += 7) {
    const QelTriMesh::Point2d at{points[i].x, points[i].y};
    QelTriMesh::TriMeshPoint picked{};
    ASSERT_TRUE(selectPoint(&at, 0, 0, &picked));
    EXPECT_NEAR(picked.z, Plane(at.x, at.y), 1e-6) << i;
    // Mode 0 answers at the asked position itself, so x must come back unchanged and not just
    // close.
    EXPECT_EQ(picked.x, at.x);
    ASSERT_TRUE(selectPoint(&at, 0, 1, &picked));  // the nearest vertex, a point of the input
    // A vertex carries a height of the input and needs no interpolation, hence the tighter
    // tolerance.
    EXPECT_NEAR(picked.z, Plane(picked.x, picked.y), 1e-9) << i;
    // A position is at most 0.71 from the nearest grid node, and the node was moved by at most
    // 0.36, so the nearest vertex is within 1.07.
    EXPECT_LT(std::hypot(picked.x - at.x, picked.y - at.y), 1.5);
  }
  QelTriMesh::TriMeshPoint untouched{};
  // A marker value: a pick beside the mesh answers true but must leave the point as it was.
  untouched.z = 7;
  const QelTriMesh::Point2d outside{kX0 - 100, kY0};
  EXPECT_TRUE(selectPoint(&outside, 0, 0, &untouched));
  EXPECT_EQ(untouched.z, 7);
  // Only modes 0 and 1 are used above. Mode 2 is refused, where the same position with mode 0
  // answers true.
  EXPECT_FALSE(selectPoint(&outside, 0, 2, &untouched));

  wchar_t text[200];
  ASSERT_TRUE(checkBlocks(text, 199, nullptr));
  // The answer is a text of the block count followed by six numbers, of which e[0] is held against
  // the least x and e[3] against the greatest.
  std::wistringstream read(text);
  int count = 0;
  double e[6];
  read >> count >> e[0] >> e[1] >> e[2] >> e[3] >> e[4] >> e[5];
  EXPECT_EQ(count, 4);
  EXPECT_LE(e[0], kX0);
  EXPECT_GE(e[3], kX0 + 299);
  // One character too few makes the call fail rather than cut the text short.
  EXPECT_FALSE(checkBlocks(text, static_cast<std::int32_t>(std::wcslen(text)) - 1, nullptr));
  EXPECT_TRUE(close(id));
}

TEST_F(QueryExports, SectionsFollowThePlaneAcrossBlocksAndLiveUnderTheirIds) {
  const std::int32_t id = MakePlane();
  ASSERT_NE(id, -1);
  // A diagonal across all four blocks; works before the mesh is selected.
  const double line[4] = {kX0 + 20.3, kY0 + 30.1, kX0 + 280.7, kY0 + 250.9};
  ASSERT_TRUE(calculateSection(5, line, nullptr));
  const std::uint8_t* records = nullptr;
  std::int32_t count = 0;
  double extent[4];
  EXPECT_FALSE(getSection(5, &records, &count, extent));  // needs the selection
  ASSERT_TRUE(select(id));
  ASSERT_TRUE(getSection(5, &records, &count, extent));
  ASSERT_GT(count, 200);
  // Records come in pairs, the two ends of one segment per triangle cut.
  EXPECT_EQ(count % 2, 0);
  const double length = std::hypot(line[2] - line[0], line[3] - line[1]);
  // The unit direction of the line, 260.4 by 220.8 over a length of about 341.4, so roughly
  // (0.763, 0.647). It turns a distance along the line back into a position in the plan.
  const double ux = (line[2] - line[0]) / length, uy = (line[3] - line[1]) / length;
  double covered = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    QelTriMesh::TriMeshPoint p;
    // A record is 32 bytes when the mesh has no fields. It is copied out because a byte pointer
    // promises no alignment.
    std::memcpy(&p, records + 32 * static_cast<std::size_t>(i), sizeof p);
    const double x = line[0] + ux * p.x, y = line[1] + uy * p.x;
    // In a section point, x is the distance along the line and y the height, while z stays 0.
    ASSERT_NEAR(p.y, Plane(x, y), 1e-6) << i;
    EXPECT_NEAR(p.z, 0, 1e-6);
    EXPECT_GE(p.x, -1e-6);
    EXPECT_LE(p.x, length + 1e-6);
    // An odd record ends the segment that the record before it began, so each segment is added
    // once.
    if (i % 2 == 1) {
      QelTriMesh::TriMeshPoint q;
      std::memcpy(&q, records + 32 * static_cast<std::size_t>(i - 1), sizeof q);
      covered += std::fabs(p.x - q.x);
    }
  }
  // The segments cover the line once: no gaps at block borders, no overlaps.
  EXPECT_NEAR(covered, length, 1e-6);
  EXPECT_NEAR(extent[0], 0, 1e-6);
  EXPECT_NEAR(extent[2], length, 1e-6);

  EXPECT_TRUE(getSection(9, &records, &count, extent));  // a new id is made empty
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(clearSection(9));
  // The first call removed the id, so the second finds nothing to clear.
  EXPECT_FALSE(clearSection(9));
  clearAll();
  EXPECT_FALSE(clearSection(5));
  EXPECT_TRUE(close(id));
  // With the mesh closed there is none to cut, so the call that worked at the start of the test
  // now fails.
  EXPECT_FALSE(calculateSection(5, line, nullptr));
}

// A line right along a block border cuts the border's triangles as a line a micrometre aside does.
TEST_F(QueryExports, SectionsAlongABlockBorderCutItsTriangles) {
  const std::int32_t id = MakePlane();
  ASSERT_NE(id, -1);
  ASSERT_TRUE(select(id));
  for (const bool alongX : {true, false}) {
    const double border = Border(alongX);
    // The border is the first double of block 1, so the three lines run just inside block 0,
    // exactly on the border and just inside block 1.
    for (const double aside : {-1e-6, 0.0, 1e-6}) {
      SCOPED_TRACE(fmt::format("border {} {:.17g}, aside {}", alongX ? "x" : "y", border, aside));
      const double at = border + aside;
      // Across the whole mesh, from 10 m within its jittered hull on both sides.
      const double line[4] = {alongX ? at : kX0 + 10, alongX ? kY0 + 10 : at, alongX ? at : kX0 + 290,
                              alongX ? kY0 + 290 : at};
      ASSERT_TRUE(calculateSection(1, line, nullptr));
      const std::uint8_t* records = nullptr;
      std::int32_t count = 0;
      double extent[4];
      ASSERT_TRUE(getSection(1, &records, &count, extent));
      double covered = 0;
      for (std::int32_t i = 0; i + 1 < count; i += 2) {
        QelTriMesh::TriMeshPoint p[2];
        std::memcpy(p, records + 32 * static_cast<std::size_t>(i), sizeof p);
        covered += std::fabs(p[1].x - p[0].x);
        for (const QelTriMesh::TriMeshPoint& q : p) {
          // The line runs along one axis, so the distance is added to that coordinate alone and
          // the other stays at `at`.
          const double x = alongX ? at : line[0] + q.x, y = alongX ? line[1] + q.x : at;
          ASSERT_NEAR(q.y, Plane(x, y), 1e-6) << i;
        }
      }
      // From 10 to 290 makes 280. Border triangles cut from both blocks would add up to more, and
      // missed ones to less.
      EXPECT_NEAR(covered, 280, 1e-6);
    }
  }
  EXPECT_TRUE(close(id));
}

TEST_F(QueryExports, SectionRecordsHoldThePointAndItsFieldsThatAreNotConstant) {
  auto* fieldCount = Get<QelTriMesh::GetAddFieldCount>("GetAddFieldCount");
  auto* fieldParameters = Get<QelTriMesh::GetAddFieldParameters>("GetAddFieldParameters");
  const std::int32_t id = MakePlane(true);
  ASSERT_NE(id, -1);
  ASSERT_TRUE(select(id));
  // The record size as the host header tells a host to find it.
  static constexpr std::size_t kTypeBytes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
  ASSERT_EQ(fieldCount(), 4);
  // Both sums start with the 32 bytes of the point. `stride` leaves out the constant fields,
  // `listed` counts them too.
  std::size_t stride = 32, listed = 32;
  std::vector<std::uint8_t> constant;
  std::vector<std::uint32_t> types;
  for (std::int32_t f = 0; f < 4; ++f) {
    std::uint32_t type = 0;
    std::uint8_t colorMode = 0, isConstant = 0;
    QelTriMesh::Range a{}, b{};
    ASSERT_TRUE(fieldParameters(f, &type, &colorMode, &a, &b, &isConstant));
    // Guards the index into the ten entries of kTypeBytes.
    ASSERT_LT(type, 10u);
    listed += kTypeBytes[type];
    if (!isConstant) stride += kTypeBytes[type];
    constant.push_back(isConstant);
    types.push_back(type);
  }
  EXPECT_EQ(constant, (std::vector<std::uint8_t>{0, 1, 0, 1}));
  // Integer fields are stored in the smallest type that holds their range: Amplitude needs 16 bits.
  ASSERT_EQ(types[0], 5u);
  ASSERT_EQ(types[2], 9u);
  // Makes 42: the point, 2 bytes of Amplitude and 8 of Time.
  EXPECT_EQ(stride, 32u + 2 + 8);
  EXPECT_GT(listed, stride) << "the constant fields are listed but take no room in a record";

  const double line[4] = {kX0 + 20.3, kY0 + 30.1, kX0 + 280.7, kY0 + 250.9};
  ASSERT_TRUE(calculateSection(3, line, nullptr));
  const std::uint8_t* records = nullptr;
  std::int32_t count = 0;
  double extent[4];
  ASSERT_TRUE(getSection(3, &records, &count, extent));
  ASSERT_GT(count, 200);
  const double length = std::hypot(line[2] - line[0], line[3] - line[1]);
  const double ux = (line[2] - line[0]) / length, uy = (line[3] - line[1]) / length;
  for (std::int32_t i = 0; i < count; ++i) {
    // Steps of 42 bytes leave most records unaligned, as record 1 begins at byte 42, so each value
    // is copied out with memcpy.
    const std::uint8_t* record = records + stride * static_cast<std::size_t>(i);
    QelTriMesh::TriMeshPoint p{};
    std::memcpy(&p, record, sizeof p);
    const double x = line[0] + ux * p.x, y = line[1] + uy * p.x;
    ASSERT_NEAR(p.y, Plane(x, y), 1e-6) << i;
    // The varying fields follow in field order: Amplitude, then Time, interpolated like the height.
    std::uint16_t amplitude = 0;
    double time = 0;
    std::memcpy(&amplitude, record + 32, sizeof amplitude);
    // Time follows at 32 + 2 = 34, since the constant Kind between the two fields takes no room.
    std::memcpy(&time, record + 34, sizeof time);
    ASSERT_LT(amplitude, 1000) << i;
    ASSERT_NEAR(time, Time(x, y), 1e-6) << i;
  }
  EXPECT_TRUE(close(id));
}

TEST_F(QueryExports, SectionsDrawTheirProfile) {
  qel::test::HeadlessGl gl(64, 64);
  QEL_REQUIRE_GL(gl);
  auto* viewSection = Get<QelTriMesh::ViewCrossSection>("ViewCrossSection");
  const std::int32_t id = MakePlane();
  ASSERT_NE(id, -1);
  ASSERT_TRUE(select(id));
  // Along x at y = 150: the height rises from 53.1 to 55.9 over 280.
  const double line[4] = {kX0 + 10, kY0 + 150, kX0 + 290, kY0 + 150};
  ASSERT_TRUE(calculateSection(1, line, nullptr));
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // Maps 280 m of distance and heights from -1 to 5 onto 64 x 64 pixels: a column is 4.375 m wide
  // and a row about 0.094 high.
  glOrtho(0, 280, -1, 5, -10, 10);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  QelTriMesh::TriMeshDrawStyle style;
  // The entry that color mode 1, set below, draws with.
  style.modeColors[1].color = {0, 255, 0};
  QelTriMesh::TriMeshViewParameters parameters;
  parameters.colorMode = 1;
  parameters.fieldIndex = 4;
  // The origin is taken off the heights, so the profile runs from 0.1 to 2.9 in the view.
  const double origin[3] = {0, 53, 0};
  ASSERT_TRUE(viewSection(1, origin, 2.0f, &style, &parameters));
  // The call writes the parameters back: index 4 does not exist in a mesh without fields and is
  // reset to -1.
  EXPECT_EQ(parameters.fieldIndex, -1);
  // Waits until the drawing is complete, so that the pixels read below show it.
  glFinish();
  int columns = 0;
  for (int x = 4; x < 60; ++x) {
    // The height at the middle of the column. For x = 4 it is 0.1 + 2.8 * 4.5 / 64 = 0.297, which
    // falls in row 13.
    const double height = 0.1 + 2.8 * (x + 0.5) / 64.0;
    const int row = static_cast<int>((height + 1) / 6 * 64);
    bool green = false;
    // Two rows either way allow for rounding in how the line is rasterized.
    for (int y = row - 2; y <= row + 2; ++y) green = green || gl.PixelAt(x, y) == qel::test::Rgba(0, 255, 0);
    columns += green ? 1 : 0;
    // Row 60 stands for a height of about 4.7, well above the profile, so it must keep the
    // background color.
    EXPECT_EQ(gl.PixelAt(x, 60), qel::test::Rgba(0, 0, 0)) << x;
  }
  // Columns 4 to 59 are 56, so the profile has no gap in any of them.
  EXPECT_EQ(columns, 56);
  EXPECT_FALSE(viewSection(1, origin, 2.0f, &style, nullptr));
  EXPECT_TRUE(close(id));
}

}  // namespace
