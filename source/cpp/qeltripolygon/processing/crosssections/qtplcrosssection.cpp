/*
 * Cuts mesh triangles with a vertical rectangle, keeps the resulting segments and draws them as
 * lines. The calculator's PreExecute places the rectangle and empties the target, VisitTriangle
 * collects pieces in concurrent vectors, and PostExecute settles the held back edges before Finish
 * copies the buffer into the segment array. Drawing and GetData read that array, not the buffer,
 * so they see a new result only after PostExecute. View rebuilds its two vertex sets when the
 * stamp changes and sends them to the vertex buffer at each call.
 */
#include "qeltripolygon/processing/crosssections/qtplcrosssection.h"

#include <GL/gl.h>

#include <cmath>

#include "qellibrary/geometry/betweensearcher.h"
#include "qellibrary/geometry/sectionrectangle.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qelpointcloud/vbo.h"
#include "qeltripolygon/processing/geometryexporter/qtpltoqgeexporter.h"

namespace qtrp {
namespace {

qel::TPoint3d<double> Position(const TriPolygonPoint& p) { return {p.x, p.y, p.z}; }

// Null for an empty array, so that ViewData can pass an attribute a set does not have without a
// separate case.
template <typename T>
const char* Bytes(const qel::Array<T>& a) {
  return a.IsEmpty() ? nullptr : reinterpret_cast<const char*>(a.Data());
}

/// A colour channel at (x, y) over the triangle's XY, truncated to a byte; read from the plane of every
/// triangle that spans an area in the plan.
std::uint8_t Channel(const TriPolygonPoint p[3], std::uint8_t QRGB::* channel, double x, double y) {
  qel::TBetweenSearcher<double> searcher;
  auto corner = [&](const TriPolygonPoint& q) {
    const QRGB c = q.color;
    return qel::TPoint3d<double>{q.x, q.y, static_cast<double>(c.*channel)};
  };
  // The channel value serves as the height of a plane over the three corners, so evaluating that
  // plane at (x, y) interpolates the colour.
  searcher.SetByPlanArea(corner(p[0]), corner(p[1]), corner(p[2]));
  // The clamp comes before the cast because rounding can push a value slightly outside 0 to 255,
  // and converting such a double to a byte is undefined. A value of 127.9 becomes 127.
  return static_cast<std::uint8_t>(std::clamp(std::trunc(searcher.Evaluate(x, y)), 0.0, 255.0));
}

}  // namespace

// ---- The section

void QtplCrossSection::ArraySet::Free() {
  vertices.Free();
  colors.Free();
  texcoords.Free();
}

void QtplCrossSection::Clear() {
  buffer_.clear();
  segments_.Free();
  range_ = {};
  sets_[0].Free();
  sets_[1].Free();
  // Finish leaves the stamp alone, so it is this reset, reached through the calculator's
  // PreExecute, that brings newly cut segments into the drawing.
  stamp_ = 0;
}

// Each output pointer may be null. Without segments the host gets a null pointer and a count of 0,
// not the address of an empty array.
void QtplCrossSection::GetData(const CrossSectionSegment** segments, std::uint32_t* count,
                               qel::TMinMax2d<double>* range) const {
  const bool empty = segments_.IsEmpty();
  if (segments) *segments = empty ? nullptr : segments_.Data();
  if (count) *count = empty ? 0 : static_cast<std::uint32_t>(segments_.GetCount());
  if (range) *range = range_;
}

// The concurrent vector does not keep its elements in one contiguous block, which GetData has to
// hand out, hence the copy. The range takes both ends of each segment: ends at (0, 10) and (4, 12)
// give 0 to 4 in distance and 10 to 12 in height.
void QtplCrossSection::Finish() {
  const auto n = static_cast<std::int64_t>(buffer_.size());
  segments_.Free();
  range_ = {};
  if (n > 0 && segments_.Create(n)) {
    for (std::int64_t i = 0; i < n; ++i) {
      const CrossSectionSegment s = buffer_[static_cast<std::size_t>(i)];
      segments_[i] = s;
      for (const TriPolygonPoint& p : {s.x, s.y}) range_.Update({p.x, p.y});
    }
  }
  buffer_.clear();
}

// Covers what the arrays and the texture are built from. Offset and line width stay out, as
// ViewData applies them at each draw without a rebuild.
std::uint64_t QtplCrossSection::StampOf(const QtplViewParameters& parameters) const {
  std::uint64_t stamp = parameters.GetHash();
  // A new height ramp must show, too.
  qel::CombineHashValue(stamp, file_->GetColorRamp(-1).GetHash());
  return stamp;
}

bool QtplCrossSection::View(const double offset[3], float lineWidth, const QtplViewParameters& parameters) {
  const std::uint64_t stamp = StampOf(parameters);
  if (stamp != stamp_ && !BuildViewArrays(parameters)) return qel::Fail(qel::Site{90});
  stamp_ = stamp;
  if (!ViewData(offset, lineWidth, parameters)) return qel::Fail(qel::Site{98});
  return true;
}

bool QtplCrossSection::BuildViewArrays(const QtplViewParameters& parameters) {
  const std::uint8_t mode = parameters.colorMode;
  const std::int64_t count = segments_.IsEmpty() ? 0 : segments_.GetCount();
  // Chooses the set of a segment: -1 is not drawn, 0 is coloured by the mode, 1 gets one flat
  // colour per line. In mode 0, flags 3 (shown, mesh coloured) give set 0 and flags 1 give set 1;
  // in mode 2, flags 1 give set 0. A hidden segment goes to set 1 in every mode, or is left out
  // when showHidden is off.
  auto setOf = [&](const CrossSectionSegment& s) {
    const std::uint8_t flags = s.x.flags;
    const bool shown = (flags & kSectionShown) != 0;
    if (!shown && !parameters.showHidden) return -1;
    return !shown || (mode == 0 && (flags & kSectionMeshColoured) == 0) ? 1 : 0;
  };
  // The first pass only counts, so that each array can be created at its exact size; the second
  // pass must use the same setOf, or it would write past the end.
  std::int64_t n[2] = {0, 0};
  for (std::int64_t i = 0; i < count; ++i) {
    const int s = setOf(segments_[i]);
    if (s >= 0) ++n[s];
  }
  for (int s = 0; s < 2; ++s) {
    ArraySet& set = sets_[s];
    set.Free();
    if (n[s] == 0) continue;
    // Set 1 needs colours in every mode. Set 0 has colours in mode 0, texture coordinates in mode
    // 2 and vertices alone otherwise.
    const bool colors = mode == 0 || s == 1;
    if (!set.vertices.Create(n[s]) || (colors && !set.colors.Create(n[s])) ||
        (!colors && mode == 2 && !set.texcoords.Create(n[s]))) {
      sets_[0].Free();
      sets_[1].Free();
      return false;
    }
  }
  // Heights go through the height ramp, as in the mesh viewer.
  const qel::ColorRamp& ramp = file_->GetColorRamp(-1);
  const qel::TMinMax<double> range = RampRange(parameters.rangeMin, parameters.rangeMax);
  if (mode == 2) {
    GLint samples = 0;
    // Needs a current OpenGL context, so the arrays can only be built from within a drawing call.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &samples);
    RampOverRange(ramp, range).MakeTexture(texture_.texels, range, samples);
  }
  const QRGB hiddenColor = parameters.hiddenColor;
  std::int64_t next[2] = {0, 0};
  for (std::int64_t i = 0; i < count; ++i) {
    const CrossSectionSegment seg = segments_[i];
    const int s = setOf(seg);
    if (s < 0) continue;
    ArraySet& set = sets_[s];
    // Each set has its own running index, since neighbouring segments may go to different sets.
    const std::int64_t k = next[s]++;
    const TriPolygonPoint a = seg.x, b = seg.y;
    set.vertices[k] = {
        {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x), static_cast<float>(b.y)}};
    if (!set.colors.IsEmpty()) {
      if (s == 0) {
        set.colors[k] = {{a.color, b.color}};
      } else {
        const bool hidden = (a.flags & kSectionShown) == 0;
        // Both ends take the start point's colour. A hidden segment keeps that colour too unless
        // hiddenColorFlag asks for the common one.
        const QRGB c = hidden && parameters.hiddenColorFlag ? hiddenColor : QRGB(a.color);
        set.colors[k] = {{c, c}};
      }
    } else if (!set.texcoords.IsEmpty()) {
      // In section coordinates y is the height and z the distance from the plane, so the ramp is
      // read at y. The range is the one the texture was made with.
      set.texcoords[k] = {{static_cast<float>(ramp.GetPosition(range, a.y)),
                           static_cast<float>(ramp.GetPosition(range, b.y))}};
    }
  }
  return true;
}

