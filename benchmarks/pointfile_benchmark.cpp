// CPU time (user plus system) of reading the coordinates of the 10M-point benchmark terrain through the point
// loader, from a LAS file and from an XYZ text file, as the block-file maker's range pass reads them, and of
// reading every part of the LAS points. The files are written once per run into a temporary folder and
// removed at the end.
//
// When CGAL's headers are installed, the row holds T, CGAL's Delaunay triangulation of the same points in the
// same run, and our time as a multiple of it, beside the peak growth of the resident memory over one reading,
// which must not grow with the file.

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
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

constexpr std::uint64_t kPoints = 10'000'000;

/// The terrain written as a LAS 1.2 file (millimetre scale) and as "x,y,z" text, once per process.
struct Files {
  std::filesystem::path folder;
  std::filesystem::path las;
  std::filesystem::path text;
  double peerSeconds = 0;

  Files() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    las = folder / "terrain.las";
    text = folder / "terrain.xyz";
    const auto points = qel::bench::TerrainPoints(kPoints);
    qel::bench::WritePointFile(las, points);
    qel::bench::WritePointFile(text, points);
#ifdef QEL_BENCH_PEER
    peerSeconds = qel::bench::PeerTriangulation(points).seconds;
#endif
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

const Files& TheFiles() {
  static const Files files;
  return files;
}

void ReadPoints(benchmark::State& state, const std::filesystem::path& path, bool text, std::uint64_t mask,
                qel::bench::Figure figure) {
  const Files& files = TheFiles();
  std::vector<double> seconds;
  double growth = 0;
  std::uint64_t count = 0;
  for (auto _ : state) {
    qpcd::DataLoader loader;
    if (text) {
      for (const wchar_t* name : {L"Y", L"X", L"Z"})
        loader.textColumns.AppendField(qel::AddField(name, qel::DataType::Double));
      loader.textColumns.Build();
    }
    const double before = qel::bench::ResidentMiB();
    qel::bench::ResetPeakResident();
    const double start = qel::bench::CpuSeconds();
    if (!loader.OpenFile(path.wstring(), mask)) {
      state.SkipWithError("cannot open the file");
      return;
    }
    qpcd::ColoredPoint p;
    double sum = 0;
    count = 0;
    while (!loader.IsEof()) {
      if (!loader.LoadNextPoint(p)) continue;
      sum += p.x + p.y + p.z;
      ++count;
    }
    loader.CloseFile();
    seconds.push_back(qel::bench::CpuSeconds() - start);
    growth = std::max(growth, qel::bench::PeakResidentMiB() - before);
    state.SetIterationTime(seconds.back());
    benchmark::DoNotOptimize(sum);
  }
  std::sort(seconds.begin(), seconds.end());
  figure.seconds = seconds[seconds.size() / 2];
  figure.points = static_cast<double>(count);
  figure.growthMiB = growth;
  figure.AgainstT(files.peerSeconds);
  figure.note = std::to_string(std::filesystem::file_size(path) >> 20) + " MiB file";
  qel::bench::Report(state, figure);
}

void ReadLasCoordinates(benchmark::State& state) {
  ReadPoints(state, TheFiles().las, false, 1, {.name = "Read LAS coordinates, 10M points", .limit = 0.08});
}
void ReadTextCoordinates(benchmark::State& state) {
  ReadPoints(state, TheFiles().text, true, 1,
             {.name = "Read XYZ text coordinates, 10M points", .limit = 0.2});
}
// Coordinates, colour and the LAS attribute fields with their ranges, as the maker's sorting pass reads them.
void ReadLasAllParts(benchmark::State& state) {
  ReadPoints(state, TheFiles().las, false, 7, {.name = "Read every part of LAS points, 10M points"});
}

}  // namespace

BENCHMARK(ReadLasCoordinates)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadTextCoordinates)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLasAllParts)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
