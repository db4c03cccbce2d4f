// Points at one position cost what the positions need: a mesh keeps one point of each position, and its
// block grid follows their extent and spacing, however many points stand there.

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <string>
#include <vector>

#include "qelpcllib/maker_support.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "support/support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

struct Made {
  qel::TPoint2d<int> grid;
  double blockMeters = 0;
  std::uint64_t points = 0;
  std::uintmax_t meshBytes = 0;
  std::uintmax_t overviewBytes = 0;
};

Made MakeFrom(const std::vector<qpcd::ColoredPoint>& points, const fs::path& dir, const std::string& name) {
  const std::wstring las = qpcd::test::WriteLas(dir / (name + ".las"), points, 500000, 4000000);
  const fs::path mesh = dir / (name + ".qtm");
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  const std::vector<std::wstring> inputs{las};  // the maker keeps the list by reference
  {
    TriMeshFileMaker maker(qel::test::Wide(mesh), inputs, parameters, DBL_MAX, progress);
    if (!maker.Execute()) {
      ADD_FAILURE() << qel::test::ErrorLogText();
      return {};
    }
  }
  Made made;
  TriMeshFile file;
  if (!file.Load(qel::test::Wide(mesh))) return made;
  TriMeshConstants figures;
  file.CalculateStatistics(figures);
  made.grid = file.Grid();
  made.blockMeters = figures.blockMeters;
  made.points = figures.pointCount;
  file.Close();
  made.meshBytes = fs::file_size(mesh);
  made.overviewBytes = fs::file_size(fs::path(mesh).replace_extension(".qpcz"));
  return made;
}

std::vector<qpcd::ColoredPoint> AtPositions(std::size_t count, const std::vector<qel::TPoint2d<double>>& at) {
  std::vector<qpcd::ColoredPoint> points(count);
  for (std::size_t i = 0; i < count; ++i) {
    points[i].x = at[i % at.size()].x;
    points[i].y = at[i % at.size()].y;
    points[i].z = 100 + 0.125 * static_cast<double>(i % 64);
    points[i].flags = qpcd::kActiveWithoutKind;
  }
  return points;
}

// Before, 200,000 points at one place were laid out as the unit square full of points: a grid of 875 x 875
// blocks of 1.1 mm, a mesh of 37 MB for one point.
TEST(StackedPoints, AStackIsOneBlockOfOnePointWhateverItsCount) {
  const fs::path dir = qpcd::test::Folder("stacked");
  struct Case {
    const char* name;
    std::vector<qel::TPoint2d<double>> positions;
  };
  const Case cases[] = {
      {"one position", {{500000.25, 4000000.5}}},
      {"two positions 30 m apart", {{500000.25, 4000000.5}, {500030.25, 4000000.5}}},
      {"three positions", {{500000.25, 4000000.5}, {500030.25, 4000000.5}, {500010.5, 4000020.125}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Made made = MakeFrom(AtPositions(200000, c.positions), dir, "stack");
    EXPECT_EQ(made.grid, (qel::TPoint2d<int>{1, 1}));
    EXPECT_EQ(made.points, c.positions.size());
    EXPECT_LT(made.meshBytes, 8192u);
    EXPECT_LT(made.overviewBytes, 256u * 1024);
  }
}

// A terrestrial scan stores its invalid returns at the scanner's position. Half as many of them as there are
// returns still count as read (the blocks stay those they have always been), which costs at most twice the
// blocks of the returns alone.
TEST(StackedPoints, AScansInvalidReturnsAtItsOriginKeepTheBlocksAsRead) {
  const fs::path dir = qpcd::test::Folder("scanorigin");
  const std::vector<qpcd::ColoredPoint> returns = qpcd::test::FirstAtEachPosition(
      qpcd::test::OnLattice(qpcd::test::Scatter(30000, 200.0, 0, 0, 5), 500000, 4000000));
  std::vector<qpcd::ColoredPoint> scan;
  for (std::size_t i = 0; i < returns.size(); ++i) {
    scan.push_back(returns[i]);
    if (i % 2 == 1) scan.push_back(AtPositions(1, {{500100, 4000100}})[0]);
  }
  const Made alone = MakeFrom(returns, dir, "returns");
  const Made made = MakeFrom(scan, dir, "scan");
  EXPECT_LT(made.blockMeters, alone.blockMeters);
  EXPECT_GE(made.blockMeters * made.blockMeters * 2, alone.blockMeters * alone.blockMeters);
}

}  // namespace
}  // namespace qtrm
