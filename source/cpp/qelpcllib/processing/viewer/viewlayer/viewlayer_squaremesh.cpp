#include "qelpcllib/processing/viewer/viewlayer/viewlayer_squaremesh.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qellibrary/files/paths.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

namespace qpcd {

namespace {

template <typename T>
std::uint64_t F(const T& value) {
  return qel::Fnv1a64(&value, sizeof value);
}

constexpr qel::TMinMax2d<int> kEmptyRect{{0x7FFFFFFF, 0x7FFFFFFF},
                                         {static_cast<int>(0x80000000), static_cast<int>(0x80000000)}};

/// 2^(level - 1) finest blocks per side of a level block, exponent clamped to 0..31.
int LevelShift(int level) { return std::clamp(level - 1, 0, 30); }

/// Points the qualifier accepts, from the file's per-kind counts.
std::uint64_t CountAccepted(const QpcdFile& file, const ActivePointQualifier& q) {
  qel::Array<std::uint64_t> counts;
  file.GetPointCounts(counts);
  if (counts.GetCount() < LoaderPointCountEntries) return 0;
  std::uint64_t kinds = 0;
  const std::uint16_t mask = q.classMask;
  for (int k = 0; k < 16; ++k)
    if (mask & (1u << k)) kinds += counts[k];
  std::uint64_t n = q.acceptSpecial ? counts[17] - counts[16] - kinds : 0;
  if (q.classMatch) n += kinds;
  return n;
}

}  // namespace

CellRows SquareCellRows(std::uint8_t accepted) {
  switch (accepted & 0x0F) {
    case 0x0F:
      return {2, {1, 0}};
    case 0x0E:
      return {1, {2, 0}};  // c0 missing
    case 0x0D:
      return {1, {1, 0}};  // c1 missing
    case 0x0B:
      return {1, {3, 0}};  // c2 missing
    case 0x07:
      return {1, {0, 0}};  // c3 missing
    default:
      return {};
  }
}

std::int8_t NormalByte(float s) {
  const float v = s * 127.0f;
  if (v > 127.0f) return 127;
  if (v < -128.0f) return -128;
  if (std::isnan(v)) return 0;
  return static_cast<std::int8_t>(v);
}

std::int64_t SquareMeshBuffer::MemorySize() const {
  return static_cast<std::int64_t>(sizeof(*this)) + vertices.GetCount() * 36 + colors.GetCount() * 9 +
         normals.GetCount() * 9 + texcoords.GetCount() * 24;
}

// ---- Pool

SquareMeshDataPool::SquareMeshDataPool(const qel::Array<qel::TPoint2d<int>>& zoomSizes, ViewerMemory* memory)
    : ViewerBlockPool(zoomSizes, memory) {
  qel::Array<qel::TPoint2d<int>> finest;
  if (zoomSizes.GetCount() > 0 && finest.Create(zoomSizes.GetCount())) {
    finest.Fill(zoomSizes[0]);
    ranges.Create(finest);
  }
}

// ---- Layer: construction and buffers

ViewLayer_SquareMesh::ViewLayer_SquareMesh(QpcdFile& file_, SelectionFlagChecker* selection_,
                                           const ViewLayerParameters& parameters_,
                                           ViewerMemory* memoryCounter_,
                                           const std::uint8_t* zoomLevelsArgument_, std::uint8_t normalMode_,
                                           std::uint32_t tag_, ZoomLevelsCalculator* zoomLevels_)
    : file(&file_),
      parameters(parameters_),
      memoryCounter(memoryCounter_),
      zoomLevelsArgument(zoomLevelsArgument_),
      tag(tag_),
      zoomLevels(zoomLevels_),
      selection(selection_),
      normalMode(normalMode_),
      pool(file_.GetZoomSizes(), memoryCounter_),
      cellRect(kEmptyRect),
      vertexRect(kEmptyRect) {
  const qel::TPoint3d<double> central = GetCentralBlockPosition(*file);
  origin = {central.x, central.y, 0};
  if (!zoomLevels) {
    ownedZoomLevels = std::make_unique<ZoomLevelsCalculator>(*file, &parameters, zoomLevelsArgument,
                                                             ZoomLevelsCalculator::kScaleForFilling);
    zoomLevels = ownedZoomLevels.get();
  }
  checker.SelectAll(*file, 0, SelectValue::Inside);
  checker.qualifier = parameters.activePointQualifier;

  const int bps = file->GetBlockPixelSize();
  const std::int64_t capacity = std::int64_t{bps + 1} * (bps + 1) * 2;
  workMesh.vertices.SetUsedCount(capacity);
  workMesh.colors.SetUsedCount(capacity);
  workMesh.normals.SetUsedCount(capacity);
  workMesh.texcoords.SetUsedCount(capacity);
  PrepareZoomData();
  const qel::TMinMax2d<int> cells = file->GetMiniBlockRange();
  cellRect = {cells.min, {cells.max.x + 1, cells.max.y + 1}};
  vertexRect = {{cells.min.x - 1, cells.min.y - 1}, {cells.max.x + 2, cells.max.y + 2}};
  grid.Create({bps + 3, bps + 3});
  RefreshColoring();
}

ViewLayer_SquareMesh::~ViewLayer_SquareMesh() {
  glState.RestoreAll();
  pool.ClearBuffers();
}

std::uint8_t ViewLayer_SquareMesh::GetLoadParts() const {
  return parameters.coloring.colorMode == 3 && file->HasUserStruct() ? 7 : 3;
}

void ViewLayer_SquareMesh::PrepareZoomData() { zoomData.MakeForFile(*file, GetLoadParts()); }

MeshVertex* ViewLayer_SquareMesh::Vertex(int i, int j) {
  if (grid.IsEmpty() || i < 0 || j < 0 || i >= grid.size.x || j >= grid.size.y) return nullptr;
  return &grid(i, j);
}

bool ViewLayer_SquareMesh::Bufferize(int level, const qel::TPoint2d<int>& b, bool clip) {
  const int s = LevelShift(level);
  const qel::TPoint2d<int> B{b.x >> s, b.y >> s};
  auto* cell = pool.Cell(level, B);
  if (!cell) return true;
  if (*cell) {
    cell->priority = 0;
    return true;
  }
  if (selection) selection->SetCurrentBlock(level, B);
  if (!file->LoadBlock(GetLoadParts(), level, B.x, B.y, zoomData, checker, parameters.coloring))
    return qel::Fail();
  zoomData.origin = file->GetBlockOrigin(level, B);
  zoomData.worldSize = file->GetBlockMeters(level);

  const bool any = FillVertexGrid(clip);
  if (any && normalMode != 0) {
    const qel::TMinMax2d<int> r =
        normalMode == 2 || parameters.coloring.colorMode == 4 ? vertexRect : cellRect;
    const bool made =
        ForEachCellTriangle(r, [this](MeshVertex& first, MeshVertex& a, MeshVertex& bb, MeshVertex& c,
                                      int row) { CalculateFaceNormal(first, a, bb, c, row); });
    if (made && normalMode == 2) SmoothNormals();
  }
  MakeMeshBuffer(level, b);
  return Store(level, B);
}

bool ViewLayer_SquareMesh::Store(int level, const qel::TPoint2d<int>& B) {
  auto buffer = std::make_unique<SquareMeshBuffer>();
  // A buffer with positions but without their colours or normals would be drawn from a missing array, so a
  // refused copy stores nothing.
  auto copy = [](auto& to, const auto& from) {
    if (from.GetCount() == 0) return true;
    if (!to.SetUsedCount(from.GetCount())) return false;
    std::copy_n(from.Data(), from.GetCount(), to.Data());
    return true;
  };
  if (!copy(buffer->vertices, workMesh.vertices) || !copy(buffer->colors, workMesh.colors) ||
      !copy(buffer->normals, workMesh.normals) || !copy(buffer->texcoords, workMesh.texcoords))
    return qel::Fail("the block's buffer cannot be stored");
  pool.Store(*pool.Cell(level, B), std::move(buffer));
  return true;
}

bool ViewLayer_SquareMesh::FillVertexGrid(bool clip) {
  if (grid.IsEmpty()) return false;
  grid.Fill(MeshVertex{});
  const qel::ColoringParameters& c = parameters.coloring;
  const int mode = c.colorMode;
  const qel::TMinMax<double> range = c.ValueRange();
  const int field = c.fieldIndex;
  const bool hasFields = file->HasUserStruct();
  const qel::Matrix4d& m = file->GetMatrix();
  const bool identity = m.IsIdentity();
  qel::Matrix4d inverse = m;
  inverse.Invert();
  const qel::UserStruct& fields = file->GetUserStruct();
  // A field outside the layout has no ramp; such a layer draws no texture (RefreshColoring).
  const bool fieldOk = field >= 0 && field < fields.count;
  const qel::ColorRamp& ramp = file->GetColorRamp(mode == 3 ? (fieldOk ? field : -2) : (mode == 2 ? -1 : -2));
  const ActivePointQualifier q = parameters.activePointQualifier;
  const qel::TPoint2d<int> cells = zoomData.cellsPerBlock;
  const double side = zoomData.worldSize;
  bool any = false;
  for (int x = vertexRect.min.x; x < vertexRect.max.x; ++x) {
    for (int y = vertexRect.min.y; y < vertexRect.max.y; ++y) {
      qel::TPoint2d<int> local;
      if (!zoomData.colorGrid.Locate({x, y}, local) || !zoomData.heightGrid.Locate({x, y}, local)) continue;
      const FlaggedColor f = zoomData.colorGrid.ElementAt({x, y});
      if (!q.Accepts(f.flags)) continue;
      MeshVertex* v = Vertex(x + 1, y + 1);
      if (!v) continue;
      const double X = static_cast<double>(x) / cells.x * side + zoomData.origin.x;
      const double Y = static_cast<double>(y) / cells.y * side + zoomData.origin.y;
      const float h = zoomData.heightGrid.ElementAt({x, y});
      const qel::TPoint3d<double> stored{X, Y, h};
      if (clip && selection && !selection->ContainsPointXY(stored, 1)) continue;
      // Survey coordinates keep their millimetres: the origin goes in double before narrowing.
      const qel::TPoint3d<double> p = identity ? stored : inverse.Transformed(stored);
      v->position = {static_cast<float>(p.x - origin.x), static_cast<float>(p.y - origin.y),
                     static_cast<float>(p.z - origin.z)};
      if (!useTexture) {
        v->color = f.color;
      } else if (mode == 2) {
        v->texcoord = {static_cast<float>(ramp.GetPosition(range, v->position.z)), 0.5f};
      } else if (mode == 3 && hasFields) {
        const unsigned char* record = zoomData.recordGrid.ElementAt({x, y});
        const double value =
            record && field >= 0 && field < fields.count ? fields.GetValue(field, record, false) : 0.0;
        v->texcoord = {static_cast<float>(ramp.GetPosition(range, value)), 0.5f};
      }
      v->accepted = true;
      any = true;
    }
  }
  return any;
}

template <typename F>
bool ViewLayer_SquareMesh::ForEachCellTriangle(const qel::TMinMax2d<int>& rect, F&& callback) {
  const qel::TPoint2d<int> o = rect.min.x < 0 || rect.min.y < 0 ? rect.min : qel::TPoint2d<int>{0, 0};
  bool any = false;
  for (int x = rect.min.x; x < rect.max.x; ++x) {
    for (int y = rect.min.y; y < rect.max.y; ++y) {
      const int i = x - o.x, j = y - o.y;
      MeshVertex* corners[4] = {Vertex(i, j), Vertex(i + 1, j), Vertex(i + 1, j + 1), Vertex(i, j + 1)};
      std::uint8_t accepted = 0;
      for (int q = 0; q < 4; ++q)
        if (corners[q] && corners[q]->accepted) accepted |= 1 << q;
      const CellRows rows = SquareCellRows(accepted);
      for (int r = 0; r < rows.count; ++r) {
        const auto& row = kSquareTriangleRows[rows.rows[r]];
        callback(*corners[0], *corners[row[0]], *corners[row[1]], *corners[row[2]], rows.rows[r]);
        any = true;
      }
    }
  }
  return any;
}

void ViewLayer_SquareMesh::CalculateFaceNormal(MeshVertex& first, const MeshVertex& a, const MeshVertex& b,
                                               const MeshVertex& c, int row) {
  const qel::TPoint3d<float> u{b.position.x - a.position.x, b.position.y - a.position.y,
                               b.position.z - a.position.z};
  const qel::TPoint3d<float> w{c.position.x - a.position.x, c.position.y - a.position.y,
                               c.position.z - a.position.z};
  qel::TPoint3d<float> n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  if (length > 0) n = {n.x / length, n.y / length, n.z / length};
  first.triangleNormals[row] = n;
  if (normalMode == 1 && parameters.coloring.colorMode == 4) {
    const float angle = qel::DirectionAngleDegreesF(n.z, std::sqrt(n.x * n.x + n.y * n.y));
    const qel::ColorRamp& slope = file->GetColorRamp(-2);
    if (useTexture)
      first.texcoord = {static_cast<float>(slope.GetPosition(parameters.coloring.ValueRange(), angle)), 0.5f};
    else if (first.color == QRGB(255, 255, 255))
      first.color = slope.GetColor(angle);
  }
}

void ViewLayer_SquareMesh::SmoothNormals() {
  const int bps = file->GetBlockPixelSize();
  const qel::TPoint3d<float> none{-1, -1, -1};
  const qel::ColorRamp& slope = file->GetColorRamp(-2);
  const qel::TMinMax<double> range = parameters.coloring.ValueRange();
  for (int i = 1; i <= bps + 2; ++i) {
    for (int j = 1; j <= bps + 2; ++j) {
      MeshVertex* v = Vertex(i, j);
      if (!v || !v->accepted) continue;
      qel::TPoint3d<float> sum{0, 0, 0};
      int count = 0;
      for (const auto& [ci, cj] :
           {std::pair{i - 1, j - 1}, std::pair{i, j - 1}, std::pair{i, j}, std::pair{i - 1, j}}) {
        const MeshVertex* first = Vertex(ci, cj);
        if (!first || !first->accepted) continue;
        for (const auto& n : first->triangleNormals) {
          if (n == none) continue;
          sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
          ++count;
        }
      }
      const auto share = static_cast<float>(count);
      v->normal = count ? qel::TPoint3d<float>{sum.x / share, sum.y / share, sum.z / share}
                        : qel::TPoint3d<float>{0, 0, 0};
      if (parameters.coloring.colorMode == 4) {
        const float angle = qel::DirectionAngleDegreesF(
            v->normal.z, std::sqrt(v->normal.x * v->normal.x + v->normal.y * v->normal.y));
        if (useTexture)
          v->texcoord = {static_cast<float>(slope.GetPosition(range, angle)), 0.5f};
        else if (v->color == QRGB(255, 255, 255))
          v->color = slope.GetColor(angle);
      }
    }
  }
}

void ViewLayer_SquareMesh::SetWorkCounts(std::int64_t n) {
  auto set = [](auto& array, std::int64_t count) {
    array.SetUsedCount(std::min(count, array.GetCapacity()));
  };
  set(workMesh.vertices, n);
  set(workMesh.normals, normalMode != 0 ? n : 0);
  set(workMesh.colors, useTexture ? 0 : n);
  set(workMesh.texcoords, useTexture ? n : 0);
}

void ViewLayer_SquareMesh::MakeMeshBuffer(int level, const qel::TPoint2d<int>& b) {
  SetWorkCounts(std::int64_t{cellRect.max.x - cellRect.min.x} * (cellRect.max.y - cellRect.min.y) * 2);
  triangleCount = 0;
  const int k = std::max(1, file->GetLevelScale(level));
  const int bps = file->GetBlockPixelSize();
  const qel::TPoint2d<int> b0{b.x - b.x % k, b.y - b.y % k};
  for (int sx = b0.x; sx < b0.x + k; ++sx) {
    for (int sy = b0.y; sy < b0.y + k; ++sy) {
      if (!file->BlockExists(1, {sx, sy})) continue;
      const int lx = sx - b0.x, ly = sy - b0.y;
      const std::uint32_t start = triangleCount;
      // Cell ranges from bps / k in whole cells per sub-block, also when k exceeds bps.
      const qel::TMinMax2d<int> r{{lx * bps / k + 1, ly * bps / k + 1},
                                  {(lx + 1) * bps / k + 1, (ly + 1) * bps / k + 1}};
      ForEachCellTriangle(r, [this](MeshVertex& first, MeshVertex& a, MeshVertex& bb, MeshVertex& c,
                                    int row) { AppendTriangle(first, a, bb, c, row); });
      if (pool.ranges.HasCells() && level < pool.ranges.LevelCount()) {
        const qel::TPoint2d<int> s = pool.ranges.LevelSize(level);
        if (sx < s.x && sy < s.y)
          pool.ranges(level, sx, sy) = {static_cast<std::int32_t>(start),
                                        static_cast<std::int32_t>(triangleCount - start), lx, ly};
      }
    }
  }
  SetWorkCounts(triangleCount);
}

void ViewLayer_SquareMesh::AppendTriangle(const MeshVertex& first, const MeshVertex& a, const MeshVertex& b,
                                          const MeshVertex& c, int row) {
  if (!a.accepted || !b.accepted || !c.accepted) return;
  const std::int64_t t = triangleCount;
  if (t >= workMesh.vertices.GetCount() || (normalMode != 0 && t >= workMesh.normals.GetCount()) ||
      (useTexture ? t >= workMesh.texcoords.GetCount() : t >= workMesh.colors.GetCount()))
    return;
  const MeshVertex* corners[3] = {&a, &b, &c};
  for (int q = 0; q < 3; ++q) {
    workMesh.vertices[t][q] = corners[q]->position;
    if (useTexture)
      workMesh.texcoords[t][q] = corners[q]->texcoord;
    else
      workMesh.colors[t][q] = corners[q]->color;
    if (normalMode != 0) {
      const qel::TPoint3d<float> n = normalMode == 1 ? first.triangleNormals[row] : corners[q]->normal;
      workMesh.normals[t][q] = {NormalByte(n.x), NormalByte(n.y), NormalByte(n.z)};
    }
  }
  if (!useTexture && parameters.coloring.colorMode == 3)
    workMesh.colors[t][1] = workMesh.colors[t][2] = workMesh.colors[t][0];
  ++triangleCount;
}

// ---- Layer: drawing

std::int32_t ViewLayer_SquareMesh::EstimateFilledCells(std::int64_t pointCount, int level) {
  const std::int32_t n = static_cast<std::int32_t>(parameters.coloring.fillPasses);
  if (n < 1) return static_cast<std::int32_t>(pointCount);
  const double e = std::ceil(static_cast<double>(pointCount) *
                             ((1.0 / ((n - 1) * 0.08355 + 1.001732998)) * (n + 1.0) * (n + 1.0)));
  const std::int64_t side = file->GetBlockPixelSize() / std::max(1, file->GetLevelScale(level));
  return static_cast<std::int32_t>(std::clamp<double>(e, 0.0, static_cast<double>(side * side)));
}

std::wstring ViewLayer_SquareMesh::GetInfo() {
  return L"  Layer Type: Square Mesh\n  Used Memory: " + qel::ByteSizeToString(pool.usedMemory) + L"\n";
}

std::uint64_t ViewLayer_SquareMesh::CombineHash(std::uint64_t seed) {
  qel::CombineHashValue(seed, F(normalMode));
  return seed;
}

void ViewLayer_SquareMesh::RefreshColoring() {
  const qel::ColoringParameters& c = parameters.coloring;
  const qel::UserStruct& fields = file->GetUserStruct();
  const int mode = c.colorMode;
  bool texture = false;
  if (!textureOff) {
    const ActivePointQualifier q = parameters.activePointQualifier;
    bool classPoints = false;
    if (c.kindColoring == 1) {
      classPoints = q.classMatch ? CountAccepted(*file, {0, 1, 1, q.classMask}) != 0
                                 : CountAccepted(*file, {1, 0, 1, 0xFFFF}) !=
                                       CountAccepted(*file, {1, 0, 1, q.classMask});
    }
    if (!classPoints) {
      if (mode == 2 || mode == 4)
        texture = true;
      else if (mode == 3)
        texture = c.fieldIndex >= 0 && c.fieldIndex < fields.count && fields.headers[c.fieldIndex].fillable;
    }
  }
  useTexture = texture;
  const int field = mode == 3 ? c.fieldIndex : (mode == 2 ? -1 : -2);
  // A field outside the layout has no ramp of its own.
  if (mode == 3 && (field < 0 || field >= fields.count)) return;
  const qel::ColorRamp& ramp = file->GetColorRamp(field);
  std::uint64_t s = ramp.GetHash();
  qel::CombineHashValue(s, F(static_cast<std::uint8_t>(useTexture)));
  if (mode >= 2 && mode <= 4) {
    std::uint64_t t = 0;
    qel::HashCombine(t, c.rangeMin);
    qel::HashCombine(t, c.rangeMax);
    qel::CombineHashValue(s, F(t));
  }
  if (s == textureHash) return;
  if (useTexture) {
    GLint size = -1;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    ramp.MakeTexture(rampTexture.texels, c.ValueRange(), size);
  }
  textureHash = s;
}

std::uint64_t ViewLayer_SquareMesh::GetDataHash(bool clip, std::uint64_t selectionHash) {
  std::uint64_t s = F(SquareMeshParametersHash(parameters)) + 0x9e3779b9ull;
  qel::CombineHashValue(s, F(static_cast<std::uint8_t>(clip)));
  qel::CombineHashValue(s, F(selectionHash));
  // The buffers hold texture coordinates or colours, whichever the texture decision chose.
  qel::CombineHashValue(s, F(static_cast<std::uint8_t>(useTexture)));
  for (int i = -1; i < file->GetUserStruct().count; ++i) {
    const qel::ColorRamp& ramp = file->GetColorRamp(i);
    if (!ramp.isDefault) qel::CombineHashValue(s, F(ramp.GetHash()));
  }
  return CombineHash(s);
}

bool ViewLayer_SquareMesh::PrepareView(const PreviewState& state, const qel::TPoint3d<double>& viewOrigin,
                                       std::uint8_t flags) {
  if (!parameters.enabled && (flags & ViewFlag::EnabledOnly)) return true;
  RefreshColoring();
  const bool clip = (flags & ViewFlag::Clip) != 0;
  // Hash only fills the selection's cache; the owner's states are not changed.
  const std::uint64_t h = GetDataHash(clip, const_cast<Selection&>(state.selection).Hash());
  if (h != dataHash) {
    const qel::ColoringParameters& c = parameters.coloring;
    if (c.colorMode == 2 && file->GetColorRamp(-1).isDefault) {
      file->SetColorRamp(-1, qel::ColorRamp(c.ValueRange(), static_cast<qel::ColorRampMode>(c.rampMode)));
    } else if (c.colorMode == 3) {
      if (c.fieldIndex < 0 || c.fieldIndex >= file->GetUserStruct().count) return qel::Fail("no such field");
      if (file->GetColorRamp(c.fieldIndex).isDefault &&
          !file->SetColorRamp(c.fieldIndex,
                              qel::ColorRamp(c.ValueRange(), static_cast<qel::ColorRampMode>(c.rampMode))))
        return qel::Fail("the field's ramp cannot be replaced");
    }
    ClearBuffers();
    dataHash = h;
  }
  qel::ScopedModelTransform model;
  model.Apply(qel::Matrix4d(), {viewOrigin.x - origin.x, viewOrigin.y - origin.y, viewOrigin.z - origin.z});
  const bool r = ViewAll(state, viewOrigin, flags & ViewFlag::Distances, clip, true);
  model.Restore();
  return r;
}

bool ViewLayer_SquareMesh::ViewAll(const PreviewState& state, const qel::TPoint3d<double>&, bool, bool clip,
                                   bool skipDetail) {
  RefreshColoring();
  if (state.selection.selectedRanges.GetCount() == 0 || zoomLevels->levels.IsEmpty()) return true;
  const qel::TMinMax2d<int> r = state.selection.selectedRanges[0];
  const qel::TPoint2d<int> size = zoomLevels->levels.GetSize();
  const int x0 = std::max(0, r.min.x), x1 = std::min(r.max.x, size.x);
  const int y0 = std::max(0, r.min.y), y1 = std::min(r.max.y, size.y);
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y) {
      int level = zoomLevels->levels.At(x, y);
      if (level < 0 || (level == 0 && skipDetail)) continue;
      if (level == 0) level = 1;
      if (!Bufferize(level, {x, y}, clip)) return qel::Fail();
    }
  bool ok = true;
  for (int p = 0; p < 3 && ok; ++p) {
    if (!(passMask & (1 << p))) continue;
    SetPassState(p, true);
    for (int x = x0; x < x1 && ok; ++x)
      for (int y = y0; y < y1 && ok; ++y) ok = View({x, y}, p, skipDetail);
    // A failed pass is ended too, so that the host finds its state as it left it.
    SetPassState(p, false);
  }
  glState.RestoreAll();
  return ok ? true : qel::Fail();
}

