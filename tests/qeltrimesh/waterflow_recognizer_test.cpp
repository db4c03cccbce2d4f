// The water-flow recognition of one block on terrains with known answers: a bowl drains to its lowest point,
// a plane drains downhill off its low side, a valley's pit is kept or filled by the fill depth, and two
// basins join at their saddle; the walk counts add up on rough terrain and two runs write the same file.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "qellibrary/geometry/delaunay.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/processing/waterflow/routeexport.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizer.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizerexecuter.h"
#include "qeltrimesh/service/waterflow/progressranges.h"
#include "qeltrimesh/service/waterflow/routeview.h"
#include "support/support.h"

namespace qtrm {
namespace {

using Height = std::function<double(double x, double y)>;

// Offsets of survey size, where precision counts: near 4,000,000 neighbouring doubles lie about
// 5e-10 apart, single-precision values 0.25. Heights are computed from the local coordinates,
// without the offset.
constexpr double kX0 = 500000.0, kY0 = 4000000.0;

/// A block of n x n jittered grid points at survey coordinates, triangulated.
struct TerrainBlock {
  TriMeshWithBlock work;

  // Builds the points first and then the mesh, whose vertices lead back to the point records; room
  // for all n * n records is therefore reserved up front. The seed fixes the jitter, so equal
  // arguments give equal blocks. Edge points get no jitter, which keeps the outline an exact
  // square of side n - 1. A jitter of 0.2 leaves grid neighbours at least 0.6 apart along their
  // axis, so they can't change places.
  TerrainBlock(int n, const Height& height, std::uint32_t seed = 7, double jitter = 0.2) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> shake(-jitter, jitter);
    qel::UserStruct fields;
    fields.Build();
    work.data.points.Reserve(fields, static_cast<std::int64_t>(n) * n);
    int i = 0;
    for (int gx = 0; gx < n; ++gx)
      for (int gy = 0; gy < n; ++gy, ++i) {
        const bool edge = gx == 0 || gy == 0 || gx == n - 1 || gy == n - 1;
        const double x = gx + (edge ? 0 : shake(random)), y = gy + (edge ? 0 : shake(random));
        TriMeshPoint& p = *work.data.points.FixedPart(i);
        p = TriMeshPoint{};
        p.x = kX0 + x;
        p.y = kY0 + y;
        p.z = height(x, y);
      }
    qel::TriMeshCreater creater(work.mesh);
    creater.Initialize({kX0 - 5, kY0 - 5}, {kX0 + n + 5, kY0 + n + 5});
    for (int k = 0; k < i; ++k) creater.InsertPoint(VertexOf(work.data.points.FixedPart(k)));
    creater.Finish();
  }
};

// Runs the recognizer on one block and reads the results straight from its members. GoogleTest
// makes a new fixture for each test, but a test that runs several blocks through the same
// recognizer has to call Clear in between.
class Recognition : public ::testing::Test {
 protected:
  WfrRecognizer recognizer;
  qpcd::SelectionFlagChecker checker;

  // Sets up and recognizes, without Finalize, so the tests look at the results in memory and not
  // at a finished file. A fill depth of 0 fills nothing, DBL_MAX sets no limit. A failed ASSERT
  // leaves only Run, not the calling test.
  void Run(TerrainBlock& block, double fillDepth, std::uint32_t minWeight = 55,
           const char* name = "run.qwfr") {
    WfrParameters parameters;
    parameters.fillDepth = fillDepth;
    parameters.minRouteWeight = minWeight;
    ASSERT_TRUE(recognizer.SetUp(qel::test::Wide(qel::test::TempDir() / name), parameters, 1000));
    ASSERT_TRUE(recognizer.CalculateBlock(&block.work, &checker, nullptr));
  }
  // Keeps the order of endPoints; the valley test relies on it when it takes the front as the
  // outlet and the back as the pit.
  std::vector<qel::TPoint3d<double>> Ends() const {
    std::vector<qel::TPoint3d<double>> ends;
    ends.reserve(recognizer.endPoints.size());
    for (std::int32_t e : recognizer.endPoints) ends.push_back(recognizer.Position(e));
    return ends;
  }
  // Shoelace formula, with the step from the last point back to the first taken by the modulo. The
  // offsets come off before multiplying: doubles near 2e12 are about 0.0002 apart, far coarser
  // than the 1e-6 asked of the area. The absolute value makes the direction of the ring
  // irrelevant.
  static double RingArea(const std::deque<qel::TPoint3d<double>>& ring) {
    double area = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto& a = ring[i];
      const auto& b = ring[(i + 1) % ring.size()];
      area += (a.x - kX0) * (b.y - kY0) - (b.x - kX0) * (a.y - kY0);
    }
    return std::abs(area) * 0.5;
  }
};

