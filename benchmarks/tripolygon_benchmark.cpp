// The polygon walk over two million triangles at survey coordinates, every triangle tested against a
// polygon selection, on one worker thread and on eight: the ratio of the two times is the walk's speed-up.

#include <benchmark/benchmark.h>

#include <oneapi/tbb/task_arena.h>

#include <atomic>
#include <cmath>

#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltripolygon/service/foreach/eachpolygon.h"

namespace {

constexpr int kSide = 1000;  // 1000 x 1000 cells, two triangles each
constexpr double kX = 500000.0, kY = 4000000.0;

qtrp::QtplFile& Mesh() {
  static qtrp::QtplFile* file = [] {
    auto* f = new qtrp::QtplFile;
    auto& points = f->GetData().GetPoints();
    auto& triangles = f->GetData().GetTriangles();
    points.Create(std::int64_t{kSide + 1} * (kSide + 1));
    triangles.Create(std::int64_t{2} * kSide * kSide);
    for (int y = 0; y <= kSide; ++y)
      for (int x = 0; x <= kSide; ++x)
        points[y * (kSide + 1) + x] = {kX + x, kY + y, 20 * std::sin(x / 50.0) * std::cos(y / 70.0), {}, 255};
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const int a = y * (kSide + 1) + x, b = a + 1, c = a + kSide + 1, d = c + 1;
        triangles[2 * (y * kSide + x)] = {a, b, d, 1, {}, 0};
        triangles[2 * (y * kSide + x) + 1] = {a, d, c, 1, {}, 0};
      }
    }
    f->ComputeConstants();
    return f;
  }();
  return *file;
}

/// Sums the heights of the selected triangles, as the read-only queries do.
class HeightSum : public qtrp::EachPolygon {
 public:
  using EachPolygon::EachPolygon;
  void VisitTriangle(std::int64_t, qtrp::TriPolygon&, const qtrp::TriPolygonPoint& p0,
                     const qtrp::TriPolygonPoint& p1, const qtrp::TriPolygonPoint& p2) override {
    const double z = (p0.z + p1.z + p2.z) / 3;
    benchmark::DoNotOptimize(z);
  }
};

void WalkTwoMillionTrianglesThroughAPolygon(benchmark::State& state) {
  qtrp::QtplFile& file = Mesh();
  qpcd::SelectionFlagChecker checker;
  qel::Array<qel::TPoint2d<double>> polygon(12);
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * M_PI * i / 12, r = i % 2 ? 250.0 : 480.0;
    polygon[i] = {kX + 500 + r * std::cos(a), kY + 500 + r * std::sin(a)};
  }
  checker.SelectRange(qpcd::ShapeKind::XyPolygon, polygon, 0, file, false, 0, {});
  tbb::task_arena arena(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    arena.execute([&] {
      HeightSum walk(&checker, &file, false, qtrp::kCheckInside, nullptr, qtrp::kWalkParallelTriangles);
      walk.Run();
    });
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{2} * kSide * kSide);
}
BENCHMARK(WalkTwoMillionTrianglesThroughAPolygon)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace
