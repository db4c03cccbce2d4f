// CPU time (user plus system) of making a point-cloud block file with its zoom levels from the 10M-point
// benchmark terrain as a LAS file, and from ten points. The LAS file is written once per run into a
// temporary folder and removed at the end; every made file is removed after its iteration.
//
// When CGAL's headers are installed, the row holds T, CGAL's Delaunay triangulation of the same points in the
// same run, and our time as a multiple of it, beside the peak growth of the resident memory over one making.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figuretable.h"
#include "pointfiles.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

/// The terrain of `count` points as a LAS 1.2 file with millimetre scale, and T for it.
struct TerrainFile {
  std::filesystem::path folder;
  std::filesystem::path las;
  double peerSeconds = 0;

  explicit TerrainFile(std::uint64_t count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-maker-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    las = folder / "terrain.las";
    const auto points = qel::bench::TerrainPoints(count);
    qel::bench::WritePointFile(las, points);
#ifdef QEL_BENCH_PEER
    if (count >= 1000) peerSeconds = qel::bench::PeerTriangulation(points).seconds;
#endif
  }
  ~TerrainFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void MakeBlockFile(benchmark::State& state, const TerrainFile& file, qel::bench::Figure figure) {
  std::vector<double> seconds;
  double growth = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const std::filesystem::path output = file.folder / "made.qpcd";
    qpcd::MakerParameters parameters;
    qel::RangeStackCallback progress;
    const double before = qel::bench::ResidentMiB();
    qel::bench::ResetPeakResident();
    const double start = qel::bench::CpuSeconds();
    {
      qpcd::QpcdMaker maker;
      maker.outputPath = output.wstring();
      maker.inputFiles = {file.las.wstring()};
      maker.progress = &progress;
      maker.parameters = &parameters;
      if (maker.Execute() != qpcd::MakerResult::Made) {
        state.SkipWithError("the block file was not made");
        return;
      }
    }
    seconds.push_back(qel::bench::CpuSeconds() - start);
    growth = std::max(growth, qel::bench::PeakResidentMiB() - before);
    state.SetIterationTime(seconds.back());
    bytes = std::filesystem::file_size(output);
    std::filesystem::remove(output);
  }
  std::sort(seconds.begin(), seconds.end());
  figure.seconds = seconds[seconds.size() / 2];
  figure.growthMiB = growth;
  figure.AgainstT(file.peerSeconds);
  figure.note = std::to_string(bytes >> 10) + " KiB made";
  qel::bench::Report(state, figure);
}

void MakeFromTenMillionLasPoints(benchmark::State& state) {
  static const TerrainFile file(10'000'000);
  MakeBlockFile(state, file, {.name = "LAS to block file, 10M points", .limit = 0.6});
}

void MakeFromTenPoints(benchmark::State& state) {
  static const TerrainFile file(10);
  MakeBlockFile(state, file, {.name = "LAS to block file, 10 points"});
}

}  // namespace

BENCHMARK(MakeFromTenMillionLasPoints)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MakeFromTenPoints)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
