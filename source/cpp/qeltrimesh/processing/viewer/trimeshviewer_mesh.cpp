// The level-0 blocks of the mesh viewer: their triangles buffered per pool from one read of the block, and
// drawn as client-array triangle lists per draw mode.

#include <GL/gl.h>
#include <fmt/format.h>

#include <cmath>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qelpcllib/service/points/coloredpoint.h"
#include "qeltrimesh/processing/pointnormals.h"
#include "qeltrimesh/processing/viewer/trimeshviewer.h"

namespace qtrm {

namespace {

qel::TPoint3d<double> StoredPosition(const TriMeshPoint& p) { return {p.x, p.y, p.z}; }

double Length(const qel::TPoint3d<double>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float RampPosition(const qel::ColorRamp& ramp, const qel::TMinMax<double>& range, double value) {
  return static_cast<float>(ramp.GetPosition(range, value));
}

/// Alpha of a vertex colour: marked points are transparent.
std::uint8_t AlphaOf(std::uint8_t flags) { return qpcd::HasFlag(flags, qpcd::PointFlag::Mark) ? 0 : 255; }

/// The point records of a triangle's corners, in ring order from its first edge.
using Corners = std::array<const TriMeshPoint*, 3>;
Corners CornersOf(const qel::TriMeshEdge* first) {
  const qel::TriMeshEdge* second = first->next;
  return {GetVertexRecord(first->vertex), GetVertexRecord(second->vertex),
          GetVertexRecord(second->next->vertex)};
}

}  // namespace

/// Fills the draw arrays of one pool of one block from the block's triangles, coloured, textured and lit as
/// the view parameters ask.
class TriMeshViewer::MeshBlockFiller {
 public:
  MeshBlockFiller(const TriMeshViewer& viewer, MeshDrawBlock& draw, int type, bool selectedOnly)
      : viewer_(viewer),
        draw_(draw),
        type_(type),
        selectedOnly_(selectedOnly),
        p_(viewer.parameters_),
        mode_(static_cast<MeshColorMode>(p_.colorMode)),
        range_{p_.valueMin, p_.valueMax},
        fields_(viewer.file_.GetUserStruct()),
        fieldOk_(p_.fieldIndex >= 0 && p_.fieldIndex < fields_.count),
        ramp_(viewer.GetColorRamp()),
        hasColors_(type == PoolType::Colored ||
                   (mode_ != MeshColorMode::FixedColor && !viewer.UsesTexture())),
        hasTexcoords_(type != PoolType::Colored && mode_ != MeshColorMode::FixedColor &&
                      viewer.UsesTexture()),
        hasNormals_(p_.normalMode != 0) {}

  /// The triangles of the mesh that go into the buffer.
  std::int64_t CountTriangles(const qel::TriMesh& mesh) const {
    std::int64_t n = 0;
    for (const qel::TriMeshEdge* first : mesh.Triangles())
      if (Takes(first)) ++n;
    return n;
  }

  /// Sizes the arrays that the colouring needs for `n` triangles, and fills the colours, normals and
  /// texture coordinates with their defaults. False when an array is refused.
  bool SizeArrays(std::int64_t n) {
    if (!draw_.positions.SetUsedCount(n) || (hasNormals_ && !draw_.normals.SetUsedCount(n)) ||
        (hasColors_ && !draw_.colors.SetUsedCount(n)) || (hasTexcoords_ && !draw_.texcoords.SetUsedCount(n)))
      return false;
    if (hasColors_)
      draw_.colors.Fill(
          {qel::QRGBA(128, 128, 128, 255), qel::QRGBA(128, 128, 128, 255), qel::QRGBA(128, 128, 128, 255)});
    if (hasNormals_) draw_.normals.Fill({});
    if (hasTexcoords_) draw_.texcoords.Fill({});
    return true;
  }

  /// The first `n` taken triangles of the mesh, in the order of its triangle list.
  void FillTriangles(const qel::TriMesh& mesh, std::int64_t n) {
    std::int64_t t = 0;
    for (const qel::TriMeshEdge* first : mesh.Triangles()) {
      if (t >= n || !Takes(first)) continue;
      const Corners v = CornersOf(first);
      for (int k = 0; k < 3; ++k) FillCorner(t, k, *v[k]);
      if (hasColors_) FillTriangleColor(t, first);
      if (p_.normalMode == 1) FillTriangleNormal(t, v);
      ++t;
    }
  }

 private:
  /// Whether the triangle of a first edge is in the pool and, for the selection only, in its box.
  bool Takes(const qel::TriMeshEdge* first) const {
    if (!viewer_.IsTriangleInPool(*first, type_)) return false;
    if (!selectedOnly_) return true;
    const Corners v = CornersOf(first);
    return viewer_.checker_.CheckBlockBox(2, StoredPosition(*v[0]), StoredPosition(*v[1]),
                                          StoredPosition(*v[2]), 1);
  }

