// The host's drawing state around the drawing exports of every library, as a host loads them: also a call
// that is refused hands it back whole, with the separate blend factors and equations and the host's bound
// buffers, and closing a file that was drawn leaves the host's bound texture. The frames that draw are in
// each viewer's own tests.

#include <GL/gl.h>
#include <qel/QelBigRaster.h>
#include <qel/QelContours.h>
#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace {

using qel::test::LoadedLibrary;

// Each case passes an id that was never given out and must come back false, with the host's
// settings unchanged and no GL error raised. A new drawing export is covered by adding a name and
// a call to the table.
TEST(DrawingState, RefusedCallsOfEveryLibraryLeaveTheHostsDrawingStateAsTheyFoundIt) {
  qel::test::HeadlessGl gl(64, 64);
  QEL_REQUIRE_GL(gl);
  const LoadedLibrary mesh("libQelTriMesh.so"), tripolygon("libQelTriPolygon.so"),
      contours("libQelContours.so"), raster("libQelBigRaster.so");
  ASSERT_TRUE(mesh.Loaded() && tripolygon.Loaded() && contours.Loaded() && raster.Loaded());
  constexpr std::int32_t kNone = 987654;  // no file or section of any library has this id
  // The same origin, with an eye 100 above it, is needed in several forms: some exports take plain
  // double arrays, others the point type of their own library's header.
  const double origin[3] = {500000, 4000000, 0}, eye[3] = {500000, 4000000, 100};
  const QelTriMesh::Point3d meshOrigin{500000, 4000000, 0};
  const QelBigRaster::Point3d rasterOrigin{500000, 4000000, 0}, rasterEye{500000, 4000000, 100};
  const QelTriMesh::Rgb black{0, 0, 0};
  const QelTriMesh::RouteSimplification none{};
  // The exports differ in signature, so each is wrapped in a lambda without arguments. The lambdas
  // capture by reference, so the libraries and the points above must outlive the loop.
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
  // Declared after the context, so it is also destroyed before it.
  const qel::test::HostDrawingState host;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GL keeps an error flag until it is read, and one call may return only one of several.
    // Reading until none is left keeps an earlier error from being charged to this case.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Set anew for each case, so that a setting one library altered does not count against the
    // next.
    host.Set();
    EXPECT_FALSE(c.call());
    EXPECT_EQ(host.Changed(), "");
    // Read last, so an error raised while the host state is set or compared fails the case too.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// A viewer's ramp texture goes with its file; the texture the host has bound then stays bound.
TEST(DrawingState, ClosingADrawnFileKeepsTheHostsBoundTexture) {
  // Declared before the libraries, so the context is still there when they are destroyed.
  qel::test::HeadlessGl gl(64, 64);
  QEL_REQUIRE_GL(gl);
  const qel::test::MeshLibrary mesh;
  const tripolygon::TriPolygon tp;
  ASSERT_TRUE(mesh.Loaded() && tp.Loaded());
  const double origin[3] = {500000, 4000000, 0};

  const std::wstring meshPath = qel::test::MakePatchMesh(mesh, "drawingstate", 0.3);
  ASSERT_FALSE(meshPath.empty());
  const std::int32_t meshId = mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile")(meshPath.c_str());
  // The order matters and && keeps it: a file is opened, then selected, then given its selection.
  // Kind 0 goes without a shape, hence the null pointer and the count of 0.
  ASSERT_TRUE(meshId >= 0 && mesh.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile")(meshId) &&
              mesh.Get<QelTriMesh::SetSelection>("SetSelection")(0, nullptr, 0, 0, nullptr));
  QelTriMesh::TriMeshDrawStyle style;
  QelTriMesh::TriMeshViewParameters heights;
  heights.colorMode = 2;  // through the ramp texture
  heights.valueMin = 10;
  heights.valueMax = 14;
  heights.normalMode = 0;
  ASSERT_TRUE(mesh.Get<QelTriMesh::SetTriMeshViewParameters>("SetTriMeshViewParameters")(&style, &heights));

  std::vector<tripolygon::FilePoint> points;
  std::vector<tripolygon::FileTriangle> triangles;
  // The value rises by one per unit of x: a point at x = 500004 gets 4, four tenths of the way
  // through the ramp range of 0 to 10 set below.
  tripolygon::Grid(10, 500000, 4000000, 1.0, [](double x, double) { return x - 500000; }, points, triangles);
  const std::int32_t tpId =
      tp.Open(tripolygon::WriteQtpl(qel::test::TempDir() / "drawingstate" / "grid.qtpl", points, triangles));
  ASSERT_TRUE(tpId >= 0 && tp.SelectTriPolygonsFile(tpId) && tp.SetSelection(0, nullptr, 0, 0, nullptr));
  QelTriPolygon::ViewParameters ramp;
  ramp.colorMode = 2;
  ramp.rangeMin = 0;
  ramp.rangeMax = 10;
  ASSERT_TRUE(tp.SetViewParameters(&ramp));

  // Drawing and closing are separate calls because the host's texture has to be bound between
  // them. Both draws pass the same last argument, 0x10 being 16.
  const struct {
    const char* name;
    std::function<bool()> draw, close;
  } files[] = {
      {"mesh", [&] { return mesh.Get<QelTriMesh::View>("View")(meshId, origin, nullptr, 0x10); },
       [&] { return mesh.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile")(meshId); }},
      {"tri-polygon", [&] { return tp.View(tpId, origin, 16); },
       [&] { return tp.CloseTriPolygonsFile(tpId); }},
  };
  // A generated name is never 0. That matters because GL falls back to binding 0 when a bound
  // texture is deleted, which a host with nothing bound could not tell from an untouched binding.
  GLuint hostTexture = 0;
  glGenTextures(1, &hostTexture);
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    gl.TopView(2.0, 0);
    ASSERT_TRUE(file.draw());
    // Bound only after the draw, so the check below concerns what closing does to the binding and
    // not what drawing left behind.
    glBindTexture(GL_TEXTURE_2D, hostTexture);
    ASSERT_TRUE(file.close());
    // Starts at 0, so a query that writes nothing fails the comparison.
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(hostTexture));
  }
  glDeleteTextures(1, &hostTexture);
}

}  // namespace
