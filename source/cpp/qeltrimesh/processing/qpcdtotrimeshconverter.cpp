/*
 * Walks the detail blocks of a point cloud and writes each one as a triangle mesh, built with the
 * points of its eight neighbours so that the mesh can reach across the block's border. PreExecute
 * creates the mesh file and its overview companion, and takes the mesh headers from the companion.
 * ProcessBlock then feeds mini blocks to triangulator_, whose Finish hands the result to
 * StoreBlock for the mesh and the first overview level. PostExecute saves the headers, refreshes
 * the coarser levels and turns a remembered cancel into a failure.
 */
#include "qeltrimesh/processing/qpcdtotrimeshconverter.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "qellibrary/log/log.h"
#include "qelpcllib/service/qpcdfile/algorithms/zoomfromprevious.h"
#include "qeltrimesh/processing/qpcdnodetailmaker.h"

namespace qtrm {

namespace {

/// Points and user records of detail blocks.
constexpr std::uint8_t kLoadParts = 3;
/// The block and its eight neighbours, maximum exclusive.
const qel::TMinMax2d<int> kNeighbourhood{{-1, -1}, {2, 2}};
/// Points inserted between two progress reports of a one-block source.
constexpr std::uint64_t kReportStep = 100000;

/// Mini blocks 2^depth a side: the block pixel size when it is a power of two.
std::int32_t MiniBlockDepth(int pixelSize) {
  // A size of 64 gives depth 6. The test for a positive size comes first, because the cast would
  // turn a negative one into a large unsigned number.
  return pixelSize > 0 && std::has_single_bit(static_cast<unsigned>(pixelSize))
             ? std::countr_zero(static_cast<unsigned>(pixelSize))
             : 7;
}

std::uint64_t Now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

}  // namespace

QpcdToTriMeshConverter::QpcdToTriMeshConverter(std::wstring outputPath, qpcd::SelectionFlagChecker& checker,
                                               qpcd::QpcdFile& source, std::uint8_t useMiniblockMask,
                                               double maxEdgeLength, qel::RangeStackCallback& progress)
    : EachBlock_Detail_Combined(checker, source, kLoadParts, MiniBlockDepth(source.GetBlockPixelSize()), 0,
                                progress, 0, qpcd::BlockConversionParameters{}, kNeighbourhood),
      outputPath_(std::move(outputPath)),
      source_(source),
      useMiniblockMask_(useMiniblockMask),
      maxEdgeLength_(maxEdgeLength),
      singleBlock_(source.GetZoomsCount() > 0 && source.GetZoomSizes()[0] == qel::TPoint2d<int>{1, 1}) {}

bool QpcdToTriMeshConverter::PreExecute() {
  const int n = source_.GetBlockPixelSize();
  // The mask spans the whole neighbourhood, three blocks of n mini blocks each way, and is reused
  // for every block.
  if (useMiniblockMask_ && !mask_.Create({3 * n, 3 * n})) return qel::Fail(qel::Site{168});
  if (!output_.Create(outputPath_)) return qel::Fail(qel::Site{174});
  outputCreated_ = true;
  const std::wstring companionPath = CompanionPath(outputPath_);
  {
    // The scope ends the maker, and its hold on the file, before the companion is opened by path
    // below.
    QpcdNoDetailMaker maker(source_, companionPath);
    if (!maker.Execute()) return qel::Fail(qel::Site{186});
  }
  {
    qpcd::QpcdFile companion;
    if (!companion.Open(companionPath)) return qel::Fail(qel::Site{192});
    qpcd::QpcdFileInfo info;
    companion.GetInfo(info);
    const qpcd::Box3dRange xyz = companion.GetXYZRange();
    const qel::TMinMax<double> heights = companion.Second().absoluteHeights;
    // The x and y limits come from the companion's range, but the heights from its second header,
    // which the maker copied from the source.
    const double range[6] = {xyz.min.x, xyz.min.y, heights.min, xyz.max.x, xyz.max.y, heights.max};
    const double projected[4] = {info.range.min.x, info.range.min.y, info.range.max.x, info.range.max.y};
    const double offset[2] = {companion.GetOffset().x, companion.GetOffset().y};
    const double offer[2] = {companion.OfferHeights().min, companion.OfferHeights().max};
    double matrix[16];
    std::copy(companion.GetMatrix().e.begin(), companion.GetMatrix().e.end(), matrix);
    if (!output_.MakeHeaders(companion.GetBlockMeters(0), companion.GetDistCoeff(),
                             companion.GetBlockPixelSize(), companion.GetZoomSizes(),
                             companion.GetUserStruct(), range, projected, offset, offer, info.meanLevel,
                             matrix, static_cast<std::uint8_t>(GetAroundMiniBlockCount()), useMiniblockMask_,
                             maxEdgeLength_, &progress))
      return qel::Fail(qel::Site{215});
  }
  progress.stageCode = 0;
  // The walk gets the first nine tenths of the progress; PostExecute pops this range and pushes
  // the last tenth.
  progress.PushRange(0.0, 0.9);
  if (!output_.Companion().Open(companionPath)) return qel::Fail(qel::Site{226});
  // One block of overview cells, which StoreBlock reuses for each block it writes.
  if (!cells_.Make(output_.Companion().GetBlockPixelSize(), kOverviewCellParts,
                   output_.Companion().GetUserStruct()))
    return qel::Fail(qel::Site{233});
  triangulator_ = std::make_unique<BlockTriangulator>(
      source_, TriangulationSettings{GetAroundMiniBlockCount(), maxEdgeLength_});
  return true;
}

bool QpcdToTriMeshConverter::ProcessBlock() {
  const int n = source_.GetBlockPixelSize();
  // Mini block coordinates are relative to the current block's first one: for n = 128 they run
  // from -128 to 255, and 0 to 127 is the block itself.
  const qel::TMinMax2d<int> range{{-n, -n}, {2 * n, 2 * n}};
  if (useMiniblockMask_) {
    // Each block's answers serve the nine blocks around it.
    const AcceptedMiniBlocks* around[3][3];
    // The pointers are held while later lookups insert and erase other entries, so accepted_ must
    // keep its entries in place, and AcceptedAround must not evict one that was just handed out.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) around[dx + 1][dy + 1] = &AcceptedAround(dx, dy);
    const auto accepts = [&around, n](int x, int y) {
      // The shift by n keeps division and remainder free of negative numbers. With n = 128, x = -5
      // becomes 123, column 123 of the left block, and x = 130 becomes 258, column 2 of the right
      // one. The bit index has the layout AcceptedAround writes.
      const int ax = x + n, ay = y + n;
      return around[ax / n][ay / n]->At((ax % n) * n + ay % n);
    };
    if (!MiniblockMaskFiller::Execute(source_, accepts, range, mask_)) return qel::Fail(qel::Site{257});
  }
  triangulator_->Begin(block);
  std::vector<unsigned char*> records;
  std::vector<const unsigned char*> constRecords;
  for (int x = range.min.x; x < range.max.x; ++x)
    for (int y = range.min.y; y < range.max.y; ++y) {
      // The mask is indexed from 0, so the range's minimum is taken off; an unused mini block is
      // skipped before it is loaded.
      if (useMiniblockMask_ && !(mask_[x - range.min.x][y - range.min.y] & BlockMaskFlag::Used)) continue;
      const std::vector<qpcd::ColoredPoint*>* points = nullptr;
      if (!LoadNext({x, y}, points, &records) || !points) continue;
      // A vector of mutable pointers does not convert to one of const pointers, hence the copy.
      // Both vectors live outside the loops to reuse their memory.
      constRecords.assign(records.begin(), records.end());
      triangulator_->AddMiniBlock(x, y, *points, constRecords, checker);
      if (singleBlock_) ReportInsertedPoints();
    }
  const auto store = [this](qel::TriMesh& mesh, PointUserData* userData, const PointArray* extraPoints) {
    return StoreBlock(mesh, userData, extraPoints);
  };
  // The step that failed has told which.
  return triangulator_->Finish(store);
}

// Returns one bit per mini block of the neighbour at (dx, dy), set when the checker accepts at
// least one of its points. The key is the block's position in the grid, so block (5, 7), asked for
// as the right neighbour of (4, 7), is found again when the walk reaches it.
const QpcdToTriMeshConverter::AcceptedMiniBlocks& QpcdToTriMeshConverter::AcceptedAround(int dx, int dy) {
  const int n = source_.GetBlockPixelSize();
  const std::pair<int, int> key{block.x + dx, block.y + dy};
  // The lookup count serves as the clock for lastUse.
  ++acceptedUses_;
  if (const auto found = accepted_.find(key); found != accepted_.end()) {
    found->second.lastUse = acceptedUses_;
    return found->second;
  }
  // Enough for three rows or columns of blocks, whichever way the walk runs; the longest unused goes first.
  const qel::TPoint2d<int> grid =
      source_.GetZoomsCount() > 0 ? source_.GetZoomSizes()[0] : qel::TPoint2d<int>{};
  const std::size_t limit = 3 * static_cast<std::size_t>(std::max(grid.x, grid.y) + 3);
  // One block makes nine lookups. If they are 91 to 99, an entry last used at 91 stays during
  // lookup 99, since 91 + 9 is more than 99, while one last used at 90 may go. When even the
  // oldest is too recent nothing is erased, and the cache grows past the limit.
  if (accepted_.size() >= limit) {
    auto oldest = accepted_.begin();
    for (auto it = accepted_.begin(); it != accepted_.end(); ++it)
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    // Entries handed out for the current block were used within the last nine lookups.
    if (oldest->second.lastUse + 9 <= acceptedUses_) accepted_.erase(oldest);
  }
  AcceptedMiniBlocks& entry = accepted_[key];
  entry.lastUse = acceptedUses_;
  // Rounded up to whole 64-bit words: n = 100 needs 157 words for 10000 bits.
  entry.bits.assign((static_cast<std::size_t>(n) * n + 63) / 64, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const std::vector<qpcd::ColoredPoint*>* points = nullptr;
      // A mini block that yields no points keeps its bit at 0.
      if (!LoadNext({dx * n + i, dy * n + j}, points, nullptr) || !points) continue;
      for (const qpcd::ColoredPoint* p : *points)
        if (checker.CheckPoint(*p)) {
          // With n = 128, mini block (1, 2) has index 130, which is bit 2 of word 2. One accepted
          // point settles it, so the rest are not tested.
          const std::size_t index = static_cast<std::size_t>(i) * n + j;
          entry.bits[index >> 6] |= std::uint64_t{1} << (index & 63);
          break;
        }
    }
  return entry;
}

bool QpcdToTriMeshConverter::StoreBlock(qel::TriMesh& mesh, PointUserData* userData,
                                        const PointArray* extraPoints) {
  // A block of fewer than three points has no triangle, but its points are kept all the same: a lone point
  // far from the rest, or the one point left of many at one position, is still a point of the survey.
  if (mesh.IsEmpty() && !extraPoints) return true;
  const qel::Site processing{376, "qtrm::QpcdToTriMeshConverter::ProcessBlock"};
  // The mesh block is written before its overview cells; if the second step fails, the block is
  // already in the output.
  if (!output_.AddBlock(block, mesh, &progress, userData, extraPoints)) return qel::Fail(processing);
  if (!output_.UpdateFirstZoomBlock(block, mesh, &cells_, userData, &progress))
    return qel::Fail(qel::Site{383, processing.function});
  return true;
}

void QpcdToTriMeshConverter::ReportInsertedPoints() {
  const std::uint64_t inserted = triangulator_->InsertedCount();
  // Reports only when the count enters a new step: after a report at 250000, 290000 stays silent
  // and 300001 reports 3.
  if (inserted / kReportStep == reportedPoints_ / kReportStep) return;
  reportedPoints_ = inserted;
  const std::int64_t total = source_.GetBlockLength(0, block);
  if (!progress.Report(static_cast<std::int64_t>(inserted / kReportStep),
                       total / static_cast<std::int64_t>(kReportStep))) {
    // Stop ends the walk, and the flag keeps the host's answer for PostExecute.
    cancelled_ = true;
    Stop();
  }
}

bool QpcdToTriMeshConverter::PostExecute() {
  if (!output_.SaveHeaders(&progress)) return qel::Fail(qel::Site{473});
  progress.stack.Pop();
  progress.PushRange(0.9, 0.1);
  // The walk filled only the first overview level, so the whole companion is selected to derive
  // the others from it.
  qpcd::SelectionFlagChecker all;
  if (!all.SelectAll(output_.Companion(), 0, qpcd::SelectValue::Inside) ||
      !qpcd::RefreshZoomLevels(output_.Companion(), progress, all)) {
    // The last tenth is popped on failure too, so that the caller's progress stack stays balanced.
    progress.stack.Pop();
    return qel::Fail(qel::Site{487});
  }
  progress.stack.Pop();
  output_.Header().timeStamps[1] = Now();
  // The headers are saved a second time to put the new time stamp into the file, which must happen
  // before Close.
  if (!output_.SaveHeaders(&progress)) return qel::Fail(qel::Site{496});
  output_.Close();
  // A total of at least 1 keeps the closing report from being zero of zero.
  const std::int64_t total = progress.total > 0 ? progress.total : 1;
  // The output is already saved and closed here, so a cancel at this point changes only the result
  // returned.
  if (!progress.Report(total, total) || cancelled_) return qel::Fail(qel::Site{503}, "Cancel");
  return true;
}

}  // namespace qtrm
