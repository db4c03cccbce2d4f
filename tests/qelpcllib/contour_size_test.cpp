// What a contour file costs: its block grid follows its routes, a level list beyond the memory is refused
// before a level is made, and a disk without room for the file before it is written.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <list>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "contour_support.h"
#include "platform/platform.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"
#include "support/support.h"

namespace qpcd {
namespace {

using test::GridDataFile;
using test::GridMesh;
using test::GridMeshContours;
using test::ReadContourFile;

constexpr double kX0 = 500000, kY0 = 4000000;

/// `n` x `n` points 1 m apart from (kX0, kY0) in blocks of `blockCells` cells, at the heights of `height`.
GridMesh SquareGrid(int n, int blockCells, std::function<double(double, double)> height) {
  GridMesh m;
  m.origin = {kX0, kY0};
  m.nx = m.ny = n;
  m.blockCells = blockCells;
  m.height = std::move(height);
  return m;
}

/// 20 x 20 points 1 m apart rising 0.5 m a row from 10 m, and one of them raised to `top`.
GridMesh PlaneWithSpike(double top) {
  return SquareGrid(20, 100, [top](double x, double y) {
    const double row = std::round(y - kY0);
    return std::round(x - kX0) == 10 && row == 10 ? top : 10 + 0.5 * row;
  });
}

/// 101 x 101 points 1 m apart under a cone `top` high whose foot is the largest circle of the square.
GridMesh Cone(double top) {
  return SquareGrid(101, 50, [top](double x, double y) {
    return std::max(0.0, top * (1 - std::hypot(x - kX0 - 50, y - kY0 - 50) / 50));
  });
}

/// The grid bytes of the file as the sizing counts them: a block header for each block of each level with
/// routes, and the common block headers.
double GridBytes(const ReadContourFile& f, std::size_t levelsWithRoutes) {
  const double blocks = double(f.zooms[0].x) * f.zooms[0].y;
  return blocks * (sizeof(QctrCommonBlockHeader) + sizeof(QctrBlockHeader) * double(levelsWithRoutes));
}

struct Figures {
  std::uint64_t points = 0;
  std::set<std::uint32_t> levels;  ///< With routes.
  double RouteBytes() const { return 16.0 * double(points); }
};

Figures RoutesOf(const ReadContourFile& f) {
  Figures figures;
  for (const auto& r : f.routes) {
    figures.points += r.points.size();
    figures.levels.insert(r.header.levelIndex);
  }
  return figures;
}

TEST(ContourSize, BlockSideWidensOnlyWhereTheGridsOutgrowTheRoutes) {
  const qel::TMinMax2d<double> square{{0, 0}, {1000, 1000}};
  const qel::TMinMax2d<double> strip{{0, 0}, {1000, 0}};
  struct Case {
    const char* what;
    qel::TMinMax2d<double> range;
    double blockMeters;
    std::uint64_t levels;
    std::uint64_t routeBytes;
    bool widened;
  };
  const std::vector<Case> cases = {
      // 41 x 41 blocks at 100 levels: 2,709,772 bytes of grids beside 10 MB of routes.
      {"terrain", square, 25, 100, 10'000'000, false},
      {"as many bytes as the routes", square, 25, 100, 2'709'772, false},
      {"a byte more than the routes", square, 25, 100, 2'709'771, true},
      {"a small file within the allowance", square, 25, 30, 1000, false},
      // 3,126 x 3,126 blocks at 50,000 levels: 8 TB of grids beside 3 MB of routes.
      {"levels round a spike", square, 0.32, 50'000, 3'000'000, true},
      {"a grid beyond the widest a side", square, 0.001, 10, 100'000'000, true},
      {"a strip", strip, 0.01, 1000, 10'000, true},
      {"a strip of more blocks than a side may have", strip, 0.01, 1, 100'000'000, true},
      {"one block at most", square, 1, 1'000'000, 64, true},
  };
  for (const Case& c : cases) {
    const double side = FitBlockMetersToRoutes(c.range, c.blockMeters, c.levels, c.routeBytes);
    const double perBlock = 12 + 16.0 * double(c.levels);
    auto blocks = [&](double m) {
      const double w = c.range.max.x - c.range.min.x, h = c.range.max.y - c.range.min.y;
      return (std::floor(w / m) + 1) * (std::floor(h / m) + 1);
    };
    const double allowed = std::max(double(kQctrGridAllowance), double(c.routeBytes));
    if (!c.widened) {
      EXPECT_EQ(side, c.blockMeters) << c.what;
      continue;
    }
    auto fits = [&](double m) {
      return (blocks(m) * perBlock <= allowed || blocks(m) == 1) && std::floor(1000 / m) + 1 <= 65535;
    };
    EXPECT_GT(side, c.blockMeters) << c.what;
    EXPECT_TRUE(fits(side)) << c.what;
    // Not much wider than it must be: a sixteenth less would not fit.
    EXPECT_FALSE(fits(side / 1.0625)) << c.what;
  }
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(FitBlockMetersToRoutes(square, inf, 10, 10), inf);
  EXPECT_EQ(FitBlockMetersToRoutes(square, 0, 10, 10), 0);
}

TEST(ContourSize, FilesOfManyLevelsFollowTheirRoutes) {
  struct Case {
    const char* what;
    GridMesh mesh;
    std::uint8_t scale;
    std::size_t levels;
  };
  // Every level's block grid counts: at the spacing of its routes the spike's 60 x 60 blocks at each level
  // would take 606 times their bytes, so its grid is widened; the cone's file is about 3.2 times its routes'
  // bytes at the grid of its spacing.
  const std::vector<Case> cases = {
      {"spike of 10,000 m at 0.2 m", PlaneWithSpike(10000), 0, 49950},
      {"cone of 3,000 m at 1 m", Cone(3000), 2, 3000},
  };
  const auto folder = qel::test::TestFolder();
  for (const Case& c : cases) {
    const auto path = folder / "size.qctr";
    GridDataFile file(c.mesh);
    ContourRunSettings settings;
    settings.outputPath = qel::test::Wide(path);
    settings.scaleIndex = c.scale;
    settings.options = static_cast<std::uint8_t>(ContourOption::JoinBlocks);
    GridMeshContours run(settings, file, c.mesh, nullptr);
    ASSERT_TRUE(run.Execute()) << c.what << "\n" << qel::test::ErrorLogText();
    const ReadContourFile f(path);
    ASSERT_EQ(f.error, "") << c.what;
    const Figures routes = RoutesOf(f);
    ASSERT_EQ(f.levels.size(), c.levels) << c.what;
    EXPECT_EQ(routes.levels.size(), c.levels) << c.what << ": every level crosses the mesh";
    EXPECT_LE(GridBytes(f, routes.levels.size()), std::max(routes.RouteBytes(), double(kQctrGridAllowance)))
        << c.what;
    EXPECT_LE(double(f.bytes.size()), 6 * routes.RouteBytes()) << c.what;
    // The pieces hold the routes: per level they measure what the whole routes measure.
    std::vector<double> whole(f.levels.size()), cut(f.levels.size());
    for (const auto& r : f.routes)
      whole[r.header.levelIndex] += test::PolylineLength(r.points, r.header.closed);
    for (std::size_t l = 0; l < f.pieces.size(); ++l)
      for (const auto& piece : f.pieces[l]) cut[l] += test::PolylineLength(piece.points, false);
    for (std::size_t l = 0; l < whole.size(); ++l)
      ASSERT_NEAR(cut[l], whole[l], 1e-6 * (1 + whole[l])) << c.what << " level " << l;
    // The reader walks the same pieces block by block.
    QctrFile reader;
    ASSERT_TRUE(reader.Open(qel::test::Wide(path))) << c.what;
    std::list<int> everyLevel(f.levels.size());
    std::iota(everyLevel.begin(), everyLevel.end(), 0);
    std::size_t segments = 0, expected = 0;
    for (const auto& level : f.pieces)
      for (const auto& piece : level) expected += piece.points.size() - 1;
    for (int x = 0; x < f.zooms[0].x; ++x)
      for (int y = 0; y < f.zooms[0].y; ++y) {
        qel::ArrayBuffer<qel::TSegment3d<double>> read;
        ASSERT_TRUE(reader.LoadBlock_Segments({x, y}, everyLevel, read)) << c.what;
        segments += static_cast<std::size_t>(read.GetCount());
      }
    EXPECT_EQ(segments, expected) << c.what;
  }
}

TEST(ContourSize, LevelsBeyondTheMemoryAreRefusedBeforeAnyIsMade) {
  // Levels of 8 bytes fit where a run's tables for each level do not.
  qel::platform::testing::PretendAvailableMemory(100'000'000);
  std::vector<double> levels;
  EXPECT_TRUE(MakeLevels(0, 10, 1e6, levels));
  EXPECT_EQ(levels.size(), 4'999'950u);
  EXPECT_FALSE(MakeLevels(0, 10, 1e6, levels, 100));
  EXPECT_TRUE(levels.empty());

  // A spike of 10,000 km at 0.2 m: 50 million levels, whose tables alone would take gigabytes; the run is
  // refused before it makes any.
  const GridMesh mesh = PlaneWithSpike(1e7);
  GridDataFile file(mesh);
  ContourRunSettings settings;
  const auto path = qel::test::TestFolder() / "spike.qctr";
  settings.outputPath = qel::test::Wide(path);
  const std::size_t logged = qel::test::ErrorLogText().size();
  GridMeshContours run(settings, file, mesh, nullptr);
  EXPECT_FALSE(run.Execute());
  qel::platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_NE(qel::test::ErrorLogText().find("49999950 contour levels of 0.2 between 10 and 10000000", logged),
            std::string::npos)
      << qel::test::ErrorLogText().substr(logged);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The contours at 0.2 m of a plane with a spike to `top` into `path`, in a child with `addressSpace` bytes
// of address space and `available` bytes of memory reported (none: the real reading); 0 when the run made
// its file, 1 when it failed.
int SpikeContoursInChild(std::uint64_t addressSpace, std::optional<std::uint64_t> available, double top,
                         const std::filesystem::path& path) {
  return qel::test::InChildWithAddressSpace(addressSpace, [&] {
    qel::platform::testing::PretendAvailableMemory(available);
    const GridMesh mesh = PlaneWithSpike(top);
    GridDataFile file(mesh);
    ContourRunSettings settings;
    settings.outputPath = qel::test::Wide(path);
    GridMeshContours run(settings, file, mesh, nullptr);
    return run.Execute() ? 0 : 1;
  });
}

// The level budget under each limit a machine sets, in a child with 1.5 GiB of address space left: the budget
// follows the least of the system's free memory and what the address-space limit leaves, so that a machine
// with 22 GB free still refuses the huge rows that would run the child out of memory.
TEST(ContourSize, LevelBudgetBindsUnderEveryLimit) {
  const struct {
    const char* name;
    double top;                              // of the spike, cut at 0.2 m
    std::optional<std::uint64_t> pretended;  // the system's available memory; none: the real reading
    std::string line;                        // expected in the log; empty: the run makes its file
  } cases[] = {
      {"50 million levels, 22 GB free", 1e7, 22'000'000'000,
       "49999950 contour levels of 0.2 between 10 and 10000000 need"},
      {"50 million levels, within the address-space limit", 1e7, std::nullopt,
       "49999950 contour levels of 0.2 between 10 and 10000000 need"},
      {"10 million levels, within the address-space limit", 2e6, std::nullopt,
       "9999950 contour levels of 0.2 between 10 and 2000000 need"},
      {"10,000 levels, within the address-space limit", 2010, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto path = qel::test::TestFolder() / "spike.qctr";
    std::filesystem::remove(path);
    const std::size_t logged = qel::test::ErrorLogText().size();
    const int status = SpikeContoursInChild(1536ull << 20, c.pretended, c.top, path);
    const std::string log = qel::test::ErrorLogText().substr(logged);
    if (c.line.empty()) {
      EXPECT_EQ(status, 0) << c.name << "\n" << log;
      EXPECT_TRUE(std::filesystem::exists(path)) << c.name;
      continue;
    }
    EXPECT_EQ(status, 1) << c.name << "\n" << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
    // The line gives the bytes a level takes and the budget, half of what is available.
    EXPECT_NE(log.find("bytes a level, beyond the budget of"), std::string::npos) << c.name << "\n" << log;
    if (c.pretended) {
      EXPECT_NE(log.find("budget of 11000000000 bytes, half of the 22000000000 bytes"), std::string::npos)
          << log;
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
  }
}

// A run admitted by a budget that the machine does not honour (here the budget is told of far more memory
// than the address space holds) fails with a line naming what it was making, and writes no file.
TEST(ContourSize, RunOutOfMemorySaysWhatItWasMaking) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the process where an allocation fails, instead of throwing";
#endif
  const auto path = qel::test::TestFolder() / "spike.qctr";
  const std::size_t logged = qel::test::ErrorLogText().size();
  const int status = SpikeContoursInChild(1024ull << 20, 1ull << 50, 1e7, path);
  const std::string log = qel::test::ErrorLogText().substr(logged);
  EXPECT_EQ(status, 1) << log;
  EXPECT_NE(log.find("Out of memory making the "), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ContourSize, DiskWithoutRoomForTheFileIsRefusedBeforeWriting) {
  qel::Array<double> values;
  ASSERT_TRUE(values.Create(2));
  values[0] = 1;
  values[1] = 2;
  FilterableCollection routes;
  const auto folder = qel::test::TestFolder();
  ASSERT_TRUE(routes.Initialize(qel::test::Wide(folder / "routes.tmp"), {}, &values, nullptr, true, {}));
  std::vector<qel::TPoint3d<double>> ring;
  ring.reserve(1000);
  for (int k = 0; k < 1000; ++k)
    ring.push_back({std::cos(k * 0.00628) * 100, std::sin(k * 0.00628) * 100, 0});
  ASSERT_TRUE(routes.AddRoute(ring, 0, true, {}));
  ASSERT_TRUE(routes.AddRoute(ring, 1, true, {}));
  const auto path = folder / "ring.qctr";
  // The whole routes and their pieces alone take 64,000 bytes.
  qel::platform::testing::PretendFreeDiskSpace(64'000);
  const std::size_t logged = qel::test::ErrorLogText().size();
  QctrFile file;
  EXPECT_FALSE(file.Make(qel::test::Wide(path), routes, 2, 0, 0, nullptr));
  file.Close();
  EXPECT_NE(qel::test::ErrorLogText().find("2 routes of 2000 points in 2 levels", logged), std::string::npos)
      << qel::test::ErrorLogText().substr(logged);
  EXPECT_FALSE(std::filesystem::exists(path));
  qel::platform::testing::PretendFreeDiskSpace(200'000);
  EXPECT_TRUE(file.Make(qel::test::Wide(path), routes, 2, 0, 0, nullptr));
  qel::platform::testing::PretendFreeDiskSpace(std::nullopt);
  file.Close();
  EXPECT_LE(std::filesystem::file_size(path), 200'000u);
  EXPECT_EQ(ReadContourFile(path).error, "");
}

}  // namespace
}  // namespace qpcd
