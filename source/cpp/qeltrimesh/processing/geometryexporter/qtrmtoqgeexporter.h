#pragma once
// qtrm::QtrmToQgeExporter: hands the mesh of a trimesh file to an export callback set as layers: the removed
// points as a point-cloud layer, the detail mesh as one mesh layer, or an overview level of the companion
// file as square-mesh layers (usual, coloured and removed triangles).
//
//   const qtrm::QtrmToQgeExporterParameters& settings = ...;   // the host's 34 bytes
//   auto set = qge::ExportController_Callback::ConstructForLibrary();
//   qtrm::QtrmToQgeExporter exporter{&checker, &file, &settings, &progress, L"Ground", 0, 0, &set};
//   if (!exporter.Execute()) return false;
//
// Every layer is named "<host name>\<text>", the text in the current message language. A failed or
// cancelled walk returns false at once; layers handed over before stay with the receiver.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "qellibrary/coloring/color.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

/// Bits of QtrmToQgeExporterParameters::flags.
enum class ExportFlag : std::uint8_t {
  RemovedPoints = 1,     ///< The removed points as a point-cloud layer.
  RemovedTriangles = 2,  ///< The mesh, hidden triangles included.
  Mesh = 4,              ///< The mesh without hidden triangles.
};

/// The host's export settings: 34 bytes, packed, read bytewise.
struct [[gnu::packed]] QtrmToQgeExporterParameters {
  std::uint8_t flags = 0;  ///< ExportFlag bits; the mesh is exported when RemovedTriangles or Mesh is set.
  qel::QRGB meshColor;
  qel::QRGB removedPointColor;
  /// Colour of hidden triangles; also the palette of the overview layers.
  qel::QRGB removedTriangleColor;
  /// 0 point colours, 1 no vertex colours, 2 heights through a ramp texture, 3 field `fieldIndex` likewise.
  std::uint8_t coloringMode = 0;
  std::uint8_t removedPointsInOneColor = 0;  ///< Exactly 1: removed points take `removedPointColor`.
  /// Detail mesh: exactly 1 paints hidden triangles in `removedTriangleColor`. Overview: non-zero puts them
  /// into a layer of their own.
  std::uint8_t removedTrianglesInOneColor = 0;
  double valueRange[2] = {0, 0};          ///< Minimum and maximum mapped onto the ramp.
  std::uint32_t fieldIndex = 0xFFFFFFFF;  ///< 0xFFFFFFFF: none.
  std::uint8_t normalMode = 0;            ///< SquareMeshNormalMode; the detail mesh sends normals only in 2.

  bool Has(ExportFlag f) const { return (flags & static_cast<std::uint8_t>(f)) != 0; }
  qel::TMinMax<double> ValueRange() const { return {valueRange[0], valueRange[1]}; }
};
static_assert(sizeof(QtrmToQgeExporterParameters) == 34 &&
              std::is_trivially_copyable_v<QtrmToQgeExporterParameters>);
static_assert(offsetof(QtrmToQgeExporterParameters, coloringMode) == 10 &&
              offsetof(QtrmToQgeExporterParameters, valueRange) == 13 &&
              offsetof(QtrmToQgeExporterParameters, fieldIndex) == 29 &&
              offsetof(QtrmToQgeExporterParameters, normalMode) == 33);

/// The layer texts: 0 removed points, 1 mesh, 2 usual, 3 coloured, 4 removed triangles.
std::wstring GetExportLayerName(int id);
/// "<host name>\<text of id>".
std::wstring ExportLayerName(const std::wstring& hostName, int id);

/// The colour of triangles and points that have none of their own.
inline constexpr qel::QRGB kDefaultExportColor{0, 0, 0};

struct QtrmToQgeExporter {
  qpcd::SelectionFlagChecker* checker;
  TriMeshFile* file;
  const QtrmToQgeExporterParameters* parameters;
  qel::RangeStackCallback* progress;
  std::wstring layerName;
  std::uint32_t level = 0;         ///< 0 the detail mesh, else that overview level of the companion.
  std::uint32_t textureLevel = 0;  ///< The level whose cells colour an overview export.
  qge::ExportController_Callback* callback;

  /// True when every requested layer was handed over; false (logged) on a failure or a cancel. Each layer's
  /// walk reports within an equal part of the progress range.
  bool Execute();

 private:
  /// The overview layers, walks `walk` and on of `walks`.
  bool ExportOverview(int walk, int walks);
};

}  // namespace qtrm
