// The polygon walk over two million triangles at survey coordinates, every triangle tested against a
// polygon selection, on one worker thread and on eight, in wall time: the ratio of the two is the inverse of
// the walk's speed-up. And 100,000 scattered heights on the same mesh, in CPU time against T, CGAL's
// triangulation of the one million terrain points (held to 1 T), with the speed-up of that walk on eight
// threads.

#include <benchmark/benchmark.h>

#include <oneapi/tbb/task_arena.h>

#include <oneapi/tbb/global_control.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "figuretable.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltripolygon/processing/queries/qtplqueries.h"
#include "qeltripolygon/service/foreach/eachpolygon.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

constexpr int kSide = 1000;  // 1000 x 1000 cells, two triangles each
constexpr double kX = 500000.0, kY = 4000000.0;

// Built on the first call and shared by both benchmarks. The file is allocated and never deleted,
// so no destructor runs for it at exit.
qtrp::QtplFile& Mesh() {
  static qtrp::QtplFile* file = [] {
    auto* f = new qtrp::QtplFile;
    auto& points = f->GetData().GetPoints();
    auto& triangles = f->GetData().GetTriangles();
    // 1000 cells need 1001 points a side, so there are 1,002,001 points for 2,000,000 triangles.
    points.Create(std::int64_t{kSide + 1} * (kSide + 1));
    triangles.Create(std::int64_t{2} * kSide * kSide);
    for (int y = 0; y <= kSide; ++y)
      for (int x = 0; x <= kSide; ++x)
        points[y * (kSide + 1) + x] = {kX + x, kY + y, 20 * std::sin(x / 50.0) * std::cos(y / 70.0), {}, 255};
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        // Points lie row by row, so the one above is kSide + 1 further on. The first cell has a =
        // 0, b = 1, c = 1001 and d = 1002.
        const int a = y * (kSide + 1) + x, b = a + 1, c = a + kSide + 1, d = c + 1;
        // Both triangles share the diagonal from a to d and run counter-clockwise; neighbouring
        // cells use the same point indices, so the surface has no gaps.
        triangles[2 * (y * kSide + x)] = {a, b, d, 1, {}, 0};
        triangles[2 * (y * kSide + x) + 1] = {a, d, c, 1, {}, 0};
      }
    }
    // Called once points and triangles are complete, so that it works on the final data.
    f->ComputeConstants();
    return f;
  }();
  return *file;
}

/// Sums the heights of the selected triangles, as the read-only queries do.
class HeightSum : public qtrp::EachPolygon {
 public:
  using EachPolygon::EachPolygon;
  // Takes the mean height of one triangle and writes no member, so calls from parallel workers
  // need no lock. DoNotOptimize keeps the compiler from dropping the unused mean.
  void VisitTriangle(std::int64_t, qtrp::TriPolygon&, const qtrp::TriPolygonPoint& p0,
                     const qtrp::TriPolygonPoint& p1, const qtrp::TriPolygonPoint& p2) override {
    const double z = (p0.z + p1.z + p2.z) / 3;
    benchmark::DoNotOptimize(z);
  }
};