bool QtplCrossSection::ViewData(const double offset[3], float lineWidth,
                                const QtplViewParameters& parameters) {
  qel::SetLineWidth(lineWidth);
  qel::ScopedModelTransform model;
  model.Apply(qel::Matrix4d(), {offset[0], offset[1], offset[2]});
  qel::Vbo::Bind();
  for (ArraySet& set : sets_) {
    qel::Vbo::Allocate(static_cast<std::uint64_t>(set.colors.GetByteSize() + set.texcoords.GetByteSize() +
                                                  set.vertices.GetByteSize()));
    // Set up anew for each set, because one may carry colours while the other carries texture
    // coordinates or neither.
    if (!qel::Vbo::InitializeArrays(GL_LINES, parameters.defaultColor, 2, GL_FLOAT, 4, false, 0, 0,
                                    !set.colors.IsEmpty(), 3, GL_UNSIGNED_BYTE, 1, !set.texcoords.IsEmpty(),
                                    1, GL_FLOAT, 4, &texture_))
      return qel::Fail(qel::Site{280});
    const std::uint64_t lines =
        set.vertices.IsEmpty() ? 0 : static_cast<std::uint64_t>(set.vertices.GetCount());
    if (!qel::Vbo::ViewArrays(lines, Bytes(set.vertices), nullptr, Bytes(set.colors), Bytes(set.texcoords)))
      return qel::Fail(qel::Site{290});
    if (!qel::Vbo::Deinitialize()) return qel::Fail(qel::Site{295});
  }
  qel::Vbo::UnBind();
  return true;
}

