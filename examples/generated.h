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

}  // namespace demo