TEST_F(Recognition, ABowlDrainsToItsLowestPoint) {
  const int n = 21;
  TerrainBlock bowl(
      n, [](double x, double y) { return 100 + 0.05 * ((x - 10.3) * (x - 10.3) + (y - 9.7) * (y - 9.7)); });
  Run(bowl, DBL_MAX, 1);
  ASSERT_EQ(recognizer.endPoints.size(), 1u);
  const std::int32_t sink = *recognizer.endPoints.begin();
  double lowest = DBL_MAX;
  for (std::int64_t i = 0; i < bowl.work.data.points.usedCount; ++i)
    lowest = std::min(lowest, bowl.work.data.points.FixedPart(i)->z);
  EXPECT_DOUBLE_EQ(recognizer.Position(sink).z, lowest);

  const auto& borders = recognizer.borderRoutes.at(sink);
  ASSERT_EQ(borders.size(), 1u);
  EXPECT_TRUE(borders.front().closed);
  // The side is 20, so the area is 400: the region takes in the whole block up to its unjittered
  // edge.
  EXPECT_NEAR(RingArea(borders.front().points), (n - 1.0) * (n - 1.0), 1e-6);
  EXPECT_EQ(recognizer.triangles.size(), bowl.work.mesh.TriangleCount());

  // Each triangle starts one walk at the point FindPoint gives. A point's weight counts the walks
  // that arrive from above, not those that begin there, so the triangles that start at the sink
  // are left out.
  std::uint32_t notFromSink = 0;
  for (qel::TriMeshEdge* first : bowl.work.mesh.Triangles())
    if (recognizer.FindPoint(first) != sink) ++notFromSink;
  EXPECT_EQ(recognizer.points[sink].weight, notFromSink);
  for (std::size_t p = 0; p < recognizer.points.size(); ++p)
    if (recognizer.points[p].edge) {
      EXPECT_EQ(recognizer.points[p].region, sink);
    }
  // The main stem starts at the sink and climbs; every later point carries enough walks.
  ASSERT_FALSE(recognizer.flowRoutes.empty());
  const auto& stem = recognizer.flowRoutes.begin()->second;
  EXPECT_EQ(stem.front(), sink);
  for (std::size_t k = 1; k < stem.size(); ++k) EXPECT_GE(recognizer.points[stem[k]].weight, 1u);
}

TEST_F(Recognition, APlaneDrainsDownhillOffItsLowSide) {
  TerrainBlock plane(15, [](double x, double y) { return 50 + 0.3 * x + 0.1 * y; });
  Run(plane, DBL_MAX);
  ASSERT_FALSE(recognizer.endPoints.empty());
  for (const auto& end : Ends()) EXPECT_NEAR(end.x, kX0, 1e-9) << "an outlet off the low side";
  for (std::size_t p = 0; p < recognizer.points.size(); ++p) {
    const auto& point = recognizer.points[p];
    if (point.edge && point.lower != WfrRecognizer::kNone) {
      EXPECT_LT(recognizer.Height(point.lower), recognizer.Height(static_cast<std::int32_t>(p)));
    }
  }
  // Every route climbs from its outlet.
  for (const auto& [sink, route] : recognizer.flowRoutes)
    for (std::size_t k = 1; k < route.size(); ++k)
      EXPECT_GT(recognizer.Height(route[k]), recognizer.Height(route[k - 1]) - 1e-12);
}

// A valley falling along its axis to the low side, with one shallow pit on the axis.
double Valley(double x, double y) {
  // The pit at (8, 7) is 20 + 1.6 - 0.6 = 21.0 high. Its lowest neighbour is (7, 7) downstream at
  // 21.4, so water stands 0.4 deep before it spills towards x = 0.
  const double z = 20 + 0.2 * x + 0.5 * std::abs(y - 7);
  return (x == 8 && y == 7) ? z - 0.6 : z;
}

