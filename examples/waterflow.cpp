#include "waterflow.h"

#include <GL/gl.h>

#include <qel/QelTriMesh.h>

#include <cstdio>
#include <stdexcept>

#include "progress.h"
#include "text.h"

namespace demo {

namespace {

/// Parts of a route file that the view and the export show: main streams, tributaries, outlets, borders and
/// the mesh coloured by basin.
constexpr std::uint16_t kBasinParts = 0x0001 | 0x0400 | 0x0002 | 0x0004 | 0x0010;
/// Streams are shown where they gather at least this many walks.
constexpr std::int32_t kStreamWalks = 500;
constexpr QelTriMesh::Rgb kBlue{30, 80, 200}, kDarkBlue{10, 30, 120};

/// Streams thinned where they run straight.
QelTriMesh::RouteSimplification Thinning() {
  QelTriMesh::RouteSimplification thinning{};
  thinning.flags = 1;
  thinning.maximumAngle = 175;
  return thinning;
}

}  // namespace

bool WaterFlow::Find(const Units& units, Output& output) {
  const std::filesystem::path path = output.Path("basins.qwfr");
  const QelTriMesh::WaterFlowParameters parameters{1.7976931348623157e308, 55, {}, {0, 0}};
  BeginProgress("finding basins");
  if (!mesh_.Get<QelTriMesh::QwfrCalculate>("QwfrCalculate")(&parameters, Wide(path).c_str(), ShowProgress))
    return false;
  EndProgress();
  output.Wrote("water-flow route file", path);
  id_ = mesh_.Get<QelTriMesh::QwfrOpen>("QwfrOpen")(Wide(path).c_str());
  const QelTriMesh::RegionParameters* basins = nullptr;
  std::uint32_t count = 0;
  if (id_ < 0) return false;
  // The library answers false, logging nothing, where no basin qualifies: a flat, small or triangle-less
  // mesh, which is no failure of the run; there is then nothing to draw or hand over.
  if (!mesh_.Get<QelTriMesh::QwfrCalculateRegionParameters>("QwfrCalculateRegionParameters")(
          id_, nullptr, 0, 2, &basins, &count)) {
    if (count != 0) throw std::runtime_error("the basins cannot be measured");
    std::printf("Basins: none, no basin of the mesh qualifies\n");
    return true;
  }
  hasBasins_ = true;
  std::printf("Basins: %u, the largest %.0f %s with a main stream of %.0f %s\n", count, basins[0].area,
              units.area, basins[0].length, units.length);
  return true;
}

bool WaterFlow::Draw(const Box& ground, const HeadlessContext& context, Output& output) const {
  if (!hasBasins_) return true;
  // The thicker a stream, the more water it carries.
  const QelTriMesh::RouteSimplification thinning = Thinning();
  if (!mesh_.Get<QelTriMesh::QwfrCalculateViewArrays>("QwfrCalculateViewArrays")(id_, nullptr, 0, 2, 0, 1,
                                                                                 kStreamWalks, &thinning, 2))
    return false;
  const Camera camera = LookObliquely(ground, kFrameWidth, kFrameHeight);
  BeginFrame();
  SetSunlight();
  const QelTriMesh::Point3d origin{camera.origin[0], camera.origin[1], camera.origin[2]};
  const bool drawn =
      mesh_.Get<QelTriMesh::QwfrView>("QwfrView")(id_, &origin, kBasinParts | 0x0020, &kBlue, &kDarkBlue);
  glFinish();
  return drawn && output.SavePicture(context, "basins.png", "picture of the basins and flow routes");
}

bool WaterFlow::AddToPdf(const Units& units) const {
  if (!hasBasins_) return true;
  const QelTriMesh::RouteSimplification thinning = Thinning();
  // Label mode 1 writes area, length and rise in kilometres and metres, 2 the basin's number alone.
  const std::uint8_t labels = units.metres ? 1 : 2;
  BeginProgress("handing over the basins");
  return mesh_.Get<QelTriMesh::GeometryExporter_AddQwfrData>("GeometryExporter_AddQwfrData")(
      id_, L"Basins", nullptr, 0, 2, 0, kStreamWalks, &thinning, 2, kBasinParts, &kBlue, &kBlue, 1, labels,
      ShowProgress);
}

bool WaterFlow::Close() const { return mesh_.Get<QelTriMesh::QwfrClose>("QwfrClose")(id_); }

}  // namespace demo
