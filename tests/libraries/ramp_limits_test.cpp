// Ramp limits from the host, in the mesh and tri-polygon exports that colour through a ramp: a limit that is
// NaN or infinite maps no value onto the ramp, so each such call answers false with its reason and hands the
// host nothing, while a colouring that does not read the ramp takes any limits, and finite ones give finite
// texture coordinates.

#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Passes chosen ramp limits to the mesh and tri-polygon exports and views, and checks the answer,
// the error log and what reached the callbacks. The fixture opens and selects one mesh and one
// grid, and its helpers turn a mode and two limits into settings and make the callback exports.
// One table holds calls that must be refused, judged by RefusedSaying; the other holds calls that
// must succeed. The callbacks count into the shared `received`, which is emptied before each
// judged call, so calls must not overlap.
constexpr double kX0 = 500000, kY0 = 4000000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// What the host's mesh callbacks received.
struct Received {
  // `texcoords` counts single numbers, not pairs, and `notFinite` is the part of them that is NaN
  // or infinite. A piece of 3 vertices adds 6.
  std::size_t pieces = 0, texcoords = 0, notFinite = 0;
  void Add(std::int32_t n, const double* uv) {
    ++pieces;
    // A piece without texture coordinates still counts as a piece, so handing one over is noticed
    // after a refusal.
    if (!uv) return;
    for (std::int32_t i = 0; i < 2 * n; ++i) {
      ++texcoords;
      notFinite += std::isfinite(uv[i]) ? 0 : 1;
    }
  }
};
// The callbacks are plain functions that cannot capture anything, so their counts go through this
// object.
Received received;

// Reads the coordinates as one run of doubles starting at the first x, which needs Point2d to be
// two adjacent doubles without padding. The null test comes first because there is no first
// element to take an address from when the piece has no coordinates.
void OnMeshPiece(const wchar_t*, QelTriMesh::Rgb, std::int32_t n, const QelTriMesh::Point3d*,
                 const QelTriMesh::Rgba*, const QelTriMesh::Point3d*, const QelTriMesh::Point2d* texcoords,
                 std::int32_t, const QelTriMesh::TriangleIndex*, QelTriMesh::Rgba*, const std::uint8_t*,
                 QelTriMesh::Point2i, std::int32_t) {
  received.Add(n, texcoords ? &texcoords[0].x : nullptr);
}

// Same counting as OnMeshPiece; a second function is needed because the tri-polygon library has
// its own point types and 64-bit indices.
void OnTriPolygonLayer(const wchar_t*, QelTriPolygon::Rgb, std::int32_t n, const QelTriPolygon::Point3d*,
                       const QelTriPolygon::Rgba*, const QelTriPolygon::Point3d*,
                       const QelTriPolygon::Point2d* texcoords, std::int32_t, const std::int64_t*,
                       QelTriPolygon::Rgba*, const std::uint8_t*, QelTriPolygon::Point2i, std::int32_t) {
  received.Add(n, texcoords ? &texcoords[0].x : nullptr);
}

/// Whether the call answered false, wrote `reason` to the error log and handed the host nothing.
::testing::AssertionResult RefusedSaying(const std::function<bool()>& call, const std::string& reason) {
  // The log's length before the call marks where new text starts. All refused rows expect the same
  // reason, so searching the whole log would let an earlier row's message satisfy a later one.
  // This relies on the log only growing: substr throws if the start lies past the end.
  const std::size_t logged = qel::test::ErrorLogText().size();
  received = {};
  if (call()) return ::testing::AssertionFailure() << "answered true";
  const std::string added = qel::test::ErrorLogText().substr(logged);
  if (added.find(reason) == std::string::npos)
    return ::testing::AssertionFailure() << "logged \"" << added << "\", without \"" << reason << "\"";
  // Has effect for the rows that pass a callback. The view, section and exporter library rows pass
  // none, so their count stays 0 and they are judged by the answer and the log.
  if (received.pieces != 0)
    return ::testing::AssertionFailure() << received.pieces << " pieces handed over, " << received.notFinite
                                         << " of " << received.texcoords << " texture coordinates not finite";
  return ::testing::AssertionSuccess();
}

