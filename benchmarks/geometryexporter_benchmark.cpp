// Exporting a 1M-point terrain mesh of 1,999,998 triangles as a 3D page, the way a host does it: through the
// library's exports, from the filled store to the written file. CPU time, held to 5 T of the 1M terrain in
// the same run.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <qel/QelGeometryExporter.h>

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

void ExportTerrain(benchmark::State& state) {
  void* handle = LoadExporter();
  if (!handle) {
    state.SkipWithError("the exporter library is not built");
    return;
  }
  const auto get = [&](const char* name) { return dlsym(handle, name); };
  auto* begin = reinterpret_cast<api::Begin*>(get("Begin"));
  auto* create = reinterpret_cast<api::CreateLayerMesh*>(get("CreateLayerMesh"));
  auto* coord = reinterpret_cast<api::AddCoord*>(get("AddCoord"));
  auto* triangle = reinterpret_cast<api::AddTriangle*>(get("AddTriangle"));
  auto* exportPdf = reinterpret_cast<api::ExportToPDF3D*>(get("ExportToPDF3D"));

  constexpr int kSide = 1000;  // (kSide + 1)^2 vertices, 2 kSide^2 triangles
  begin();
  create(L"Terrain", api::SquareMeshNormalMode::Given, api::MeshColoringMode::SingleColor, {0, 128, 0});
  for (int y = 0; y <= kSide; ++y) {
    for (int x = 0; x <= kSide; ++x) {
      coord({500000.0 + x, 4000000.0 + y, 0.001 * ((x * 7919 + y * 104729) % 1000)});
    }
  }
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const int i = y * (kSide + 1) + x;
      triangle(i, i + 1, i + kSide + 2);
      triangle(i, i + kSide + 2, i + kSide + 1);
    }
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "qel-export-bench.pdf";
  const api::Pdf3dExportParameters parameters;
  double seconds = 0;
  for (auto _ : state) {
    const double start = qel::bench::CpuSeconds();
    if (!exportPdf(qel::ToWide(file.string()).c_str(), &parameters, nullptr))
      state.SkipWithError("export failed");
    seconds = qel::bench::CpuSeconds() - start;
    state.SetIterationTime(seconds);
  }
  qel::bench::Figure figure{.name = "3D PDF of 2M triangles",
                            .seconds = seconds,
                            .limit = 5,
                            .note = "T of the 1M terrain; " +
                                    std::to_string(std::filesystem::file_size(file) >> 20) + " MiB written"};
  figure.AgainstT(qel::bench::PeerTriangulation(qel::bench::TerrainPoints(1'000'000)).seconds);
  qel::bench::Report(state, figure);
  std::filesystem::remove(file);
  begin();
  dlclose(handle);
}
BENCHMARK(ExportTerrain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
