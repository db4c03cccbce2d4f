/*
 * Sends the currently selected mesh file through one exporter, either into the geometry exporter
 * library or into callbacks supplied by the host. The exported calls differ in the controller they
 * build; each then hands its controller and a progress object to ExportCurrent, which checks
 * selection, settings and ramp range before it runs the exporter. The file comes from the shared
 * library state, so the host must have selected one beforehand.
 */
#include <qel/QelTriMesh.h>

#include <cstring>

#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/dllentry/guarded.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/dllentries/trimeshlibrary.h"
#include "qeltrimesh/processing/geometryexporter/qtrmtoqgeexporter.h"

// CopySettings copies raw bytes and depends on this equality. Equal sizes do not prove equal field
// order, so a field moved or retyped in one record must be changed the same way in the other.
static_assert(sizeof(QelTriMesh::QtrmExportParameters) == sizeof(qtrm::QtrmToQgeExporterParameters));
// The host's records have the layout of the controller's points, colours and index triples.
static_assert(sizeof(QelTriMesh::Point3d) == sizeof(qge::Position) &&
              sizeof(QelTriMesh::Point2d) == sizeof(qge::Texcoord) &&
              sizeof(QelTriMesh::Rgba) == sizeof(QRGBA) &&
              sizeof(QelTriMesh::TriangleIndex) == sizeof(qge::TriangleIndex));

namespace qtrm {
namespace {

// Converts field by field, so this colour needs no layout check among the assertions above.
QelTriMesh::Rgb HostRgb(QRGB c) { return {c.red, c.green, c.blue}; }

/// Both layouts are the same 34 packed bytes; the host's copy is read bytewise.
qtrm::QtrmToQgeExporterParameters CopySettings(const QelTriMesh::QtrmExportParameters* host) {
  qtrm::QtrmToQgeExporterParameters settings;
  std::memcpy(static_cast<void*>(&settings), host, sizeof(settings));
  return settings;
}

/// Runs the exporter over the current file; false (logged with the export's `site`) when no file is current
/// or selected.
bool ExportCurrent(qel::Site site, const QelTriMesh::QtrmExportParameters* host,
                   const std::wstring& layerName, std::uint32_t level, std::uint32_t textureLevel,
                   qel::RangeStackCallback& progress, qge::ExportController_Callback& controller) {
  // A non-null result also means that a current checker exists, which is why the pointer read two
  // lines below is used without a test.
  qtrm::TriMeshFileWithAdditions* current = qtrm::CurrentFileAndChecker(site);
  if (!current) return false;
  qpcd::SelectionFlagChecker* checker = qtrm::Library().currentChecker;
  if (!host) return qel::Fail("no export settings");
  // The exporter receives the address of this copy, so the copy has to outlive Execute.
  const qtrm::QtrmToQgeExporterParameters settings = CopySettings(host);
  // Colour modes 2 and 3 map heights or field values onto the ramp over the range.
  if ((settings.coloringMode == 2 || settings.coloringMode == 3) &&
      !qel::RampRangeFinite(settings.valueRange[0], settings.valueRange[1]))
    return qel::Fail("the ramp range is not finite: no value would have a place on the ramp");
  qtrm::QtrmToQgeExporter exporter{checker,   &current->file, &settings,    &progress,
                                   layerName, level,          textureLevel, &controller};
  const bool done = exporter.Execute();
  // Asked after the run and before its result is used: a controller failure gives false with its
  // own message, even if Execute reported success.
  if (controller.Failed()) return qel::Fail("the geometry exporter library could not be used");
  return done;
}

}  // namespace
}  // namespace qtrm

QEL_EXPORT(QelTriMesh, GeometryExporter_AddQtrmData)
QEL_EXPORT(QelTriMesh, CallbackQtrmData)

extern "C" {

bool GeometryExporter_AddQtrmData(const wchar_t* layerName,
                                  const QelTriMesh::QtrmExportParameters* parameters, std::uint32_t level,
                                  std::uint32_t textureLevel, QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    qel::RangeStackCallback progress(callback);
    auto controller = qge::ExportController_Callback::ConstructForLibrary();
    // A null name must be replaced before it becomes a std::wstring, which cannot be built from
    // null. The temporary string lives until ExportCurrent returns.
    return qtrm::ExportCurrent(qel::Site{29}, parameters, layerName ? layerName : L"", level, textureLevel,
                               progress, controller);
  });
}

bool CallbackQtrmData(QelTriMesh::MeshCallback mesh, QelTriMesh::PointCallback points,
                      const QelTriMesh::QtrmExportParameters* parameters, std::uint32_t level,
                      std::uint32_t textureLevel, QelTriMesh::ProgressCallback callback) {
  return qel::Guarded(false, [&] {
    // Stays empty when the host passes no point callback, so the controller never holds a wrapper
    // around a null function pointer. The mesh callback is treated the same way.
    qge::ExportController_Callback::PointCloudFn deliverPoints;
    if (points)
      deliverPoints = [points](const wchar_t* name, QRGB colour, int n, const qge::Position* coords,
                               const QRGBA* colours) {
        // The arrays are passed on in place, not copied; the casts rely on the size assertions at
        // the top. A changed element type would make the host step through them wrongly.
        points(name, qtrm::HostRgb(colour), n, reinterpret_cast<const QelTriMesh::Point3d*>(coords),
               reinterpret_cast<const QelTriMesh::Rgba*>(colours));
      };
    qge::ExportController_Callback::MeshFn deliverMesh;
    if (mesh)
      deliverMesh = [mesh](const wchar_t* name, QRGB colour, int n, const qge::Position* coords,
                           const QRGBA* colours, const qge::Position* normals, const qge::Texcoord* texcoords,
                           int triangleCount, const qge::TriangleIndex* triangles, QRGBA* triangleColours,
                           const std::uint8_t* pixels, qel::TPoint2d<int> size, int channels) {
        mesh(name, qtrm::HostRgb(colour), n, reinterpret_cast<const QelTriMesh::Point3d*>(coords),
             reinterpret_cast<const QelTriMesh::Rgba*>(colours),
             reinterpret_cast<const QelTriMesh::Point3d*>(normals),
             reinterpret_cast<const QelTriMesh::Point2d*>(texcoords), triangleCount,
             reinterpret_cast<const QelTriMesh::TriangleIndex*>(triangles),
             reinterpret_cast<QelTriMesh::Rgba*>(triangleColours), pixels,
             QelTriMesh::Point2i{size.x, size.y}, channels);
      };
    // Texture-coloured pieces reach the host with vertex colours sampled from their texture.
    qge::ExportController_Callback controller(deliverPoints, deliverMesh, {}, {}, true);
    qel::RangeStackCallback progress(callback);
    // There is no layer on this path, hence the empty name; the site number differs from the other
    // export's, so a logged selection failure shows which call it came from.
    return qtrm::ExportCurrent(qel::Site{60}, parameters, L"", level, textureLevel, progress, controller);
  });
}

}  // extern "C"
