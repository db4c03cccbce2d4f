#pragma once
// The yardstick of every speed figure: CGAL's CPU time for the Delaunay triangulation of the same points in
// the same run (T), and the process's own CPU time and resident memory. Built with T when CGAL's headers are
// at hand (QEL_BENCH_PEER); CGAL is used header-only and never linked into a library.

#include <vector>

#include "qellibrary/geometry/point.h"

namespace qel::bench {

/// CPU seconds of the process, user plus system.
double CpuSeconds();
/// Resident memory of the process in MiB, once the heap has handed back the pages that it keeps free, so
/// that a growth from it counts every page that the work then takes.
double ResidentMiB();
/// The peak of the resident memory since the last `ResetPeakResident` (else since the start), in MiB.
double PeakResidentMiB();
/// Starts the peak afresh from the current resident memory.
void ResetPeakResident();

struct PeerFigures {
  double seconds = 0;    ///< CPU seconds of CGAL's triangulation, its spatial sort included.
  double growthMiB = 0;  ///< Peak growth of the resident memory while it ran.
};
/// CGAL's figures for the points' x and y; zeros when the benchmarks were built without it.
PeerFigures PeerTriangulation(const std::vector<TPoint3d<double>>& points);

}  // namespace qel::bench
