// Route files as the library uses them: the one-time rebuild of a recognised drainage network, and the
// opens of a route file, first (rebuild and append) and later (read back), at survey coordinates. These rows
// are Google benchmark's CPU time per iteration.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "figuretable.h"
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
  qel::bench::Report(state, {.name = "Rebuild of " + std::to_string(state.range(0)) + " flow routes"});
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
  qel::bench::Report(state, {.name = "First open of a route file of 10,000 routes"});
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
  qel::bench::Report(state, {.name = "Later open of a route file of 10,000 routes"});
}
BENCHMARK(BM_RouteFileLaterOpen)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- The recognition over a whole mesh, against the time CGAL takes to triangulate the same points: the 1M
// terrain within 3 T, and at 10M a time per block like that at 1M.

#include <unistd.h>
#include <cfloat>

#include "pointfiles.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizerexecuter.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

/// The benchmark terrain of `count` points made into a mesh once, in a folder of its own.
struct TerrainMesh {
  fs::path folder;
  std::wstring mesh;
  double peerSeconds = 0;

  explicit TerrainMesh(std::uint64_t count) {
    std::string pattern = (fs::temp_directory_path() / "qel-routes-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    const std::vector<qel::TPoint3d<double>> points = qel::bench::TerrainPoints(count);
    qel::bench::WritePointFile(folder / "terrain.las", points);
#ifdef QEL_BENCH_PEER
    peerSeconds = qel::bench::PeerTriangulation(points).seconds;
#endif
    mesh = qel::ToWide((folder / "terrain.qtm").string());
    qpcd::MakerParameters parameters;
    qel::RangeStackCallback progress;
    const std::vector<std::wstring> inputs{qel::ToWide((folder / "terrain.las").string())};
    if (!qtrm::TriMeshFileMaker(mesh, inputs, parameters, DBL_MAX, progress).Execute()) std::abort();
  }
  ~TerrainMesh() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void Recognise(benchmark::State& state, const TerrainMesh& input, qel::bench::Figure figure) {
  qtrm::TriMeshFile file;
  if (!file.Load(input.mesh)) {
    state.SkipWithError("the mesh cannot be opened");
    return;
  }
  qpcd::SelectionFlagChecker checker;
  checker.SelectAll(file, 0, qpcd::SelectValue::Inside);
  std::int64_t blocks = 0;
  const qel::TPoint2d<int> grid = file.Grid();
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) blocks += file.IsPresent({x, y}) ? 1 : 0;
  double seconds = 0, growth = 0;
  for (auto _ : state) {
    qel::RangeStackCallback progress;
    const double before = qel::bench::ResidentMiB();
    qel::bench::ResetPeakResident();
    const double start = qel::bench::CpuSeconds();
    qtrm::WfrRecognizerExecuter run(qtrm::WfrParameters{},
                                    qel::ToWide((input.folder / "terrain.qwfr").string()), file, checker,
                                    progress);
    if (!run.ExecuteSelectedBlocks()) {
      state.SkipWithError("the recognition failed");
      return;
    }
    seconds = qel::bench::CpuSeconds() - start;
    growth = std::max(growth, qel::bench::PeakResidentMiB() - before);
    state.SetIterationTime(seconds);
  }
  figure.seconds = seconds;
  figure.growthMiB = growth;
  if (figure.peer.empty()) figure.AgainstT(input.peerSeconds);
  // Per block: with the blocks as the points, a ratio to another row compares the time per block.
  figure.points = static_cast<double>(blocks);
  figure.note = std::to_string(blocks) + " blocks, " +
                qel::bench::Digits(seconds / std::max<std::int64_t>(1, blocks), 2) + " s a block";
  qel::bench::Report(state, figure);
}

void RecogniseOneMillionPoints(benchmark::State& state) {
  static const TerrainMesh input(1'000'000);
  Recognise(state, input, {.name = "Water-flow recognition, 1M points", .limit = 3});
}

void RecogniseTenMillionPoints(benchmark::State& state) {
  static const TerrainMesh input(10'000'000);
  Recognise(
      state, input,
      {.name = "Water-flow recognition, 10M points, per block", .peer = "Water-flow recognition, 1M points"});
}

}  // namespace

BENCHMARK(RecogniseOneMillionPoints)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RecogniseTenMillionPoints)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
