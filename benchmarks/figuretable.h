#pragma once
// The one table that a benchmark run ends with: every figure beside its yardstick, the ratio of the two, the
// limit that the figure is held to and whether it is within it, and the growth of the resident memory.
//
// Each benchmark reports its figures through `Report`, which also sets the same counters on every benchmark
// (seconds, peerSeconds, ratio, limit, rssGrowthMiB, peerRssGrowthMiB, microsecondsPerPoint), so that the
// JSON output carries them too. A figure whose yardstick is another row of the table (the time per point at
// 50M against that at 10M, ours against vips) gets its ratio when the table is printed.

#include <benchmark/benchmark.h>

#include <limits>
#include <string>

namespace qel::bench {

struct Figure {
  std::string name{};  ///< What was measured, as the table names it.
  /// Our CPU seconds (user plus system), the median over the iterations; NaN takes the benchmark's own
  /// CPU time per iteration.
  double seconds = std::numeric_limits<double>::quiet_NaN();
  double points = 0;  ///< Points, records or blocks; ratios to another row then compare the time for one.
  /// The yardstick: "T" (CGAL's triangulation of the same points in the same run), another program such as
  /// "vips", or the name of another row; empty for none.
  std::string peer{};
  double peerSeconds = 0;  ///< The yardstick's seconds; found in its row when `peer` names one.
  double limit = 0;        ///< The largest ratio allowed; 0 for none.
  double growthMiB = std::numeric_limits<double>::quiet_NaN();      ///< Ours, while it ran.
  double peerGrowthMiB = std::numeric_limits<double>::quiet_NaN();  ///< The yardstick's, beside it.
  std::string note{};                                               ///< A length, a count, a share.

  /// Makes T the yardstick, when it was measured (built with CGAL).
  void AgainstT(double seconds, double growth = std::numeric_limits<double>::quiet_NaN());
};

/// Adds the figure as a row of the table. A benchmark may report several rows; the counters are those of
/// its first.
void Report(benchmark::State& state, Figure figure);

/// `value` with `digits` significant digits, for notes.
std::string Digits(double value, int digits);

/// Google benchmark's console output, then the table in Markdown once every benchmark has run.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;
};

}  // namespace qel::bench