// ---- The calculator

QtplCrossSectionCalculator::QtplCrossSectionCalculator(const qpcd::SelectionFlagChecker* checker,
                                                       QtplFile* file, const double line[4],
                                                       bool includeHidden, QtplCrossSection& target,
                                                       qel::RangeStackCallback* progress)
    : EachPolygon(checker, file, includeHidden, kCheckInside, progress, kWalkParallelTriangles),
      line_{line[0], line[1], line[2], line[3]},
      target_(target) {}

bool QtplCrossSectionCalculator::PreExecute() {
  const TriPolygonsConstants& c = file_->GetConstants();
  const double cz = (c.min[2] + c.max[2]) / 2;
  const double x0 = line_[0], y0 = line_[1], x1 = line_[2], y1 = line_[3];
  qel::Quad3d rectangle;
  const qel::SectionCut cut = qel::MakeSectionRectangle(line_, {c.min[0], c.min[1], c.min[2]},
                                                        {c.max[0], c.max[1], c.max[2]}, cz, rectangle);
  // The section keeps what it held when the line cannot be placed over the mesh.
  if (cut == qel::SectionCut::Unresolved) return false;
  // Top edge first, as the walk has always cut.
  const auto& q = rectangle.corners;
  rectangle_ = qel::SectionQuadrangle(qel::Quad3d(q[3], q[2], q[1], q[0]));
  frontEdges_.clear();
  backEdges_.clear();
  beside_ = cut == qel::SectionCut::Misses;
  // Comes after the Unresolved return, which must keep the old segments, but also runs for a line
  // beside the mesh, whose section is then empty.
  target_.Clear();
  frame_.SetLine({x0, y0, cz}, {x1, y1, cz}, qel::Matrix4d(), qel::UserStruct());
  frame_.SetSortByStation(0);
  return true;
}

