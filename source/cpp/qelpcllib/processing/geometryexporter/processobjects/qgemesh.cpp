/*
 * Turns a zoom level's blocks into textured triangle meshes and hands them to an export callback.
 * PreExecute settles the levels, the texture size and the layer layout; each ProcessBlock then
 * fills the texture, collects vertices into the grid, joins them into triangles and, in smooth
 * mode, averages normals. The texture mask links the two halves: a vertex is sent only where its
 * texel received a colour, so the texture must be filled before the cells are checked. Texture,
 * vertex counter and layer either span all blocks or start afresh with each one.
 */
#include "qelpcllib/processing/geometryexporter/processobjects/qgemesh.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>

#include "qellibrary/log/log.h"
#include "qelpcllib/processing/viewer/viewlayer/viewlayer_squaremesh.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

namespace {

constexpr std::uint8_t kHeights = 0x01, kColors = 0x02, kCellRecords = 0x04;
constexpr QRGB kWhite{255, 255, 255};

// The result is not normalised: its length is twice the triangle's area, and it is zero when the
// points are collinear. For (0,0,0), (1,0,0), (0,1,0) it is (0,0,1).
qel::TPoint3d<double> Cross(const qel::TPoint3d<double>& p, const qel::TPoint3d<double>& q,
                            const qel::TPoint3d<double>& r) {
  const qel::TPoint3d<double> u{q.x - p.x, q.y - p.y, q.z - p.z}, w{r.x - p.x, r.y - p.y, r.z - p.z};
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

}  // namespace

// Mode 2 also loads the blocks at offset -1, because smoothing needs the ring of cells before the
// block's first cell.
QgeMesh::QgeMesh(SelectionFlagChecker* checker_, QpcdFile* file_, qel::RangeStackCallback& progress_,
                 std::uint8_t normalMode_, std::int32_t exportLevel_, const qel::ColoringParameters* coloring,
                 const std::wstring& layerName_, qge::ExportController_Callback* callbacks_)
    : EachBlock_Zoom_Combined(
          *checker_, *file_, kHeights | kColors,
          normalMode_ == 2 ? qel::TMinMax2d<int>{{-1, -1}, {2, 2}} : qel::TMinMax2d<int>{{0, 0}, {2, 2}},
          progress_, coloring ? *coloring : qel::ColoringParameters{}),
      layerName(layerName_),
      callbacks(callbacks_),
      normalMode(normalMode_),
      exportLevel(exportLevel_) {
  const qel::TPoint2d<int> n = file.GetMiniBlockRange().max;
  // Plain grids hold cells 0 to n, smooth ones -1 to n+1. With n = 256 that is 257 or 259 vertices
  // a side.
  const int d = Smooth() ? 3 : 1;
  grid.Create({n.x + d, n.y + d});
}

// Takes grid indexes, not cell numbers: in smooth mode cell -1 is index 0. Null outside the grid
// lets callers probe neighbours past the edge.
QgeMeshVertex* QgeMesh::Vertex(int i, int j) {
  if (grid.IsEmpty() || i < 0 || j < 0 || i >= grid.size.x || j >= grid.size.y) return nullptr;
  return &grid(i, j);
}

void QgeMesh::ClearTexture() {
  if (!texture.IsEmpty()) texture.Fill(QRGB(0, 0, 0));
  if (!textureMask.IsEmpty()) textureMask.Fill(false);
}

bool QgeMesh::PreExecute() {
  if (!callbacks) return qel::Fail("no callback set");
  if (level < 1 || level >= file.GetZoomsCount())
    return qel::Fail("the walk level is not a zoom level of the file");
  if (grid.IsEmpty()) return qel::Fail("the vertex grid cannot be made");
  // Level 0 has no zoom cells, and a level above the walk level would leave most vertices without texels.
  exportLevel = std::clamp(exportLevel, 1, level);
  // A level without a selected range gives an empty one; the texture then stays uncreated and no
  // vertex is sent.
  exportRange = exportLevel < checker.selectedRanges.GetCount() ? checker.selectedRanges[exportLevel]
                                                                : qel::TMinMax2d<int>{};
  levelDiff = level - exportLevel;
  // Texels per walk cell along one axis: walk level 3 with export level 1 gives 4. The clamp keeps
  // the shift within an int.
  factor = 1 << std::clamp(levelDiff, 0, 30);
  const int bps = file.GetBlockPixelSize();
  const std::int64_t W = std::int64_t{exportRange.max.x - exportRange.min.x} * bps;
  const std::int64_t H = std::int64_t{exportRange.max.y - exportRange.min.y} * bps;
  // One side over the limit is enough to give every block its own layer and texture.
  perBlockLayers = !(W <= kMaxSingleTexture && H <= kMaxSingleTexture);
  const qel::Matrix4d& m = file.GetMatrix();
  identity_ = m.IsIdentity();
  inverse_ = m;
  inverse_.Invert();

  // Colours now come from the finer export level, so the colouring moves there and the walk keeps
  // only its fill passes. Passes grow with the factor, as a gap spans more cells there: 0 passes
  // at factor 4 become 1 * 4 * 2 = 8.
  if (levelDiff > 0) {
    exportColoring = conversion;
    const std::uint32_t t = conversion.fillPasses;
    exportColoring.fillPasses = (t == 0 ? 1 : t) * static_cast<std::uint32_t>(factor) * 2;
    exportParts = kColors;
    if (conversion.colorMode == 2) exportParts |= kHeights;
    if (conversion.colorMode == 3) exportParts |= kCellRecords;
    exportBlock.Make(bps, exportParts, exportRange, {{0, 0}, {factor + 1, factor + 1}}, file.GetUserStruct());
    conversion = qel::ColoringParameters{};
    conversion.fillPasses = t;
  }
  // The extra texel of a block texture serves the vertices at cell bps, whose texel is bps *
  // factor.
  const qel::TPoint2d<int> size = perBlockLayers
                                      ? qel::TPoint2d<int>{bps * factor + 1, bps * factor + 1}
                                      : qel::TPoint2d<int>{static_cast<int>(W), static_cast<int>(H)};
  if (size.x > 0 && size.y > 0 &&
      (!texture.Create(size) || !textureMask.Create(size) || texture.IsEmpty() || textureMask.IsEmpty()))
    return qel::Fail("the texture cannot be made");
  ClearTexture();
  if (!perBlockLayers)
    callbacks->CreateLayerMesh(layerName.c_str(), static_cast<qge::NormalMode>(normalMode),
                               qge::ColoringMode::Texture, kWhite);
  return true;
}

bool QgeMesh::ProcessBlock() {
  if (perBlockLayers) {
    // Vertex indexes count within a layer. In a single shared layer the counter runs on across
    // blocks instead.
    vertexCounter = 0;
    const std::wstring name = fmt::format(L"{0}\\Block [{1}][{2}]", layerName, block.x, block.y);
    callbacks->CreateLayerMesh(name.c_str(), static_cast<qge::NormalMode>(normalMode),
                               qge::ColoringMode::Texture, kWhite);
  }
  if (!FillTexture()) return false;
  if (!texture.IsEmpty())
    callbacks->AddTexture(reinterpret_cast<const std::uint8_t*>(texture.Data()), texture.size, 3);
  // Without this reset, indexes left from the previous block would be joined into this block's
  // triangles.
  grid.Fill(QgeMeshVertex{});
  const qel::TPoint2d<int> n = file.GetMiniBlockRange().max;
  const qel::TMinMax2d<int> cells = Smooth() ? qel::TMinMax2d<int>{{-1, -1}, {n.x + 2, n.y + 2}}
                                             : qel::TMinMax2d<int>{{0, 0}, {n.x + 1, n.y + 1}};
  if (!CheckCells(cells, static_cast<std::uint8_t>(CellTest::Flags) |
                             static_cast<std::uint8_t>(CellTest::Position) |
                             static_cast<std::uint8_t>(CellTest::Shapes)))
    return qel::Fail(qel::Site{240});
  MakeTriangles();
  if (Smooth()) SmoothNormals();
  callbacks->Flush();
  if (perBlockLayers) callbacks->CloseLayer();
  return true;
}

void QgeMesh::ProcessMiniBlock() {
  const int o = Smooth() ? 1 : 0;
  QgeMeshVertex* v = Vertex(cell.x + o, cell.y + o);
  if (!v) return;
  if (currentColor) v->color = currentColor->color;
  v->userStruct = userStruct;
  if (file.HasUserStruct()) v->userRecord = currentRecord;
  // CheckCells has passed the flag test and both shapes on the file's own position.
  v->accepted = true;
  v->position = identity_ ? position : inverse_.Transformed(position);
  const qel::TPoint2d<int> n = file.GetMiniBlockRange().max;
  // The outer ring only supplies positions for smooth normals; the neighbouring blocks send those
  // vertices themselves.
  if (cell.x < 0 || cell.y < 0 || cell.x > n.x || cell.y > n.y) return;
  const int bps = file.GetBlockPixelSize();
  qel::TPoint2d<std::int64_t> t;
  if (!perBlockLayers) {
    // One texel formula for every level difference and block size.
    t = {(std::int64_t{bps} * block.x + cell.x) * factor - std::int64_t{bps} * exportRange.min.x,
         (std::int64_t{bps} * block.y + cell.y) * factor - std::int64_t{bps} * exportRange.min.y};
    if (!texture.IsEmpty())
      v->texcoord = {static_cast<double>(t.x) / texture.size.x, static_cast<double>(t.y) / texture.size.y};
  } else {
    v->texcoord = {static_cast<double>(cell.x) / bps, static_cast<double>(cell.y) / bps};
    t = {std::int64_t{factor} * cell.x, std::int64_t{factor} * cell.y};
  }
  if (textureMask.IsEmpty() || t.x < 0 || t.y < 0 || t.x >= textureMask.size.x || t.y >= textureMask.size.y)
    return;
  // A vertex without a coloured texel gets no index, so its triangles are left out, though its
  // position still counts towards normals.
  if (!textureMask(static_cast<int>(t.x), static_cast<int>(t.y))) return;
  v->index = vertexCounter++;
  // The zero normal is a placeholder that SmoothNormals replaces once all triangles of the block
  // are known.
  if (Smooth())
    callbacks->AddCoordNormalTexcoord(v->position, {0, 0, 0}, v->texcoord);
  else
    callbacks->AddCoordTexcoord(v->position, v->texcoord);
}

bool QgeMesh::FillTexture() {
  // A shared texture is not cleared here, since it gathers the texels of all blocks.
  if (perBlockLayers) ClearTexture();
  if (levelDiff < 1) {
    if (!TextureFromCombined(block, work, 2)) return qel::Fail(qel::Site{552});
    return true;
  }
  const qel::TPoint2d<int> e{block.x * factor, block.y * factor};
  if (!file.LoadBlock(exportParts, exportLevel, e.x, e.y, exportBlock, checker, exportColoring))
    return qel::Fail(qel::Site{540});
  if (!TextureFromCombined(e, exportBlock, factor + 1)) return qel::Fail(qel::Site{545});
  return true;
}

// Copies the accepted colours of upper by upper blocks, starting at block e. The last row and
// column of blocks supply the far edge; whatever falls outside the texture is skipped.
bool QgeMesh::TextureFromCombined(const qel::TPoint2d<int>& e, BlockZoomCombined& combined, int upper) {
  if (texture.IsEmpty()) return true;
  const int bps = file.GetBlockPixelSize();
  for (int x = 0; x < upper * bps; ++x) {
    for (int y = 0; y < upper * bps; ++y) {
      const std::int64_t tx = perBlockLayers ? x : std::int64_t{e.x - exportRange.min.x} * bps + x;
      const std::int64_t ty = perBlockLayers ? y : std::int64_t{e.y - exportRange.min.y} * bps + y;
      if (tx < 0 || ty < 0 || tx >= texture.size.x || ty >= texture.size.y) continue;
      qel::TPoint2d<int> local;
      if (!combined.colorGrid.Locate({x, y}, local)) continue;  // a missing block's cells have flag byte 0
      const FlaggedColor f = combined.colorGrid.ElementAt({x, y});
      if (!checker.CheckFlags(f.flags)) continue;
      texture(static_cast<int>(tx), static_cast<int>(ty)) = f.color;
      textureMask(static_cast<int>(tx), static_cast<int>(ty)) = true;
    }
  }
  return true;
}

void QgeMesh::MakeTriangles() {
  const qel::TPoint2d<int> n = file.GetMiniBlockRange().max;
  const int o = Smooth() ? 1 : 0;
  const qel::TMinMax2d<int> cells =
      Smooth() ? qel::TMinMax2d<int>{{-1, -1}, {n.x + 1, n.y + 1}} : qel::TMinMax2d<int>{{0, 0}, {n.x, n.y}};
  for (int x = cells.min.x; x < cells.max.x; ++x) {
    for (int y = cells.min.y; y < cells.max.y; ++y) {
      ForEachSquareCellTriangle([this](int i, int j) { return Vertex(i, j); }, x + o, y + o,
                                [this](QgeMeshVertex& c0, const QgeMeshVertex& p, const QgeMeshVertex& q,
                                       const QgeMeshVertex& s, int row) {
                                  // Stored before the index test, so triangles that are not sent
                                  // still shape the normals along block borders.
                                  if (Smooth())
                                    c0.triangleNormals[row] = Cross(p.position, q.position, s.position);
                                  if (p.index >= 0 && q.index >= 0 && s.index >= 0)
                                    callbacks->AddTriangle(p.index, q.index, s.index);
                                });
    }
  }
}

void QgeMesh::SmoothNormals() {
  static constexpr qel::TPoint2d<int> kOffset[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Row r holds corners kSquareTriangleRows[r]; corner k lies in every row but the one that skips it.
  for (int i = 0; i < grid.size.x; ++i) {
    for (int j = 0; j < grid.size.y; ++j) {
      QgeMeshVertex& v = grid(i, j);
      if (v.index < 0) continue;
      qel::TPoint3d<double> sum{0, 0, 0};
      int count = 0;
      for (int k = 0; k < 4; ++k) {
        // The vertex is corner k of the cell that starts here: vertex (5,7) is corner 2 of cell
        // (4,6).
        const QgeMeshVertex* first = Vertex(i - kOffset[k].x, j - kOffset[k].y);
        if (!first) continue;
        for (int r = 0; r < 4; ++r) {
          const auto& row = kSquareTriangleRows[r];
          if (row[0] != k && row[1] != k && row[2] != k) continue;
          const qel::TPoint3d<double>& nr = first->triangleNormals[r];
          // Zero marks a row without a triangle or a degenerate one; counting it would shorten the
          // average.
          if (nr.x == 0 && nr.y == 0 && nr.z == 0) continue;
          sum = {sum.x + nr.x, sum.y + nr.y, sum.z + nr.z};
          ++count;
        }
      }
      if (count == 0) continue;
      // Summing unnormalised cross products gives larger triangles more weight. The mean is not
      // scaled to unit length.
      v.normal = {sum.x / count, sum.y / count, sum.z / count};
      callbacks->RefreshNormal(v.index, v.normal);
    }
  }
}

void QgeMesh::PostSaveBlock() {
  EachBlock_Zoom_Combined::PostSaveBlock();
  // The export level's pool keeps within the same bound as the walk's.
  if (levelDiff > 0) exportBlock.pool.AgeAndReduce();
}

bool QgeMesh::PostExecute() {
  // Layers made per block were already closed in ProcessBlock.
  if (!perBlockLayers) callbacks->CloseLayer();
  return true;
}

}  // namespace qpcd
