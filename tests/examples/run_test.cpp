// The example host run whole, as a user runs it, on point files whose shape its steps must not take for
// granted.

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "examples/hostrun.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using examples::HostBeside;
using examples::HostRun;
using examples::RunHost;

// Point files whose shape leaves a step of the host nothing to find are no failure of the run: two scans far
// apart leave the middle of their box without a block for the height pick; points along one line give a mesh
// without a basin and a ground without width for the map sheet.
TEST(ExampleHost, RunsToItsEndWhereAStepFindsNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the host's OpenGL driver is not built for the address sanitizer";
#endif
  const fs::path host = HostBeside();
  if (!fs::exists(host)) GTEST_SKIP() << "the example host is not built";
  const struct {
    const char* name;
    std::vector<std::array<double, 3>> points;
    const char* said;
  } cases[] = {
      {"twoscans",
       [] {
         std::vector<std::array<double, 3>> points;
         points.reserve(std::size_t{2} * 40 * 40);
         for (const double east : {500000.0, 540000.0})
           for (int i = 0; i < 40; ++i)
             for (int j = 0; j < 40; ++j)
               points.push_back({east + i * 2.0 + 0.3 * (j % 3), 4000000.0 + j * 2.0 + 0.2 * (i % 5),
                                 100.0 + 0.05 * i + 0.03 * j});
         return points;
       }(),
       "none, no block of the mesh lies there"},
      {"oneline",
       [] {
         std::vector<std::array<double, 3>> points;
         points.reserve(50);
         for (int i = 0; i < 50; ++i) points.push_back({500000.0 + i, 4000000.0, 100.0 + (i % 7)});
         return points;
       }(),
       "Basins: none, no basin of the mesh qualifies"},
  };
  for (const auto& c : cases) {
    const fs::path folder = qel::test::TestFolder() / c.name;
    fs::create_directories(folder);
    const fs::path points = folder / "points.txt";
    {
      std::ofstream text(points);
      text.precision(12);
      for (const auto& [x, y, z] : c.points) text << x << "," << y << "," << z << "\n";
    }
    const HostRun run = RunHost(host, folder / "out", points);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
    EXPECT_TRUE(fs::exists(folder / "out" / "map.qras")) << c.name << "\n" << run.output;
  }
}

}  // namespace
