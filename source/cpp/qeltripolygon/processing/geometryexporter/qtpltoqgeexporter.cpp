/*
 * Gathers the selected triangles in a walk and sends them to an export controller as one layer
 * mesh. During the walk VisitTriangle numbers the points it meets through VertexOf and stores the
 * triangles with those numbers. PostExecute then makes the ramp texture, opens the layer and sends
 * vertices before triangles, so points that no exported triangle uses are left out. The walk fills
 * plain vectors without locking, so triangles must be visited one at a time.
 */
#include "qeltripolygon/processing/geometryexporter/qtpltoqgeexporter.h"

#include <cmath>
#include <utility>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qtrp {
namespace {

/// Texels of the exported ramp texture.
constexpr std::int32_t kTextureSamples = 16384;

QtplColorMode ModeOf(std::uint8_t mode) {
  switch (static_cast<QtplColorMode>(mode)) {
    case QtplColorMode::Layer:
    case QtplColorMode::Height:
    case QtplColorMode::Slope:
      return static_cast<QtplColorMode>(mode);
    default:
      // Any other mode would refer to vertices that never come; it exports as the point colours.
      return QtplColorMode::Points;
  }
}

// Must agree with SendVertices: a single colour goes with bare positions, a texture with texture
// coordinates, and per-vertex colouring with a colour at each position.
qge::ColoringMode LayerColoring(QtplColorMode mode) {
  switch (mode) {
    case QtplColorMode::Layer:
      return qge::ColoringMode::SingleColor;
    case QtplColorMode::Height:
    case QtplColorMode::Slope:
      return qge::ColoringMode::Texture;
    default:
      return qge::ColoringMode::PerVertex;
  }
}

}  // namespace

qel::TMinMax<double> RampRange(double min, double max) {
  const qel::TMinMax<double> range{min, max};
  return range.IsEmpty() ? qel::TMinMax<double>{0, 0} : range;
}

// Only a default ramp is rebuilt over the range; another ramp is returned as it is.
qel::ColorRamp RampOverRange(const qel::ColorRamp& ramp, const qel::TMinMax<double>& range) {
  if (!ramp.isDefault) return ramp;
  return qel::ColorRamp(ramp, range);
}

// Works from the vertical and the horizontal part of the normal: n = (3, 4, 12) has the horizontal
// part 5.
double SlopeDegrees(const qel::TPoint3d<double>& n) {
  return qel::DirectionAngleDegrees(n.z, std::sqrt(n.x * n.x + n.y * n.y));
}

QtplToQgeExporter::QtplToQgeExporter(const qpcd::SelectionFlagChecker* checker, QtplFile* file,
                                     std::wstring layerName, const QtplExportParameters& parameters,
                                     qge::ExportController_Callback& controller, bool includeHidden,
                                     qel::RangeStackCallback* progress, std::uint8_t checkMode)
    : EachPolygon(checker, file, includeHidden, checkMode, progress,
                  static_cast<std::uint8_t>(WalkFlag::Triangles)),
      layerName_(std::move(layerName)),
      parameters_(parameters),
      mode_(ModeOf(parameters.colorMode)),
      controller_(controller) {}

bool QtplToQgeExporter::PreExecute() {
  // One entry per point of the file, where -1 means that no triangle has used the point yet.
  vertexOfPoint_.assign(static_cast<std::size_t>(pointCount_), -1);
  vertexPoints_.clear();
  slopes_.clear();
  exported_.clear();
  anyOwnColor_ = false;
  return true;
}

// Numbers points in the order of first use: triangles (7, 3, 9) and (3, 9, 5) become (0, 1, 2) and
// (1, 2, 3).
std::uint32_t QtplToQgeExporter::VertexOf(std::int32_t point, std::int64_t) {
  std::int32_t& vertex = vertexOfPoint_[static_cast<std::size_t>(point)];
  if (vertex < 0) {
    vertex = static_cast<std::int32_t>(vertexPoints_.size());
    vertexPoints_.push_back(point);
  }
  return static_cast<std::uint32_t>(vertex);
}