TEST_F(Recognition, AValleyPitIsKeptWithoutFillingAndFilledOtherwise) {
  for (const double depth : {0.0, DBL_MAX}) {
    SCOPED_TRACE(depth);
    // No jitter: Valley looks for the pit by exact comparison with (8, 7), which a shifted point
    // would miss.
    TerrainBlock valley(15, Valley, 7, 0.0);
    recognizer.Clear();
    Run(valley, depth);
    const auto ends = Ends();
    ASSERT_EQ(ends.size(), depth == 0.0 ? 2u : 1u);
    EXPECT_NEAR(ends.front().x, kX0, 1e-9);
    EXPECT_NEAR(ends.front().y, kY0 + 7, 1e-9);
    if (depth == 0.0) {
      EXPECT_NEAR(ends.back().x, kX0 + 8, 1e-9);
    }
  }
}

// Two round basins side by side whose saddle lies below the rest of their rims.
double TwoBasins(double x, double y) {
  // The centres are (6, 7) and (16, 7), so the saddle is at x = 11 with 10 + 0.1 * 25 + 0.011 =
  // 12.511, while the side x = 0 is nowhere below 13.6. The term 0.001 * x makes the left bottom
  // slightly lower, so the two don't tie.
  const double a = (x - 6) * (x - 6) + (y - 7) * (y - 7), b = (x - 16) * (x - 16) + (y - 7) * (y - 7);
  return 10 + 0.1 * std::min(a, b) + 0.001 * x;
}

TEST_F(Recognition, TwoBasinsJoinAtTheirSaddleWhenTheWaterFits) {
  struct Case {
    double depth;
    std::size_t ends;
  };
  // The fill depth is compared with the water below the pass spread over the basin's area. The
  // pass is about 2.5 above the bottoms, so that mean depth stays below about 2.5: 1e-6 is far too
  // little and 100 is enough.
  for (const Case c : {Case{0.0, 2}, Case{DBL_MAX, 1}, Case{1e-6, 2}, Case{100.0, 1}}) {
    SCOPED_TRACE(c.depth);
    TerrainBlock basins(23, TwoBasins, 3);
    recognizer.Clear();
    Run(basins, c.depth);
    EXPECT_EQ(recognizer.endPoints.size(), c.ends);
    if (c.ends == 1) {
      // The merged basin's water reaches the other sink through the channel over the saddle.
      std::uint32_t notFromSink = 0;
      const std::int32_t sink = *recognizer.endPoints.begin();
      for (qel::TriMeshEdge* first : basins.work.mesh.Triangles())
        if (recognizer.FindPoint(first) != sink) ++notFromSink;
      EXPECT_EQ(recognizer.points[sink].weight, notFromSink);
      EXPECT_EQ(recognizer.borderRoutes.at(sink).size(), 1u);
    }
  }
}

/// A selection shape that leaves out the upper side and two corners of a block of n x n points: on the two
/// basins all well above their saddle, so that many triangles take no part while no water spills at the pass.
void CutOutline(qpcd::SelectionFlagChecker& checker, int n) {
  // Drawn for n = 23 and scaled for other sizes. The top point (11.7, 17.9) lies at a height of
  // about 23.7 on the two basins, against 12.5 at the saddle.
  const qel::TPoint2d<double> local[] = {{2.5, -1},    {20.5, -1}, {24, 3},  {24, 13.3},
                                         {11.7, 17.9}, {-1, 14.6}, {-1, 2.2}};
  const double scale = n / 23.0;
  std::vector<qel::TPoint2d<double>> outline;
  for (const auto& p : local) outline.push_back({kX0 + p.x * scale, kY0 + p.y * scale});
  checker.kinds[0] = qpcd::ShapeKind::XyPolygon;
  checker.polygons[0] = {outline.data(), static_cast<std::int64_t>(outline.size())};
}

