#pragma once
// Inputs that the demo makes itself when it is given no point files.

#include <filesystem>

namespace demo {

/// A rectangle in plane coordinates.
struct Extent {
  double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

/// The generated terrain: 500 m x 500 m of rolling ground with small ridges, at survey coordinates
/// (easting 500,000 m, northing 4,000,000 m), sampled every half metre with a little jitter.
Extent TerrainExtent();
/// Writes the terrain's points as text, one "easting,northing,height" line each, in millimetres.
bool WriteTerrainText(const std::filesystem::path& path);

/// Writes a georeferenced image covering `extent` (about `pixels` wide): an 8-bit RGB TIFF with a ".tfw"
/// world file beside it, showing a coloured map sheet with grid lines.
bool WriteMapImage(const std::filesystem::path& path, const Extent& extent, int pixels);

/// Writes a tri-polygon file over `extent`: a dome of 40 x 40 cells, its points coloured from green at the
/// foot to white at the top, with a ring of triangles in a colour of their own. The library never makes
/// these files; the layout is 39 header bytes, then 28 bytes a point and 17 bytes a triangle.
bool WriteTriPolygonFile(const std::filesystem::path& path, const Extent& extent, double baseHeight);

}  // namespace demo
