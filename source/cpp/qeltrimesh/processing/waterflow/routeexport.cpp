/*
 * Writes a route file's outlets, borders, flow lines and mesh to a geometry consumer, one layer at
 * a time. ExportGeometry builds a RouteExporter around the parameters, and its Run calls Prepare
 * first, because the region keys and figures that the layer methods read are filled there. Regions
 * are then split into group 0, the selected ones, and group 1, the rest, with Inside deciding
 * which group a key belongs to. Each layer method creates its layer, adds vertices and the
 * elements that refer to them by running index, then flushes and closes it.
 */
#include "qeltrimesh/processing/waterflow/routeexport.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/waterflow/routeviewer.h"
#include "qeltrimesh/service/waterflow/routeview.h"

namespace qtrm {
namespace {

// Indexed by group, so the order must match Inside: 0 is within the selection, 1 is outside it.
constexpr const wchar_t* kGroupWords[2] = {L"選択範囲内", L"選択範囲外"};
constexpr const wchar_t* kStreamWords[2] = {L"本流", L"支流"};
constexpr const wchar_t* kFont = L"MS Gothic";

qel::QRGBA Opaque(qel::QRGB c) { return {c.red, c.green, c.blue, 255}; }

qge::Position At(const WfrRouteCoord& c) { return {c.x, c.y, c.z}; }

class RouteExporter {
 public:
  // Keeps a reference to the parameters and dereferences callback and file, so neither pointer may
  // be null and the parameters must outlive the exporter.
  RouteExporter(const QwfrExportParameters& p)
      : p_(p), out_(*p.callback), file_(*p.file), borders_(file_.GetBlockData().borderRoutes) {}

  // Progress goes to the host once the preparation is done and after each layer; a cancel stops between
  // layers, so that no layer is left open in the consumer.
  bool Run() {
    const int groups = (p_.parts & kOtherRegions) ? 2 : 1;
    // The total must match the number of stepDone calls below. Outlets, borders and main streams
    // with kOtherRegions give 1 + 1 + 2 + 4 = 8 steps. Flow lines count two per group even if only
    // main streams or only tributaries are asked for, since FlowLines runs for both.
    const int steps = 1 + ((p_.parts & kOutlets) ? 1 : 0) + ((p_.parts & kSelectedBorders) ? groups : 0) +
                      ((p_.parts & (kMainStreams | kTributaries)) ? 2 * groups : 0) +
                      ((p_.parts & kMesh) ? groups : 0);
    int done = 0;
    // Without a progress object this yields true at once and leaves done untouched.
    auto stepDone = [&] { return !p_.progress || p_.progress->Report(++done, steps); };
    if (p_.progress && !p_.progress->Report(0, steps)) return false;
    Prepare();
    if (!stepDone()) return false;
    if (p_.parts & kOutlets) {
      Outlets(figures_);
      if (!stepDone()) return false;
    }
    if (p_.parts & kSelectedBorders)
      for (int g = 0; g < groups; ++g) {
        Borders(g);
        if (!stepDone()) return false;
      }
    if (p_.parts & (kMainStreams | kTributaries))
      for (int g = 0; g < groups; ++g)
        for (int stream = 0; stream < 2; ++stream) {
          FlowLines(g, stream);
          if (!stepDone()) return false;
        }
    if (p_.parts & kMesh)
      for (int g = 0; g < groups; ++g) {
        Mesh(g);
        if (!stepDone()) return false;
      }
    return true;
  }

 private:
  // Simplifies the borders before searching them for the selected regions, so the selection is
  // resolved on the same borders that are exported.
  void Prepare() {
    borders_.Simplify(p_.simplifyParameters, p_.smoothingMode);
    selected_.keys = QwfrFile::FindRegion(borders_, *p_.selection);
    selected_.all = false;
    // Every region's figures, largest area first; this also replaces the file's own.
    WfrRegionSelection every;
    every.mode = static_cast<std::uint8_t>(WfrSelectionMode::All);
    const auto& records = file_.CalculateRegionParameters(every);
    figures_.assign(records.begin(), records.end());
  }

  // Puts each key in exactly one group. With only key 5 selected, key 7 gives false == true for
  // group 0, hence false, and false == false for group 1, hence true.
  bool Inside(std::uint64_t key, int group) const { return selected_.keys.contains(key) == (group == 0); }
  std::wstring Layer(const wchar_t* leaf, int group) const {
    return fmt::format(L"{}\\{}\\{}", p_.layerName, kGroupWords[group], leaf);
  }