bool ViewLayer_SquareMesh::ColorsFromArrays(int pass) const {
  return !passColors[pass].useColor && parameters.coloring.colorMode != 1;
}

void ViewLayer_SquareMesh::SetPassState(int p, bool begin) {
  const bool arrays = ColorsFromArrays(p);
  static const GLubyte white[3] = {255, 255, 255};
  if (begin) {
    glPushAttrib(GL_POLYGON_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (p == ViewPass::Lines) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      glLineWidth(lineWidth);
    } else if (p == ViewPass::Filled) {
      if (normalMode != 0) {
        glState.Set(GL_LIGHTING, true);
        glEnableClientState(GL_NORMAL_ARRAY);
      }
      glState.Set(GL_POLYGON_OFFSET_FILL, true);
      glPolygonOffset(10.0f, static_cast<float>(file->GetDistCoeff()));
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    } else {
      glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
      glPointSize(pointSize);
    }
    if (arrays && useTexture) {
      glColor3ubv(white);
      rampTexture.Bind();
      glState.Set(GL_TEXTURE_2D, true);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    } else if (arrays) {
      glEnableClientState(GL_COLOR_ARRAY);
    } else {
      const QRGB c = passColors[p].color;
      const GLubyte rgb[3] = {c.red, c.green, c.blue};
      glColor3ubv(rgb);
    }
    return;
  }
  glPopAttrib();
  glDisableClientState(GL_VERTEX_ARRAY);
  if (p == ViewPass::Filled) {
    if (normalMode != 0) {
      glState.Set(GL_LIGHTING, false);
      glDisableClientState(GL_NORMAL_ARRAY);
    }
    glState.Set(GL_POLYGON_OFFSET_FILL, false);
  }
  if (arrays && useTexture) {
    glState.Set(GL_TEXTURE_2D, false);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    rampTexture.Unbind();
  } else if (arrays) {
    glDisableClientState(GL_COLOR_ARRAY);
  }
}

