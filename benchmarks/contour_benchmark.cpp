// CPU time of 1 m contours of the benchmark terrain: the mesh of the points (made outside the timing, its
// border triangles with an edge over 5 m left out) is cut into blocks of 50 m and handed over block by
// block, cut at every level,
// joined across the blocks and written as a contour file. The row gives the contour length, which the known
// answer puts at 59.18 km for 1M points, the file's bytes against its routes' points, and CGAL's
// triangulation time T of the same points when its headers are installed; 10M points are held to 1 T. Rows of
// a spike and a cone, whose levels crowd round their tops, give their file's bytes beside it.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "contourfigures.h"
#include "figuretable.h"
#include "qellibrary/geometry/delaunay.h"
#include "qelpcllib/service/contours/qctrfile/qctrformat.h"
#include "qelpcllib/service/contours/unsortedmeshtocontours.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

using Points = std::vector<qel::TPoint3d<double>>;
constexpr double kBlockMeters = 50;

/// The terrain's mesh, cut into blocks by triangle centroid, each block with vertices of its own.
struct BlockMesh {
  struct Block {
    qel::TPoint2d<int> index;
    Points vertices;
    std::vector<qel::TPoint3d<std::int64_t>> triangles;
  };
  qel::TMinMax2d<double> range;
  double zMin = DBL_MAX, zMax = -DBL_MAX;
  qel::TPoint2d<int> grid;
  std::vector<Block> blocks;
  std::vector<std::pair<qel::TPoint2d<double>, qel::TPoint2d<double>>>
      border;  ///< Edges of one kept triangle.
};

using Vertex = qel::TPoint3d<double>;

// Where the edge a-b crosses the line `coordinate` = `at` (0: x, 1: y), computed from its lexically lower end
// so that both triangles at the edge, and both blocks at the line, get the same point bit for bit.
Vertex CrossLine(Vertex a, Vertex b, int coordinate, double at) {
  if (std::tie(b.x, b.y) < std::tie(a.x, a.y)) std::swap(a, b);
  const double ca = coordinate == 0 ? a.x : a.y, cb = coordinate == 0 ? b.x : b.y;
  const double t = (at - ca) / (cb - ca);
  Vertex p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
  (coordinate == 0 ? p.x : p.y) = at;
  return p;
}

// Sutherland-Hodgman against one side: keep what lies on the side of `at` that `keepAbove` names.
std::vector<Vertex> ClipSide(const std::vector<Vertex>& polygon, int coordinate, double at, bool keepAbove) {
  std::vector<Vertex> out;
  auto inside = [&](const Vertex& v) {
    const double c = coordinate == 0 ? v.x : v.y;
    return keepAbove ? c >= at : c <= at;
  };
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Vertex& a = polygon[i];
    const Vertex& b = polygon[(i + 1) % polygon.size()];
    if (inside(a)) out.push_back(a);
    const double ca = coordinate == 0 ? a.x : a.y, cb = coordinate == 0 ? b.x : b.y;
    if ((ca < at && cb > at) || (ca > at && cb < at)) out.push_back(CrossLine(a, b, coordinate, at));
  }
  return out;
}

