#include "qelpcllib/service/dataloaderssavers/dataloader/formats/qpcd/dataloader_qpcd.h"

#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"

#include <gtest/gtest.h>

#include "qpcd_fixture.h"

namespace qpcd {
namespace {

using test::Assemble;
using test::Bytes;
using test::StandardFile;
using test::TestFile;
using test::WriteFile;

constexpr std::uint64_t kAllParts = 7;

std::vector<ColoredPoint> ReadAll(DataLoader_Qpcd& reader) {
  std::vector<ColoredPoint> points;
  while (!reader.IsEof()) {
    ColoredPoint p;
    if (reader.LoadPoint(p)) points.push_back(p);
  }
  return points;
}

TEST(QpcdPointSourceTest, DeliversStoredPointsInBlockIdOrderFilteredByTheQualifier) {
  TestFile plan = StandardFile();
  std::swap(plan.detail[0], plan.detail[2]);  // the data lies out of ID order; reading follows the IDs
  const auto path = WriteFile(Assemble(plan), "source.qpcd");
  qel::UserStruct fields;
  DataLoader_Qpcd all(&fields, kAllActivePoints);
  ASSERT_TRUE(all.OpenFile(qel::test::Wide(path), kAllParts));
  const std::vector<ColoredPoint> points = ReadAll(all);
  // Block (0, 0) first although its data lies last; the inactive point of block (2, 2) is refused.
  ASSERT_EQ(points.size(), 5u);
  EXPECT_EQ(points[0].x, 500000.5);
  EXPECT_EQ(points[1].flags, 0x85);  // stored flag bytes are kept
  EXPECT_EQ(points[2].x, 500004.5);
  EXPECT_EQ(points[4].x, 500006.5);
  EXPECT_EQ(points[4].blue, 30);
  EXPECT_FALSE(all.HasReadError());
  // Header counts: 7 + 5 classified, 3 inactive of 6: no range from the header; the count is an estimate.
  qel::TMinMax2d<double> range;
  EXPECT_FALSE(all.GetRangeFromHeader(range));
  // More classified and inactive points than the total: the special share is 0, not a wrapped count.
  EXPECT_EQ(all.GetPointCount(), 12);

  // Without a second header every point counts as active without a kind: the header's range is exact.
  TestFile plain = StandardFile();
  plain.flags = 0x20;
  DataLoader_Qpcd counted(&fields, kAllActivePoints);
  ASSERT_TRUE(counted.OpenFile(qel::test::Wide(WriteFile(Assemble(plain), "plain.qpcd")), kAllParts));
  EXPECT_EQ(counted.GetPointCount(), 6);
  ASSERT_TRUE(counted.GetRangeFromHeader(range));
  EXPECT_EQ(range.min, (qel::TPoint2d<double>{500000, 4000000}));

  DataLoader_Qpcd special(&fields, {1, 0, 1, 0xFFFF});
  ASSERT_TRUE(special.OpenFile(qel::test::Wide(path), kAllParts));
  for (const ColoredPoint& p : ReadAll(special)) EXPECT_EQ(p.flags & 0xC0, 0xC0);
}

TEST(QpcdPointSourceTest, PointsAreCarriedBackByTheInverseMatrixAndDamageEndsTheReading) {
  TestFile plan = StandardFile();
  plan.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 2000, 0, 1};
  Bytes bytes = Assemble(plan);
  const auto path = WriteFile(bytes, "moved.qpcd");
  qel::UserStruct fields;
  DataLoader_Qpcd reader(&fields, kAllActivePoints);
  ASSERT_TRUE(reader.OpenFile(qel::test::Wide(path), kAllParts));
  qel::TMinMax2d<double> range;
  EXPECT_FALSE(reader.GetRangeFromHeader(range));
  ColoredPoint p;
  ASSERT_TRUE(reader.LoadPoint(p));
  EXPECT_EQ(p.x, 500000.5 - 1000);
  EXPECT_EQ(p.y, 4000000.5 - 2000);

  // A file cut inside its second block: the first block's points come, then the reading ends as an error.
  bytes.data.resize(test::LayoutOf(plan).data + 3 * 32);
  const auto cut = WriteFile(bytes, "cut.qpcd");
  DataLoader_Qpcd damaged(&fields, kAllActivePoints);
  ASSERT_TRUE(damaged.OpenFile(qel::test::Wide(cut), kAllParts));
  EXPECT_EQ(ReadAll(damaged).size(), 2u);
  EXPECT_TRUE(damaged.IsEof());
  EXPECT_TRUE(damaged.HasReadError());
}

TEST(QpcdPointSourceTest, TheLoaderFrontEndReadsBlockFilesByTheirExtension) {
  const auto path = WriteFile(Assemble(StandardFile()), "front.qpcd");
  DataLoader loader;
  loader.activePointQualifier = kAllActivePoints;
  ASSERT_TRUE(loader.OpenFile(qel::test::Wide(path), kAllParts));
  std::size_t count = 0;
  ColoredPoint p;
  while (!loader.IsEof()) count += loader.LoadNextPoint(p) ? 1 : 0;
  EXPECT_FALSE(loader.HasReadError());
  EXPECT_EQ(count, 5u) << "the stored active points, as the block source gives them";
}

}  // namespace
}  // namespace qpcd