/// The fill depth at which each region of a block of two begins to merge into the other, by brute force over
/// the triangles: the water below the region's pass over its area, both summed over the region's points as
/// the merging sums them (the first taking-part triangle of each point, plus every triangle that made no
/// point and whose key no triangle before it had, given to its first vertex).
std::vector<double> MergeDepths(TriMeshWithBlock& work, const std::vector<bool>& enabled) {
  using Vertex = qel::ConstVertexPtr;
  // Kept in mesh order, because enabled is indexed by the same order.
  std::vector<qel::TriMeshEdge*> ts;
  for (qel::TriMeshEdge* first : work.mesh.Triangles()) ts.push_back(first);
  const auto corner = [](qel::TriMeshEdge* first, int k) {
    for (int i = 0; i < k; ++i) first = first->next;
    return first;
  };
  const auto z = [](Vertex v) { return GetVertexRecord(v)->z; };
  std::map<Vertex, std::size_t> firstTriangle;
  std::map<Vertex, Vertex> lower;
  std::map<Vertex, std::set<Vertex>> neighbours;
  for (std::size_t t = 0; t < ts.size(); ++t) {
    if (!enabled[t]) continue;
    Vertex v[3], low = nullptr;
    for (int k = 0; k < 3; ++k) {
      v[k] = corner(ts[t], k)->vertex;
      // emplace keeps an existing entry, so later triangles don't replace a point's first one. A
      // triangle can be the first of up to three points and then counts for each of them.
      firstTriangle.emplace(v[k], t);
      if (!low || z(v[k]) < z(low)) low = v[k];
    }
    for (int k = 0; k < 3; ++k) {
      neighbours[v[k]].insert({v[(k + 1) % 3], v[(k + 2) % 3]});
      // Takes the lowest corner among the triangles in which the point isn't the lowest itself. A
      // point that gets no entry is a sink. With distinct heights each entry is strictly lower
      // than its point, so following the entries comes to an end.
      if (v[k] != low && (!lower.contains(v[k]) || z(low) < z(lower[v[k]]))) lower[v[k]] = low;
    }
  }
  std::set<std::uint64_t> keys;
  for (const auto& [v, t] : firstTriangle) keys.insert(WfrRecognizer::TriangleKey(ts[t]));
  std::map<Vertex, std::vector<std::size_t>> owned;
  for (std::size_t t = 0; t < ts.size(); ++t)
    if (enabled[t] && keys.insert(WfrRecognizer::TriangleKey(ts[t])).second)
      owned[ts[t]->vertex].push_back(t);
  // Regions: every walk start (the first vertex of a taking-part triangle) that is no sink, and all below it.
  std::map<Vertex, Vertex> region;
  for (std::size_t t = 0; t < ts.size(); ++t) {
    // A start without a lower point is a sink and is passed over; a sink gets its region from the
    // walks that arrive. Points that no walk touches stay out of region, hence the contains checks
    // below.
    if (!enabled[t] || !lower.contains(ts[t]->vertex)) continue;
    Vertex sink = ts[t]->vertex;
    while (lower.contains(sink)) sink = lower[sink];
    for (Vertex v = ts[t]->vertex; v; v = lower.contains(v) ? lower[v] : nullptr) region[v] = sink;
  }
  // Each region's lowest border point, and the pass: it or its lowest neighbour outside, the higher.
  std::map<Vertex, Vertex> lowestBorder;
  for (const auto& [v, sink] : region)
    for (Vertex n : neighbours[v])
      if (region.contains(n) && region[n] != sink &&
          (!lowestBorder.contains(sink) || z(v) < z(lowestBorder[sink])))
        lowestBorder[sink] = v;
  std::map<Vertex, double> pass;
  for (const auto& [sink, q] : lowestBorder) {
    double outside = DBL_MAX;
    for (Vertex n : neighbours[q])
      if (region.contains(n) && region[n] != sink) outside = std::min(outside, z(n));
    // Water has to rise over both points to cross: with the border point at 12.5 and its lowest
    // neighbour outside at 12.6, it spills at 12.6.
    pass[sink] = std::max(z(q), outside);
  }
  std::vector<double> depths;
  for (const auto& [sink, level] : pass) {
    double area = 0, volume = 0;
    for (const auto& [v, r] : region) {
      if (r != sink) continue;
      std::vector<std::size_t> mine{firstTriangle[v]};
      if (owned.contains(v)) mine.insert(mine.end(), owned[v].begin(), owned[v].end());
      for (std::size_t t : mine) {
        const auto a = qel::LoadXy(corner(ts[t], 0)->vertex), b = qel::LoadXy(corner(ts[t], 1)->vertex),
                   c = qel::LoadXy(corner(ts[t], 2)->vertex);
        area += std::abs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5;
        volume += WfrRecognizer::SubmergedVolume(ts[t], level);
      }
    }
    // The map is ordered by vertex pointer, so the depths come in no fixed order of the basins;
    // the caller takes the smallest.
    depths.push_back(volume / area);
  }
  return depths;
}

