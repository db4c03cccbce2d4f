#pragma once
// The benchmark terrain and the orders in which benchmarks feed points.
//
// The terrain: z = 20 sin(x / 50) cos(y / 70) + 0.02 x metres, sampled at uniformly random positions, 4 per
// square metre, on a square that starts at the origin, every coordinate rounded to whole millimetres. The
// positions come from PCG64 seeded through the SeedSequence mixing of NumPy's generator, so that the points
// are the very points that the peers are timed on; a few positions repeat in large clouds, as in real scans.

#include <cstdint>
#include <vector>

#include "qellibrary/geometry/point.h"

namespace qel::bench {

/// The terrain's `count` points in metres, in the order generated (no spatial order).
std::vector<TPoint3d<double>> TerrainPoints(std::uint64_t count, std::uint32_t seed = 1);

/// A square grid of at least `count` points, 0.5 m apart, on the terrain's surface, in row order.
std::vector<TPoint3d<double>> GridPoints(std::uint64_t count);

/// Reorders the points along a Hilbert curve over their bounding box (65,536 cells a side), the spatial
/// order in which an incremental triangulation walks least.
void SortAlongHilbertCurve(std::vector<TPoint3d<double>>& points);

}  // namespace qel::bench
