/*
 * Checks PointCountInBlocksCalculator::Execute, which reads raw coordinate pairs, keeps those in
 * an existing block and in the selection, and writes them grouped by block, with a count and a
 * byte offset for each block. The first test works out the same result by brute force from one
 * random list and compares record by record. CountFile calculates the block grid in memory, so
 * only the point lists touch the disk.
 */
#include "qelpcllib/service/functions/pointcounts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"
#include "qpcd_fixture.h"

namespace qpcd {
namespace {

class CountFile : public QpcdFile {
 public:
  CountFile() {
    header_.second.SetDefaults();
    EXPECT_TRUE(CalculateHeaders(*this, {{500000.5, 4000000.5}, {500009.5, 4000009.5}}, 1.0 / 128, {}, {}));
    blocks_.ForEach([](int, BlockIndex b, BlockHeader& h) {
      // Block (1, 2) is one of these. It lies inside the polygon used below, so its points must be
      // dropped for the missing block alone.
      if ((b.x + b.y) % 4 == 3) return;  // some blocks are missing
      h.dataPos = 100;
      h.length = 1;
    });
    DeriveValues();
  }
};

// Written and read back as raw memory, so it must stay two doubles, 16 bytes without padding.
struct XY {
  double x, y;
};

std::filesystem::path WriteList(const std::vector<XY>& list, std::size_t extraBytes = 0) {
  std::string bytes(reinterpret_cast<const char*>(list.data()), list.size() * sizeof(XY));
  bytes.append(extraBytes, '\x7');
  test::Bytes b{bytes};
  return test::WriteFile(b, "list.bin");
}

TEST(PointCountsTest, GroupedListIsAStableSortOfTheAcceptedRecordsByBlock) {
  CountFile file;
  SelectionFlagChecker selection;
  const qel::TPoint2d<double> corners[4] = {
      {500000, 4000000}, {500000, 4000008}, {500008, 4000008}, {500008, 4000000}};
  ASSERT_TRUE(selection.SelectRange(ShapeKind::XyPolygon, qel::Array<qel::TPoint2d<double>>(corners, 4), 0,
                                    file, false, 1, {}));
  std::mt19937_64 random(3);
  // The span goes one metre past the 10 m grid on each side, so the list also holds points outside
  // it.
  std::uniform_real_distribution<double> coordinate(-1, 11);
  std::vector<XY> list(30000);
  for (XY& p : list) p = {500000 + coordinate(random), 4000000 + coordinate(random)};
  const auto input = WriteList(list, 9);  // a trailing part shorter than a record is ignored
  const auto output = qel::test::TempDir() / "grouped.bin";

  int reports = 0;
  // The callback captures nothing and reaches the local count through this static pointer. The
  // assignment is a separate statement because a static initializer runs only once, and a repeated
  // run would keep the address of a dead local.
  static int* counter = nullptr;
  counter = &reports;
  qel::RangeStackCallback progress([](std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t total, double,
                                      double, double) -> std::uint32_t {
    ++*counter;
    return total == 0 ? 0u : 1u;
  });
  qel::Array2dEmul<PointCountInBlocksCalculator::BlockHeader> blocks;
  ASSERT_TRUE(PointCountInBlocksCalculator::Execute(qel::test::Wide(input), qel::test::Wide(output), file,
                                                    selection, blocks, progress));

  // Brute force: accepted records, stably sorted by block (x outer, y inner).
  struct Keyed {
    qel::TPoint2d<int> b;
    XY p;
  };
  std::vector<Keyed> expected;
  for (const XY& p : list) {
    const BlockIndex b = file.GetBlockIndex(0, {p.x, p.y});
    if (!file.BlockExists(0, b)) continue;
    // Mirrors the polygon test at its edges: x includes the lower bound and y the upper. A point
    // at (500000, 4000008) counts, one at (500008, 4000000) does not.
    if (!(p.x >= 500000 && p.x < 500008 && p.y > 4000000 && p.y <= 4000008)) continue;
    expected.push_back({b, p});
  }
  // Stability matters, since records of one block must keep their input order for the comparison
  // by position below.
  std::stable_sort(expected.begin(), expected.end(), [](const Keyed& a, const Keyed& b) {
    return a.b.x != b.b.x ? a.b.x < b.b.x : a.b.y < b.b.y;
  });
  const std::string bytes = qel::test::ReadFile(output);
  ASSERT_EQ(bytes.size(), expected.size() * 16);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    XY got;
    std::memcpy(&got, bytes.data() + 16 * i, 16);
    ASSERT_EQ(got.x, expected[i].p.x) << i;
    ASSERT_EQ(got.y, expected[i].p.y) << i;
  }
  // Offsets follow the output order, x outer and y inner; the table itself is row-major.
  std::uint64_t sum = 0;
  const qel::TPoint2d<int> grid = file.GetZoomSizes()[0];
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      // In a grid 10 wide, block (2, 3) is entry 32, yet its offset follows all of columns 0 and 1
      // and rows 0 to 2 of column 2.
      const auto& h = blocks[y * grid.x + x];
      // An empty block still carries the running offset, with a count of 0.
      EXPECT_EQ(h.offset, sum * 16);
      sum += h.count;
    }
  EXPECT_EQ(sum, expected.size());
  // One report per 10000 accepted records, rounded down. About a third of the 30000 pass (48 of
  // 144 square metres), so the quotient is 0 or 1, depending on the list drawn.
  EXPECT_EQ(reports, static_cast<int>(expected.size() / 10000));
}

TEST(PointCountsTest, EmptyListsAndMissingFiles) {
  CountFile file;
  SelectionFlagChecker selection;
  qel::RangeStackCallback progress;
  qel::Array2dEmul<PointCountInBlocksCalculator::BlockHeader> blocks;
  const auto output = qel::test::TempDir() / "empty-out.bin";
  ASSERT_TRUE(PointCountInBlocksCalculator::Execute(qel::test::Wide(WriteList({})), qel::test::Wide(output),
                                                    file, selection, blocks, progress));
  EXPECT_TRUE(qel::test::ReadFile(output).empty());
  for (const auto& h : blocks) EXPECT_EQ(h.count + h.offset, 0u);
  // An input that cannot be opened is a failure, unlike the empty list above, which succeeds with
  // an empty output.
  EXPECT_FALSE(PointCountInBlocksCalculator::Execute(qel::test::Wide(qel::test::TempDir() / "none.bin"),
                                                     qel::test::Wide(output), file, selection, blocks,
                                                     progress));
}

}  // namespace
}  // namespace qpcd
