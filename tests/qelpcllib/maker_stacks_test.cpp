// Points at one position make a block file laid out for their positions, from the points kept in memory or
// read once more when they are too many to keep; every point is stored all the same.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelpcllib/maker_support.h"

namespace qpcd {
namespace {

TEST(MakerStacks, AreLaidOutForTheirPositionsWhetherKeptOrReadAgain) {
  const auto folder = test::Folder("stacks");
  struct Case {
    const char* name;
    std::vector<qel::TPoint2d<double>> positions;
    std::uint64_t budget;
  };
  constexpr std::uint64_t kept = 0x80000000ull, readAgain = 1 << 20;
  const Case cases[] = {
      {"one position, kept", {{500000.25, 4000000.5}}, kept},
      {"one position, read again", {{500000.25, 4000000.5}}, readAgain},
      {"three positions, kept",
       {{500000.25, 4000000.5}, {500030.25, 4000000.5}, {500010.5, 4000020.125}},
       kept},
      {"three positions, read again",
       {{500000.25, 4000000.5}, {500030.25, 4000000.5}, {500010.5, 4000020.125}},
       readAgain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ColoredPoint> points(60000);
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i].x = c.positions[i % c.positions.size()].x;
      points[i].y = c.positions[i % c.positions.size()].y;
      points[i].z = 100 + 0.125 * static_cast<double>(i % 64);
      points[i].flags = kActiveWithoutKind;
    }
    test::MakeRun run;
    run.inputs = {test::WriteLas(folder / "stack.las", points, 500000, 4000000)};
    run.output = qel::test::Wide(folder / "stack.qpcd");
    run.budget = c.budget;
    ASSERT_EQ(run.Execute(), MakerResult::Made) << qel::test::ErrorLogText();
    QpcdFile file;
    ASSERT_TRUE(file.Open(run.output));
    EXPECT_EQ(file.GetZoomSizes()[0], (qel::TPoint2d<int>{1, 1}));
    if (c.positions.size() == 1) {
      EXPECT_EQ(file.GetDistCoeff(), 1.0);
    }
    file.Close();
    EXPECT_EQ(test::ReadBack(run.output).size(), points.size());
  }
}

}  // namespace
}  // namespace qpcd
