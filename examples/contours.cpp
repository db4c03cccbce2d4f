#include "contours.h"

#include <GL/gl.h>

#include <qel/QelContours.h>
#include <qel/QelTriMesh.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "interval.h"
#include "progress.h"
#include "text.h"

namespace demo {
namespace {

constexpr QelContours::Rgb kMinor{70, 45, 25}, kIndex{200, 20, 20};
constexpr float kMinorWidth = 1, kIndexWidth = 2.5f;
// The lines lie exactly on the surface; lifted this much they win the depth test against it.
constexpr double kLift = 0.15;
// The viewer thins the levels by each block's distance from the eye: at zoom level z only every 2^z-th level
// shows, and with a detail factor of 1 only blocks within about six block sides of the eye are drawn at zoom
// 0. A whole survey tile is seen from thousands of units away, where every block falls to the coarsest zoom
// (every 16th level of five zoom levels). The picture is one still frame at the chosen interval, so the
// factor is large enough for every block to be drawn at zoom 0.
constexpr double kDetailFactor = 1e6;

// Lengths gathered by the contour walk, which hands pieces to a plain function.
struct Lengths {
  double first = 0;  // height of level 0
  ContourInterval interval{};
  double all = 0, index = 0;
};
Lengths walked;

// The figures of all the files of one interval.
struct Totals {
  std::int32_t levels = 0;
  double lowest = HUGE_VAL, highest = -HUGE_VAL;
  std::uint64_t routes = 0;
};
Totals totals;

std::string Height(double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%g", value);
  return text.data();
}

void AddLength(const QelContours::Point2d* points, std::int32_t count, std::int32_t level) {
  double length = 0;
  for (std::int32_t i = 1; i < count; ++i)
    length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  walked.all += length;
  const double height = walked.first + level * walked.interval.minor;
  const double indexes = height / walked.interval.index;
  if (std::abs(indexes - std::round(indexes)) < 1e-6) walked.index += length;
}

}  // namespace

Contours::Contours() : library_("QelContours") { library_.UseEnglish<QelContours::SetLanguage>(); }

bool Contours::Make(const Library& mesh, const Box& ground, std::uint64_t triangles, const Units& units,
                    Output& output) {
  // A level needs triangles with heights on both sides of it; the library fails a run without routes.
  if (triangles == 0 || !(ground.min[2] < ground.max[2])) {
    std::printf("Contours: none, for %llu triangles with heights %.2f to %.2f\n",
                static_cast<unsigned long long>(triangles), ground.min[2], ground.max[2]);
    return true;
  }
  const ContourInterval interval = ChooseContourInterval(ground.min[2], ground.max[2]);
  std::printf("Contour interval: %g, index contours every %g, for heights %.2f to %.2f\n", interval.minor,
              interval.index, ground.min[2], ground.max[2]);
  // No thinning: every line keeps each crossing of a triangle edge, as a map for the client should. (The
  // presets of CalculateContours_GetDefaults thin enough to bend round hills into polygons and drop
  // short rings.) Option bit 2 joins the pieces across block borders.
  const QelTriMesh::ContourFilter filter{0, 0, 0, 0, 0, 180};
  auto* calculate = mesh.Get<QelTriMesh::CalculateContours>("CalculateContours");
  walked = {.interval = interval};
  totals = {};
  BeginProgress("calculating contours");
  if (interval.row != kNoRow) {
    const std::filesystem::path path = output.Path("contours.qctr");
    if (!calculate(Wide(path).c_str(), interval.row, 0, 0, 0, 2, &filter, 2, ShowProgress)) return false;
    EndProgress();
    output.Wrote("contour file", path);
    if (!Open(path, L"Contours", true)) return false;
  } else {
    // The table ends at 100, and a contour file's levels lie one interval of the table apart: each level of
    // a coarser interval is a file of its own, which marks its one level an index contour.
    const std::vector<double> levels = LevelsOf(interval, ground.min[2], ground.max[2]);
    std::vector<std::filesystem::path> paths;
    for (std::size_t k = 0; k < levels.size(); ++k) {
      paths.push_back(output.Path("contours-" + std::to_string(k + 1) + ".qctr"));
      if (!calculate(Wide(paths.back()).c_str(), 0, 1, levels[k], 0, 2, &filter, 2, ShowProgress))
        return false;
    }
    EndProgress();
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const double indexes = levels[k] / interval.index;
      output.Wrote("contour file of the level " + Height(levels[k]), paths[k]);
      if (!Open(paths[k], Wide("Contours " + Height(levels[k])),
                std::abs(indexes - std::round(indexes)) < 1e-6))
        return false;
    }
  }
  std::printf("Contours: %d levels from %g to %g %s, %llu routes, %s (%s index contours)\n", totals.levels,
              totals.lowest, totals.highest, units.height, static_cast<unsigned long long>(totals.routes),
              units.Distance(walked.all).c_str(), units.Distance(walked.index).c_str());
  return true;
}

