/*
 * Answers questions about the mesh file's blocks, ranges, colour ramps and totals. Level 0 is the
 * mesh itself and is answered from the block headers in memory, while other levels are passed on
 * to the companion file. Points and block indices are converted through the range's minimum, the
 * offset and the block side, so GetLocalOrigin() and BlockCoordinates() must stay inverse to each
 * other. Ramps are changed through SetColorRamp(), which keeps the companion and the copies held
 * here in step.
 */
#include <cmath>

#include "qellibrary/log/log.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

namespace {

// Inverted on purpose: the first point taken in by min and max replaces every bound. Callers can
// recognise "no block" by min being greater than max.
qpcd::Box3dRange EmptyBox() { return {{DBL_MAX, DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX, -DBL_MAX}}; }

}  // namespace

// Local coordinates are file coordinates less the header's offset. With blockMeters 100, range[0]
// 5000 and offset[0] 4000, block x = 2 starts at 200 + 5000 - 4000 = 1200.
qel::TPoint2d<double> TriMeshFile::GetLocalOrigin(const qel::TPoint2d<int>& xy) const {
  return {xy.x * header_.blockMeters + header_.range[0] - header_.offset[0],
          xy.y * header_.blockMeters + header_.range[1] - header_.offset[1]};
}

bool TriMeshFile::BlockExists(int level, const qpcd::BlockIndex& block) const {
  if (level != 0) return companion_.IsOpen() && companion_.BlockExists(level, block);
  return IsPresent(block);
}

qel::TMinMax2d<int> TriMeshFile::GetMiniBlockRange() const {
  const int n = static_cast<int>(header_.miniBlocksInBlockSide);
  return {{0, 0}, {n, n}};
}

// -1 means no such block, which differs from 0 for a block without points. Level 0 counts through
// HeldCounts(), as CalculateStatistics() does, so the two agree.
int TriMeshFile::GetBlockLength(int level, const qpcd::BlockIndex& block) const {
  if (!BlockExists(level, block)) return -1;
  if (level != 0) return companion_.GetBlockLength(level, block);
  return HeldCounts(BlockHeader(block)).pointCount;
}

// At level 0 this is pure grid arithmetic: it gives the square of any index, whether a block is
// present there or not.
qel::TMinMax2d<double> TriMeshFile::GetBlockRange(int level, const qpcd::BlockIndex& block) const {
  if (level != 0) return companion_.GetBlockRange(level, block);
  const qel::TPoint2d<double> o = GetLocalOrigin(block);
  return {o, {o.x + header_.blockMeters, o.y + header_.blockMeters}};
}

qpcd::Box3dRange TriMeshFile::GetBlockRange3d(int level, const qpcd::BlockIndex& block) const {
  // Has to precede BlockHeader() below, which is read with this index.
  if (!BlockExists(level, block)) return EmptyBox();
  if (level != 0) return companion_.GetBlockRange3d(level, block);
  const qel::TMinMax2d<double> xy = GetBlockRange(0, block);
  const TriMeshBlockHeader& h = BlockHeader(block);
  // In the plan the box is the block's full square, not the extent of its points; only the heights
  // come from the block's header.
  return {{xy.min.x, xy.min.y, h.heightRange.min}, {xy.max.x, xy.max.y, h.heightRange.max}};
}

int TriMeshFile::GetBlockID(int level, const qpcd::BlockIndex& block) const {
  if (level != 0) return companion_.GetBlockID(level, block);
  if (!BlockExists(0, block)) return -1;
  return static_cast<int>(BlockHeader(block).id);
}

// -2 selects the fixed ramp and a field with a ramp its own one; everything else, -1 included,
// gets the height ramp. The reference is to a member, so a later SetColorRamp() changes what it
// shows.
const qel::ColorRamp& TriMeshFile::GetColorRamp(int field) const {
  if (field == -2) return fixedRamp_;
  if (field >= 0 && field < userStruct_.count &&
      static_cast<std::size_t>(field) < userStruct_.colorRamps.size())
    return userStruct_.colorRamps[static_cast<std::size_t>(field)];
  return heightRamp_;
}

qpcd::Box3dRange TriMeshFile::GetXYZRange() const {
  const double* r = header_.range;
  return {{r[0], r[1], r[2]}, {r[3], r[4], r[5]}};
}