// The terrain's mesh cut at the block lines: each triangle is clipped to every block it overlaps and the
// pieces fanned into triangles on the same plane, so that blocks meet along straight borders as the mesh
// files' blocks do.
BlockMesh MakeBlockMesh(Points points) {
  qel::bench::SortAlongHilbertCurve(points);
  BlockMesh result;
  for (const auto& p : points) {
    result.range.Update({p.x, p.y});
    result.zMin = std::min(result.zMin, p.z);
    result.zMax = std::max(result.zMax, p.z);
  }
  qel::TriMesh mesh;
  {
    qel::TriMeshCreater creater(mesh);
    creater.Initialize(result.range.min - qel::TPoint2d<double>{1, 1},
                       result.range.max + qel::TPoint2d<double>{1, 1});
    for (auto& p : points) creater.InsertPoint(&p);
    creater.Finish();
  }
  mesh.RemoveLongBorderTriangles(5);
  const qel::TPoint2d<double> o = result.range.min;
  result.grid = {static_cast<int>(std::floor((result.range.max.x - o.x) / kBlockMeters)) + 1,
                 static_cast<int>(std::floor((result.range.max.y - o.y) / kBlockMeters)) + 1};
  std::vector<std::map<std::pair<double, double>, std::int64_t>> local(
      static_cast<std::size_t>(result.grid.x) * result.grid.y);
  result.blocks.resize(local.size());
  for (int x = 0; x < result.grid.x; ++x)
    for (int y = 0; y < result.grid.y; ++y) result.blocks[x * result.grid.y + y].index = {x, y};
  auto blockOf = [&](double v, double origin, int n) {
    return std::clamp(static_cast<int>(std::floor((v - origin) / kBlockMeters)), 0, n - 1);
  };
  for (qel::TriMeshEdge* first : mesh.Triangles()) {
    if (first->Has(qel::TriMeshEdgeFlag::Marked)) continue;
    for (qel::TriMeshEdge* e : {first, first->next, first->next->next}) {
      const qel::TriMeshEdge* other = e->twin ? e->twin->FirstEdgeOfTriangle() : nullptr;
      if (!other || other->Has(qel::TriMeshEdgeFlag::Marked)) {
        const qel::VertexXy a = qel::LoadXy(e->vertex), b = qel::LoadXy(e->End());
        result.border.push_back({{a.x, a.y}, {b.x, b.y}});
      }
    }
    std::vector<Vertex> triangle(3);
    for (int k = 0; k < 3; ++k)
      std::memcpy(&triangle[k],
                  k == 0   ? first->vertex
                  : k == 1 ? first->next->vertex
                           : first->next->next->vertex,
                  sizeof(Vertex));
    double lo[2] = {DBL_MAX, DBL_MAX}, hi[2] = {-DBL_MAX, -DBL_MAX};
    for (const auto& p : triangle) {
      lo[0] = std::min(lo[0], p.x), hi[0] = std::max(hi[0], p.x);
      lo[1] = std::min(lo[1], p.y), hi[1] = std::max(hi[1], p.y);
    }
    for (int bx = blockOf(lo[0], o.x, result.grid.x); bx <= blockOf(hi[0], o.x, result.grid.x); ++bx)
      for (int by = blockOf(lo[1], o.y, result.grid.y); by <= blockOf(hi[1], o.y, result.grid.y); ++by) {
        std::vector<Vertex> polygon = triangle;
        if (bx > 0) polygon = ClipSide(polygon, 0, o.x + bx * kBlockMeters, true);
        if (bx < result.grid.x - 1) polygon = ClipSide(polygon, 0, o.x + (bx + 1) * kBlockMeters, false);
        if (by > 0) polygon = ClipSide(polygon, 1, o.y + by * kBlockMeters, true);
        if (by < result.grid.y - 1) polygon = ClipSide(polygon, 1, o.y + (by + 1) * kBlockMeters, false);
        if (polygon.size() < 3) continue;
        const std::size_t b = static_cast<std::size_t>(bx) * result.grid.y + by;
        std::vector<std::int64_t> index;
        for (const auto& p : polygon) {
          auto [it, added] = local[b].emplace(std::pair{p.x, p.y},
                                              static_cast<std::int64_t>(result.blocks[b].vertices.size()));
          if (added) result.blocks[b].vertices.push_back(p);
          index.push_back(it->second);
        }
        for (std::size_t k = 1; k + 1 < index.size(); ++k)
          result.blocks[b].triangles.push_back({index[0], index[k], index[k + 1]});
      }
  }
  return result;
}

