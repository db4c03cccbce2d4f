// Route files as the library uses them: the one-time rebuild of a recognised drainage network, and the
// opens of a route file, first (rebuild and append) and later (read back), at survey coordinates.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "qellibrary/text/text.h"
#include "qeltrimesh/service/waterflow/routefile.h"

namespace {

namespace fs = std::filesystem;

constexpr double kX = 500000, kY = 4000000;
constexpr int kCoordsPerRoute = 50;

/// A comb of tributaries: route 0 is the main stream along x, every other route starts on a grid point and
/// runs down to the main stream, so that routes meet and share coordinates as recognised ones do.
qtrm::WfrBlockResult Network(int routes) {
  qtrm::WfrBlockResult result;
  result.endPoints.push_back({kX, kY, 0});
  result.regions.push_back({{kX, kY, 0}, {{true, {{kX, kY, 0}, {kX + routes, kY, 0}, {kX, kY + 50, 0}}}}});
  result.routes.resize(static_cast<std::size_t>(routes));
  auto& main = result.routes[0];
  main.sink = {kX, kY, 0};
  for (int i = routes; i >= 0; --i) main.points.push_back({{kX + i, kY, 0.01 * i}, (routes - i) * 10});
  for (int r = 1; r < routes; ++r) {
    auto& route = result.routes[static_cast<std::size_t>(r)];
    route.sink = {kX, kY, 0};
    for (int i = kCoordsPerRoute - 1; i >= 0; --i) {
      route.points.push_back({{kX + r + 0.25 * (i % 2), kY + i, 0.01 * r + 0.1 * i}, kCoordsPerRoute - i});
    }
    route.points.push_back({{kX + r, kY, 0.01 * r}, kCoordsPerRoute});
  }
  return result;
}

fs::path WriteFile(int routes, const std::string& name) {
  const fs::path path = fs::temp_directory_path() / name;
  qtrm::QwfrFile file;
  file.Create(qel::ToWide(path.string()), 0);
  file.SaveBlock(Network(routes), nullptr);
  file.SetMaxRouteWeight(0);
  file.Close();
  return path;
}

void BM_RouteRebuild(benchmark::State& state) {
  qtrm::QwfrFile file;
  file.FillBlockData(Network(static_cast<int>(state.range(0))), nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    qtrm::WfrFlowRoutes routes(file.blockData.flowRoutes);
    state.ResumeTiming();
    routes.Rebuild();
    benchmark::DoNotOptimize(routes.Data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kCoordsPerRoute);
}
BENCHMARK(BM_RouteRebuild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RouteFileFirstOpen(benchmark::State& state) {
  const fs::path recognised = WriteFile(static_cast<int>(state.range(0)), "bench_recognised.qwfr");
  const fs::path path = fs::temp_directory_path() / "bench_first.qwfr";
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(recognised, path, fs::copy_options::overwrite_existing);
    qtrm::QwfrFile file;
    state.ResumeTiming();
    benchmark::DoNotOptimize(file.Open(qel::ToWide(path.string())));
  }
  fs::remove(path);
  fs::remove(recognised);
}
BENCHMARK(BM_RouteFileFirstOpen)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RouteFileLaterOpen(benchmark::State& state) {
  const fs::path path = WriteFile(static_cast<int>(state.range(0)), "bench_later.qwfr");
  qtrm::QwfrFile().Open(qel::ToWide(path.string()));
  for (auto _ : state) {
    qtrm::QwfrFile file;
    benchmark::DoNotOptimize(file.Open(qel::ToWide(path.string())));
  }
  fs::remove(path);
}
BENCHMARK(BM_RouteFileLaterOpen)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
