/*
 * Runs the mesh of a tri-polygon file through the geometry exporter and hands the vertices and
 * triangles that come out to the contour driver, and proposes contour parameters for the presets.
 */
#include "qeltripolygon/processing/contours/qtplcontourscalculator.h"

#include <utility>

#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"
#include "qeltripolygon/processing/geometryexporter/qtpltoqgeexporter.h"

namespace qtrp {

QtplContoursCalculator::QtplContoursCalculator(const qpcd::SelectionFlagChecker* checker, QtplFile& file,
                                               qpcd::ContourRunSettings settings, bool includeHidden,
                                               std::uint8_t checkMode, qel::RangeStackCallback* progress)
    : UnsortedMeshToContours(std::move(settings), file, checker, progress),
      file_(file),
      includeHidden_(includeHidden),
      checkMode_(checkMode) {}

bool QtplContoursCalculator::ExportMesh() {
  currentBlock = {0, 0};
  // Of what the exporter delivers, ReceiveMesh takes positions and triangle indexes only; colours,
  // normals and texture coordinates are dropped here.
  qge::ExportController_Callback controller(
      {},
      [this](const wchar_t*, QRGB, int vertexCount, const qge::Position* vertices, const QRGBA*,
             const qge::Position*, const qge::Texcoord*, int triangleCount,
             const qge::TriangleIndex* triangles, QRGBA*, const std::uint8_t*, qel::TPoint2d<int>,
             int) { ReceiveMesh(vertexCount, vertices, triangleCount, triangles); },
      {}, {}, false);
  QtplToQgeExporter exporter(checker, &file_, std::wstring(), QtplExportParameters(), controller,
                             includeHidden_, progress, checkMode_);
  // The controller is local and its callback captures this, so the mesh has to arrive before Run
  // returns; the exporter's PostExecute flushes and closes the layer for that.
  return exporter.Run();
}

// Leaves `out` untouched when it returns false. Preset 0 with s = 0.5 gives 5.0, 157.5, 10 and
// 0.75.
bool ContourDefaults(std::uint8_t preset, double s, double out[4]) {
  switch (preset) {
    case 0:
      out[0] = 5.0, out[1] = 157.5, out[2] = 20 * s, out[3] = 1.5 * s;
      return true;
    case 1:
      out[0] = 7.6, out[1] = 151.875, out[2] = 25 * s, out[3] = 2.375 * s;
      return true;
    case 2:
      out[0] = 5.0, out[1] = 157.5, out[2] = 30 * s, out[3] = 3.25 * s;
      return true;
    case 3:
      out[0] = 0.0, out[1] = 0.0, out[2] = s, out[3] = s;
      return true;
    case 4:
      out[0] = 180.0, out[1] = 180.0, out[2] = (s * 128) * 10000, out[3] = (s * 128) * 10000;
      return true;
    default:
      return false;
  }
}

}  // namespace qtrp