class RampLimits : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(CallbackQtrmData);
  QEL_MESH_EXPORT(GeometryExporter_AddQtrmData);
  QEL_MESH_EXPORT(SetTriMeshViewParameters);
  // -1 marks a file that is not open. When an assertion stops SetUp halfway, TearDown still runs
  // and closes just the files whose id is 0 or more.
  std::int32_t meshId = -1, tpId = -1;
  tripolygon::TriPolygon tp;

  void SetUp() override {
    ASSERT_TRUE(library.Loaded() && tp.Loaded());
    const std::wstring mesh = qel::test::MakePatchMesh(library, "ramplimits", 0.3);
    ASSERT_FALSE(mesh.empty());
    meshId = OpenTriMeshFile(mesh.c_str());
    ASSERT_TRUE(meshId >= 0 && SelectTriMeshFile(meshId) && SetSelection(0, nullptr, 0, 0, nullptr));
    std::vector<tripolygon::FilePoint> points;
    std::vector<tripolygon::FileTriangle> triangles;
    // The height rises by 0.01 per metre eastwards: 10 at kX0 and 10.1 ten metres on. The heights
    // thus lie inside the finite range 0 to 105 used below and are not all equal.
    tripolygon::Grid(
        20, kX0, kY0, 1.0, [](double x, double) { return 10 + 0.01 * (x - kX0); }, points, triangles);
    const fs::path dir = qel::test::TempDir() / "ramplimits";
    tpId = tp.Open(tripolygon::WriteQtpl(dir / "grid.qtpl", points, triangles));
    ASSERT_TRUE(tpId >= 0 && tp.SelectTriPolygonsFile(tpId) && tp.SetSelection(0, nullptr, 0, 0, nullptr));
  }
  void TearDown() override {
    if (meshId >= 0) CloseTriMeshFile(meshId);
    if (tpId >= 0) tp.CloseTriPolygonsFile(tpId);
  }

  // The braces value-initialise the settings, so fields not assigned here do not hold leftover
  // memory. The limits are stored as given, without ordering or checking, so that NaN, infinities
  // and a minimum above the maximum reach the library.
  static QelTriMesh::QtrmExportParameters MeshSettings(std::uint8_t mode, double min, double max) {
    QelTriMesh::QtrmExportParameters settings{};
    settings.flags = 4;
    settings.coloringMode = mode;
    settings.valueRange[0] = min;
    settings.valueRange[1] = max;
    settings.fieldIndex = 0xFFFFFFFF;
    return settings;
  }
  static QelTriPolygon::ExportParameters TriPolygonSettings(std::uint8_t mode, double min, double max) {
    QelTriPolygon::ExportParameters settings;
    settings.colorMode = mode;
    settings.rangeMin = min;
    settings.rangeMax = max;
    return settings;
  }
  // Returns the library's answer; the counts are in `received` when it returns. A level other than
  // 0 is asked for by one refused row, which takes the check to an overview level as well.
  bool MeshCallback(std::uint8_t mode, double min, double max, std::uint32_t level = 0) {
    const QelTriMesh::QtrmExportParameters settings = MeshSettings(mode, min, max);
    return CallbackQtrmData(OnMeshPiece, nullptr, &settings, level, 0, nullptr);
  }
  bool TriPolygonCallback(std::uint8_t mode, double min, double max) {
    const QelTriPolygon::ExportParameters settings = TriPolygonSettings(mode, min, max);
    return tp.CallbackQtplData(OnTriPolygonLayer, nullptr, &settings, 0, 0, nullptr);
  }
};

