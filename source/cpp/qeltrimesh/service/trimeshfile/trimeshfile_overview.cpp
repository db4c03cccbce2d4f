// The first overview level of a mesh block: one cell per sample point of the companion's grid, its height,
// colour and point fields taken from the triangle beneath on that triangle's plane.

#include <algorithm>
#include <cmath>

#include "qellibrary/geometry/betweensearcher.h"
#include "qellibrary/geometry/delaunay.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

namespace {

/// Bytes of the cell's flag: the triangle's own colour, shown, hidden.
constexpr std::uint8_t kShownCell = 0xC0;
constexpr std::uint8_t kHiddenCell = 0x81;
constexpr std::uint8_t kOwnColorCell = 0x82;
/// Inset of the samples on the block's outer rows and columns.
constexpr double kSampleInset = 1e-8;

/// The value at (x, y) on the plane through three vertices, taken relative to the first so that survey
/// coordinates keep their precision. The plane is read on every triangle that spans an area in the plan,
/// however small or thin, as the mesh queries read it; the nearest vertex's value stands in when the
/// vertices lie on one line in the plan or the result leaves the vertices' closed range.
struct PlaneSample {
  double dx[3]{}, dy[3]{}, distance[3]{};
  double sx = 0, sy = 0;
  int nearest = 0;
  bool spansArea = false;

  PlaneSample(const qel::VertexXy p[3], double x, double y) {
    for (int k = 0; k < 3; ++k) {
      dx[k] = p[k].x - p[0].x;
      dy[k] = p[k].y - p[0].y;
      const double ex = x - p[k].x, ey = y - p[k].y;
      distance[k] = ex * ex + ey * ey;
      if (distance[k] < distance[nearest]) nearest = k;
    }
    sx = x - p[0].x;
    sy = y - p[0].y;
    spansArea = qel::TBetweenSearcher<double>::SpansPlanArea(dx[1], dy[1], dx[2], dy[2]);
  }

  double Value(const double h[3]) const {
    if (!spansArea) return h[nearest];
    const double ax = dx[1], ay = dy[1], ah = h[1] - h[0];
    const double bx = dx[2], by = dy[2], bh = h[2] - h[0];
    const double a = ay * bh - ah * by;
    const double b = ah * bx - ax * bh;
    const double c = ax * by - ay * bx;  // not 0 on a triangle that spans an area
    const double low = std::min({h[0], h[1], h[2]}), high = std::max({h[0], h[1], h[2]});
    const double v = h[0] - (a * sx + b * sy) / c;
    return v >= low && v <= high ? v : h[nearest];
  }
};

/// Fills the overview cells of one block from the mesh triangle under each cell's sample point: its height
/// and colour on the triangle's plane, the flag of the triangle's state, and the point fields.
class OverviewCellSampler {
 public:
  OverviewCellSampler(qpcd::BlockZoom& cells, const qel::UserStruct& fields, const PointUserData* userData)
      : cells_(cells), fields_(fields), userData_(userData) {}

  /// Samples the cells of a block of `n` x `n` cells at `origin` with the given side, column after column,
  /// every other one downwards, so that the walk goes on from the sample before. Every sampled height widens
  /// `heights`; the answer is the number of samples that met a triangle.
  std::int32_t SampleCells(qel::TriMesh& mesh, const qel::TPoint2d<double>& origin, double side, int n,
                           qel::TMinMax<float>& heights) {
    qel::TriMeshExplorer explorer(mesh);
    const int width = cells_.heights.size.x, height = cells_.heights.size.y;
    const int columns = std::min(n, width), rows = std::min(n, height);
    std::int32_t hits = 0;
    for (int i = 0; i < columns; ++i)
      for (int step = 0; step < rows; ++step) {
        const int j = i % 2 == 0 ? step : rows - 1 - step;
        double sample[2] = {origin.x + (static_cast<double>(i) / width) * side,
                            origin.y + (static_cast<double>(j) / height) * side};
        if (i == 0)
          sample[0] += kSampleInset;
        else if (i == n - 1)
          sample[0] -= kSampleInset;
        if (j == 0)
          sample[1] += kSampleInset;
        else if (j == n - 1)
          sample[1] -= kSampleInset;
        qel::TriMeshEdge* edge = nullptr;
        const qel::ConstVertexPtr at = qel::AsVertex(sample);
        if (!explorer.WalkToPoint(at) || !explorer.LocatePoint(at, edge) || !edge) continue;
        ++hits;
        SampleCell(i, j, edge, sample, heights);
      }
    return hits;
  }

