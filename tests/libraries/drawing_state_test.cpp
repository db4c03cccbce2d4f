// The host's drawing state around the drawing exports of every library, as a host loads them: also a call
// that is refused hands it back whole, with the separate blend factors and equations and the host's bound
// buffers. The frames that draw are in each viewer's own tests.

#include <GL/gl.h>
#include <qel/QelBigRaster.h>
#include <qel/QelContours.h>
#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/headlessgl.h"
#include "support/support.h"

namespace {

using qel::test::LoadedLibrary;

TEST(DrawingState, RefusedCallsOfEveryLibraryLeaveTheHostsDrawingStateAsTheyFoundIt) {
  qel::test::HeadlessGl gl(64, 64);
  QEL_REQUIRE_GL(gl);
  const LoadedLibrary mesh("libQelTriMesh.so"), tripolygon("libQelTriPolygon.so"),
      contours("libQelContours.so"), raster("libQelBigRaster.so");
  ASSERT_TRUE(mesh.Loaded() && tripolygon.Loaded() && contours.Loaded() && raster.Loaded());
  constexpr std::int32_t kNone = 987654;  // no file or section of any library has this id
  const double origin[3] = {500000, 4000000, 0}, eye[3] = {500000, 4000000, 100};
  const QelTriMesh::Point3d meshOrigin{500000, 4000000, 0};
  const QelBigRaster::Point3d rasterOrigin{500000, 4000000, 0}, rasterEye{500000, 4000000, 100};
  const QelTriMesh::Rgb black{0, 0, 0};
  const QelTriMesh::RouteSimplification none{};
  const struct {
    const char* name;
    std::function<bool()> call;
  } cases[] = {
      {"mesh View", [&] { return mesh.Get<QelTriMesh::View>("View")(kNone, origin, eye, 0); }},
      {"mesh ViewCrossSection",
       [&] {
         return mesh.Get<QelTriMesh::ViewCrossSection>("ViewCrossSection")(kNone, origin, 2, nullptr,
                                                                           nullptr);
       }},
      {"QwfrView",
       [&] {
         return mesh.Get<QelTriMesh::QwfrView>("QwfrView")(kNone, &meshOrigin, 0xFFFF, &black, &black);
       }},
      {"QwfrCalculateViewArrays",
       [&] {
         return mesh.Get<QelTriMesh::QwfrCalculateViewArrays>("QwfrCalculateViewArrays")(kNone, nullptr, 0, 2,
                                                                                         0, 0, 0, &none, 2);
       }},
      {"tri-polygon View", [&] { return tripolygon.Get<QelTriPolygon::View>("View")(kNone, origin, 0); }},
      {"tri-polygon ViewCrossSection",
       [&] {
         return tripolygon.Get<QelTriPolygon::ViewCrossSection>("ViewCrossSection")(kNone, origin, 2,
                                                                                    nullptr);
       }},
      {"contour View", [&] { return contours.Get<QelContours::View>("View")(kNone, origin, eye, 0); }},
      {"pyramid View",
       [&] { return raster.Get<QelBigRaster::View>("View")(kNone, &rasterOrigin, &rasterEye, 1); }},
  };
  const qel::test::HostDrawingState host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    while (glGetError() != GL_NO_ERROR) {
    }
    host.Set();
    EXPECT_FALSE(c.call());
    EXPECT_EQ(host.Changed(), "");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

}  // namespace