bool Contours::Open(const std::filesystem::path& path, std::wstring layer, bool index) {
  const std::uint32_t id = library_.Get<QelContours::OpenQctrFile>("OpenQctrFile")(Wide(path).c_str());
  if (id == 0xFFFFFFFF) return false;
  files_.push_back({id, std::move(layer), index});
  if (!library_.Get<QelContours::SelectQctrFile>("SelectQctrFile")(id)) return false;
  QelContours::QctrConstants figures{};
  if (!library_.Get<QelContours::GetQctrConstants>("GetQctrConstants")(&figures)) return false;
  // Shape 0: every block, for the walk below and the geometry export.
  if (!library_.Get<QelContours::SetSelection>("SetSelection")(0, nullptr, 0, 0)) return false;

  std::vector<std::int32_t> levels(static_cast<std::size_t>(figures.levelCount));
  for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::int32_t>(i);
  walked.first = figures.minimum[2];
  if (!library_.Get<QelContours::GetContours>("GetContours")(levels.data(), figures.levelCount, 2, AddLength,
                                                             nullptr))
    return false;
  totals.levels += figures.levelCount;
  totals.lowest = std::min(totals.lowest, figures.minimum[2]);
  totals.highest = std::max(totals.highest, figures.maximum[2]);
  totals.routes += figures.wholeRouteCount;
  return true;
}

bool Contours::Draw(const Camera& camera) {
  library_.Get<QelContours::SetAsMainThread>("SetAsMainThread")();
  // Lines take their colour as given, not lit like the mesh.
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_LINE_SMOOTH);
  const double origin[3] = {camera.origin[0], camera.origin[1], camera.origin[2] - kLift};
  bool drawn = true;
  for (const File& file : files_) {
    // A file of one level draws it as an index contour; the minor ones of a coarse interval look minor.
    QelContours::QctrViewParameters parameters{};
    parameters.baseColour = kMinor;
    parameters.extraColour = file.index ? kIndex : kMinor;
    parameters.baseWidth = kMinorWidth;
    parameters.extraWidth = file.index ? kIndexWidth : kMinorWidth;
    parameters.baseVisible = parameters.extraVisible = 1;
    parameters.splineMode = 2;  // the stored points
    const QelContours::QctrZoomParameters zoom{-1, -1, 1, {}, kDetailFactor};
    // The parameters are those of the current file's viewer.
    drawn = drawn && library_.Get<QelContours::SelectQctrFile>("SelectQctrFile")(file.id) &&
            library_.Get<QelContours::SetViewParameters>("SetViewParameters")(&parameters, &zoom) &&
            library_.Get<QelContours::View>("View")(
                file.id, origin, camera.eye, static_cast<std::uint8_t>(QelContours::ViewFlag::Distances));
  }
  glFinish();
  glDisable(GL_LINE_SMOOTH);
  return drawn;
}

bool Contours::AddToPdf() {
  BeginProgress("handing over the contours");
  for (const File& file : files_)
    if (!library_.Get<QelContours::SelectQctrFile>("SelectQctrFile")(file.id) ||
        !library_.Get<QelContours::GeometryExporter_AddQctrData>("GeometryExporter_AddQctrData")(
            file.layer.c_str(), &kMinor, file.index ? &kIndex : &kMinor, kMinorWidth, kIndexWidth, 2, 0, 0,
            ShowProgress))
      return false;
  return true;
}

bool Contours::Close() {
  bool closed = true;
  for (const File& file : files_)
    closed = library_.Get<QelContours::CloseQctrFile>("CloseQctrFile")(static_cast<std::int32_t>(file.id)) &&
             closed;
  files_.clear();
  return closed;
}

}  // namespace demo
