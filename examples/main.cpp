// The example host: the road from points to a picture and a 3D PDF, as a desktop application drives the
// libraries. It loads them by name, calls their exports through the public headers, and draws with them
// into an OpenGL context of its own.
//
//   example_host [-o FOLDER] [POINT_FILE...]
//
// Without point files it generates a terrain. Everything it writes goes to FOLDER ("demo-output").

#include <cfloat>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "camera.h"
#include "contours.h"
#include "errorlog.h"
#include "generated.h"
#include "headless.h"
#include "mesh.h"
#include "output.h"
#include "pdf.h"
#include "progress.h"
#include "raster.h"
#include "text.h"
#include "tripolygons.h"
#include "waterflow.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

struct Options {
  fs::path output = "demo-output";
  std::vector<fs::path> inputs;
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

/// A step that did not work; what it was has been said.
struct StepFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Runs the steps of the road one by one. When one fails, it says which, shows what the libraries logged
/// meanwhile and stops the run.
class Steps {
 public:
  /// Runs a step that answers whether it worked.
  template <class Body>
  void Do(const char* what, Body body) {
    if (!Make(what, body)) Stop(what, "");
  }

  /// Runs a step that makes something, and hands it over; a step that throws has failed.
  template <class Body>
  auto Make(const char* what, Body body) {
    try {
      struct EndsProgress {
        EndsProgress() = default;
        EndsProgress(const EndsProgress&) = delete;
        EndsProgress& operator=(const EndsProgress&) = delete;
        ~EndsProgress() { EndProgress(); }
      } ends;
      return body();
    } catch (const std::exception& error) {
      Stop(what, error.what());
    }
  }

 private:
  [[noreturn]] void Stop(const char* what, const std::string& reason) {
    std::fprintf(stderr, "example_host: %s failed%s%s\n", what, reason.empty() ? "" : ": ", reason.c_str());
    std::string lines;
    try {
      lines = log_.NewLines();
    } catch (const std::bad_alloc&) {
      // A step that failed for want of memory may leave none for reading the log either.
      std::fprintf(stderr, "No memory is left to read the error log %s.\n", log_.Path().c_str());
      throw StepFailed(what);
    }
    if (lines.empty()) {
      std::fprintf(stderr, "The error log %s has no new lines.\n", log_.Path().c_str());
    } else {
      std::fprintf(stderr, "New lines of the error log %s:\n%s", log_.Path().c_str(), lines.c_str());
    }
    throw StepFailed(what);
  }

  ErrorLog log_;
};

/// The five libraries, loaded by name as a desktop host loads them.
struct Libraries {
  Libraries() {
    std::printf("%s, %s, %s\n", mesh.Version().c_str(), pdf.Version().c_str(), raster.Version().c_str());
  }

  void SetAsMainThread() const {
    mesh.SetAsMainThread();
    raster.SetAsMainThread();
    polygons.SetAsMainThread();
  }

  Mesh mesh;
  TriPolygons polygons;
  Raster raster;
  Pdf pdf;
  Contours contours;
  WaterFlow flow{mesh.Exports()};
};

/// Without point files, writes the generated terrain and takes it as the input.
bool PreparePoints(Options& options, double& borderEdgeLimit, Output& output) {
  if (!options.inputs.empty()) return true;
  const fs::path terrain = output.Path("terrain.txt");
  std::printf("Generating a terrain of 1,000,000 points at (500000, 4000000)\n");
  if (!WriteTerrainText(terrain)) throw std::runtime_error("cannot write " + terrain.string());
  options.inputs.push_back(terrain);
  // Triangles along the border of scattered points can be long slivers that stand almost upright; with
  // points every half metre, a border triangle with an edge over 5 m is one of them and is hidden.
  borderEdgeLimit = 5;
  output.Wrote("generated points", terrain);
  return true;
}

void Run(Options options) {
  Steps steps;
  Output output(options.output);
  steps.Do("making the output folder", [&] { return output.MakeFolder(); });
  // Declared before the context, so that the libraries are unloaded after it is gone.
  Libraries libraries = steps.Make("loading the libraries", [] { return Libraries(); });
  Mesh& mesh = libraries.mesh;
  double borderEdgeLimit = DBL_MAX;  // no limit for the host's own files
  // The generated terrain is in metres; of the host's own files only what they say.
  const Units units = options.inputs.empty() ? Units::Metres() : UnitsOf(options.inputs);
  steps.Do("writing the generated terrain", [&] { return PreparePoints(options, borderEdgeLimit, output); });
  steps.Do("making the mesh", [&] { return mesh.Make(options.inputs, borderEdgeLimit, output); });
  steps.Do("opening the mesh", [&] { return mesh.Open(output); });
  steps.Do("selecting the whole mesh", [&] { return mesh.SelectWhole(); });
  steps.Do("asking the mesh for a height and a cross section", [&] { return mesh.Query(); });

  const HeadlessContext context = steps.Make("making the OpenGL context", [&] {
    libraries.SetAsMainThread();
    return HeadlessContext(kFrameWidth, kFrameHeight);
  });
  const Box& ground = mesh.Bounds();
  steps.Do("setting the height colours", [&] { return mesh.SetHeightColours(); });
  steps.Do("drawing the mesh", [&] { return mesh.Draw(context, output); });
  steps.Do("calculating the contours",
           [&] { return libraries.contours.Make(mesh.Exports(), ground, mesh.Triangles(), units, output); });
  steps.Do("drawing the contours over the mesh", [&] {
    const Camera camera = LookObliquely(ground, kFrameWidth, kFrameHeight);
    return mesh.View(camera) && libraries.contours.Draw(camera) &&
           output.SavePicture(context, "contours.png", "picture of the contours");
  });
  steps.Do("drawing a tri-polygon file", [&] { return libraries.polygons.Draw(ground, context, output); });
  steps.Do("finding the basins and flow routes", [&] { return libraries.flow.Find(units, output); });
  steps.Do("drawing the basins and flow routes",
           [&] { return libraries.flow.Draw(ground, context, output); });
  steps.Do("exporting the 3D PDF", [&] {
    // The exporter collects layers from every library of the process until Begin starts anew.
    libraries.pdf.Begin();
    return libraries.polygons.AddToPdf() && libraries.flow.AddToPdf(units) && libraries.contours.AddToPdf() &&
           mesh.AddToPdf() && libraries.pdf.Write(output);
  });
  steps.Do("making the image pyramid", [&] { return libraries.raster.Make(ground, output); });
  steps.Do("drawing the image pyramid", [&] { return libraries.raster.Draw(ground, context, output); });
  steps.Do("closing the files", [&] {
    // Viewers free their OpenGL objects while the context is still current.
    const bool rasterClosed = libraries.raster.Close();
    const bool polygonsClosed = libraries.polygons.Close();
    const bool routesClosed = libraries.flow.Close();
    const bool contoursClosed = libraries.contours.Close();
    return mesh.Close() && rasterClosed && polygonsClosed && routesClosed && contoursClosed;
  });
  output.Report();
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
    demo::Run(std::move(options));
  } catch (const demo::StepFailed&) {
    return 1;
  }
  return 0;
}
