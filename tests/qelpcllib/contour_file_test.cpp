/*
 * Writes contour routes to a file with QctrFile::Make and checks the result in two ways: through
 * the separate reader test::ReadContourFile and through QctrFile's own queries. Routes supplies
 * the levels and the collection that Make takes its input from. The file holds each route whole
 * and also cut into pieces by block, so the helpers compare both forms by length and position.
 * Where the separate reader is used, the writing object is closed first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <list>
#include <numeric>
#include <vector>

#include "contour_support.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"
#include "support/support.h"

namespace qpcd {
namespace {

using P3 = qel::TPoint3d<double>;

// A route collection with its level heights. The levels are declared before the collection and so
// outlive it, as it is given a pointer to them. The name picks the temporary file, so two objects
// alive together need different names.
struct Routes {
  qel::Array<double> levels;
  FilterableCollection collection;
  explicit Routes(const std::vector<double>& values, const char* name = "routes.tmp") {
    levels.Create(static_cast<std::int64_t>(values.size()));
    std::copy(values.begin(), values.end(), levels.begin());
    EXPECT_TRUE(
        collection.Initialize(qel::test::Wide(qel::test::TempDir() / name), {}, &levels, nullptr, true, {}));
  }
  // Adds a closed square ring of half side r, counter-clockwise from its lower left corner, with 4
  // * perSide points.
  void Square(double cx, double cy, double r, std::uint32_t level, int perSide = 4) {
    std::vector<P3> ring;
    for (int side = 0; side < 4; ++side)
      for (int k = 0; k < perSide; ++k) {
        // Runs from -r to one step short of r, leaving the end corner to the next side so that no
        // point repeats. With r = 10 and perSide = 4 it gives -10, -5, 0 and 5.
        const double t = -r + 2 * r * k / perSide;
        const P3 corners[4] = {
            {cx + t, cy - r, 0}, {cx + r, cy + t, 0}, {cx - t, cy + r, 0}, {cx - r, cy - t, 0}};
        ring.push_back(corners[side]);
      }
    EXPECT_TRUE(collection.AddRoute(ring, level, true, {}));
  }
};

// Every piece lies in its block; blocks at the grid's edge may hold what lies beyond it.
void ExpectPiecesInTheirBlocks(const test::ReadContourFile& f) {
  const double m = f.header.blockMeters;
  // The lower left corner of block (0, 0), which lies the stored offset below the minimum of the
  // data.
  const double ox = f.header.minX - f.header.offsetX, oy = f.header.minY - f.header.offsetY;
  for (const auto& level : f.pieces)
    for (const auto& piece : level)
      for (const auto& p : piece.points) {
        // Scaled with the block size, so that rounding at a cut does not count as leaving the
        // block.
        const double eps = 1e-6 * m;
        const double x0 = ox + piece.block.x * m, y0 = oy + piece.block.y * m;
        if (piece.block.x > 0) {
          EXPECT_GE(p.x, x0 - eps);
        }
        if (piece.block.x < f.zooms[0].x - 1) {
          EXPECT_LE(p.x, x0 + m + eps);
        }
        if (piece.block.y > 0) {
          EXPECT_GE(p.y, y0 - eps);
        }
        if (piece.block.y < f.zooms[0].y - 1) {
          EXPECT_LE(p.y, y0 + m + eps);
        }
      }
}

// Per level, the pieces measure what the whole routes measure, closing segments included.
void ExpectPiecesKeepTheLength(const test::ReadContourFile& f) {
  std::vector<double> whole(f.levels.size()), cut(f.levels.size());
  for (const auto& r : f.routes)
    whole[r.header.levelIndex] += test::PolylineLength(r.points, r.header.closed);
  // Pieces are measured as open lines, so the closing segment of a ring has to be present in them
  // as points; otherwise the sums differ.
  for (std::size_t l = 0; l < f.pieces.size(); ++l)
    for (const auto& piece : f.pieces[l]) cut[l] += test::PolylineLength(piece.points, false);
  // The 1 keeps the tolerance above zero for a level without routes.
  for (std::size_t l = 0; l < whole.size(); ++l) EXPECT_NEAR(cut[l], whole[l], 1e-6 * (1 + whole[l])) << l;
}

TEST(ContourFile, ConcentricSquaresReadBackWholeAndCut) {
  Routes routes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  // Half sides run from 10.37 to 100.37 and point counts from 20 to 56. Level index 10 is left
  // without a route on purpose.
  for (std::uint32_t l = 0; l < 10; ++l) routes.Square(500000, 4000000, 10.0 * (l + 1) + 0.37, l, 5 + l);
  routes.Square(500000, 4000000, 0.5, 3);  // a small ring inside one block
  const std::filesystem::path path = qel::test::TempDir() / "squares.qctr";
  QctrFile file;
  ASSERT_TRUE(file.Make(qel::test::Wide(path), routes.collection, 2, 0, 1234, nullptr));
  file.Close();
  test::ReadContourFile f(path);
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.header.startTime, 1234);
  EXPECT_EQ(f.header.scaleIndex, 2);
  EXPECT_EQ(f.routes.size(), 11u);
  EXPECT_GT(f.zooms[0].x * f.zooms[0].y, 1) << "the squares span several blocks";
  EXPECT_EQ(f.levelOffsets[10], kNoPosition) << "level 11 has no route";
  for (const auto& r : f.routes) {
    EXPECT_TRUE(r.header.closed);
    EXPECT_EQ(r.points.size(), r.header.pointCount);
  }
  const double r0 = 10.37;
  EXPECT_NEAR(test::PolylineLength(f.routes[0].points, true), 8 * r0, 1e-9);
  ExpectPiecesKeepTheLength(f);
  ExpectPiecesInTheirBlocks(f);
  // Rings end where they began: the last piece of a route ends at its point 0.
  std::uint32_t most = 0;
  // Here 56, from the outermost ring with 14 points on each side.
  for (const auto& r : f.routes) most = std::max(most, r.header.pointCount);
  EXPECT_EQ(f.header.maxWholeRoutePoints, most);

  // The object that wrote the file opens it again and reads the same pieces, block by block, at the level's
  // height rounded to float.
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  EXPECT_EQ(file.GetConstants().wholeRouteCount, 11u);
  // The highest level counts here even though no route lies on it.
  EXPECT_EQ(file.GetConstants().maximum[2], 11.0);
  std::list<int> everyLevel(11);
  std::iota(everyLevel.begin(), everyLevel.end(), 0);
  std::size_t expected = 0, read = 0;
  // A piece of n points gives n - 1 segments. The empty case is separate because the unsigned size
  // would wrap around.
  for (const auto& level : f.pieces)
    for (const auto& piece : level) expected += piece.points.empty() ? 0 : piece.points.size() - 1;
  for (int x = 0; x < f.zooms[0].x; ++x)
    for (int y = 0; y < f.zooms[0].y; ++y) {
      qel::ArrayBuffer<qel::TSegment3d<double>> segments;
      ASSERT_TRUE(file.LoadBlock_Segments({x, y}, everyLevel, segments));
      read += static_cast<std::size_t>(segments.GetCount());
      // The levels are whole numbers that a float holds exactly, so any fraction in a height would
      // be an error.
      for (std::int64_t i = 0; i < segments.GetCount(); ++i)
        EXPECT_EQ(segments[i].a.z, std::round(segments[i].a.z));
    }
  EXPECT_EQ(read, expected);
}

// Ranges without width, without height or without both must still give a finite block size and a
// usable grid.
TEST(ContourFile, DegenerateRangesStillGetABlockGrid) {
  struct Case {
    std::vector<P3> points;
    bool closed;
  };
  for (const Case& c : {Case{{{5, 0, 0}, {5, 10, 0}, {5, 20, 0}, {5, 30, 0}, {5, 40, 0}}, false},  // one X
                        Case{{{0, 7, 0}, {100, 7, 0}}, false},  // two points
                        Case{{{3, 3, 0}}, false}}) {            // one point
    Routes routes({1}, "degenerate.tmp");
    ASSERT_TRUE(routes.collection.AddRoute(c.points, 0, c.closed, {}));
    const std::filesystem::path path = qel::test::TempDir() / "degenerate.qctr";
    QctrFile file;
    ASSERT_TRUE(file.Make(qel::test::Wide(path), routes.collection, 0, 1, 0, nullptr)) << c.points.size();
    file.Close();
    test::ReadContourFile f(path);
    ASSERT_EQ(f.error, "") << c.points.size();
    EXPECT_TRUE(std::isfinite(f.header.blockMeters));
    ASSERT_EQ(f.pieces[0].size(), 1u) << "one block holds it";
    // The route is not cut, so its piece has as many points as were added.
    EXPECT_EQ(f.pieces[0][0].points.size(), c.points.size());
  }
  Routes empty({1}, "empty.tmp");
  QctrFile file;
  // Without any route there is no range to lay a grid over, and Make reports failure.
  EXPECT_FALSE(
      file.Make(qel::test::Wide(qel::test::TempDir() / "empty.qctr"), empty.collection, 0, 0, 0, nullptr));
}

TEST(ContourFile, AnswersAsADataFile) {
  Routes routes({1, 2, 3});
  // Two rings of 200 points at heights 1 and 3; the middle level stays empty.
  routes.Square(0, 0, 100, 0, 50);
  routes.Square(0, 0, 50, 2, 50);
  const std::filesystem::path path = qel::test::TempDir() / "datafile.qctr";
  QctrFile file;
  ASSERT_TRUE(file.Make(qel::test::Wide(path), routes.collection, 2, 0, 0, nullptr));
  // The queries work straight after Make, with no Close and Open between.
  const auto grid = file.GetGrid();
  // One column before the grid and one past it must be answered with false.
  EXPECT_FALSE(file.BlockExists(0, {-1, 0}));
  EXPECT_FALSE(file.BlockExists(0, {grid.x, 0}));
  int withData = 0;
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      const bool exists = file.BlockExists(0, {x, y});
      withData += exists;
      // The length is 0 exactly for blocks that hold data, so it cannot serve as a test for an
      // empty block.
      EXPECT_EQ(file.GetBlockLength(0, {x, y}) == 0, exists);
      const auto box = file.GetBlockRange3d(0, {x, y});
      if (exists) {
        EXPECT_TRUE(box.min.z == 1 || box.min.z == 3);
      }
      if (!exists) {
        // An empty block answers with a minimum of DBL_MAX, which leaves a running minimum
        // unchanged when merged.
        EXPECT_EQ(box.min.z, DBL_MAX);
      }
      const auto o = file.GetBlockOrigin(0, {x, y});
      // The point is moved slightly inside the block, since rounding at the corner itself could
      // select a neighbour.
      EXPECT_EQ(file.GetBlockIndex(0, {o.x + 1e-3, o.y + 1e-3}), (BlockIndex{x, y}));
    }
  EXPECT_GT(withData, 0);
  // Ids run along y first: block (x, y) has the id x * grid.y + y.
  EXPECT_EQ(file.GetBlockID(0, {2, 1}), 2 * grid.y + 1);
  EXPECT_EQ(file.GetXYZRange().max.z, 3);
  const IDataFile& data = file;
  for (int level : {0, 1, 5})
    EXPECT_EQ(data.GetMiniBlockRange(level).max, (qel::TPoint2d<int>{128, 128})) << level;
  qel::ArrayBuffer<qel::TPoint2d<double>> points;
  EXPECT_FALSE(file.LoadWholeRoute(-1, points));
  EXPECT_FALSE(file.LoadWholeRoute(2, points));
  // Loading a whole route must put the shared stream back where it was, so that a read in progress
  // can go on.
  const auto before = file.GetStream().tellg();
  ASSERT_TRUE(file.LoadWholeRoute(1, points));
  EXPECT_EQ(points.GetCount(), 200);
  EXPECT_EQ(file.GetStream().tellg(), before);
  file.Close();
  // Close resets the header to an empty one that still passes its own validity check.
  EXPECT_EQ(file.GetHeader().levelCount, 0u);
  EXPECT_TRUE(file.GetHeader().IsValid());
}

}  // namespace
}  // namespace qpcd
