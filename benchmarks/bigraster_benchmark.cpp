// Making a pyramid from sixteen generated 4,096 x 4,096 RGB images (as many pixels as one 16,384 x 16,384
// image), the way a host does it: through MakeQrasFile. CPU time, user plus system; the peak growth of the
// resident memory must not grow with the number of images (compare 4 with 16). Beside it, when vips is
// installed, the yardstick: vips making a tiled pyramid of one 16,384 x 16,384 image on one thread, its CPU
// time as the child's user plus system time. The sixteen images are held to twice vips' time.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <qel/QelBigRaster.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>

#include "figuretable.h"
#include "platform/platform.h"
#include "qellibrary/array/array2demul.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/raster/tiffimage.h"
#include "qellibrary/text/text.h"
#include "yardstick.h"

namespace {

namespace fs = std::filesystem;

// Side of one tile in pixels; four tiles in a row give the 16,384 of the whole image.
constexpr int kSide = 4096;
// Ground size of a pixel, so a tile spans 4096 * 0.25 = 1024 units. Being a power of two, it keeps
// the extents exact and neighbouring tiles share their edges bit for bit.
constexpr double kPixel = 0.25;

// Finds the library relative to the program: a program in build/bin loads
// build/lib/libQelBigRaster.so, whatever the working directory. Returns null when loading fails;
// otherwise the caller owns the handle and closes it.
void* LoadBigRaster() {
  const fs::path program(qel::ToNarrow(qel::platform::ExecutablePath()));
  return dlopen((program.parent_path().parent_path() / "lib" / "libQelBigRaster.so").c_str(),
                RTLD_NOW | RTLD_LOCAL);
}

/// Sixteen tiles of a 4 x 4 mosaic at survey coordinates, written once per process.
const std::vector<fs::path>& Tiles() {
  // The initialiser runs on the first call only, so the tiles are written before any timed loop
  // and shared by later runs. The folder name is built again in RemoveTiles and must stay the same
  // there.
  static const std::vector<fs::path> tiles = [] {
    const fs::path dir = fs::temp_directory_path() / ("qel-bigraster-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<fs::path> paths;
    qel::Raster<QRGB> raster;
    raster.Create(qel::TPoint2d<int>{kSide, kSide});
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // The casts wrap modulo 256: x = 300 in column i = 1 gives 340, stored as 84. WholeImage
        // repeats this formula, so a change here must be made there too.
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x)
            raster(x, y) = {std::uint8_t(x + 40 * i), std::uint8_t(y + 40 * j), std::uint8_t((x ^ y) >> 4)};
        paths.push_back(dir / ("tile" + std::to_string(i) + std::to_string(j) + ".tif"));
        qel::TiffImageHeader header;
        header.width = header.height = kSide;
        header.pixelWidth = header.pixelHeight = kPixel;
        // Tile i = 1, j = 0 covers x from 501024 to 502048 and y from 4000000 to 4001024.
        header.extent = {{500000 + i * kSide * kPixel, 4000000 + j * kSide * kPixel},
                         {500000 + (i + 1) * kSide * kPixel, 4000000 + (j + 1) * kSide * kPixel}};
        const std::wstring path = qel::ToWide(paths.back().string());
        header.SaveToFile(raster, path);
        header.SaveWorldFile(path);
      }
    return paths;
  }();
  return tiles;
}

// Names the vips row and is also the peer of the sixteen-image row, so both must use this one
// constant.
constexpr const char* kVips = "vips pyramid of 16384² pixels, 1 thread";

// Callback handed to MakeQrasFile; it ignores its arguments and returns 1 every time.
std::uint32_t Continue(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return 1;
}

void MakePyramid(benchmark::State& state) {
  void* handle = LoadBigRaster();
  if (!handle) {
    state.SkipWithError("the big-raster library is not built");
    return;
  }
  auto* make = reinterpret_cast<QelBigRaster::MakeQrasFile*>(dlsym(handle, "MakeQrasFile"));
  const auto& tiles = Tiles();
  std::wstring list;
  // Takes the first tiles in the order they were written, j running fastest, so 4 images form one
  // column of the mosaic, one tile wide and four high, not a 2 x 2 square.
  for (int k = 0; k < state.range(0); ++k) list += L"\"" + qel::ToWide(tiles[k].string()) + L"\" ";
  const fs::path output = tiles[0].parent_path() / "pyramid.qras";
  double peak = 0;
  std::vector<double> seconds;
  for (auto _ : state) {
    // The level is read before the peak is reset, and both before the clock starts. Without the
    // reset, an earlier peak, such as that of writing the tiles, could pass for growth of this
    // call.
    const double before = qel::bench::ResidentMiB();
    qel::bench::ResetPeakResident();
    const double start = qel::bench::CpuSeconds();
    if (!make(list.c_str(), qel::ToWide(output.string()).c_str(), Continue, 0, nullptr, 0))
      state.SkipWithError("making failed");
    seconds.push_back(qel::bench::CpuSeconds() - start);
    state.SetIterationTime(seconds.back());
    peak = std::max(peak, qel::bench::PeakResidentMiB() - before);
  }
  // Sorted for the median below; with one iteration, index 1 / 2 = 0 is that single time.
  std::sort(seconds.begin(), seconds.end());
  const bool sixteen = state.range(0) == 16;
  qel::bench::Report(state,
                     {.name = "Pyramid of " + std::to_string(state.range(0)) + " images of 4096² pixels",
                      .seconds = seconds[seconds.size() / 2],
                      .peer = sixteen ? kVips : "",
                      .limit = sixteen ? 2.0 : 0,
                      .growthMiB = peak,
                      .note = std::to_string(fs::file_size(output) >> 20) + " MiB made"});
  // Removed only after the report has read its size.
  fs::remove(output);
  dlclose(handle);
}
BENCHMARK(MakePyramid)->Arg(4)->Arg(16)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

