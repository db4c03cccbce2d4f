#pragma once
// qtrm::TriMeshViewer: draws one open mesh file into the host's current OpenGL context. A zoom-level
// calculator gives every visible detail block the level at which it is drawn. Blocks at level 0 are drawn
// here as triangle lists read from the mesh file, in three pools (plain triangles, triangles with their own
// colour, hidden triangles), with the removed points on request; blocks at coarser levels are drawn by three
// square-mesh layers over the file's overview companion, one per pool. Every buffer is built once, kept
// between frames and charged to the library's shared ViewerMemory; only RemoveRedundantData frees within the
// budget.
//
//   qtrm::TriMeshViewer viewer(file, checker, &memory);
//   viewer.SetViewParameters(style, parameters);
//   each frame: viewer.View(origin, eye, flags);
//   between frames, on request: viewer.RemoveRedundantData();   after an edit: viewer.ClearBuffers();
//
// Only on the thread that owns the OpenGL context. The file, the checker and the memory record must outlive
// the viewer. The host finds its OpenGL capabilities, client arrays and matrices as it left them after
// every View, also a failed one.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/opengl/ramptexture.h"
#include "qelpcllib/processing/viewer/viewlayer/previewstate.h"
#include "qelpcllib/processing/viewer/viewlayer/viewerblockpool.h"
#include "qelpcllib/processing/viewer/viewlayer/viewlayer_squaremesh.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/viewlayerparameters.h"
#include "qelpcllib/service/qpcdfile/zoomlevelscalculator.h"
#include "qeltrimesh/processing/viewer/trimeshviewparameters.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

/// The triangles of one pool of one detail block, three corners each, as OpenGL client arrays of stride 0.
/// Only the arrays that the colouring needs are filled.
struct MeshDrawBlock {
  qel::ArrayBuffer<std::array<qel::TPoint3d<float>, 3>> positions;  ///< Relative to the viewer origin.
  qel::ArrayBuffer<std::array<qel::QRGBA, 3>> colors;
  qel::ArrayBuffer<std::array<qel::TPoint3d<std::int8_t>, 3>> normals;
  qel::ArrayBuffer<std::array<qel::TPoint2d<float>, 3>> texcoords;

  std::int64_t TriangleCount() const { return positions.GetCount(); }
  /// The object itself and the byte sizes of its four arrays.
  std::int64_t MemorySize() const;
};

/// The removed points of one detail block.
struct PointDrawBlock {
  qel::ArrayBuffer<qel::TPoint3d<float>> positions;  ///< Relative to the viewer origin.
  qel::ArrayBuffer<qel::QRGB> colors;                ///< Not filled.

  std::int64_t MemorySize() const;
};

/// Pools of a mesh viewer, in the order of MeshPoolTypeNames: plain triangles, triangles with their own
/// colour, hidden triangles.
namespace PoolType {
inline constexpr int Usual = 0;
inline constexpr int Colored = 1;
inline constexpr int Hidden = 2;
}  // namespace PoolType
inline constexpr int kMeshPoolTypeCount = 3;

class TriMeshViewer {
 public:
  /// The file must be loaded. `memory` is the library's shared record.
  TriMeshViewer(TriMeshFile& file, qpcd::SelectionFlagChecker& checker, qpcd::ViewerMemory* memory);
  ~TriMeshViewer();
  TriMeshViewer(const TriMeshViewer&) = delete;
  TriMeshViewer& operator=(const TriMeshViewer&) = delete;

  /// The bytes of the tables that a viewer of `file` makes at once, one cell per block and level: its block
  /// caches, the level grids of its calculator, and each layer's cache, selection and triangle ranges over
  /// the overview's levels.
  static std::uint64_t TableBytes(const TriMeshFile& file);
  /// Whether construction got every one of those tables.
  bool HasTables() const;

  /// Takes new parameters; the next View notices what changed.
  void SetViewParameters(const TriMeshDrawStyle& style, const TriMeshViewParameters& parameters);
  /// Draws the file. `origin` is the world point at the origin of the host's model-view coordinates, `eye`
  /// the eye position of the distance rule (null: the origin). Flags: bit 0 the distance rule, bit 1 the
  /// second cell budget (and the layers' enabled-only test), bit 3 only the host's selection. A view that
  /// shows no block draws nothing and is a success, on every frame. False when the level tables could not
  /// be made, or the ramp or a drawing failed; the OpenGL state is restored on every path.
  bool View(const double origin[3], const double* eye, std::uint8_t flags);
  /// Frees every buffer of every pool and layer.
  void ClearBuffers();
  /// Frees, within the shared budget, the buffers not drawn since the previous call.
  void RemoveRedundantData();
  void SetTestParameters(const double record[3]);
  std::wstring WriteStatistics() const;
  /// Called when the library unloads, perhaps without a context: nothing of this viewer calls OpenGL after.
  void ForgetOpenGlNames();

