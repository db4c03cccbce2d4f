// Cutting a grid mesh with a cross-section quadrangle, smoothing long routes, and labelling grid regions.
// Each row is Google benchmark's CPU time per iteration.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "figuretable.h"
#include "qellibrary/geometry/floodfill.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/geometry/spline.h"

namespace {

using P2 = qel::TPoint2d<double>;
using P3 = qel::TPoint3d<double>;

// Every triangle of a 500 x 500 grid mesh at survey coordinates against one diagonal section: the brute
// force that a section walk narrows down to the crossed blocks. Arg 1 cuts with the section's quadrangle
// made once, as the walks do; arg 0 makes the quadrangle's planes again for every triangle.
void CutGridMeshWithQuadrangle(benchmark::State& state) {
  const bool once = state.range(0) != 0;
  const P3 o{500000, 4000000, 0};
  const int n = 500;
  std::vector<std::array<P3, 3>> triangles;
  auto z = [](double x, double y) { return 20 * std::sin(x / 50) * std::cos(y / 70); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const P3 a = o + P3{double(i), double(j), z(i, j)}, b = o + P3{i + 1.0, double(j), z(i + 1, j)};
      const P3 c = o + P3{double(i), j + 1.0, z(i, j + 1)}, d = o + P3{i + 1.0, j + 1.0, z(i + 1, j + 1)};
      triangles.push_back({a, b, c});
      triangles.push_back({b, d, c});
    }
  const qel::TQuadrangle3d quad(o + P3{3.3, 7.1, -100}, o + P3{497.2, 481.9, -100}, o + P3{497.2, 481.9, 100},
                                o + P3{3.3, 7.1, 100});
  int hits = 0;
  for (auto _ : state) {
    hits = 0;
    std::array<P3, 2> segment;
    if (once) {
      const qel::SectionQuadrangle section(quad);
      for (const auto& t : triangles) hits += section.Cut(t, segment) != qel::SectionPiece::None ? 1 : 0;
    } else {
      for (const auto& t : triangles) hits += qel::IntersectQuadWithTriangle(quad, t, segment);
    }
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(triangles.size()));
  const std::string name = "500,000 grid triangles cut by a section quadrangle, its planes made ";
  qel::bench::Report(state, {.name = name + (once ? "once" : "for each triangle"),
                             .points = double(triangles.size()),
                             .peer = once ? "" : name + "once",
                             .note = std::to_string(hits) + " cut"});
}
BENCHMARK(CutGridMeshWithQuadrangle)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A route of 100,000 points a metre apart, smoothed by both curve kinds.
void SmoothRoute(benchmark::State& state) {
  const auto mode = std::uint8_t(state.range(0));
  std::vector<P2> route;
  std::mt19937 random(3);
  std::uniform_real_distribution<double> turn(-0.3, 0.3);
  double heading = 0;
  P2 p{500000, 4000000};
  for (int i = 0; i < 100'000; ++i) {
    route.push_back(p);
    heading += turn(random);
    p += P2{std::cos(heading), std::sin(heading)};
  }
  const qel::Array<P2> points(route.data(), std::int64_t(route.size()));
  for (auto _ : state) {
    std::int64_t out = 0;
    qel::Spline::Calculate(points, mode, [&](const P2&) { ++out; });
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(route.size()));
  qel::bench::Report(state, {.name = std::string("100,000-point route smoothed, ") +
                                     (mode == qel::Spline::kCubic ? "cubic" : "quadratic")});
}
BENCHMARK(SmoothRoute)->Arg(qel::Spline::kCubic)->Arg(qel::Spline::kQuadratic)->Unit(benchmark::kMillisecond);

// A 2,000 x 2,000 grid with a third of its cells blocked at random.
void LabelGridRegions(benchmark::State& state) {
  const int n = 2000;
  std::mt19937 random(5);
  std::vector<bool> blocked(std::size_t(n) * n);
  for (std::size_t i = 0; i < blocked.size(); ++i) blocked[i] = random() % 3 == 0;
  qel::FloodFill fill;
  fill.Resize({n, n});
  fill.area = {{0, 0}, {n, n}};
  fill.eightConnected = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y)
        fill.grid[x][y] = {
            std::uint8_t(blocked[std::size_t(x) * n + y] ? qel::FillFlag::Blocked : qel::FillFlag{}),
            qel::kNoRegion};
    state.ResumeTiming();
    fill.Execute();
    benchmark::DoNotOptimize(fill.regionCount);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(n) * n);
  qel::bench::Report(state, {.name = std::string("Regions of a 2000² grid, ") +
                                     (fill.eightConnected ? "8" : "4") + "-connected"});
}
BENCHMARK(LabelGridRegions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
