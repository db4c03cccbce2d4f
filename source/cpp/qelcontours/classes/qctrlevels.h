#pragma once
// Which contour levels are minor and which are index contours, per zoom level: the one classifier behind
// drawing, crossed points, the contour walk, the point count and the geometry export.
//
// At zoom level z the intervals of the file's scale are stretched by 2^(z + zoom offset), so coarser views
// show fewer levels. A level whose height is a multiple of the stretched index interval is an index contour
// there, else a minor contour when it is a multiple of the stretched minor interval, else not shown. Each
// row keeps a level only in its coarsest zoom list, since a block drawn at zoom z draws lists z .. Z-1; a
// level may then stand in both rows (minor at a coarse zoom, index at a fine one) and is drawn in both sets.

#include <cstdint>
#include <list>
#include <vector>

namespace qpcd {
class QctrFile;
}  // namespace qpcd

namespace qpcd {

/// Row 0 minor contours, row 1 index contours; per row one list of level indices per zoom level.
struct LevelLists {
  std::vector<std::list<int>> rows[2];
  int ZoomCount() const { return static_cast<int>(rows[0].size()); }
};

/// Whether `height` is a multiple of `interval` (the quotient within 1e-9 of its rounded value).
bool IsMultipleOf(double height, double interval);

/// The level lists of `file` for a zoom offset. With every level an index contour (header byte 73), row 1
/// of every zoom holds every level and row 0 is empty.
LevelLists MakeLevelLists(const qpcd::QctrFile& file, int zoomOffset);

/// The indices of the file's index contours at zoom 0, in file order: every level when the file marks all
/// as index contours.
std::list<int> IndexLevels(const qpcd::QctrFile& file);

}  // namespace qpcd
