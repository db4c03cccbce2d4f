// CPU time of 1 m contours of a mesh file made from the benchmark terrain: the mesh (its border triangles
// with an edge over 5 m hidden) is made outside the timing; the timing covers the whole contour run over
// every block of the file, the blocks walked and cut, the pieces joined across blocks and the contour file
// written. The row gives the contour length, which the known answer puts at 59.18 km for 1M points, the open
// routes, the file's bytes against its routes' points, and CGAL's triangulation time T of the same points
// when its headers are installed; 10M points are held to 1 T. Rows of a survey's contours at 1 m and 0.2 m
// give their file's bytes beside them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "contourfigures.h"
#include "figuretable.h"
#include "pointfiles.h"
#include "qeltrimesh/processing/contourcalculator/qtrmcontourcalculatortransformed.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"
#include "terrain.h"
#include "yardstick.h"

namespace {

/// The edges of the shown triangles that no other shown triangle shares: the mesh's border, block borders
/// excepted, where the neighbour's triangles share the cut points.
std::vector<qel::bench::Segment> MeshBorder(qtrm::TriMeshFile& file) {
  using Key = std::array<std::int64_t, 4>;
  auto key = [](qel::ConstVertexPtr from, qel::ConstVertexPtr to) {
    const qel::VertexXy a = qel::LoadXy(from), b = qel::LoadXy(to);
    return Key{std::llround(a.x * 1e6), std::llround(a.y * 1e6), std::llround(b.x * 1e6),
               std::llround(b.y * 1e6)};
  };
  std::vector<Key> edges;
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y) {
      if (!file.IsPresent({x, y})) continue;
      qtrm::TriMeshWithBlock block;
      if (!file.LoadBlock_Parts({x, y}, qtrm::kTriangleParts, block.data, &block.mesh)) std::abort();
      for (qel::TriMeshEdge* first : block.mesh.Triangles()) {
        if (!qtrm::PassesTriangleFilter(first, false)) continue;
        qel::TriMeshEdge* e = first;
        for (int k = 0; k < 3; ++k, e = e->next) edges.push_back(key(e->vertex, e->next->vertex));
      }
    }
  std::sort(edges.begin(), edges.end());
  std::vector<qel::bench::Segment> border;
  for (const Key& k : edges)
    if (!std::binary_search(edges.begin(), edges.end(), Key{k[2], k[3], k[0], k[1]}))
      border.push_back({{k[0] / 1e6, k[1] / 1e6}, {k[2] / 1e6, k[3] / 1e6}});
  return border;
}

/// A folder of its own for the run's files, removed at the end.
struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-meshcontours-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

/// Makes the mesh file `mesh` of the point file `input` outside the timing; false (the benchmark skipped)
/// when it cannot.
bool MakeMesh(benchmark::State& state, const std::filesystem::path& input, const std::wstring& mesh,
              double maxEdgeLength) {
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  const std::vector<std::wstring> inputs{input.wstring()};
  qtrm::TriMeshFileMaker maker(mesh, inputs, parameters, maxEdgeLength, progress);
  if (maker.Execute()) return true;
  state.SkipWithError("the mesh was not made");
  return false;
}