// Inverse of GetLocalOrigin(), with fractions: for the numbers there, x = 1250 gives (1250 - 5000
// + 4000) / 100 = 2.5, the middle of block 2.
qel::TPoint2d<double> TriMeshFile::BlockCoordinates(const qel::TPoint2d<double>& p) const {
  return {(p.x - header_.range[0] + header_.offset[0]) / header_.blockMeters,
          (p.y - header_.range[1] + header_.offset[1]) / header_.blockMeters};
}

qpcd::BlockIndex TriMeshFile::GetBlockIndex(int, const qel::TPoint2d<double>& p) const {
  const qel::TPoint2d<double> b = BlockCoordinates(p);
  // floor and not a bare cast, which rounds towards zero: -0.25 must become block -1, not block 0.
  // The result has to fit an int; FindBlockIndex() is the variant that tests this.
  return {static_cast<int>(std::floor(b.x)), static_cast<int>(std::floor(b.y))};
}

// Writes `block` only when both coordinates convert, so the caller's value survives a failure.
// True does not mean that the index lies inside the grid or that a block is present.
bool TriMeshFile::FindBlockIndex(const qel::TPoint2d<double>& p, qpcd::BlockIndex& block) const {
  const qel::TPoint2d<double> b = BlockCoordinates(p);
  qpcd::BlockIndex found;
  if (!qel::FloorToInt32(b.x, found.x) || !qel::FloorToInt32(b.y, found.y)) return false;
  block = found;
  return true;
}

// Doubles with each level from 1 on: levels 0 and 1 give 1, level 2 gives 2, level 4 gives 8. The
// clamp keeps the shift within the 32 bits of the type.
int TriMeshFile::GetLevelScale(int level) const {
  const int shift = std::clamp(level - 1, 0, 31);
  return static_cast<int>(std::uint32_t{1} << shift);
}

bool TriMeshFile::SetColorRamp(int index, const qel::ColorRamp& ramp) {
  // The companion goes first: if it refuses, the ramps in memory stay as they were.
  if (!companion_.SetColorRamp(index, ramp)) return qel::Fail(qel::Site{167});
  if (index == -1) {
    heightRamp_ = ramp;
  } else if (index == -2) {
    fixedRamp_ = ramp;
  } else if (index >= 0 && index < userStruct_.count &&
             static_cast<std::size_t>(index) < userStruct_.colorRamps.size()) {
    userStruct_.colorRamps[static_cast<std::size_t>(index)] = ramp;
  } else {
    return false;
  }
  return true;
}

// Fits a ramp to the value range of the conversion, but only while it is still a default one; a
// ramp with isDefault 0 is left alone. True therefore means that nothing failed, not that a ramp
// changed. Colour modes other than 2 and 3 need no ramp update.
bool TriMeshFile::UpdateColorRamp(const qpcd::BlockConversionParameters& parameters) {
  const qel::TMinMax<double> range = parameters.ValueRange();
  if (parameters.colorMode == 2) {
    if (heightRamp_.isDefault == 0) return true;
    return SetColorRamp(-1, qel::ColorRamp(range, qel::ColorRampMode::Rainbow));
  }
  if (parameters.colorMode == 3) {
    const int field = parameters.fieldIndex;
    if (field < 0 || field >= userStruct_.count ||
        static_cast<std::size_t>(field) >= userStruct_.colorRamps.size())
      return false;
    if (userStruct_.colorRamps[static_cast<std::size_t>(field)].isDefault == 0) return true;
    const auto mode = static_cast<qel::ColorRampMode>(userStruct_.headers[field].colorMode);
    return SetColorRamp(field, qel::ColorRamp(range, mode));
  }
  return true;
}

