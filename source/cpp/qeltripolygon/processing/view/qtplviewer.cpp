/*
 * Turns the mesh's triangles into OpenGL vertex arrays and draws them. View is the entry for a
 * frame: it lets CalculateViewArrays compare a hash of the inputs with that of the last build,
 * rebuild on a difference, and then uploads and draws each set that is not empty. A build goes
 * over the triangles twice, first to count and size the arrays, then to fill them, and SetOf sorts
 * them in both passes. Drawing needs a current OpenGL context, and so does a build in the ramp
 * modes, which asks for the largest texture size.
 */
#include "qeltripolygon/processing/view/qtplviewer.h"

#include <GL/gl.h>

#include <cmath>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qelpointcloud/vbo.h"
#include "qeltripolygon/processing/geometryexporter/qtpltoqgeexporter.h"

namespace qtrp {
namespace {

qel::TPoint3d<double> Position(const TriPolygonPoint& p) { return {p.x, p.y, p.z}; }

// Truncates toward zero: 0.5 gives 63.5 and is stored as 63, and -1 becomes -127. The limits
// matter because rounding can leave a unit component slightly above 1, and casting an out-of-range
// double is undefined.
std::int8_t NormalByte(double component) {
  const double v = component * 127.0;
  if (v > 127.0) return 127;
  if (v < -128.0) return -128;
  return static_cast<std::int8_t>(v);
}

// Both the vertex fill and the model transform in View rely on this point, so they must keep using
// the same one.
qel::TPoint3d<double> Centre(const TriPolygonsConstants& c) {
  return {(c.min[0] + c.max[0]) / 2, (c.min[1] + c.max[1]) / 2, (c.min[2] + c.max[2]) / 2};
}

template <typename T>
const char* Bytes(const qel::Array<T>& a) {
  return a.IsEmpty() ? nullptr : reinterpret_cast<const char*>(a.Data());
}

}  // namespace

// Goes field by field, so whatever the host left in the padding bytes cannot cause a rebuild.
std::uint64_t QtplViewParameters::GetHash() const {
  std::uint64_t h = 0;
  qel::HashCombine(h, colorMode);
  qel::HashCombine(h, hiddenColorFlag);
  // Moving the range in a mode without a ramp leaves the hash, and so the arrays, as they are.
  if (UsesRamp()) {
    qel::HashCombine(h, double{rangeMin});
    qel::HashCombine(h, double{rangeMax});
  }
  const QRGB d = defaultColor, c = hiddenColor;
  for (std::uint8_t b : {d.red, d.green, d.blue, c.red, c.green, c.blue}) qel::HashCombine(h, b);
  qel::HashCombine(h, normals);
  qel::HashCombine(h, showHidden);
  return h;
}

void QtplViewParameters::CopyFrom(const QtplViewParameters& o) {
  colorMode = o.colorMode;
  hiddenColorFlag = o.hiddenColorFlag;
  rangeMin = o.rangeMin;
  rangeMax = o.rangeMax;
  defaultColor = o.defaultColor;
  hiddenColor = o.hiddenColor;
  normals = o.normals;
  showHidden = o.showHidden;
}

qel::TPoint3d<std::int8_t> ByteNormal(const qel::TPoint3d<double>& unit) {
  return {NormalByte(unit.x), NormalByte(unit.y), NormalByte(unit.z)};
}

std::uint64_t QtplViewer::ArraySet::Bytes() const {
  // Serves both as the upload size and, when zero, as the sign for View to skip the set.
  return static_cast<std::uint64_t>(colors.GetByteSize() + texcoords.GetByteSize() + normals.GetByteSize() +
                                    vertices.GetByteSize());
}

void QtplViewer::ArraySet::Free() {
  vertices.Free();
  normals.Free();
  colors.Free();
  texcoords.Free();
}

// The triangles themselves are not part of the stamp, so an edit of them goes unnoticed until
// ClearViewArrays is called.
std::uint64_t QtplViewer::GetStamp() {
  std::uint64_t stamp = 0;
  qel::CombineHashValue(stamp, parameters_.GetHash());
  qel::CombineHashValue(stamp, checker_->Hash());
  // These indices must match the ones BuildViewArrays asks for; otherwise a change to the drawn
  // ramp would not change the stamp.
  const int ramp = parameters_.colorMode == 2 ? -1 : (parameters_.colorMode == 4 ? -2 : 0);
  qel::CombineHashValue(stamp, file_->GetColorRamp(ramp).GetHash());
  return stamp;
}

void QtplViewer::ClearViewArrays() {
  // Reset together with the arrays: with the old stamp still matching, the next View would take
  // the empty arrays as current and draw nothing.
  stamp_ = 0;
  sets_[0].Free();
  sets_[1].Free();
}

bool QtplViewer::CalculateViewArrays() {
  const std::uint64_t stamp = GetStamp();
  if (stamp == stamp_) return true;
  if (!BuildViewArrays()) return qel::Fail(qel::Site{54});
  stamp_ = stamp;
  return true;
}

int QtplViewer::SetOf(const TriPolygon& t, const TriPolygonPoint& p0, const TriPolygonPoint& p1,
                      const TriPolygonPoint& p2) const {
  const bool hidden = t.IsHidden();
  if (hidden && !parameters_.showHidden) return -1;
  if (!checker_->CheckBlockBox(kCheckInside, Position(p0), Position(p1), Position(p2), 1)) return -1;
  // The || binds tighter than the ?:, so this reads (hidden or own colour) ? 1 : 0. In mode 2 a
  // visible triangle with its own colour goes to set 0 and is coloured by the ramp.
  return hidden || (parameters_.colorMode == 0 && t.useDefaultColor == 0) ? 1 : 0;
}

bool QtplViewer::BuildViewArrays() {
  const auto& points = file_->GetData().GetPoints();
  const auto& triangles = file_->GetData().GetTriangles();
  const std::int64_t count = triangles.IsEmpty() ? 0 : triangles.GetCount();
  std::int64_t n[2] = {0, 0};
  for (std::int64_t i = 0; i < count; ++i) {
    const TriPolygon t = triangles[i];
    const int set = SetOf(t, points[t.i0], points[t.i1], points[t.i2]);
    if (set >= 0) ++n[set];
  }
  const std::uint8_t mode = parameters_.colorMode;
  const bool ramped = parameters_.UsesRamp();
  for (int s = 0; s < 2; ++s) {
    ArraySet& set = sets_[s];
    set.Free();
    if (n[s] == 0) continue;
    // Set 1 needs colours in every mode, since shown hidden triangles are not drawn by the ramp. A
    // set gets colours or texture coordinates, never both.
    const bool colors = mode == 0 || s == 1;
    const bool ok = set.vertices.Create(n[s]) && (!parameters_.normals || set.normals.Create(n[s])) &&
                    (!colors || set.colors.Create(n[s])) && (colors || !ramped || set.texcoords.Create(n[s]));
    if (!ok) {
      // One refused array empties both sets, so half a mesh is never left to draw.
      sets_[0].Free();
      sets_[1].Free();
      return false;
    }
  }

  const qel::ColorRamp& ramp = file_->GetColorRamp(mode == 2 ? -1 : -2);
  const qel::TMinMax<double> range = RampRange(parameters_.rangeMin, parameters_.rangeMax);
  if (ramped) {
    GLint samples = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &samples);
    // Without a texture the triangles still get their coordinates; only the colours are missing.
    RampOverRange(ramp, range).MakeTexture(texture_.texels, range, samples);
  }

