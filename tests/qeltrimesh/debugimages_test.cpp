// The developer's check images of a mesh: made, bounded in size, and showing the mesh where it is.

#include "qeltrimesh/processing/debugimagetests.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "qellibrary/raster/tiffimage.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

class DebugImages : public ::testing::Test {
 protected:
  TriMeshFile file;
  qpcd::SelectionFlagChecker checker;
  qel::RangeStackCallback progress;

  void SetUp() override {
    ASSERT_TRUE(file.Load(test::SharedTiltedMesh()));
    ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Inside));
  }
  /// Reads an image back; black pixels counted in `black`.
  static qel::TPoint2d<int> Read(const std::wstring& path, std::int64_t& black, std::int64_t& all) {
    qel::TiffImageHeader tiff;
    qel::Raster<qel::QRGBA> raster;
    EXPECT_TRUE(tiff.LoadFromFile(path));
    EXPECT_TRUE(tiff.MakeAndReadRaster(raster));
    black = all = 0;
    for (const qel::QRGBA& p : raster) {
      ++all;
      if (p.red == 0 && p.green == 0 && p.blue == 0) ++black;
    }
    return raster.size;
  }
};

TEST_F(DebugImages, DartCoversEveryMiniBlockOfTheMesh) {
  TestDart dart(checker, file, progress);
  ASSERT_TRUE(dart.ExecuteSelectedBlocks());
  std::int64_t black = 0, all = 0;
  const int n = file.GetBlockPixelSize();
  EXPECT_EQ(Read(dart.ImagePath(), black, all), (qel::TPoint2d<int>{2 * n, 2 * n}));
  // The points cover about 300 of the 2 x 2 blocks' 511 metres a side: the rest stays black.
  const double covered = 1.0 - double(black) / double(all);
  const double expected =
      (299.0 / (2 * file.Header().blockMeters)) * (299.0 / (2 * file.Header().blockMeters));
  EXPECT_NEAR(covered, expected, 0.05);
}

TEST_F(DebugImages, EdgesAndPointsStayWithinTheLargestSide) {
  TestEdges edges(checker, file, progress);
  ASSERT_TRUE(edges.ExecuteSelectedBlocks());
  TestPoints points(checker, file, progress);
  ASSERT_TRUE(points.ExecuteSelectedBlocks());
  for (const std::wstring& path : {edges.ImagePath(), points.ImagePath()}) {
    std::int64_t black = 0, all = 0;
    const qel::TPoint2d<int> size = Read(path, black, all);
    EXPECT_LE(std::max(size.x, size.y), kTestImageLargestSide);
    EXPECT_GT(std::min(size.x, size.y), 1000);
    EXPECT_LT(black, all);
  }
}

}  // namespace
}  // namespace qtrm
