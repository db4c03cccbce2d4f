#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "qellibrary/text/text.h"
#include "qelpcllib/processing/viewer/viewlayer/viewlayer_squaremesh.h"
#include "qpcd_fixture.h"
#include "support/headlessgl.h"
#include "support/support.h"
#include "viewlayer_support.h"

namespace qpcd {
namespace {

/// Two levels of 3 x 3 blocks of 4 x 4 cells at survey coordinates; the zoom blocks named exist, every cell
/// active with colour (1, x, y) and height 100 + cell index.
QpcdFile& OpenGrid(QpcdFile& file, const std::vector<test::TestFile::ZoomBlock>& zoom,
                   const std::string& name) {
  test::TestFile s;
  s.zoom = zoom;
  // A detail block under each zoom block, so that the views find the blocks visible.
  for (const auto& z : zoom) s.detail.push_back({z.x, z.y, {{500000.5, 4000000.5, 100}}});
  file.Open(qel::test::Wide(test::WriteFile(test::Assemble(s), name)));
  return file;
}

std::vector<test::TestFile::ZoomBlock> AllBlocks() {
  std::vector<test::TestFile::ZoomBlock> z;
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) z.push_back({1, x, y});
  return z;
}

/// Everything visible; every cell drawn at level `level`.
struct Frame {
  explicit Frame(const IDataFile& file, double level = 1) {
    preview.file = &file;
    preview.selection.SelectAll(file, 0, SelectValue::Inside);
    preview.blockValues.Create(file.GetZoomSizes()[0]);
    preview.blockValues.Fill(level);
  }
  PreviewState preview;
};

std::int64_t Triangles(ViewLayer_SquareMesh& layer, int x, int y) {
  auto* cell = layer.pool.Cell(1, {x, y});
  return cell && *cell ? cell->Get()->vertices.GetCount() : -1;
}

TEST(SquareMeshLayer, BlocksJoinTheirNeighboursAndKeepSurveyPrecision) {
  QpcdFile file;
  ASSERT_TRUE(OpenGrid(file, AllBlocks(), "grid.qpcd").IsOpen());
  ViewerMemory memory;
  ViewLayer_SquareMesh layer(file, nullptr, {}, &memory, nullptr, 2, 0, nullptr);
  ASSERT_TRUE(layer.Bufferize(1, {0, 0}, false));
  ASSERT_TRUE(layer.Bufferize(1, {2, 2}, false));
  EXPECT_EQ(Triangles(layer, 0, 0), 32);  // right, upper and upper-right neighbours reached
  EXPECT_EQ(Triangles(layer, 2, 2), 18);  // no neighbour beyond: the last row and column have no cells
  const auto freshLoads = layer.zoomData.pool.freshLoads;
  EXPECT_TRUE(layer.Bufferize(1, {0, 0}, false));
  EXPECT_EQ(layer.zoomData.pool.freshLoads, freshLoads);

  // Vertices come back to the cell positions within a millimetre, in double.
  const SquareMeshBuffer& b = *layer.pool.Cell(1, {0, 0})->Get();
  const qel::TPoint2d<double> o = file.GetBlockOrigin(1, {0, 0});
  const double step = file.GetBlockMeters(1) / 4;
  for (std::int64_t t = 0; t < b.vertices.GetCount(); ++t)
    for (const auto& v : b.vertices[t]) {
      const double i = (v.x + layer.origin.x - o.x) / step, j = (v.y + layer.origin.y - o.y) / step;
      EXPECT_NEAR(i, std::round(i), 1e-3 / step);
      EXPECT_NEAR(j, std::round(j), 1e-3 / step);
      EXPECT_GE(i, -1e-6);
      EXPECT_LE(i, 4 + 1e-6);
    }
  // Normals of a tilted plane point up and away from the rise.
  ASSERT_GT(b.normals.GetCount(), 0);
  EXPECT_GT(b.normals[0][0].z, 0);

  // A lone block gives 18 triangles too.
  QpcdFile lone;
  ASSERT_TRUE(OpenGrid(lone, {{1, 1, 1}}, "lone.qpcd").IsOpen());
  ViewLayer_SquareMesh single(lone, nullptr, {}, &memory, nullptr, 1, 0, nullptr);
  ASSERT_TRUE(single.Bufferize(1, {1, 1}, false));
  EXPECT_EQ(Triangles(single, 1, 1), 18);
}

TEST(SquareMeshLayer, SharedMemoryFollowsTheBuffersAndEvictsOnlyUndrawnOnes) {
  QpcdFile file;
  ASSERT_TRUE(OpenGrid(file, AllBlocks(), "memory.qpcd").IsOpen());
  ViewerMemory memory;
  ViewLayer_SquareMesh a(file, nullptr, {}, &memory, nullptr, 2, 0, nullptr);
  ViewLayer_SquareMesh b(file, nullptr, {}, &memory, nullptr, 0, 0, nullptr);
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) {
      ASSERT_TRUE(a.Bufferize(1, {x, y}, false));
      if (x == 0) {
        ASSERT_TRUE(b.Bufferize(1, {x, y}, false));
      }
    }
  auto sum = [](ViewLayer_SquareMesh& l) {
    std::int64_t s = 0;
    for (int x = 0; x < 3; ++x)
      for (int y = 0; y < 3; ++y)
        if (auto* c = l.pool.Cell(1, {x, y}); c && *c) s += c->Get()->MemorySize();
    return s;
  };
  EXPECT_EQ(memory.used, sum(a) + sum(b));
  EXPECT_EQ(a.pool.usedMemory, sum(a));
  EXPECT_GT(sum(b), 0);