// Runs on several threads at once: it may only read what PreExecute has set and append to the
// concurrent vectors.
void QtplCrossSectionCalculator::VisitTriangle(std::int64_t, TriPolygon& t, const TriPolygonPoint& p0,
                                               const TriPolygonPoint& p1, const TriPolygonPoint& p2) {
  if (beside_) return;
  const std::array<qel::TPoint3d<double>, 3> corners{Position(p0), Position(p1), Position(p2)};
  std::array<qel::TPoint3d<double>, 2> cut;
  const qel::SectionPiece piece = rectangle_.Cut(corners, cut);
  if (piece == qel::SectionPiece::None) return;
  const TriPolygon triangle = t;
  const bool shown = !triangle.IsHidden();
  const TriPolygonPoint points[3] = {p0, p1, p2};
  TriPolygonPoint ends[2];
  for (int e = 0; e < 2; ++e) {
    TriPolygonPoint& q = ends[e];
    // A triangle with its own colour gives it to both ends; otherwise each end gets the corner
    // colours interpolated at the cut point, which is why this works on file coordinates, before
    // ToSection.
    if (triangle.useDefaultColor == 0) {
      q.color = triangle.color;
      q.flags = TriPolygonPointColor::FlagsOf(shown);
    } else {
      q.color = QRGB{Channel(points, &QRGB::red, cut[e].x, cut[e].y),
                     Channel(points, &QRGB::green, cut[e].x, cut[e].y),
                     Channel(points, &QRGB::blue, cut[e].x, cut[e].y)};
      // The upper six bits are set as well: a shown triangle gives 0xFF, a hidden one 0xFE.
      q.flags = static_cast<std::uint8_t>(0xFC | kSectionMeshColoured | (shown ? kSectionShown : 0));
    }
    const qel::TPoint3d<double> s = frame_.ToSection(cut[e]);
    q.x = s.x;
    q.y = s.y;
    q.z = s.z;
  }
  const double from = rectangle_.Along(cut[0]), to = rectangle_.Along(cut[1]);
  // Whether a front edge covers this one is unknown while other triangles are still being cut, so
  // it waits for PostExecute with its span along the line.
  if (piece == qel::SectionPiece::BackEdge) {
    backEdges_.push_back({{ends[0], ends[1]}, from, to});
    return;
  }
  // A front edge is recorded twice, as a span to test the back edges against and, below, as a
  // segment of the section.
  if (piece == qel::SectionPiece::FrontEdge) frontEdges_.emplace_back(from, to);
  target_.buffer_.push_back({ends[0], ends[1]});
}

bool QtplCrossSectionCalculator::PostExecute() {
  // A back edge that no front edge covers lies on the outer edge of what was cut: it is the section there.
  if (!backEdges_.empty()) {
    qel::SectionEdgeCover cover;
    for (const auto& [from, to] : frontEdges_) cover.Add(from, to);
    // Close follows the last Add and precedes the first Covers. With a front edge from 2 to 5, a
    // back edge from 2 to 5 is dropped, while one from 7 to 9 joins the section.
    cover.Close();
    for (const HeldEdge& edge : backEdges_)
      if (!cover.Covers(edge.from, edge.to)) target_.buffer_.push_back(edge.segment);
  }
  frontEdges_.clear();
  backEdges_.clear();
  frame_.Finish();
  // Has to follow the loop over the back edges, as it empties the buffer they are added to.
  target_.Finish();
  return true;
}

}  // namespace qtrp