/// The same pixels as the sixteen tiles, as one uncompressed RGB TIFF in strips of 64 rows.
fs::path WholeImage() {
  // 16384 / 64 = 256 strips with no remainder, so all strips have the same byte count.
  constexpr int kWhole = 4 * kSide, kRows = 64, kStrips = kWhole / kRows;
  const fs::path path = Tiles()[0].parent_path() / "whole.tif";
  std::ofstream out(path, std::ios::binary);
  // Copies the bytes as they lie in memory, which agrees with the II mark below on a little-endian
  // host.
  auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  // Everything before the pixels has a fixed place: the strip offsets start at 8 + 2 + 108 + 4 =
  // 122, the byte counts at 1146, the three sample depths at 2170 and the pixels at 2176. The
  // writes below must follow this order and these sizes exactly.
  constexpr std::uint32_t kEntries = 9, kIfd = 8, kOffsets = kIfd + 2 + 12 * kEntries + 4;
  constexpr std::uint32_t kCounts = kOffsets + 4 * kStrips, kBits = kCounts + 4 * kStrips, kData = kBits + 6;
  constexpr std::uint32_t kStripBytes = kWhole * kRows * 3;
  out.write("II", 2);
  put16(42);
  put32(kIfd);
  put16(kEntries);
  // One 12-byte directory entry. A value of up to four bytes stands in the last field itself; a
  // longer one is replaced by its file offset, as for the sample depths and the two strip tables.
  // Tags must ascend, and their number must equal kEntries.
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value) {
    put16(tag), put16(type), put32(count), put32(value);
  };
  entry(256, 4, 1, kWhole);
  entry(257, 4, 1, kWhole);
  entry(258, 3, 3, kBits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, kStrips, kOffsets);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, kRows);
  entry(279, 4, kStrips, kCounts);
  // No further directory follows.
  put32(0);
  for (std::uint32_t k = 0; k < kStrips; ++k) put32(kData + k * kStripBytes);
  for (std::uint32_t k = 0; k < kStrips; ++k) put32(kStripBytes);
  put16(8), put16(8), put16(8);
  std::vector<QRGB> row(kWhole);
  for (int top = 0; top < kWhole; ++top) {
    const int y = kWhole - 1 - top;  // the tiles' row 0 is their southern edge
    // The tile and the pixel within it come from division and remainder: x = 5000 is column 904 of
    // tile 1, whose red is 904 + 40 = 944, stored as 176.
    for (int x = 0; x < kWhole; ++x)
      row[x] = {std::uint8_t(x % kSide + 40 * (x / kSide)), std::uint8_t(y % kSide + 40 * (y / kSide)),
                std::uint8_t(((x % kSide) ^ (y % kSide)) >> 4)};
    out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 3));
  }
  return path;
}

// The system adds a child's time here only once it has ended and been waited for, and the sum
// covers all such children so far. Callers therefore take a difference around std::system, which
// waits.
double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void VipsPyramid(benchmark::State& state) {
  // Probed before WholeImage, so that without vips the large input is never written. The probe's
  // own CPU time falls before the first reading in the loop.
  if (std::system("vips --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("vips is not installed");
    return;
  }
  const fs::path input = WholeImage(), output = input.parent_path() / "vips.tif";
  const std::string command = "VIPS_CONCURRENCY=1 vips tiffsave '" + input.string() + "' '" +
                              output.string() + "' --tile --pyramid --compression none";
  double seconds = 0;
  for (auto _ : state) {
    const double before = ChildCpuSeconds();
    if (std::system(command.c_str()) != 0) state.SkipWithError("vips failed");
    seconds = ChildCpuSeconds() - before;
    state.SetIterationTime(seconds);
  }
  qel::bench::Report(state, {.name = kVips, .seconds = seconds});
  fs::remove(input);
  fs::remove(output);
}
BENCHMARK(VipsPyramid)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

/// Removes the generated tiles when the benchmarks end.
struct RemoveTiles {
  ~RemoveTiles() {
    // The error_code overload keeps a failed removal from throwing out of a destructor. The path
    // is rebuilt instead of asking Tiles(), which would generate the images if no benchmark had
    // needed them.
    std::error_code error;
    fs::remove_all(fs::temp_directory_path() / ("qel-bigraster-bench-" + std::to_string(getpid())), error);
  }
} removeTiles;

}  // namespace
