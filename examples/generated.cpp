/*
 * Computes sample inputs from formulas and writes them to disk: terrain points as text, a map
 * image with its world file, and a binary dome of triangles. The terrain is the same on each run,
 * because its irregularity comes from a hash and not from a random generator. The image and the
 * dome are laid over an extent that the caller passes in. The three writers return false when
 * their output cannot be written.
 */
#include "generated.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace demo {
namespace {

constexpr double kEasting = 500000, kNorthing = 4000000;
constexpr double kSide = 500, kSpacing = 0.5;

/// Height in metres at (u, v) metres from the south-west corner.
double TerrainHeight(double u, double v) {
  return 40 + 10 * std::sin(u / 50) * std::cos(v / 65) + 0.03 * u + 1.2 * std::sin(u / 9) * std::sin(v / 11) +
         6 * std::exp(-((u - 250) * (u - 250) + (v - 120) * (v - 120)) / 800);
}

/// A repeatable offset in [-0.5, 0.5) for grid node (i, j), so that the points are not a perfect grid.
double Jitter(std::uint32_t i, std::uint32_t j, std::uint32_t salt) {
  // Unsigned arithmetic wraps, so large products are well defined. The salt gives a node
  // independent offsets for its two axes.
  std::uint32_t h = i * 73856093u ^ j * 19349663u ^ salt * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The low 16 bits become the fraction: 0 gives -0.5, 32768 gives 0 and 65535 just under 0.5.
  return (h & 0xFFFF) / 65536.0 - 0.5;
}

void AppendNumber(std::string& line, double value) {
  char text[32];
  // to_chars ignores the locale, so the decimal mark is a point and cannot be mistaken for the
  // comma between fields. It writes no terminating null, hence the append up to its end pointer.
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
  line.append(text, end);
}

}  // namespace

Extent TerrainExtent() { return {kEasting, kNorthing, kEasting + kSide, kNorthing + kSide}; }

bool WriteTerrainText(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  // 500 / 0.5 gives 1000 nodes a side, a million points in all.
  const auto nodes = static_cast<std::uint32_t>(kSide / kSpacing);
  std::string lines;
  for (std::uint32_t j = 0; j < nodes; ++j) {
    for (std::uint32_t i = 0; i < nodes; ++i) {
      // The offset is at most 0.3 of the spacing either way, so a point keeps within 0.2 to 0.8 of
      // its own cell: for i = 0, u lies between 0.1 and 0.4 m. Neighbours therefore never coincide
      // or change order.
      const double u = (i + 0.5 + 0.6 * Jitter(i, j, 1)) * kSpacing;
      const double v = (j + 0.5 + 0.6 * Jitter(i, j, 2)) * kSpacing;
      AppendNumber(lines, kEasting + u);
      lines += ',';
      AppendNumber(lines, kNorthing + v);
      lines += ',';
      AppendNumber(lines, TerrainHeight(u, v));
      lines += '\n';
    }
    // Written row by row, so that memory holds a thousand lines and not a million.
    out << lines;
    lines.clear();
  }
  // Closing flushes the last buffered bytes, so the test after it also sees a late write error. A
  // failed open shows there too.
  out.close();
  return !out.fail();
}

bool WriteMapImage(const std::filesystem::path& path, const Extent& extent, int pixels) {
  // Points on one line or at one place still get a sheet: a pixel across where the ground has no width, and
  // a sheet of one unit where it has none either way.
  const double longer = std::max(extent.maxX - extent.minX, extent.maxY - extent.minY);
  const double pixelSize = (longer > 0 ? longer : 1.0) / pixels;
  // Zero pixels give an infinite size and a negative count a negative one; both must be refused
  // before the size is used as a divisor and the result is cast to unsigned.
  if (!(pixelSize > 0) || !std::isfinite(pixelSize)) return false;
  const auto side = [&](double length) {
    // A 500 x 200 extent at 1000 pixels has pixels of 0.5 and an image of 1000 x 400. Part of a
    // pixel is rounded up, so the image may reach slightly past the extent.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::ceil(length / pixelSize)));
  };
  const std::uint32_t width = side(extent.maxX - extent.minX), height = side(extent.maxY - extent.minY);
  const double cell = pixelSize * pixels / 8;  // eight grid cells across the longer side

  // The deleter closes the file on the early returns below as well.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "w"), TIFFClose);
  if (!tiff) return false;
  TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  for (std::uint32_t y = 0; y < height; ++y) {  // the top row first, northernmost
    // Distance of the row's centre from the image's south edge: with 400 rows of 0.5, row 0 is at
    // 199.75.
    const double north = (height - y - 0.5) * pixelSize;
    for (std::uint32_t x = 0; x < width; ++x) {
      const double east = (x + 0.5) * pixelSize;
      const double fx = east / cell - std::floor(east / cell), fy = north / cell - std::floor(north / cell);
      // The smallest of the four fractions is the distance to the nearest grid line, in cells.
      // Multiplied by the cell size it is in ground units, so with pixels of 0.5 a centre less
      // than 0.75 from a line is painted as line.
      const bool line = std::min({fx, 1 - fx, fy, 1 - fy}) * cell < 1.5 * pixelSize;
      // An odd sum of column and row number picks alternate cells, as on a chessboard.
      const bool dark = (static_cast<int>(east / cell) + static_cast<int>(north / cell)) % 2 == 1;
      std::uint8_t* p = &row[std::size_t{x} * 3];
      // Red rises eastward from 150 towards 230, and blue does the same northward. A dark cell
      // takes off 25, so the values stay within a byte.
      p[0] = line ? 90 : static_cast<std::uint8_t>(150 + 80 * east / (width * pixelSize) - (dark ? 25 : 0));
      p[1] = line ? 60 : static_cast<std::uint8_t>(200 - (dark ? 25 : 0));
      p[2] = line ? 40 : static_cast<std::uint8_t>(150 + 80 * north / (height * pixelSize) - (dark ? 25 : 0));
    }
    if (TIFFWriteScanline(tiff.get(), row.data(), y, 0) < 0) return false;
  }
  // Flushed explicitly because TIFFClose returns no result that could report a failed write.
  if (!TIFFFlush(tiff.get())) return false;
  tiff.reset();

  // The world file: pixel size, no rotation, and the image's west and north edges.
  std::filesystem::path world = path;
  std::ofstream out(world.replace_extension(".tfw"));
  // Seventeen digits bring a double back exactly; the default six would turn 4000123 into
  // 4.00012e+06.
  out.precision(17);
  out << pixelSize << "\n0\n0\n"
      << -pixelSize << '\n'
      << extent.minX << '\n'
      << extent.minY + height * pixelSize << '\n';
  out.close();
  return !out.fail();
}