bool ViewLayer_SquareMesh::View(const qel::TPoint2d<int>& b, int p, bool skipDetail) {
  int level = zoomLevels->levels.At(b.x, b.y);
  if (level < 0 || (level == 0 && skipDetail)) return true;
  if (level == 0) level = 1;
  if (!pool.ranges.HasCells() || level >= pool.ranges.LevelCount()) return true;
  const qel::OffsetAndLength range = pool.ranges(level, b.x, b.y);
  const int s = LevelShift(level);
  auto* cell = pool.Cell(level, {b.x >> s, b.y >> s});
  if (!cell || !*cell) return true;
  const SquareMeshBuffer& m = *cell->Get();
  const std::int64_t n = m.vertices.GetCount();
  if (range.first < 0 || range.count < 0 || range.first > n || range.count > n - range.first)
    return qel::Fail();
  if (range.count == 0) return true;
  if (ColorsFromArrays(p)) {
    if (useTexture) {
      glTexCoordPointer(2, GL_FLOAT, 0, m.texcoords.Data() + range.first);
      static const GLubyte white[3] = {255, 255, 255};
      glColor3ubv(white);
    } else {
      glColorPointer(3, GL_UNSIGNED_BYTE, 0, m.colors.Data() + range.first);
    }
  }
  glVertexPointer(3, GL_FLOAT, 0, m.vertices.Data() + range.first);
  if (normalMode != 0) glNormalPointer(GL_BYTE, 0, m.normals.Data() + range.first);
  glDrawArrays(GL_TRIANGLES, 0, range.count * 3);
  return true;
}

