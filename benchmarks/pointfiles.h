#pragma once
// Point files of generated points for the benchmarks.

#include <filesystem>
#include <vector>

#include "qellibrary/geometry/point.h"

namespace qel::bench {

/// Writes the points as the extension says: LAS 1.2 at millimetre scale, or text with x, y, z columns.
/// Aborts when the file cannot be written, since no figure would mean anything then.
void WritePointFile(const std::filesystem::path& path, const std::vector<TPoint3d<double>>& points);

}  // namespace qel::bench
