// The benchmarks' entry: Google benchmark's own output as each benchmark ends, then one table of every
// figure.

#include <benchmark/benchmark.h>

#include "figuretable.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  qel::bench::TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