namespace {

// Copies the value's bytes in the machine's own order, without padding between fields. The
// argument's type sets the field's width, so callers must pass exactly the type that the layout
// has.
template <class T>
void Append(std::string& bytes, T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  bytes.append(raw, sizeof(T));
}

}  // namespace

bool WriteTriPolygonFile(const std::filesystem::path& path, const Extent& extent, double baseHeight) {
  constexpr int kCells = 40;
  // 41 x 41 = 1681 points enclose 40 x 40 cells, which are split into 3200 triangles.
  constexpr std::uint32_t kPoints = (kCells + 1) * (kCells + 1), kTriangles = 2 * kCells * kCells;
  std::string bytes = "QEL Triangle Polygons File";
  // The text's 26 characters and this null make 27 bytes; the three 4-byte numbers after it
  // complete the 39-byte header.
  bytes.push_back('\0');
  Append(bytes, std::int32_t{0});  // version
  Append(bytes, kPoints);
  Append(bytes, kTriangles);
  const double cx = (extent.minX + extent.maxX) / 2, cy = (extent.minY + extent.maxY) / 2;
  const double radius = std::min(extent.maxX - extent.minX, extent.maxY - extent.minY) / 2;
  for (int j = 0; j <= kCells; ++j)
    for (int i = 0; i <= kCells; ++i) {
      const double x = extent.minX + (extent.maxX - extent.minX) * i / kCells;
      const double y = extent.minY + (extent.maxY - extent.minY) * j / kCells;
      const double r = std::hypot(x - cx, y - cy) / radius;
      // A paraboloid: 1 at the centre, 0.75 at half the radius, and held at 0 beyond the radius,
      // so the corners stay flat at baseHeight.
      const double rise = std::max(0.0, 1 - r * r);
      Append(bytes, x), Append(bytes, y), Append(bytes, baseHeight + 0.4 * radius * rise);
      // Stored blue, green, red: green at the foot, white at the top.
      const auto channel = [&](double foot) { return static_cast<std::uint8_t>(foot + (255 - foot) * rise); };
      Append(bytes, channel(60)), Append(bytes, channel(150)), Append(bytes, channel(50));
      Append(bytes, std::uint8_t{0});  // flags
    }
  for (int j = 0; j < kCells; ++j)
    for (int i = 0; i < kCells; ++i) {
      // Point indices follow the order of the loop above, row by row: the first cell has a = 0, b
      // = 1, c = 41, d = 42. Changing either loop's order would break the triangles. Both halves
      // share the diagonal a-d and run counter-clockwise seen from above.
      const std::int32_t a = j * (kCells + 1) + i, b = a + 1, c = a + kCells + 1, d = c + 1;
      // Measured in cells from the grid's centre, where 20 cells count as 1. The ring thus takes
      // cells whose centres are between 11 and 12.4 cells out.
      const double r = std::hypot(i + 0.5 - kCells / 2.0, j + 0.5 - kCells / 2.0) / (kCells / 2.0);
      const bool ring = r > 0.55 && r < 0.62;
      const std::array<std::array<std::int32_t, 3>, 2> halves{{{a, b, d}, {a, d, c}}};
      for (const auto& t : halves) {
        Append(bytes, t[0]), Append(bytes, t[1]), Append(bytes, t[2]);
        Append(bytes, static_cast<std::uint8_t>(ring ? 0 : 1));  // 0: drawn in its own colour
        Append(bytes, std::uint8_t{40}), Append(bytes, std::uint8_t{40}), Append(bytes, std::uint8_t{200});
        Append(bytes, std::uint8_t{0});  // shown
      }
    }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings a write error to light before the stream's state is returned.
  return static_cast<bool>(out.flush());
}

}  // namespace demo