// Modes 2 and 4 are the ones expected to read the ramp, modes 0 and 1 the ones expected to ignore
// it. The refused rows put the bad value at either end, since a check of one limit alone would let
// the other through.
TEST_F(RampLimits, ALimitThatIsNotFiniteIsRefusedWhereTheColouringReadsIt) {
  const struct {
    const char* name;
    std::function<bool()> call;
  } refused[] = {
      {"mesh heights over (NaN, 105)", [&] { return MeshCallback(2, kNaN, 105); }},
      {"mesh heights over (-Inf, 105)", [&] { return MeshCallback(2, -kInf, 105); }},
      {"mesh heights over (0, Inf)", [&] { return MeshCallback(2, 0, kInf); }},
      {"mesh heights over (0, NaN), overview level 1", [&] { return MeshCallback(2, 0, kNaN, 1); }},
      {"mesh heights over (NaN, 105) to the exporter library",
       [&] {
         const QelTriMesh::QtrmExportParameters settings = MeshSettings(2, kNaN, 105);
         return GeometryExporter_AddQtrmData(L"ground", &settings, 0, 0, nullptr);
       }},
      {"mesh view of heights over (-Inf, 105)",
       [&] {
         QelTriMesh::TriMeshDrawStyle style;
         QelTriMesh::TriMeshViewParameters parameters;
         parameters.colorMode = 2;
         parameters.valueMin = -kInf;
         parameters.valueMax = 105;
         return SetTriMeshViewParameters(&style, &parameters);
       }},
      {"mesh view of slopes over (0, NaN)",
       [&] {
         QelTriMesh::TriMeshDrawStyle style;
         QelTriMesh::TriMeshViewParameters parameters;
         parameters.colorMode = 4;
         parameters.valueMin = 0;
         parameters.valueMax = kNaN;
         return SetTriMeshViewParameters(&style, &parameters);
       }},
      {"tri-polygon heights from -Inf", [&] { return TriPolygonCallback(2, -kInf, 105); }},
      {"tri-polygon heights from NaN", [&] { return TriPolygonCallback(2, kNaN, 105); }},
      {"tri-polygon slopes up to Inf", [&] { return TriPolygonCallback(4, 0, kInf); }},
      {"tri-polygon heights from NaN to the exporter library",
       [&] {
         const QelTriPolygon::ExportParameters settings = TriPolygonSettings(2, kNaN, 105);
         return tp.GeometryExporter_AddQtplData(L"ground", &settings, 0, 0, nullptr);
       }},
      {"tri-polygon view of heights from -Inf",
       [&] {
         QelTriPolygon::ViewParameters parameters;
         parameters.colorMode = 2;
         parameters.rangeMin = -kInf;
         parameters.rangeMax = 105;
         return tp.SetViewParameters(&parameters);
       }},
      {"tri-polygon section of heights up to NaN",
       [&] {
         // The line runs 19 m from x = kX0 + 0.5 to kX0 + 19.5, at y = kY0 + 10.5, halfway between
         // grid lines that are 1 m apart.
         const double line[4] = {kX0 + 0.5, kY0 + 10.5, kX0 + 19.5, kY0 + 10.5}, offset[3] = {kX0, 0, 0};
         QelTriPolygon::ViewParameters parameters;
         parameters.colorMode = 2;
         parameters.rangeMin = 0;
         parameters.rangeMax = kNaN;
         // The section has to exist before it can be viewed. If calculating it failed, the row
         // would answer false too, but RefusedSaying would still demand the ramp reason in the
         // log.
         return tp.CalculateCrossSection(1, line, 0, nullptr) &&
                tp.ViewCrossSection(1, offset, 1, &parameters);
       }},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(RefusedSaying(row.call, "ramp range is not finite"));
  }

  // Colourings that read no ramp take any limits; finite limits, also the empty default, map every vertex.
  const struct {
    const char* name;
    std::function<bool()> call;
    // True demands that texture coordinates arrive. False demands nothing about them: the view row
    // has no callback through which they could come.
    bool textured;
  } taken[] = {
      {"mesh heights over (0, 105)", [&] { return MeshCallback(2, 0, 105); }, true},
      {"mesh heights over the empty default", [&] { return MeshCallback(2, DBL_MAX, -DBL_MAX); }, true},
      {"mesh point colours over (NaN, -Inf)", [&] { return MeshCallback(0, kNaN, -kInf); }, false},
      {"tri-polygon heights from 0 to 105", [&] { return TriPolygonCallback(2, 0, 105); }, true},
      {"tri-polygon layer colour from -Inf", [&] { return TriPolygonCallback(1, -kInf, kNaN); }, false},
      {"tri-polygon view of point colours from NaN",
       [&] {
         QelTriPolygon::ViewParameters parameters;
         parameters.colorMode = 0;
         parameters.rangeMin = kNaN;
         return tp.SetViewParameters(&parameters);
       },
       false},
  };
  for (const auto& row : taken) {
    SCOPED_TRACE(row.name);
    // These rows do not go through RefusedSaying, so the counts of the row before must be cleared
    // here.
    received = {};
    EXPECT_TRUE(row.call()) << qel::test::ErrorLogText();
    // The empty default has DBL_MAX as minimum and -DBL_MAX as maximum. Both are finite, yet
    // maximum minus minimum overflows to -Inf, so finite limits alone do not prove finite
    // coordinates.
    EXPECT_EQ(received.notFinite, 0u);
    if (row.textured) {
      // Keeps the check above from passing merely because no coordinates were handed over.
      EXPECT_GT(received.texcoords, 0u);
    }
  }
}

}  // namespace
