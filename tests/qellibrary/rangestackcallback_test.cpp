#include "qellibrary/rangestackcallback/rangestackcallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace qel {
namespace {

struct Call {
  std::uint64_t code;
  std::int64_t id;
  std::uint32_t current, total;
  double fraction, rangeStart, rangeSize;
};

// The host side: records every call and answers with `answer`.
std::vector<Call> calls;
std::uint32_t answer = 1;
std::uint32_t Host(std::uint64_t code, std::int64_t id, std::uint32_t current, std::uint32_t total,
                   double fraction, double rangeStart, double rangeSize) {
  calls.push_back({code, id, current, total, fraction, rangeStart, rangeSize});
  return answer;
}

class ProgressRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgressDefaults();
    calls.clear();
    answer = 1;
  }
};

TEST_F(ProgressRecord, NestedRangesAndPopsDownToTheBase) {
  RangeStackCallback progress(Host);
  progress.PushRange(0.5, 0.5);
  progress.PushRange(0.2, 0.5);
  EXPECT_DOUBLE_EQ(progress.stack.Top().start, 0.6);
  EXPECT_DOUBLE_EQ(progress.stack.Top().size, 0.25);
  for (int i = 0; i < 3; ++i) progress.stack.Pop();  // the third pop finds only the base range
  EXPECT_EQ(progress.stack.Top().start, 0.0);
  EXPECT_EQ(progress.stack.Top().size, 1.0);
  EXPECT_EQ(progress.stack.Depth(), 1u);

  {
    ScopedProgressRange outer(progress, 0.25, 0.5);
    ScopedProgressRange inner(&progress, TMinMax<double>{0.5, 0.5});
    ScopedProgressRange none(nullptr, 0.0, 0.1);
    ASSERT_TRUE(progress.Report(1, 2));
  }
  EXPECT_EQ(progress.stack.Depth(), 1u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_DOUBLE_EQ(calls[0].rangeStart, 0.5);
  EXPECT_DOUBLE_EQ(calls[0].rangeSize, 0.25);
}

TEST_F(ProgressRecord, ReportsFractionsCodesAndCancel) {
  RangeStackCallback progress(Host);
  progress.SetStage(16);
  progress.id = 3;
  struct Case {
    std::int64_t current, total;
    double fraction;
  };
  const Case cases[] = {{5, 0, 0.0}, {7, 5, 1.0}, {-1, 4, 0.0}, {1, 4, 0.25}};
  for (const Case& c : cases) {
    calls.clear();
    EXPECT_TRUE(progress.Report(c.current, c.total));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].fraction, c.fraction) << c.current << "/" << c.total;
    EXPECT_EQ(calls[0].code, 16u | 2u);
    EXPECT_EQ(calls[0].id, 3);
  }
  // Only the cancel value cancels.
  for (std::uint32_t a : {0u, 1u, 7u, 0xffffffffu}) {
    answer = a;
    EXPECT_EQ(progress.Report(1, 2), a != 0) << a;
    EXPECT_EQ(progress.SendQuery(64), a != 0) << a;
  }
  calls.clear();
  answer = 0;
  progress.SendStage(256);  // a message: the answer is not looked at
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 256u | 1u);
  EXPECT_EQ(calls[0].id, -1);
  EXPECT_EQ(calls[0].rangeSize, 0.0);
}

TEST_F(ProgressRecord, StageDoneKeepsTheStageForTheNoStageValue) {
  RangeStackCallback progress(Host);
  ASSERT_TRUE(progress.ReportStageDone(0));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].current, 1u);
  EXPECT_EQ(calls[0].total, 1u);
  EXPECT_EQ(calls[0].fraction, 1.0);
  EXPECT_EQ(calls[0].code, 2u);

  progress.SetStage(32);
  progress.Report(3, 9);
  calls.clear();
  progress.ReportStageDone();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].code, 32u | 2u);
  EXPECT_EQ(calls[0].current, 9u);
  EXPECT_EQ(calls[0].total, 9u);
}

