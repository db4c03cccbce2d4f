// Reading an existing contour file: the header regions once at Open, then one block of one level at a time.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/geometry/spline.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/contours/contourlevels.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"

namespace qpcd {

namespace {

// Refuses a count whose byte size would not fit in size_t, then replaces the contents with
// zero-initialised elements, so nothing from an earlier file survives.
template <class T>
bool Resize(std::vector<T>& v, std::uint64_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
  v.assign(static_cast<std::size_t>(count), T{});
  return true;
}

}  // namespace

bool QctrFile::Open(const std::wstring& path) {
  // Every table and the section positions start from their empty state, so a second Open on the
  // same object does not mix two files.
  Close();
  const std::wstring absolute = qel::platform::AbsolutePath(path);
  stream_ = qel::OpenFile(absolute, std::ios::in | std::ios::binary);
  if (!stream_.is_open()) return qel::Fail(qel::Site{32});
  stream_.seekg(0, std::ios::end);
  const std::streamoff size = stream_.tellg();
  if (size < 0) return qel::Fail("Cannot measure the contour file");
  // ReadAt and the count checks in LoadHeaders compare against this size, so it must be set before
  // any header is read.
  fileSize_ = static_cast<std::uint64_t>(size);
  if (!LoadHeaders()) return qel::Fail(qel::Site{37});
  path_ = absolute;
  return true;
}

bool QctrFile::ReadAt(std::uint64_t position, void* data, std::uint64_t bytes) {
  // Comparing with the remaining bytes avoids the sum position + bytes, which could wrap round. In
  // a file of 100 bytes, a read of 20 at position 90 is refused because only 10 remain.
  if (position > fileSize_ || bytes > fileSize_ - position) return false;
  // An earlier read that hit the end leaves failure flags behind, and with them set the seek and
  // read below would do nothing.
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(position));
  stream_.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes));
  return stream_.good() || (bytes == 0 && !stream_.bad());
}

// The region includes its begin and excludes its end. For a region from 1000 to 2000, 100 bytes at
// 1900 fit and 101 do not; position 2000 is refused even for zero bytes. If end is not above
// begin, nothing fits.
bool QctrFile::InDetailRegion(std::uint64_t position, std::uint64_t bytes) const {
  const std::uint64_t begin = sections_[static_cast<int>(QctrSection::BlockDetails)];
  const std::uint64_t end = sections_[static_cast<int>(QctrSection::End)];
  return position >= begin && position < end && bytes <= end - position;
}

