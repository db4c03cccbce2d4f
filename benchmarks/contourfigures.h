#pragma once
// What a contour file written by a benchmark holds, read straight from its bytes: the length of its whole
// routes, how many of them end off the mesh's border, and the file's bytes against its routes' points.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qellibrary/geometry/point.h"

namespace qel::bench {

struct RouteFigures {
  double length = 0;  ///< Of the whole routes, closing segments included.
  int open = 0;
  int strayEnds = 0;            ///< Ends of open routes off the mesh's border; 0 without a border test.
  std::uint64_t points = 0;     ///< Of the whole routes.
  std::uint64_t fileBytes = 0;  ///< Of the whole file.
};

/// "a file of 22.4 MB, 4.64 x the 4.82 MB of its routes' points".
std::string SizeNote(const RouteFigures& figures);

using Segment = std::pair<TPoint2d<double>, TPoint2d<double>>;
using BorderFunction = std::function<bool(const TPoint2d<double>&)>;

/// Whether a point lies within a micrometre of one of the border edges (kept by value).
BorderFunction BorderTest(std::vector<Segment> border);

/// The figures of the contour file at `path`; `onBorder` (may be empty) tells whether an end lies on the
/// mesh's border. A file that ends early gives the figures of the routes before.
RouteFigures ReadRouteFigures(const std::filesystem::path& path, const BorderFunction& onBorder);

}  // namespace qel::bench
