// The tri-polygon viewer when the arrays of the triangles to draw cannot be had: the frame answers false,
// with the refused build in the error log, where it would otherwise answer true over an empty picture.

#include <qel/QelTriPolygon.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

TEST(TriPolygonViewWithoutMemory, AFrameWhoseArraysAreRefusedAnswersFalse) {
  tripolygon::TriPolygon tp;
  ASSERT_TRUE(tp.Loaded());
  // 300 x 300 cells, 180,000 triangles: their corner positions alone take 6.5 MB.
  std::vector<tripolygon::FilePoint> points;
  std::vector<tripolygon::FileTriangle> triangles;
  tripolygon::Grid(300, 500000, 4000000, 1.0, [](double x, double) { return x - 500000; }, points, triangles);
  const fs::path dir = qel::test::TestFolder() / "tripolygonviewmemory";
  fs::create_directories(dir);
  const std::int32_t id = tp.Open(tripolygon::WriteQtpl(dir / "grid.qtpl", points, triangles));
  ASSERT_TRUE(id >= 0 && tp.SelectTriPolygonsFile(id) && tp.SetSelection(0, nullptr, 0, 0, nullptr));
  const double origin[3] = {500150, 4000150, 0};
  constexpr std::uint8_t kKeepMatrices = 16;  // no context here: only the arrays are made

  const std::size_t logged = qel::test::ErrorLogText().size();
  const int status = qel::test::InChildWithAddressSpace(std::uint64_t{4} << 20, [&] {
    // The memory figure read within the last second would answer for small requests: let it age.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    if (tp.View(id, origin, kKeepMatrices)) return 1;
    const std::string added = qel::test::ErrorLogText().substr(logged);
    return added.find("qtrp::QtplViewer::CalculateViewArrays 54") != std::string::npos ? 0 : 2;
  });
  EXPECT_EQ(status, 0) << "1: answered true; 2: without the build's line\n"
                       << qel::test::ErrorLogText().substr(logged);
  // With the memory there, the same frame is a success.
  EXPECT_TRUE(tp.View(id, origin, kKeepMatrices));
  EXPECT_TRUE(tp.CloseTriPolygonsFile(id));
}

}  // namespace