// Reads the regions in order of dependence: the main header gives the counts, the section table
// gives the positions, and the level-0 grid gives the block count that sizes the per-block tables.
// Each count is held against the file size before it sizes a table, so a damaged count fails here
// instead of asking for a huge allocation.
bool QctrFile::LoadHeaders() {
  if (!ReadAt(0, &header_, sizeof header_)) return qel::Fail(qel::Site{56});
  if (!header_.IsValid()) return qel::Fail(qel::Site{61});
  // The writer stores the end time last, with the maxima that the reads size their buffers by.
  if (header_.endTime == 0) return qel::Fail("its making did not finish: the file has no end time");
  if (!ReadAt(sizeof header_, sections_.data(), sizeof sections_)) return qel::Fail(qel::Site{66});
  // Later code indexes the interval table, the level-0 grid and the first and last level without checks.
  const std::uint32_t zooms = header_.zoomsCount;
  const std::uint32_t levelCount = header_.levelCount;
  if (zooms < 1 || zooms > 64) return qel::Fail("No zoom levels");
  if (levelCount < 1) return qel::Fail("No contour levels");
  if (levelCount > fileSize_ / sizeof(double)) return qel::Fail("More contour levels than the file holds");
  if (header_.levelMode == 0 && header_.scaleIndex > kMaxScaleIndex)
    return qel::Fail("Contour interval outside the table");

  std::vector<qel::TPoint2d<std::int32_t>> zoomGrids(zooms);
  if (!ReadAt(sections_[static_cast<int>(QctrSection::ZoomGrids)], zoomGrids.data(),
              zooms * sizeof(zoomGrids[0])))
    return qel::Fail(qel::Site{71});
  const qel::TPoint2d<int> grid{zoomGrids[0].x, zoomGrids[0].y};
  // Every zoom level presents the level-0 grid, as the block queries ignore the level.
  if (!zoomGrids_.Create(zooms)) return qel::Fail(qel::Site{71});
  for (std::uint32_t z = 0; z < zooms; ++z) zoomGrids_[z] = grid;
  // A negative side turns into a huge unsigned number here, but the sign checks in the condition
  // below refuse it before the product is used.
  const std::uint64_t blocks = static_cast<std::uint64_t>(grid.x) * static_cast<std::uint64_t>(grid.y);
  if (grid.x < 1 || grid.y < 1 || blocks > fileSize_ / sizeof(QctrCommonBlockHeader))
    return qel::Fail("Level-0 grid without blocks or larger than the file");

  if (!levels_.Create(levelCount) || !ReadAt(sections_[static_cast<int>(QctrSection::LevelValues)],
                                             levels_.Data(), levelCount * sizeof(double)))
    return qel::Fail(qel::Site{81});
  if (!Resize(commonBlocks_, blocks) || !ReadAt(sections_[static_cast<int>(QctrSection::CommonBlockHeaders)],
                                                commonBlocks_.data(), blocks * sizeof(QctrCommonBlockHeader)))
    return qel::Fail(qel::Site{87});
  if (!Resize(levelGridOffsets_, levelCount) ||
      !ReadAt(sections_[static_cast<int>(QctrSection::LevelGridOffsets)], levelGridOffsets_.data(),
              levelGridOffsets_.size() * sizeof(std::uint64_t)))
    return qel::Fail(qel::Site{93});
  // Sized once for the whole grid; LoadLevelHeaders reads exactly this many headers for whichever
  // level is asked for and overwrites the previous level.
  if (!Resize(blockHeaders_, blocks)) return qel::Fail(qel::Site{98});
  const std::uint64_t routes = header_.wholeRouteCount;
  if (routes > fileSize_ / sizeof(QctrWholeRouteHeader) || !Resize(wholeRoutes_, routes) ||
      !ReadAt(sections_[static_cast<int>(QctrSection::WholeRouteHeaders)], wholeRoutes_.data(),
              routes * sizeof(QctrWholeRouteHeader)))
    return qel::Fail(qel::Site{104});
  // Taking the smaller of end and begin makes the size 0 when the end lies before the begin: 500 -
  // min(500, 800) = 0, where 500 - 800 would wrap to a huge unsigned value.
  const std::uint64_t detail = sections_[static_cast<int>(QctrSection::End)] -
                               std::min(sections_[static_cast<int>(QctrSection::End)],
                                        sections_[static_cast<int>(QctrSection::BlockDetails)]);
  if (sections_[static_cast<int>(QctrSection::End)] > fileSize_)
    return qel::Fail("Block details beyond the end");
  // Every level with routes has a block grid of its own in the block details; more grids than they hold
  // would have every walk over the levels read the same bytes again and again.
  const auto gridded = static_cast<std::uint64_t>(std::count_if(
      levelGridOffsets_.begin(), levelGridOffsets_.end(), [](std::uint64_t o) { return o != kNoPosition; }));
  // If one grid of block headers takes 1000 bytes and the block details 3500, at most 3 levels may
  // have a grid. The divisor cannot be zero, as the grid was found to have at least one block.
  if (gridded > detail / (blocks * sizeof(QctrBlockHeader)))
    return qel::Fail("More level block grids than the block details hold");
  // The buffers are sized from the header's maxima once; a larger count found later grows them after its
  // bytes have been checked against the block-detail region.
  const std::uint64_t maxPoints = std::min<std::uint64_t>(header_.maxRoutePoints, detail / 16);
  const std::uint64_t maxRoutes = std::min<std::uint64_t>(header_.maxBlockRoutes, detail / 16);
  if (!points_.SetUsedCount(static_cast<std::int64_t>(maxPoints))) return qel::Fail(qel::Site{109});
  routeHeaders_.reserve(static_cast<std::size_t>(maxRoutes));
  // Must be set before the constants are calculated, because LoadLevelHeaders refuses to work
  // while it is false.
  loaded_ = true;
  if (!CalculateQctrConstants()) return qel::Fail(qel::Site{121});
  return true;
}

