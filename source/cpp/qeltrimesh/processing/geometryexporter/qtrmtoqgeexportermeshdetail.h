#pragma once
// The two level-0 layers of a mesh export, each one walk over the selected blocks:
//
// - QtrmToQgeExporterMeshDetail: one mesh layer. Per block every stored point becomes a vertex (used or not,
//   so that indices stay block-local plus the vertices sent before), then the walked triangles, then a
//   Flush. A ramp colouring sends texture coordinates and the ramp texture with every block, since a
//   buffering receiver hands on, and forgets, its texture at each Flush.
// - QtrmToQgeExporterRemovedPoints: one point-cloud layer of the removed points that pass the flag and
//   selection tests.
//
// Positions are handed over in the world frame (the inverse of the file's matrix applied); normals are
// carried along by the transpose of the matrix, keeping their stored length (about 127).

#include <cstdint>
#include <string>

#include "qellibrary/array/array2demul.h"
#include "qeltrimesh/processing/geometryexporter/qtrmtoqgeexporter.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"

namespace qtrm {

/// A stored position carried to the world frame; `identity` skips the matrix.
qel::TPoint3d<double> ExportPosition(const qel::TransformWithInverse& transform, bool identity,
                                     const TriMeshPoint& point);

class QtrmToQgeExporterMeshDetail : public TriMeshEachBlock_Single {
 public:
  /// `selectionMode` is the triangle test in blocks the selection crosses. `blockIndexOut`, when given,
  /// receives each block's x and y before its vertices are sent.
  QtrmToQgeExporterMeshDetail(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                              const std::wstring& layerName, const QtrmToQgeExporterParameters* parameters,
                              qge::ExportController_Callback* callback, qel::RangeStackCallback& progress,
                              std::uint8_t selectionMode, qel::TPoint2d<int>* blockIndexOut);

  bool PreExecute() override;
  bool ProcessBlock() override;
  void ProcessTriangle() override;
  void ProcessPoint() override;
  bool PostExecute() override;

  const QtrmToQgeExporterParameters* parameters;
  std::wstring layerName;
  bool colorByField = false;
  /// Vertices of the layer sent before the current block.
  std::int64_t vertexBase = 0;
  qge::ExportController_Callback* callback;
  qel::TPoint2d<int>* blockIndexOut;

 private:
  bool UsesRamp() const { return parameters->coloringMode == 2 || parameters->coloringMode == 3; }
  qel::TPoint3d<double> Normal(const TriMeshPoint& point) const;

  qel::Array2dEmul<qel::QRGB> texture_;
  const qel::ColorRamp* ramp_ = nullptr;
  bool identity_ = true;
};

class QtrmToQgeExporterRemovedPoints : public TriMeshEachBlock_Single {
 public:
  QtrmToQgeExporterRemovedPoints(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                                 const std::wstring& layerName, const QtrmToQgeExporterParameters* parameters,
                                 qge::ExportController_Callback* callback, qel::RangeStackCallback& progress);

  bool PreExecute() override;
  bool ProcessBlock() override;
  void ProcessRemovedPoint() override;
  bool PostExecute() override;

  const QtrmToQgeExporterParameters* parameters;
  qge::ExportController_Callback* callback;
  std::wstring layerName;

 private:
  bool identity_ = true;
};

}  // namespace qtrm
