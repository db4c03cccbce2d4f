// The cross-section store: its frame at survey coordinates and under a file matrix, the tolerance and station
// filters, and the station sort that carries each point's user record along.

#include "qelpcllib/service/crosssection/crosssectioncollector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace qpcd {
namespace {

struct [[gnu::packed]] Color {
  qel::QRGB color;
  std::uint8_t flags = 0;
};
struct [[gnu::packed]] Point {
  qel::QRGB color;
  std::uint8_t flags = 0;
  std::uint8_t rest[4] = {};
  double x = 0, y = 0, z = 0;
};
static_assert(sizeof(Point) == 32);
using Collector = TCrossSectionCollector_Transformed<Point, Color>;

Point At(double x, double y, double z) {
  Point p;
  p.x = x;
  p.y = y;
  p.z = z;
  return p;
}

qel::TPoint3d<double> Stored(const Collector& c, std::int64_t i) {
  const Point* p = c.GetPoints().FixedPart(i);
  const double x = p->x, y = p->y, z = p->z;
  return {x, y, z};
}

TEST(CrossSectionCollector, FrameGivesStationHeightAndSideAtSurveyCoordinates) {
  // A line 50 long heading 3-4-5 north-east from (500000, 4000000).
  const qel::TPoint3d<double> a{500000, 4000000, 0}, b{500030, 4000040, 0};
  Collector c;
  c.SetLine(a, b, {}, {});
  EXPECT_DOUBLE_EQ(c.GetLength(), 50);
  struct Case {
    double along, right, height;
  } cases[] = {{0, 0, 12}, {25, 0, 13}, {50, 0, 14}, {10, 2, 15}, {10, -3, 16}};
  for (const Case& k : cases) {
    // The right of the heading is (0.8, -0.6).
    const double x = a.x + 0.6 * k.along + 0.8 * k.right, y = a.y + 0.8 * k.along - 0.6 * k.right;
    c.AddPoint({{1, 2, 3}, 0xC0}, At(x, y, k.height), nullptr, false);
  }
  ASSERT_TRUE(c.Finish());
  ASSERT_EQ(c.GetPoints().usedCount, 5);
  for (int i = 0; i < 5; ++i) {
    const qel::TPoint3d<double> s = Stored(c, i);
    EXPECT_NEAR(s.x, cases[i].along, 1e-9) << i;
    EXPECT_NEAR(s.y, cases[i].height, 1e-12) << i;
    EXPECT_NEAR(s.z, cases[i].right, 1e-9) << i;
    EXPECT_EQ(c.GetPoints().FixedPart(i)->flags, 0xC0);
    EXPECT_EQ(c.GetPoints().FixedPart(i)->rest[0], 0);
  }
  EXPECT_NEAR(c.GetRange().min.x, 0, 1e-9);
  EXPECT_NEAR(c.GetRange().max.x, 50, 1e-9);
  EXPECT_EQ(c.GetRange().min.y, 12);
  EXPECT_EQ(c.GetRange().max.y, 16);
}

TEST(CrossSectionCollector, StoredPointsGoThroughTheInverseFileMatrix) {
  // Stored = map shifted by (-1000, -2000, -5): a stored point on the line's middle is at station 5.
  qel::Matrix4d m = qel::Matrix4d::Translation(-1000, -2000, -5);
  Collector c;
  c.SetLine({1000, 2000, 0}, {1010, 2000, 0}, m, {});
  c.AddPoint({}, At(5, 0, 1), nullptr, false);
  ASSERT_TRUE(c.Finish());
  const qel::TPoint3d<double> s = Stored(c, 0);
  EXPECT_NEAR(s.x, 5, 1e-12);
  EXPECT_NEAR(s.y, 6, 1e-12);
  EXPECT_NEAR(s.z, 0, 1e-12);
}

TEST(CrossSectionCollector, FiltersBySideToleranceAndStation) {
  Collector c;
  c.SetLine({0, 0, 0}, {10, 0, 0}, {}, {});
  c.SetOffsetTolerance(1, 3);                      // 1 at the start, 3 at the end
  c.AddPoint({}, At(0, 1.5, 0), nullptr, false);   // beyond 1: dropped
  c.AddPoint({}, At(10, 2.5, 0), nullptr, false);  // within 3: kept
  c.AddPoint({}, At(11, 0, 0), nullptr, false);    // beyond the end, not checked: kept
  c.AddPoint({}, At(11, 0, 0), nullptr, true);     // beyond the end, checked: dropped
  c.AddPoint({}, At(-1, 0, 0), nullptr, true);     // before the start, checked: dropped
  ASSERT_TRUE(c.Finish());
  EXPECT_EQ(c.GetPoints().usedCount, 2);
}

TEST(CrossSectionCollector, SortByStationKeepsEachUserRecord) {
  qel::UserStruct fields;
  fields.AppendField(qel::AddField(L"tag", qel::DataType::Int32));
  ASSERT_TRUE(fields.Build());
  Collector c;
  c.SetLine({0, 0, 0}, {10, 0, 0}, {}, fields);
  c.SetSortByStation(1);
  for (int station : {3, 9, 1, 9}) {
    const std::int32_t tag = station * 10;
    c.AddPoint({}, At(station, 0, 0), reinterpret_cast<const unsigned char*>(&tag), false);
  }
  ASSERT_TRUE(c.Finish());
  ASSERT_EQ(c.GetPoints().usedCount, 4);
  const double expected[] = {9, 9, 3, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(Stored(c, i).x, expected[i], 1e-12);
    std::int32_t tag;
    std::memcpy(&tag, c.GetPoints().UserPart(i), sizeof tag);
    EXPECT_EQ(tag, static_cast<int>(expected[i]) * 10);
  }
  // A new line empties the section.
  c.SetLine({0, 0, 0}, {1, 0, 0}, {}, fields);
  EXPECT_EQ(c.GetPoints().usedCount, 0);
  EXPECT_TRUE(c.GetRange().min.x > c.GetRange().max.x);
}

}  // namespace
}  // namespace qpcd
