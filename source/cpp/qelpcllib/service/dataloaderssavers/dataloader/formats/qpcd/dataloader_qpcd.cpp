/*
 * Streams the points of a block file one at a time. LoadHeaders lists the blocks and allocates one
 * block buffer; LoadPoint walks that buffer and calls LoadNextBlock whenever it is used up, and
 * IsEof tells the end from a refused point. The block iterator, the point index and the failure
 * flag carry the position between calls, so LoadHeaders must succeed before the first LoadPoint.
 */
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/qpcd/dataloader_qpcd.h"

#include "qellibrary/log/log.h"

namespace qpcd {

namespace {
constexpr std::uint8_t kPointsAndRecords = PartMask(BlockPartBit::Points) | PartMask(BlockPartBit::Records);

struct Counts {
  std::uint64_t classified = 0, inactive = 0, total = 0;
};
// Entries 0 to 15 are summed as classified, 16 is the inactive count and 17 the total. A shorter
// array leaves all three at 0.
Counts CountsOf(const QpcdFile& file) {
  qel::Array<std::uint64_t> c;
  file.GetPointCounts(c);
  Counts n;
  if (c.GetCount() < LoaderPointCountEntries) return n;
  for (int k = 0; k < 16; ++k) n.classified += c[k];
  n.inactive = c[16];
  n.total = c[17];
  return n;
}
}  // namespace

bool DataLoader_Qpcd::LoadHeaders() {
  if (!checker_.SelectAll(file_, 0, SelectValue::Inside)) return qel::Fail(qel::Site{184});
  checker_.qualifier = qualifier_;
  const int levels[2] = {0, 1};
  if (!checker_.SelectedBlocksToBlockMap(levels, file_, BlockOrder::ById, blockMap_, {}) || blockMap_.empty())
    return qel::Fail(qel::Site{184});
  if (!detail_.Make(file_.GetLargestDetailBlock(), kPointsAndRecords, file_.GetUserStruct(), -1))
    return qel::Fail(qel::Site{190});
  nextBlock_ = blockMap_.begin();
  // Index and count both 0 look like a used-up block, so the first LoadPoint loads the first one.
  // nextBlock_ points into blockMap_, which must not change while points are read.
  pointIndex_ = blockPointCount_ = 0;
  failed_ = false;
  applyMatrix_ = !file_.GetMatrix().IsIdentity();
  if (applyMatrix_) {
    inverseMatrix_ = file_.GetMatrix();
    inverseMatrix_.Invert();
  }
  return true;
}

bool DataLoader_Qpcd::DefineFields() {
  if (destination) *destination = file_.GetUserStruct();
  return true;
}

bool DataLoader_Qpcd::GetRangeFromHeader(qel::TMinMax2d<double>& range) {
  if (applyMatrix_) return false;
  const Counts n = CountsOf(file_);
  if (n.inactive + n.classified != 0) return false;
  range = file_.GetPointsXYRange();
  return true;
}

bool DataLoader_Qpcd::LoadNextBlock() {
  const BlockConversionParameters keep;  // the defaults leave colours and flag bytes as stored
  const LevelBlock& b = nextBlock_->second;
  // Stepping before the load means a failed block is not tried again; b still refers to its map
  // entry.
  ++nextBlock_;
  if (!file_.LoadBlock({kPointsAndRecords, -1}, b.block.x, b.block.y, detail_, checker_, keep)) {
    failed_ = true;
    MarkReadError();  // the block file has logged why
    return false;
  }
  pointIndex_ = 0;
  blockPointCount_ = detail_.points.GetCount();
  return true;
}

bool DataLoader_Qpcd::LoadPoint(ColoredPoint& point) {
  if (failed_) return false;
  // A loop, not a single test, because a loaded block may hold no points.
  while (pointIndex_ >= blockPointCount_) {
    if (nextBlock_ == blockMap_.end() || !LoadNextBlock()) return false;
  }
  const ColoredPoint& stored = detail_.points[pointIndex_];
  if (Wants(fieldMask, PointPart::Coordinates) || Wants(fieldMask, PointPart::Colour)) point = stored;
  const bool accepted = qualifier_.Accepts(stored.flags);
  if (Wants(fieldMask, PointPart::Fields) && accepted && destination && !detail_.records.IsEmpty())
    qel::UserStruct::CopyRecordFrom(file_.GetUserStruct(), detail_.records.Record(pointIndex_), *destination,
                                    destination->currentRecord.Data());
  if (applyMatrix_) {
    qel::TPoint3d<double> p{point.x, point.y, point.z};
    inverseMatrix_.TransformPoint(p);
    point.x = p.x;
    point.y = p.y;
    point.z = p.z;
  }
  ++pointIndex_;
  return accepted;
}

bool DataLoader_Qpcd::IsEof() {
  return failed_ || (nextBlock_ == blockMap_.end() && pointIndex_ >= blockPointCount_);
}

std::int64_t DataLoader_Qpcd::GetPointCountImplement() {
  const Counts n = CountsOf(file_);
  // The counts are unsigned, so the subtraction is guarded against wrapping. Total 100, inactive
  // 10 and classified 30 give 60 special points, and 90 in all when both kinds are accepted.
  const std::uint64_t special = n.total > n.inactive + n.classified ? n.total - n.inactive - n.classified : 0;
  return static_cast<std::int64_t>((qualifier_.acceptSpecial ? special : 0) +
                                   (qualifier_.classMatch ? n.classified : 0));
}

}  // namespace qpcd
