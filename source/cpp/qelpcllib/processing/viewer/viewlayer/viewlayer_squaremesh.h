#pragma once
// qpcd::ViewLayer_SquareMesh: draws the zoom levels of a block file in the host's OpenGL view as square
// meshes. Every zoom cell of a block becomes a vertex of a regular grid and every grid cell up to two
// triangles, coloured from the cell colours or through a colour-ramp texture, lit by face or smoothed
// normals. A level block is buffered once (three corners per triangle, relative to the layer's origin in
// single precision) and drawn piecewise per detail block, so that neighbouring detail blocks may show
// different levels; buffers are kept under a memory budget that all viewers of a library share.
//
//   qpcd::ViewerMemory memory;                       // one per library
//   qpcd::ViewLayer_SquareMesh layer(file, &selection, parameters, &memory, nullptr, 2, 0, &levels);
//   each frame: levels.DrawGrid(...); layer.PrepareView(preview, viewOrigin, flags);
//   on request: layer.RemoveRedundantData();
//
// Only on the thread that owns the OpenGL context. The file, the owner's selection, the memory record and a
// shared zoom-level calculator must outlive the layer.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/opengl/ramptexture.h"
#include "qelpcllib/processing/viewer/viewlayer/previewstate.h"
#include "qelpcllib/processing/viewer/viewlayer/viewerblockpool.h"
#include "qelpcllib/service/blocks/combinedblocks.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qelpcllib/service/qpcdfile/viewlayerparameters.h"
#include "qelpcllib/service/qpcdfile/zoomlevelscalculator.h"

namespace qpcd {

/// One vertex of the working grid.
struct MeshVertex {
  QRGB color{128, 128, 128};
  qel::TPoint3d<float> position{0, 0, 0};  ///< Relative to the layer origin.
  qel::TPoint3d<float> normal{-1, -1, -1};
  /// Face normals of the triangles of the grid cell whose first corner this is, by triangle-table row;
  /// (-1, -1, -1) for a row without triangle.
  std::array<qel::TPoint3d<float>, 4> triangleNormals{
      {{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}}};
  qel::TPoint2d<float> texcoord{0, 0};
  std::uint16_t index = 0xFFFF;
  bool accepted = false;  ///< The cell exists, passed the flag and selection tests and gave these values.
};

/// The drawable triangles of one level block: element i of each array is triangle i, its three corners,
/// packed without gaps so that each array is an OpenGL client array of stride 0.
struct SquareMeshBuffer {
  qel::ArrayBuffer<std::array<qel::TPoint3d<float>, 3>> vertices;
  qel::ArrayBuffer<std::array<QRGB, 3>> colors;                         ///< Empty when the layer textures.
  qel::ArrayBuffer<std::array<qel::TPoint3d<std::int8_t>, 3>> normals;  ///< Empty in normal mode 0.
  qel::ArrayBuffer<std::array<qel::TPoint2d<float>, 3>> texcoords;      ///< Empty without texture.

  /// The object itself and the used bytes of its four arrays.
  std::int64_t MemorySize() const;
  /// Makes each array a copy of the source's used elements in storage of its own, and empties an array that
  /// the source lacks. False when memory for a copy is refused (the buffer is then incomplete).
  bool Assign(const SquareMeshBuffer& source);
};
static_assert(sizeof(std::array<QRGB, 3>) == 9 && sizeof(std::array<qel::TPoint3d<std::int8_t>, 3>) == 9 &&
              sizeof(std::array<qel::TPoint3d<float>, 3>) == 36 &&
              sizeof(std::array<qel::TPoint2d<float>, 3>) == 24);

/// The corners of grid cell (i, j): c0 (i, j), c1 (i + 1, j), c2 (i + 1, j + 1), c3 (i, j + 1). Triangle rows
/// by corners; the export of square meshes uses the same table and corner rule.
inline constexpr std::array<std::array<int, 3>, 4> kSquareTriangleRows{
    {{0, 1, 2}, {0, 2, 3}, {1, 2, 3}, {1, 3, 0}}};
/// The rows a cell gets from which of its corners are accepted (bit q: corner q); at most two.
struct CellRows {
  int count = 0;
  std::array<int, 2> rows{};
};
CellRows SquareCellRows(std::uint8_t acceptedCorners);
/// Calls `triangle(c0, a, b, c, row)` for each triangle of grid cell (i, j), whose corners `vertex(i, j)`
/// gives (null where there is none; a corner counts when its `accepted` is set). True when the cell has a
/// triangle.
template <typename Vertex, typename Triangle>
bool ForEachSquareCellTriangle(Vertex&& vertex, int i, int j, Triangle&& triangle) {
  const std::array corners{vertex(i, j), vertex(i + 1, j), vertex(i + 1, j + 1), vertex(i, j + 1)};
  std::uint8_t accepted = 0;
  for (int q = 0; q < 4; ++q)
    if (corners[q] && corners[q]->accepted) accepted |= 1 << q;
  const CellRows rows = SquareCellRows(accepted);
  for (int r = 0; r < rows.count; ++r) {
    const auto& row = kSquareTriangleRows[rows.rows[r]];
    triangle(*corners[0], *corners[row[0]], *corners[row[1]], *corners[row[2]], rows.rows[r]);
  }
  return rows.count > 0;
}
/// A unit component as a signed byte: times 127, limited to -128..127, truncated toward zero.
std::int8_t NormalByte(float s);

/// The buffers of one layer, per level and level block, with their ages.
class SquareMeshDataPool : public ViewerBlockPool<SquareMeshBuffer> {
 public:
  SquareMeshDataPool(const qel::Array<qel::TPoint2d<int>>& zoomSizes, ViewerMemory* memory);
  /// An independent deep copy of the source's buffers, priorities and triangle ranges; see ViewerBlockPool.
  SquareMeshDataPool& operator=(const SquareMeshDataPool& source);