  // Within the budget only the ages grow; over it, just-drawn buffers survive the first call.
  a.RemoveRedundantData();
  EXPECT_EQ(memory.used, sum(a) + sum(b));
  memory.budget = 0;
  a.Bufferize(1, {1, 1}, false);  // drawn again: age 0
  a.RemoveRedundantData();
  EXPECT_EQ(Triangles(a, 1, 1), 32);
  EXPECT_EQ(Triangles(a, 0, 0), -1);
  EXPECT_EQ(memory.used, sum(a) + sum(b));
  a.RemoveRedundantData();
  b.RemoveRedundantData();
  b.RemoveRedundantData();
  EXPECT_EQ(memory.used, 0);
  EXPECT_EQ(a.pool.usedMemory, 0);
  b.Bufferize(1, {0, 0}, false);
  b.ClearBuffers();
  EXPECT_EQ(memory.used, 0);
}

TEST(SquareMeshLayer, DrawsEveryBlockWithoutGapsAndLeavesTheHostState) {
  qel::test::HeadlessGl gl(96, 96);
  QEL_REQUIRE_GL(gl);
  QpcdFile file;
  ASSERT_TRUE(OpenGrid(file, AllBlocks(), "draw.qpcd").IsOpen());
  ViewLayerParameters parameters;
  ZoomLevelsCalculator levels(file, &parameters, nullptr, 0);
  Frame frame(file);
  ASSERT_TRUE(levels.DrawGrid(frame.preview.selection, frame.preview.blockValues, 0, {}));
  ViewerMemory memory;
  ViewLayer_SquareMesh layer(file, nullptr, parameters, &memory, nullptr, 0, 0, &levels);

  const qel::TPoint2d<double> o = file.GetBlockOrigin(1, {0, 0});
  const double side = 3 * file.GetBlockMeters(1);
  const qel::TPoint3d<double> viewOrigin{500000, 4000000, 0};
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glViewport(0, 0, 96, 96);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(o.x - viewOrigin.x, o.x - viewOrigin.x + side, o.y - viewOrigin.y, o.y - viewOrigin.y + side, -1000,
          1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  GLdouble projection[16], after[16];
  glGetDoublev(GL_PROJECTION_MATRIX, projection);

  ASSERT_TRUE(layer.PrepareView(frame.preview, viewOrigin, 0));
  glFinish();
  test::SavePng(qel::test::TempDir() / "squaremesh_top.png", gl.ReadPixels(), 96, 96);

  // Blocks are 32 pixels wide; each centre shows its own colour, and no pixel between the outermost cell
  // centres stays background.
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(gl.PixelAt(x * 32 + 16, y * 32 + 16), qel::test::Rgba(1, x, y)) << x << "," << y;
  int gaps = 0;
  for (int px = 1; px < 95 - 8; ++px)
    for (int py = 1; py < 95 - 8; ++py) gaps += gl.PixelAt(px, py) == qel::test::Rgba(255, 255, 255);
  EXPECT_EQ(gaps, 0);
  glGetDoublev(GL_PROJECTION_MATRIX, after);
  EXPECT_TRUE(std::equal(projection, projection + 16, after));
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
  EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
  EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));

  // A second frame of the unchanged view reads nothing.
  const auto loads = layer.zoomData.pool.freshLoads;
  ASSERT_TRUE(layer.PrepareView(frame.preview, viewOrigin, 0));
  EXPECT_EQ(layer.zoomData.pool.freshLoads, loads);

  // A field index outside the layout fails the frame before anything is drawn, and keeps the buffers' key.
  ViewLayerParameters badField = parameters;
  badField.coloring.colorMode = 3;
  badField.coloring.fieldIndex = 5;
  layer.SetParameters(badField);
  const std::uint64_t key = layer.dataHash;
  EXPECT_FALSE(layer.PrepareView(frame.preview, viewOrigin, 0));
  EXPECT_EQ(layer.dataHash, key);
  glGetDoublev(GL_PROJECTION_MATRIX, after);
  EXPECT_TRUE(std::equal(projection, projection + 16, after));

  // Height colouring through the ramp texture: each block rises from 100 to 115 along its cells.
  ViewLayerParameters heights = parameters;
  heights.coloring.colorMode = 2;
  heights.coloring.rangeMin = 100;
  heights.coloring.rangeMax = 115;
  layer.SetParameters(heights);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(layer.PrepareView(frame.preview, viewOrigin, 0));
  glFinish();
  test::SavePng(qel::test::TempDir() / "squaremesh_heights.png", gl.ReadPixels(), 96, 96);
  EXPECT_TRUE(layer.useTexture);
  // Block (1, 1): its first cell at pixel 32 is the cold end of the ramp, its last cell at pixel 56 the warm
  // end (beyond it the mesh runs on to the next block's first cell).
  const std::uint32_t cold = gl.PixelAt(34, 34), warm = gl.PixelAt(56, 56);
  EXPECT_GT((cold >> 16) & 0xFF, 200u) << std::hex << cold;
  EXPECT_LT(cold & 0xFF, 140u) << std::hex << cold;
  EXPECT_GT(warm & 0xFF, 200u) << std::hex << warm;
  EXPECT_LT((warm >> 16) & 0xFF, 80u) << std::hex << warm;
  EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));

  // A disabled layer is skipped only where the owner asks for enabled layers alone.
  ViewLayerParameters off = parameters;
  off.enabled = 0;
  layer.SetParameters(off);
  layer.ClearBuffers();
  EXPECT_TRUE(layer.PrepareView(frame.preview, viewOrigin, ViewFlag::EnabledOnly));
  EXPECT_EQ(memory.used, 0);

  const std::wstring stats = layer.AppendStatistics();
  EXPECT_NE(stats.find(L"    Level 1: 9/9 blocks"), std::wstring::npos) << qel::ToNarrow(stats);
}