 private:
  /// Cell (i, j) from the triangle of `edge`, which holds the sample point.
  void SampleCell(int i, int j, qel::TriMeshEdge* edge, const double sample[2],
                  qel::TMinMax<float>& heights) {
    qel::TriMeshEdge* const corners[3] = {edge, edge->next, edge->next->next};
    qel::VertexXy p[3];
    const TriMeshPoint* records[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = qel::LoadXy(corners[k]->vertex);
      records[k] = GetVertexRecord(corners[k]->vertex);
    }
    const PlaneSample plane(p, sample[0], sample[1]);
    const double z[3] = {records[0]->z, records[1]->z, records[2]->z};
    const float h = static_cast<float>(plane.Value(z));
    cells_.heights(i, j) = h;
    heights.Update(h);
    SetCellColor(cells_.colors(i, j), edge->FirstEdgeOfTriangle(), plane, records);
    if (fields_.recordBytes > 0) SetCellFields(i, j, plane, records);
  }

  /// The triangle's own colour, or the corner colours on its plane, and the flag of its state.
  static void SetCellColor(qpcd::FlaggedColor& cell, const qel::TriMeshEdge* first, const PlaneSample& plane,
                           const TriMeshPoint* const records[3]) {
    const EdgeUserData* user = first ? first->UserPointer<EdgeUserData>() : nullptr;
    const bool ownColor = HasOwnColor(user);
    const bool shown = first && first->Has(qel::TriMeshEdgeFlag::Kept);
    if (ownColor) {
      cell.color = user->color;
    } else {
      auto channel = [&](std::uint8_t qel::QRGB::* part) {
        const double v[3] = {double(records[0]->color.*part), double(records[1]->color.*part),
                             double(records[2]->color.*part)};
        return static_cast<std::uint8_t>(plane.Value(v));
      };
      cell.color.red = channel(&qel::QRGB::red);
      cell.color.green = channel(&qel::QRGB::green);
      cell.color.blue = channel(&qel::QRGB::blue);
    }
    // A hidden triangle stays hidden in the overview, whatever colour it carries.
    cell.flags = !shown ? kHiddenCell : (ownColor ? kOwnColorCell : kShownCell);
  }

  /// The point fields of cell (i, j): fillable fields on the triangle's plane, the others from the nearest
  /// corner.
  void SetCellFields(int i, int j, const PlaneSample& plane, const TriMeshPoint* const records[3]) {
    const unsigned char* user3[3];
    for (int k = 0; k < 3; ++k)
      user3[k] =
          userData_ ? userData_->at(records[k]) : reinterpret_cast<const unsigned char*>(records[k] + 1);
    unsigned char* out = cells_.records.RecordAt({i, j});
    const qel::UserStruct& target = cells_.records.Description();
    for (int f = 0; f < fields_.count && out; ++f) {
      if (fields_.headers[f].isConstant) continue;
      const double v[3] = {fields_.GetValue(f, user3[0], false), fields_.GetValue(f, user3[1], false),
                           fields_.GetValue(f, user3[2], false)};
      const double value = fields_.headers[f].fillable ? plane.Value(v) : v[plane.nearest];
      if (f < target.count && !target.headers[f].isConstant) target.SetValue(value, f, out, false);
    }
  }

  qpcd::BlockZoom& cells_;
  const qel::UserStruct& fields_;
  const PointUserData* userData_;
};

/// Widens `heights` to every vertex of the mesh, rounded outwards, so that a click on a spike finds its
/// block.
void WidenToVertexHeights(qel::TriMesh& mesh, qel::TMinMax<float>& heights) {
  qel::TMinMax<double> vertexHeights;
  for (qel::TriMeshEdge* first : mesh.Triangles()) {
    qel::TriMeshEdge* e = first;
    for (int k = 0; k < 3; ++k, e = e->next) vertexHeights.Update(GetVertexRecord(e->vertex)->z);
  }
  if (!vertexHeights.IsEmpty()) {
    heights.Update(std::nextafter(static_cast<float>(vertexHeights.min), -FLT_MAX));
    heights.Update(std::nextafter(static_cast<float>(vertexHeights.max), FLT_MAX));
  }
}

}  // namespace

bool TriMeshFile::UpdateFirstZoomBlock(const qel::TPoint2d<int>& xy, qel::TriMesh& mesh,
                                       qpcd::BlockZoom* cells, const PointUserData* userData,
                                       qel::RangeStackCallback* progress) {
  if (!companion_.IsOpen() || companion_.GetZoomsCount() < 2) return qel::Fail("no overview file");
  const int n = companion_.GetBlockPixelSize();
  qpcd::BlockZoom own;
  if (!cells) {
    if (!own.Make(n, kOverviewCellParts, companion_.GetUserStruct()))
      return qel::Fail("no memory for the cells");
    cells = &own;
  }
  const double side = companion_.GetBlockMeters(1);
  const qel::TPoint2d<double> origin = companion_.GetBlockOrigin(1, xy);
  for (qel::Array2dEmulBase* grid : std::initializer_list<qel::Array2dEmulBase*>{
           cells, &cells->colors, &cells->heights, &cells->records}) {
    grid->origin = origin;
    grid->worldSize = side;
  }
  cells->colors.Fill(qpcd::FlaggedColor{});
  cells->heights.Fill(0.0f);
  cells->records.Fill(0);

  qel::TMinMax<float> heights;
  std::int32_t hits = 0;
  if (mesh.IsEmpty()) {
    heights = {static_cast<float>(header_.meanHeight), static_cast<float>(header_.meanHeight + 1e-9)};
  } else {
    hits = OverviewCellSampler(*cells, userStruct_, userData).SampleCells(mesh, origin, side, n, heights);
    WidenToVertexHeights(mesh, heights);
  }
  return SaveOverviewBlock(xy, *cells, heights, hits, progress);
}

bool TriMeshFile::SaveOverviewBlock(const qel::TPoint2d<int>& xy, qpcd::BlockZoom& cells,
                                    const qel::TMinMax<float>& heights, std::int32_t hits,
                                    qel::RangeStackCallback* progress) {
  if (!companion_.SaveBlock(kOverviewCellParts, 1, xy.x, xy.y, cells)) {
    const std::uint64_t cellCount =
        std::uint64_t(std::max(0, cells.colors.size.x)) * std::max(0, cells.colors.size.y);
    TellWriteFailed(
        companion_.GetFileName(),
        cellCount * (sizeof(qpcd::FlaggedColor) + sizeof(float) + std::uint64_t(userStruct_.recordBytes)),
        progress);
    return qel::Fail(qel::Site{909, "qtrm::TriMeshFile::UpdateFirstZoomBlock"});
  }
  if (!companion_.SetBlockHeightRange(1, xy, heights, 0, false) ||
      !companion_.SetBlockHeightRange(1, xy, heights, 2, false))
    return qel::Fail("the overview height range was not set");
  if (xy.x < companion_.GetZoomSizes()[1].x && xy.y < companion_.GetZoomSizes()[1].y)
    companion_.Header(1, xy).length = hits;
  if (!companion_.SaveBlockHeader(1, xy)) {
    TellWriteFailed(companion_.GetFileName(), sizeof(qpcd::BlockHeader), progress);
    return qel::Fail("the overview headers were not written");
  }
  return true;
}

}  // namespace qtrm
