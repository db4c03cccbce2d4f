// The contour-file library as a host uses it: making a file of 400 rings of 0.5 m spacing (two million
// points at survey coordinates) through the maker exports, opening it, walking every contour of the whole
// selection, counting the points of zoom level 0 and crossing it with a profile. Each row is Google
// benchmark's CPU time per iteration.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <qel/QelContours.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "figuretable.h"
#include "platform/platform.h"
#include "qellibrary/text/text.h"

namespace {

namespace fs = std::filesystem;

constexpr double kCx = 500000, kCy = 4000000;
constexpr int kRings = 400;
// 400 rings of 5000 points make the two million.
constexpr int kPointsPerRing = 5000;

// Holds the library open until the program ends. The handle is null when loading fails, so both
// benchmarks test it before calling Get.
struct Library {
  void* handle = [] {
    const fs::path program(qel::ToNarrow(qel::platform::ExecutablePath()));
    return dlopen((program.parent_path().parent_path() / "lib" / "libQelContours.so").c_str(),
                  RTLD_NOW | RTLD_LOCAL);
  }();
  template <class Export>
  Export* Get(const char* name) const {
    // The cast is unchecked: Export must be the function type that belongs to the name.
    return reinterpret_cast<Export*>(dlsym(handle, name));
  }
};

const Library& Lib() {
  static const Library library;
  return library;
}

/// The benchmarks' folder, removed with what it holds when the program ends.
struct BenchFolder {
  // The process id keeps runs at the same time out of each other's folders.
  fs::path path = fs::temp_directory_path() / ("qel-contours-bench-" + std::to_string(getpid()));
  BenchFolder() { fs::create_directories(path); }
  // A copy's destructor would remove the folder while the original still uses it.
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;
  ~BenchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& Folder() {
  static const BenchFolder folder;
  return folder.path;
}

/// Ring k at height 100 + k / 2, a wavy circle of radius 20 + 2 k.
bool MakeFile(const fs::path& file) {
  const Library& lib = Lib();
  std::vector<double> levels;
  // The position in this list is the level number that AddRoute gets below: ring 10 belongs to
  // level 10, at height 105.
  for (int k = 0; k < kRings; ++k) levels.push_back(100 + k * 0.5);
  const std::wstring path = qel::ToWide(file.string());
  // The maker calls carry no handle, so the routes added and the finalising below refer to the
  // file begun here. All levels must be known at this point.
  if (!lib.Get<QelContours::MakeQctr_Initialize>("MakeQctr_Initialize")(path.c_str(), levels.data(), kRings,
                                                                        nullptr, nullptr))
    return false;
  auto* add = lib.Get<QelContours::MakeQctr_AddRoute>("MakeQctr_AddRoute");
  std::vector<QelContours::Point2d> ring(kPointsPerRing);
  for (int k = 0; k < kRings; ++k) {
    for (int i = 0; i < kPointsPerRing; ++i) {
      // The wave of 0.5 is small against the step of 2 between radii, so neighbouring rings stay
      // at least 1 apart and never cross. The angle stops one step short of the full turn, so the
      // first point is not repeated at the end.
      const double a = 2 * M_PI * i / kPointsPerRing, r = 20 + 2.0 * k + 0.5 * std::sin(7 * a);
      ring[static_cast<std::size_t>(i)] = {kCx + r * std::cos(a), kCy + r * std::sin(a)};
    }
    if (!add(ring.data(), kPointsPerRing, static_cast<std::uint32_t>(k), 1)) return false;
  }
  return lib.Get<QelContours::MakeQctr_Finalize>("MakeQctr_Finalize")(nullptr);
}

const fs::path& MadeFile() {
  // Made on the first call and reused; the caller asks for it before its loop, which keeps the
  // making out of the timing.
  static const fs::path file = [] {
    const fs::path f = Folder() / "rings.qctr";
    MakeFile(f);
    return f;
  }();
  return file;
}

void BM_MakeContourFile(benchmark::State& state) {
  if (!Lib().handle) return state.SkipWithError("libQelContours.so not found");
  // Writes under another name than MadeFile, whose file the other benchmark reads.
  for (auto _ : state)
    if (!MakeFile(Folder() / "made.qctr")) return state.SkipWithError("making failed");
  qel::bench::Report(state, {.name = "Contour file of 400 rings, 2M points, made through the exports"});
}
BENCHMARK(BM_MakeContourFile)->Unit(benchmark::kMillisecond)->Iterations(1);

// The callback has no parameter for a caller's context, so its tally lives outside the function.
std::uint64_t delivered = 0;
void Count(const QelContours::Point2d*, std::int32_t count, std::int32_t) {
  delivered += std::uint64_t(count);
}

void BM_OpenWalkCountCross(benchmark::State& state) {
  const Library& lib = Lib();
  // Must come before MadeFile, which calls the exports through this handle.
  if (!lib.handle) return state.SkipWithError("libQelContours.so not found");
  const std::wstring path = qel::ToWide(MadeFile().string());
  std::vector<std::int32_t> levels;
  for (int k = 0; k < kRings; ++k) levels.push_back(k);
  // Both ends lie outside the largest ring, of radius about 818. The line passes some 23.5 from
  // the centre, so it misses the rings of radius 20 and 22 and cuts those from radius 26 on at
  // both sides.
  const double profile[4] = {kCx - 900, kCy - 300, kCx + 900, kCy + 350};
  for (auto _ : state) {
    // Opening yields an id, with 0xFFFFFFFF for failure; the test below stops there before the id
    // is used. The walk, the count and the crossing take no id and work on the file selected here.
    const std::uint32_t id = lib.Get<QelContours::OpenQctrFile>("OpenQctrFile")(path.c_str());
    if (id == 0xFFFFFFFF || !lib.Get<QelContours::SelectQctrFile>("SelectQctrFile")(id) ||
        !lib.Get<QelContours::SetSelection>("SetSelection")(0, nullptr, 0, 0))
      return state.SkipWithError("opening failed");
    // Reset in each iteration, or the tally would add up over all of them.
    delivered = 0;
    if (!lib.Get<QelContours::GetContours>("GetContours")(levels.data(), kRings, 2, Count, nullptr))
      return state.SkipWithError("the walk failed");
    const std::uint64_t counted =
        lib.Get<QelContours::CalculatePointCountInLevel>("CalculatePointCountInLevel")(0);
    std::uint64_t address = 0;
    std::uint32_t crossings = 0;
    if (!lib.Get<QelContours::CalculateCrossedPoints>("CalculateCrossedPoints")(profile, &address, &crossings,
                                                                                nullptr))
      return state.SkipWithError("crossing failed");
    // Closed in each iteration, so that the next one opens the file afresh and open files do not
    // pile up.
    lib.Get<QelContours::CloseQctrFile>("CloseQctrFile")(static_cast<std::int32_t>(id));
    qel::bench::Report(state,
                       {.name = "Contour file of 2M points opened, walked, counted and crossed",
                        .note = std::to_string(delivered) + " points walked, " + std::to_string(counted) +
                                " counted, " + std::to_string(crossings) + " crossings"});
  }
}
BENCHMARK(BM_OpenWalkCountCross)->Unit(benchmark::kMillisecond);

}  // namespace