  // Numbers count the selected regions alone, in the order of the figures, so skipped regions
  // leave no gaps. Points go to one layer and label texts to another, named in each AddLabel call
  // while the point layer is open.
  void Outlets(const std::vector<QwfrRegionParameters>& figures) {
    const qel::QRGB black{0, 0, 0};
    out_.CreateLayerPointCloud(Layer(L"下流点", 0).c_str(), qge::ColoringMode::SingleColor, black);
    const std::wstring labels = Layer(L"流域情報", 0);
    int number = 1;
    for (const QwfrRegionParameters& r : figures) {
      if (!Inside(r.regionKey, 0)) continue;
      out_.AddCoord(r.outletPoint);
      // The label is raised above its point by 30 % of the region's height difference; a
      // difference of 50 lifts it by 15.
      const qge::Position at{r.labelPoint.x, r.labelPoint.y, r.labelPoint.z + 0.3 * r.heightDifference};
      std::wstring text;
      if (p_.labelMode == 1) {
        const std::wstring slope = fmt::format(L"1/{:0.2f}", r.slopeRatio);
        // Area is divided down to km² and length to km, so an area of 2500000 prints as 2.50. The
        // height difference is rounded to a whole number before formatting: 12.6 appears as 13.00.
        text = fmt::format(
            L"［{}］\n面　積：{:>6.2f} km² \n距　離：{:>6.2f} km\n高低差：{:>6.2f} m\n勾　配：{:>6}", number,
            r.area / 1000000.0, r.length / 1000.0, std::round(r.heightDifference), slope);
      } else if (p_.labelMode == 2) {
        text = fmt::format(L"{}", number);
      }
      if (p_.labelMode == 1 || p_.labelMode == 2)
        out_.AddLabel(labels.c_str(), text.c_str(), kFont, 11, at, {0, 0, 0, 255}, qel::TAngle<double>{0.0},
                      qel::HorizontalAlignment::Center, qel::VerticalAlignment::Bottom);
      ++number;
    }
    out_.Flush();
    out_.CloseLayer();
  }

  void Borders(int group) {
    out_.CreateLayerLines(Layer(L"流域", group).c_str(), qge::ColoringMode::SingleColor, {0, 0, 0});
    // Runs on over all polylines of the layer, because line ends are given as vertex indices
    // within the layer, not within one polyline.
    std::int64_t v = 0;
    for (const WfrRegionBorder& region : borders_) {
      if (!Inside(region.first, group)) continue;
      for (const WfrBorderPolyline& polyline : region.second) {
        // Remembered so that a closed polyline can return to its start. Four points starting at
        // index 10 give 10-11, 11-12, 12-13 and, if closed, 13-10.
        const std::int64_t first = v;
        const std::int64_t n = polyline.second.GetCount();
        for (std::int64_t i = 0; i < n; ++i, ++v) {
          out_.AddCoord(polyline.second[i]);
          if (i + 1 < n)
            out_.AddLine(v, v + 1);
          else if (polyline.first)
            out_.AddLine(v, first);
        }
      }
    }
    out_.Flush();
    out_.CloseLayer();
  }

  // The main route colour wins over the uniform colour, which wins over the colour scaled by
  // weight. With two colours but no uniform routes, tributaries therefore still show their weight.
  qel::QRGB SegmentColor(std::int32_t weight, bool mainStream) const {
    if ((p_.parts & kTwoRouteColors) && mainStream) return p_.mainRouteColor;
    if (p_.parts & kUniformRoutes) return p_.routeColor;
    return RouteColor(WeightFraction(weight, file_.GetMaxRouteWeight(), p_.weightThreshold));
  }

  // Each segment that reaches the threshold goes out with both its ends; an end shared with the next passing
  // segment is that segment's start and takes its colour, as every start does.
  void FlowLines(int group, int stream) {
    const std::wstring name =
        fmt::format(L"{}\\{}\\水流線\\{}", p_.layerName, kGroupWords[group], kStreamWords[stream]);
    out_.CreateLayerLines(name.c_str(), qge::ColoringMode::PerVertex, {0, 0, 0});
    // Built afresh for each layer, so Prepare works on a list local to this call.
    WfrFlowRoutes routes(file_.GetBlockData().flowRoutes);
    routes.Prepare(p_.simplifyParameters, p_.smoothingMode, p_.weightThreshold);
    RegionFilter filter{false, selected_.keys, group == 1};
    const bool wantMain = stream == 0 && (p_.parts & kMainStreams);
    const bool wantTributary = stream == 1 && (p_.parts & kTributaries);
    std::int64_t v = 0, lastRoute = -1, lastEnd = -1;
    ForEachRouteSegment(routes, p_.weightThreshold, filter, [&](const RouteSegment& s) {
      // A stream that was not asked for still gets its layer, which stays empty.
      if (s.mainStream ? !wantMain : !wantTributary) return;
      const auto& c = routes[s.route].second;
      if (s.route != lastRoute || s.index != lastEnd) {
        out_.AddCoordColor(At(*s.from), Opaque(SegmentColor(s.weight, s.mainStream)));
        ++v;
      }
      const std::int32_t next = SegmentWeight(c, s.index + 1);
      // If the following segment is below the threshold, the end keeps this segment's own weight:
      // with threshold 10 and weights 12 then 8, the end is coloured for 12.
      const std::int32_t endWeight = next >= p_.weightThreshold ? next : s.weight;
      out_.AddCoordColor(At(*s.to), Opaque(SegmentColor(endWeight, s.mainStream)));
      out_.AddLine(v - 1, v);
      ++v;
      lastRoute = s.route;
      lastEnd = s.index + 1;
    });
    out_.Flush();
    out_.CloseLayer();
  }