  /// Per level, per detail block: its triangles in the buffer of the level block that covers it.
  qel::Array3dVariable<qel::OffsetAndLength> ranges;
};

/// Flags of PrepareView.
namespace ViewFlag {
inline constexpr std::uint8_t Distances = 0x01;    ///< Passed on; the owner's calculator reads it.
inline constexpr std::uint8_t EnabledOnly = 0x02;  ///< Skip layers whose parameters are not enabled.
inline constexpr std::uint8_t Clip = 0x08;         ///< Clip to shape 1 of the owner's selection.
}  // namespace ViewFlag

/// Drawing passes, the bits of passMask.
namespace ViewPass {
inline constexpr int Lines = 0;
inline constexpr int Filled = 1;
inline constexpr int Points = 2;
}  // namespace ViewPass

class ViewLayer_SquareMesh {
 public:
  /// `zoomLevels` null: the layer makes and owns a calculator over its own parameter copy. `selection` may be
  /// null (no clipping). Normal mode 0 none, 1 per triangle, 2 smoothed per vertex.
  ViewLayer_SquareMesh(QpcdFile& file, SelectionFlagChecker* selection, const ViewLayerParameters& parameters,
                       ViewerMemory* memoryCounter, const std::uint8_t* zoomLevelsArgument,
                       std::uint8_t normalMode, std::uint32_t tag, ZoomLevelsCalculator* zoomLevels);
  virtual ~ViewLayer_SquareMesh();
  ViewLayer_SquareMesh(const ViewLayer_SquareMesh&) = delete;
  ViewLayer_SquareMesh& operator=(const ViewLayer_SquareMesh&) = delete;

  virtual bool IsReady() { return true; }
  virtual void RemoveRedundantData() { pool.RemoveRedundantData(); }
  virtual void ClearBuffers() { pool.ClearBuffers(); }
  /// The cells a zoom block shows after the fill passes, capped at the cells one detail block holds there.
  virtual std::int32_t EstimateFilledCells(std::int64_t pointCount, int level);
  virtual std::wstring GetInfo();
  virtual std::uint64_t CombineHash(std::uint64_t seed);
  virtual void PrepareZoomData();
  /// Buffers and draws every visible block at its calculated level. False at the first block that could not
  /// be buffered or drawn; the OpenGL state is restored on every path.
  virtual bool ViewAll(const PreviewState& state, const qel::TPoint3d<double>& viewOrigin, bool flag0,
                       bool clip, bool skipDetail);

  /// The per-frame entry: drops stale buffers, moves the model view to the layer origin and draws.
  bool PrepareView(const PreviewState& state, const qel::TPoint3d<double>& viewOrigin, std::uint8_t flags);
  void SetParameters(const ViewLayerParameters& parameters);
  std::wstring AppendStatistics();
  /// Makes sure the buffer of the level block covering detail block `block` is present.
  bool Bufferize(int level, const qel::TPoint2d<int>& block, bool clip);
  std::uint8_t GetLoadParts() const;
  void RefreshColoring();
  std::uint64_t GetDataHash(bool clip, std::uint64_t selectionHash);

  // Owner's pointers and the layer's own state.
  std::unique_ptr<ZoomLevelsCalculator> ownedZoomLevels;
  QpcdFile* file;
  ViewLayerParameters parameters;
  ViewerMemory* memoryCounter;
  const std::uint8_t* zoomLevelsArgument;
  SelectionFlagChecker checker;
  std::uint32_t tag;
  std::uint64_t dataHash = 0;
  ZoomLevelsCalculator* zoomLevels;
  SelectionFlagChecker* selection;
  qel::TPoint3d<double> origin;
  std::uint8_t normalMode;
  SquareMeshBuffer workMesh;
  bool useTexture = false;
  BlockZoomCombined zoomData;
  SquareMeshDataPool pool;
  qel::Array2dEmul<MeshVertex> grid;
  qel::TMinMax2d<int> cellRect;
  qel::TMinMax2d<int> vertexRect;
  std::uint32_t triangleCount = 0;
  qel::ColorRampTexture rampTexture;
  std::uint64_t textureHash = 0;

  // Display settings, written by the owner.
  struct PassColor {
    bool useColor = false;
    QRGB color{128, 128, 128};
  };
  std::array<PassColor, 3> passColors{};
  std::uint8_t passMask = 1 << ViewPass::Filled;
  float pointSize = 1.0f;
  float lineWidth = 1.0f;
  bool textureOff = false;
  qel::GlEnableSafe glState;

 private:
  bool FillVertexGrid(bool clip);
  template <typename F>
  bool ForEachCellTriangle(const qel::TMinMax2d<int>& rect, F&& callback);
  void CalculateFaceNormal(MeshVertex& first, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                           int row);
  void SmoothNormals();
  void MakeMeshBuffer(int level, const qel::TPoint2d<int>& block);
  void AppendTriangle(const MeshVertex& first, const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                      int row);
  void SetWorkCounts(std::int64_t triangles);
  bool Store(int level, const qel::TPoint2d<int>& levelBlock);
  void SetPassState(int pass, bool begin);
  bool View(const qel::TPoint2d<int>& block, int pass, bool skipDetail);
  bool ColorsFromArrays(int pass) const;
  MeshVertex* Vertex(int i, int j);
  /// The level block that covers detail block `block`: 2^(level - 1) detail blocks per side, the exponent
  /// clamped to 0..30.
  static qel::TPoint2d<int> LevelBlock(int level, const qel::TPoint2d<int>& block);
};

}  // namespace qpcd