TEST_F(Recognition, ABasinMergesExactlyWhenItsWaterFitsItsArea) {
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "outer triangles left out" : "the whole block");
    if (cut) CutOutline(checker, 23);
    TerrainBlock probe(23, TwoBasins, 3);
    std::vector<bool> enabled;
    for (qel::TriMeshEdge* first : probe.work.mesh.Triangles()) {
      const auto at = [](qel::TriMeshEdge* e) {
        const qel::VertexXy xy = qel::LoadXy(e->vertex);
        return qel::TPoint3d<double>{xy.x, xy.y, 0};
      };
      enabled.push_back(first->Has(qel::TriMeshEdgeFlag::Kept) &&
                        checker.CheckBlockBoxBoth(1, at(first), at(first->next), at(first->next->next)));
    }
    if (cut) {
      // Guards the second round: an outline that cut next to nothing would only repeat the first.
      ASSERT_GT(std::count(enabled.begin(), enabled.end(), false), 50);
    }
    recognizer.Clear();
    Run(probe, 0.0);  // leaves the heights made distinct, as every run makes them
    ASSERT_EQ(recognizer.endPoints.size(), 2u);
    const std::vector<double> depths = MergeDepths(probe.work, enabled);
    ASSERT_EQ(depths.size(), 2u);
    // The basin that needs less depth merges first and leaves one end, so the smaller value
    // decides.
    const double first = *std::min_element(depths.begin(), depths.end());
    // At a depth of 0 both factors below would give the same fill depth and the comparison would
    // say nothing.
    ASSERT_GT(first, 0.01);
    for (const double factor : {1 - 1e-6, 1 + 1e-6}) {
      SCOPED_TRACE(factor);
      // A fresh block each time, since a run changes heights; the same seed gives the same terrain
      // as the probe.
      TerrainBlock basins(23, TwoBasins, 3);
      WfrRecognizer fresh;
      WfrParameters parameters;
      parameters.fillDepth = first * factor;
      ASSERT_TRUE(fresh.SetUp(qel::test::Wide(qel::test::TempDir() / "fits.qwfr"), parameters, 1000));
      ASSERT_TRUE(fresh.CalculateBlock(&basins.work, &checker, nullptr));
      EXPECT_EQ(fresh.endPoints.size(), factor < 1 ? 2u : 1u);
    }
  }
}

TEST_F(Recognition, WalkCountsAddUpOnRoughTerrain) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> bump(0, 0.8);
  std::vector<double> noise(std::size_t{40} * 40);
  for (double& v : noise) v = bump(random);
  // Bumps of up to 0.8 outweigh the slope of 0.05 per unit between neighbours. The height is
  // looked up by the nearest grid point, which is exact here as the block has no jitter.
  const Height rough = [&](double x, double y) {
    return 30 + 0.05 * x + noise[static_cast<std::size_t>(std::lround(x)) * 40 + std::lround(y)];
  };
  for (const bool cut : {false, true})
    for (const double depth : {0.0, 0.5, DBL_MAX}) {
      SCOPED_TRACE(::testing::Message() << depth << (cut ? ", outer triangles left out" : ""));
      if (cut) CutOutline(checker, 40);
      TerrainBlock block(40, rough, 11, 0.0);
      recognizer.Clear();
      Run(block, depth);
      // Every taking-part triangle starts one walk, so the walks that reach an end and those that
      // begin on one must add up to the number of triangles. IsEnabled sees only the mesh, so it
      // has to be asked after Run and on the same block.
      std::uint64_t total = 0, enabled = 0;
      for (std::int32_t e : recognizer.endPoints) total += recognizer.points[e].weight;
      for (qel::TriMeshEdge* first : block.work.mesh.Triangles()) {
        if (!WfrRecognizer::IsEnabled(first)) continue;
        ++enabled;
        // A walk from a final sink goes nowhere; every other walk ends at an end point.
        if (recognizer.IsSink(recognizer.FindPoint(first))) ++total;
      }
      if (cut) {
        EXPECT_LT(enabled, block.work.mesh.TriangleCount() * 9 / 10);
      }
      EXPECT_EQ(total, enabled);
      // Against the walks followed one by one.
      std::vector<std::uint32_t> walked(recognizer.points.size(), 0);
      for (qel::TriMeshEdge* first : block.work.mesh.Triangles()) {
        if (!WfrRecognizer::IsEnabled(first)) continue;
        // Starts at the point below the first one, as a weight doesn't count the walks that begin
        // at its own point.
        for (std::int32_t p = recognizer.points[recognizer.FindPoint(first)].lower; p != WfrRecognizer::kNone;
             p = recognizer.points[p].lower)
          ++walked[p];
      }
      for (std::size_t p = 0; p < walked.size(); ++p) ASSERT_EQ(recognizer.points[p].weight, walked[p]) << p;
      EXPECT_EQ(recognizer.triangles.size(), enabled);
    }
}

