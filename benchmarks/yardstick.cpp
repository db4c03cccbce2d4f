/*
 * Reads the process's CPU clock and Linux's /proc memory counters, and uses them to time one CGAL
 * triangulation and take its peak growth over a baseline read just before.
 */
#include "yardstick.h"

#include <malloc.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#ifdef QEL_BENCH_PEER
#define CGAL_DISABLE_GMP 1  // the header-only exact numbers: nothing to link
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#endif

namespace qel::bench {

// Sums the CPU time of all threads, so parallel work can exceed the elapsed time.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

double ResidentMiB() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long total = 0, resident = 0;
  statm >> total >> resident;
  // statm counts pages: 2560 pages of 4096 bytes give 10 MiB.
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double PeakResidentMiB() {
  std::ifstream status("/proc/self/status");
  // Parsing starts after the six-character label and stops at the unit, so 20480 kB gives 20;
  // without such a line the result is 0.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // in kB
  return 0;
}

// The temporary stream closes, and so flushes, within this statement; the peak restarts before the
// caller goes on.
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

PeerFigures PeerTriangulation([[maybe_unused]] const std::vector<TPoint3d<double>>& points) {
  PeerFigures figures;
#ifdef QEL_BENCH_PEER
  using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
  std::vector<Kernel::Point_2> peer;
  peer.reserve(points.size());
  // Copied before the baseline and the clock start, so the conversion counts in neither figure.
  for (const auto& p : points) peer.emplace_back(p.x, p.y);
  const double before = ResidentMiB();
  ResetPeakResident();
  const double start = CpuSeconds();
  const CGAL::Delaunay_triangulation_2<Kernel> mesh(peer.begin(), peer.end());
  figures.seconds = CpuSeconds() - start;
  figures.growthMiB = PeakResidentMiB() - before;
  benchmark::DoNotOptimize(mesh.number_of_faces());
#endif
  return figures;
}

}  // namespace qel::bench