  /// Position, colour or ramp coordinate, and stored normal of corner k of triangle t.
  void FillCorner(std::int64_t t, int k, const TriMeshPoint& record) {
    draw_.positions[t][k] = viewer_.DrawPosition(record);
    if (hasColors_ && mode_ != MeshColorMode::FixedColor) {
      const qel::QRGB c = mode_ == MeshColorMode::Field ? ramp_.GetColor(FieldValue(&record)) : record.color;
      draw_.colors[t][k] = {c.red, c.green, c.blue, AlphaOf(record.flags)};
    } else if (hasTexcoords_) {
      draw_.texcoords[t][k] = {CornerRampPosition(record, draw_.positions[t][k].z), 0.5f};
    }
    if (p_.normalMode == 2) draw_.normals[t][k] = StoredNormal(record);
  }

  /// The corner's place on the ramp; 0 for slope by triangle, which the triangle's normal sets.
  float CornerRampPosition(const TriMeshPoint& record, float z) const {
    if (mode_ == MeshColorMode::Height) return RampPosition(ramp_, range_, z);
    if (mode_ == MeshColorMode::Field) return RampPosition(ramp_, range_, FieldValue(&record));
    if (mode_ == MeshColorMode::Slope && p_.normalMode == 2) {
      const float nx = record.normal[0], ny = record.normal[1], nz = record.normal[2];
      return RampPosition(ramp_, range_, qel::DirectionAngleDegreesF(nz, std::sqrt(nx * nx + ny * ny)));
    }
    return 0;
  }

  qel::TPoint3d<std::int8_t> StoredNormal(const TriMeshPoint& record) const {
    if (viewer_.identity_) return {record.normal[0], record.normal[1], record.normal[2]};
    return viewer_.WorldNormal(
        {record.normal[0] / 127.0, record.normal[1] / 127.0, record.normal[2] / 127.0});
  }

  /// The triangle's own colour in the coloured pool; in field mode the first corner's colour for all three.
  void FillTriangleColor(std::int64_t t, const qel::TriMeshEdge* first) {
    const EdgeUserData* data = first->UserPointer<EdgeUserData>();
    if (type_ == PoolType::Colored && HasOwnColor(data)) {
      const qel::QRGBA own{data->color.red, data->color.green, data->color.blue, 255};
      draw_.colors[t] = {own, own, own};
    } else if (mode_ == MeshColorMode::Field) {
      draw_.colors[t][1] = draw_.colors[t][2] = draw_.colors[t][0];
    }
  }

