/*
 * Checks the queries a QpcdFile answers from its headers: point counts by qualifier, the summary,
 * block ranges of areas, height ranges and color ramps. Both tests write the standard fixture file
 * and open it. The first then replaces the header tallies in memory and compares the counts with a
 * flag test on each point, while the second also changes the file, closes it and reads the saved
 * bytes back.
 */
#include <gtest/gtest.h>

#include <random>

#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qpcd_fixture.h"

namespace qpcd {
namespace {

using test::Assemble;
using test::StandardFile;
using test::WriteFile;

TEST(QpcdQueriesTest, EstimatedCountsMatchTheFlagTestForRandomQualifiers) {
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(WriteFile(Assemble(StandardFile()), "counts.qpcd"))));
  std::mt19937_64 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  // Active points without the extra mark, counted into the header as the zoom builders count them.
  std::vector<std::uint8_t> flags(5000);
  file.Second().pointCount.fill(0);
  for (std::uint8_t& f : flags) {
    // Keeps bit 0x40 and the low four bits, and sets 0x80, so 0x10 is never set. The tallies do
    // not separate points with that mark, and exact equality below relies on its absence.
    f = static_cast<std::uint8_t>((byte(random) & 0x4F) | 0x80);
    ++file.Second().pointCount[PointCountAll];
    // A flag of 0x85 adds to the total and to kind 5, while 0xC5 adds to the total alone. The
    // special points are thus the total less the sum of the kinds.
    if (!(f & 0x40)) ++file.Second().pointCount[f & 0x0F];
  }
  for (int trial = 0; trial < 200; ++trial) {
    // Every seventh trial sets the second member to 2, which accepts no kind whatever the mask
    // holds.
    const ActivePointQualifier q{static_cast<std::uint8_t>(byte(random) & 1),
                                 static_cast<std::uint8_t>(trial % 7 == 0 ? 2 : byte(random) & 1),
                                 static_cast<std::uint8_t>(byte(random) & 1),
                                 static_cast<std::uint16_t>(byte(random) | (byte(random) << 8))};
    std::uint64_t expected = 0;
    for (std::uint8_t f : flags) expected += q.Accepts(f) ? 1 : 0;
    EXPECT_EQ(file.CountPointsByFlags(q), expected) << trial;
  }
  // More kinds counted than points: the special share is 0, not a wrapped number.
  file.Second().pointCount[PointCountAll] = 1;
  // The kinds sum to at most 5000, so a result below 6000 shows that nothing wrapped.
  EXPECT_LT(file.CountPointsByFlags(AllActiveQualifier), 6000u);
}

TEST(QpcdQueriesTest, SummaryAreasHeightRangesAndRamps) {
  QpcdFile file;
  const auto path = WriteFile(Assemble(StandardFile()), "queries.qpcd");
  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  QpcdFileInfo info;
  file.GetInfo(info);
  EXPECT_EQ(info.pointCount, 6u);
  EXPECT_EQ(info.nonEmptyBlocks, 3u);
  EXPECT_EQ(info.baseGrid, (qel::TPoint2d<int>{3, 3}));
  EXPECT_EQ(info.blockMeters, 4.0);
  EXPECT_EQ(info.range.max.z, 9.0);
  EXPECT_EQ(info.timeStamps[1], 1700000100);
  EXPECT_EQ(file.CountExistingBlocks(0), 3);
  EXPECT_EQ(file.CountExistingBlocks(5), 0);

  // Areas to detail-block ranges, both ends inclusive and clamped.
  qel::TMinMax2d<int> r;
  ASSERT_TRUE(file.GetBlockRangeOfArea({{500000, 4000000}, {500003, 4000003}}, r));
  EXPECT_EQ(r, (qel::TMinMax2d<int>{{0, 0}, {1, 1}}));  // the right edge lies on a border
  // An area far to the west still succeeds, clamped to column 0. Only the reversed area below,
  // whose minimum x exceeds its maximum, is refused.
  ASSERT_TRUE(file.GetBlockRangeOfArea({{400000, 4000000}, {400001, 4000001}}, r));
  EXPECT_EQ(r.max.x, 0);
  EXPECT_FALSE(file.GetBlockRangeOfArea({{500009, 4000000}, {500001, 4000001}}, r));

  EXPECT_FALSE(file.SetBlockHeightRange(2, {0, 0}, {1, 2}, 0, false));
  EXPECT_TRUE(file.SetBlockHeightRange(0, {1, 1}, {1, 2}, 1, true));
  // The call with 1 succeeded, yet its minimum of 1 did not go into this field.
  EXPECT_EQ(file.Header(0, {1, 1}).heightRangeMin, 3.0f);
  EXPECT_TRUE(file.SetBlockHeightRange(0, {1, 1}, {-1, 20}, 2, true));
  EXPECT_TRUE(file.SetBlockHeightRange(0, {1, 1}, {-2, 30}, 0, true));
  file.Close();
  test::Bytes saved{qel::test::ReadFile(path)};
  const std::size_t h = test::BlockHeaderAt(StandardFile(), 0, 1, 1);
  // The minimum from the call with 2 and the maximum from the later call with 0 lie at separate
  // offsets, so the later call left the earlier value alone.
  EXPECT_EQ(saved.Get<float>(h + 12), -1.0f);
  EXPECT_EQ(saved.Get<float>(h + 28), 30.0f);

  ASSERT_TRUE(file.Open(qel::test::Wide(path)));
  EXPECT_EQ(file.GetColorRamp(-2).stops[file.GetColorRamp(-2).stops.GetCount() - 1].position, 90.0);
  EXPECT_TRUE(file.SetColorRamp(-1, qel::ColorRamp({0.0, 5.0}, qel::ColorRampMode::Monochrome)));
  EXPECT_FALSE(file.SetColorRamp(0, qel::ColorRamp()));  // no user-struct field
  EXPECT_FALSE(file.ShowsMarkedPoints());

  // The selection's block sum, thinned by the qualifier's share of the whole file.
  SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, SelectValue::Inside));
  // Set before counting, because the count takes the qualifier from the checker.
  checker.qualifier = AllActiveQualifier;
  EXPECT_EQ(file.CountPointsInSelection(0, checker), 6u);
}

}  // namespace
}  // namespace qpcd