TriMeshConstants& TriMeshFile::CalculateStatistics(TriMeshConstants& out) const {
  out = TriMeshConstants{};
  for (std::int64_t i = 0; i < blocks_.GetCount(); ++i) {
    if (!blocks_[i].IsPresent()) continue;
    const TriMeshBlockHeader h = HeldCounts(blocks_[i]);
    out.pointCount += static_cast<std::uint64_t>(h.pointCount);
    out.triangleCount += static_cast<std::uint64_t>(h.triangleCount);
    ++out.blockCount;
  }
  out.gridX = blocks_.size.x;
  out.gridY = blocks_.size.y;
  std::copy(std::begin(header_.range), std::end(header_.range), out.range);
  // The projected range is the points' own: under the identity too, where the range holds the bounds that
  // the block grid was laid over and a point file's header may have widened them. Files that kept nothing
  // there (all zero) or something else report the range.
  const double* p = header_.projectedRange;
  const double* r = header_.range;
  // The points' bounds must be ordered and lie within the range: for a range of 0 to 100 in x, 10
  // to 90 is accepted and -5 to 90 is not. A NaN fails the comparisons and so leaves the range in
  // place.
  const bool pointsKnown = (p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0) && r[0] <= p[0] &&
                           p[0] <= p[2] && p[2] <= r[3] && r[1] <= p[1] && p[1] <= p[3] && p[3] <= r[4];
  if (!header_.matrix.IsIdentity() || pointsKnown) {
    // projectedRange holds minX, minY, maxX, maxY, while the range has heights at 2 and 5. Hence
    // the shifted indices, and the heights stay those of the header.
    out.range[0] = header_.projectedRange[0];
    out.range[1] = header_.projectedRange[1];
    out.range[3] = header_.projectedRange[2];
    out.range[4] = header_.projectedRange[3];
  }
  out.blockMeters = header_.blockMeters;
  out.version = header_.version;
  out.meanHeight = header_.meanHeight;
  out.offerHeightRange[0] = header_.offerHeightRange[0];
  out.offerHeightRange[1] = header_.offerHeightRange[1];
  out.levelCount = companion_.IsOpen() ? static_cast<std::uint32_t>(companion_.GetZoomsCount()) : 0;
  out.timeStamps[0] = header_.timeStamps[0];
  out.timeStamps[1] = header_.timeStamps[1];
  return out;
}

// Takes the box of each present block back through the inverse matrix and encloses the results.
// Without present blocks the output is the inverted box of EmptyBox(), which callers must expect.
void TriMeshFile::GetInverseTransformedRange(double (&out)[6]) const {
  qel::Matrix4d inverse = header_.matrix;
  inverse.Invert();
  const auto& m = inverse.e;
  qpcd::Box3dRange result = EmptyBox();
  for (int x = 0; x < blocks_.size.x; ++x)
    for (int y = 0; y < blocks_.size.y; ++y) {
      if (!blocks_(x, y).IsPresent()) continue;
      const qpcd::Box3dRange box = GetBlockRange3d(0, {x, y});
      // All eight corners are needed, as a rotation can make any of them the extreme one. The bits
      // choose the side: corner 5 (binary 101) is max x, min y, max z.
      for (int corner = 0; corner < 8; ++corner) {
        const double px = corner & 1 ? box.max.x : box.min.x;
        const double py = corner & 2 ? box.max.y : box.min.y;
        const double pz = corner & 4 ? box.max.z : box.min.z;
        // The matrix is stored column by column, with the translation in elements 12 to 14.
        const qel::TPoint3d<double> p{m[0] * px + m[4] * py + m[8] * pz + m[12],
                                      m[1] * px + m[5] * py + m[9] * pz + m[13],
                                      m[2] * px + m[6] * py + m[10] * pz + m[14]};
        result.min.x = std::min(result.min.x, p.x);
        result.min.y = std::min(result.min.y, p.y);
        result.min.z = std::min(result.min.z, p.z);
        result.max.x = std::max(result.max.x, p.x);
        result.max.y = std::max(result.max.y, p.y);
        result.max.z = std::max(result.max.z, p.z);
      }
    }
  out[0] = result.min.x, out[1] = result.min.y, out[2] = result.min.z;
  out[3] = result.max.x, out[4] = result.max.y, out[5] = result.max.z;
}

// Kind 0 is the height part of the header's range and kind 1 the offerHeightRange; any other kind
// gets a default-constructed range.
qel::TMinMax<double> TriMeshFile::GetHeightRange(int kind) const {
  if (kind == 0) return {header_.range[2], header_.range[5]};
  if (kind == 1) return {header_.offerHeightRange[0], header_.offerHeightRange[1]};
  return {};
}

}  // namespace qtrm
