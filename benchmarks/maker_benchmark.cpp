// CPU time (user plus system) of making a point-cloud block file with its zoom levels from the 10M-point
// benchmark terrain as a LAS file, from ten points, and from 1M points under a header that states a tenth of
// their extent beside the same file with a sound header. The LAS file is written once per run into a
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

/// The CPU seconds and resident growth of one making of `input` into the folder, and the made file's size;
/// seconds below zero when it was not made.
struct Making {
  double seconds = -1;
  double growthMiB = 0;
  std::uint64_t bytes = 0;
};

Making MakeOnce(const std::filesystem::path& folder, const std::filesystem::path& input) {
  const std::filesystem::path output = folder / "made.qpcd";
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  const double before = qel::bench::ResidentMiB();
  qel::bench::ResetPeakResident();
  const double start = qel::bench::CpuSeconds();
  Making made;
  {
    qpcd::QpcdMaker maker;
    maker.outputPath = output.wstring();
    maker.inputFiles = {input.wstring()};
    maker.progress = &progress;
    maker.parameters = &parameters;
    if (maker.Execute() != qpcd::MakerResult::Made) return made;
  }
  made.seconds = qel::bench::CpuSeconds() - start;
  made.growthMiB = qel::bench::PeakResidentMiB() - before;
  made.bytes = std::filesystem::file_size(output);
  std::filesystem::remove(output);
  return made;
}

/// The median of the seconds, the largest growth and the last size, as a figure's time, memory and note.
void Summarise(std::vector<Making>& makings, qel::bench::Figure& figure) {
  std::sort(makings.begin(), makings.end(),
            [](const Making& a, const Making& b) { return a.seconds < b.seconds; });
  figure.seconds = makings[makings.size() / 2].seconds;
  figure.growthMiB = 0;
  for (const Making& m : makings) figure.growthMiB = std::max(figure.growthMiB, m.growthMiB);
  figure.note = std::to_string(makings.back().bytes >> 10) + " KiB made";
}

void MakeBlockFile(benchmark::State& state, const TerrainFile& file, qel::bench::Figure figure) {
  std::vector<Making> makings;
  for (auto _ : state) {
    makings.push_back(MakeOnce(file.folder, file.las));
    if (makings.back().seconds < 0) {
      state.SkipWithError("the block file was not made");
      return;
    }
    state.SetIterationTime(makings.back().seconds);
  }
  Summarise(makings, figure);
  figure.AgainstT(file.peerSeconds);
  qel::bench::Report(state, figure);
}

/// A copy of the terrain file whose header bounds cover a tenth of each axis around its first point, as
/// tools that clip, edit or merge point files often leave them.
std::filesystem::path StaleHeaderCopy(const TerrainFile& file) {
  const std::filesystem::path stale = file.folder / "stale.las";
  std::filesystem::copy_file(file.las, stale, std::filesystem::copy_options::overwrite_existing);
  std::fstream f(stale, std::ios::in | std::ios::out | std::ios::binary);
  std::uint32_t pointsAt = 0;
  double scale[3], offset[3], bounds[4];  // bounds: max x, min x, max y, min y
  std::int32_t first[2];
  f.seekg(96);
  f.read(reinterpret_cast<char*>(&pointsAt), sizeof pointsAt);
  f.seekg(131);
  f.read(reinterpret_cast<char*>(scale), sizeof scale);
  f.read(reinterpret_cast<char*>(offset), sizeof offset);
  f.read(reinterpret_cast<char*>(bounds), sizeof bounds);
  f.seekg(pointsAt);
  f.read(reinterpret_cast<char*>(first), sizeof first);
  const double x = first[0] * scale[0] + offset[0], y = first[1] * scale[1] + offset[1];
  const double w = (bounds[0] - bounds[1]) / 20, h = (bounds[2] - bounds[3]) / 20;
  const double shrunk[4] = {x + w, x - w, y + h, y - h};
  f.seekp(179);
  f.write(reinterpret_cast<const char*>(shrunk), sizeof shrunk);
  if (!f) std::abort();
  return stale;
}

/// The same points under a sound header and under one that states a tenth of their extent, made in turn in
/// each iteration; the second row's ratio is its time over the first's.
void MakeFromAStaleLasHeader(benchmark::State& state) {
  static const TerrainFile file(1'000'000);
  static const std::filesystem::path stale = StaleHeaderCopy(file);
  std::vector<Making> sound, understated;
  for (auto _ : state) {
    sound.push_back(MakeOnce(file.folder, file.las));
    understated.push_back(MakeOnce(file.folder, stale));
    if (sound.back().seconds < 0 || understated.back().seconds < 0) {
      state.SkipWithError("the block file was not made");
      return;
    }
    state.SetIterationTime(sound.back().seconds + understated.back().seconds);
  }
  qel::bench::Figure reference{.name = "LAS to block file, 1M points, sound header"};
  Summarise(sound, reference);
  qel::bench::Figure figure{.name = "LAS to block file, 1M points, header a tenth of their extent",
                            .peer = reference.name,
                            .limit = 1.3};
  Summarise(understated, figure);
  qel::bench::Report(state, reference);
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
BENCHMARK(MakeFromAStaleLasHeader)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
