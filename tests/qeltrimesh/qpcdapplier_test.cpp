// Carrying the host's filter on point flags over to a mesh made from the host's point cloud: points whose
// twins the filter refuses are taken out and come back when it accepts them again; nothing else is touched.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <set>
#include <tuple>

#include "qelpcllib/qpcd_fixture.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qeltrimesh/processing/qpcdapplier/qpcdapplier.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "support/support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

using Position = std::tuple<double, double, double>;

constexpr int kSide = 48;
constexpr int kCellsPerBlock = 16;
constexpr double kSpacing = 0.5;

double Height(int i, int j) { return 20 + 0.1 * i + 0.05 * j; }

/// Kind 2 on every third point of the grid, kind 1 elsewhere.
std::uint8_t FlagsOf(int i, int j) { return (i + 2 * j) % 3 == 0 ? 0x82 : 0x81; }

class PointCloudApplier : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = qel::test::TestFolder();
    qpcd::test::TestFile plan = qpcd::test::GridFile(kSide, kSpacing, kCellsPerBlock, Height);
    for (auto& block : plan.detail)
      for (qpcd::test::TestPoint& p : block.points) {
        const int i = static_cast<int>(std::lround((p.x - plan.minX) / kSpacing));
        const int j = static_cast<int>(std::lround((p.y - plan.minY) / kSpacing));
        p.flags = FlagsOf(i, j);
        (FlagsOf(i, j) == 0x81 ? kindOne : others).insert({p.x, p.y, p.z});
      }
    const std::string folder = fs::relative(dir, qel::test::TempDir()).string();
    const fs::path made = qpcd::test::WriteFile(qpcd::test::Assemble(plan), folder + "/made.qpcd");
    // The host has since made one point of kind 1 inactive.
    qpcd::test::TestPoint& first = plan.detail[0].points[1];
    first.flags = 0x01;
    inactive = {first.x, first.y, first.z};
    kindOne.erase(inactive);
    cloudPath = qpcd::test::WriteFile(qpcd::test::Assemble(plan), folder + "/cloud.qpcd");
    meshPath = dir / "mesh.qtm";
    qpcd::MakerParameters parameters;
    qel::RangeStackCallback progress;
    const std::vector<std::wstring> inputs{qel::test::Wide(made)};
    {
      TriMeshFileMaker maker(qel::test::Wide(meshPath), inputs, parameters, DBL_MAX, progress);
      ASSERT_TRUE(maker.Execute());
    }
    ASSERT_TRUE(cloud.Open(qel::test::Wide(cloudPath)));
    ASSERT_TRUE(file.Load(qel::test::Wide(meshPath)));
    ASSERT_TRUE(selection.SelectAll(file, 0, qpcd::SelectValue::Inside));
    ASSERT_TRUE(selection.SelectAll(file, 1, qpcd::SelectValue::Inside));
    selection.UpdateSelectedRanges();
  }

  bool Apply(const qpcd::ActivePointQualifier& accepted) {
    hostChecker.qualifier = accepted;
    qel::RangeStackCallback progress;
    QpcdApplier applier(selection, file, progress, &hostChecker, &cloud);
    return applier.ExecuteSelectedBlocks();
  }

  /// The mesh's own points (without those that stitching made) and its removed points.
  std::pair<std::multiset<Position>, std::multiset<Position>> MeshPoints() {
    std::multiset<Position> kept, removed;
    for (int x = 0; x < file.Grid().x; ++x)
      for (int y = 0; y < file.Grid().y; ++y) {
        if (!file.IsPresent({x, y})) continue;
        TriMeshWithBlock block;
        EXPECT_TRUE(file.LoadBlock_Parts({x, y}, kAllParts, block.data, &block.mesh));
        for (std::int64_t k = 0; k < block.data.points.usedCount; ++k) {
          const TriMeshPoint& p = *block.data.points.FixedPart(k);
          if ((p.flags & 0x10) == 0) kept.insert({p.x, p.y, p.z});
        }
        for (std::int64_t k = 0; k < block.data.removedPoints.usedCount; ++k) {
          const TriMeshPoint& p = *block.data.removedPoints.FixedPart(k);
          removed.insert({p.x, p.y, p.z});
        }
      }
    return {kept, removed};
  }

  fs::path dir, cloudPath, meshPath;
  std::set<Position> kindOne, others;
  Position inactive;
  qpcd::QpcdFile cloud;
  TriMeshFile file;
  qpcd::SelectionFlagChecker selection, hostChecker;
};

TEST_F(PointCloudApplier, RefusedTwinsAreTakenOutAndComeBackWhenAccepted) {
  ASSERT_EQ(file.Grid(), (qel::TPoint2d<int>{3, 3}));
  // Kind 2 refused: bit 2 of the mask differs from the match. The inactive point goes whatever the mask.
  ASSERT_TRUE(Apply({1, 1, 1, static_cast<std::uint16_t>(0xFFFF & ~(1u << 2))}));
  auto [kept, removed] = MeshPoints();
  EXPECT_EQ(std::set<Position>(kept.begin(), kept.end()), kindOne);
  EXPECT_EQ(kept.size(), kindOne.size());
  std::set<Position> refused = others;
  refused.insert(inactive);
  EXPECT_EQ(std::set<Position>(removed.begin(), removed.end()), refused);
  EXPECT_EQ(removed.size(), refused.size());
  EXPECT_TRUE(file.IsDataCorrect());

  // Every active point accepted: all but the inactive one come back.
  ASSERT_TRUE(Apply(qpcd::kAllActivePoints));
  std::tie(kept, removed) = MeshPoints();
  EXPECT_EQ(removed, std::multiset<Position>{inactive});
  EXPECT_EQ(kept.size(), kindOne.size() + others.size());
  EXPECT_TRUE(file.IsDataCorrect());
}

TEST_F(PointCloudApplier, WithoutAMatchingPointCloudNothingChanges) {
  const std::string before = qel::test::ReadFile(meshPath);
  qel::RangeStackCallback progress;
  {
    QpcdApplier noCloud(selection, file, progress, &hostChecker, nullptr);
    EXPECT_FALSE(noCloud.ExecuteSelectedBlocks());
    QpcdApplier noChecker(selection, file, progress, nullptr, &cloud);
    EXPECT_FALSE(noChecker.ExecuteSelectedBlocks());
  }
  // A point cloud whose blocks lie half a block further east.
  qpcd::test::TestFile shifted = qpcd::test::GridFile(kSide, kSpacing, kCellsPerBlock, Height);
  const double half = kSpacing * kCellsPerBlock / 2;
  shifted.minX += half;
  shifted.maxX += half;
  for (auto& block : shifted.detail)
    for (qpcd::test::TestPoint& p : block.points) p.x += half;
  qpcd::QpcdFile other;
  ASSERT_TRUE(other.Open(qel::test::Wide(qpcd::test::WriteFile(
      qpcd::test::Assemble(shifted), fs::relative(dir / "other.qpcd", qel::test::TempDir()).string()))));
  QpcdApplier foreign(selection, file, progress, &hostChecker, &other);
  EXPECT_FALSE(foreign.ExecuteSelectedBlocks());
  file.Close();
  EXPECT_EQ(qel::test::ReadFile(meshPath), before);
}

}  // namespace
}  // namespace qtrm