void WalkTwoMillionTrianglesThroughAPolygon(benchmark::State& state) {
  qtrp::QtplFile& file = Mesh();
  qpcd::SelectionFlagChecker checker;
  qel::Array<qel::TPoint2d<double>> polygon(12);
  for (int i = 0; i < 12; ++i) {
    // Radii of 480 m and 250 m alternate around the middle of the 1000 m mesh, so the outline is
    // concave and its outer corners stay at least 20 m inside the edge.
    const double a = 2 * M_PI * i / 12, r = i % 2 ? 250.0 : 480.0;
    polygon[i] = {kX + 500 + r * std::cos(a), kY + 500 + r * std::sin(a)};
  }
  checker.SelectRange(qpcd::ShapeKind::XyPolygon, polygon, 0, file, false, 0, {});
  const int threads = static_cast<int>(state.range(0));
  // The arena caps the threads that work on the walk, the calling one included. It is created
  // outside the timed span.
  tbb::task_arena arena(threads);
  std::vector<double> wall;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // execute returns only when the walk is done, so the wall time covers all of it, including the
    // construction of the walk.
    arena.execute([&] {
      HeightSum walk(&checker, &file, false, qtrp::kCheckInside, nullptr, qtrp::kWalkParallelTriangles);
      walk.Run();
    });
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(wall.back());
  }
  std::sort(wall.begin(), wall.end());
  // The 8-thread row names the 1-thread row as its peer, so both take the text from this one
  // string.
  const std::string one = "Polygon walk over 2M triangles, 1 thread, wall";
  qel::bench::Report(state, {.name = threads == 1 ? one : "Polygon walk over 2M triangles, 8 threads, wall",
                             .seconds = wall[wall.size() / 2],
                             .peer = threads == 1 ? "" : one});
}
// The 1-thread run is registered first, so by default its row is reported before the 8-thread row
// that refers to it.
BENCHMARK(WalkTwoMillionTrianglesThroughAPolygon)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

/// CPU and wall seconds of one height pick of `positions` with at most `threads` workers.
std::pair<double, double> PickOnce(std::vector<qel::TPoint3d<double>>& positions, int threads) {
  qtrp::QtplFile& file = Mesh();
  qpcd::SelectionFlagChecker checker;
  qel::Array<qel::TPoint3d<double>*> list;
  list.Create(static_cast<std::int64_t>(positions.size()));
  // The list points into the caller's vector, which must not be resized while the picker runs.
  for (std::size_t i = 0; i < positions.size(); ++i) list[static_cast<std::int64_t>(i)] = &positions[i];
  // The limit holds for the whole process while this object lives and ends on return, so a pick on
  // one thread does not restrict the next on eight.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
  // Both clocks start after the mesh and the list are ready, but before the picker is constructed.
  const double cpu = qel::bench::CpuSeconds();
  const auto wall = std::chrono::steady_clock::now();
  qtrp::QtplHeightPicker picker(&checker, &file, list, false, nullptr);
  if (!picker.Run()) std::abort();
  return {qel::bench::CpuSeconds() - cpu,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count()};
}

void PickHundredThousandHeightsOnTwoMillionTriangles(benchmark::State& state) {
  // T is measured once, on the random terrain points and not on the grid mesh that is picked here.
  static const double peer = qel::bench::PeerTriangulation(qel::bench::TerrainPoints(1'000'000)).seconds;
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> along(0.0, kSide);
  std::vector<qel::TPoint3d<double>> positions(100'000);
  // Positions are drawn once, so the runs on one and on eight threads in every iteration work at
  // the same places.
  for (auto& p : positions) p = {kX + along(random), kY + along(random), 0};
  Mesh();
  std::vector<double> cpu1, wall1, cpu8, wall8;
  for (auto _ : state) {
    const auto [c1, w1] = PickOnce(positions, 1);
    const auto [c8, w8] = PickOnce(positions, 8);
    cpu1.push_back(c1), wall1.push_back(w1), cpu8.push_back(c8), wall8.push_back(w8);
    // The library's own output shows the wall time on eight threads, while the table row below
    // takes CPU time.
    state.SetIterationTime(w8);
  }
  // The vector is taken by value, so sorting leaves the caller's samples in their order.
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The compared figure is the CPU time of the 8-thread picks. The speed-up in the note comes from
  // the wall medians: 0.08 s against 0.02 s would read as 4 times faster.
  qel::bench::Figure figure{.name = "100,000 heights on 2M tri-polygon triangles, 8 threads",
                            .seconds = median(cpu8),
                            .limit = 1,
                            .note = "T of the 1M terrain; 1 thread " + qel::bench::Digits(median(cpu1), 2) +
                                    " s; " + qel::bench::Digits(median(wall1) / median(wall8), 2) +
                                    "x faster on 8 threads (wall)"};
  figure.AgainstT(peer);
  qel::bench::Report(state, figure);
}
BENCHMARK(PickHundredThousandHeightsOnTwoMillionTriangles)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
