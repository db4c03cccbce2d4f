// CPU time (user plus system) of reading an E57 file of the benchmark terrain through the point loader:
// opening, and every point with its colour and one intensity field. The file is written once, before the
// timing, in the layout the saver gives (double coordinates, byte colours, a 16-bit intensity).
//
// The row holds the peak growth of the resident memory while reading, which must not follow the
// file's size, and, when CGAL's headers are installed, T (CGAL's triangulation of the same points in the
// same run) and the read time as a multiple of it; 10M points are held to 0.25 T.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figuretable.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

using Points = std::vector<qel::TPoint3d<double>>;

std::wstring Wide(const std::filesystem::path& path) {
  const std::string s = path.string();
  return std::wstring(s.begin(), s.end());
}

// Writes the terrain to an E57 file; its colour follows the height.
bool WriteTerrain(const Points& points, const std::filesystem::path& path) {
  qpcd::DataSaver saver;
  saver.userStruct.AppendField(qel::AddField(L"intensity", qel::DataType::Uint16));
  if (!saver.userStruct.Build()) return false;
  saver.userStruct.SetFieldRange({0, 65535}, 0, qel::AbsoluteRange);
  qel::UserStruct record = saver.userStruct;
  const qel::UserStructRecordRef ref{&record, record.currentRecord.Data()};
  saver.fieldsRef = &ref;
  if (!saver.MakeFile(Wide(path))) return false;
  qpcd::ColoredPoint point;
  for (const auto& p : points) {
    point.x = p.x;
    point.y = p.y;
    point.z = p.z;
    const auto shade = static_cast<std::uint8_t>(std::clamp(p.z * 4 + 128, 0.0, 255.0));
    point.SetColor(shade, shade, 255 - shade);
    record.SetValue(std::fmod(p.x * 1000, 65536), 0, record.currentRecord.Data(), false);
    if (!saver.SaveNextPoint(point)) return false;
  }
  return saver.CloseFile();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void E57Read(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("qel-bench-" + std::to_string(getpid()) + ".e57");
  double peer = 0;
  {
    Points points = qel::bench::TerrainPoints(count);
    if (!WriteTerrain(points, path)) {
      state.SkipWithError("cannot write the E57 file");
      return;
    }
#ifdef QEL_BENCH_PEER
    peer = qel::bench::PeerTriangulation(points).seconds;
#endif
  }
  const auto fileBytes = std::filesystem::file_size(path);
  std::vector<double> ours;
  double growth = 0;
  std::uint64_t read = 0;
  for (auto _ : state) {
    const double before = qel::bench::ResidentMiB();
    qel::bench::ResetPeakResident();
    const double start = qel::bench::CpuSeconds();
    qpcd::DataLoader loader;
    if (!loader.OpenFile(Wide(path), 7)) {
      state.SkipWithError("cannot open the E57 file");
      break;
    }
    qpcd::ColoredPoint point;
    read = 0;
    double sum = 0;
    while (!loader.IsEof()) {
      if (!loader.LoadNextPoint(point)) continue;
      sum += point.z;
      ++read;
    }
    loader.CloseFile();
    const double seconds = qel::bench::CpuSeconds() - start;
    growth = std::max(growth, qel::bench::PeakResidentMiB() - before);
    benchmark::DoNotOptimize(sum);
    state.SetIterationTime(seconds);
    ours.push_back(seconds);
  }
  std::filesystem::remove(path);
  qel::bench::Report(state, {.name = "Read E57, " + std::to_string(count / 1'000'000) + "M points",
                             .seconds = Median(ours),
                             .points = static_cast<double>(read),
                             .peer = peer > 0 ? "T" : "",
                             .peerSeconds = peer,
                             .limit = count == 10'000'000 ? 0.25 : 0,
                             .growthMiB = growth,
                             .note = std::to_string(fileBytes >> 20) + " MiB file"});
}

}  // namespace

BENCHMARK(E57Read)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(E57Read)->Arg(10'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
