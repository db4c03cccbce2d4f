/*
 * Builds a point-cloud file that has tables and reserved room but no cells yet, taking its header
 * values from a source cloud. Execute runs the steps in a fixed order: MakeHeaders opens the
 * stream and fills the header and level grids, AssignBlockPositions then places the cells behind
 * the block table, and the table is saved only after that, so that it carries the ids and places.
 * The last step sizes the file to cellsEnd_, which AssignBlockPositions leaves behind.
 */
#include "qeltrimesh/processing/qpcdnodetailmaker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

namespace qtrm {

namespace {

/// Second header, zoom levels up to date, no detail level.
constexpr std::uint32_t kCompanionFlags = 0x1024;
constexpr std::uint8_t kCompanionVersion = 2;

}  // namespace

QpcdNoDetailMaker::QpcdNoDetailMaker(const qpcd::QpcdFile& source, std::wstring outputPath)
    : source_(source), outputPath_(std::move(outputPath)) {}

bool QpcdNoDetailMaker::Execute() {
  if (!MakeHeaders()) return qel::Fail(qel::Site{30});
  if (!SaveHeaders()) return qel::Fail(qel::Site{35});
  if (!AssignBlockPositions()) return qel::Fail(qel::Site{40});
  if (!SaveBlockHeaders()) return qel::Fail(qel::Site{45});
  // A negative end counts as 0, because the cast to unsigned would otherwise turn it into a huge
  // file size.
  const std::int64_t end = GetPartOffset(static_cast<std::uint32_t>(qpcd::FilePart::Data)) +
                           GetPartSize(static_cast<std::uint32_t>(qpcd::FilePart::Data));
  // Room for every overview block's cells, so that a block read before it is filled stays inside the file.
  qel::SetFileSize(outputPath_,
                   std::max(static_cast<std::uint64_t>(std::max<std::int64_t>(end, 0)), cellsEnd_), &stream_);
  return !stream_.fail() && !stream_.bad();
}

bool QpcdNoDetailMaker::MakeHeaders() {
  stream_ = qel::OpenFile(outputPath_, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream_.is_open()) return qel::Fail(qel::Site{68});
  fileName_ = outputPath_;
  opened_ = true;

  const qpcd::Box3dRange range = source_.GetXYZRange();
  const int n = source_.GetBlockPixelSize();
  qpcd::MainHeader& main = header_.main;
  main = qpcd::MainHeader{};
  main.xyRange = {{range.min.x, range.min.y}, {range.max.x, range.max.y}};
  main.distCoeff = source_.GetDistCoeff();
  main.blockPixelSize = n;
  main.blockLength = n * n;
  // The floating-point division lets ceil round up: n = 128 gives 15 by 9 blocks.
  main.blockCountMin = {static_cast<std::uint64_t>(std::ceil(1920.0 / n)),
                        static_cast<std::uint64_t>(std::ceil(1080.0 / n))};
  main.version = kCompanionVersion;
  main.flags = kCompanionFlags;
  userStruct_ = source_.GetUserStruct();
  if (userStruct_.count > 0) main.Set(qpcd::FileFlag::HasUserStruct);

  int count = 0;
  qel::TPoint2d<int> base;
  if (!qpcd::CalculateZoomLevelCount(main.xyRange, main.distCoeff, n, count, base))
    return qel::Fail("no level grids for the range");
  // The source's own base grid, so that source, companion and mesh agree block for block.
  if (source_.GetZoomsCount() > 0) base = source_.GetZoomSizes()[0];
  qpcd::CalculateZoomSizes(count, base, zoomSizes_);
  main.zoomsCount = count;

  qpcd::SecondHeader& second = header_.second;
  second.SetDefaults();
  second.absoluteHeights = source_.Second().absoluteHeights;
  second.offerHeights = source_.Second().offerHeights;
  second.projectedRange = source_.Second().projectedRange;
  second.meanLevel = source_.Second().meanLevel;
  second.matrix = source_.GetMatrix();

  if (!blocks_.Create(zoomSizes_)) return qel::Fail(qel::Site{137});
  DeriveValues();
  return true;
}

bool QpcdNoDetailMaker::AssignBlockPositions() {
  // The cells start directly behind the block table.
  std::uint64_t position =
      static_cast<std::uint64_t>(GetPartOffset(static_cast<std::uint32_t>(qpcd::FilePart::BlockHeaders)) +
                                 GetPartSize(static_cast<std::uint32_t>(qpcd::FilePart::BlockHeaders)));
  // Bytes of one block's cells, widened to 64 bits before the multiplication: with recordBytes = 4
  // and 128 x 128 cells, 12 * 16384 = 196608.
  const std::uint64_t blockBytes = (static_cast<std::uint64_t>(userStruct_.recordBytes) + 8) *
                                   static_cast<std::uint64_t>(header_.main.blockLength);
  std::int32_t id = 1;
  for (int level = 0; level < blocks_.Levels(); ++level) {
    // Level-0 blocks along one side of a block of this level: 1 for level 1, 2 for level 2, 4 for
    // level 3.
    const int step = level == 0 ? 1 : 1 << (level - 1);
    const qel::TPoint2d<int> size = blocks_.Size(level);
    for (int x = 0; x < size.x; ++x)
      for (int y = 0; y < size.y; ++y) {
        qpcd::BlockHeader& h = blocks_.At(level, {x, y});
        // Ids start at 1 and run on through all levels, y fastest; level 0 gets nothing else here.
        h.ID = id++;
        if (level == 0) continue;
        bool data = false;
        for (int i = 0; i < step && !data; ++i)
          for (int j = 0; j < step && !data; ++j) data = source_.BlockExists(0, {x * step + i, y * step + j});
        // Only blocks above data move the position on, so the reserved places lie back to back
        // without gaps.
        if (data) {
          h.dataPos = static_cast<std::int64_t>(position);
          position += blockBytes;
        }
        h.length = 0;
        // An inverted range marks the block as having no heights: the first height merged in by
        // minimum and maximum replaces both ends.
        h.heightRangeMin = FLT_MAX;
        h.heightRangeMax = -FLT_MAX;
      }
  }
  cellsEnd_ = position;
  return true;
}

}  // namespace qtrm
