/*
 * Checks how values are sorted into equal bins and what is read back from the counts: extremes,
 * mode and percentile range. Some cases fill the bins directly through WithCounts, others go
 * through Add, and the last two cover copying, moving and refused memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/coloring/histogram.h"

namespace {

using qel::HistogramWithData;

HistogramWithData WithCounts(const std::vector<std::uint64_t>& counts, qel::TMinMax<double> range) {
  HistogramWithData h;
  h.Initialize(counts.size(), range);
  for (std::size_t i = 0; i < counts.size(); ++i) h.bins[i] = counts[i];
  // Writing the bins directly bypasses Add, so the total is summed here to match them.
  for (auto c : counts) h.total += c;
  return h;
}

TEST(Histogram, BinsClampAtBothEnds) {
  HistogramWithData h;
  ASSERT_TRUE(h.Initialize(10, {0, 10}));
  // Bins are 1 wide: 0, -5 and NaN land in bin 0, while 9.99, 10 and 1e300 land in bin 9.
  for (double v : {0.0, 9.99, 10.0, 1e300, -5.0, std::nan("")}) h.Add(v);
  EXPECT_EQ(h.bins[0], 3u);
  EXPECT_EQ(h.bins[9], 3u);
  EXPECT_EQ(h.total, 6u);

  HistogramWithData flat;
  flat.Initialize(10, {3, 3});
  flat.Add(3);
  EXPECT_EQ(flat.total, 0u);
}

TEST(Histogram, ExtremesAndMode) {
  HistogramWithData h = WithCounts({5, 0, 5}, {0, 3});
  // Bins 0 and 2 tie at 5; the first one wins.
  h.UpdateExtremes();
  EXPECT_EQ(h.smallestBin, 1);
  EXPECT_EQ(h.largestBin, 0);
  EXPECT_EQ(h.GetModeValue(), 0.0);
  // (18 - 10) / 4 = 2 per bin, so bin 2 starts at 14: the mode is a bin's lower edge.
  EXPECT_EQ(WithCounts({1, 2, 7, 1}, {10, 18}).GetModeValue(), 14.0);
  EXPECT_EQ(WithCounts({0, 0, 0}, {-4, 8}).GetModeValue(), -4.0);  // nothing counted
  EXPECT_EQ(HistogramWithData().GetModeValue(), HistogramWithData().min);
}

TEST(Histogram, PercentileRanges) {
  EXPECT_EQ(WithCounts({1, 1, 1, 1}, {0, 4}).GetPercentileRange({0.3, 0.6}), (qel::TMinMax<double>{0, 4}));
  HistogramWithData h = WithCounts({1, 8, 1}, {0, 3});
  EXPECT_EQ(h.FindPercentileBins({0.1, 0.9}), std::make_pair(0, 2));
  EXPECT_EQ(h.GetPercentileRange({0.1, 0.9}), (qel::TMinMax<double>{0, 2}));

  // Values over many bins with a few distant outliers at each end, under 1 in 255 of the total.
  HistogramWithData spread;
  spread.Initialize(2560, {-1000, 1000});
  std::mt19937 random(7);
  std::uniform_real_distribution<double> body(-10, 10);
  for (int i = 0; i < 10000; ++i) spread.Add(body(random));
  // A 255th of 10060 is about 39 values, more than the 30 outliers at each end, so both cuts fall
  // inside the body.
  for (int i = 0; i < 30; ++i) spread.Add(-990), spread.Add(995);
  EXPECT_EQ(spread.total, 10060u);
  const qel::TMinMax<double> shown = spread.GetPercentileRange({1.0 / 255, 254.0 / 255});
  EXPECT_GT(shown.min, -11);
  EXPECT_LT(shown.max, 11);
  EXPECT_LT(shown.min, -9);
  EXPECT_GT(shown.max, 9);
}

TEST(Histogram, CopiesHaveTheRangeButNoCounts) {
  HistogramWithData h = WithCounts({3, 4}, {1, 2});
  const HistogramWithData copy(h);
  EXPECT_EQ(copy.binCount, 2);
  EXPECT_EQ(copy.min, 1.0);
  EXPECT_EQ(copy.total, 0u);
  ASSERT_NE(copy.bins, nullptr);
  EXPECT_NE(copy.bins, h.bins);
  EXPECT_EQ(copy.bins[1], 0u);
  const std::uint64_t* own = h.bins;
  HistogramWithData moved(std::move(h));
  EXPECT_EQ(moved.bins, own);
  EXPECT_EQ(moved.total, 7u);
  EXPECT_EQ(h.bins, nullptr);
}

TEST(Histogram, RefusedStorageLeavesNoBins) {
  HistogramWithData h;
  ASSERT_TRUE(h.Initialize(16, {0, 1}));
  qel::platform::testing::CaptureMessageBoxes boxes;
  qel::platform::testing::PretendAvailableMemory(1000);
  // 2560 counts of 8 bytes need 20480 bytes against the 1000 on offer; the 16 earlier bins must go
  // as well.
  EXPECT_FALSE(h.Initialize(2560, {0, 1}));
  qel::platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_EQ(h.binCount, 0);
  EXPECT_EQ(h.bins, nullptr);
  h.Add(0.5);
  EXPECT_EQ(h.total, 0u);
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

}  // namespace