// The walk that counts the route weights: what the recognizer has counted when each of its reports comes, and
// the report of the walk that answers cancel (none when past the end).
struct WalkWatch {
  // Static, because the callback is a plain function without room for a pointer to its test. Each
  // run must therefore set recognizer and cancelAt and clear both lists before it starts.
  static inline const WfrRecognizer* recognizer = nullptr;
  static inline std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;  // current, total
  static inline std::vector<std::uint64_t> counted;
  static inline std::size_t cancelAt = SIZE_MAX;

  static std::uint32_t Callback(std::uint64_t, std::int64_t, std::uint32_t current, std::uint32_t total,
                                double, double start, double size) {
    // Reports of other stages are told by their part of the progress and answered with 1, to go
    // on. The range's max is compared with the size, so it holds a length here and not an end.
    const qel::TMinMax<double>& walk = WfrProgressRange(WfrStage::FindLowestSecond);
    if (std::abs(start - walk.min) > 1e-12 || std::abs(size - walk.max) > 1e-12) return 1;
    std::uint64_t weights = 0;
    for (const auto& p : recognizer->points) weights += p.weight;
    reports.emplace_back(current, total);
    counted.push_back(weights);
    // The index of this report is one less than the count, as it has just been added. 0 cancels:
    // with cancelAt = 3 the fourth report stops the run, leaving four in the list.
    return reports.size() - 1 == cancelAt ? 0 : 1;
  }
};

