// CPU time (user plus system) and memory of making a mesh file from the benchmark terrain as a LAS file, at
// 1M, 10M and 50M points, and how watertight the result is. The LAS file is written once per run into a
// temporary folder, which is removed at the end. The memory is the peak of the process's resident memory
// while the mesh was made, above what it was just before, once the heap had handed back its free pages: the
// inputs that earlier rows keep are resident on both sides and cancel out, and every page that the make
// touches counts, those of heap chunks that it freed and the allocator holds on to included. So a row can
// grow more after other rows, whose work leaves the heap large and partly free, than when it runs alone.
//
// When CGAL's headers are installed, each row up to 10M points holds our time against T, CGAL's Delaunay
// triangulation of the same points in the same run, and CGAL's growth of the resident memory beside ours. The
// 50M row is held to the time per point at 10M, and its peak to the maker's memory budget. The watertightness
// counters: coverageError, the largest difference between an interior block's area and the area of its
// triangles (square metres); missingPoints, input points stored in no block and with no stored point within a
// millimetre (the duplicates that the mesh keeps once).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "figuretable.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

/// The memory that mesh making is given for its point-cloud buffers, 2 GiB.
constexpr double kMakerBudgetMiB = 2048;

/// The points as a LAS 1.2 file with millimetre scale, shifted by (dx, dy), and T for them.
struct MeshInput {
  std::filesystem::path folder;
  std::filesystem::path las;
  std::vector<qel::TPoint3d<double>> points;  ///< Empty beyond 10M points, once the file is written.
  std::size_t count = 0;
  double peerSeconds = 0;
  double peerGrowth = 0;

