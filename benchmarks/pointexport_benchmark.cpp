// CPU time (user plus system) of writing every point of a mesh back out: the mesh is made once from the
// benchmark terrain (1M and 10M points), then all its points go to a LAS file, timed alone. The row holds T,
// CGAL's Delaunay triangulation of the same points in the same run, and our time as a multiple of it; 10M
// points are held to 0.4 T.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "figuretable.h"
#include "qelpcllib/service/blocks/parameters.h"
#include "qeltrimesh/processing/pointexporter/pointexporter.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "terrainmesh.h"
#include "yardstick.h"

namespace {

using ExportInput = qel::bench::TerrainMesh;

void ExportAllToLas(benchmark::State& state, const ExportInput& input, qel::bench::Figure figure) {
  qtrm::TriMeshFile file;
  if (!file.Load(input.mesh.wstring())) {
    state.SkipWithError("the mesh does not open");
    return;
  }
  qpcd::ExportParameters parameters;
  qpcd::ExportOutput output;
  output.fileName = (input.folder / "all.las").wstring();
  output.selection.SelectAll(file, 0, qpcd::SelectValue::Inside);
  output.selection.SelectAll(file, 1, qpcd::SelectValue::Inside);
  output.selection.UpdateSelectedRanges();
  parameters.outputs.push_back(output);
  std::vector<double> seconds;
  for (auto _ : state) {
    qel::RangeStackCallback progress;
    const double start = qel::bench::CpuSeconds();
    qtrm::PointExporter exporter(true, true, file, progress, parameters, false);
    if (!exporter.Execute()) {
      state.SkipWithError("the export failed");
      return;
    }
    seconds.push_back(qel::bench::CpuSeconds() - start);
    state.SetIterationTime(seconds.back());
  }
  std::sort(seconds.begin(), seconds.end());
  figure.seconds = seconds[seconds.size() / 2];
  figure.AgainstT(input.peerSeconds);
  figure.note = std::to_string(std::filesystem::file_size(input.folder / "all.las") >> 20) + " MiB written";
  qel::bench::Report(state, figure);
}

void ExportOneMillionPointsToLas(benchmark::State& state) {
  static const ExportInput input(1'000'000);
  ExportAllToLas(state, input, {.name = "Mesh points to LAS, 1M points"});
}

void ExportTenMillionPointsToLas(benchmark::State& state) {
  static const ExportInput input(10'000'000);
  ExportAllToLas(state, input, {.name = "Mesh points to LAS, 10M points", .limit = 0.4});
}

}  // namespace

BENCHMARK(ExportOneMillionPointsToLas)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExportTenMillionPointsToLas)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
