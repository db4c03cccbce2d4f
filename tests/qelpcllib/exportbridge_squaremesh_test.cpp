/*
 * Exports small generated point cloud files as square meshes through host callbacks and checks the
 * geometry that arrives. Each test writes a file, opens it and calls Export, which selects all
 * blocks, runs QgeMesh and leaves the delivered pieces in a global that the next Export empties.
 * The walk level decides which cells become vertices, while the export level decides how fine the
 * texture is. The assertions cover triangle counts, piece-local indices, texture coordinates, the
 * file matrix and levels out of range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/processing/geometryexporter/processobjects/qgemesh.h"
#include "qpcd_fixture.h"
#include "support/support.h"

namespace qpcd {
namespace {

/// Every piece a host receives, copied.
struct Piece {
  std::wstring name;
  std::vector<qge::Position> coords, normals;
  std::vector<qge::Texcoord> texcoords;
  std::vector<qge::TriangleIndex> triangles;
  qel::TPoint2d<int> textureSize;
  int channels = 0;
};
std::vector<Piece> pieces;

void Receive(const wchar_t* name, QRGB, int n, const qge::Position* coords, const QRGBA*,
             const qge::Position* normals, const qge::Texcoord* texcoords, int triangleCount,
             const qge::TriangleIndex* triangles, QRGBA*, const std::uint8_t*, qel::TPoint2d<int> textureSize,
             int channels) {
  Piece p;
  p.name = name;
  // An absent array leaves its vector empty, which is how the tests recognise that no normals were
  // delivered.
  if (coords) p.coords.assign(coords, coords + n);
  if (normals) p.normals.assign(normals, normals + n);
  if (texcoords) p.texcoords.assign(texcoords, texcoords + n);
  if (triangles) p.triangles.assign(triangles, triangles + triangleCount);
  p.textureSize = textureSize;
  p.channels = channels;
  pieces.push_back(std::move(p));
}

/// 3 x 3 blocks of 4 x 4 cells at level 1, every cell active.
std::wstring GridFile(const std::string& name, std::vector<double> matrix = {}) {
  // The nine level 1 zoom entries span 12 x 12 cells. An empty matrix leaves the file without a
  // transformation of its own, as far as the caller is concerned.
  test::TestFile s;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) s.zoom.push_back({1, x, y});
  s.matrix = std::move(matrix);
  return qel::test::Wide(test::WriteFile(test::Assemble(s), name));
}

bool Export(QpcdFile& file, std::uint8_t normalMode, int walkLevel, int exportLevel) {
  // Clearing first means that a failed export leaves the list empty instead of showing the pieces
  // of the previous run.
  pieces.clear();
  SelectionFlagChecker checker;
  checker.SelectAll(file, 0, SelectValue::Inside);
  qel::RangeStackCallback progress;
  auto callbacks =
      qge::ExportController_Callback::ConstructForHostCallback(nullptr, Receive, nullptr, nullptr, false);
  const qel::ColoringParameters coloring;
  // The mesh receives addresses of the checker, file, colouring and callbacks, so these locals are
  // declared before it and outlive it. The export level goes in here; the walk level is set
  // separately below.
  QgeMesh mesh(&checker, &file, progress, normalMode, exportLevel, &coloring, L"Ground", &callbacks);
  mesh.SetLevel(walkLevel);
  return mesh.ExecuteSelectedBlocks();
}

std::size_t TriangleCount() {
  std::size_t n = 0;
  for (const Piece& p : pieces) n += p.triangles.size();
  return n;
}

TEST(SquareMeshExport, EveryTriangleOfTheGridOnceWithIndicesInsideItsPiece) {
  QpcdFile file;
  ASSERT_TRUE(file.Open(GridFile("export.qpcd")));
  for (std::uint8_t normalMode : {0, 2}) {
    ASSERT_TRUE(Export(file, normalMode, 1, 1));
    ASSERT_EQ(pieces.size(), 9u);  // one flush per block
    // The 12 x 12 cells of the level form one grid of 11 x 11 squares, two triangles each.
    EXPECT_EQ(TriangleCount(), 11u * 11u * 2u) << int(normalMode);
    // Squares that cross a block border need corners from the neighbouring block. Since indices
    // must stay inside their own piece, those corners have to be repeated there and can't refer to
    // an earlier flush.
    for (const Piece& p : pieces) {
      EXPECT_EQ(p.name, L"Ground");
      EXPECT_EQ(p.channels, 3);
      EXPECT_EQ(p.textureSize, (qel::TPoint2d<int>{12, 12}));
      for (const auto& t : p.triangles)
        for (std::int64_t i : {t.x, t.y, t.z}) {
          EXPECT_GE(i, 0);
          EXPECT_LT(i, static_cast<std::int64_t>(p.coords.size()));
        }
      EXPECT_EQ(p.texcoords.size(), p.coords.size());
      for (const auto& t : p.texcoords) {
        EXPECT_GE(t.x, 0);
        EXPECT_LE(t.x, 1);
      }
      if (normalMode == 2) {
        ASSERT_EQ(p.normals.size(), p.coords.size());
        for (const auto& n : p.normals) EXPECT_GT(n.z, 0);  // refreshed after the triangles, facing up
      } else {
        EXPECT_TRUE(p.normals.empty());
      }
    }
  }
}

TEST(SquareMeshExport, PositionsGoThroughTheInverseFileMatrix) {
  QpcdFile plain, moved;
  ASSERT_TRUE(plain.Open(GridFile("plain.qpcd")));
  // The translation sits in the last row: 1000 in x, 0 in y and 50 in z. The inverse subtracts it,
  // so an x of 1010 in the plain export becomes 10.
  ASSERT_TRUE(moved.Open(GridFile("moved.qpcd", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 0, 50, 1})));
  ASSERT_TRUE(Export(plain, 0, 1, 1));
  // A copy is needed because the next Export clears the global list. The comparison by index below
  // also requires both runs to deliver blocks and vertices in the same order.
  const std::vector<Piece> reference = pieces;
  ASSERT_TRUE(Export(moved, 0, 1, 1));
  ASSERT_EQ(pieces.size(), reference.size());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_EQ(pieces[i].coords.size(), reference[i].coords.size());
    for (std::size_t k = 0; k < pieces[i].coords.size(); ++k) {
      EXPECT_NEAR(pieces[i].coords[k].x, reference[i].coords[k].x - 1000, 1e-6);
      EXPECT_NEAR(pieces[i].coords[k].z, reference[i].coords[k].z - 50, 1e-6);
    }
  }
}

TEST(SquareMeshExport, ExportLevelIsClampedAndAWalkLevelOutsideTheFileFails) {
  QpcdFile file;
  ASSERT_TRUE(file.Open(GridFile("levels.qpcd")));
  ASSERT_TRUE(Export(file, 0, 1, 0));  // level 0 has no zoom cells: the walk level's colours
  EXPECT_EQ(TriangleCount(), 242u);
  // Level 7 lies above the levels of the file and still gives the full 11 * 11 * 2 = 242
  // triangles. Only a bad walk level makes the export fail.
  ASSERT_TRUE(Export(file, 0, 1, 7));
  EXPECT_EQ(TriangleCount(), 242u);
  EXPECT_FALSE(Export(file, 0, 5, 1));
  EXPECT_TRUE(pieces.empty());
}

TEST(SquareMeshExport, AFinerExportLevelGivesTwoTexelsPerCell) {
  test::TestFile s;
  s.levels = 3;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) s.zoom.push_back({1, x, y});
  s.zoom.push_back({2, 0, 0});
  QpcdFile file;
  ASSERT_TRUE(file.Open(qel::test::Wide(test::WriteFile(test::Assemble(s), "finer.qpcd"))));
  ASSERT_GE(file.GetZoomsCount(), 3);
  // Walks level 2 but takes the texture from level 1, whose cells are half as wide, so
  // neighbouring vertices lie two texels apart.
  ASSERT_TRUE(Export(file, 0, 2, 1));
  ASSERT_EQ(pieces.size(), 1u);
  const Piece& p = pieces[0];
  // Level-2 block (0, 0) covers level-1 blocks 0..1: its 4 x 4 cells reach texels 0, 2, .. 8 of 12.
  EXPECT_EQ(p.textureSize, (qel::TPoint2d<int>{12, 12}));
  EXPECT_EQ(p.coords.size(), 16u);  // cells 0..3 of each axis; cell 4 lies in no existing block
  // Four vertices on each axis enclose three squares, so 3 * 3 * 2 = 18 triangles.
  EXPECT_EQ(p.triangles.size(), 3u * 3u * 2u);
  for (const auto& t : p.texcoords) {
    // Multiplying by the texture width of 12 turns the coordinate back into a texel number. Cells
    // 0 to 3 give 0, 2, 4 and 6, so the largest coordinate is 6 / 12 = 0.5.
    EXPECT_NEAR(std::fmod(t.x * 12, 2.0), 0.0, 1e-12);
    EXPECT_LE(t.x * 12, 6.0 + 1e-12);
  }
}

}  // namespace
}  // namespace qpcd