QctrFile::LevelHeaders QctrFile::LoadLevelHeaders(int level) {
  if (!loaded_ || level < 0 || level >= levels_.GetCount()) {
    qel::LogError(qel::Site{132});
    return QctrFile::LevelHeaders::Error;
  }
  const std::int64_t offset = LevelOffset(level);
  // -1 marks a level without routes and is no error. Other negative values come from stored
  // offsets too large for a signed 64-bit number and are refused below.
  if (offset == -1) return QctrFile::LevelHeaders::NoRoutes;
  if (offset < 0 || !ReadAt(static_cast<std::uint64_t>(offset), blockHeaders_.data(),
                            blockHeaders_.size() * sizeof(QctrBlockHeader))) {
    qel::LogError(qel::Site{142});
    return QctrFile::LevelHeaders::Error;
  }
  return QctrFile::LevelHeaders::Loaded;
}

// Walks all levels through LoadLevelHeaders, so blockHeaders_ afterwards holds the last level that
// has routes. The sums are built in a local and stored at the end, so a level that fails to load
// leaves constants_ untouched.
bool QctrFile::CalculateQctrConstants() {
  QctrConstants c{};
  for (int level = 0; level < levels_.GetCount(); ++level) {
    const LevelHeaders loaded = LoadLevelHeaders(level);
    if (loaded == QctrFile::LevelHeaders::Error) return qel::Fail(qel::Site{279});
    if (loaded == QctrFile::LevelHeaders::NoRoutes) continue;
    // A block counts the pieces whose route headers lie in the block details; the read of a block whose
    // count runs past them fails, and the other blocks still read.
    for (std::size_t i = 0; i < commonBlocks_.size(); ++i) {
      const QctrBlockHeader& b = blockHeaders_[i];
      if (!commonBlocks_[i].hasData || b.count <= 0 || b.position < 0) continue;
      const auto count = static_cast<std::uint64_t>(b.count);
      if (InDetailRegion(static_cast<std::uint64_t>(b.position), count * sizeof(QctrRouteHeader)))
        c.blockRouteCount += count;
    }
  }
  for (const QctrCommonBlockHeader& b : commonBlocks_)
    if (b.hasData) ++c.blocksWithData;
  // A whole route counts, with its points, only where its points lie in their section: the block pieces,
  // which every read serves from, do not depend on them.
  const std::uint64_t begin = sections_[static_cast<int>(QctrSection::WholeRoutePoints)];
  const std::uint64_t end = sections_[static_cast<int>(QctrSection::LevelGridOffsets)];
  for (const QctrWholeRouteHeader& r : wholeRoutes_) {
    const std::uint64_t bytes = static_cast<std::uint64_t>(r.pointCount) * sizeof(qel::TPoint2d<double>);
    // The range tests come before the subtraction so that end - r.position cannot wrap. With a
    // section from 1000 to 2000 and a route at 1900, 6 points of 16 bytes (96) fit in the
    // remaining 100 and 7 points (112) do not.
    if (begin > end || end > fileSize_ || r.position < begin || r.position > end || bytes > end - r.position)
      continue;
    ++c.wholeRouteCount;
    c.wholeRoutePoints += r.pointCount;
  }
  c.levelCount = static_cast<std::int32_t>(header_.levelCount);
  c.scaleIndex = header_.scaleIndex;
  c.gridX = GetGrid().x;
  c.gridY = GetGrid().y;
  c.minimum[0] = header_.minX;
  c.minimum[1] = header_.minY;
  c.minimum[2] = levels_[0];
  c.maximum[0] = header_.maxX;
  c.maximum[1] = header_.maxY;
  c.maximum[2] = levels_[levels_.GetCount() - 1];
  c.blockMeters = header_.blockMeters;
  c.version = header_.version;
  c.zoomCount = static_cast<std::int32_t>(header_.zoomsCount);
  c.allLevelsIndex = header_.levelMode != 0 ? 1 : 0;
  c.makerValue = static_cast<std::uint64_t>(header_.startTime);
  c.endTime = static_cast<std::uint64_t>(header_.endTime);
  constants_ = c;
  return true;
}

