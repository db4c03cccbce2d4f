// CPU time (user plus system) of point edits on a mesh of the benchmark terrain (1M points): removing and
// restoring the points of a 5 m square inside one block, and of one across a block corner, against the
// rebuild of the whole mesh. A small edit rebuilds the blocks it touches and reads their neighbours, so its
// time is a small fraction of the whole rebuild: the edits' rows hold their time against the whole rebuild's,
// which is held against T, CGAL's Delaunay triangulation of the same points in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "figuretable.h"
#include "qeltrimesh/processing/pointremover/pointremover.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "terrainmesh.h"
#include "yardstick.h"

namespace {

const qel::bench::TerrainMesh& Mesh() {
  static const qel::bench::TerrainMesh mesh(1'000'000);
  return mesh;
}

/// One edit over a square of `side` metres centred at `centre`, or over the whole mesh without a side.
double TimeEdit(qtrm::TriMeshFile& file, qtrm::EditMode mode, const qel::TPoint2d<double>& centre,
                double side) {
  qpcd::SelectionFlagChecker checker;
  const bool selected =
      side > 0 ? checker.SelectRange(qpcd::ShapeKind::XyPolygon,
                                     qpcd::RectangleToPolygon({{centre.x - side / 2, centre.y - side / 2},
                                                               {centre.x + side / 2, centre.y + side / 2}}),
                                     0, file, false, 0, {})
               : checker.SelectAll(file, 0, qpcd::SelectValue::Inside);
  if (!selected) return -1;
  qel::RangeStackCallback progress;
  const double start = qel::bench::CpuSeconds();
  qtrm::PointRemover remover(checker, file, progress, static_cast<std::uint8_t>(mode));
  if (!remover.Execute()) return -1;
  return qel::bench::CpuSeconds() - start;
}

void EditsAgainstTheWholeRebuild(benchmark::State& state) {
  const qel::bench::TerrainMesh& mesh = Mesh();
  qtrm::TriMeshFile file;
  if (!file.Load(mesh.mesh.wstring())) {
    state.SkipWithError("the mesh does not open");
    return;
  }
  const qel::TPoint2d<int> grid = file.Grid();
  // The middle of an inner block, and the corner of the blocks around the middle of the grid.
  const qel::TPoint2d<int> inner{grid.x / 2, grid.y / 2};
  const qel::TMinMax2d<double> square = file.GetBlockRange(0, inner);
  const qel::TPoint2d<double> middle{(square.min.x + square.max.x) / 2, (square.min.y + square.max.y) / 2};
  std::vector<double> inside, corner, whole;
  for (auto _ : state) {
    double seconds = 0;
    for (const auto mode : {qtrm::EditMode::Remove, qtrm::EditMode::Restore}) {
      const double a = TimeEdit(file, mode, middle, 5.0), b = TimeEdit(file, mode, square.min, 5.0);
      if (a < 0 || b < 0) {
        state.SkipWithError("an edit failed");
        return;
      }
      inside.push_back(a);
      corner.push_back(b);
      seconds += a + b;
    }
    // A mode that changes no point rebuilds every block.
    const double all = TimeEdit(file, static_cast<qtrm::EditMode>(3), {}, 0);
    if (all < 0) {
      state.SkipWithError("the whole rebuild failed");
      return;
    }
    whole.push_back(all);
    state.SetIterationTime(seconds + all);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const std::string blocks = std::to_string(grid.x * grid.y) + " blocks";
  qel::bench::Report(state, {.name = "Rebuild of every block, 1M points",
                             .seconds = median(whole),
                             .peer = mesh.peerSeconds > 0 ? "T" : "",
                             .peerSeconds = mesh.peerSeconds,
                             .note = blocks});
  qel::bench::Report(state, {.name = "5 m edit inside one block, 1M points",
                             .seconds = median(inside),
                             .peer = "Rebuild of every block, 1M points",
                             .note = "1 of " + blocks + " rebuilt"});
  qel::bench::Report(state, {.name = "5 m edit across a block corner, 1M points",
                             .seconds = median(corner),
                             .peer = "Rebuild of every block, 1M points",
                             .note = "4 of " + blocks + " rebuilt"});
}

}  // namespace

BENCHMARK(EditsAgainstTheWholeRebuild)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