TEST(SquareMeshLayer, FilledCellEstimate) {
  QpcdFile file;
  ASSERT_TRUE(OpenGrid(file, AllBlocks(), "estimate.qpcd").IsOpen());
  ViewLayerParameters p;
  ViewerMemory memory;
  ViewLayer_SquareMesh layer(file, nullptr, p, &memory, nullptr, 0, 0, nullptr);
  EXPECT_EQ(layer.EstimateFilledCells(100, 1), 100);
  p.coloring.fillPasses = 1;
  layer.SetParameters(p);
  EXPECT_EQ(layer.EstimateFilledCells(100, 1), 16);  // 400, capped at 4 x 4
  EXPECT_EQ(layer.EstimateFilledCells(3, 1), 12);
}

// ---- The pool copy

qel::Array<qel::TPoint2d<int>> LevelSizes(std::initializer_list<qel::TPoint2d<int>> sizes) {
  return qel::Array<qel::TPoint2d<int>>(sizes.begin(), static_cast<std::int64_t>(sizes.size()));
}

/// Gives a cell a buffer of `triangles` triangles whose values follow `seed`: coloured, or textured (then
/// without colours), always with normals; charged as the layer charges its buffers.
void Hold(SquareMeshDataPool& pool, int level, qel::TPoint2d<int> block, int triangles, int seed,
          bool textured) {
  auto& cell = *pool.Cell(level, block);
  SquareMeshBuffer* b = pool.Put(cell);
  const std::int64_t before = b->MemorySize();
  ASSERT_TRUE(b->vertices.SetUsedCount(triangles) && b->normals.SetUsedCount(triangles));
  ASSERT_TRUE(textured ? b->texcoords.SetUsedCount(triangles) : b->colors.SetUsedCount(triangles));
  for (int t = 0; t < triangles; ++t)
    for (int q = 0; q < 3; ++q) {
      const float v = static_cast<float>(seed * 1000 + t * 3 + q);
      b->vertices[t][q] = {v, v + 0.5f, -v};
      b->normals[t][q] = {std::int8_t(seed), std::int8_t(t), std::int8_t(q)};
      if (textured)
        b->texcoords[t][q] = {v / 7, v / 9};
      else
        b->colors[t][q] = {std::uint8_t(seed), std::uint8_t(t), std::uint8_t(q)};
    }
  pool.Recharge(before, *b);
}

