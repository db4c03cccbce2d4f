#pragma once
// qpcd::QctrToQgeExporter: the contour lines of the selected blocks, thinned to one zoom level, as line
// layers through an export controller: into the geometry exporter library or to a host callback. Minor and
// index contours get their own colour; each piece becomes its own polyline (n points, n - 1 lines).
//
//   auto set = qge::ExportController_Callback::ConstructForLibrary();
//   qpcd::QctrToQgeExporter exporter(file, selection, &progress, set, settings);
//   exporter.Execute();

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "qelcontours/classes/qctrforeach.h"
#include "qellibrary/coloring/color.h"
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"

namespace qpcd {

/// What the host chose for an export.
struct QctrExportSettings {
  std::wstring layerName;
  QRGB colour;       ///< Minor contours.
  QRGB indexColour;  ///< Index contours.
  float width = 1;   ///< Kept for the host; line layers carry no width.
  float indexWidth = 1;
  std::uint8_t mode = 2;  ///< Spline mode of the pieces.
  /// Thinning: the intervals stretched by 2^zoomLevel, the level clamped to 0 .. 31; -1 fails.
  std::int32_t zoomLevel = 0;
  bool layerPerBlock = false;  ///< A layer "<name>\x-y" per block instead of one layer.
};

class QctrToQgeExporter : public QctrForEach {
 public:
  QctrToQgeExporter(qpcd::QctrFile& file, qpcd::Selection& selection, qel::RangeStackCallback* progress,
                    qge::ExportController_Callback& controller, QctrExportSettings settings);

 protected:
  bool PreExecute() override;
  bool PreProcessBlock() override;
  void ProcessRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level) override;
  bool PostProcessBlock() override;
  bool PostExecute() override;

 private:
  QctrExportSettings settings_;
  qge::ExportController_Callback* controller_;
  std::map<int, std::uint8_t> levelKinds_;  ///< Level index -> 0 minor, 1 index contour.
  std::int64_t vertexCounter_ = 0;
};

}  // namespace qpcd
