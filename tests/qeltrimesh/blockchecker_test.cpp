// The map extent of the selected blocks: the union of the block boxes, carried through the inverse of the
// file matrix, and empty values when nothing is selected.

#include "qeltrimesh/processing/blockchecker.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

TEST(BlockChecker, ExtentGoesThroughTheInverseMatrix) {
  TriMeshFile file;
  ASSERT_TRUE(file.Load(test::SharedTiltedMesh()));
  qpcd::SelectionFlagChecker checker;
  ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Inside));
  qel::RangeStackCallback progress;
  const qpcd::Box3dRange low = file.GetBlockRange3d(0, {0, 0}), high = file.GetBlockRange3d(0, {1, 1});
  {
    BlockChecker walk(file, checker, progress);
    ASSERT_TRUE(walk.ExecuteSelectedBlocks());
    EXPECT_EQ(walk.GetBlockCount(), 4u);
    const auto& e = walk.GetExtent();
    EXPECT_EQ(e[0], low.min.x);
    EXPECT_EQ(e[1], low.min.y);
    EXPECT_EQ(e[3], high.max.x);
    EXPECT_EQ(e[4], high.max.y);
  }
  // World to stored turns a quarter counter-clockwise, so stored (x, y) is world (y, -x).
  file.Header().matrix = qel::Matrix4d{};
  file.Header().matrix.RotateZ(90);
  {
    BlockChecker walk(file, checker, progress);
    ASSERT_TRUE(walk.ExecuteSelectedBlocks());
    const auto& e = walk.GetExtent();
    EXPECT_NEAR(e[0], low.min.y, 1e-6);
    EXPECT_NEAR(e[3], high.max.y, 1e-6);
    EXPECT_NEAR(e[1], -high.max.x, 1e-6);
    EXPECT_NEAR(e[4], -low.min.x, 1e-6);
  }
  ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Outside));
  BlockChecker none(file, checker, progress);
  ASSERT_TRUE(none.ExecuteSelectedBlocks());
  EXPECT_EQ(none.GetBlockCount(), 0u);
  EXPECT_EQ(none.GetExtent()[0], DBL_MAX);
  EXPECT_EQ(none.GetExtent()[5], -DBL_MAX);
}

}  // namespace
}  // namespace qtrm
