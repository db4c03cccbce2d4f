/*
 * Contours small synthetic meshes whose contour lines are known in advance, then reads the written
 * file back and compares levels, closedness, lengths and route counts. A mesh, a data file over it
 * and the settings go into a run, and the result is read once Execute has returned. Two tests
 * override ExportMesh to hand ReceiveMesh triangles of their own; the ring test uses no mesh and
 * feeds pieces straight to ContourCalculator, block by block, between Initialize and Finalize.
 * Lines are cut 0.001 above their nominal level, and the expected figures include that lift.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "contour_support.h"
#include "qelpcllib/service/contours/contourcalculator.h"
#include "support/support.h"

namespace qpcd {
namespace {

using test::GridDataFile;
using test::GridMesh;
using test::GridMeshContours;
using test::ReadContourFile;

// Doubles near 4,000,000 are about 5e-10 apart, so the tolerances of 1e-9 below still hold at
// these offsets.
constexpr double kX0 = 500000, kY0 = 4000000;

std::filesystem::path Folder(const char* name) {
  auto folder = qel::test::TempDir() / name;
  std::filesystem::create_directories(folder);
  return folder;
}

// Looks only at the folder itself, not at folders inside it; each comparison adds 0 or 1.
int TemporaryFiles(const std::filesystem::path& folder) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.path().extension() == ".tmp";
  return n;
}

// z = 20 - max(|dx|, |dy|) around (15, 15), split along its creases so that each level is an exact square.
GridMesh Pyramid() {
  GridMesh m;
  m.origin = {kX0, kY0};
  m.nx = m.ny = 31;
  m.height = [](double x, double y) { return 20 - std::max(std::abs(x - kX0 - 15), std::abs(y - kY0 - 15)); };
  // Where i and j lie on the same side of 15 the crease |dx| = |dy| climbs to the right, elsewhere
  // it falls. Splitting a cell the other way would cut the corners off the squares and shorten
  // them.
  m.rising = [](int i, int j) { return (i >= 15) == (j >= 15); };
  return m;
}

ReadContourFile MakeContours(const GridMesh& mesh, const std::filesystem::path& path, std::uint8_t options,
                             std::uint8_t scale, qel::RangeStackCallback* progress = nullptr) {
  GridDataFile file(mesh);
  ContourRunSettings settings;
  settings.outputPath = qel::test::Wide(path);
  settings.scaleIndex = scale;
  settings.options = options;
  GridMeshContours run(settings, file, mesh, progress);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
  // function that returns one. After a failure the file is still read, so callers check its error
  // text first.
  EXPECT_TRUE(run.Execute());
  return ReadContourFile(path);
}

TEST(MeshContours, PyramidOverNineBlocksGivesOneSquarePerLevel) {
  const GridMesh mesh = Pyramid();
  const auto folder = Folder("pyramid");
  const ReadContourFile f = MakeContours(mesh, folder / "pyramid.qctr", 2, 2);
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.levels.size(), 15u);  // 5 .. 19
  EXPECT_EQ(f.levels.front(), 5);
  ASSERT_EQ(f.routes.size(), f.levels.size());
  for (const auto& r : f.routes) {
    const double level = f.levels[r.header.levelIndex];
    EXPECT_TRUE(r.header.closed) << level;
    // The square's half side is 20 - level - 0.001: level 19 gives 8 * 0.999 = 7.992 m, level 5
    // gives 119.992 m. The whole border of the mesh lies at height 5, so only the lift keeps the
    // lowest square inside it.
    EXPECT_NEAR(test::PolylineLength(r.points, true), 8 * (20 - level - 0.001), 1e-6) << level;
  }
  EXPECT_EQ(TemporaryFiles(folder), 0);

  // Through a file matrix the blocks are tested in the file's frame and the routes come back unchanged.
  {
    GridDataFile local(mesh);
    local.matrix = qel::Matrix4d::Translation(-kX0, -kY0, 0);
    ContourRunSettings settings;
    settings.outputPath = qel::test::Wide(folder / "local.qctr");
    settings.scaleIndex = 2;
    settings.options = 2;
    GridMeshContours run(settings, local, mesh, nullptr);
    ASSERT_TRUE(run.Execute());
    const ReadContourFile g(folder / "local.qctr");
    ASSERT_EQ(g.error, "");
    ASSERT_EQ(g.routes.size(), f.routes.size());
    // Compares route by route at the same index, so both runs must also write their routes in the
    // same order.
    for (std::size_t i = 0; i < g.routes.size(); ++i) {
      EXPECT_TRUE(g.routes[i].header.closed);
      EXPECT_NEAR(test::PolylineLength(g.routes[i].points, true),
                  test::PolylineLength(f.routes[i].points, true), 1e-6);
      // Accepts x from kX0 to kX0 + 30. A route left in the file's frame would have x between 0
      // and 30 and miss by 500,000.
      EXPECT_NEAR(g.routes[i].points[0].x, kX0 + 15, 15);
    }
  }

  // Without joining every block's piece is a route of its own, and the pieces still add up.
  const ReadContourFile unjoined = MakeContours(mesh, folder / "unjoined.qctr", 0, 2);
  ASSERT_EQ(unjoined.error, "");
  EXPECT_GT(unjoined.routes.size(), f.routes.size());
  double a = 0, b = 0;
  // The header's flag decides whether the segment from the last point back to the first counts, so
  // open pieces are not lengthened by a chord.
  for (const auto& r : f.routes) a += test::PolylineLength(r.points, r.header.closed);
  for (const auto& r : unjoined.routes) b += test::PolylineLength(r.points, r.header.closed);
  EXPECT_NEAR(a, b, 1e-6);
}

TEST(MeshContours, ParaboloidGivesCirclesThatCloseOrEndAtTheBorder) {
  GridMesh mesh;
  mesh.origin = {kX0, kY0};
  mesh.nx = mesh.ny = 61;
  auto z = [](double x, double y) {
    return 100 - ((x - kX0 - 30) * (x - kX0 - 30) + (y - kY0 - 30) * (y - kY0 - 30)) / 20;
  };
  mesh.height = z;
  const ReadContourFile f = MakeContours(mesh, Folder("paraboloid") / "paraboloid.qctr", 2, 3);
  ASSERT_EQ(f.error, "");
  std::vector<int> perLevel(f.levels.size());
  for (const auto& r : f.routes) {
    const double level = f.levels[r.header.levelIndex] + 0.001;
    // Solves z = level for the distance from the centre. The border is 30 m away at its nearest,
    // and a radius of 29.5 belongs to a height of about 56.49, so higher levels give whole
    // circles.
    const double radius = std::sqrt(20 * (100 - level));
    ++perLevel[r.header.levelIndex];
    // Mesh edges are chords below the dome. Along a cell's diagonal, sqrt(2) m long, the surface
    // stands at most 2 / 80 = 0.025 above the chord, which fits the tolerance.
    for (const auto& p : r.points) EXPECT_NEAR(z(p.x, p.y), level, 0.06) << "within the mesh's flattening";
    if (radius < 29.5) {
      EXPECT_TRUE(r.header.closed) << level;
      if (radius > 5) {
        EXPECT_NEAR(test::PolylineLength(r.points, true), 2 * std::numbers::pi * radius,
                    0.01 * 2 * std::numbers::pi * radius);
      }
    } else if (!r.header.closed) {
      for (const auto* end : {&r.points.front(), &r.points.back()}) {
        // Distance to the nearer of the two opposite borders; the mesh spans 60 m each way. An end
        // needs to touch just one border, hence the smaller of dx and dy below.
        const double dx = std::min(end->x - kX0, kX0 + 60 - end->x),
                     dy = std::min(end->y - kY0, kY0 + 60 - end->y);
        EXPECT_LT(std::min(dx, dy), 1e-6) << "an open route ends at the mesh's border";
      }
    }
  }
  for (std::size_t l = 0; l < perLevel.size(); ++l)
    if (std::sqrt(20 * (100 - f.levels[l] - 0.001)) < 29.5) {
      // The length check looks at one route at a time; this count catches a circle left in several
      // pieces or written twice.
      EXPECT_EQ(perLevel[l], 1) << f.levels[l];
    }
}

TEST(MeshContours, TiltedPlaneGivesStraightLinesAcrossTheBlocks) {
  GridMesh mesh;
  mesh.origin = {kX0, kY0};
  mesh.nx = 41;
  mesh.ny = 27;
  // 40 x 26 cells do not divide by 7, so the last column and the last row of blocks are narrower
  // than the rest.
  mesh.blockCells = 7;
  auto z = [](double x, double y) { return 0.3 * (x - kX0) + 0.1 * (y - kY0); };
  mesh.height = z;
  // The parity is that of i + j, so the diagonals alternate like a chessboard. On a plane either
  // split gives the same straight line.
  mesh.rising = [](int i, int j) { return (i * 7 + j * 3) % 2 == 0; };
  const ReadContourFile f = MakeContours(mesh, Folder("plane") / "plane.qctr", 2, 2);
  ASSERT_EQ(f.error, "");
  std::vector<int> perLevel(f.levels.size());
  for (const auto& r : f.routes) {
    ++perLevel[r.header.levelIndex];
    EXPECT_FALSE(r.header.closed);
    // Triangles reproduce a plane exactly, so only rounding is allowed for, unlike on the
    // paraboloid.
    for (const auto& p : r.points) EXPECT_NEAR(z(p.x, p.y), f.levels[r.header.levelIndex] + 0.001, 1e-9);
  }
  // Level 0 counts too: at height 0.001 it cuts a tiny line across the corner at the origin, where
  // the plane itself is 0.
  for (int n : perLevel) EXPECT_EQ(n, 1);
  EXPECT_EQ(perLevel.size(), 15u);  // 0 .. 14, the heights reach 14.6
}

TEST(MeshContours, AFailedBlockFailsTheRunAndWritesNothing) {
  const GridMesh mesh = Pyramid();
  struct Broken : GridMeshContours {
    using GridMeshContours::GridMeshContours;
    bool ExportMesh() override {
      GridMeshContours::ExportMesh();
      const qel::TPoint3d<double> v[2] = {};
      // With two vertices the valid indices are 0 and 1, so index 2 is out of range.
      const qel::TPoint3d<std::int64_t> bad{0, 1, 2};
      ReceiveMesh(2, v, 1, &bad);
      // Reports success on purpose: the run has to fail because of the block that ReceiveMesh was
      // given, not because of this return value.
      return true;
    }
  };
  GridDataFile file(mesh);
  const auto folder = Folder("broken");
  ContourRunSettings settings;
  settings.outputPath = qel::test::Wide(folder / "broken.qctr");
  settings.options = 2;
  settings.scaleIndex = 2;
  {
    // The inner scope destroys the run before the folder is examined for leftovers.
    Broken run(settings, file, mesh, nullptr);
    EXPECT_FALSE(run.Execute());
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "broken.qctr"));
  EXPECT_EQ(TemporaryFiles(folder), 0);

  // Temporary files that cannot be made beside the output end the run before any block.
  settings.outputPath = qel::test::Wide(folder / "missing" / "broken.qctr");
  GridMeshContours nowhere(settings, file, mesh, nullptr);
  EXPECT_FALSE(nowhere.Execute());
}

// Crossings a few micrometres beside a block border share a key with the crossing on it; the piece must still
// end on the border, or the two blocks' pieces are not joined.
TEST(MeshContours, ACrossingBesideTheBorderDoesNotMoveThePieceEnd) {
  GridMesh grid;
  grid.nx = 21;
  grid.ny = 11;
  grid.height = [](double, double y) { return y; };
  struct Sliver : GridMeshContours {
    using GridMeshContours::GridMeshContours;
    bool ExportMesh() override {
      // 30 micrometres short of the border at x = 10.
      const double s = 9.99997;
      const std::vector<qel::TPoint3d<double>> a = {{0, 0, 0},   {s, 0, 0},   {10, 0, 0},
                                                    {0, 10, 10}, {s, 10, 10}, {10, 10, 10}};
      // The sliver between x = s and the border comes last, so its crossings are entered after the border's.
      const std::vector<qel::TPoint3d<std::int64_t>> ta = {{0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}};
      // Set before each ReceiveMesh, as it tells which block the triangles belong to.
      currentBlock = {0, 0};
      ReceiveMesh(6, a.data(), 4, ta.data());
      const std::vector<qel::TPoint3d<double>> b = {{10, 0, 0}, {20, 0, 0}, {10, 10, 10}, {20, 10, 10}};
      const std::vector<qel::TPoint3d<std::int64_t>> tb = {{0, 1, 3}, {0, 3, 2}};
      currentBlock = {1, 0};
      ReceiveMesh(4, b.data(), 2, tb.data());
      return true;
    }
  };
  GridDataFile file(grid);
  const auto path = Folder("sliver") / "sliver.qctr";
  ContourRunSettings settings;
  settings.outputPath = qel::test::Wide(path);
  settings.levelMode = 1;
  settings.singleLevel = 5;
  settings.options = 2;
  Sliver run(settings, file, grid, nullptr);
  ASSERT_TRUE(run.Execute());
  const ReadContourFile f(path);
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.routes.size(), 1u);
  // The line at y = 5.001 runs from x = 0 to x = 20. A piece ending at s instead of 10 would put
  // the length off by up to 0.00003, far beyond the tolerance.
  EXPECT_NEAR(test::PolylineLength(f.routes[0].points, false), 20, 1e-9);
}

// The state is static because the progress object is given a plain function address, which cannot
// carry captured variables. A cancelAt of -1 never matches, since count only rises from 0.
struct Calls {
  static inline int count = 0;
  static inline int cancelAt = -1;
  static inline double lowest = 1, highest = 0;
  static std::uint32_t Callback(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double,
                                double start, double size) {
    lowest = std::min(lowest, start);
    // Start and size are fractions of the whole progress, so their sum is the end of the reported
    // range.
    highest = std::max(highest, start + size);
    return ++count == cancelAt ? 0 : 1;
  }
};

TEST(MeshContours, ACancelAtAnyReportStopsTheRunAndLeavesNoTemporaryFile) {
  const GridMesh mesh = Pyramid();
  const auto folder = Folder("cancel");
  FilterParameters filter;
  filter.flags = 1;
  filter.maximumAngle = 179;
  auto runOnce = [&](int cancelAt) {
    Calls::count = 0;
    Calls::cancelAt = cancelAt;
    GridDataFile file(mesh);
    ContourRunSettings settings;
    settings.outputPath = qel::test::Wide(folder / "cancel.qctr");
    settings.options = 2 | 4;
    settings.scaleIndex = 2;
    settings.filter = filter;
    qel::RangeStackCallback progress(&Calls::Callback);
    // The run may report from 0.2 to 0.2 + 0.5 = 0.7. Its own 0.4 therefore lands at 0.2 + 0.4 *
    // 0.5 = 0.4, the lower bound checked below.
    progress.PushRange(0.2, 0.5);
    bool done = false;
    {
      GridMeshContours run(settings, file, mesh, &progress);
      done = run.Execute();
    }
    EXPECT_EQ(progress.stack.Depth(), 2u) << "every stage range popped";
    EXPECT_EQ(TemporaryFiles(folder), 0) << cancelAt;
    return done;
  };
  // Resets the extremes once, for the uncancelled run; starting them at 1 and 0 lets the first
  // report replace both.
  Calls::lowest = 1;
  Calls::highest = 0;
  ASSERT_TRUE(runOnce(-1));
  // The number of reports in a full run sets how many cancel points the loop tries, so each run
  // must report the same number of times.
  const int reports = Calls::count;
  ASSERT_GT(reports, 20);
  EXPECT_GE(Calls::lowest, 0.4 - 1e-12) << "joining starts at 0.4 of the run's (0.2, 0.5)";
  EXPECT_LE(Calls::highest, 0.7 + 1e-12);
  // The last report says that the file is whole: a cancel answered there has nothing left to stop.
  for (int n = 1; n < reports; ++n) EXPECT_FALSE(runOnce(n)) << n;
  EXPECT_TRUE(runOnce(reports));
}

// A ring cut at the borders of a 3 x 3 grid, its pieces handed over in any direction, joins into one ring.
TEST(ContourJoining, RingPiecesInAnyDirectionJoinIntoOneRing) {
  const double m = 10;
  std::vector<qel::TPoint3d<double>> ring;
  const int n = 97;
  // The step from the last point back to the first is not tested for crossings. It lies near (27,
  // 15), away from the lines at 10 and 20, so none is lost.
  for (int k = 0; k < n; ++k) {
    const double a = 2 * std::numbers::pi * (k + 0.3) / n;
    const qel::TPoint3d<double> p{15 + 12 * std::cos(a), 15 + 11 * std::sin(a), 7};
    if (!ring.empty()) {
      // A copy, because push_back may move the ring's storage and the crossings must be measured
      // from the segment's original start.
      const auto q = ring.back();
      for (double line : {10.0, 20.0}) {
        if ((q.x - line) * (p.x - line) < 0)
          ring.push_back({line, q.y + (p.y - q.y) * (line - q.x) / (p.x - q.x), 7});
        if ((q.y - line) * (p.y - line) < 0)
          ring.push_back({q.x + (p.x - q.x) * (line - q.y) / (p.y - q.y), line, 7});
      }
    }
    ring.push_back(p);
  }
  auto blockOf = [&](const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b) {
    // The midpoint decides, since an end on a border belongs to two blocks: x from 20 to 20.6 has
    // its middle at 20.3 and falls in column 2.
    return qel::TPoint2d<int>{int(std::floor((a.x + b.x) / 2 / m)), int(std::floor((a.y + b.y) / 2 / m))};
  };
  // Start at a border point, so that every piece runs from border to border.
  std::size_t start = 0;
  while (std::fmod(ring[start].x, m) != 0 && std::fmod(ring[start].y, m) != 0) ++start;
  std::rotate(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(start), ring.end());
  ring.push_back(ring.front());
  std::vector<std::pair<qel::TPoint2d<int>, std::deque<qel::TPoint3d<double>>>> pieces;
  for (std::size_t i = 1; i < ring.size(); ++i) {
    const auto b = blockOf(ring[i - 1], ring[i]);
    // A new piece begins with the point that ended the last one, so neighbours share the exact
    // border point they are joined by.
    if (pieces.empty() || pieces.back().first != b) pieces.push_back({b, {ring[i - 1]}});
    pieces.back().second.push_back(ring[i]);
  }
  // The ellipse passes outside the corners of the middle block, so it visits just the eight blocks
  // around it.
  ASSERT_EQ(pieces.size(), 8u);
  const auto folder = Folder("ring");
  for (int seed = 0; seed < 6; ++seed) {
    std::mt19937 random(seed);
    qel::Array<double> levels(1);
    levels[0] = 7;
    ContourCalculator calculator;
    ASSERT_TRUE(calculator.Initialize(
        qel::test::Wide(folder / "ring.qctr"), {}, 2, 2, 0, {3, 3},
        [&](const qel::TPoint2d<int>& b) {
          return qel::TMinMax2d<double>{{b.x * m, b.y * m}, {(b.x + 1) * m, (b.y + 1) * m}};
        },
        &levels, nullptr, qel::Matrix4d{}));
    // Order and directions carry over from seed to seed, as the pieces are changed in place.
    std::shuffle(pieces.begin(), pieces.end(), random);
    for (auto& [block, points] : pieces) {
      if (random() % 2) std::reverse(points.begin(), points.end());
      ASSERT_TRUE(calculator.BeginBlock(block));
      ASSERT_TRUE(calculator.AddRoute(points, false, 0));
      ASSERT_TRUE(calculator.EndBlock());
    }
    ASSERT_TRUE(calculator.Finalize());
    const ReadContourFile f(folder / "ring.qctr");
    ASSERT_EQ(f.error, "");
    ASSERT_EQ(f.routes.size(), 1u) << seed;
    EXPECT_TRUE(f.routes[0].header.closed) << seed;
    // 97 points and 8 crossings make 105 distinct points; each of the 8 joints keeps both copies,
    // which gives 113.
    EXPECT_EQ(f.routes[0].points.size(), ring.size() - 1 + pieces.size()) << "each border point repeated";
  }
}

}  // namespace
}  // namespace qpcd