  /// The triangle's own normal for all three corners, and in slope mode its slope's place on the ramp.
  void FillTriangleNormal(std::int64_t t, const Corners& v) {
    const qel::TPoint3d<double> a = StoredPosition(*v[0]), b = StoredPosition(*v[1]),
                                c = StoredPosition(*v[2]);
    const qel::TPoint3d<double> u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
    qel::TPoint3d<double> normal{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    const double length = Length(normal);
    if (length > 0) normal = {normal.x / length, normal.y / length, normal.z / length};
    const qel::TPoint3d<std::int8_t> q = viewer_.WorldNormal(normal);
    draw_.normals[t] = {q, q, q};
    if (mode_ == MeshColorMode::Slope && hasTexcoords_) {
      const double width = p_.valueMax - p_.valueMin;
      const double angle =
          qel::DirectionAngleDegrees(normal.z, std::sqrt(normal.x * normal.x + normal.y * normal.y));
      // A range without width would divide by zero.
      const float s =
          width != 0 && std::isfinite(width) ? static_cast<float>((angle - p_.valueMin) / width) : 0;
      draw_.texcoords[t] = {qel::TPoint2d<float>{s, 0.5f}, {s, 0.5f}, {s, 0.5f}};
    }
  }

  /// The value of the field of field mode at a point; 0 without such a field or record.
  double FieldValue(const TriMeshPoint* record) const {
    if (!fieldOk_) return 0.0;
    const std::int32_t index = IndexOf(viewer_.meshData_.points, record);
    if (index < 0) return 0.0;
    return fields_.GetValue(p_.fieldIndex, viewer_.meshData_.points.UserPart(index), false);
  }

  const TriMeshViewer& viewer_;
  MeshDrawBlock& draw_;
  const int type_;
  const bool selectedOnly_;
  const TriMeshViewParameters& p_;
  const MeshColorMode mode_;
  const qel::TMinMax<double> range_;
  const qel::UserStruct& fields_;
  const bool fieldOk_;
  const qel::ColorRamp& ramp_;
  const bool hasColors_;
  const bool hasTexcoords_;
  const bool hasNormals_;
};

qel::TPoint3d<float> TriMeshViewer::DrawPosition(const TriMeshPoint& p) const {
  const qel::TPoint3d<double> stored = StoredPosition(p);
  const qel::TPoint3d<double> world = identity_ ? stored : inverse_.Transformed(stored);
  // Survey coordinates keep their millimetres: the origin goes in double before narrowing.
  return {static_cast<float>(world.x - origin_.x), static_cast<float>(world.y - origin_.y),
          static_cast<float>(world.z - origin_.z)};
}

qel::TPoint3d<std::int8_t> TriMeshViewer::WorldNormal(const qel::TPoint3d<double>& n) const {
  qel::TPoint3d<double> w = n;
  if (!identity_) {
    // Positions go through the inverse matrix, so normals go through its inverse transpose: the transpose
    // of the file matrix. The length stays, so that lighting keeps its scale.
    const auto& e = file_.GetMatrix().e;
    w = {e[0] * n.x + e[1] * n.y + e[2] * n.z, e[4] * n.x + e[5] * n.y + e[6] * n.z,
         e[8] * n.x + e[9] * n.y + e[10] * n.z};
    const double lw = Length(w);
    if (lw > 0) {
      const double s = Length(n) / lw;
      w = {w.x * s, w.y * s, w.z * s};
    }
  }
  return {QuantizeNormalComponent(w.x), QuantizeNormalComponent(w.y), QuantizeNormalComponent(w.z)};
}

bool TriMeshViewer::BufferizeVisibleBlocks(const qel::TMinMax2d<int>& range, bool selectedOnly) {
  bool all = true;
  for (int x = range.min.x; x < range.max.x; ++x) {
    for (int y = range.min.y; y < range.max.y; ++y) {
      if (!IsDrawnHere(x, y)) continue;
      checker_.SetCurrentBlock(0, {x, y});
      // A block that fails is logged and drawn empty; the others go on.
      if (!BufferizeMeshBlocks({x, y}, selectedOnly)) all = false;
      if (parameters_.showRemovedPoints && !BufferizeRemovedPointsBlock({x, y}, selectedOnly)) all = false;
    }
  }
  return all;
}

// One read serves every pool type; its lines are those of the one-type step that hosts know.
bool TriMeshViewer::BufferizeMeshBlocks(const qel::TPoint2d<int>& block, bool selectedOnly) {
  constexpr std::string_view kBufferize = "qtrm::TriMeshViewer::BufferizeMeshBlock";
  std::array<MeshDrawBlock*, kMeshPoolTypeCount> missing{};
  bool any = false;
  for (int t = 0; t < kMeshPoolTypeCount; ++t) {
    if (!IsPoolTypeShown(t)) continue;
    auto* cell = meshPools_[t]->Cell(0, block);
    if (!cell) return qel::Fail(qel::Site{202, kBufferize});
    if (*cell) {
      cell->priority = 0;
      continue;
    }
    // The empty buffer stays when the read fails, so the block is not read again until a clear.
    missing[t] = meshPools_[t]->Put(*cell);
    any = true;
  }
  if (!any) return true;
  qel::TriMesh mesh;
  ++blockReads_;
  if (!file_.LoadBlock_Parts(block, kTriangleParts, meshData_, &mesh))
    return qel::Fail(qel::Site{210, kBufferize}, fmt::format("block[{}][{}] load error", block.x, block.y));
  bool ok = true;
  for (int t = 0; t < kMeshPoolTypeCount; ++t) {
    if (!missing[t]) continue;
    const std::int64_t before = missing[t]->MemorySize();
    if (!FillMeshBlock(*missing[t], mesh, t, selectedOnly)) ok = false;
    meshPools_[t]->Recharge(before, *missing[t]);
  }
  return ok;
}

bool TriMeshViewer::FillMeshBlock(MeshDrawBlock& draw, const qel::TriMesh& mesh, int type,
                                  bool selectedOnly) {
  MeshBlockFiller filler(*this, draw, type, selectedOnly);
  const std::int64_t n = filler.CountTriangles(mesh);
  // A buffer with positions but without the arrays that drawing reads would be drawn from missing memory,
  // so a refused array leaves the whole block empty.
  if (!filler.SizeArrays(n)) {
    // The refused array has told it.
    draw = MeshDrawBlock{};
    return false;
  }
  filler.FillTriangles(mesh, n);
  return true;
}

// ---- Drawing

TriMeshViewer::ColorSource TriMeshViewer::ColorSourceOf(int mode, int type) const {
  const bool fixed = style_.modeColors[mode].useColor != 0 ||
                     parameters_.colorMode == static_cast<std::uint8_t>(MeshColorMode::FixedColor) ||
                     type == PoolType::Hidden;
  if (type == PoolType::Colored)
    return fixed && mode != DrawMode::Faces ? ColorSource::Fixed : ColorSource::Array;
  if (fixed) return ColorSource::Fixed;
  return UsesTexture() ? ColorSource::Texture : ColorSource::Array;
}

void TriMeshViewer::SetDrawModeState(int mode, bool begin, int type) {
  const ColorSource source = ColorSourceOf(mode, type);
  const bool lit = parameters_.normalMode != 0;
  if (begin) {
    // Line width, point size and the current colour come back with the polygon state.
    glPushAttrib(GL_POLYGON_BIT | GL_LINE_BIT | GL_POINT_BIT | GL_CURRENT_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (mode == DrawMode::Lines) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      qel::SetLineWidth(style_.lineWidth);
    } else if (mode == DrawMode::Faces) {
      if (lit) {
        glState_.Set(GL_LIGHTING, true);
        glEnableClientState(GL_NORMAL_ARRAY);
      }
      glState_.Set(GL_POLYGON_OFFSET_FILL, true);
      glPolygonOffset(10.0f, static_cast<float>(file_.GetDistCoeff()));
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    } else {
      glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
      qel::SetPointSize(style_.pointSize);
    }
    if (source == ColorSource::Fixed) {
      const qel::QRGB c = style_.modeColors[mode].color;
      glColor3ub(c.red, c.green, c.blue);
    } else if (source == ColorSource::Texture) {
      glColor3ub(255, 255, 255);
      rampTexture_.Bind();
      glState_.Set(GL_TEXTURE_2D, true);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    } else {
      glEnableClientState(GL_COLOR_ARRAY);
    }
    return;
  }
  glPopAttrib();
  glDisableClientState(GL_VERTEX_ARRAY);
  if (mode == DrawMode::Faces) {
    if (lit) {
      glState_.Set(GL_LIGHTING, false);
      glDisableClientState(GL_NORMAL_ARRAY);
    }
    glState_.Set(GL_POLYGON_OFFSET_FILL, false);
  }
  if (source == ColorSource::Texture) {
    glState_.Set(GL_TEXTURE_2D, false);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    rampTexture_.Unbind();
  } else if (source == ColorSource::Array) {
    glDisableClientState(GL_COLOR_ARRAY);
  }
}

bool TriMeshViewer::ViewAllMesh(const qel::TMinMax2d<int>& range, int mode, int type) {
  SetDrawModeState(mode, true, type);
  bool ok = true;
  for (int x = range.min.x; x < range.max.x && ok; ++x)
    for (int y = range.min.y; y < range.max.y && ok; ++y)
      if (IsDrawnHere(x, y) && !ViewMeshBlock({x, y}, mode, type)) ok = qel::Fail(qel::Site{58});
  SetDrawModeState(mode, false, type);
  return ok;
}

bool TriMeshViewer::ViewMeshBlock(const qel::TPoint2d<int>& block, int mode, int type) {
  const auto* cell = meshPools_[type]->Cell(0, block);
  if (!cell || !*cell) return false;
  const MeshDrawBlock& draw = *cell->Get();
  const std::int64_t n = draw.TriangleCount();
  if (n == 0) return true;
  const ColorSource source = ColorSourceOf(mode, type);
  // Only arrays of the block's own length are handed to OpenGL.
  if ((source == ColorSource::Array && draw.colors.GetCount() != n) ||
      (source == ColorSource::Texture && draw.texcoords.GetCount() != n) ||
      (mode == DrawMode::Faces && parameters_.normalMode != 0 && draw.normals.GetCount() != n))
    return qel::Fail("the block was buffered for other parameters");
  if (source == ColorSource::Array) {
    if (mode == DrawMode::Points)
      glColorPointer(4, GL_UNSIGNED_BYTE, 0, draw.colors.Data());
    else
      glColorPointer(3, GL_UNSIGNED_BYTE, 4, draw.colors.Data());
  } else if (source == ColorSource::Texture) {
    glTexCoordPointer(2, GL_FLOAT, 0, draw.texcoords.Data());
  }
  if (type == PoolType::Hidden && mode == DrawMode::Faces && parameters_.hiddenDisplay == 1) {
    const qel::QRGB c = parameters_.highlightColor;
    glColor3ub(c.red, c.green, c.blue);
  }
  glVertexPointer(3, GL_FLOAT, 0, draw.positions.Data());
  if (mode == DrawMode::Faces && parameters_.normalMode != 0)
    glNormalPointer(GL_BYTE, 0, draw.normals.Data());
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(3 * n));
  return true;
}

}  // namespace qtrm
