// The example host: the road from points to a picture and a 3D PDF, as a desktop application drives the
// libraries. It loads them by name, calls their exports through the public headers, and draws with them
// into an OpenGL context of its own.
//
//   example_host [-o FOLDER] [POINT_FILE...]
//
// Without point files it generates a terrain. Everything it writes goes to FOLDER ("demo-output").

#include <GL/gl.h>

#include <qel/QelBigRaster.h>
#include <qel/QelGeometryExporter.h>
#include <qel/QelTriMesh.h>
#include <qel/QelTriPolygon.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera.h"
#include "contours.h"
#include "errorlog.h"
#include "generated.h"
#include "headless.h"
#include "library.h"
#include "picture.h"
#include "progress.h"
#include "text.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 960, kHeight = 540;
constexpr std::uint64_t kDetailTrianglesInPdf = 300000;

struct Options {
  fs::path output = "demo-output";
  std::vector<fs::path> inputs;
};

/// A step that did not work; the message says why, when the host itself knows.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Demo {
 public:
  explicit Demo(Options options) : options_(std::move(options)) {}

  void Run() {
    Step("making the output folder",
         [&] { return fs::is_directory(options_.output) || fs::create_directories(options_.output); });
    Step("loading the libraries", [&] { return LoadLibraries(); });
    Step("writing the generated terrain", [&] { return PreparePoints(); });
    Step("making the mesh", [&] { return MakeMesh(); });
    Step("opening the mesh", [&] { return OpenMesh(); });
    Step("selecting the whole mesh", [&] { return SelectWholeMesh(); });
    Step("asking the mesh for a height and a cross section", [&] { return QueryMesh(); });
    Step("making the OpenGL context", [&] { return MakeContext(); });
    Step("setting the height colours", [&] { return SetHeightColours(); });
    Step("drawing the mesh", [&] { return DrawMesh(); });
    Step("calculating the contours", [&] {
      contours_.emplace();
      return contours_->Make(*mesh_, fs::absolute(options_.output / "contours.qctr"), written_);
    });
    Step("drawing the contours over the mesh", [&] {
      const Camera camera = LookObliquely(box_, kWidth, kHeight);
      BeginFrame();
      SetSunlight();
      return mesh_->Get<QelTriMesh::View>("View")(meshId_, camera.origin, camera.eye, 1) &&
             contours_->Draw(camera) &&
             SavePicture(options_.output / "contours.png", "picture of the contours");
    });
    Step("drawing a tri-polygon file", [&] { return DrawTriPolygons(); });
    Step("finding the basins and flow routes", [&] { return FindBasins(); });
    Step("drawing the basins and flow routes", [&] { return DrawBasins(); });
    Step("exporting the 3D PDF", [&] { return ExportPdf(); });
    Step("making the image pyramid", [&] { return MakeRaster(); });
    Step("drawing the image pyramid", [&] { return DrawRaster(); });
    Step("closing the files", [&] { return CloseFiles(); });
    ReportWritten();
  }

 private:
  /// Runs one step. When it fails, says which, shows what the libraries logged meanwhile and stops the run.
  template <class Body>
  void Step(const char* what, Body body) {
    std::string reason;
    bool done = false;
    try {
      done = body();
    } catch (const std::exception& error) {
      reason = error.what();
    }
    EndProgress();
    if (done) return;
    std::fprintf(stderr, "example_host: %s failed%s%s\n", what, reason.empty() ? "" : ": ", reason.c_str());
    const std::string lines = log_.NewLines();
    if (lines.empty()) {
      std::fprintf(stderr, "The error log %s has no new lines.\n", log_.Path().c_str());
    } else {
      std::fprintf(stderr, "New lines of the error log %s:\n%s", log_.Path().c_str(), lines.c_str());
    }
    throw StepFailed(what);
  }

  void Wrote(const std::string& what, const fs::path& path) { written_.emplace_back(what, path); }

  bool LoadLibraries() {
    mesh_.emplace("QelTriMesh");
    polygons_.emplace("QelTriPolygon");
    raster_.emplace("QelBigRaster");
    // The mesh library loads the exporter itself at its first geometry export; the host loads it too, to
    // write the PDF. Both handles name the one copy in the process, so they share its layer store.
    exporter_.emplace("QelGeometryExporter");
    std::uint32_t major = 0, minor = 0, build = 0;
    mesh_->Get<QelTriMesh::GetDllVersion>("GetDllVersion")(&major, &minor, &build);
    std::printf("QelTriMesh %u.%u.%u, ", major, minor, build);
    exporter_->Get<QelGeometryExporter::GetDllVersion>("GetDllVersion")(&major, &minor, &build);
    std::printf("QelGeometryExporter %u.%u.%u, ", major, minor, build);
    std::uint32_t revision = 0;
    raster_->Get<QelBigRaster::GetDllVersion>("GetDllVersion")(&major, &minor, &build, &revision);
    std::printf("QelBigRaster %u.%u.%u.%u\n", major, minor, build, revision);
    // Layer names and messages in English (Japanese is the default).
    return mesh_->Get<QelTriMesh::SetLanguage>("SetLanguage")(L"en") &&
           exporter_->Get<QelGeometryExporter::SetLanguage>("SetLanguage")(L"en");
  }

  bool PreparePoints() {
    if (!options_.inputs.empty()) return true;
    const fs::path terrain = options_.output / "terrain.txt";
    std::printf("Generating a terrain of 1,000,000 points at (500000, 4000000)\n");
    if (!WriteTerrainText(terrain)) throw StepFailed("cannot write " + terrain.string());
    options_.inputs.push_back(terrain);
    // Triangles along the border of scattered points can be long slivers that stand almost upright; with
    // points every half metre, a border triangle with an edge over 5 m is one of them and is hidden.
    borderEdgeLimit_ = 5;
    Wrote("generated points", terrain);
    return true;
  }

  bool MakeMesh() {
    // Every setting back to its default, then what these inputs need: text files are read as comma
    // separated "easting,northing,height" lines (X is the northing, as surveyors count).
    mesh_->Get<QelTriMesh::MakeTriMeshFile_ResetParameters>("MakeTriMeshFile_ResetParameters")();
    const QelTriMesh::TxtReaderSettings text{0, 0, 0};
    mesh_->Get<QelTriMesh::MakeTriMeshFile_SetTxtReader>("MakeTriMeshFile_SetTxtReader")(&text);
    auto* addColumn = mesh_->Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
    mesh_->Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes")();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) addColumn(column, 9);  // 9: Double

    // Several inputs go as one text, each path in double quotes.
    std::wstring inputs;
    for (const fs::path& input : options_.inputs) inputs += L"\"" + Wide(fs::absolute(input)) + L"\" ";
    meshPath_ = fs::absolute(options_.output / "mesh.qtm");
    BeginProgress("making the mesh");
    return mesh_->Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile")(inputs.c_str(), Wide(meshPath_).c_str(),
                                                                      borderEdgeLimit_, ShowProgress);
  }

  bool OpenMesh() {
    meshId_ = mesh_->Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile")(Wide(meshPath_).c_str());
    if (meshId_ < 0 || !mesh_->Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile")(meshId_)) return false;
    if (!mesh_->Get<QelTriMesh::GetTriMeshConstants>("GetTriMeshConstants")(&figures_)) return false;
    for (int i = 0; i < 3; ++i) {
      box_.min[i] = figures_.minimum[i];
      box_.max[i] = figures_.maximum[i];
    }
    std::printf("Mesh: %llu points, %llu triangles in %u blocks of %.1f, %u overview levels\n",
                static_cast<unsigned long long>(figures_.pointCount),
                static_cast<unsigned long long>(figures_.triangleCount), figures_.blockCount,
                figures_.blockMeters, figures_.levelCount);
    std::printf("      from (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f)\n", box_.min[0], box_.min[1],
                box_.min[2], box_.max[0], box_.max[1], box_.max[2]);
    Wrote("mesh", meshPath_);
    Wrote("its overview levels", fs::path(meshPath_).replace_extension(".qpcz"));
    return true;
  }

  bool SelectWholeMesh() {
    // Queries, edits and exports work on the selected part of the current mesh. Shape 0 without points
    // takes every block; the answer says whether anything is selected.
    const double origin[3] = {0, 0, 0};
    return mesh_->Get<QelTriMesh::SetSelection>("SetSelection")(0, nullptr, 0, 0, origin);
  }

  bool QueryMesh() {
    const double cx = (box_.min[0] + box_.max[0]) / 2, cy = (box_.min[1] + box_.max[1]) / 2;
    QelTriMesh::Point3d centre{cx, cy, 0};
    BeginProgress("picking a height");
    if (!mesh_->Get<QelTriMesh::PickHeights>("PickHeights")(&centre, 1, 0, ShowProgress)) return false;
    EndProgress();
    std::printf("Height at the centre (%.2f, %.2f): %.3f\n", cx, cy, centre.z);

    // A section from the south-west corner to the north-east corner, kept under the host's id 1.
    const double line[4] = {box_.min[0], box_.min[1], box_.max[0], box_.max[1]};
    BeginProgress("cutting a section");
    if (!mesh_->Get<QelTriMesh::CalculateCrossSection>("CalculateCrossSection")(1, line, ShowProgress))
      return false;
    const std::uint8_t* points = nullptr;
    std::int32_t count = 0;
    double extent[4] = {};  // minimum station, minimum height, maximum station, maximum height
    if (!mesh_->Get<QelTriMesh::GetCrossSection>("GetCrossSection")(1, &points, &count, extent)) return false;
    EndProgress();
    std::printf("Cross section of the diagonal: %d points, stations %.2f to %.2f, heights %.3f to %.3f\n",
                count, extent[0], extent[2], extent[1], extent[3]);
    return mesh_->Get<QelTriMesh::ClearCrossSection>("ClearCrossSection")(1);
  }

  bool MakeContext() {
    context_.emplace(kWidth, kHeight);
    // The viewers read the OpenGL matrices only on the thread that owns the context.
    mesh_->Get<QelTriMesh::SetAsMainThread>("SetAsMainThread")();
    raster_->Get<QelBigRaster::SetAsMainThread>("SetAsMainThread")();
    polygons_->Get<QelTriPolygon::SetAsMainThread>("SetAsMainThread")();
    return true;
  }

  /// Clears the frame to a pale sky and switches on the depth test, as a host starts each frame.
  void BeginFrame() {
    glClearColor(0.93f, 0.95f, 0.98f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
  }

  bool SavePicture(const fs::path& path, const std::string& what) {
    if (!WritePng(path, kWidth, kHeight, context_->ReadPixels()))
      throw StepFailed("cannot write " + path.string());
    Wrote(what, path);
    return true;
  }

  bool SetHeightColours() {
    // Land colours from low green to high brown and white, at heights within the range that the mesh
    // proposes. The viewer and the geometry export both colour heights through this ramp.
    const double low = figures_.offerHeightRange[0], span = figures_.offerHeightRange[1] - low;
    const QelTriMesh::RampColor stops[] = {{{40, 110, 60}, 1, low},
                                           {{125, 170, 85}, 1, low + 0.3 * span},
                                           {{220, 205, 125}, 1, low + 0.55 * span},
                                           {{165, 115, 70}, 1, low + 0.8 * span},
                                           {{245, 245, 240}, 1, low + span}};
    return mesh_->Get<QelTriMesh::SetColorRamp>("SetColorRamp")(-1, stops, 5);
  }

  bool DrawMesh() {
    // Height colours over the range that the mesh proposes, lit by the stored normals; faces only.
    QelTriMesh::TriMeshViewParameters parameters;
    parameters.colorMode = 2;
    parameters.valueMin = figures_.offerHeightRange[0];
    parameters.valueMax = figures_.offerHeightRange[1];
    parameters.normalMode = 2;
    const QelTriMesh::TriMeshDrawStyle style;
    if (!mesh_->Get<QelTriMesh::SetTriMeshViewParameters>("SetTriMeshViewParameters")(&style, &parameters))
      return false;

    auto* view = mesh_->Get<QelTriMesh::View>("View");
    const auto frame = [&](const Camera& camera) {
      BeginFrame();
      SetSunlight();
      // Flag bit 0: each block at the level that suits its distance from the eye.
      const auto start = std::chrono::steady_clock::now();
      const bool drawn = view(meshId_, camera.origin, camera.eye, 1);
      glFinish();
      return drawn ? std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() : -1.0;
    };
    const Camera camera = LookObliquely(box_, kWidth, kHeight);
    const double first = frame(camera);
    // An unchanged view draws again from what the viewer buffered in the first frame.
    const double second = frame(camera);
    if (first < 0 || second < 0) return false;
    std::printf("Drew the mesh in %.3f s, then again from the buffers in %.3f s\n", first, second);
    // Between frames a host lets the viewers give back what is beyond their budget.
    mesh_->Get<QelTriMesh::ViewerRemoveRedundantData>("ViewerRemoveRedundantData")();
    PrintViewStatistics();
    return SavePicture(options_.output / "mesh.png", "picture of the mesh");
  }

  bool DrawTriPolygons() {
    // A coloured dome over the middle of the ground, written by the host: the library only opens such files.
    const double cx = (box_.min[0] + box_.max[0]) / 2, cy = (box_.min[1] + box_.max[1]) / 2;
    const double half = (box_.max[0] - box_.min[0]) / 5;
    polygonsPath_ = fs::absolute(options_.output / "dome.qtpl");
    if (!WriteTriPolygonFile(polygonsPath_, {cx - half, cy - half, cx + half, cy + half}, box_.max[2]))
      throw StepFailed("cannot write " + polygonsPath_.string());
    Wrote("generated tri-polygon file", polygonsPath_);
    polygonsId_ = polygons_->Get<QelTriPolygon::OpenTriPolygonsFile>("OpenTriPolygonsFile")(
        Wide(polygonsPath_).c_str());
    // Commands that read the selection need the file selected; without a shape every triangle takes part.
    if (polygonsId_ < 0 ||
        !polygons_->Get<QelTriPolygon::SelectTriPolygonsFile>("SelectTriPolygonsFile")(polygonsId_))
      return false;
    QelTriPolygon::TriPolygonsConstants dome{};
    if (!polygons_->Get<QelTriPolygon::GetTriPolygonsConstants>("GetTriPolygonsConstants")(&dome))
      return false;
    std::printf("Tri-polygon file: %llu points, %llu triangles, heights %.2f to %.2f\n",
                static_cast<unsigned long long>(dome.pointCount),
                static_cast<unsigned long long>(dome.triangleCount), dome.minimum[2], dome.maximum[2]);
    const QelTriPolygon::ViewParameters parameters;  // the points' colours, own-coloured triangles in theirs
    if (!polygons_->Get<QelTriPolygon::SetViewParameters>("SetViewParameters")(&parameters)) return false;
    Box box;
    for (int i = 0; i < 3; ++i) box.min[i] = dome.minimum[i], box.max[i] = dome.maximum[i];
    const Camera camera = LookObliquely(box, kWidth, kHeight);
    BeginFrame();
    SetSunlight();
    const bool drawn = polygons_->Get<QelTriPolygon::View>("View")(polygonsId_, camera.origin, 0);
    glFinish();
    return drawn && SavePicture(options_.output / "tripolygons.png", "picture of the tri-polygon file");
  }

  /// Parts of a route file that the view and the export show: main streams, tributaries, outlets, borders
  /// and the mesh coloured by basin.
  static constexpr std::uint16_t kBasinParts = 0x0001 | 0x0400 | 0x0002 | 0x0004 | 0x0010;
  static constexpr std::int32_t kStreamWalks = 500;

  bool FindBasins() {
    routesPath_ = fs::absolute(options_.output / "basins.qwfr");
    const QelTriMesh::WaterFlowParameters parameters{1.7976931348623157e308, 55, {}, {0, 0}};
    BeginProgress("finding basins");
    if (!mesh_->Get<QelTriMesh::QwfrCalculate>("QwfrCalculate")(&parameters, Wide(routesPath_).c_str(),
                                                                ShowProgress))
      return false;
    EndProgress();
    Wrote("water-flow route file", routesPath_);
    routesId_ = mesh_->Get<QelTriMesh::QwfrOpen>("QwfrOpen")(Wide(routesPath_).c_str());
    const QelTriMesh::RegionParameters* basins = nullptr;
    std::uint32_t count = 0;
    if (routesId_ < 0 || !mesh_->Get<QelTriMesh::QwfrCalculateRegionParameters>(
                             "QwfrCalculateRegionParameters")(routesId_, nullptr, 0, 2, &basins, &count))
      return false;
    std::printf("Basins: %u, the largest %.0f m² with a main stream of %.0f m\n", count, basins[0].area,
                basins[0].length);
    return true;
  }

  bool DrawBasins() {
    // Every basin in its own colour, the streams that gather at least 500 walks, thinned where they run
    // straight, the thicker the more water.
    QelTriMesh::RouteSimplification thinning{};
    thinning.flags = 1;
    thinning.maximumAngle = 175;
    if (!mesh_->Get<QelTriMesh::QwfrCalculateViewArrays>("QwfrCalculateViewArrays")(
            routesId_, nullptr, 0, 2, 0, 1, kStreamWalks, &thinning, 2))
      return false;
    const Camera camera = LookObliquely(box_, kWidth, kHeight);
    BeginFrame();
    SetSunlight();
    const QelTriMesh::Point3d origin{camera.origin[0], camera.origin[1], camera.origin[2]};
    const QelTriMesh::Rgb blue{30, 80, 200}, darkBlue{10, 30, 120};
    const bool drawn = mesh_->Get<QelTriMesh::QwfrView>("QwfrView")(routesId_, &origin, kBasinParts | 0x0020,
                                                                    &blue, &darkBlue);
    glFinish();
    return drawn && SavePicture(options_.output / "basins.png", "picture of the basins and flow routes");
  }

  void PrintViewStatistics() {
    std::vector<wchar_t> text(1 << 16);
    if (!mesh_->Get<QelTriMesh::GetViewStatistics>("GetViewStatistics")(
            text.data(), static_cast<std::int32_t>(text.size() - 1)))
      return;
    // Its first three lines give the memory that all viewers hold, each ended by CR LF.
    std::wstring lines(text.data());
    std::size_t end = 0;
    for (int line = 0; line < 3 && end != std::wstring::npos; ++line) end = lines.find(L'\n', end + 1);
    lines.resize(std::min(end, lines.size()));
    std::erase(lines, L'\r');
    std::printf("%s\n", Narrow(lines).c_str());
  }

  bool ExportPdf() {
    // The exporter collects layers from every library of the process until Begin starts anew.
    exporter_->Get<QelGeometryExporter::Begin>("Begin")();
    QelTriMesh::QtrmExportParameters layer{};
    layer.flags = 4;  // the mesh, without hidden triangles
    layer.meshColor = {128, 128, 128};
    layer.coloringMode = 2;  // heights through the ramp
    layer.valueRange[0] = figures_.offerHeightRange[0];
    layer.valueRange[1] = figures_.offerHeightRange[1];
    layer.fieldIndex = 0xFFFFFFFF;
    layer.normalMode = 2;
    // A large mesh goes into the document as its first overview level, square cells coloured from the
    // detail below them, so that the PDF stays small enough for a reader to open it quickly.
    const std::uint32_t level =
        figures_.triangleCount > kDetailTrianglesInPdf && figures_.levelCount > 1 ? 1 : 0;
    // The dome goes in as a mesh layer of its own, in its points' colours.
    const QelTriPolygon::ExportParameters dome;
    if (!polygons_->Get<QelTriPolygon::GeometryExporter_AddQtplData>("GeometryExporter_AddQtplData")(
            L"Dome", &dome, 0, 0, ShowProgress))
      return false;
    // The basins with their labels go in as layers of their own.
    QelTriMesh::RouteSimplification thinning{};
    thinning.flags = 1;
    thinning.maximumAngle = 175;
    const QelTriMesh::Rgb blue{30, 80, 200};
    if (!mesh_->Get<QelTriMesh::GeometryExporter_AddQwfrData>("GeometryExporter_AddQwfrData")(
            routesId_, L"Basins", nullptr, 0, 2, 0, kStreamWalks, &thinning, 2, kBasinParts, &blue, &blue, 1,
            1, ShowProgress))
      return false;
    if (!contours_->AddToPdf()) return false;
    BeginProgress("handing over the mesh");
    if (!mesh_->Get<QelTriMesh::GeometryExporter_AddQtrmData>("GeometryExporter_AddQtrmData")(
            L"Terrain", &layer, level, 0, ShowProgress))
      return false;
    EndProgress();
    const fs::path pdf = fs::absolute(options_.output / "mesh.pdf");
    const QelGeometryExporter::Pdf3dExportParameters page;  // A4 landscape, white background
    BeginProgress("writing the PDF");
    if (!exporter_->Get<QelGeometryExporter::ExportToPDF3D>("ExportToPDF3D")(Wide(pdf).c_str(), &page,
                                                                             ShowProgress))
      return false;
    Wrote("3D PDF of the mesh", pdf);
    return true;
  }

  bool MakeRaster() {
    // A map sheet over the mesh's ground, cut by the library into a pyramid of 128-pixel blocks.
    const fs::path image = fs::absolute(options_.output / "map.tif");
    if (!WriteMapImage(image, {box_.min[0], box_.min[1], box_.max[0], box_.max[1]}, 1280))
      throw StepFailed("cannot write " + image.string());
    Wrote("generated image", image);
    rasterPath_ = fs::absolute(options_.output / "map.qras");
    BeginProgress("making the pyramid");
    const std::wstring input = L"\"" + Wide(image) + L"\"";
    if (!raster_->Get<QelBigRaster::MakeQrasFile>("MakeQrasFile")(input.c_str(), Wide(rasterPath_).c_str(),
                                                                  ShowProgress, 0, nullptr, 0))
      return false;
    Wrote("image pyramid", rasterPath_);
    rasterId_ = raster_->Get<QelBigRaster::OpenQras>("OpenQras")(Wide(rasterPath_).c_str());
    return rasterId_ != 0xFFFFFFFF && raster_->Get<QelBigRaster::SelectQras>("SelectQras")(rasterId_);
  }

  bool DrawRaster() {
    // The library loads each block into the host's texture in turn; it draws at the given height.
    GLuint texture = 0;
    glGenTextures(1, &texture);
    const QelBigRaster::ViewParameters parameters{
        static_cast<std::uint64_t>(QelBigRaster::ViewFlag::LinearFiltering), texture, box_.min[2]};
    if (!raster_->Get<QelBigRaster::SetViewParameters>("SetViewParameters")(&parameters)) return false;
    // Outlines in the colour of each block's level show the finer levels near the eye.
    const QelBigRaster::ViewTestParameters outlines{
        static_cast<std::uint8_t>(QelBigRaster::ViewTestFlag::LevelOutlines)};
    raster_->Get<QelBigRaster::SetViewTestParameters>("SetViewTestParameters")(&outlines);
    BeginFrame();
    const Camera camera = LookObliquely(box_, kWidth, kHeight);
    const QelBigRaster::Point3d origin{camera.origin[0], camera.origin[1], camera.origin[2]};
    const QelBigRaster::Point3d eye{camera.eye[0], camera.eye[1], camera.eye[2]};
    const bool drawn = raster_->Get<QelBigRaster::View>("View")(rasterId_, &origin, &eye, 1);
    glDeleteTextures(1, &texture);
    // Between frames the host lets the viewers drop what the budget no longer holds.
    raster_->Get<QelBigRaster::ViewerRemoveRedundantData>("ViewerRemoveRedundantData")();
    return drawn && SavePicture(options_.output / "map.png", "picture of the image pyramid");
  }

  bool CloseFiles() {
    // Viewers free their OpenGL objects while the context is still current.
    const bool rasterClosed =
        raster_->Get<QelBigRaster::CloseQras>("CloseQras")(static_cast<std::int32_t>(rasterId_));
    const bool polygonsClosed =
        polygons_->Get<QelTriPolygon::CloseTriPolygonsFile>("CloseTriPolygonsFile")(polygonsId_);
    const bool routesClosed = mesh_->Get<QelTriMesh::QwfrClose>("QwfrClose")(routesId_);
    const bool contoursClosed = contours_->Close();
    return mesh_->Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile")(meshId_) && rasterClosed &&
           polygonsClosed && routesClosed && contoursClosed;
  }

  void ReportWritten() {
    std::printf("Wrote:\n");
    for (const auto& [what, path] : written_) {
      std::error_code error;
      const std::uintmax_t bytes = fs::file_size(path, error);
      std::printf("  %-32s %s (%.1f MB)\n", what.c_str(), path.c_str(),
                  error ? 0.0 : static_cast<double>(bytes) / 1e6);
    }
  }

  Options options_;
  ErrorLog log_;
  // Declared before the context, so that the libraries are unloaded after it is gone.
  std::optional<Library> mesh_, raster_, exporter_, polygons_;
  std::optional<Contours> contours_;
  std::optional<HeadlessContext> context_;
  std::vector<std::pair<std::string, fs::path>> written_;
  fs::path meshPath_, rasterPath_, polygonsPath_, routesPath_;
  double borderEdgeLimit_ = DBL_MAX;  // no limit for the host's own files
  std::int32_t meshId_ = -1;
  std::int32_t polygonsId_ = -1;
  std::int32_t routesId_ = -1;
  std::uint32_t rasterId_ = 0xFFFFFFFF;
  QelTriMesh::TriMeshStatistics figures_{};
  Box box_;
};

bool ParseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-o" && i + 1 < argc) {
      options.output = argv[++i];
    } else if (argument.starts_with("-")) {
      return false;
    } else {
      options.inputs.emplace_back(argument);
    }
  }
  return true;
}

}  // namespace
}  // namespace demo

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep the report in step with the progress on standard error
  demo::Options options;
  if (!demo::ParseArguments(argc, argv, options)) {
    std::fprintf(stderr, "usage: example_host [-o FOLDER] [POINT_FILE...]\n");
    return 2;
  }
  try {
    demo::Demo(std::move(options)).Run();
  } catch (const demo::StepFailed&) {
    return 1;
  }
  return 0;
}
