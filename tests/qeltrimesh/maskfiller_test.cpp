// Which mini blocks around a block take part in its triangulation: two rings, and further out the mini
// blocks that border a gap reaching into those rings.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "qeltrimesh/service/common/miniblockmaskfiller.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {
namespace {

constexpr int kN = 4;  // mini blocks along a block side

struct Neighbourhood {
  qpcd::ColoredPoint accepted, rejected;
  std::map<std::pair<int, int>, std::vector<qpcd::ColoredPoint*>> cells;

  Neighbourhood() {
    accepted.flags = 0xC0;
    rejected.flags = 0x00;  // not counted: the checker turns it away
    for (int x = -kN; x < 2 * kN; ++x)
      for (int y = -kN; y < 2 * kN; ++y) cells[{x, y}] = {&accepted};
  }
  MiniBlockPoints Lists() {
    return [this](int x, int y) -> const std::vector<qpcd::ColoredPoint*>* {
      const auto found = cells.find({x, y});
      return found == cells.end() || found->second.empty() ? nullptr : &found->second;
    };
  }
};

std::uint8_t At(const BlockMask& mask, int x, int y) { return mask[x + kN][y + kN]; }

TEST(MaskFiller, OuterMiniBlocksJoinOnlyAtGapsReachingTheRings) {
  TriMeshFile file;
  file.Header().miniBlocksInBlockSide = kN;
  qpcd::SelectionFlagChecker checker;
  const qel::TMinMax2d<int> range{{-kN, -kN}, {2 * kN, 2 * kN}};
  Neighbourhood around;
  for (int y = -kN; y < 2 * kN; ++y) around.cells[{7, y}].clear();  // a gap beyond the rings
  BlockMask mask;
  ASSERT_TRUE(MiniblockMaskFiller::Execute(file, around.Lists(), range, checker, mask));
  EXPECT_EQ(At(mask, 5, 0), BlockMaskFlag::HasPoints | BlockMaskFlag::Used);  // second ring
  EXPECT_EQ(At(mask, 6, 0), BlockMaskFlag::HasPoints);                        // beside a gap out of reach
  EXPECT_EQ(At(mask, 7, 0), 0);
  EXPECT_EQ(At(mask, -3, -3), BlockMaskFlag::HasPoints);

  // A mini block of rejected points at the edge of the region window joins the gap to it.
  around.cells[{6, 0}] = {&around.rejected};
  ASSERT_TRUE(MiniblockMaskFiller::Execute(file, around.Lists(), range, checker, mask));
  EXPECT_EQ(At(mask, 6, 0), 0);
  EXPECT_EQ(At(mask, 6, 1), BlockMaskFlag::HasPoints | BlockMaskFlag::Used);
  EXPECT_EQ(At(mask, 6, 7), BlockMaskFlag::HasPoints | BlockMaskFlag::Used);  // the same gap further up
  EXPECT_EQ(At(mask, -3, -3), BlockMaskFlag::HasPoints);
}

}  // namespace
}  // namespace qtrm
