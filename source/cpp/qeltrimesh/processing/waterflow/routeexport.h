#pragma once
// Hands a route file to a geometry consumer as layers below the host's layer name: the outlets of the
// selected basins with their labels, the basin borders, the flow lines as main streams and tributaries, and
// the mesh coloured by basin, for the selected regions and, when asked, for the others.

#include <cstdint>
#include <string>

#include "qellibrary/coloring/color.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"
#include "qeltrimesh/service/waterflow/routefile.h"

namespace qtrm {

struct QwfrExportParameters {
  /// Resolves the threshold against the file's maximum route weight.
  QwfrExportParameters(QwfrFile& file, std::wstring layerName, const WfrRegionSelection* selection,
                       std::uint32_t colorSeed, std::int32_t weightThreshold,
                       const WfrSimplifyParameters* simplifyParameters, std::uint8_t smoothingMode,
                       std::uint16_t parts, qel::QRGB routeColor, qel::QRGB mainRouteColor,
                       std::uint8_t smoothNormals, std::uint8_t labelMode,
                       qge::ExportController_Callback* callback, qel::RangeStackCallback* progress);

  std::wstring layerName;
  const WfrRegionSelection* selection;
  std::uint32_t colorSeed;
  std::int32_t weightThreshold;  ///< Resolved.
  const WfrSimplifyParameters* simplifyParameters;
  std::uint8_t smoothingMode;
  std::uint16_t parts;  ///< WfrPart bits.
  qel::QRGB routeColor;
  qel::QRGB mainRouteColor;
  std::uint8_t smoothNormals;
  std::uint8_t labelMode;  ///< 1 full basin labels, 2 numbers only, else none.
  qge::ExportController_Callback* callback;
  qel::RangeStackCallback* progress;  ///< Reported through layer by layer; may be null.
  QwfrFile* file;
};

/// Adds the layers, reporting progress once the preparation is done and after each layer. False when the
/// host cancels, which stops between layers; the layers added before stay. What the consumer makes of the
/// layers is the consumer's.
bool ExportGeometry(const QwfrExportParameters& parameters);

}  // namespace qtrm