TEST_F(ProgressRecord, BlockReportsThinWideGrids) {
  auto reported = [](std::int32_t rows, std::int32_t columns) {
    calls.clear();
    RangeStackCallback progress(Host);
    std::vector<TPoint2d<std::int32_t>> cells;
    for (std::int32_t i = 0; i < rows; ++i)
      for (std::int32_t j = 0; j < columns; ++j) {
        const std::size_t before = calls.size();
        EXPECT_TRUE(progress.ReportBlock({i, j}, {rows, columns}));
        if (calls.size() > before) cells.push_back({i, j});
      }
    return cells;
  };
  EXPECT_EQ(reported(3, 20).size(), 60u);
  const auto wide = reported(3, 30);
  const std::vector<TPoint2d<std::int32_t>> expected{{0, 0}, {1, 0}, {2, 0}, {2, 29}};
  EXPECT_EQ(wide, expected);
  EXPECT_EQ(calls.back().current, 89u);
  EXPECT_EQ(calls.back().total, 90u);
  EXPECT_DOUBLE_EQ(calls.back().fraction, 89.0 / 90.0);
}

// A walk as the block walks run one: each block's work reports inside the block's share, then the block is
// reported done. The whole never goes back and ends at 1, on narrow and on thinned wide grids.
TEST_F(ProgressRecord, BlockSharesKeepAWalkGoingForward) {
  for (const TPoint2d<std::int32_t> grid : {TPoint2d<std::int32_t>{1, 1}, {3, 4}, {2, 30}}) {
    SCOPED_TRACE(testing::Message() << grid.x << " x " << grid.y);
    calls.clear();
    RangeStackCallback progress(Host);
    progress.PushRange(0.2, 0.5);
    progress.ReportBlock({0, 0}, grid);
    for (std::int32_t i = 0; i < grid.x; ++i)
      for (std::int32_t j = 0; j < grid.y; ++j) {
        {
          ScopedProgressRange share(progress, BlockShare({i, j}, grid));
          for (int k = 0; k <= 4; ++k) EXPECT_TRUE(progress.Report(k, 4));
        }
        EXPECT_TRUE(progress.ReportBlockDone({i, j}, grid));
      }
    double highest = 0;
    for (const Call& c : calls) {
      const double whole = c.rangeStart + c.fraction * c.rangeSize;
      EXPECT_GE(whole, highest - 1e-15);
      highest = std::max(highest, whole);
    }
    EXPECT_EQ(calls.back().current, calls.back().total);
    EXPECT_DOUBLE_EQ(calls.back().rangeStart + calls.back().fraction * calls.back().rangeSize, 0.7);
  }
  EXPECT_EQ(BlockShare({1, 2}, {3, 4}).min, 6.0 / 12);
  EXPECT_EQ(BlockShare({1, 2}, {3, 4}).max, 1.0 / 12);
}

// The whole as a host computes it from a report.
double Whole(const Call& c) { return c.rangeStart + c.fraction * c.rangeSize; }

// Equal parts, each with a nested half, as the operations split their work: the end of the last part rounds
// short of 1 for many counts of parts (5/6 + 1/6 is 0.9999999999999999), and the start of a part can round
// below the end of the one before it. The host sees a whole that never goes back and ends at exactly 1.
TEST_F(ProgressRecord, TheWholeNeverGoesBackAndEndsAtExactlyOne) {
  for (int parts = 1; parts <= 60; ++parts) {
    SCOPED_TRACE(testing::Message() << parts << " parts");
    calls.clear();
    RangeStackCallback progress(Host);
    for (int k = 0; k < parts; ++k) {
      const ScopedProgressRange part(progress, EqualShare(k, parts));
      for (const double start : {0.0, 0.5}) {
        const ScopedProgressRange half(progress, start, 0.5);
        progress.Report(0, 3);
        progress.Report(3, 3);
      }
    }
    std::vector<double> wholes;
    for (const Call& c : calls) wholes.push_back(Whole(c));
    EXPECT_TRUE(std::is_sorted(wholes.begin(), wholes.end()));
    EXPECT_EQ(wholes.back(), 1.0);
    EXPECT_EQ(calls.back().fraction, 1.0);
  }
}

