// Appending records one at a time, and sorting a block's points into separator cells. Each row is Google
// benchmark's CPU time per iteration; the time per record at 10M is compared with that at 1M.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "figuretable.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/array/blockseparator.h"
#include "qellibrary/geometry/point.h"

namespace {

struct ColoredPoint {
  double x = 0, y = 0, z = 0;
  std::uint32_t color = 0, flags = 0;
};

std::string Millions(std::int64_t count) { return std::to_string(count / 1'000'000) + "M"; }

// Time per record stays flat as the count grows tenfold: appending is amortised constant.
void AppendRecords(benchmark::State& state) {
  const auto count = state.range(0);
  for (auto _ : state) {
    qel::ArrayBuffer<ColoredPoint> buffer;
    for (std::int64_t i = 0; i < count; ++i) buffer.Emplace({double(i), 0, 0, 1, 0});
    benchmark::DoNotOptimize(buffer.Data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  qel::bench::Report(state, {.name = "Append " + Millions(count) + " records",
                             .points = static_cast<double>(count),
                             .peer = count > 1'000'000 ? "Append 1M records" : ""});
}
BENCHMARK(AppendRecords)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// The same appends into std::vector, for scale.
void AppendRecordsToVector(benchmark::State& state) {
  const auto count = state.range(0);
  for (auto _ : state) {
    std::vector<ColoredPoint> buffer;
    for (std::int64_t i = 0; i < count; ++i) buffer.push_back({double(i), 0, 0, 1, 0});
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
  qel::bench::Report(state, {.name = "Append " + Millions(count) + " records to std::vector",
                             .points = static_cast<double>(count),
                             .peer = "Append " + Millions(count) + " records"});
}
BENCHMARK(AppendRecordsToVector)->Arg(1'000'000)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

void DistributeBlock(benchmark::State& state) {
  const auto side = static_cast<std::int32_t>(state.range(0));
  qel::ArrayBuffer<ColoredPoint> points;
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> inside(0, 100);
  for (int i = 0; i < 200'000; ++i) points.Emplace({500000 + inside(random), 4000000 + inside(random), 0});
  qel::TBlockSeparator<ColoredPoint> separator;
  separator.Create(side);
  for (auto _ : state) {
    separator.Distribute(points, {500000, 4000000}, 100);
    benchmark::DoNotOptimize(separator.GetDistributedCount());
  }
  state.SetItemsProcessed(state.iterations() * points.GetCount());
  qel::bench::Report(state, {.name = "200,000 points into " + std::to_string(side) + "² separator cells"});
}
BENCHMARK(DistributeBlock)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace
