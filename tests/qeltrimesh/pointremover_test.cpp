// Removing and restoring points by selection on a real mesh of 2 x 2 blocks: whatever the sequence, kept and
// removed points together are the points the mesh was made of, block borders still meet, and a cancelled
// edit leaves a mesh that opens and holds all its points.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <set>
#include <source_location>
#include <tuple>
#include <vector>

#include "qeltrimesh/processing/pointremover/pointremover.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

using Point = std::tuple<double, double, double>;

struct MeshPoints {
  std::multiset<Point> kept, removed;
  /// Records whose flag does not yet match their part, as a cancelled rebuild leaves them.
  std::size_t pending = 0;
  std::multiset<Point> All() const {
    std::multiset<Point> all = kept;
    all.insert(removed.begin(), removed.end());
    return all;
  }
};

/// Every stored point of the file: kept ones (the border points made by the cut left out) and removed ones.
MeshPoints ReadPoints(TriMeshFile& file) {
  MeshPoints out;
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y) {
      if (!file.IsPresent({x, y})) continue;
      TriMeshWithBlock block;
      EXPECT_TRUE(file.LoadBlock_Parts({x, y}, kAllParts, block.data, &block.mesh));
      for (std::int64_t i = 0; i < block.data.points.usedCount; ++i) {
        const TriMeshPoint& p = *block.data.points.FixedPart(i);
        if (p.flags & kBorderPointFlag) continue;
        if (p.flags & kRemovedPointFlag) ++out.pending;
        out.kept.insert({p.x, p.y, p.z});
      }
      for (std::int64_t i = 0; i < block.data.removedPoints.usedCount; ++i) {
        const TriMeshPoint& p = *block.data.removedPoints.FixedPart(i);
        if (!(p.flags & kRemovedPointFlag)) ++out.pending;
        out.removed.insert({p.x, p.y, p.z});
      }
    }
  return out;
}

/// The (along, height) positions of the border points on one side of a block: 0 left, 1 top, 2 right,
/// 3 bottom.
std::vector<std::pair<double, double>> SidePoints(TriMeshFile& file, const qel::TPoint2d<int>& xy, int side) {
  std::vector<std::pair<double, double>> out;
  TriMeshWithBlock block;
  if (!file.LoadBlock_Parts(xy, kAllParts, block.data, &block.mesh)) return out;
  const qel::TMinMax2d<double> square = file.GetBlockRange(0, xy);
  const double line[4] = {square.min.x, square.max.y, square.max.x, square.min.y};
  for (std::int64_t i = 0; i < block.data.points.usedCount; ++i) {
    const TriMeshPoint& p = *block.data.points.FixedPart(i);
    if (!(p.flags & kBorderPointFlag)) continue;
    const double across = side % 2 == 0 ? p.x : p.y, along = side % 2 == 0 ? p.y : p.x;
    if (std::abs(across - line[side]) < 1e-6) out.push_back({along, p.z});
  }
  std::sort(out.begin(), out.end());
  return out;
}

/// Every border point of one side lies on the polyline of the other side's border points, within their
/// span. Near a corner a cut may add a point on a straight border edge of the other side, so the two sets
/// need not be equal, but the surfaces must meet without a step.
void ExpectOnPolyline(const std::vector<std::pair<double, double>>& points,
                      const std::vector<std::pair<double, double>>& polyline) {
  ASSERT_GE(polyline.size(), 2u);
  for (const auto& [along, z] : points) {
    const auto next = std::lower_bound(polyline.begin(), polyline.end(), std::pair{along - 1e-7, -DBL_MAX});
    if (next == polyline.end() || (next == polyline.begin() && next->first > along + 1e-7)) continue;
    if (std::abs(next->first - along) <= 1e-7) {
      EXPECT_NEAR(next->second, z, 1e-6) << along;
      continue;
    }
    const auto before = std::prev(next);
    const double t = (along - before->first) / (next->first - before->first);
    EXPECT_NEAR(before->second + t * (next->second - before->second), z, 1e-6) << along;
  }
}

/// Neighbouring blocks meet along their common sides.
void ExpectMatchingBorders(TriMeshFile& file, std::source_location where = std::source_location::current()) {
  SCOPED_TRACE(::testing::Message() << "borders checked at line " << where.line());
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y)
      for (const auto& [dx, dy, side, other] : {std::tuple{1, 0, 2, 0}, std::tuple{0, 1, 1, 3}}) {
        const qel::TPoint2d<int> a{x, y}, b{x + dx, y + dy};
        if (!file.IsPresent(a) || !file.IsPresent(b)) continue;
        SCOPED_TRACE(::testing::Message() << x << "," << y << " towards " << b.x << "," << b.y);
        const auto pa = SidePoints(file, a, side), pb = SidePoints(file, b, other);
        ExpectOnPolyline(pa, pb);
        ExpectOnPolyline(pb, pa);
      }
}

std::size_t CountInside(const std::multiset<Point>& points, const qpcd::Selection::Polygon& polygon) {
  std::size_t n = 0;
  for (const auto& [x, y, z] : points)
    if (qel::IsPointInPolygon2d(qel::TPoint2d<double>{x, y}, polygon.Data(),
                                static_cast<std::size_t>(polygon.GetCount())))
      ++n;
  return n;
}

qpcd::Selection::Polygon Square(double x0, double y0, double x1, double y1) {
  return qpcd::RectangleToPolygon({{test::kX0 + x0, test::kY0 + y0}, {test::kX0 + x1, test::kY0 + y1}});
}

class PointRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    path = test::MakeSurfaceMesh(qel::test::TempDir() / "removal", "mesh", 300, test::TiltedPlane);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(file.Load(path));
    ASSERT_EQ(file.Grid(), (qel::TPoint2d<int>{2, 2}));
    input = ReadPoints(file).All();
    ASSERT_EQ(input.size(), 90000u);
    ExpectMatchingBorders(file);
  }

  /// Runs one edit over an XY polygon, or over everything without one.
  bool Edit(EditMode mode, const qpcd::Selection::Polygon* polygon,
            qel::ProgressCallback callback = nullptr) {
    qpcd::SelectionFlagChecker checker;
    const bool selected =
        polygon ? checker.SelectRange(qpcd::ShapeKind::XyPolygon, *polygon, 0, file, false, 0, {})
                : checker.SelectAll(file, 0, qpcd::SelectValue::Inside);
    if (!selected) return false;
    qel::RangeStackCallback progress(callback);
    PointRemover remover(checker, file, progress, static_cast<std::uint8_t>(mode));
    return remover.Execute();
  }

  std::wstring path;
  TriMeshFile file;
  std::multiset<Point> input;
};

TEST_F(PointRemoval, AnySequenceKeepsEveryPointAndMatchingBorders) {
  const qel::TPoint2d<double> corner = file.GetBlockOrigin(0, {1, 1});
  const double cx = corner.x - test::kX0, cy = corner.y - test::kY0;
  const qpcd::Selection::Polygon acrossCorner = Square(cx - 7.3, cy - 5.1, cx + 6.2, cy + 8.4);
  const std::size_t inside = CountInside(input, acrossCorner);
  ASSERT_GT(inside, 100u);

  ASSERT_TRUE(Edit(EditMode::Remove, &acrossCorner));
  MeshPoints now = ReadPoints(file);
  EXPECT_EQ(now.pending, 0u);
  EXPECT_EQ(now.removed.size(), inside);
  EXPECT_EQ(now.All(), input);
  EXPECT_TRUE(file.IsDataCorrect());
  ExpectMatchingBorders(file);

  // Swapping a band twice changes nothing in the end; in between the band's state is swapped.
  const qpcd::Selection::Polygon band = Square(cx - 20, 10, cx + 20, 280);
  ASSERT_TRUE(Edit(EditMode::Invert, &band));
  EXPECT_EQ(ReadPoints(file).All(), input);
  ExpectMatchingBorders(file);
  ASSERT_TRUE(Edit(EditMode::Invert, &band));
  EXPECT_EQ(ReadPoints(file).removed, now.removed);

  ASSERT_TRUE(Edit(EditMode::Restore, &acrossCorner));
  now = ReadPoints(file);
  EXPECT_TRUE(now.removed.empty());
  EXPECT_EQ(now.kept, input);
  ExpectMatchingBorders(file);
  EXPECT_TRUE(file.IsDataCorrect());
}