  const qel::TPoint3d<double> c = Centre(file_->GetConstants());
  const QRGB hiddenColor = parameters_.hiddenColor;
  // The write position in each set. It stays inside the arrays only because SetOf answers as it
  // did in the counting pass; nothing it reads may change in between.
  std::int64_t next[2] = {0, 0};
  for (std::int64_t i = 0; i < count; ++i) {
    const TriPolygon t = triangles[i];
    const TriPolygonPoint p[3] = {points[t.i0], points[t.i1], points[t.i2]};
    const int s = SetOf(t, p[0], p[1], p[2]);
    if (s < 0) continue;
    ArraySet& set = sets_[s];
    const std::int64_t k = next[s]++;
    Corners3f& v = set.vertices[k];
    for (std::size_t j = 0; j < 3; ++j) {
      // Subtracted as doubles before narrowing. Near 4,500,000 a float steps by 0.5, so
      // 4,500,000.25 would lose its fraction, while 0.25 from a centre at 4,500,000 is exact.
      v.v[3 * j] = static_cast<float>(p[j].x - c.x);
      v.v[3 * j + 1] = static_cast<float>(p[j].y - c.y);
      v.v[3 * j + 2] = static_cast<float>(p[j].z - c.z);
    }
    // The slope always comes from the triangle's own normal, also when the normals are not drawn.
    const qel::TPoint3d<double> normal =
        qel::NormalizeVector3d(qel::TriangleNormal(Position(p[0]), Position(p[1]), Position(p[2])));
    // Which arrays exist was settled when they were created, so the fill asks the arrays and not
    // the parameters.
    if (!set.normals.IsEmpty()) {
      const qel::TPoint3d<std::int8_t> b = ByteNormal(normal);
      for (std::size_t j = 0; j < 3; ++j) {
        set.normals[k].n[3 * j] = b.x;
        set.normals[k].n[3 * j + 1] = b.y;
        set.normals[k].n[3 * j + 2] = b.z;
      }
    }
    if (!set.colors.IsEmpty()) {
      for (int j = 0; j < 3; ++j) {
        QRGB from = p[j].color;
        // Set 1 has one colour for all three corners; set 0 keeps the colour of each point.
        if (s == 1) from = t.IsHidden() && parameters_.hiddenColorFlag ? hiddenColor : QRGB(t.color);
        set.colors[k].c[j] = QRGBA{from.red, from.green, from.blue, 255};
      }
    } else if (!set.texcoords.IsEmpty()) {
      // One slope for the whole triangle gives its corners equal coordinates and a flat colour,
      // while heights differ from corner to corner and blend across it.
      const double slope = SlopeDegrees(normal);
      for (int j = 0; j < 3; ++j)
        set.texcoords[k].t[j] =
            static_cast<float>(ramp.GetPosition(range, mode == 2 ? double{p[j].z} : slope));
    }
  }
  return true;
}