TEST(RecognitionProgress, TheWeightWalkReportsAsItGoesAndStopsWhereItIsCancelled) {
  const Height rough = [](double x, double y) {
    return 40 + 0.1 * x + 0.3 * std::sin(x * 1.7) * std::cos(y);
  };
  std::uint64_t whole = 0;
  std::size_t walkReports = 0;
  for (const std::size_t cancelAt : {SIZE_MAX, std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(cancelAt);
    TerrainBlock block(60, rough, 9);
    WfrRecognizer recognizer;
    qpcd::SelectionFlagChecker checker;
    qel::RangeStackCallback progress(&WalkWatch::Callback);
    WalkWatch::recognizer = &recognizer;
    WalkWatch::reports.clear();
    WalkWatch::counted.clear();
    WalkWatch::cancelAt = cancelAt;
    ASSERT_TRUE(recognizer.SetUp(qel::test::Wide(qel::test::TempDir() / "walk.qwfr"), WfrParameters{}, 1));
    const bool done = recognizer.CalculateBlock(&block.work, &checker, &progress);
    const auto n = static_cast<std::uint32_t>(block.work.mesh.TriangleCount());
    if (cancelAt == SIZE_MAX) {
      ASSERT_TRUE(done);
      ASSERT_GT(n, 6000u);
      walkReports = WalkWatch::reports.size();
      // One report for each thousand triangles begun, rounded up: 6962 triangles would give 7961 /
      // 1000 = 7, at the positions 0 to 6000.
      ASSERT_EQ(walkReports, (n + 999) / 1000);
      for (std::size_t k = 0; k < walkReports; ++k)
        EXPECT_EQ(WalkWatch::reports[k], std::make_pair(static_cast<std::uint32_t>(k * 1000), n));
      for (const auto& p : recognizer.points) whole += p.weight;
      // The reports come as the walk goes: none has been counted at the first, all by the last.
      EXPECT_EQ(WalkWatch::counted.front(), 0u);
      EXPECT_GT(whole, 0u);
      EXPECT_EQ(WalkWatch::counted.back(), whole);
    } else {
      EXPECT_FALSE(done);
      EXPECT_EQ(WalkWatch::reports.size(), cancelAt + 1) << "no report of the walk after the cancel";
      EXPECT_TRUE(recognizer.triangles.empty()) << "no step after the walk";
      EXPECT_NE(qel::test::ErrorLogText().find("FindLowestSecond"), std::string::npos);
    }
  }
}

TEST_F(Recognition, TwoRunsWriteTheSameFileApartFromTheTimes) {
  std::string files[2];
  for (int run = 0; run < 2; ++run) {
    TerrainBlock basins(23, TwoBasins, 3);
    WfrRecognizer fresh;
    WfrParameters parameters;
    parameters.minRouteWeight = 3;
    const auto path = qel::test::TempDir() / ("twice" + std::to_string(run) + ".qwfr");
    ASSERT_TRUE(fresh.SetUp(qel::test::Wide(path), parameters, 1000 + run));
    ASSERT_TRUE(fresh.CalculateBlock(&basins.work, &checker, nullptr));
    ASSERT_TRUE(fresh.Finalize(2000 + run));
    files[run] = qel::test::ReadFile(path);
  }
  ASSERT_EQ(files[0].size(), files[1].size());
  ASSERT_GT(files[0].size(), 288u + 20u);
  // Bytes 16 to 31 are left out of the comparison, as the two runs are given different times;
  // everything before and after must match byte for byte. The length checked above keeps both
  // positions inside the file, since substr throws beyond the end.
  EXPECT_EQ(files[0].substr(0, 16), files[1].substr(0, 16));
  EXPECT_EQ(files[0].substr(32), files[1].substr(32));
}

}  // namespace
}  // namespace qtrm

namespace qtrm {
namespace {

TEST(RecognitionOfASurvey, EveryBlockOfATileIsInTheRouteFile) {
  const std::filesystem::path las = qel::test::SharedFile("data/las/autzen_tile.las");
  QEL_REQUIRE_SHARED(las);
  const std::filesystem::path mesh = qel::test::TempDir() / "autzen_routes.qtm";
  {
    qpcd::MakerParameters parameters;
    qel::RangeStackCallback progress;
    const std::vector<std::wstring> inputs{qel::test::Wide(las)};
    ASSERT_TRUE(TriMeshFileMaker(qel::test::Wide(mesh), inputs, parameters, DBL_MAX, progress).Execute());
  }
  TriMeshFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(mesh)));
  qpcd::SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Inside));
  // The triangles that take part: shown ones of every block.
  std::int64_t shown = 0, blocks = 0;
  const qel::TPoint2d<int> grid = file.Grid();
  for (int bx = 0; bx < grid.x; ++bx)
    for (int by = 0; by < grid.y; ++by) {
      if (!file.IsPresent({bx, by})) continue;
      TriMeshWithBlock block;
      ASSERT_TRUE(file.LoadBlock_Parts({bx, by}, kAllParts, block.data, &block.mesh));
      ++blocks;
      for (qel::TriMeshEdge* first : block.mesh.Triangles())
        shown += first->Has(qel::TriMeshEdgeFlag::Kept) ? 1 : 0;
    }
  // With a single block the test couldn't show that the results of several come together in one
  // file.
  ASSERT_GT(blocks, 1);
  const std::wstring routes = qel::test::Wide(qel::test::TempDir() / "autzen.qwfr");
  qel::RangeStackCallback progress;
  WfrRecognizerExecuter run(WfrParameters{}, routes, file, checker, progress);
  ASSERT_TRUE(run.ExecuteSelectedBlocks());

  QwfrFile opened;
  ASSERT_TRUE(opened.Open(routes));
  const QwfrBlockData& data = opened.GetBlockData();
  EXPECT_EQ(data.triangles.GetCount(), shown) << "a record for every triangle of every block";
  // The water of each block has to end somewhere, so there is at least one end per block, and each
  // end has an entry with the borders of its region.
  EXPECT_GE(data.endCoords.GetCount(), blocks);
  EXPECT_EQ(data.borderRoutes.GetCount(), data.endCoords.GetCount());
  EXPECT_GT(opened.GetMaxRouteWeight(), 55);
  WfrRegionSelection all;
  all.mode = 2;
  EXPECT_GT(opened.CalculateRegionParameters(all).GetCount(), 0);
}

}  // namespace
}  // namespace qtrm

