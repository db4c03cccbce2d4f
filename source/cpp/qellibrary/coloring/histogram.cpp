/*
 * Evaluates counted values: the fullest bin and a range between two percentiles. The extremes are
 * searched only when asked for and then remembered, so that a run of Add calls costs no scans. The
 * owning class supplies the counters and has to keep its storage, the bins pointer and the bin
 * count in step whenever one of them changes.
 */
#include "qellibrary/coloring/histogram.h"

#include <algorithm>

namespace qel {

void Histogram::Clear() {
  if (bins) std::fill_n(bins, binCount, std::uint64_t{0});
  extremesValid = 0;
  smallestBin = std::numeric_limits<std::int32_t>::max();
  largestBin = std::numeric_limits<std::int32_t>::min();
  smallestCount = std::numeric_limits<std::uint64_t>::max();
  largestCount = 0;
  total = 0;
}

void Histogram::UpdateExtremes() {
  if (!bins || extremesValid) return;
  smallestBin = std::numeric_limits<std::int32_t>::max();
  largestBin = std::numeric_limits<std::int32_t>::min();
  smallestCount = std::numeric_limits<std::uint64_t>::max();
  largestCount = 0;
  // With all counters at 0 no bin exceeds the starting count of 0, so largestBin stays negative;
  // GetModeValue relies on that.
  for (std::int64_t i = 0; i < binCount; ++i) {
    if (bins[i] < smallestCount) smallestCount = bins[i], smallestBin = static_cast<std::int32_t>(i);
    if (bins[i] > largestCount) largestCount = bins[i], largestBin = static_cast<std::int32_t>(i);
  }
  extremesValid = 1;
}

double Histogram::GetModeValue() {
  UpdateExtremes();
  // Without counts there is no fullest bin.
  if (!bins || largestBin < 0) return min;
  // With 10 bins over 0..50, a fullest bin of 3 gives 15.
  return min + static_cast<double>(largestBin) / static_cast<double>(binCount) * (max - min);
}

// Counts of 1, 4, 4, 1 with fractions 0.2 and 0.8 give bins 1 and 2: the share from below goes
// 0.1, 0.5 and so does the share from above. With a total of 0 the shares are NaN, which reaches
// no limit, and both answers stay -1.
std::pair<std::int32_t, std::int32_t> Histogram::FindPercentileBins(
    std::pair<double, double> fractions) const {
  std::pair<std::int32_t, std::int32_t> found{-1, -1};
  if (!bins) return found;
  const double all = static_cast<double>(total);
  double share = 0;
  for (std::int64_t i = 0; i < binCount; ++i) {
    share += static_cast<double>(bins[i]) / all;
    if (share >= fractions.first) {
      found.first = static_cast<std::int32_t>(i);
      break;
    }
  }
  share = 0;
  for (std::int64_t i = binCount - 1; i >= 1; --i) {
    share += static_cast<double>(bins[i]) / all;
    if (share >= 1 - fractions.second) {
      found.second = static_cast<std::int32_t>(i);
      break;
    }
  }
  return found;
}

TMinMax<double> Histogram::GetPercentileRange(std::pair<double, double> fractions) {
  UpdateExtremes();
  if (largestCount == smallestCount) return {min, max};
  const auto [low, high] = FindPercentileBins(fractions);
  // Two answers of -1, as without counters, end here too. In the example of counts 1, 4, 4, 1 over
  // 0..40, bins 1 and 2 pass and give 10..20.
  if (low >= high) return {min, max};
  // The lower edge of a bin, computed as the mode value computes it, so that equal bins give equal values.
  auto edge = [&](std::int32_t bin) {
    return min + static_cast<double>(bin) / static_cast<double>(binCount) * (max - min);
  };
  return {low == -1 ? min : edge(low), high == -1 ? max : edge(high)};
}

// NOLINTNEXTLINE(bugprone-copy-constructor-init): a copy takes the range and bin count alone, not the counts.
HistogramWithData::HistogramWithData(const HistogramWithData& other) : Histogram() { *this = other; }

HistogramWithData& HistogramWithData::operator=(const HistogramWithData& other) {
  if (this == &other) return *this;
  Initialize(static_cast<std::uint64_t>(other.binCount), {other.min, other.max});
  return *this;
}

HistogramWithData::HistogramWithData(HistogramWithData&& other) noexcept { *this = std::move(other); }

HistogramWithData& HistogramWithData::operator=(HistogramWithData&& other) noexcept {
  if (this == &other) return *this;
  static_cast<Histogram&>(*this) = other;
  storage = std::move(other.storage);
  // The pointer copied with the base fields is taken afresh from the storage that this object now
  // owns.
  bins = storage.IsEmpty() ? nullptr : storage.Data();
  // Otherwise the source would keep pointing at counters that it has given away.
  other.Histogram::operator=(Histogram{});
  return *this;
}

bool HistogramWithData::Initialize(std::uint64_t count, const TMinMax<double>& range) {
  min = range.min;
  max = range.max;
  if (count != 0) {
    // The array takes a signed count, so a larger one is refused before the cast could turn it
    // negative.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        !storage.Create(static_cast<std::int64_t>(count))) {
      // The bin count must never claim storage that is not there.
      storage.Free();
      binCount = 0;
      bins = nullptr;
      Clear();
      return false;
    }
    binCount = static_cast<std::int64_t>(count);
    bins = storage.Data();
  }
  // This has to follow the new pointer and bin count, because Clear zeroes the counters through
  // them.
  Clear();
  return true;
}

// The base fields are emptied along with the storage, so bins is null and Add ignores values until
// Initialize provides counters again.
void HistogramWithData::Reset() {
  storage.Free();
  static_cast<Histogram&>(*this) = Histogram{};
}

}  // namespace qel