bool QtplViewer::View(const double origin[3]) {
  // A failed build is logged there; the arrays as they are still get drawn, and the frame answers false.
  const bool built = CalculateViewArrays();
  const qel::TPoint3d<double> c = Centre(file_->GetConstants());
  qel::ScopedModelTransform model;
  model.Apply(qel::Matrix4d(), {origin[0] - c.x, origin[1] - c.y, origin[2] - c.z});
  qel::GlEnableSafe gl;
  gl.Set(GL_POLYGON_OFFSET_FILL);
  const double spacing = file_->GetDistCoeff();
  // A spacing that is infinite or no number becomes 0, so it never reaches OpenGL.
  glPolygonOffset(10.0f, std::isfinite(spacing) ? static_cast<float>(spacing) : 0.0f);

  // A failing step stops the drawing; the arrays switched on and the stream buffer are still let go.
  qel::Vbo::Bind();
  bool drawn = true;
  for (ArraySet& set : sets_) {
    const std::uint64_t bytes = set.Bytes();
    if (bytes == 0) continue;
    qel::Vbo::Allocate(bytes);
    // The flags come from the arrays themselves, so they agree with the null pointers that Bytes
    // gives for empty ones below.
    if (!qel::Vbo::InitializeArrays(GL_TRIANGLES, parameters_.defaultColor, 3, GL_FLOAT, 4,
                                    !set.normals.IsEmpty(), GL_BYTE, 1, !set.colors.IsEmpty(), 4,
                                    GL_UNSIGNED_BYTE, 1, !set.texcoords.IsEmpty(), 1, GL_FLOAT, 4,
                                    &texture_)) {
      drawn = qel::Fail(qel::Site{117});
      break;
    }
    if (!qel::Vbo::ViewArrays(static_cast<std::uint64_t>(set.vertices.GetCount()), Bytes(set.vertices),
                              Bytes(set.normals), Bytes(set.colors), Bytes(set.texcoords))) {
      drawn = qel::Fail(qel::Site{127});
      // The arrays are already switched on here, so they must be let go before leaving the loop.
      // The result is not needed, as drawn is already false.
      qel::Vbo::Deinitialize();
      break;
    }
    if (!qel::Vbo::Deinitialize()) {
      drawn = qel::Fail(qel::Site{132});
      break;
    }
  }
  qel::Vbo::UnBind();
  return drawn && built;
}

}  // namespace qtrp