  // Read by tests and the library.
  const qpcd::ViewerBlockPool<MeshDrawBlock>& MeshPool(int type) const { return *meshPools_[type]; }
  const qpcd::ViewerBlockPool<PointDrawBlock>& RemovedPointPool() const { return removedPoints_; }
  qpcd::ViewLayer_SquareMesh& Layer(int type) { return *layers_[type]; }
  const qpcd::ZoomLevelsCalculator& Levels() const { return levels_; }
  const qel::TPoint3d<double>& Origin() const { return origin_; }
  const TriMeshViewParameters& Parameters() const { return parameters_; }
  /// Blocks read from the file since the viewer was made.
  std::int64_t BlockReads() const { return blockReads_; }
  std::array<std::uint8_t, 32> debugLine{};

  bool IsPoolTypeShown(int type) const;
  bool IsTriangleInPool(const qel::TriMeshEdge& first, int type) const;
  std::int64_t CountTrianglesInPool(const qel::TriMesh& mesh, int type) const;

 private:
  std::uint64_t GetBufferParametersHash(bool selectedOnly);
  void UpdateRampTexture();
  const qel::ColorRamp& GetColorRamp() const;
  bool UsesTexture() const { return rampTextureInUse_ != 0; }
  /// Where a draw mode of a pool takes its colour from.
  enum class ColorSource { Fixed, Array, Texture };
  ColorSource ColorSourceOf(int mode, int type) const;
  qpcd::ViewLayerParameters LayerParameters(int type) const;

  void BufferizeVisibleBlocks(const qel::TMinMax2d<int>& range, bool selectedOnly);
  bool IsDrawnHere(int x, int y) const;
  /// Buffers the missing pools of a block from one read of it.
  bool BufferizeMeshBlocks(const qel::TPoint2d<int>& block, bool selectedOnly);
  bool FillMeshBlock(MeshDrawBlock& draw, const qel::TriMesh& mesh, int type, bool selectedOnly);
  /// The filling of one pool's draw arrays, beside FillMeshBlock.
  class MeshBlockFiller;
  bool BufferizeRemovedPointsBlock(const qel::TPoint2d<int>& block, bool selectedOnly);
  qel::TPoint3d<float> DrawPosition(const TriMeshPoint& p) const;
  qel::TPoint3d<std::int8_t> WorldNormal(const qel::TPoint3d<double>& n) const;

  bool ViewAllMesh(const qel::TMinMax2d<int>& range, int mode, int type);
  void SetDrawModeState(int mode, bool begin, int type);
  bool ViewMeshBlock(const qel::TPoint2d<int>& block, int mode, int type);
  bool ViewAllRemovedPoints(const qel::TMinMax2d<int>& range);
  bool ViewRemovedPointsBlock(const qel::TPoint2d<int>& block);

  TriMeshFile& file_;
  std::array<std::uint8_t, 24> testRecord_{};
  qpcd::PreviewState viewState_;
  qpcd::ViewLayerParameters layerRecord_;
  TriMeshViewParameters parameters_;
  TriMeshDrawStyle style_;
  std::uint64_t viewStateHash_ = 0;
  /// Whether the levels chosen for the view of viewStateHash_ draw any block.
  bool levelsInView_ = false;
  std::uint64_t bufferHash_ = 0;
  std::uint64_t rampTextureHash_ = 0;
  qpcd::ViewerMemory* memory_;
  qpcd::ZoomLevelsCalculator levels_;
  std::uint8_t rampTextureInUse_ = 0;
  qel::ColorRampTexture rampTexture_;
  std::array<std::unique_ptr<qpcd::ViewerBlockPool<MeshDrawBlock>>, kMeshPoolTypeCount> meshPools_;
  qpcd::ViewerBlockPool<PointDrawBlock> removedPoints_;
  std::array<std::unique_ptr<qpcd::ViewLayer_SquareMesh>, kMeshPoolTypeCount> layers_;
  TriMeshBlockData meshData_;
  TriMeshBlockData removedData_;
  qel::GlEnableSafe glState_;
  qpcd::SelectionFlagChecker& checker_;
  qel::TPoint3d<double> origin_;
  /// The file matrix maps world to stored coordinates; drawn positions are world positions.
  qel::Matrix4d inverse_;
  bool identity_ = true;
  std::int64_t blockReads_ = 0;
};

}  // namespace qtrm