// A step that reports over a part an earlier step already covered holds the host's bar where it was, with
// the counters and fraction of its own; a step that counts nothing is 0 of 1, never of 0.
TEST_F(ProgressRecord, AStepBehindTheBarHoldsItAndNoTotalIsZero) {
  RangeStackCallback progress(Host);
  {
    const ScopedProgressRange first(progress, 0.0, 0.6);
    progress.Report(4, 4);
  }
  {
    const ScopedProgressRange again(progress, 0.2, 0.8);
    progress.Report(1, 4);
    progress.Report(0, 0);
    progress.Report(4, 4);
  }
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_DOUBLE_EQ(Whole(calls[0]), 0.6);
  EXPECT_EQ(calls[1].fraction, 0.25);
  EXPECT_EQ(calls[1].current, 1u);
  EXPECT_EQ(Whole(calls[1]), Whole(calls[0]));
  EXPECT_EQ(calls[2].current, 0u);
  EXPECT_EQ(calls[2].total, 1u);
  EXPECT_EQ(calls[2].fraction, 0.0);
  EXPECT_EQ(Whole(calls[3]), 1.0);
  EXPECT_EQ(progress.total, 4);  // the record keeps what the step reported

  calls.clear();
  RangeStackCallback blocks(Host);
  blocks.ReportBlock({0, 0}, {0, 0});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].total, 1u);
}

TEST_F(ProgressRecord, WithoutCallbackEverythingSucceedsSilently) {
  RangeStackCallback progress;
  EXPECT_TRUE(progress.Report(1, 0));
  EXPECT_TRUE(progress.ReportBlock({0, 0}, {1, 1}));
  EXPECT_TRUE(progress.ReportStageDone(4));
  EXPECT_TRUE(progress.SendQuery(8));
  progress.SendStage(1);
  EXPECT_EQ(progress.current, 0);
}

TEST_F(ProgressRecord, RecordsCopyTheLibraryDefaults) {
  CurrentProgressDefaults().cancelValue = 5;
  CurrentProgressDefaults().progressBits = 4;
  RangeStackCallback changed(Host);
  answer = 5;
  EXPECT_FALSE(changed.Report(0, 1));
  EXPECT_EQ(calls.back().code, 4u);
  ResetProgressDefaults();
  RangeStackCallback reset(Host);
  EXPECT_EQ(reset.cancelValue, 0u);
  EXPECT_EQ(reset.queryBits, 8u);
  EXPECT_EQ(reset.messageBits, 1u);
  EXPECT_EQ(reset.id, -1);
  EXPECT_EQ(reset.total, 1);
}

TEST_F(ProgressRecord, RangeArraysHoldStartAndSize) {
  const double w[] = {0.2, 0.3, 0.5};
  const Array<TMinMax<double>> ranges = MakeRangeArray(Array<double>(w, 3));
  ASSERT_EQ(ranges.GetCount(), 3);
  const double expected[3][2] = {{0, 0.2}, {0.2, 0.3}, {0.5, 0.5}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(ranges[i].min, expected[i][0]);
    EXPECT_DOUBLE_EQ(ranges[i].max, expected[i][1]);
  }
  EXPECT_TRUE(MakeRangeArray(Array<double>()).IsEmpty());

  RangeStackCallback progress(Host);
  ScopedProgressRange last(progress, ranges[2]);
  EXPECT_DOUBLE_EQ(progress.stack.Top().start, 0.5);
  EXPECT_DOUBLE_EQ(progress.stack.Top().size, 0.5);
}

}  // namespace
}  // namespace qel
