#pragma once
// qtrp::QtplToQgeExporter: hands the selected triangles of a tri-polygon file to an export controller as one
// mesh layer: each point used once, in the order of first use, with its colour (mode 0), nothing (mode 1)
// or a coordinate into a one-row ramp texture of heights (mode 2) or slope angles (mode 4); each triangle by
// the indices of its points.
//
// The layer is made only after the walk has completed and the texture exists, so a cancel or a refused
// texture leaves the controller's store untouched. When any exported triangle has its own colour, every
// triangle goes out with a colour, the others in the layer colour with alpha 0 (take the layer's colouring),
// so that the colour list always matches the triangle list.

#include <cstdint>
#include <string>
#include <vector>

#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/colorramp.h"
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"
#include "qeltripolygon/service/foreach/eachpolygon.h"

namespace qtrp {

/// The host's export record: 32 bytes.
struct QtplExportParameters {
  QRGB layerColor{0, 0, 0};
  QRGB secondColor{0, 0, 0};   ///< Not read.
  std::uint8_t colorMode = 0;  ///< 0 point colours, 1 layer colour, 2 heights, 4 slopes; others as 0.
  std::uint8_t flag = 1;       ///< Not read.
  double rangeMin = 1.7976931348623157e308;
  double rangeMax = -1.7976931348623157e308;
  std::uint8_t normalMode = 0;  ///< 1 face normals, else vertex normals.
  std::uint8_t padding[7] = {};
};
static_assert(sizeof(QtplExportParameters) == 32 && offsetof(QtplExportParameters, colorMode) == 6 &&
              offsetof(QtplExportParameters, rangeMin) == 8 &&
              offsetof(QtplExportParameters, normalMode) == 24);

/// Colour modes of the view and export records.
enum class QtplColorMode : std::uint8_t { Points = 0, Layer = 1, Height = 2, Slope = 4 };

/// The ramp range of a record: the empty default range counts as [0, 0].
qel::TMinMax<double> RampRange(double min, double max);
/// The ramp of colour mode 2 (ramp 0) or 4 (ramp 1) spread over `range` when its stops are fractions.
qel::ColorRamp RampOverRange(const qel::ColorRamp& ramp, const qel::TMinMax<double>& range);
/// The slope of a triangle normal in degrees: 0 facing up, 90 vertical, 180 facing down.
double SlopeDegrees(const qel::TPoint3d<double>& normal);

class QtplToQgeExporter : public EachPolygon {
 public:
  QtplToQgeExporter(const qpcd::SelectionFlagChecker* checker, QtplFile* file, std::wstring layerName,
                    const QtplExportParameters& parameters, qge::ExportController_Callback& controller,
                    bool includeHidden, qel::RangeStackCallback* progress, std::uint8_t checkMode);

  bool PreExecute() override;
  void VisitTriangle(std::int64_t index, TriPolygon& t, const TriPolygonPoint& p0, const TriPolygonPoint& p1,
                     const TriPolygonPoint& p2) override;
  /// Makes the texture (modes 2 and 4), then the layer with its vertices and triangles. False (logged) when
  /// the texture cannot be made or the layer cannot be closed.
  bool PostExecute() override;

 private:
  struct Triangle {
    qel::TPoint3d<std::int64_t> vertices;
    QRGB color;
    bool ownColor = false;
  };
  std::uint32_t VertexOf(std::int32_t point, std::int64_t triangle);
  void SendVertices(const qel::ColorRamp& ramp, const qel::TMinMax<double>& range);

  std::wstring layerName_;
  QtplExportParameters parameters_;
  QtplColorMode mode_;
  qge::ExportController_Callback& controller_;
  std::vector<std::int32_t> vertexOfPoint_;  ///< -1 for a point not used yet.
  std::vector<std::int32_t> vertexPoints_;   ///< The points in vertex order.
  std::vector<double> slopes_;               ///< Mode 4: the slope of the first triangle that used a vertex.
  std::vector<Triangle> exported_;
  bool anyOwnColor_ = false;
};

}  // namespace qtrp