namespace qtrm {
namespace {

/// A segment's ends in single precision, in a direction-free order.
using Segment = std::pair<std::array<float, 3>, std::array<float, 3>>;
// Arrays compare element by element, so the end with the smaller x (then y, then z) comes first:
// (2, 0, 0) to (1, 0, 0) and the reverse give the same segment.
Segment Ends(std::array<float, 3> a, std::array<float, 3> b) { return a < b ? Segment{a, b} : Segment{b, a}; }

TEST(RouteFileOutput, ExportsTheSegmentsItDrawsAndKeepsEarlierLayers) {
  TerrainBlock basins(23, TwoBasins, 3);
  const std::wstring path = qel::test::Wide(qel::test::TempDir() / "both.qwfr");
  {
    WfrRecognizer recognizer;
    qpcd::SelectionFlagChecker checker;
    WfrParameters parameters;
    parameters.minRouteWeight = 2;
    ASSERT_TRUE(recognizer.SetUp(path, parameters, 1));
    ASSERT_TRUE(recognizer.CalculateBlock(&basins.work, &checker, nullptr));
    ASSERT_TRUE(recognizer.Finalize(2));
  }
  QwfrFile file;
  ASSERT_TRUE(file.Open(path));
  WfrRegionSelection all;
  all.mode = 2;
  WfrSimplifyParameters thinning;
  // The same thinning, smoothing mode 2 and threshold 5 go to the view here and to the export
  // below; a change to one has to be made in both, or the two sets may differ.
  thinning.flags = 1;
  thinning.maximumAngle = 170;
  file.simplifyParameters = thinning;
  file.smoothingMode = 2;
  file.weightThreshold = 5;
  ASSERT_TRUE(MakeViewArrays(file, all, false));
  // A multiset, so a segment drawn twice must also be exported twice.
  std::multiset<Segment> drawn;
  for (const auto& [width, lines] : file.routeLines)
    for (const WfrLine& l : lines)
      drawn.insert(Ends({l.ends[0].x, l.ends[0].y, l.ends[0].z}, {l.ends[1].x, l.ends[1].y, l.ends[1].z}));
  // Two empty sets would compare equal, so at least one line must be drawn.
  ASSERT_FALSE(drawn.empty());

  std::multiset<Segment> exported;
  std::vector<qge::Position> vertices;
  bool began = false;
  qge::ExportController_Callback out(
      {}, {},
      [&](const wchar_t* name, QRGB, int n, const qge::Position* coords, const QRGBA*, int count,
          const qge::LineIndex* lines) {
        // Only layers whose name holds this text are collected; others that the export sends are
        // passed over.
        if (std::wstring(name).find(L"水流線") == std::wstring::npos) return;
        for (int i = 0; i < count; ++i) {
          ASSERT_LT(lines[i].y, n);
          // The drawn lines have single-precision ends, so the exported ones are rounded in the
          // same way before comparing.
          const auto f = [&](std::int64_t k) {
            return std::array<float, 3>{static_cast<float>(coords[k].x), static_cast<float>(coords[k].y),
                                        static_cast<float>(coords[k].z)};
          };
          const Segment s = Ends(f(lines[i].x), f(lines[i].y));
          // Leaves out segments whose ends have the same x and y in single precision, even if
          // their heights differ.
          if (s.first[0] != s.second[0] || s.first[1] != s.second[1]) exported.insert(s);
        }
      },
      {}, false);
  out.Begin = [&] { return began = true; };
  const QwfrExportParameters parameters(file, L"Routes", &all, 0, 5, &thinning, 2, 0x0001 | 0x0400, {0, 0, 0},
                                        {0, 0, 0}, 0, 0, &out, nullptr);
  ASSERT_TRUE(ExportGeometry(parameters));
  EXPECT_FALSE(began) << "the layers that others added before stay";
  EXPECT_EQ(exported, drawn);
}

}  // namespace
}  // namespace qtrm