  MeshInput(std::vector<qel::TPoint3d<double>> cloud, double dx, double dy)
      : points(std::move(cloud)), count(points.size()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-mesh-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    las = folder / "terrain.las";
    qpcd::DataSaver saver;
    saver.lasProperties.versionMinor = 2;
    saver.lasProperties.scale[0] = saver.lasProperties.scale[1] = saver.lasProperties.scale[2] = 0.001;
    // Survey coordinates need the offset: millimetres from the origin overflow the stored integers.
    saver.lasProperties.offset[0] = dx;
    saver.lasProperties.offset[1] = dy;
    if (!saver.MakeFile(las.wstring())) std::abort();
    qpcd::ColoredPoint c;
    for (auto& p : points) {
      p.x += dx;
      p.y += dy;
      c.x = p.x;
      c.y = p.y;
      c.z = p.z;
      if (!saver.SaveNextPoint(c)) std::abort();
    }
    if (!saver.CloseFile()) std::abort();
#ifdef QEL_BENCH_PEER
    // Beyond 10M points a figure is held to the time per point at 10M, and CGAL would need gigabytes more.
    if (points.size() <= 10'000'000) {
      const qel::bench::PeerFigures peer = qel::bench::PeerTriangulation(points);
      peerSeconds = peer.seconds;
      peerGrowth = peer.growthMiB;
    }
#endif
    // Nothing beyond 10M points looks at them again; the memory goes back before the mesh is made.
    if (count > 10'000'000) std::vector<qel::TPoint3d<double>>().swap(points);
  }
  ~MeshInput() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

/// The largest area error of an interior block and the count of input points stored nowhere.
void Watertightness(const std::wstring& path, const std::vector<qel::TPoint3d<double>>& input,
                    double& coverage, double& missing) {
  coverage = 0;
  qtrm::TriMeshFile file;
  if (!file.Load(path)) return;
  // Compared in whole millimetres, the resolution of the LAS file.
  auto key = [](double x, double y) { return std::pair{std::llround(x * 1000), std::llround(y * 1000)}; };
  std::vector<std::pair<long long, long long>> stored;
  const qel::TPoint2d<int> grid = file.Grid();
  for (int bx = 0; bx < grid.x; ++bx)
    for (int by = 0; by < grid.y; ++by) {
      if (!file.IsPresent({bx, by})) continue;
      qtrm::TriMeshWithBlock block;
      if (!file.LoadBlock_Parts({bx, by}, qtrm::kAllParts, block.data, &block.mesh)) continue;
      for (std::int64_t i = 0; i < block.data.points.usedCount; ++i) {
        const qtrm::TriMeshPoint& p = *block.data.points.FixedPart(i);
        if (p.flags != 0xD0) stored.push_back(key(p.x, p.y));
      }
      const bool interior = bx > 0 && by > 0 && bx + 1 < grid.x && by + 1 < grid.y &&
                            file.IsPresent({bx - 1, by}) && file.IsPresent({bx + 1, by}) &&
                            file.IsPresent({bx, by - 1}) && file.IsPresent({bx, by + 1});
      if (!interior) continue;
      double area = 0;
      for (qel::TriMeshEdge* first : block.mesh.Triangles()) {
        const qtrm::TriMeshPoint* a = qtrm::GetVertexRecord(first->vertex);
        const qtrm::TriMeshPoint* b = qtrm::GetVertexRecord(first->next->vertex);
        const qtrm::TriMeshPoint* c = qtrm::GetVertexRecord(first->next->next->vertex);
        area += 0.5 * ((b->x - a->x) * (c->y - a->y) - (c->x - a->x) * (b->y - a->y));
      }
      const double side = file.GetBlockMeters(0) - 2e-9;
      coverage = std::max(coverage, std::fabs(area - side * side));
    }
  std::sort(stored.begin(), stored.end());
  std::vector<std::pair<long long, long long>> expected;
  for (const auto& p : input) expected.push_back(key(p.x, p.y));
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  std::vector<std::pair<long long, long long>> lost;
  std::set_difference(expected.begin(), expected.end(), stored.begin(), stored.end(),
                      std::back_inserter(lost));
  // A lost point within a millimetre of a stored one is a duplicate that the mesh keeps once.
  missing = 0;
  for (const auto& [x, y] : lost) {
    bool near = false;
    for (long long dx = -1; dx <= 1 && !near; ++dx)
      for (long long dy = -1; dy <= 1 && !near; ++dy)
        near = std::binary_search(stored.begin(), stored.end(), std::pair{x + dx, y + dy});
    if (!near) ++missing;
  }
}

/// Reports `figure` with our median time against T, unless the figure names a yardstick of its own.
void MakeMesh(benchmark::State& state, const MeshInput& input, bool checkWatertight,
              qel::bench::Figure figure, double budgetMiB = 0) {
  std::vector<double> seconds;
  double growth = 0;
  double coverage = 0, missing = 0;
  for (auto _ : state) {
    const std::wstring output = (input.folder / "made.qtm").wstring();
    qpcd::MakerParameters parameters;
    qel::RangeStackCallback progress;
    const std::vector<std::wstring> inputs{input.las.wstring()};
    const double before = qel::bench::ResidentMiB();
    qel::bench::ResetPeakResident();
    const double start = qel::bench::CpuSeconds();
    {
      qtrm::TriMeshFileMaker maker(output, inputs, parameters, DBL_MAX, progress);
      if (!maker.Execute()) {
        state.SkipWithError("the mesh was not made");
        return;
      }
    }
    seconds.push_back(qel::bench::CpuSeconds() - start);
    growth = std::max(growth, qel::bench::PeakResidentMiB() - before);
    state.SetIterationTime(seconds.back());
    if (checkWatertight) Watertightness(output, input.points, coverage, missing);
  }
  std::sort(seconds.begin(), seconds.end());
  figure.seconds = seconds[seconds.size() / 2];
  figure.points = static_cast<double>(input.count);
  figure.growthMiB = growth;
  if (figure.peer.empty()) figure.AgainstT(input.peerSeconds, input.peerGrowth);
  if (checkWatertight)
    figure.note = "missing points " + std::to_string(static_cast<long long>(missing)) + ", area error " +
                  qel::bench::Digits(coverage, 2) + " m²";
  if (budgetMiB > 0)
    figure.note = std::string(growth <= budgetMiB ? "within" : "over") + " the maker's memory budget of " +
                  std::to_string(static_cast<int>(budgetMiB)) + " MiB";
  qel::bench::Report(state, figure);
  if (checkWatertight) {
    state.counters["coverageError"] = coverage;
    state.counters["missingPoints"] = missing;
  }
}

void MeshOneMillionLasPoints(benchmark::State& state) {
  static const MeshInput input(qel::bench::TerrainPoints(1'000'000), 0, 0);
  MakeMesh(state, input, true, {.name = "LAS to mesh, 1M points", .limit = 2.5});
}

void MeshOneMillionLasPointsAtSurveyCoordinates(benchmark::State& state) {
  static const MeshInput input(qel::bench::TerrainPoints(1'000'000), 500000, 4000000);
  MakeMesh(state, input, true, {.name = "LAS to mesh, 1M points at (500000, 4000000)", .limit = 2.5});
}

void MeshOneMillionGridPoints(benchmark::State& state) {
  static const MeshInput input(qel::bench::GridPoints(1'000'000), 500000, 4000000);
  MakeMesh(state, input, true, {.name = "LAS to mesh, 1M grid points", .limit = 2.5});
}

void MeshTenMillionLasPoints(benchmark::State& state) {
  static const MeshInput input(qel::bench::TerrainPoints(10'000'000), 0, 0);
  MakeMesh(state, input, false, {.name = "LAS to mesh, 10M points", .limit = 1.5});
}

void MeshFiftyMillionLasPoints(benchmark::State& state) {
  static const MeshInput input(qel::bench::TerrainPoints(50'000'000), 0, 0);
  MakeMesh(state, input, false,
           {.name = "LAS to mesh, 50M points", .peer = "LAS to mesh, 10M points", .limit = 1.3},
           kMakerBudgetMiB);
}

}  // namespace

BENCHMARK(MeshOneMillionLasPoints)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MeshOneMillionLasPointsAtSurveyCoordinates)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MeshOneMillionGridPoints)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MeshTenMillionLasPoints)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MeshFiftyMillionLasPoints)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
