#pragma once
// The yardstick of every speed figure: CGAL's CPU time for the Delaunay triangulation of the same points in
// the same run (T), and the process's own CPU time and resident memory. Built with T when CGAL's headers are
// at hand (QEL_BENCH_PEER); CGAL is used header-only and never linked into a library.

#include <vector>

#include "qellibrary/geometry/point.h"

namespace qel::bench {

/// CPU seconds of the process, user plus system.
double CpuSeconds();
/// Resident memory of the process in MiB.
double ResidentMiB();

struct PeerFigures {
  double seconds = 0;    ///< CPU seconds of CGAL's triangulation, its spatial sort included.
  double growthMiB = 0;  ///< Growth of the resident memory while it ran.
};
/// CGAL's figures for the points' x and y; zeros when the benchmarks were built without it.
PeerFigures PeerTriangulation(const std::vector<TPoint3d<double>>& points);

}  // namespace qel::bench
