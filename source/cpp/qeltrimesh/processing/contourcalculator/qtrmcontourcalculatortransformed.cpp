/*
 * Feeds a contour run with the triangles of a mesh file by using the mesh exporter as a reader.
 * ExportMesh fills in the export parameters, wraps ReceiveMesh in a callback receiver and lets the
 * exporter walk the selected blocks, so geometry passes from the file through the receiver into
 * the run. The checker, file and progress record are the same objects that the base class works
 * with.
 */
#include "qeltrimesh/processing/contourcalculator/qtrmcontourcalculatortransformed.h"

#include <cfloat>

#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"
#include "qeltrimesh/processing/geometryexporter/qtrmtoqgeexporter.h"
#include "qeltrimesh/processing/geometryexporter/qtrmtoqgeexportermeshdetail.h"

namespace qtrm {

QtrmContourCalculatorTransformed::QtrmContourCalculatorTransformed(qpcd::ContourRunSettings settings,
                                                                   std::uint8_t includeRemovedTriangles,
                                                                   std::uint8_t triangleSelectionMode,
                                                                   qpcd::SelectionFlagChecker& checker,
                                                                   TriMeshFile& file,
                                                                   qel::RangeStackCallback& progress)
    : UnsortedMeshToContours(std::move(settings), file, &checker, &progress),
      meshFile_(file),
      meshChecker_(checker),
      meshProgress_(progress),
      includeRemovedTriangles_(includeRemovedTriangles),
      triangleSelectionMode_(triangleSelectionMode) {}

bool QtrmContourCalculatorTransformed::ExportMesh() {
  QtrmToQgeExporterParameters settings;
  // Any nonzero request sets this one flag; with zero the walk gets no flags at all.
  settings.flags =
      includeRemovedTriangles_ != 0 ? static_cast<std::uint8_t>(ExportFlag::RemovedTriangles) : 0;
  settings.meshColor = settings.removedPointColor = settings.removedTriangleColor = qel::QRGB(128, 128, 128);
  settings.coloringMode = 0;
  // The range starts inverted, its lower end at DBL_MAX and its upper end at -DBL_MAX, so it holds
  // no value.
  settings.valueRange[0] = DBL_MAX;
  settings.valueRange[1] = -DBL_MAX;
  settings.fieldIndex = 0xFFFFFFFF;
  settings.normalMode = 0;
  // One Flush per block hands the block's vertices and its triangles, counted from the block's first
  // vertex, to the contour run; the colours are not read.
  qge::ExportController_Callback receiver(
      {},
      [this](const wchar_t*, QRGB, int vertexCount, const qge::Position* coords, const QRGBA*,
             const qge::Position*, const qge::Texcoord*, int triangleCount,
             const qge::TriangleIndex* triangles, QRGBA*, const std::uint8_t*, qel::TPoint2d<int>,
             int) { ReceiveMesh(vertexCount, coords, triangleCount, triangles); },
      {}, {}, false);
  // The walk is given the addresses of two locals, the settings and the receiver, so it has to
  // finish before this method returns; declared last, it is also destroyed first.
  QtrmToQgeExporterMeshDetail walk(meshChecker_, meshFile_, L"", &settings, &receiver, meshProgress_,
                                   triangleSelectionMode_, &currentBlock);
  return walk.ExecuteSelectedBlocks();
}

}  // namespace qtrm
