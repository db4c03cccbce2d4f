// CPU time (user plus system) of reading the mesh made from the benchmark terrain (1M and 10M points): the
// heights under 100,000 scattered points, and a 50 m cross section with the blocks it reads beside the
// mesh's block count. The heights' row holds T, CGAL's Delaunay triangulation of the same points in the same
// run, and our time as a multiple of it; at 10M they are held to 0.6 T.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "figuretable.h"
#include "qeltrimesh/processing/crosssection/crosssectioncalculator.h"
#include "qeltrimesh/processing/heightpicker/trimeshheightpicker.h"
#include "terrainmesh.h"
#include "yardstick.h"

namespace {

/// The side of the terrain's square: four points per square metre.
double TerrainSide(std::uint64_t count) { return std::sqrt(static_cast<double>(count) / 4.0); }

// Integer division drops the remainder, so 1,000,000 gives "1M" and a count below a million would
// give "0M".
std::string Millions(std::uint64_t count) { return std::to_string(count / 1'000'000) + "M"; }

void PickScatteredHeights(benchmark::State& state, const qel::bench::TerrainMesh& input,
                          std::uint64_t count) {
  qtrm::TriMeshFile file;
  if (!file.Load(input.mesh.wstring())) return state.SkipWithError("the mesh does not open");
  qpcd::SelectionFlagChecker checker;
  checker.SelectAll(file, 0, qpcd::SelectValue::Inside);
  const double side = TerrainSide(count);
  // The seed is fixed, so runs of the program draw the same positions. The generator is not
  // reseeded inside the loop, so each iteration picks at new ones.
  std::mt19937_64 random(17);
  // Positions stay one metre inside the terrain's edge: for 1M points the side is sqrt(250,000) =
  // 500 m, and x and y lie between 1 and 499.
  std::uniform_real_distribution<double> inside(1.0, side - 1.0);
  std::vector<qel::TPoint3d<double>> points(100'000);
  std::vector<double> seconds;
  std::int64_t missed = 0;
  for (auto _ : state) {
    // Drawing happens before the clock is read. Setting z back to 0 keeps a NaN of the previous
    // iteration from being counted again.
    for (auto& p : points) p = {inside(random), inside(random), 0};
    qel::RangeStackCallback progress;
    // The clock starts before the picker is constructed, so its setup counts as part of the time.
    const double start = qel::bench::CpuSeconds();
    qtrm::TriMeshHeightPicker picker(file, checker, points, false, progress);
    if (!picker.Execute()) return state.SkipWithError("the picking failed");
    seconds.push_back(qel::bench::CpuSeconds() - start);
    state.SetIterationTime(seconds.back());
    // A height that is NaN after the pick counts as missed. The count is replaced in each
    // iteration, so the note tells of the last one.
    missed = std::count_if(points.begin(), points.end(), [](const auto& p) { return std::isnan(p.z); });
  }
  std::sort(seconds.begin(), seconds.end());
  // The reported time is the median: with three iterations the index is 3 / 2 = 1, the middle of
  // the sorted values. The peer stays empty when no CGAL time was taken, and the limit of 0.6
  // applies to the 10M row alone.
  qel::bench::Report(state, {.name = "100,000 scattered heights, " + Millions(count) + " points",
                             .seconds = seconds[seconds.size() / 2],
                             .peer = input.peerSeconds > 0 ? "T" : "",
                             .peerSeconds = input.peerSeconds,
                             .limit = count == 10'000'000 ? 0.6 : 0,
                             .note = std::to_string(missed) + " missed"});
}

void ShortSection(benchmark::State& state, const qel::bench::TerrainMesh& input, std::uint64_t count) {
  qtrm::TriMeshFile file;
  if (!file.Load(input.mesh.wstring())) return state.SkipWithError("the mesh does not open");
  qpcd::SelectionFlagChecker checker;
  qel::RangeStackCallback silent;
  // The calculator and its pool live through all iterations; just the load counter is reset
  // between them.
  qtrm::CrossSectionCalculator calculator(file, checker, silent);
  qtrm::CrossSectionCollector section;
  const double c = TerrainSide(count) / 2;
  // The line passes through the centre and spans 40 m by 30 m, hence sqrt(1600 + 900) = 50 m. For
  // 1M points the centre is 250, so it runs from (230, 235) to (270, 265).
  const double line[4] = {c - 20, c - 15, c + 20, c + 15};
  std::vector<double> seconds;
  for (auto _ : state) {
    qel::RangeStackCallback progress;
    // Reset in each iteration, so that the note gives the loads of the last section and not a sum
    // over all of them.
    calculator.pool.freshLoads = 0;
    const double start = qel::bench::CpuSeconds();
    if (!calculator.Calculate(line, progress, section)) return state.SkipWithError("the section failed");
    seconds.push_back(qel::bench::CpuSeconds() - start);
    state.SetIterationTime(seconds.back());
  }
  std::sort(seconds.begin(), seconds.end());
  qtrm::TriMeshConstants figures;
  qel::bench::Report(state,
                     {.name = "50 m cross section, " + Millions(count) + " points",
                      .seconds = seconds[seconds.size() / 2],
                      .note = "reads " + std::to_string(calculator.pool.freshLoads) + " of " +
                              std::to_string(file.CalculateStatistics(figures).blockCount) + " blocks, " +
                              std::to_string(section.GetPoints().usedCount) + " points"});
}

// Each mesh is built on the first request for its size and then shared by both benchmarks, so a
// run filtered to 1M never pays for the 10M mesh. Any count other than 1,000,000 gets the 10M
// mesh: a new size needs its own branch here.
const qel::bench::TerrainMesh& Mesh(std::uint64_t count) {
  if (count == 1'000'000) {
    static const qel::bench::TerrainMesh one(1'000'000);
    return one;
  }
  static const qel::bench::TerrainMesh ten(10'000'000);
  return ten;
}

void PickHeights100k(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  PickScatteredHeights(state, Mesh(count), count);
}
void CrossSection50m(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  ShortSection(state, Mesh(count), count);
}

}  // namespace

// Manual time makes the benchmark library show the CPU seconds that the function hands to
// SetIterationTime, and leaves out the drawing of positions.
BENCHMARK(PickHeights100k)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CrossSection50m)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
