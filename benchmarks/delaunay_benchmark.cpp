// CPU time (user plus system) of the incremental Delaunay triangulation on the benchmark terrain and on a
// regular grid. The timed work is what an in-memory triangulation of a point list needs: the spatial sort,
// the insertion of every point (repeated positions are refused) and the removal of the frame.
//
// When CGAL's headers are installed, each iteration also times CGAL's Delaunay triangulation of the same
// points right after ours, and the row holds its time T and our time as a multiple of T (the medians over the
// iterations, since alternating runs share the machine's noise).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "figuretable.h"
#include "qellibrary/geometry/delaunay.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

using Points = std::vector<qel::TPoint3d<double>>;

template <Points (*Make)(std::uint64_t)>
const Points& Cached(std::int64_t count) {
  static std::map<std::int64_t, Points> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, Make(static_cast<std::uint64_t>(count))).first;
  return it->second;
}
Points Terrain(std::uint64_t count) { return qel::bench::TerrainPoints(count); }
Points Grid(std::uint64_t count) { return qel::bench::GridPoints(count); }

std::size_t Triangulate(qel::TriMesh& mesh, Points& points) {
  qel::bench::SortAlongHilbertCurve(points);
  qel::TMinMax2d<double> box;
  for (const auto& p : points) box.Update({p.x, p.y});
  mesh.Clear();
  qel::TriMeshCreater creater(mesh);
  creater.Initialize(box.min - qel::TPoint2d<double>{1, 1}, box.max + qel::TPoint2d<double>{1, 1});
  creater.insertedCount = 0;
  for (auto& p : points) creater.InsertPoint(&p);
  creater.Finish();
  return mesh.TriangleCount();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void Run(benchmark::State& state, const Points& source, const char* what, double limit) {
  std::size_t triangles = 0;
  std::vector<double> ours, peers;
  for (auto _ : state) {
    Points points = source;
    double seconds;
    {
      qel::TriMesh mesh;
      const double start = qel::bench::CpuSeconds();
      triangles = Triangulate(mesh, points);
      seconds = qel::bench::CpuSeconds() - start;
    }
    state.SetIterationTime(seconds);
    ours.push_back(seconds);
#ifdef QEL_BENCH_PEER
    peers.push_back(qel::bench::PeerTriangulation(source).seconds);
#endif
  }
  const std::string count = std::to_string(source.size() / 1'000'000) + "M";
  qel::bench::Report(state, {.name = "Delaunay in memory, " + count + " " + what,
                             .seconds = Median(ours),
                             .points = static_cast<double>(source.size()),
                             .peer = "T",
                             .peerSeconds = Median(peers),
                             .limit = limit,
                             .note = std::to_string(triangles) + " triangles"});
}

// The 1M terrain within 1.5 T and a grid of as many points within 2 T; 10M beside them.
void DelaunayTerrain(benchmark::State& state) {
  Run(state, Cached<Terrain>(state.range(0)), "points", state.range(0) == 1'000'000 ? 1.5 : 0);
}
void DelaunayGrid(benchmark::State& state) { Run(state, Cached<Grid>(state.range(0)), "grid points", 2); }

}  // namespace

BENCHMARK(DelaunayTerrain)->Arg(1'000'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DelaunayTerrain)->Arg(10'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(DelaunayGrid)->Arg(1'000'000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