TEST_F(PointRemoval, AllButTwoPointsRemovedAndRestoredLoseNone) {
  ASSERT_TRUE(Edit(EditMode::Remove, nullptr));
  MeshPoints now = ReadPoints(file);
  EXPECT_TRUE(now.kept.empty());
  EXPECT_EQ(now.removed, input);

  // Two points left keep no triangle, but stay stored as points of their block.
  const qpcd::Selection::Polygon two = Square(99.5, 99.5, 101.5, 100.5);
  ASSERT_EQ(CountInside(input, two), 2u);
  ASSERT_TRUE(Edit(EditMode::Restore, &two));
  now = ReadPoints(file);
  EXPECT_EQ(now.kept.size(), 2u);
  EXPECT_EQ(now.All(), input);

  ASSERT_TRUE(Edit(EditMode::Restore, nullptr));
  now = ReadPoints(file);
  EXPECT_EQ(now.kept, input);
  EXPECT_TRUE(now.removed.empty());
  ExpectMatchingBorders(file);
}

TEST_F(PointRemoval, OnlyAChangedBorderSpreadsTheRebuild) {
  ASSERT_TRUE(Edit(static_cast<EditMode>(3), nullptr));  // every block rebuilt once
  const qel::TMinMax2d<double> block = file.GetBlockRange(0, {0, 0});
  const auto changedBy = [&](double x0, double x1) {
    qpcd::SelectionFlagChecker checker;
    const qpcd::Selection::Polygon square =
        qpcd::RectangleToPolygon({{x0, test::kY0 + 60}, {x1, test::kY0 + 70}});
    EXPECT_TRUE(checker.SelectRange(qpcd::ShapeKind::XyPolygon, square, 0, file, false, 0, {}));
    qel::RangeStackCallback progress;
    PointChecker flags(checker, file, progress, static_cast<std::uint8_t>(EditMode::Remove));
    EXPECT_TRUE(flags.ExecuteSelectedBlocks());
    TriMeshRecalculator_Implement first(checker, file, progress);
    EXPECT_TRUE(first.ExecuteSelectedBlocks());
    std::set<std::pair<int, int>> out;
    for (const auto& [key, entry] : first.MakeChangedBlockMap()) out.insert({entry.block.x, entry.block.y});
    return out;
  };
  // Well inside the block: the same points make the same borders, however they are stored now.
  EXPECT_TRUE(changedBy(test::kX0 + 60, test::kX0 + 70).empty());
  // Against its right side: the block across it and the one beside that along the side.
  EXPECT_EQ(changedBy(block.max.x - 8, block.max.x - 0.5), (std::set<std::pair<int, int>>{{1, 0}, {1, 1}}));
}

std::uint32_t CancelAfterFewReports(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                                    double) {
  static int calls = 0;
  return ++calls % 4 == 0 ? 0 : 1;
}

TEST_F(PointRemoval, ACancelledEditLeavesAMeshThatOpensWithAllItsPoints) {
  const qpcd::Selection::Polygon most = Square(20, 20, 280, 280);
  EXPECT_FALSE(Edit(EditMode::Remove, &most, CancelAfterFewReports));
  file.Close();
  TriMeshFile again;
  ASSERT_TRUE(again.Load(path));
  EXPECT_TRUE(again.IsDataCorrect());
  EXPECT_EQ(ReadPoints(again).All(), input);
}

}  // namespace
}  // namespace qtrm