/// The same used elements, in storage of its own.
template <typename A>
bool SameContents(const A& copy, const A& original) {
  if (copy.GetCount() != original.GetCount()) return false;
  if (copy.GetCount() == 0) return true;
  return copy.Data() != original.Data() &&
         std::memcmp(copy.Data(), original.Data(), copy.GetCount() * sizeof(*copy.Data())) == 0;
}

/// Every cell of `copy` holds what `original` holds, with the same priority, and no buffer is shared.
void ExpectDeepCopy(SquareMeshDataPool& copy, SquareMeshDataPool& original) {
  ASSERT_EQ(copy.cells.LevelCount(), original.cells.LevelCount());
  for (int l = 0; l < original.cells.LevelCount(); ++l) {
    ASSERT_EQ(copy.cells.LevelSize(l), original.cells.LevelSize(l));
    for (int x = 0; x < original.cells.LevelSize(l).x; ++x)
      for (int y = 0; y < original.cells.LevelSize(l).y; ++y) {
        const auto &c = *copy.Cell(l, {x, y}), &o = *original.Cell(l, {x, y});
        SCOPED_TRACE(::testing::Message() << "cell " << l << " " << x << " " << y);
        EXPECT_EQ(c.priority, o.priority);
        ASSERT_EQ(bool(c), bool(o));
        if (!o) continue;
        EXPECT_NE(c.Get(), o.Get());
        EXPECT_TRUE(SameContents(c->vertices, o->vertices));
        EXPECT_TRUE(SameContents(c->colors, o->colors));
        EXPECT_TRUE(SameContents(c->normals, o->normals));
        EXPECT_TRUE(SameContents(c->texcoords, o->texcoords));
      }
  }
}

std::int64_t HeldBytes(SquareMeshDataPool& pool) {
  std::int64_t bytes = 0;
  for (int l = 0; l < pool.cells.LevelCount(); ++l)
    for (int x = 0; x < pool.cells.LevelSize(l).x; ++x)
      for (int y = 0; y < pool.cells.LevelSize(l).y; ++y)
        if (const auto& c = *pool.Cell(l, {x, y})) bytes += c->MemorySize();
  return bytes;
}

