// Making mesh blocks from the points of their neighbourhoods: every interior block is covered once, every
// point is stored once in its own block (apart from near-duplicates), and the source points come back as
// they were.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "qelpcllib/qpcd_fixture.h"
#include "qeltrimesh/processing/blocktriangulator.h"
#include "qeltrimesh/processing/pointnormals.h"
#include "support/support.h"

namespace qtrm {
namespace {

// Sixteen blocks of side 10 in a 4 x 4 square, each cut into 4 x 4 mini blocks of side 2.5, so
// global mini block indices run from 0 to 15 on both axes.
constexpr int kGrid = 4;
constexpr int kCells = 4;  // mini blocks along a block side
constexpr double kSide = 10.0;
constexpr double kMini = kSide / kCells;

struct Source {
  double x0, y0;
  // The test groups pointers to these records by mini block, so growing the vector afterwards
  // would leave them dangling.
  std::vector<qpcd::ColoredPoint> points;  // never resized once filled
  std::vector<bool> duplicate;             // within 0.001 of an earlier point of its mini block
};

// Heights lie on one plane, from 96 at (0, 40) to 108 at (40, 0), inside the 0 to 200 that the
// headers are given.
Source PlanePoints(double x0, double y0, bool gridded, unsigned seed) {
  Source s{x0, y0, {}, {}};
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, kGrid * kSide), jitter(-0.0004, 0.0004);
  auto add = [&](double x, double y, bool dup) {
    qpcd::ColoredPoint p;
    p.x = x0 + x;
    p.y = y0 + y;
    p.z = 100 + 0.2 * x - 0.1 * y;
    p.flags = 0xC5;  // counted, classless, stray class bits: the mesh stores 0xC0, the source keeps 0xC5
    s.points.push_back(p);
    s.duplicate.push_back(dup);
  };
  if (gridded) {
    // A row at x = 10 gives floor(10 / 2.5) = 4, the first mini block of block 1, so a border
    // point belongs to the higher block only.
    for (int i = 0; i < kGrid * 10; ++i)
      for (int j = 0; j < kGrid * 10; ++j) add(i * 1.0, j * 1.0, false);  // rows on every block border
  } else {
    for (int i = 0; i < 1600; ++i) add(u(random), u(random), false);
    // The copies follow all originals, so the earlier point of each pair is the one expected to
    // survive. The jitter moves a copy at most 0.0004 on each axis, about 0.00057 in all and thus
    // below 0.001.
    for (int i = 0; i < 40; ++i) {
      const qpcd::ColoredPoint near = s.points[static_cast<std::size_t>(i * 7)];
      const double x = near.x - x0 + jitter(random), y = near.y - y0 + jitter(random);
      // Only a copy that falls into the same mini block counts as a duplicate.
      const bool same = std::floor(x / kMini) == std::floor((near.x - x0) / kMini) &&
                        std::floor(y / kMini) == std::floor((near.y - y0) / kMini);
      add(x, y, same);
    }
  }
  return s;
}

// Parameters: the x origin, from which y is taken eight times as large, and whether the points
// form a regular grid.
class MakeBlocksTest : public ::testing::TestWithParam<std::tuple<double, bool>> {};

TEST_P(MakeBlocksTest, InteriorBlocksAreCoveredOnceAndKeepEveryPoint) {
  const double x0 = std::get<0>(GetParam()), y0 = 8 * std::get<0>(GetParam());
  Source source = PlanePoints(x0, y0, std::get<1>(GetParam()), 23);
  const std::wstring path = qel::test::Wide(qel::test::TempDir() / "made.qtm");

  TriMeshFile file;
  ASSERT_TRUE(file.Create(path));
  qel::Array<qel::TPoint2d<int>> zooms;
  zooms.Create(2);
  zooms[0] = zooms[1] = {kGrid, kGrid};
  const double range[6] = {x0, y0, 0, x0 + kGrid * kSide, y0 + kGrid * kSide, 200};
  const double projected[4] = {x0, y0, x0 + 40, y0 + 40}, offset[2] = {0, 0}, offer[2] = {0, 200};
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ASSERT_TRUE(file.MakeHeaders(kSide, kMini, kCells, zooms, qel::UserStruct{}, range, projected, offset,
                               offer, 100, identity, kCells, 0, DBL_MAX));
  qpcd::test::TestFile companion;
  companion.levels = 2;
  companion.nx = companion.ny = kGrid;
  companion.pixelSize = kCells;
  for (int x = 0; x < kGrid; ++x)
    for (int y = 0; y < kGrid; ++y) companion.zoom.push_back({1, x, y});
  const qpcd::test::Bytes bytes = qpcd::test::Assemble(companion);
  // The stream is a temporary that ends with this statement, which flushes and closes the file
  // before Open reads it.
  std::ofstream(std::filesystem::path(CompanionPath(path)), std::ios::binary)
      .write(bytes.data.data(), static_cast<std::streamsize>(bytes.data.size()));
  ASSERT_TRUE(file.Companion().Open(CompanionPath(path)));

  // The points by global mini block, in input order.
  std::map<std::pair<int, int>, std::vector<qpcd::ColoredPoint*>> mini;
  // Input order within a mini block matters, since the later of two near-duplicates is the one
  // expected to be dropped.
  for (qpcd::ColoredPoint& p : source.points)
    mini[{static_cast<int>(std::floor((p.x - x0) / kMini)), static_cast<int>(std::floor((p.y - y0) / kMini))}]
        .push_back(&p);
  qpcd::SelectionFlagChecker checker;
  BlockTriangulator maker(file, {kCells, DBL_MAX});
  for (int bx = 0; bx < kGrid; ++bx)
    for (int by = 0; by < kGrid; ++by) {
      const auto append = [&](qel::TriMesh& mesh, PointUserData* userData, const PointArray* extra) {
        return file.AddBlock({bx, by}, mesh, nullptr, userData, extra);
      };
      maker.Begin({bx, by});
      // Mini block positions are relative to the block and reach one whole block beyond it on each
      // side. For bx = 1, x from -4 to 7 means global columns 0 to 11. Positions outside the grid
      // have no entry and are skipped, so outer blocks get no neighbours there.
      for (int x = -kCells; x < 2 * kCells; ++x)
        for (int y = -kCells; y < 2 * kCells; ++y) {
          const auto found = mini.find({bx * kCells + x, by * kCells + y});
          if (found == mini.end()) continue;
          // One null record per point, to match the length of the point list.
          const std::vector<const unsigned char*> records(found->second.size(), nullptr);
          maker.AddMiniBlock(x, y, found->second, records, checker);
        }
      ASSERT_TRUE(maker.Finish(append));
    }
  ASSERT_TRUE(file.SaveHeaders());
  EXPECT_TRUE(file.IsDataCorrect());
  // A source point is handed over up to nine times, for its own block and for each neighbour, so a
  // flag left changed would reach the blocks made later.
  for (const qpcd::ColoredPoint& p : source.points) ASSERT_EQ(p.flags, 0xC5);

  // A multiset, so that a point stored in two blocks shows up as a difference.
  std::multiset<std::pair<double, double>> stored;
  for (int bx = 0; bx < kGrid; ++bx)
    for (int by = 0; by < kGrid; ++by) {
      ASSERT_TRUE(file.IsPresent({bx, by}));
      TriMeshWithBlock block;
      ASSERT_TRUE(file.LoadBlock_Parts({bx, by}, kAllParts, block.data, &block.mesh));
      const double ox = x0 + bx * kSide;
      double area = 0;
      for (qel::TriMeshEdge* first : block.mesh.Triangles()) {
        const TriMeshPoint* a = GetVertexRecord(first->vertex);
        const TriMeshPoint* b = GetVertexRecord(first->next->vertex);
        const TriMeshPoint* c = GetVertexRecord(first->next->next->vertex);
        // The area is signed: a clockwise triangle would subtract. Differences from corner a keep
        // the large coordinates from swallowing the digits.
        area += 0.5 * ((b->x - a->x) * (c->y - a->y) - (c->x - a->x) * (b->y - a->y));
        EXPECT_TRUE(first->Has(qel::TriMeshEdgeFlag::Kept));
      }
      // Only blocks 1 and 2 on each axis have neighbours all around; the points of an outer block
      // need not reach its outer sides. The expected square is 1e-9 smaller on each side, as the
      // border cut leaves it.
      if (bx > 0 && by > 0 && bx < kGrid - 1 && by < kGrid - 1) {
        EXPECT_NEAR(area, (kSide - 2e-9) * (kSide - 2e-9), 1e-6) << bx << "," << by;
      }
      for (std::int64_t i = 0; i < block.data.points.usedCount; ++i) {
        const TriMeshPoint& p = *block.data.points.FixedPart(i);
        // Cut points have no source point, so counting them would spoil the comparison at the end.
        if (p.flags == 0xD0) continue;  // made on the border by the cut
        EXPECT_EQ(p.flags, 0xC0);
        EXPECT_GE(p.x, ox);
        EXPECT_LT(p.x, ox + kSide);
        stored.insert({p.x, p.y});
      }
    }
  std::multiset<std::pair<double, double>> expected;
  for (std::size_t i = 0; i < source.points.size(); ++i)
    if (!source.duplicate[i]) expected.insert({source.points[i].x, source.points[i].y});
  // Exact equality: coordinates must come back bit for bit, and outer blocks count here too,
  // although their area is not checked.
  EXPECT_EQ(stored, expected);
}

// The far placement starts at (500000, 4000000), where neighbouring doubles in y are about 4.7e-10
// apart, close to the 1e-9 by which the cut shrinks a side.
INSTANTIATE_TEST_SUITE_P(Placements, MakeBlocksTest,
                         ::testing::Combine(::testing::Values(0.0, 500000.0), ::testing::Bool()));

TEST(PointNormals, BorderVerticesSumEveryTriangleAroundThem) {
  // A fan of four triangles around the centre of a tilted square; every vertex lies on a plane of slope
  // (0.5, 0), so every normal is (-0.5, 0, 1) normalised, border vertices included.
  qel::UserStruct fields;
  PointArray points;
  points.Reserve(fields, 5);
  const double xy[5][2] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}};
  for (int i = 0; i < 5; ++i) {
    TriMeshPoint& p = *points.FixedPart(i);
    p = TriMeshPoint{};
    p.x = xy[i][0];
    p.y = xy[i][1];
    p.z = 0.5 * xy[i][0];
  }
  // The mesh refers to the records in place, so the normals calculated through it can be read back
  // from the points below.
  auto v = [&](int i) { return VertexOf(points.FixedPart(i)); };
  qel::TriMesh mesh;
  qel::TriMeshEdge* t[4];
  // The last three arguments are the twins of the edges a-b, b-c and c-a. In t[1] the third edge
  // runs 4 to 1, so its twin is t[0]->next, which runs 1 to 4. The outer edges have none.
  t[0] = mesh.MakeTriangle(v(0), v(1), v(4), nullptr, nullptr, nullptr);
  t[1] = mesh.MakeTriangle(v(1), v(2), v(4), nullptr, nullptr, t[0]->next);
  t[2] = mesh.MakeTriangle(v(2), v(3), v(4), nullptr, nullptr, t[1]->next);
  // The last triangle closes the fan and takes two twins: 0 to 4 meets the third edge of t[0], and
  // 4 to 3 meets the second of t[2].
  t[3] = mesh.MakeTriangle(v(3), v(0), v(4), nullptr, t[0]->next->next, t[2]->next);
  for (qel::TriMeshEdge* e : t) mesh.ListTriangleAtBack(e);
  ASSERT_EQ(mesh.Validate(), "");
  ASSERT_TRUE(CalculatePointNormals(mesh));
  // Length of (-0.5, 0, 1): the root of 0.25 + 1, about 1.118.
  const double len = std::sqrt(1.25);
  for (int i = 0; i < 5; ++i) {
    const TriMeshPoint& p = *points.FixedPart(i);
    EXPECT_EQ(p.normal[0], QuantizeNormalComponent(-0.5 / len)) << i;
    EXPECT_EQ(p.normal[1], 0) << i;
    EXPECT_EQ(p.normal[2], QuantizeNormalComponent(1 / len)) << i;
  }
  EXPECT_EQ(QuantizeNormalComponent(1.0), 127);
  // Values beyond the signed byte range must clamp and not wrap around.
  EXPECT_EQ(QuantizeNormalComponent(-1.2), -128);
  // -0.999 x 127 is -126.87; the expected -126 shows that the fraction is dropped towards zero,
  // not rounded.
  EXPECT_EQ(QuantizeNormalComponent(-0.999), -126);
  // Comparisons with NaN are false, so clamping alone may let it through, and converting NaN to an
  // integer is undefined.
  EXPECT_EQ(QuantizeNormalComponent(std::nan("")), 0);  // a damaged height
}

}  // namespace
}  // namespace qtrm
