/*
 * Writes a dome file, opens it through the library, draws it and hands it to the geometry export.
 * Draw comes first: it sets the id and the selection that the later calls rely on, and leaves the
 * file open for AddToPdf. Close ends that use.
 */
#include "tripolygons.h"

#include <GL/gl.h>

#include <qel/QelTriPolygon.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "generated.h"
#include "progress.h"
#include "text.h"

namespace demo {

void TriPolygons::SetAsMainThread() const {
  library_.Get<QelTriPolygon::SetAsMainThread>("SetAsMainThread")();
}

bool TriPolygons::Draw(const Box& ground, const HeadlessContext& context, Output& output) {
  const double cx = (ground.min[0] + ground.max[0]) / 2, cy = (ground.min[1] + ground.max[1]) / 2;
  // A fifth of the ground's west-east extent, used in both directions, so the dome's footprint is
  // square: ground 1000 wide gives a half side of 200 and a side of 400.
  const double half = (ground.max[0] - ground.min[0]) / 5;
  const std::filesystem::path path = output.Path("dome.qtpl");
  if (!WriteTriPolygonFile(path, {cx - half, cy - half, cx + half, cy + half}, ground.max[2]))
    throw std::runtime_error("cannot write " + path.string());
  output.Wrote("generated tri-polygon file", path);
  // Kept in the member at once, so Close can reach the file even when a later step here fails.
  id_ = library_.Get<QelTriPolygon::OpenTriPolygonsFile>("OpenTriPolygonsFile")(Wide(path).c_str());
  // Commands that read the selection need the file selected; without a shape every triangle takes part.
  if (id_ < 0 || !library_.Get<QelTriPolygon::SelectTriPolygonsFile>("SelectTriPolygonsFile")(id_))
    return false;
  QelTriPolygon::TriPolygonsConstants dome{};
  if (!library_.Get<QelTriPolygon::GetTriPolygonsConstants>("GetTriPolygonsConstants")(&dome)) return false;
  std::printf("Tri-polygon file: %llu points, %llu triangles, heights %.2f to %.2f\n",
              static_cast<unsigned long long>(dome.pointCount),
              static_cast<unsigned long long>(dome.triangleCount), dome.minimum[2], dome.maximum[2]);
  const QelTriPolygon::ViewParameters parameters;  // the points' colours, own-coloured triangles in theirs
  if (!library_.Get<QelTriPolygon::SetViewParameters>("SetViewParameters")(&parameters)) return false;
  // The camera is aimed at the dome's own bounds as the library reports them, not at the whole
  // ground.
  Box box;
  for (int i = 0; i < 3; ++i) box.min[i] = dome.minimum[i], box.max[i] = dome.maximum[i];
  const Camera camera = LookObliquely(box, kFrameWidth, kFrameHeight);
  BeginFrame();
  SetSunlight();
  const bool drawn = library_.Get<QelTriPolygon::View>("View")(id_, camera.origin, 0);
  // Waits until the drawing is complete before the pixels are read for the picture.
  glFinish();
  return drawn && output.SavePicture(context, "tripolygons.png", "picture of the tri-polygon file");
}

bool TriPolygons::AddToPdf() const {
  const QelTriPolygon::ExportParameters dome;
  BeginProgress("handing over the dome");
  // No file id is passed; the call works on the file that Draw selected.
  return library_.Get<QelTriPolygon::GeometryExporter_AddQtplData>("GeometryExporter_AddQtplData")(
      L"Dome", &dome, 0, 0, ShowProgress);
}

bool TriPolygons::Close() const {
  return library_.Get<QelTriPolygon::CloseTriPolygonsFile>("CloseTriPolygonsFile")(id_);
}

}  // namespace demo