void QtplToQgeExporter::VisitTriangle(std::int64_t index, TriPolygon& t, const TriPolygonPoint& p0,
                                      const TriPolygonPoint& p1, const TriPolygonPoint& p2) {
  const TriPolygon triangle = t;
  const std::size_t before = vertexPoints_.size();
  Triangle out;
  // Braced initialisers are evaluated from left to right, so new numbers follow the corner order.
  out.vertices = {VertexOf(triangle.i0, index), VertexOf(triangle.i1, index), VertexOf(triangle.i2, index)};
  if (mode_ == QtplColorMode::Slope) {
    // The normal as the exporter of the viewer's slopes stores it: unnormalised, each component a float.
    const qel::TPoint3d<double> n =
        qel::TriangleNormal({p0.x, p0.y, p0.z}, {p1.x, p1.y, p1.z}, {p2.x, p2.y, p2.z});
    const float nx = static_cast<float>(n.x), ny = static_cast<float>(n.y), nz = static_cast<float>(n.z);
    const float h = std::sqrt(nx * nx + ny * ny);
    const double slope = qel::DirectionAngleDegrees(nz, h);
    slopes_.resize(vertexPoints_.size(), 0.0);
    // Only vertices that this triangle added get its slope. A shared vertex therefore keeps the
    // slope of the first triangle that used it, and slopes_ stays as long as vertexPoints_.
    for (std::size_t v = before; v < vertexPoints_.size(); ++v) slopes_[v] = slope;
  }
  out.ownColor = triangle.useDefaultColor == 0;
  out.color = triangle.color;
  // One triangle with its own colour changes how all of them are sent, which is known only after
  // the walk; this is why the triangles are stored first.
  anyOwnColor_ = anyOwnColor_ || out.ownColor;
  exported_.push_back(out);
}

void QtplToQgeExporter::SendVertices(const qel::ColorRamp& ramp, const qel::TMinMax<double>& range) {
  const auto& points = *points_;
  // Sending in index order makes the position in the controller's mesh equal to the number
  // VertexOf gave out.
  for (std::size_t v = 0; v < vertexPoints_.size(); ++v) {
    const TriPolygonPoint p = points[vertexPoints_[v]];
    const qge::Position at{p.x, p.y, p.z};
    switch (mode_) {
      case QtplColorMode::Points: {
        const QRGB c = p.color;
        controller_.AddCoordColor(at, QRGBA{c.red, c.green, c.blue, 255});
        break;
      }
      case QtplColorMode::Layer:
        controller_.AddCoord(at);
        break;
      case QtplColorMode::Height:
        controller_.AddCoordTexcoord(at, {ramp.GetPosition(range, p.z), 0});
        break;
      case QtplColorMode::Slope:
        controller_.AddCoordTexcoord(at, {ramp.GetPosition(range, slopes_[v]), 0});
        break;
    }
  }
}

bool QtplToQgeExporter::PostExecute() {
  const bool ramped = mode_ == QtplColorMode::Height || mode_ == QtplColorMode::Slope;
  // The height ramp is -1 and the slope ramp -2. In the other modes the reference is fetched too,
  // but SendVertices does not read it.
  const qel::ColorRamp& ramp = file_->GetColorRamp(mode_ == QtplColorMode::Height ? -1 : -2);
  const qel::TMinMax<double> range = RampRange(parameters_.rangeMin, parameters_.rangeMax);
  qel::Raster<QRGB> texture;
  // Made before the layer is opened, so a refused texture leaves no half-written layer behind.
  if (ramped && !RampOverRange(ramp, range).MakeTexture(texture, range, kTextureSamples))
    return qel::Fail(qel::Site{165});

  const QRGB layerColor = parameters_.layerColor;
  controller_.CreateLayerMesh(
      layerName_.c_str(), parameters_.normalMode == 1 ? qge::NormalMode::FaceNormals : qge::NormalMode::Given,
      LayerColoring(mode_), layerColor);
  if (ramped) controller_.AddTexture(reinterpret_cast<const std::uint8_t*>(texture.Data()), texture.size, 3);
  SendVertices(ramp, range);
  for (const Triangle& t : exported_) {
    const qel::TPoint3d<std::int64_t>& v = t.vertices;
    if (!anyOwnColor_) {
      controller_.AddTriangle(v.x, v.y, v.z);
    } else if (t.ownColor) {
      controller_.AddTriangleColor(v.x, v.y, v.z, QRGBA{t.color.red, t.color.green, t.color.blue, 255});
    } else {
      // In a mixed mesh a triangle without its own colour is sent with the layer colour and alpha
      // 0, which tells it apart from the own colours with alpha 255.
      controller_.AddTriangleColor(v.x, v.y, v.z,
                                   QRGBA{layerColor.red, layerColor.green, layerColor.blue, 0});
    }
  }
  controller_.Flush();
  if (!controller_.CloseLayer()) return qel::Fail(qel::Site{236});
  return true;
}

}  // namespace qtrp