  void Mesh(int group) {
    const bool normals = (p_.parts & kMeshNormals) != 0;
    const auto mode = !normals ? qge::NormalMode::Given
                               : (p_.smoothNormals ? qge::NormalMode::Vertex : qge::NormalMode::FaceNormals);
    out_.CreateLayerMesh(Layer(L"メッシュ", group).c_str(), mode, qge::ColoringMode::PerTriangle, {0, 0, 0});
    // Every mesh vertex is lowered by this length, so lines exported at their own heights do not
    // lie in the same plane as the surface.
    const float below = static_cast<float>(file_.GetMeanSegmentLength());
    std::int64_t t = 0;
    for (const WfrTriangle& triangle : file_.GetBlockData().triangles) {
      if (!Inside(triangle.regionKey, group)) continue;
      // Selected regions take a colour derived from key and seed, so the same seed repeats the
      // colours; the others share one grey.
      const qel::QRGB colour =
          group == 0 ? QwfrFile::ColorFromKey(triangle.regionKey, p_.colorSeed) : qel::QRGB{128, 128, 128};
      for (int k = 0; k < 3; ++k) {
        const qge::Position at{triangle.vertices[k][0], triangle.vertices[k][1],
                               static_cast<double>(triangle.vertices[k][2] - below)};
        if (p_.smoothNormals) {
          const std::int8_t* n = triangle.vertexNormals[k];
          out_.AddCoordNormal(
              at, {static_cast<double>(n[0]), static_cast<double>(n[1]), static_cast<double>(n[2])});
        } else {
          out_.AddCoord(at);
        }
      }
      // Triangles share no vertices: each one adds three of its own, and t steps by 3 to the next
      // triangle's first.
      out_.AddTriangleColor(t, t + 1, t + 2, Opaque(colour));
      t += 3;
    }
    out_.Flush();
    out_.CloseLayer();
  }

  const QwfrExportParameters& p_;
  qge::ExportController_Callback& out_;
  QwfrFile& file_;
  WfrBorderRoutes borders_;
  // Filled by Prepare; Inside and FlowLines depend on it.
  RegionFilter selected_;
  std::vector<QwfrRegionParameters> figures_;
};

}  // namespace

// Only the name is taken over. Selection, simplify parameters, callback, progress and file stay
// the caller's objects and must live until the export ends. The threshold is resolved here, once,
// so that filtering and colouring use the same value.
QwfrExportParameters::QwfrExportParameters(QwfrFile& routeFile, std::wstring name,
                                           const WfrRegionSelection* regions, std::uint32_t seed,
                                           std::int32_t threshold, const WfrSimplifyParameters* simplify,
                                           std::uint8_t smoothing, std::uint16_t layers, qel::QRGB route,
                                           qel::QRGB mainRoute, std::uint8_t normals, std::uint8_t labels,
                                           qge::ExportController_Callback* controller,
                                           qel::RangeStackCallback* progressRecord)
    : layerName(std::move(name)),
      selection(regions),
      colorSeed(seed),
      weightThreshold(ResolveWeightThreshold(threshold, routeFile.GetMaxRouteWeight())),
      simplifyParameters(simplify),
      smoothingMode(smoothing),
      parts(layers),
      routeColor(route),
      mainRouteColor(mainRoute),
      smoothNormals(normals),
      labelMode(labels),
      callback(controller),
      progress(progressRecord),
      file(&routeFile) {}

// Run gives false only when a progress report asks to stop, so cancelling is the one failure
// reported here.
bool ExportGeometry(const QwfrExportParameters& parameters) {
  if (!RouteExporter(parameters).Run()) return qel::Fail("Cancel");
  return true;
}

}  // namespace qtrm