// Goes from the level's grid to the block's header, then to its route headers, and checks each
// position and size against the block details before reading there. Levels are taken in list
// order, so a level listed twice is visited twice. The walk ends with false at the first failure
// or when visit returns false, and earlier visits are not undone.
template <class Visit>
bool QctrFile::ForEachRouteHeader(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                                  const QctrBlockReadSites& sites, Visit&& visit) {
  if (!loaded_ || !CommonIfInGrid(block)) return qel::Fail(sites.notLoaded, sites.notLoadedReason);
  // Same y-first order as commonBlocks_: block (2, 1) in a grid of 4 by 3 is cell 3 * 2 + 1 = 7.
  const std::uint64_t cell = static_cast<std::uint64_t>(GetGrid().y) * block.x + block.y;
  for (const int level : levels) {
    if (level < 0 || level >= levels_.GetCount()) continue;
    const std::int64_t offset = LevelOffset(level);
    if (offset == -1) continue;
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + sizeof(QctrBlockHeader) * cell;
    if (offset < 0 || !InDetailRegion(at, sizeof(QctrBlockHeader))) return qel::Fail(sites.blockOutside);
    QctrBlockHeader header;
    if (!ReadAt(at, &header, sizeof header)) return qel::Fail(sites.blockNotRead);
    if (header.count <= 0) continue;
    const std::uint64_t headerBytes = sizeof(QctrRouteHeader) * static_cast<std::uint64_t>(header.count);
    // The whole run of route headers must lie in the region before routeHeaders_ is resized, which
    // bounds the allocation by the file's own size.
    if (header.position < 0 || !InDetailRegion(static_cast<std::uint64_t>(header.position), headerBytes))
      return qel::Fail(sites.routesOutside);
    routeHeaders_.resize(static_cast<std::size_t>(header.count));
    if (!ReadAt(static_cast<std::uint64_t>(header.position), routeHeaders_.data(), headerBytes))
      return qel::Fail(sites.routesNotRead);
    // routeHeaders_ is a member and is being iterated while visit runs, so a visitor must not
    // start another block read on the same object; that would resize the vector under this loop.
    for (const QctrRouteHeader& route : routeHeaders_) {
      // A negative count is taken as no points, but the stored position must still lie inside the
      // region.
      const std::uint64_t count = route.count > 0 ? static_cast<std::uint64_t>(route.count) : 0;
      if (!InDetailRegion(route.position, count * sizeof(qel::TPoint2d<double>)))
        return qel::Fail(sites.pointsOutside);
      if (!visit(level, route.position, count)) return false;
    }
  }
  return !stream_.bad();
}

// Adds the reading of the points to ForEachRouteHeader, which has already checked that their bytes
// lie in the region. All pieces pass through the one buffer points_, so a visitor that wants to
// keep a piece must copy it before returning.
template <class Visit>
bool QctrFile::ForEachPiece(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                            const QctrBlockReadSites& sites, Visit&& visit) {
  return ForEachRouteHeader(block, levels, sites,
                            [&](int level, std::uint64_t position, std::uint64_t count) {
                              if (!points_.SetUsedCount(static_cast<std::int64_t>(count)))
                                return qel::Fail("No room for a piece");
                              if (!ReadAt(position, points_.Data(), count * sizeof(qel::TPoint2d<double>)))
                                return qel::Fail(sites.pointsNotRead);
                              return visit(level, points_);
                            });
}

