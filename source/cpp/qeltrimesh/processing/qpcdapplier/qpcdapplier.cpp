#include "qeltrimesh/processing/qpcdapplier/qpcdapplier.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/pointremover/trimeshrecalculator.h"

namespace qtrm {
namespace {

/// Whether two block grids agree: the same blocks, the same side and the same origin, up to the rounding
/// of two files that derived them from the same range.
bool SameBlockGrid(const qpcd::IDataFile& a, const qpcd::IDataFile& b) {
  if (a.GetZoomSizes().GetCount() == 0 || b.GetZoomSizes().GetCount() == 0) return false;
  if (a.GetZoomSizes()[0] != b.GetZoomSizes()[0]) return false;
  const double side = a.GetBlockMeters(0);
  const double tolerance = 1e-9 * std::max(1.0, std::fabs(side));
  const qel::TPoint2d<double> oa = a.GetBlockOrigin(0, {0, 0}), ob = b.GetBlockOrigin(0, {0, 0});
  return std::fabs(side - b.GetBlockMeters(0)) <= tolerance &&
         std::fabs(oa.x - ob.x) <= 1e-6 * std::max(1.0, side) &&
         std::fabs(oa.y - ob.y) <= 1e-6 * std::max(1.0, side);
}

}  // namespace

QpcdApplier::QpcdApplier(qpcd::SelectionFlagChecker& checker, TriMeshFile& file,
                         qel::RangeStackCallback& progress, const qpcd::SelectionFlagChecker* cloudChecker,
                         qpcd::QpcdFile* cloud)
    : TriMeshEachBlock_Single(checker, file, progress, BlockPart::Points | BlockPart::RemovedPoints,
                              BlockPart::Points | BlockPart::RemovedPoints, false, 0),
      cloudChecker_(cloudChecker),
      cloud_(cloud) {}

bool QpcdApplier::PreExecute() {
  progress.PushRange(0.0, 0.5);
  // Without the host's point cloud or its checker there is nothing to carry over; the export's failure lines
  // name this site.
  if (!cloud_ || !cloudChecker_) return qel::Fail(qel::Site{46});
  const std::int32_t pixels = cloud_->GetBlockPixelSize();
  if (pixels < 1) return qel::Fail("the point cloud's blocks have no cells");
  if (!SameBlockGrid(file, *cloud_)) return qel::Fail("the point cloud's block grid is not the mesh's");
  // Refused before any point is flagged.
  if (!RebuildReachCanBeRead(*selection, file)) return false;
  level_ = static_cast<std::int32_t>(std::bit_width(static_cast<std::uint32_t>(pixels))) - 1;
  // The cells of the separator: distCoeff for the usual power-of-two block sides.
  cellSize_ = cloud_->GetBlockMeters(0) / qpcd::SeparatorSide(level_);
  if (!cloudBlock_.Make(cloud_->GetLargestDetailBlock(),
                        static_cast<std::uint8_t>(qpcd::BlockPartBit::Points), cloud_->GetUserStruct(),
                        level_))
    return qel::Fail(qel::Site{54});
  return true;
}

bool QpcdApplier::ProcessBlock() {
  const qpcd::BlockLoadRequest request{static_cast<std::uint8_t>(qpcd::BlockPartBit::Points), level_};
  const qpcd::BlockConversionParameters defaults;
  if (!cloud_->LoadBlock(request, block.x, block.y, cloudBlock_, *selection, defaults))
    return qel::Fail(qel::Site{72});
  const qel::TPoint2d<double> origin = cloud_->GetBlockOrigin(0, block);
  originX_ = origin.x;
  originY_ = origin.y;
  ForEachPoint(true, false, false);
  ForEachRemovedPoint(true, false, false);
  return true;
}

const qpcd::ColoredPoint* QpcdApplier::FindTwin(int i, int j, const TriMeshPoint& record) {
  const std::vector<qpcd::ColoredPoint*>* cell = cloudBlock_.separator.CellList(i, j);
  if (!cell) return nullptr;
  for (const qpcd::ColoredPoint* p : *cell)
    if (p->x == record.x && p->y == record.y && p->z == record.z) return p;
  return nullptr;
}

void QpcdApplier::ApplyToPoint() {
  TriMeshPoint& record = *currentPoint;
  const int side = cloudBlock_.separator.GetSideCount();
  const int i = static_cast<int>(std::floor((record.x - originX_) / cellSize_));
  const int j = static_cast<int>(std::floor((record.y - originY_) / cellSize_));
  if (i < 0 || j < 0 || i >= side || j >= side) return;
  const qpcd::ColoredPoint* twin = FindTwin(i, j, record);
  // The separator corrects the quotient against the cell borders and puts points that rounding left just
  // outside the block into the edge cells, so a twin on a cell border may sit in the next cell.
  for (int di = -1; di <= 1 && !twin; ++di)
    for (int dj = -1; dj <= 1 && !twin; ++dj)
      if (di != 0 || dj != 0) twin = FindTwin(i + di, j + dj, record);
  if (!twin) return;
  record.flags = static_cast<std::uint8_t>(record.flags & ~kRemovedPointFlag);
  if (!cloudChecker_->CheckFlags(twin->flags)) record.flags |= kRemovedPointFlag;
}

bool QpcdApplier::PostExecute() {
  progress.stack.Pop();
  qel::ScopedProgressRange rebuild(progress, 0.5, 0.5);
  TriMeshRecalculator recalculator(*selection, file, progress);
  if (!recalculator.Execute()) return qel::Fail(qel::Site{105});
  return true;
}

}  // namespace qtrm
