/*
 * Turns one level block into a stored triangle buffer. Bufferize loads the cells, FillVertexGrid
 * places them in the grid, the normal steps work on that grid, MakeMeshBuffer writes the triangles
 * to the work arrays and Store copies them into the pool. The grid, the work arrays and
 * triangleCount are shared by these steps and overwritten for each block, so the order is fixed
 * and one block must be finished before the next begins.
 */
#include "qelpcllib/processing/viewer/viewlayer/viewlayer_squaremesh.h"

#include <algorithm>
#include <cmath>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qpcd {

bool ViewLayer_SquareMesh::Bufferize(int level, const qel::TPoint2d<int>& b, bool clip) {
  const qel::TPoint2d<int> B = LevelBlock(level, b);
  auto* cell = pool.Cell(level, B);
  if (!cell) return true;
  // A present buffer is kept without comparing clip or colouring, so stale buffers must be dropped
  // before this call. Resetting the priority marks the block as in use.
  if (*cell) {
    cell->priority = 0;
    return true;
  }
  if (selection) selection->SetCurrentBlock(level, B);
  if (!file->LoadBlock(GetLoadParts(), level, B.x, B.y, zoomData, checker, parameters.coloring))
    return qel::Fail(qel::Site{278});
  // FillVertexGrid computes cell positions from these two values, so they must be set for this
  // block before it runs.
  zoomData.origin = file->GetBlockOrigin(level, B);
  zoomData.worldSize = file->GetBlockMeters(level);

  const bool any = FillVertexGrid(clip);
  if (any && normalMode != 0) {
    // Smoothing at the block edge needs the faces of the cells beyond it, hence the wider
    // rectangle. Flat normals need only the block's own cells.
    const qel::TMinMax2d<int> r =
        normalMode == 2 || parameters.coloring.colorMode == 4 ? vertexRect : cellRect;
    const bool made =
        ForEachCellTriangle(r, [this](MeshVertex& first, MeshVertex& a, MeshVertex& bb, MeshVertex& c,
                                      int row) { CalculateFaceNormal(first, a, bb, c, row); });
    if (made && normalMode == 2) SmoothNormals();
  }
  // Runs even when no cell was accepted. The result is then an empty buffer, which still occupies
  // the pool cell and spares the block another load while it stays there.
  MakeMeshBuffer(level, b);
  return Store(level, B);
}

bool ViewLayer_SquareMesh::Store(int level, const qel::TPoint2d<int>& B) {
  auto buffer = std::make_unique<SquareMeshBuffer>();
  // A buffer with positions but without their colours or normals would be drawn from a missing array, so a
  // refused copy stores nothing.
  auto copy = [](auto& to, const auto& from) {
    // An array the layer does not use has count 0 and stays without storage, for example the
    // colours of a textured layer.
    if (from.GetCount() == 0) return true;
    if (!to.SetUsedCount(from.GetCount())) return false;
    std::copy_n(from.Data(), from.GetCount(), to.Data());
    return true;
  };
  if (!copy(buffer->vertices, workMesh.vertices) || !copy(buffer->colors, workMesh.colors) ||
      !copy(buffer->normals, workMesh.normals) || !copy(buffer->texcoords, workMesh.texcoords))
    return qel::Fail("the block's buffer cannot be stored");
  // The cell pointer is not tested here: Bufferize has already returned for blocks that have no
  // cell in the pool.
  pool.Store(*pool.Cell(level, B), std::move(buffer));
  return true;
}

bool ViewLayer_SquareMesh::FillVertexGrid(bool clip) {
  if (grid.IsEmpty()) return false;
  // Clears the previous block. A vertex left accepted from it would join this block's triangles.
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
      // The rectangle reaches into neighbouring blocks that may not be there, so both grids must
      // locate the cell before either is read.
      if (!zoomData.colorGrid.Locate({x, y}, local) || !zoomData.heightGrid.Locate({x, y}, local)) continue;
      const FlaggedColor f = zoomData.colorGrid.ElementAt({x, y});
      if (!q.Accepts(f.flags)) continue;
      // Local cells start at -1, so they are shifted by one: cell -1 lands at grid index 0 and the
      // block's own cell 0 at index 1.
      MeshVertex* v = Vertex(x + 1, y + 1);
      if (!v) continue;
      // The cast comes first to avoid an integer division. Cell 32 of 128 in a block 64 wide lies
      // 16 from the block origin, and cell -1 lies 0.5 before it.
      const double X = static_cast<double>(x) / cells.x * side + zoomData.origin.x;
      const double Y = static_cast<double>(y) / cells.y * side + zoomData.origin.y;
      const float h = zoomData.heightGrid.ElementAt({x, y});
      const qel::TPoint3d<double> stored{X, Y, h};
      // Clipping uses the coordinates as stored in the file, before the inverse matrix is applied.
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
      // Set last, so a cell rejected by an earlier test stays unaccepted and can't be a corner of
      // a triangle.
      v->accepted = true;
      any = true;
    }
  }
  return any;
}