bool QctrFile::LoadBlock_Routes(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                                std::uint8_t mode, const RouteSink& sink) {
  // The values fill QctrBlockReadSites by position, so their order must follow its fields; the
  // empty braces leave the reason for "not loaded" blank.
  const QctrBlockReadSites sites{
      qel::Site{157}, {}, qel::Site{185}, qel::Site{195}, qel::Site{208}, qel::Site{214}, qel::Site{228},
      qel::Site{233}};
  return ForEachPiece(
      block, levels, sites, [&](int level, const qel::ArrayBuffer<qel::TPoint2d<double>>& points) {
        if (mode == qel::Spline::kStraight) {
          sink(points, level);
          return true;
        }
        // A growing buffer gives the same points as a scratch reserved for the largest curve.
        qel::ArrayBuffer<qel::TPoint2d<double>> smooth;
        bool grew = true;
        // Add stands left of && so that it runs for every point even after a failure, while grew
        // stays false once any Add has failed. The spline's own result is tested first, then the
        // buffer's.
        if (!qel::Spline::Calculate(points, mode,
                                    [&](const qel::TPoint2d<double>& p) { grew = smooth.Add(p) && grew; }))
          return qel::Fail(qel::Site{250});
        if (!grew) return qel::Fail("No room for a smoothed piece");
        sink(smooth, level);
        return true;
      });
}

bool QctrFile::LoadBlock_Segments(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                                  qel::ArrayBuffer<qel::TSegment3d<double>>& out) {
  const QctrBlockReadSites sites{
      qel::Site{321}, {}, qel::Site{351}, qel::Site{361}, qel::Site{374}, qel::Site{380}, qel::Site{394},
      qel::Site{400}};
  // Segments gather in a local vector and reach out only after the whole walk has succeeded, which
  // is what keeps out unchanged when a read fails halfway.
  std::vector<qel::TSegment3d<double>> segments;
  const bool read = ForEachPiece(
      block, levels, sites, [&](int level, const qel::ArrayBuffer<qel::TPoint2d<double>>& points) {
        // The detour through float drops digits: a level of 0.1 comes out as about 0.100000001, so
        // z need not equal the value in GetLevelValues.
        const double z = static_cast<double>(static_cast<float>(levels_[level]));
        // Writing the test as i + 1 makes pieces of 0 or 1 points give nothing; 4 points give 3
        // segments, each starting where the previous one ended.
        for (std::int64_t i = 0; i + 1 < points.GetCount(); ++i)
          segments.push_back({{points[i].x, points[i].y, z}, {points[i + 1].x, points[i + 1].y, z}});
        return true;
      });
  if (!read) return false;
  // Sets the count to exactly the new segments, so earlier contents of out are replaced, not
  // extended.
  if (!out.SetUsedCount(static_cast<std::int64_t>(segments.size()))) return qel::Fail("No room for segments");
  std::copy(segments.begin(), segments.end(), out.Data());
  return true;
}

std::int64_t QctrFile::LevelOffset(int level) const {
  // The table is empty until a file is loaded, so any level gives -1 then.
  if (level < 0 || level >= static_cast<int>(levelGridOffsets_.size())) return -1;
  return static_cast<std::int64_t>(levelGridOffsets_[static_cast<std::size_t>(level)]);
}

bool QctrFile::CountBlockPoints(const qel::TPoint2d<int>& block, int level, std::uint64_t& count) {
  // Hosts call this through the point count of a zoom level.
  constexpr std::string_view kCount = "qpcd::QctrFile::CalculatePointCountInLevel";
  // The last two entries share a site, and the final one, for points not read, is not used by this
  // walk because it stops at the route headers.
  const QctrBlockReadSites sites{qel::Site{__LINE__},    "not loaded or a block outside the grid",
                                 qel::Site{353, kCount}, qel::Site{363, kCount},
                                 qel::Site{379, kCount}, qel::Site{387, kCount},
                                 qel::Site{404, kCount}, qel::Site{404, kCount}};
  std::uint64_t sum = 0;
  // The route headers carry the counts; the points themselves are not read.
  const bool read = ForEachRouteHeader(block, {level}, sites, [&](int, std::uint64_t, std::uint64_t points) {
    sum += points;
    return true;
  });
  if (!read) return false;
  // Adds to the caller's value, so totals can be gathered over several blocks: a count of 10 and
  // pieces of 4 and 6 points give 20. A level outside the file or without routes adds 0 and still
  // returns true.
  count += sum;
  return true;
}

}  // namespace qpcd