/// The block grid and height range of the block mesh, as a data file answers them.
class BlockMeshFile : public qpcd::IDataFile {
 public:
  explicit BlockMeshFile(const BlockMesh& mesh) : mesh_(mesh) {
    zooms_.Create(2);
    zooms_[0] = zooms_[1] = mesh.grid;
  }
  bool BlockExists(int, const qpcd::BlockIndex&) const override { return true; }
  double GetDistCoeff() const override { return kBlockMeters / 128; }
  qel::TMinMax2d<int> GetMiniBlockRange() const override { return {{0, 0}, {128, 128}}; }
  int GetBlockPixelSize() const override { return 128; }
  int GetZoomsCount() const override { return 2; }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return zooms_; }
  int GetBlockLength(int, const qpcd::BlockIndex&) const override { return 1; }
  qpcd::Box3dRange GetBlockRange3d(int, const qpcd::BlockIndex&) const override { return GetXYZRange(); }
  int GetBlockID(int, const qpcd::BlockIndex& b) const override { return b.x * mesh_.grid.y + b.y; }
  const qel::Matrix4d& GetMatrix() const override { return matrix_; }
  qel::TPoint2d<double> GetBlockOrigin(int, const qpcd::BlockIndex& b) const override {
    return {mesh_.range.min.x + b.x * kBlockMeters, mesh_.range.min.y + b.y * kBlockMeters};
  }
  double GetBlockMeters(int) const override { return kBlockMeters; }
  bool HasUserStruct() const override { return false; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  const qel::ColorRamp& GetColorRamp(int) const override { return ramp_; }
  bool ShowsMarkedPoints() const override { return false; }
  const std::wstring& GetFileName() const override { return name_; }
  qpcd::Box3dRange GetXYZRange() const override {
    qpcd::Box3dRange r;
    r.min = {mesh_.range.min.x, mesh_.range.min.y, mesh_.zMin};
    r.max = {mesh_.range.max.x, mesh_.range.max.y, mesh_.zMax};
    return r;
  }
  qpcd::BlockIndex GetBlockIndex(int, const qel::TPoint2d<double>&) const override { return {0, 0}; }
  const qel::TPoint2d<double>& GetOffset() const override { return offset_; }
  int GetLevelScale(int) const override { return 1; }
  std::wstring GetOffsetDescription(std::int64_t) override { return {}; }
  std::fstream& GetStream() override { return stream_; }

 private:
  const BlockMesh& mesh_;
  qel::Array<qel::TPoint2d<int>> zooms_;
  qel::Matrix4d matrix_;
  qel::UserStruct userStruct_;
  qel::ColorRamp ramp_;
  std::wstring name_;
  qel::TPoint2d<double> offset_;
  std::fstream stream_;
};

class BlockMeshContours : public qpcd::UnsortedMeshToContours {
 public:
  BlockMeshContours(qpcd::ContourRunSettings settings, const BlockMeshFile& file, const BlockMesh& mesh)
      : UnsortedMeshToContours(std::move(settings), file, nullptr, nullptr), mesh_(mesh) {}

 protected:
  bool ExportMesh() override {
    for (const auto& block : mesh_.blocks) {
      currentBlock = block.index;
      ReceiveMesh(static_cast<std::int32_t>(block.vertices.size()), block.vertices.data(),
                  static_cast<std::int32_t>(block.triangles.size()), block.triangles.data());
    }
    return true;
  }

 private:
  const BlockMesh& mesh_;
};

void RunContours(benchmark::State& state, std::uint8_t options, const qpcd::FilterParameters& filter,
                 const char* what) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  const BlockMesh mesh = MakeBlockMesh(qel::bench::TerrainPoints(count));
  const BlockMeshFile file(mesh);
  const auto folder =
      std::filesystem::temp_directory_path() / ("qel_contour_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "terrain.qctr";
  std::vector<double> seconds;
  for (auto _ : state) {
    qpcd::ContourRunSettings settings;
    settings.outputPath = path.wstring();
    settings.scaleIndex = 2;  // 1 m and 5 m
    settings.options = options;
    settings.filter = filter;
    BlockMeshContours run(settings, file, mesh);
    const double start = qel::bench::CpuSeconds();
    if (!run.Execute()) state.SkipWithError("contour run failed");
    seconds.push_back(qel::bench::CpuSeconds() - start);
    state.SetIterationTime(seconds.back());
  }
  const qel::bench::RouteFigures figures =
      qel::bench::ReadRouteFigures(path, qel::bench::BorderTest(mesh.border));
  std::filesystem::remove_all(folder);
  std::sort(seconds.begin(), seconds.end());
  qel::bench::Figure figure{.name = std::string(what) + ", " + std::to_string(count / 1'000'000) + "M points",
                            .seconds = seconds[seconds.size() / 2],
                            .limit = count == 10'000'000 ? 1.0 : 0,
                            .note = qel::bench::Digits(figures.length / 1000, 5) + " km, " +
                                    std::to_string(figures.open) + " open, " +
                                    std::to_string(figures.strayEnds) + " ending off the border, " +
                                    qel::bench::SizeNote(figures)};
#ifdef QEL_BENCH_PEER
  figure.AgainstT(qel::bench::PeerTriangulation(qel::bench::TerrainPoints(count)).seconds);
#endif
  qel::bench::Report(state, figure);
}