template <typename F>
bool ViewLayer_SquareMesh::ForEachCellTriangle(const qel::TMinMax2d<int>& rect, F&& callback) {
  // A rectangle with a negative minimum is in local cells and is moved so that it starts at grid
  // index 0. Others are taken as grid indices unchanged, which is why MakeMeshBuffer adds 1 to its
  // ranges.
  const qel::TPoint2d<int> o = rect.min.x < 0 || rect.min.y < 0 ? rect.min : qel::TPoint2d<int>{0, 0};
  bool any = false;
  for (int x = rect.min.x; x < rect.max.x; ++x) {
    for (int y = rect.min.y; y < rect.max.y; ++y) {
      if (ForEachSquareCellTriangle([this](int i, int j) { return Vertex(i, j); }, x - o.x, y - o.y,
                                    callback))
        any = true;
    }
  }
  return any;
}

void ViewLayer_SquareMesh::CalculateFaceNormal(MeshVertex& first, const MeshVertex& a, const MeshVertex& b,
                                               const MeshVertex& c, int row) {
  // The normal is the cross product of b - a and c - a. For the flat corners (0,0), (1,0), (1,1)
  // it is (0, 0, 1); the four triangle rows share this winding, so their normals point the same
  // way.
  const qel::TPoint3d<float> u{b.position.x - a.position.x, b.position.y - a.position.y,
                               b.position.z - a.position.z};
  const qel::TPoint3d<float> w{c.position.x - a.position.x, c.position.y - a.position.y,
                               c.position.z - a.position.z};
  qel::TPoint3d<float> n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // A triangle without area keeps the zero vector, which avoids a division by zero.
  if (length > 0) n = {n.x / length, n.y / length, n.z / length};
  first.triangleNormals[row] = n;
  // With smoothed normals the slope is coloured in SmoothNormals instead. Without a texture only
  // white vertices take the slope colour, so a cell that already has another colour keeps it.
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
  // Index 0 is skipped because it only serves as the neighbour of index 1; it has no cells before
  // it to average.
  for (int i = 1; i <= bps + 2; ++i) {
    for (int j = 1; j <= bps + 2; ++j) {
      MeshVertex* v = Vertex(i, j);
      if (!v || !v->accepted) continue;
      qel::TPoint3d<float> sum{0, 0, 0};
      int count = 0;
      // These are the four cells that share vertex (i, j). All their triangles count, including
      // one that does not touch the vertex itself, so up to eight normals are averaged.
      for (const auto& [ci, cj] :
           {std::pair{i - 1, j - 1}, std::pair{i, j - 1}, std::pair{i, j}, std::pair{i - 1, j}}) {
        const MeshVertex* first = Vertex(ci, cj);
        if (!first || !first->accepted) continue;
        for (const auto& n : first->triangleNormals) {
          // The marker has length of about 1.73, so no unit or zero normal can be mistaken for it.
          if (n == none) continue;
          sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
          ++count;
        }
      }
      const auto share = static_cast<float>(count);
      // The mean is not brought back to unit length: (0, 0, 1) and (1, 0, 0) give (0.5, 0, 0.5). A
      // vertex without any face gets the zero vector rather than a division by zero.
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

// Sets the counts of the work arrays within the capacity reserved by the constructor. Arrays that
// the normal mode or the texture choice leaves out get 0, and Store then copies nothing for them.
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
  // Opens room for the largest possible mesh, since AppendTriangle refuses to write past the
  // current counts. The call at the end cuts the arrays down to the triangles really written.
  SetWorkCounts(std::int64_t{cellRect.max.x - cellRect.min.x} * (cellRect.max.y - cellRect.min.y) * 2);
  triangleCount = 0;
  const int k = std::max(1, file->GetLevelScale(level));
  const int bps = file->GetBlockPixelSize();
  // First detail block of the level block that holds b: with k = 4, block (13, 6) gives (12, 4).
  const qel::TPoint2d<int> b0{b.x - b.x % k, b.y - b.y % k};
  for (int sx = b0.x; sx < b0.x + k; ++sx) {
    for (int sy = b0.y; sy < b0.y + k; ++sy) {
      if (!file->BlockExists(1, {sx, sy})) continue;
      const int lx = sx - b0.x, ly = sy - b0.y;
      // The triangles of a sub-block are written one after another, so a start and a length are
      // enough to draw it alone.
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
  // Each array about to be written is checked, so a triangle beyond the reserved count is dropped
  // whole.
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
      // Mode 1 repeats the face normal at all three corners for flat shading; otherwise each
      // corner brings its own smoothed normal.
      const qel::TPoint3d<float> n = normalMode == 1 ? first.triangleNormals[row] : corners[q]->normal;
      workMesh.normals[t][q] = {NormalByte(n.x), NormalByte(n.y), NormalByte(n.z)};
    }
  }
  // Field colours are not blended across a triangle: its first corner colours all of it.
  if (!useTexture && parameters.coloring.colorMode == 3)
    workMesh.colors[t][1] = workMesh.colors[t][2] = workMesh.colors[t][0];
  // Raised only after the triangle is complete, since the count is also the start of the next
  // sub-block's range.
  ++triangleCount;
}

}  // namespace qpcd
