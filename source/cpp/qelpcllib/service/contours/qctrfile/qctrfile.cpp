/*
 * Answers questions about block positions, extents and ids from the header and tables held in
 * memory, and empties that state on Close. Block lookups go through CommonIfInGrid, which turns a
 * block index into a table entry or null. GetBlockOrigin and GetBlockIndex are inverses built on
 * the header's minimum, offset and block side. LoadWholeRoute alone reads the file here, through
 * the shared stream.
 */
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"

#include <cfloat>
#include <cmath>

#include "qellibrary/log/log.h"

namespace qpcd {

namespace {

// An inverted box, minimum above maximum, stands for "no extent"; GetBlockCenter recognises it by
// comparing the two heights.
Box3dRange EmptyBox() {
  Box3dRange r;
  r.min = {DBL_MAX, DBL_MAX, DBL_MAX};
  r.max = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  return r;
}

}  // namespace

QctrFile::QctrFile() = default;

QctrFile::~QctrFile() { Close(); }

void QctrFile::Close() {
  if (stream_.is_open()) stream_.close();
  stream_.clear();
  path_.clear();
  wholeRoutes_.clear();
  header_ = QctrMainHeader{};
  offset_ = {};
  sections_.fill(kNoPosition);
  levelGridOffsets_.clear();
  commonBlocks_.clear();
  zoomGrids_.Free();
  levels_.Free();
  made_ = false;
  fileSize_ = 0;
  blockHeaders_.clear();
  points_.SetUsedCount(0);
  routeHeaders_.clear();
  loaded_ = false;
  constants_ = {};
}

qel::TPoint2d<int> QctrFile::GetGrid() const {
  if (zoomGrids_.IsEmpty()) return {0, 0};
  return zoomGrids_[0];
}

const QctrCommonBlockHeader* QctrFile::CommonIfInGrid(const BlockIndex& b) const {
  const qel::TPoint2d<int> grid = GetGrid();
  if (b.x < 0 || b.y < 0 || b.x >= grid.x || b.y >= grid.y) return nullptr;
  // The table runs along y first: in a grid of 4 by 3, block (2, 1) is entry 2 * 3 + 1 = 7.
  // ForEachRouteHeader uses the same order for the block headers of a level.
  const std::size_t at = static_cast<std::size_t>(b.x) * grid.y + b.y;
  if (at >= commonBlocks_.size()) return nullptr;
  return &commonBlocks_[at];
}

bool QctrFile::BlockExists(int, const BlockIndex& block) const {
  const QctrCommonBlockHeader* c = CommonIfInGrid(block);
  return c && c->hasData;
}

int QctrFile::GetBlockLength(int level, const BlockIndex& block) const {
  // The cast gives -1, which marks a block without data; a block with data reports 0, not a byte
  // count.
  return BlockExists(level, block) ? 0 : static_cast<int>(0xFFFFFFFF);
}

qel::TPoint2d<double> QctrFile::GetBlockOrigin(int, const BlockIndex& block) const {
  const double m = header_.blockMeters;
  return {block.x * m + header_.minX - header_.offsetX, block.y * m + header_.minY - header_.offsetY};
}

Box3dRange QctrFile::GetBlockRange3d(int level, const BlockIndex& block) const {
  const QctrCommonBlockHeader* c = CommonIfInGrid(block);
  // The level indices come from the file, so a negative lowest or a highest past the table gives
  // the empty box instead of an index into levels_.
  if (!c || !c->hasData || c->lowestLevel < 0 || c->highestLevel >= levels_.GetCount()) return EmptyBox();
  const qel::TPoint2d<double> o = GetBlockOrigin(level, block);
  const double m = header_.blockMeters;
  Box3dRange r;
  r.min = {o.x, o.y, levels_[c->lowestLevel]};
  r.max = {o.x + m, o.y + m, levels_[c->highestLevel]};
  return r;
}

qel::TPoint3d<double> QctrFile::GetBlockCenter(int level, const BlockIndex& block) const {
  const qel::TPoint2d<double> o = GetBlockOrigin(level, block);
  const double m = header_.blockMeters;
  const Box3dRange r = GetBlockRange3d(level, block);
  const double z = r.min.z <= r.max.z ? (r.min.z + r.max.z) * 0.5 : 0.0;
  return {(o.x + m + o.x) * 0.5, (o.y + m + o.y) * 0.5, z};
}

int QctrFile::GetBlockID(int level, const BlockIndex& block) const {
  if (level < 0 || level >= zoomGrids_.GetCount()) return -1;
  const qel::TPoint2d<int> g = zoomGrids_[level];
  // Levels follow one another in steps of a whole grid: with 4 by 3 blocks, block (2, 1) of level
  // 1 gets (4 * 1 + 2) * 3 + 1 = 19. The block itself is not checked against the grid.
  return (g.x * level + block.x) * g.y + block.y;
}

Box3dRange QctrFile::GetXYZRange() const {
  Box3dRange r;
  const bool hasLevels = !levels_.IsEmpty();
  r.min = {header_.minX, header_.minY, hasLevels ? levels_[0] : 0.0};
  r.max = {header_.maxX, header_.maxY, hasLevels ? levels_[levels_.GetCount() - 1] : 0.0};
  return r;
}

qel::TPoint3d<double> QctrFile::GetRangeOrigin() const {
  return {header_.minX, header_.minY, levels_.IsEmpty() ? 0.0 : levels_[0]};
}

BlockIndex QctrFile::GetBlockIndex(int, const qel::TPoint2d<double>& p) const {
  const double m = header_.blockMeters;
  // Rounding down keeps a point just below the minimum out of block 0: -0.5 gives -1, where a
  // plain cast would give 0. The result is not clamped to the grid.
  return {static_cast<int>(std::floor((p.x - header_.minX + header_.offsetX) / m)),
          static_cast<int>(std::floor((p.y - header_.minY + header_.offsetY) / m))};
}

bool QctrFile::LoadWholeRoute(std::int64_t index, qel::ArrayBuffer<qel::TPoint2d<double>>& points) {
  if (index < 0 || index >= static_cast<std::int64_t>(wholeRoutes_.size())) return qel::Fail(qel::Site{268});
  const QctrWholeRouteHeader& h = wholeRoutes_[static_cast<std::size_t>(index)];
  const auto before = stream_.tellg();
  if (!points.SetUsedCount(h.pointCount)) return qel::Fail("Cannot make room for a whole route");
  stream_.seekg(static_cast<std::streamoff>(h.position));
  stream_.read(reinterpret_cast<char*>(points.Data()),
               static_cast<std::streamsize>(h.pointCount * sizeof(qel::TPoint2d<double>)));
  if (!stream_.good()) return qel::Fail(qel::Site{277});
  stream_.seekg(before);
  return true;
}

}  // namespace qpcd
