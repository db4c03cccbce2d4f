// The level-0 blocks of the mesh viewer: their triangles buffered per pool from one read of the block, and
// drawn as client-array triangle lists per draw mode.

#include <GL/gl.h>
#include <fmt/format.h>

#include <cmath>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/pointnormals.h"
#include "qeltrimesh/processing/viewer/trimeshviewer.h"

namespace qtrm {

namespace {

qel::TPoint3d<double> StoredPosition(const TriMeshPoint& p) { return {p.x, p.y, p.z}; }

double Length(const qel::TPoint3d<double>& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float RampPosition(const qel::ColorRamp& ramp, const qel::TMinMax<double>& range, double value) {
  return static_cast<float>(ramp.GetPosition(range, value));
}

/// Alpha of a vertex colour: points with the extra flag bit are transparent.
std::uint8_t AlphaOf(std::uint8_t flags) { return (flags & 0x10) ? 0 : 255; }

}  // namespace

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

void TriMeshViewer::BufferizeVisibleBlocks(const qel::TMinMax2d<int>& range, bool selectedOnly) {
  for (int x = range.min.x; x < range.max.x; ++x) {
    for (int y = range.min.y; y < range.max.y; ++y) {
      if (!IsDrawnHere(x, y)) continue;
      checker_.SetCurrentBlock(0, {x, y});
      // A block that fails is logged and drawn empty; the others go on.
      BufferizeMeshBlocks({x, y}, selectedOnly);
      if (parameters_.showRemovedPoints) BufferizeRemovedPointsBlock({x, y}, selectedOnly);
    }
  }
}

bool TriMeshViewer::BufferizeMeshBlocks(const qel::TPoint2d<int>& block, bool selectedOnly) {
  std::array<MeshDrawBlock*, kMeshPoolTypeCount> missing{};
  bool any = false;
  for (int t = 0; t < kMeshPoolTypeCount; ++t) {
    if (!IsPoolTypeShown(t)) continue;
    auto* cell = meshPools_[t]->Cell(0, block);
    if (!cell) return qel::Fail();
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
    return qel::Fail(fmt::format("block[{}][{}] load error", block.x, block.y));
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
  const TriMeshViewParameters& p = parameters_;
  const auto mode = static_cast<MeshColorMode>(p.colorMode);
  const qel::TMinMax<double> range{p.valueMin, p.valueMax};
  const qel::UserStruct& fields = file_.GetUserStruct();
  const bool fieldOk = p.fieldIndex >= 0 && p.fieldIndex < fields.count;
  const qel::ColorRamp& ramp = GetColorRamp();

  auto vertices = [](const qel::TriMeshEdge* first) {
    const qel::TriMeshEdge* second = first->next;
    return std::array<const TriMeshPoint*, 3>{GetVertexRecord(first->vertex), GetVertexRecord(second->vertex),
                                              GetVertexRecord(second->next->vertex)};
  };
  auto taken = [&](const qel::TriMeshEdge* first) {
    if (!IsTriangleInPool(*first, type)) return false;
    if (!selectedOnly) return true;
    const auto v = vertices(first);
    return checker_.CheckBlockBox(2, StoredPosition(*v[0]), StoredPosition(*v[1]), StoredPosition(*v[2]), 1);
  };
  std::int64_t n = 0;
  for (const qel::TriMeshEdge* first : mesh.Triangles())
    if (taken(first)) ++n;

  const bool hasColors = type == PoolType::Colored || (mode != MeshColorMode::FixedColor && !UsesTexture());
  const bool hasTexcoords = type != PoolType::Colored && mode != MeshColorMode::FixedColor && UsesTexture();
  const bool hasNormals = p.normalMode != 0;
  // A buffer with positions but without the arrays that drawing reads would be drawn from missing memory,
  // so a refused array leaves the whole block empty.
  if (!draw.positions.SetUsedCount(n) || (hasNormals && !draw.normals.SetUsedCount(n)) ||
      (hasColors && !draw.colors.SetUsedCount(n)) || (hasTexcoords && !draw.texcoords.SetUsedCount(n))) {
    draw = MeshDrawBlock{};
    return qel::Fail("the block's draw arrays cannot be sized");
  }
  if (hasColors)
    draw.colors.Fill(
        {qel::QRGBA(128, 128, 128, 255), qel::QRGBA(128, 128, 128, 255), qel::QRGBA(128, 128, 128, 255)});
  if (hasNormals) draw.normals.Fill({});
  if (hasTexcoords) draw.texcoords.Fill({});

  auto fieldValue = [&](const TriMeshPoint* record) {
    if (!fieldOk) return 0.0;
    const std::int32_t index = IndexOf(meshData_.points, record);
    if (index < 0) return 0.0;
    return fields.GetValue(p.fieldIndex, meshData_.points.UserPart(index), false);
  };

  std::int64_t t = 0;
  for (const qel::TriMeshEdge* first : mesh.Triangles()) {
    if (t >= n || !taken(first)) continue;
    const auto v = vertices(first);
    for (int k = 0; k < 3; ++k) {
      const TriMeshPoint& record = *v[k];
      draw.positions[t][k] = DrawPosition(record);
      if (hasColors && mode != MeshColorMode::FixedColor) {
        const qel::QRGB c = mode == MeshColorMode::Field ? ramp.GetColor(fieldValue(&record)) : record.color;
        draw.colors[t][k] = {c.red, c.green, c.blue, AlphaOf(record.flags)};
      } else if (hasTexcoords) {
        float u = 0;
        if (mode == MeshColorMode::Height) {
          u = RampPosition(ramp, range, draw.positions[t][k].z);
        } else if (mode == MeshColorMode::Field) {
          u = RampPosition(ramp, range, fieldValue(&record));
        } else if (mode == MeshColorMode::Slope && p.normalMode == 2) {
          const float nx = record.normal[0], ny = record.normal[1], nz = record.normal[2];
          u = RampPosition(ramp, range, qel::DirectionAngleDegreesF(nz, std::sqrt(nx * nx + ny * ny)));
        }
        draw.texcoords[t][k] = {u, 0.5f};
      }
      if (p.normalMode == 2) {
        if (identity_) {
          draw.normals[t][k] = {record.normal[0], record.normal[1], record.normal[2]};
        } else {
          draw.normals[t][k] =
              WorldNormal({record.normal[0] / 127.0, record.normal[1] / 127.0, record.normal[2] / 127.0});
        }
      }
    }
    if (hasColors) {
      const EdgeUserData* data = first->UserPointer<EdgeUserData>();
      if (type == PoolType::Colored && data &&
          (data->flags & static_cast<std::uint8_t>(TriangleFlag::OwnColor))) {
        const qel::QRGBA own{data->color.red, data->color.green, data->color.blue, 255};
        draw.colors[t] = {own, own, own};
      } else if (mode == MeshColorMode::Field) {
        draw.colors[t][1] = draw.colors[t][2] = draw.colors[t][0];
      }
    }
    if (p.normalMode == 1) {
      const qel::TPoint3d<double> a = StoredPosition(*v[0]), b = StoredPosition(*v[1]),
                                  c = StoredPosition(*v[2]);
      const qel::TPoint3d<double> u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
      qel::TPoint3d<double> normal{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
      const double length = Length(normal);
      if (length > 0) normal = {normal.x / length, normal.y / length, normal.z / length};
      const qel::TPoint3d<std::int8_t> q = WorldNormal(normal);
      draw.normals[t] = {q, q, q};
      if (mode == MeshColorMode::Slope && hasTexcoords) {
        const double width = p.valueMax - p.valueMin;
        const double angle =
            qel::DirectionAngleDegrees(normal.z, std::sqrt(normal.x * normal.x + normal.y * normal.y));
        // A range without width would divide by zero.
        const float s =
            width != 0 && std::isfinite(width) ? static_cast<float>((angle - p.valueMin) / width) : 0;
        draw.texcoords[t] = {qel::TPoint2d<float>{s, 0.5f}, {s, 0.5f}, {s, 0.5f}};
      }
    }
    ++t;
  }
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
      glLineWidth(style_.lineWidth);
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
      glPointSize(style_.pointSize);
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
      if (IsDrawnHere(x, y) && !ViewMeshBlock({x, y}, mode, type)) ok = qel::Fail();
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
