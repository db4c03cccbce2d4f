// Exporting a terrain mesh of 2M and of 20M triangles as a 3D page, the way a host does it: through the
// library's exports, from the filled store to the written file. CPU time, held to 5 T of the 1M terrain in
// the same run, and the peak growth of the resident memory while the export runs, beside the memory that the
// filled layers take. The export may grow the process by half the layers' memory, or by 64 MiB where that is
// more.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <qel/QelGeometryExporter.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "figuretable.h"
#include "platform/platform.h"
#include "qellibrary/text/text.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

namespace api = QelGeometryExporter;

void* LoadExporter() {
  const std::filesystem::path program(qel::ToNarrow(qel::platform::ExecutablePath()));
  const std::filesystem::path library =
      program.parent_path().parent_path() / "lib" / "libQelGeometryExporter.so";
  return dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
}

/// The store of a (side + 1)^2-vertex grid of 2 side^2 triangles at survey coordinates.
void FillTerrain(void* handle, int side) {
  const auto get = [&](const char* name) { return dlsym(handle, name); };
  auto* begin = reinterpret_cast<api::Begin*>(get("Begin"));
  auto* create = reinterpret_cast<api::CreateLayerMesh*>(get("CreateLayerMesh"));
  auto* coord = reinterpret_cast<api::AddCoord*>(get("AddCoord"));
  auto* triangle = reinterpret_cast<api::AddTriangle*>(get("AddTriangle"));
  begin();
  create(L"Terrain", api::SquareMeshNormalMode::Given, api::MeshColoringMode::SingleColor, {0, 128, 0});
  for (int y = 0; y <= side; ++y) {
    for (int x = 0; x <= side; ++x) {
      coord({500000.0 + x, 4000000.0 + y, 0.001 * ((x * 7919 + y * 104729) % 1000)});
    }
  }
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int i = y * (side + 1) + x;
      triangle(i, i + 1, i + side + 2);
      triangle(i, i + side + 2, i + side + 1);
    }
  }
}

void ExportTerrain(benchmark::State& state, int side, qel::bench::Figure figure) {
  void* handle = LoadExporter();
  if (!handle) {
    state.SkipWithError("the exporter library is not built");
    return;
  }
  auto* begin = reinterpret_cast<api::Begin*>(dlsym(handle, "Begin"));
  auto* exportPdf = reinterpret_cast<api::ExportToPDF3D*>(dlsym(handle, "ExportToPDF3D"));
  const double empty = qel::bench::ResidentMiB();
  FillTerrain(handle, side);
  const double layers = qel::bench::ResidentMiB() - empty;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "qel-export-bench.pdf";
  const api::Pdf3dExportParameters parameters;
  double seconds = 0, growth = 0;
  for (auto _ : state) {
    const double before = qel::bench::ResidentMiB();
    qel::bench::ResetPeakResident();
    const double start = qel::bench::CpuSeconds();
    if (!exportPdf(qel::ToWide(file.string()).c_str(), &parameters, nullptr))
      state.SkipWithError("export failed");
    seconds = qel::bench::CpuSeconds() - start;
    growth = std::max(growth, qel::bench::PeakResidentMiB() - before);
    state.SetIterationTime(seconds);
  }
  const double allowed = std::max(64.0, layers / 2);
  figure.seconds = seconds;
  figure.points = 2.0 * side * side;
  figure.growthMiB = growth;
  figure.note = "layers " + std::to_string(std::lround(layers)) + " MiB, " +
                (growth <= allowed ? "within " : "BEYOND ") + std::to_string(std::lround(allowed)) +
                " MiB; " + std::to_string(std::filesystem::file_size(file) >> 20) + " MiB written";
  if (figure.peer.empty()) {
    figure.AgainstT(qel::bench::PeerTriangulation(qel::bench::TerrainPoints(1'000'000)).seconds);
    figure.note = "T of the 1M terrain; " + figure.note;
  }
  qel::bench::Report(state, figure);
  std::filesystem::remove(file);
  begin();
  dlclose(handle);
}
void ExportTwoMillionTriangles(benchmark::State& state) {
  ExportTerrain(state, 1000, {.name = "3D PDF of 2M triangles", .limit = 5});
}
void ExportTwentyMillionTriangles(benchmark::State& state) {
  ExportTerrain(state, 3163, {.name = "3D PDF of 20M triangles", .peer = "3D PDF of 2M triangles"});
}
BENCHMARK(ExportTwoMillionTriangles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(ExportTwentyMillionTriangles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
