#pragma once
// qpcd::IDataFile: what every block walk, loader, view layer, selection, exporter and query may ask of a
// block-organised data file, whatever the file holds. Level 0 is the detail level; levels 1..L-1 are grids
// of P x P cells. All levels share the detail grid's origin, and block (x, y) of level l covers the detail
// blocks x s .. x s + s - 1 by y s .. y s + s - 1 with s = GetLevelScale(l).
//
// Only BlockExists checks its arguments: every other per-block or per-level operation requires a level in
// 0..L-1 and a block inside that level's grid (callers ask BlockExists or walk GetZoomSizes first). A file
// type without levels or blocks answers as one level holding one block.
//
// Header-only, so that every library can implement it without linking the point-cloud layer.

#include <cstdint>
#include <fstream>
#include <string>

#include "qellibrary/array/array.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/userstruct/userstruct.h"

namespace qpcd {

using BlockIndex = qel::TPoint2d<int>;
using Box3dRange = qel::TMinMax<qel::TPoint3d<double>>;

class IDataFile {
 public:
  virtual ~IDataFile() = default;

  /// False unless the level and block lie in the grid and the block holds data.
  virtual bool BlockExists(int level, const BlockIndex& block) const = 0;
  /// Edge of one cell at levels 0 and 1, in coordinate units.
  virtual double GetDistCoeff() const = 0;
  /// (0, 0) to (2^k, 2^k), k the level clamped to 0..31.
  virtual qel::TMinMax2d<int> GetMiniBlockRange(int level) const {
    int k = level < 0 ? 0 : (level > 31 ? 31 : level);
    const int side = k >= 31 ? 0x7fffffff : (1 << k);
    return {{0, 0}, {side, side}};
  }
  /// The cells of one block, (0, 0) to (P, P), maximum exclusive.
  virtual qel::TMinMax2d<int> GetMiniBlockRange() const = 0;
  virtual int GetBlockPixelSize() const = 0;
  /// Levels, the detail level included.
  virtual int GetZoomsCount() const = 0;
  /// (nx, ny) of every level.
  virtual const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const = 0;
  /// Points of a detail block; for a zoom block only whether it is above 0 matters.
  virtual int GetBlockLength(int level, const BlockIndex& block) const = 0;
  /// XY footprint: GetBlockOrigin to GetBlockOrigin + GetBlockMeters on both axes.
  virtual qel::TMinMax2d<double> GetBlockRange(int level, const BlockIndex& block) const {
    const qel::TPoint2d<double> o = GetBlockOrigin(level, block);
    const double m = GetBlockMeters(level);
    return {o, {o.x + m, o.y + m}};
  }
  /// The footprint with the block's height range.
  virtual Box3dRange GetBlockRange3d(int level, const BlockIndex& block) const = 0;
  virtual int GetBlockID(int level, const BlockIndex& block) const = 0;
  /// The middle of GetBlockRange3d.
  virtual qel::TPoint3d<double> GetBlockCenter(int level, const BlockIndex& block) const {
    const Box3dRange r = GetBlockRange3d(level, block);
    return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2, (r.min.z + r.max.z) / 2};
  }
  /// The file's transform.
  virtual const qel::Matrix4d& GetMatrix() const = 0;
  virtual qel::TPoint2d<double> GetBlockOrigin(int level, const BlockIndex& block) const = 0;
  virtual double GetBlockMeters(int level) const = 0;
  /// True when points carry user-struct records (record size above 0).
  virtual bool HasUserStruct() const = 0;
  virtual const qel::UserStruct& GetUserStruct() const = 0;
  /// Field -1: the height ramp; -2: the fixed ramp over 0..90; 0 and above: the user-struct field's ramp.
  virtual const qel::ColorRamp& GetColorRamp(int field) const = 0;
  /// When true, the block conversion gives marked points the marked colour.
  virtual bool ShowsMarkedPoints() const = 0;
  virtual const std::wstring& GetFileName() const = 0;
  virtual Box3dRange GetXYZRange() const = 0;
  /// The block whose half-open footprint holds the position; not clamped (test it with BlockExists).
  virtual BlockIndex GetBlockIndex(int level, const qel::TPoint2d<double>& position) const = 0;
  /// Half of what the detail grid exceeds the XY range by.
  virtual const qel::TPoint2d<double>& GetOffset() const = 0;
  virtual int GetLevelScale(int level) const = 0;
  /// One line naming the part and field of the file that holds the byte.
  virtual std::wstring GetOffsetDescription(std::int64_t offset) = 0;
  virtual std::fstream& GetStream() = 0;
};

}  // namespace qpcd
