/*
 * Turns the route data of a file into the arrays that a view draws: end points, border lines,
 * route lines and a coloured mesh. A weight becomes a fraction on a logarithmic scale, and that
 * one fraction gives a segment both its width and its colour. Building appends to arrays that live
 * in the file object and does not empty them, so ResetViewArrays has to run before a rebuild, or
 * the old content is drawn along with the new.
 */
#include "qeltrimesh/service/waterflow/routeview.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "qellibrary/coloring/colorramp.h"

namespace qtrm {
namespace {

// Packs the three channels into one number with red in the low byte, so red 1, green 2, blue 0
// gives 513.
std::uint32_t ColorKey(const WfrLineVertex& v) {
  return static_cast<std::uint32_t>(v.red) | static_cast<std::uint32_t>(v.green) << 8 |
         static_cast<std::uint32_t>(v.blue) << 16;
}

WfrLineVertex LineVertex(double x, double y, double z, qel::QRGB colour) {
  return {static_cast<float>(x),
          static_cast<float>(y),
          static_cast<float>(z),
          colour.red,
          colour.green,
          colour.blue,
          0};
}

void AddLine(qel::ArrayBuffer<WfrLine>& lines, const qel::TPoint3d<double>& a,
             const qel::TPoint3d<double>& b) {
  const qel::QRGB black{0, 0, 0};
  lines.Emplace(WfrLine{{LineVertex(a.x, a.y, a.z, black), LineVertex(b.x, b.y, b.z, black)}});
}

}  // namespace

// With a maximum of 1000 and a threshold of 10, a weight of 100 gives lw = 2/3 and lt = 1/3, hence
// (1/3) / (2/3) = 0.5. A weight below the threshold gives a negative fraction.
double WeightFraction(std::int32_t weight, std::int32_t maxWeight, std::int32_t threshold) {
  // The logarithm of 1 is 0 and could not serve as the divisor below.
  if (maxWeight <= 1) return 1.0;
  const double scale = std::log(static_cast<double>(maxWeight));
  const double lw = weight >= 1 ? std::log(static_cast<double>(weight)) / scale : 0.0;
  const double lt = threshold > 0 ? std::log(static_cast<double>(threshold)) / scale : 0.0;
  if (1.0 - lt == 0.0) return 1.0;
  return (lw - lt) / (1.0 - lt);
}

std::int32_t LineWidthFromFraction(double fraction) {
  const double width = std::trunc(fraction * 5.0);
  // Written as a negation so that a fraction that is not a number also ends at width 1. A fraction
  // of 0.5 gives 2, and 1.0 gives 5.
  if (!(width >= 1)) return 1;
  // The cap is applied before the cast, so a huge fraction cannot overflow the integer.
  return width > 10 ? 10 : static_cast<std::int32_t>(width);
}

qel::QRGB RouteColor(double fraction) {
  static const qel::ColorRamp rainbow(qel::ColorRamp(), qel::TMinMax<double>{0.0, 1.0});
  return rainbow.GetColor(fraction);
}

void ResetViewArrays(QwfrFile& file) {
  // The map keeps its widths; one that the next build does not use stays as an empty buffer.
  for (auto& [width, lines] : file.routeLines) lines.SetUsedCount(0);
  for (auto& lines : file.lineBuffers) lines.SetUsedCount(0);
  file.pointVertices.SetUsedCount(0);
  file.meshVertices.SetUsedCount(0);
}

bool MakeViewArrays(QwfrFile& file, const WfrRegionSelection& selection, bool smoothNormals) {
  const QwfrBlockData& data = file.GetBlockData();
  WfrBorderRoutes borders(data.borderRoutes);
  borders.Simplify(&file.simplifyParameters, file.smoothingMode);
  RegionFilter selected;
  selected.all = selection.mode == static_cast<std::uint8_t>(WfrSelectionMode::All);
  if (!selected.all) selected.keys = QwfrFile::FindRegion(borders, selection);

  for (const WfrEndCoord& end : data.endCoords)
    if (selected.Contains(end.key))
      file.pointVertices.Emplace(
          {static_cast<float>(end.x), static_cast<float>(end.y), static_cast<float>(end.z)});

  // Group 0 takes the borders of selected regions and group 1 the others, which is empty when
  // everything is selected.
  for (int group = 0; group < 2; ++group) {
    if (group == 1 && selected.all) break;
    for (const WfrRegionBorder& region : borders) {
      if (selected.Contains(region.first) != (group == 0)) continue;
      for (const WfrBorderPolyline& polyline : region.second) {
        const auto& p = polyline.second;
        if (p.GetCount() == 0) continue;
        // The flag marks a closed outline: its closing line, from the last point back to the
        // first, goes in before the rest.
        if (polyline.first) AddLine(file.lineBuffers[group], p[p.GetCount() - 1], p[0]);
        for (std::int64_t i = 0; i + 1 < p.GetCount(); ++i) AddLine(file.lineBuffers[group], p[i], p[i + 1]);
      }
    }
  }

  WfrFlowRoutes routes(data.flowRoutes);
  routes.Prepare(&file.simplifyParameters, file.smoothingMode, file.weightThreshold);
  // A stored line carries no weight, so the sort below finds its fraction again through its
  // colour.
  std::map<std::uint32_t, double> fractionOfColor;
  ForEachRouteSegment(routes, file.weightThreshold, selected, [&](const RouteSegment& s) {
    if (s.flat) return;
    const double f = WeightFraction(s.weight, file.GetMaxRouteWeight(), file.weightThreshold);
    const std::int32_t width = LineWidthFromFraction(f);
    const qel::QRGB colour = RouteColor(f);
    WfrLine line{
        {LineVertex(s.from->x, s.from->y, s.from->z, colour), LineVertex(s.to->x, s.to->y, s.to->z, colour)}};
    // The sign keeps main streams apart from other routes of the same width. Widths start at 1, so
    // the two key ranges never meet.
    file.routeLines[s.mainStream ? -width : width].Emplace(line);
    // The first fraction seen for a colour stays, so fractions that share a colour rank as equal
    // in the sort.
    fractionOfColor.emplace(ColorKey(line.ends[0]), f);
  });
  // Heaviest first within a group; stable, so that equal weights keep the order of the routes.
  for (auto& [width, lines] : file.routeLines)
    std::stable_sort(lines.begin(), lines.end(), [&](const WfrLine& a, const WfrLine& b) {
      return fractionOfColor[ColorKey(a.ends[0])] > fractionOfColor[ColorKey(b.ends[0])];
    });

  const qel::QRGB grey{128, 128, 128};
  for (const WfrTriangle& t : data.triangles) {
    const qel::QRGB colour =
        selected.Contains(t.regionKey) ? QwfrFile::ColorFromKey(t.regionKey, file.colorSeed) : grey;
    WfrMeshTriangle drawn;
    for (int k = 0; k < 3; ++k) {
      WfrMeshVertex& v = drawn.vertices[k];
      v.x = t.vertices[k][0];
      v.y = t.vertices[k][1];
      v.z = t.vertices[k][2];
      v.color[0] = colour.red;
      v.color[1] = colour.green;
      v.color[2] = colour.blue;
      // Without smoothing the three corners share the triangle's own normal.
      const std::int8_t* normal = smoothNormals ? t.vertexNormals[k] : t.normal;
      std::copy(normal, normal + 3, v.normal);
    }
    file.meshVertices.Emplace(drawn);
  }
  return true;
}

}  // namespace qtrm
