#pragma once
// Counting histograms over a value range: a display range that ignores outliers, and the most frequent value.
//
//   HistogramWithData h;
//   h.Initialize(2560, {zMin, zMax});
//   for (double z : heights) h.Add(z);
//   TMinMax<double> shown = h.GetPercentileRange({1.0 / 255, 254.0 / 255});

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"

namespace qel {

/// The counting part. It works on counters that it does not own; `total` is always their sum.
struct Histogram {
  std::int64_t binCount = 0;
  double min = std::numeric_limits<double>::max();
  double max = std::numeric_limits<double>::lowest();
  /// Whether the four extreme fields describe the current counters; any change of a counter clears it.
  std::uint8_t extremesValid = 0;
  std::uint64_t smallestCount = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t largestCount = 0;
  std::int32_t smallestBin = std::numeric_limits<std::int32_t>::max();
  std::int32_t largestBin = std::numeric_limits<std::int32_t>::min();
  std::uint64_t* bins = nullptr;
  std::uint64_t total = 0;

  /// Every counter and the total to 0, the extremes unknown; the range and bin count stay.
  void Clear();
  /// Counts a value in its bin; values beyond the range count in the end bins, a NaN in bin 0. Ignored
  /// without counters or when the range has no width.
  void Add(double value) {
    const double width = max - min;
    if (!bins || !(width > 0)) return;
    double bin = std::floor((value - min) * static_cast<double>(binCount) / width);
    // Clamped as a double: far-out values and NaN would not survive the conversion to an integer.
    if (!(bin >= 0)) bin = 0;
    if (bin > static_cast<double>(binCount - 1)) bin = static_cast<double>(binCount - 1);
    ++bins[static_cast<std::int64_t>(bin)];
    ++total;
    extremesValid = 0;
  }
  /// Finds the emptiest and the fullest bin (the lower one of equals) unless they are known.
  void UpdateExtremes();
  /// The lower edge of the fullest bin; `min` when nothing is counted.
  double GetModeValue();
  /// (low bin, high bin) where the cumulative share from below reaches `fractions.first` and the share from
  /// above reaches 1 - `fractions.second`; -1 where none does. Bin 0 is never the high bin.
  std::pair<std::int32_t, std::int32_t> FindPercentileBins(std::pair<double, double> fractions) const;
  /// The range between the two percentiles; it ends at the lower edge of the high bin. The whole range when
  /// all bins are equal or the percentiles do not separate.
  TMinMax<double> GetPercentileRange(std::pair<double, double> fractions);
};

/// A histogram that keeps its counters in an array of its own, as user-struct headers store them.
class HistogramWithData : public Histogram {
 public:
  Array<std::uint64_t> storage;

  HistogramWithData() = default;
  /// A copy has the source's range and bin count, and no counts.
  HistogramWithData(const HistogramWithData& other);
  HistogramWithData& operator=(const HistogramWithData& other);
  /// A move keeps the counts.
  HistogramWithData(HistogramWithData&& other) noexcept;
  HistogramWithData& operator=(HistogramWithData&& other) noexcept;
  ~HistogramWithData() { Reset(); }

  /// `count` cleared bins over `range`. A count of 0 changes only the range; a refused allocation leaves no
  /// bins and a bin count of 0, and gives false.
  bool Initialize(std::uint64_t count, const TMinMax<double>& range);
  /// No bins, every field empty.
  void Reset();
};

}  // namespace qel