TEST(SquareMeshPool, CopyIsDeepAndIndependentWhereBothOnlyOneOrNeitherCellHoldsABuffer) {
  ViewerMemory memory;
  const auto sizes = LevelSizes({{2, 2}, {1, 1}});
  auto target = std::make_unique<SquareMeshDataPool>(sizes, &memory);
  {
    SquareMeshDataPool source(sizes, &memory);
    Hold(source, 0, {0, 0}, 5, 1, false);  // both hold: the target's is larger
    Hold(*target, 0, {0, 0}, 9, 2, false);
    Hold(source, 0, {1, 0}, 3, 3, true);  // both hold: the source's has no colours, the target's has
    Hold(*target, 0, {1, 0}, 4, 4, false);
    Hold(*target, 0, {0, 1}, 6, 5, false);  // only the target holds
    Hold(source, 1, {0, 0}, 2, 6, true);    // only the source holds; cell (0, 1, 1) holds nothing in either
    source.Cell(0, {0, 0})->priority = 3;
    source.Cell(0, {1, 0})->priority = 5;
    source.Cell(1, {0, 0})->priority = 7;
    target->Cell(0, {0, 1})->priority = 2;
    source.ranges(0, 1, 1) = {10, 20, 1, 1};

    *target = source;
    ExpectDeepCopy(*target, source);
    EXPECT_EQ(target->ranges(0, 1, 1).count, 20);
    EXPECT_EQ(target->usedMemory, source.usedMemory);
    EXPECT_EQ(memory.used, HeldBytes(source) + HeldBytes(*target));
    EXPECT_EQ(target->memoryCounter, &memory);

    // Changing the source changes nothing in the copy.
    source.Cell(0, {0, 0})->Get()->vertices[0][0].x = -1;
    EXPECT_EQ(target->Cell(0, {0, 0})->Get()->vertices[0][0].x, 1000);
    *target = *target;
    EXPECT_EQ(memory.used, HeldBytes(source) + HeldBytes(*target));
  }
  // The copy outlives its source and frees what it holds.
  EXPECT_EQ(memory.used, HeldBytes(*target));
  EXPECT_EQ(target->Cell(1, {0, 0})->Get()->texcoords.GetCount(), 2);
  target->RemoveRedundantData();
  EXPECT_EQ(target->Cell(1, {0, 0})->priority, 8u);
  target.reset();
  EXPECT_EQ(memory.used, 0);
}

TEST(SquareMeshPool, CopyTakesTheSourcesShapeAndMemoryRecord) {
  ViewerMemory own, shared;
  const auto shape = LevelSizes({{2, 2}, {1, 1}});
  SquareMeshDataPool source(shape, &shared);
  Hold(source, 0, {1, 0}, 3, 2, false);
  Hold(source, 0, {1, 1}, 2, 3, true);
  for (const auto& before : {LevelSizes({{3, 1}}), shape}) {
    SquareMeshDataPool target(before, &own);
    Hold(target, 0, {0, 0}, 4, 1, false);
    Hold(target, 0, {1, 0}, 5, 1, false);
    target = source;
    SCOPED_TRACE(::testing::Message() << "levels before " << before.GetCount());
    ExpectDeepCopy(target, source);
    EXPECT_EQ(target.ranges.GetSizes().GetCount(), 2);
    EXPECT_EQ(own.used, 0) << "what the target held is no longer charged to its old record";
    EXPECT_EQ(target.memoryCounter, &shared);
    EXPECT_EQ(shared.used, 2 * HeldBytes(source));

    // Started again from a freshly sized pool, as a layer starts its pool.
    target = SquareMeshDataPool(shape, &shared);
    EXPECT_EQ(HeldBytes(target), 0);
    EXPECT_EQ(target.usedMemory, 0);
    EXPECT_EQ(shared.used, HeldBytes(source));
  }
}

}  // namespace
}  // namespace qpcd
