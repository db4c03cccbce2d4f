// The geometry export of a tri-polygon mesh through the controller's buffer: one vertex per used point, one
// colour per triangle when any has its own, indices in range, the ramp texture of the ramp modes, and
// nothing at all after a cancel.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "qeltripolygon/processing/geometryexporter/qtpltoqgeexporter.h"
#include "qtpl_support.h"
#include "support/support.h"

namespace qtrp {
namespace {

using test::FilePoint;
using test::FileTriangle;

/// What the mesh receiver got, piece by piece.
struct Received {
  int pieces = 0;
  std::vector<qge::Position> vertices;
  std::vector<QRGBA> colors;
  std::vector<qge::Texcoord> texcoords;
  std::vector<qge::TriangleIndex> triangles;
  std::vector<QRGBA> triangleColors;
  qel::TPoint2d<int> textureSize{0, 0};
  std::vector<QRGB> texture;
};

struct Exported {
  Received got;
  bool result = false;
};

Exported Export(QtplFile& file, const QtplExportParameters& record, bool includeHidden = false,
                qel::RangeStackCallback* progress = nullptr) {
  Exported out;
  qge::ExportController_Callback controller(
      {},
      [&](const wchar_t*, QRGB, int n, const qge::Position* v, const QRGBA* c, const qge::Position*,
          const qge::Texcoord* t, int triangleCount, const qge::TriangleIndex* tri, QRGBA* tc,
          const std::uint8_t* pixels, qel::TPoint2d<int> size, int channels) {
        Received& r = out.got;
        ++r.pieces;
        r.vertices.assign(v, v + n);
        if (c) r.colors.assign(c, c + n);
        if (t) r.texcoords.assign(t, t + n);
        r.triangles.assign(tri, tri + triangleCount);
        if (tc) r.triangleColors.assign(tc, tc + triangleCount);
        r.textureSize = size;
        if (pixels && channels == 3) {
          const auto* rgb = reinterpret_cast<const QRGB*>(pixels);
          r.texture.assign(rgb, rgb + size.x * size.y);
        }
      },
      {}, {}, false);
  qpcd::SelectionFlagChecker checker;
  QtplToQgeExporter exporter(&checker, &file, L"layer", record, controller, includeHidden, progress,
                             kCheckInside);
  out.result = exporter.Run();
  return out;
}

/// Two fans sharing points: triangle 1 in its own colour, triangle 3 hidden.
struct Fan {
  std::filesystem::path path;
  QtplFile file;
  Fan() {
    const std::vector<FilePoint> points = {{0, 0, 0, 1, 2, 3, 0},    {10, 0, 0, 4, 5, 6, 0},
                                           {10, 10, 10, 7, 8, 9, 0}, {0, 10, 5, 0, 0, 0, 0},
                                           {20, 0, 0, 0, 0, 0, 0},   {30, 30, 3, 0, 0, 0, 0}};
    const std::vector<FileTriangle> triangles = {{0, 1, 2, 1, 0, 0, 0, 0},
                                                 {0, 2, 3, 0, 30, 20, 10, 0},
                                                 {1, 4, 2, 1, 0, 0, 0, 0},
                                                 {2, 4, 5, 1, 0, 0, 0, 1}};
    path = test::WriteBytes("fan.qtpl", test::QtplBytes(points, triangles));
    EXPECT_TRUE(file.Load(qel::test::Wide(path)));
  }
};

void ExpectIndicesInRange(const Received& r) {
  for (const auto& t : r.triangles)
    for (std::int64_t i : {t.x, t.y, t.z}) {
      EXPECT_GE(i, 0);
      EXPECT_LT(i, static_cast<std::int64_t>(r.vertices.size()));
    }
}

TEST(QtplToQgeExporter, MixedColoursGiveOneColourPerTriangleAndSharedVertices) {
  Fan fan;
  QtplExportParameters record;
  record.layerColor = {50, 60, 70};
  const Exported e = Export(fan.file, record);
  ASSERT_TRUE(e.result);
  ASSERT_EQ(e.got.pieces, 1);
  // Points 0 to 4 in first-use order; point 5 belongs only to the hidden triangle.
  ASSERT_EQ(e.got.vertices.size(), 5u);
  EXPECT_EQ(e.got.vertices[3].x, 0);
  EXPECT_EQ(e.got.vertices[3].y, 10);
  ASSERT_EQ(e.got.colors.size(), 5u);
  EXPECT_EQ(e.got.colors[1].red, 6);  // file order blue, green, red
  EXPECT_EQ(e.got.colors[1].alpha, 255);
  ASSERT_EQ(e.got.triangles.size(), 3u);
  ASSERT_EQ(e.got.triangleColors.size(), 3u);
  ExpectIndicesInRange(e.got);
  EXPECT_EQ(e.got.triangles[1], (qge::TriangleIndex{0, 2, 3}));
  const QRGBA own = e.got.triangleColors[1], plain = e.got.triangleColors[0];
  EXPECT_EQ(std::tuple(own.red, own.green, own.blue, own.alpha), std::tuple(10, 20, 30, 255));
  EXPECT_EQ(std::tuple(plain.red, plain.green, plain.blue, plain.alpha), std::tuple(50, 60, 70, 0));

  // With the hidden triangle and no own colour left, the triangles go out without colours.
  fan.file.GetData().GetTriangles()[1].useDefaultColor = 1;
  const Exported all = Export(fan.file, record, true);
  ASSERT_TRUE(all.result);
  EXPECT_EQ(all.got.vertices.size(), 6u);
  EXPECT_EQ(all.got.triangles.size(), 4u);
  EXPECT_TRUE(all.got.triangleColors.empty());
  ExpectIndicesInRange(all.got);
}

TEST(QtplToQgeExporter, AnUnknownModeExportsThePointColours) {
  Fan fan;
  QtplExportParameters record;
  record.colorMode = 7;
  const Exported e = Export(fan.file, record);
  ASSERT_TRUE(e.result);
  EXPECT_EQ(e.got.colors.size(), e.got.vertices.size());
  EXPECT_EQ(e.got.vertices.size(), 5u);
}

TEST(QtplToQgeExporter, RampModesCarryTheTextureAndCoordinatesOfHeightOrFirstSlope) {
  Fan fan;
  QtplExportParameters record;
  record.colorMode = 2;
  record.rangeMin = 0;
  record.rangeMax = 10;
  const Exported height = Export(fan.file, record);
  ASSERT_TRUE(height.result);
  EXPECT_EQ(height.got.textureSize, (qel::TPoint2d<int>{16384, 1}));
  ASSERT_EQ(height.got.texcoords.size(), 5u);
  EXPECT_DOUBLE_EQ(height.got.texcoords[2].x, 1.0);  // z 10
  EXPECT_DOUBLE_EQ(height.got.texcoords[3].x, 0.5);  // z 5

  record.colorMode = 4;
  record.rangeMin = 0;
  record.rangeMax = 90;
  const Exported slope = Export(fan.file, record);
  ASSERT_TRUE(slope.result);
  // Point 2 is first used by triangle 0, the plane z = y over (0,0)-(10,0)-(10,10): 45 degrees.
  ASSERT_EQ(slope.got.texcoords.size(), 5u);
  EXPECT_NEAR(slope.got.texcoords[2].x, 0.5, 1e-6);
  EXPECT_NEAR(slope.got.texcoords[0].x, 0.5, 1e-6);

  // The empty default range counts as [0, 0]: coordinates 0, never NaN.
  record.rangeMin = 1.7976931348623157e308;
  record.rangeMax = -1.7976931348623157e308;
  const Exported empty = Export(fan.file, record);
  ASSERT_TRUE(empty.result);
  for (const auto& t : empty.got.texcoords) EXPECT_EQ(t.x, 0);
}

TEST(QtplToQgeExporter, ACancelledWalkHandsOverNothing) {
  Fan fan;
  test::ProgressRecorder::Reset(1);  // the completion report
  qel::RangeStackCallback progress(&test::ProgressRecorder::Callback);
  const Exported e = Export(fan.file, QtplExportParameters(), false, &progress);
  EXPECT_FALSE(e.result);
  EXPECT_EQ(e.got.pieces, 0);
}

}  // namespace
}  // namespace qtrp
