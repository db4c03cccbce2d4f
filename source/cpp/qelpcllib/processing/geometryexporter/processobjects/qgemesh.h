#pragma once
// qpcd::QgeMesh: exports the zoom cells of a block file as textured square meshes through an export callback
// set. The walk visits the selected blocks of its current level; every cell becomes a vertex of a regular
// grid that reaches one vertex (two for smooth normals) into the neighbour blocks, every grid cell up to two
// triangles by the corner rule of the square-mesh view layer, and the cell colours of an export level (equal
// or finer) become a texture laid over the grid: one texture and layer for the whole export up to 4096
// texels a side, one per block beyond.
//
//   qpcd::QgeMesh mesh(&checker, &file, progress, 2, exportLevel, &coloring, L"Ground", &callbacks);
//   mesh.SetLevel(walkLevel);
//   ok = mesh.ExecuteSelectedBlocks();
//
// Positions are handed over in the world frame (the inverse of the file's matrix applied), with normals in
// normal mode 2 sent through RefreshNormal once their triangles are known.

#include <cstdint>
#include <string>

#include "qellibrary/array/array2demul.h"
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"
#include "qelpcllib/service/foreach/eachblock_zoom_combined.h"

namespace qpcd {

struct QgeMeshVertex {
  QRGB color{0, 0, 0};
  qel::TPoint3d<double> position;
  const qel::UserStruct* userStruct = nullptr;
  const unsigned char* userRecord = nullptr;
  qel::TPoint3d<double> normal;
  std::array<qel::TPoint3d<double>, 4> triangleNormals{};
  qel::TPoint2d<double> texcoord;
  std::int32_t index = -1;
  bool accepted = false;
};

class QgeMesh : public EachBlock_Zoom_Combined {
 public:
  /// Texture side up to which one texture serves the whole export.
  static constexpr int kMaxSingleTexture = 4096;

  /// `normalMode` is the layers' SquareMeshNormalMode (2: smooth normals computed here). `exportLevel` is the
  /// level of the texture colours, clamped to 1..walk level when the export starts. The callback set is kept.
  QgeMesh(SelectionFlagChecker* checker, QpcdFile* file, qel::RangeStackCallback& progress,
          std::uint8_t normalMode, std::int32_t exportLevel, const qel::ColoringParameters* coloring,
          const std::wstring& layerName, qge::ExportController_Callback* callbacks);

  bool PreExecute() override;
  bool PreProcessBlock() override { return true; }
  bool ProcessBlock() override;
  void ProcessMiniBlock() override;
  bool PostProcessBlock() override { return true; }
  void PostSaveBlock() override;
  bool PostExecute() override;

  std::wstring layerName;
  qge::ExportController_Callback* callbacks;
  qel::Array2dEmul<QgeMeshVertex> grid;
  std::uint8_t normalMode;
  std::int32_t vertexCounter = 0;
  std::int32_t exportLevel;
  BlockZoomCombined exportBlock;
  qel::Raster<QRGB> texture;
  qel::Array2dEmul<bool> textureMask;
  qel::ColoringParameters exportColoring;
  qel::TMinMax2d<int> exportRange;
  std::uint8_t exportParts = 0;
  std::int32_t levelDiff = 0;
  std::int32_t factor = 1;
  bool perBlockLayers = false;

 private:
  bool Smooth() const { return normalMode == 2; }
  bool FillTexture();
  bool TextureFromCombined(const qel::TPoint2d<int>& e, BlockZoomCombined& combined, int upper);
  void ClearTexture();
  void MakeTriangles();
  void SmoothNormals();
  QgeMeshVertex* Vertex(int i, int j);
  qel::Matrix4d inverse_;
  bool identity_ = true;
};

}  // namespace qpcd
