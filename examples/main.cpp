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

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera.h"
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
    Step("loading the libraries", [&] { return LoadLibraries(); });
    Step("writing the generated terrain", [&] { return PreparePoints(); });
    Step("making the mesh", [&] { return MakeMesh(); });
    Step("opening the mesh", [&] { return OpenMesh(); });
    Step("making the OpenGL context", [&] { return MakeContext(); });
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
    fs::create_directories(options_.output);
    mesh_.emplace("QelTriMesh");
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
    std::printf("Generating a terrain of 518,400 points at (500000, 4000000)\n");
    if (!WriteTerrainText(terrain)) throw StepFailed("cannot write " + terrain.string());
    options_.inputs.push_back(terrain);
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
                                                                      DBL_MAX, ShowProgress);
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

  bool MakeContext() {
    context_.emplace(kWidth, kHeight);
    // The viewers read the OpenGL matrices only on the thread that owns the context.
    mesh_->Get<QelTriMesh::SetAsMainThread>("SetAsMainThread")();
    raster_->Get<QelBigRaster::SetAsMainThread>("SetAsMainThread")();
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

  bool MakeRaster() {
    // A map sheet over the mesh's ground, cut by the library into a pyramid of 128-pixel blocks.
    const fs::path image = fs::absolute(options_.output / "map.tif");
    if (!WriteMapImage(image, {box_.min[0], box_.min[1], box_.max[0], box_.max[1]}, 1200))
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
    return mesh_->Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile")(meshId_) && rasterClosed;
  }

  void ReportWritten() {
    std::printf("Wrote:\n");
    for (const auto& [what, path] : written_) {
      std::error_code error;
      const std::uintmax_t bytes = fs::file_size(path, error);
      std::printf("  %-30s %s (%.1f MB)\n", what.c_str(), path.c_str(), error ? 0.0 : bytes / 1e6);
    }
  }

  Options options_;
  ErrorLog log_;
  // Declared before the context, so that the libraries are unloaded after it is gone.
  std::optional<Library> mesh_, raster_, exporter_;
  std::optional<HeadlessContext> context_;
  std::vector<std::pair<std::string, fs::path>> written_;
  fs::path meshPath_, rasterPath_;
  std::int32_t meshId_ = -1;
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