void ViewLayer_SquareMesh::SetParameters(const ViewLayerParameters& p) {
  parameters = p;
  checker.qualifier = parameters.activePointQualifier;
  if (zoomLevels->parameters) zoomLevels->checker.qualifier = zoomLevels->parameters->activePointQualifier;
  PrepareZoomData();
}

std::wstring ViewLayer_SquareMesh::AppendStatistics() {
  const int levels = file->GetZoomsCount();
  std::wstring text = L"  File name: " + qel::GetFileTitle(file->GetFileName()) + L"\n";
  text += L"  Level count: " + std::to_wstring(levels) + L"\n";
  const int base = file->CountExistingBlocks(0) == 0 && levels >= 1 ? 1 : 0;
  const std::int64_t existing = file->CountExistingBlocks(base);
  std::int64_t total = 0;
  for (int i = 0; i < levels; ++i) {
    const int used = i < zoomLevels->used.GetCount() ? zoomLevels->used[i] : 0;
    total += used;
    text += L"    Level " + std::to_wstring(i) + L": " + std::to_wstring(used) + L"/" +
            std::to_wstring(existing) + L" blocks\n";
  }
  text +=
      L"  Total block count: " + std::to_wstring(total) + L"/" + std::to_wstring(existing * levels) + L"\n";
  return text + GetInfo();
}

}  // namespace qpcd
