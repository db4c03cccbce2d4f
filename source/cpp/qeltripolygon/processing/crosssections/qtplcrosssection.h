#pragma once
// Cross sections of a tri-polygon mesh: the trace that a vertical plane through a line leaves on the
// selected triangles, as segments of two points in section coordinates (distance along the line from its
// start, height, signed distance from the plane) with colours. QtplCrossSectionCalculator cuts the
// triangles in parallel; QtplCrossSection keeps the result, hands it to the host and draws it as lines in
// its own frame.
//
//   qtrp::QtplCrossSection section(file);
//   qtrp::QtplCrossSectionCalculator cut(checker, file, line, includeHidden, section, &progress);
//   bool ok = cut.Run();           // the segments in the order the workers found them
//   section.View(offset, width, viewRecord);

#include <cstdint>
#include <utility>

#include <oneapi/tbb/concurrent_vector.h>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/opengl/ramptexture.h"
#include "qelpcllib/service/crosssection/crosssectioncollector.h"
#include "qeltripolygon/processing/view/qtplviewer.h"
#include "qeltripolygon/service/foreach/eachpolygon.h"

namespace qtrp {

/// One segment as the host receives it: 56 bytes.
using CrossSectionSegment = qel::TPoint2d<TriPolygonPoint>;
static_assert(sizeof(CrossSectionSegment) == 56);

/// Flag bits of a section point.
inline constexpr std::uint8_t kSectionShown = 1;         ///< The triangle is not hidden.
inline constexpr std::uint8_t kSectionMeshColoured = 2;  ///< The triangle takes the mesh's colouring.

class QtplCrossSection {
 public:
  explicit QtplCrossSection(const QtplFile& file) : file_(&file) {}
  QtplCrossSection(const QtplCrossSection&) = delete;
  QtplCrossSection& operator=(const QtplCrossSection&) = delete;

  /// Empties the segments and the drawing; the next drawing rebuilds.
  void Clear();
  /// The segments (valid until the section is cleared, recalculated or deleted), their count and the range
  /// (min x, min y, max x, max y; the empty range without segments).
  void GetData(const CrossSectionSegment** segments, std::uint32_t* count,
               qel::TMinMax2d<double>* range) const;
  /// Draws the segments as lines (distance, height), moved by minus `offset`, rebuilding the arrays when the
  /// record or the height ramp changed. False (logged) when an array is refused or a vertex-array call fails.
  bool View(const double offset[3], float lineWidth, const QtplViewParameters& parameters);
  /// Forgets the ramp texture's OpenGL name, for an unload without a context.
  void PrepareForUnload() { texture_.textureId = qel::ColorRampTexture::kNoTexture; }

  const qel::Array<CrossSectionSegment>& GetSegments() const { return segments_; }
  const qel::TMinMax2d<double>& GetRange() const { return range_; }

 private:
  friend class QtplCrossSectionCalculator;

  struct Line2f {
    float v[4];
  };
  struct LineColors {
    QRGB c[2];
  };
  struct LineTexcoords {
    float t[2];
  };
  struct ArraySet {
    qel::Array<Line2f> vertices;
    qel::Array<LineColors> colors;
    qel::Array<LineTexcoords> texcoords;
    void Free();
  };

  std::uint64_t StampOf(const QtplViewParameters& parameters) const;
  bool BuildViewArrays(const QtplViewParameters& parameters);
  bool ViewData(const double offset[3], float lineWidth, const QtplViewParameters& parameters);
  /// Moves the buffer into the segment array and computes the range.
  void Finish();

  tbb::concurrent_vector<CrossSectionSegment> buffer_;
  qel::TMinMax2d<double> range_;
  qel::Array<CrossSectionSegment> segments_;
  ArraySet sets_[2];
  std::uint64_t stamp_ = 0;
  const QtplFile* file_;
  qel::ColorRampTexture texture_;
};

/// Cuts the selected triangles (all corners inside the selection) with the vertical rectangle through the
/// line, in parallel, into the target section, which it empties first.
class QtplCrossSectionCalculator : public EachPolygon {
 public:
  /// `line` is (x0, y0, x1, y1) in file coordinates.
  QtplCrossSectionCalculator(const qpcd::SelectionFlagChecker* checker, QtplFile* file, const double line[4],
                             bool includeHidden, QtplCrossSection& target, qel::RangeStackCallback* progress);

  bool PreExecute() override;
  void VisitTriangle(std::int64_t, TriPolygon& t, const TriPolygonPoint& p0, const TriPolygonPoint& p1,
                     const TriPolygonPoint& p2) override;
  bool PostExecute() override;

 private:
  /// A back edge in the plane, held until the walk has told which of them no front edge covers.
  struct HeldEdge {
    CrossSectionSegment segment;
    double from, to;  ///< Along the line.
  };

  double line_[4];
  qel::SectionQuadrangle rectangle_;
  tbb::concurrent_vector<std::pair<double, double>> frontEdges_;
  tbb::concurrent_vector<HeldEdge> backEdges_;
  bool beside_ = false;  ///< The line passes beside the mesh: no triangle is cut.
  QtplCrossSection& target_;
  qpcd::TCrossSectionCollector_Transformed<TriPolygonPoint, TriPolygonPointColor> frame_;
};

}  // namespace qtrp