/// Times the contours of every block of `mesh` at interval row `row`, joined across blocks, written to
/// `output`: the median of the iterations' CPU seconds. `growthMiB`, when given, takes the largest peak
/// growth of the resident memory over a run.
double TimeContours(benchmark::State& state, const std::wstring& mesh, const std::filesystem::path& output,
                    std::uint8_t row, double* growthMiB = nullptr) {
  std::vector<double> seconds;
  for (auto _ : state) {
    const double before = qel::bench::ResidentMiB();
    qel::bench::ResetPeakResident();
    qtrm::TriMeshFile file;
    if (!file.Load(mesh)) {
      state.SkipWithError("the mesh cannot be opened");
      return 0;
    }
    qpcd::SelectionFlagChecker checker;
    checker.SelectAll(file, 0, qpcd::SelectValue::Inside);
    checker.SelectAll(file, 1, qpcd::SelectValue::Inside);
    qpcd::ContourRunSettings settings;
    settings.outputPath = output.wstring();
    settings.scaleIndex = row;
    settings.options = static_cast<std::uint8_t>(qpcd::ContourOption::JoinBlocks);
    qel::RangeStackCallback progress;
    const double start = qel::bench::CpuSeconds();
    qtrm::QtrmContourCalculatorTransformed run(settings, 0, 2, checker, file, progress);
    if (!run.Execute()) state.SkipWithError("contour run failed");
    seconds.push_back(qel::bench::CpuSeconds() - start);
    state.SetIterationTime(seconds.back());
    if (growthMiB) *growthMiB = std::max(*growthMiB, qel::bench::PeakResidentMiB() - before);
  }
  if (seconds.empty()) return 0;
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

void MeshContoursTerrain(benchmark::State& state) {
  const auto count = static_cast<std::uint64_t>(state.range(0));
  const Folder folder;
  const std::vector<qel::TPoint3d<double>> points = qel::bench::TerrainPoints(count);
  qel::bench::WritePointFile(folder.path / "terrain.las", points);
  const std::wstring mesh = (folder.path / "terrain.qtm").wstring();
  if (!MakeMesh(state, folder.path / "terrain.las", mesh, 5.0)) return;
  const std::filesystem::path output = folder.path / "terrain.qctr";
  const double median = TimeContours(state, mesh, output, 2);  // 1 m and 5 m
  // The border test keeps every edge of the mesh: affordable up to a few million triangles.
  qel::bench::BorderFunction onBorder;
  if (count <= 1'000'000) {
    qtrm::TriMeshFile file;
    if (file.Load(mesh)) onBorder = qel::bench::BorderTest(MeshBorder(file));
  }
  const qel::bench::RouteFigures figures = qel::bench::ReadRouteFigures(output, onBorder);
  std::string note =
      qel::bench::Digits(figures.length / 1000, 5) + " km, " + std::to_string(figures.open) + " open";
  if (onBorder) note += ", " + std::to_string(figures.strayEnds) + " ending off the border";
  note += ", " + qel::bench::SizeNote(figures);
  qel::bench::Figure figure{
      .name = "1 m contours of a mesh file, " + std::to_string(count / 1'000'000) + "M points",
      .seconds = median,
      .limit = count == 10'000'000 ? 1.0 : 0,
      .note = note};
#ifdef QEL_BENCH_PEER
  figure.AgainstT(qel::bench::PeerTriangulation(points).seconds);
#endif
  qel::bench::Report(state, figure);
}

// The contours of a survey, the sample file autzen_trim.las (from the folder that QEL_SHARED names), at
// interval row 2 (1 m) and 0 (0.2 m): the whole run over a mesh file made from it outside the timing.
void MeshContoursSurvey(benchmark::State& state) {
  const char* shared = std::getenv("QEL_SHARED");
  const std::filesystem::path las =
      shared ? std::filesystem::path(shared) / "data/las/autzen_trim.las" : std::filesystem::path();
  if (las.empty() || !std::filesystem::exists(las)) {
    state.SkipWithError("the sample files are not at hand (QEL_SHARED)");
    return;
  }
  const auto row = static_cast<std::uint8_t>(state.range(0));
  const Folder folder;
  const std::wstring mesh = (folder.path / "survey.qtm").wstring();
  if (!MakeMesh(state, las, mesh, DBL_MAX)) return;
  const std::filesystem::path output = folder.path / "survey.qctr";
  const double seconds = TimeContours(state, mesh, output, row);
  const qel::bench::RouteFigures figures = qel::bench::ReadRouteFigures(output, {});
  qel::bench::Report(state, {.name = qel::bench::Digits(qpcd::MinorInterval(row), 2) +
                                     " m contours of a survey (autzen_trim.las)",
                             .seconds = seconds,
                             .note = qel::bench::SizeNote(figures)});
}

// 20 x 20 points 1 m apart (where a millimetre LAS file holds them), rising 0.5 m a row from 10 m, the middle
// one raised to give 10^4, 10^5 or 10^6 levels of 0.2 m: the peak memory of the whole run for each level, on
// which the budget of a level list rests.
void MeshContoursSpike(benchmark::State& state) {
  const auto count = static_cast<double>(state.range(0));
  const Folder folder;
  std::vector<qel::TPoint3d<double>> points;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j)
      points.push_back({1000.0 + i, 2000.0 + j, i == 10 && j == 10 ? 10 + 0.2 * count : 10 + 0.5 * j});
  qel::bench::WritePointFile(folder.path / "spike.las", points);
  const std::wstring mesh = (folder.path / "spike.qtm").wstring();
  if (!MakeMesh(state, folder.path / "spike.las", mesh, DBL_MAX)) return;
  const std::filesystem::path output = folder.path / "spike.qctr";
  double growth = 0;
  const double seconds = TimeContours(state, mesh, output, 0, &growth);
  qel::bench::Report(
      state,
      {.name = "0.2 m contours of 20 x 20 points, one " + qel::bench::Digits(0.2 * count, 3) + " m high",
       .seconds = seconds,
       .growthMiB = growth,
       .note = qel::bench::Digits(growth * 1048576 / count, 3) + " bytes a level, " +
               std::to_string(std::filesystem::file_size(output) >> 20) + " MiB of file"});
}

}  // namespace

BENCHMARK(MeshContoursSpike)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MeshContoursSurvey)->Arg(2)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MeshContoursTerrain)->Arg(1'000'000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MeshContoursTerrain)
    ->Arg(10'000'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
