// Classifying every block of a large point-cloud block file against a concave polygon, and testing points
// of the selected blocks against it, at survey coordinates. Each row is Google benchmark's CPU time per
// iteration.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "figuretable.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

namespace {

using P2 = qel::TPoint2d<double>;

/// 1000 x 1000 detail blocks of 128 m at (500000, 4000000), every block present, heights 0 to 50.
class LargeFile : public qpcd::QpcdFile {
 public:
  LargeFile() {
    header_.second.SetDefaults();
    // The extent is 10 m short of 128,000 m: 127,990 / 128 is about 999.9, which needs 1000 blocks
    // a side and does not touch a 1001st.
    qpcd::CalculateHeaders(*this, {{500000, 4000000}, {500000 + 127990, 4000000 + 127990}}, 1.0, {}, {});
    // The headers are filled by hand and no file is loaded, so this object serves block queries
    // but has no points to read.
    blocks_.ForEach([](int, qpcd::BlockIndex, qpcd::BlockHeader& h) {
      h.dataPos = 1;
      h.length = 1;
      h.heightRangeMin = 0;
      h.heightRangeMax = 50;
    });
    // Comes after the loop, so that it sees the filled headers.
    DeriveValues();
  }
};

const LargeFile& File() {
  static const LargeFile file;
  return file;
}

// Corners alternate between 60 km (even) and 25 km (odd) around the middle of the 128 km square,
// which makes the outline concave. The count must be even, or the last and first corners would
// both be outer ones. Corner 0 lies at x = 624,000, still inside the square's edge at 628,000.
qel::Array<P2> Star(int corners) {
  qel::Array<P2> polygon(corners);
  for (int i = 0; i < corners; ++i) {
    const double a = 2 * M_PI * i / corners;
    const double r = (i % 2 ? 25000.0 : 60000.0);
    polygon[i] = {564000 + r * std::cos(a), 4064000 + r * std::sin(a)};
  }
  return polygon;
}

void ClassifyBlocksOfConcavePolygon(benchmark::State& state) {
  const LargeFile& file = File();
  const qel::Array<P2> polygon = Star(static_cast<int>(state.range(0)));
  qpcd::SelectionFlagChecker s;
  for (auto _ : state) {
    s.SelectRange(qpcd::ShapeKind::XyPolygon, polygon, 0, file, false, 0, {});
    benchmark::DoNotOptimize(s.selectedRanges[0]);
  }
  // Blocks of all zoom levels count as items, which is why the total exceeds the million detail
  // blocks.
  std::int64_t blocks = 0;
  for (int l = 0; l < file.GetZoomsCount(); ++l)
    blocks += std::int64_t{file.GetZoomSizes()[l].x} * file.GetZoomSizes()[l].y;
  state.SetItemsProcessed(state.iterations() * blocks);
  qel::bench::Report(state,
                     {.name = "1.33M blocks against a " + std::to_string(state.range(0)) + "-corner star"});
}
BENCHMARK(ClassifyBlocksOfConcavePolygon)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void TestPointsOfSelectedBlocks(benchmark::State& state) {
  const LargeFile& file = File();
  qpcd::SelectionFlagChecker s;
  // The selection is made once before the loop, so its cost stays out of the timing.
  s.SelectRange(qpcd::ShapeKind::XyPolygon, Star(64), 0, file, false, 0, {});
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> u(0, 128000);
  std::vector<qpcd::ColoredPoint> points(1000000);
  for (auto& p : points) {
    p.x = 500000 + u(random);
    p.y = 4000000 + u(random);
    p.flags = 0xC0;
  }
  for (auto _ : state) {
    std::int64_t accepted = 0;
    for (const auto& p : points) {
      // The cheap block test comes first and drops points of unselected blocks. CheckPoint
      // receives just the point, so the current block has to be set before it.
      const qpcd::BlockIndex b = file.GetBlockIndex(0, {p.x, p.y});
      if (!s.IsBlockSelected(0, b)) continue;
      s.SetCurrentBlock(0, b);
      accepted += s.CheckPoint(p) ? 1 : 0;
    }
    benchmark::DoNotOptimize(accepted);
  }
  // Points dropped by the block test count as processed too.
  state.SetItemsProcessed(state.iterations() * std::int64_t(points.size()));
  qel::bench::Report(state, {.name = "1M points against a polygon through their blocks"});
}
BENCHMARK(TestPointsOfSelectedBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