void ContoursTerrain(benchmark::State& state) {
  RunContours(state, static_cast<std::uint8_t>(qpcd::ContourOption::JoinBlocks), {},
              "1 m contours of a mesh in memory");
}

// Joined and thinned: points on nearly straight stretches and within 2 cm of their neighbours' segment go,
// routes under 2 m are dropped, in each block and once more over all routes.
void ContoursTerrainFiltered(benchmark::State& state) {
  qpcd::FilterParameters filter;
  filter.flags = static_cast<std::uint32_t>(qpcd::FilterFlag::MaximumAngle) |
                 static_cast<std::uint32_t>(qpcd::FilterFlag::Distance) |
                 static_cast<std::uint32_t>(qpcd::FilterFlag::MinimumLength);
  filter.maximumAngle = 170;
  filter.distance = 0.02;
  filter.minimumLength = 2;
  RunContours(state, 1 | 2 | 4, filter, "1 m contours of a mesh in memory, thinned");
}

// Shapes whose many levels pack their routes close together, at survey coordinates: 20 x 20 points 1 m apart
// rising 0.5 m a row from 10 m with the middle one at 10,000 m, and 101 x 101 points 1 m apart under a cone
// 3,000 m high. The file's block grid follows its routes, so the file stays a small multiple of them.
Points PlaneWithSpike() {
  Points points;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j)
      points.push_back({500000.0 + i, 4000000.0 + j, i == 10 && j == 10 ? 10000 : 10 + 0.5 * j});
  return points;
}

Points Cone() {
  Points points;
  for (int i = 0; i <= 100; ++i)
    for (int j = 0; j <= 100; ++j)
      points.push_back(
          {500000.0 + i, 4000000.0 + j, std::max(0.0, 3000 * (1 - std::hypot(i - 50.0, j - 50.0) / 50))});
  return points;
}

void RunShape(benchmark::State& state, const Points& points, std::uint8_t scale, const std::string& what) {
  const BlockMesh mesh = MakeBlockMesh(points);
  const BlockMeshFile file(mesh);
  const auto folder =
      std::filesystem::temp_directory_path() / ("qel_contour_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "shape.qctr";
  double seconds = 0;
  for (auto _ : state) {
    qpcd::ContourRunSettings settings;
    settings.outputPath = path.wstring();
    settings.scaleIndex = scale;
    settings.options = static_cast<std::uint8_t>(qpcd::ContourOption::JoinBlocks);
    BlockMeshContours run(settings, file, mesh);
    const double start = qel::bench::CpuSeconds();
    if (!run.Execute()) state.SkipWithError("contour run failed");
    seconds = qel::bench::CpuSeconds() - start;
    state.SetIterationTime(seconds);
  }
  const qel::bench::RouteFigures figures = qel::bench::ReadRouteFigures(path, {});
  std::filesystem::remove_all(folder);
  qel::bench::Report(state, {.name = what, .seconds = seconds, .note = qel::bench::SizeNote(figures)});
}

void ContoursOfASpike(benchmark::State& state) {
  RunShape(state, PlaneWithSpike(), 0, "0.2 m contours of 20 x 20 points with one at 10,000 m");
}

// At interval row 2 (1 m) and 0 (0.2 m).
void ContoursOfACone(benchmark::State& state) {
  const auto row = static_cast<std::uint8_t>(state.range(0));
  RunShape(state, Cone(), row,
           qel::bench::Digits(qpcd::MinorInterval(row), 2) +
               " m contours of a cone of 101 x 101 points, 3,000 m high");
}

}  // namespace

BENCHMARK(ContoursOfASpike)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ContoursOfACone)->Arg(2)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ContoursTerrainFiltered)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ContoursTerrain)->Arg(1'000'000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ContoursTerrain)->Arg(10'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
