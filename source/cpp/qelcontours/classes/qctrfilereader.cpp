#include "qelcontours/classes/qctrfilereader.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "qellibrary/files/paths.h"
#include "qellibrary/geometry/spline.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/contours/contourlevels.h"

namespace qctr {

namespace {

using qpcd::QctrSection;

constexpr std::uint64_t kNoPosition = std::numeric_limits<std::uint64_t>::max();

template <class T>
bool Resize(std::vector<T>& v, std::uint64_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return false;
  v.assign(static_cast<std::size_t>(count), T{});
  return true;
}

}  // namespace

void QctrFileReader::Close() {
  if (stream_.is_open()) stream_.close();
  stream_.clear();
  path_.clear();
  fileSize_ = 0;
  header_ = qpcd::QctrMainHeader{};
  std::memset(sections_, 0, sizeof sections_);
  grid_ = {0, 0};
  zoomGrids_.Free();
  levels_.clear();
  commonBlocks_.clear();
  levelOffsets_.clear();
  blockHeaders_.clear();
  wholeRoutes_.clear();
  points_.SetUsedCount(0);
  routeHeaders_.clear();
  loaded_ = false;
  constants_ = {};
}

bool QctrFileReader::Open(const std::wstring& path) {
  Close();
  stream_ = qel::OpenFile(path, std::ios::in | std::ios::binary);
  if (!stream_.is_open()) return qel::Fail("Cannot open the contour file");
  stream_.seekg(0, std::ios::end);
  const std::streamoff size = stream_.tellg();
  if (size < 0) return qel::Fail("Cannot measure the contour file");
  fileSize_ = static_cast<std::uint64_t>(size);
  if (!LoadHeaders()) return qel::Fail("Cannot load the contour file's headers");
  path_ = path;
  return true;
}

bool QctrFileReader::ReadAt(std::uint64_t position, void* data, std::uint64_t bytes) {
  if (position > fileSize_ || bytes > fileSize_ - position) return false;
  stream_.clear();
  stream_.seekg(static_cast<std::streamoff>(position));
  stream_.read(static_cast<char*>(data), static_cast<std::streamsize>(bytes));
  return stream_.good() || (bytes == 0 && !stream_.bad());
}

bool QctrFileReader::InDetailRegion(std::uint64_t position, std::uint64_t bytes) const {
  const std::uint64_t begin = sections_[static_cast<int>(QctrSection::BlockDetails)];
  const std::uint64_t end = sections_[static_cast<int>(QctrSection::End)];
  return position >= begin && position < end && bytes <= end - position;
}

bool QctrFileReader::InGrid(const qel::TPoint2d<int>& b) const {
  return b.x >= 0 && b.y >= 0 && b.x < grid_.x && b.y < grid_.y;
}

const qpcd::QctrCommonBlockHeader* QctrFileReader::CommonBlock(const qel::TPoint2d<int>& b) const {
  if (!InGrid(b)) return nullptr;
  return &commonBlocks_[static_cast<std::size_t>(b.x) * static_cast<std::size_t>(grid_.y) + b.y];
}

bool QctrFileReader::BlockHasData(const qel::TPoint2d<int>& b) const {
  const qpcd::QctrCommonBlockHeader* c = CommonBlock(b);
  return c && c->hasData != 0;
}

qel::TPoint2d<double> QctrFileReader::BlockOrigin(const qel::TPoint2d<int>& b) const {
  const double m = header_.blockMeters;
  return {header_.minX + b.x * m - header_.offsetX, header_.minY + b.y * m - header_.offsetY};
}

bool QctrFileReader::LoadHeaders() {
  if (!ReadAt(0, &header_, sizeof header_)) return qel::Fail("Main header not read");
  if (!header_.IsValid()) return qel::Fail("Not a contour file of version 0");
  if (!ReadAt(sizeof header_, sections_, sizeof sections_)) return qel::Fail("Section table not read");
  // Later code indexes the interval table, the level-0 grid and the first and last level without checks.
  const std::uint32_t zooms = header_.zoomsCount;
  const std::uint32_t levelCount = header_.levelCount;
  if (zooms < 1 || zooms > 64) return qel::Fail("No zoom levels");
  if (levelCount < 1) return qel::Fail("No contour levels");
  if (levelCount > fileSize_ / sizeof(double)) return qel::Fail("More contour levels than the file holds");
  if (header_.levelMode == 0 && header_.scaleIndex > qpcd::kMaxScaleIndex)
    return qel::Fail("Contour interval outside the table");

  std::vector<qel::TPoint2d<std::int32_t>> zoomGrids(zooms);
  if (!ReadAt(sections_[static_cast<int>(QctrSection::ZoomGrids)], zoomGrids.data(),
              zooms * sizeof(zoomGrids[0])))
    return qel::Fail("Zoom grids not read");
  grid_ = {zoomGrids[0].x, zoomGrids[0].y};
  // Every zoom level presents the level-0 grid, as the block queries ignore the level.
  if (!zoomGrids_.Create(zooms)) return qel::Fail("Zoom grids not created");
  for (std::uint32_t z = 0; z < zooms; ++z) zoomGrids_[z] = grid_;
  const std::uint64_t blocks = static_cast<std::uint64_t>(grid_.x) * static_cast<std::uint64_t>(grid_.y);
  if (grid_.x < 1 || grid_.y < 1 || blocks > fileSize_ / sizeof(qpcd::QctrCommonBlockHeader))
    return qel::Fail("Level-0 grid without blocks or larger than the file");

  if (!Resize(levels_, levelCount) || !ReadAt(sections_[static_cast<int>(QctrSection::LevelValues)],
                                              levels_.data(), levels_.size() * sizeof(double)))
    return qel::Fail("Level heights not read");
  if (!Resize(commonBlocks_, blocks) ||
      !ReadAt(sections_[static_cast<int>(QctrSection::CommonBlockHeaders)], commonBlocks_.data(),
              blocks * sizeof(qpcd::QctrCommonBlockHeader)))
    return qel::Fail("Common block headers not read");
  if (!Resize(levelOffsets_, levelCount) ||
      !ReadAt(sections_[static_cast<int>(QctrSection::LevelGridOffsets)], levelOffsets_.data(),
              levelOffsets_.size() * sizeof(std::int64_t)))
    return qel::Fail("Level offsets not read");
  if (!Resize(blockHeaders_, blocks)) return qel::Fail("Block headers not created");
  const std::uint64_t routes = header_.wholeRouteCount;
  if (routes > fileSize_ / sizeof(qpcd::QctrWholeRouteHeader) || !Resize(wholeRoutes_, routes) ||
      !ReadAt(sections_[static_cast<int>(QctrSection::WholeRouteHeaders)], wholeRoutes_.data(),
              routes * sizeof(qpcd::QctrWholeRouteHeader)))
    return qel::Fail("Whole-route headers not read");
  const std::uint64_t detail = sections_[static_cast<int>(QctrSection::End)] -
                               std::min(sections_[static_cast<int>(QctrSection::End)],
                                        sections_[static_cast<int>(QctrSection::BlockDetails)]);
  if (sections_[static_cast<int>(QctrSection::End)] > fileSize_)
    return qel::Fail("Block details beyond the end");
  // The buffers are sized from the header's maxima once; a larger count found later grows them after its
  // bytes have been checked against the block-detail region.
  const std::uint64_t maxPoints = std::min<std::uint64_t>(header_.maxRoutePoints, detail / 16);
  const std::uint64_t maxRoutes = std::min<std::uint64_t>(header_.maxBlockRoutes, detail / 16);
  if (!points_.SetUsedCount(static_cast<std::int64_t>(maxPoints)))
    return qel::Fail("Point buffer not created");
  routeHeaders_.reserve(static_cast<std::size_t>(maxRoutes));
  loaded_ = true;
  if (!CalculateQctrConstants()) return qel::Fail("Constants failed");
  return true;
}

LevelHeaders QctrFileReader::LoadLevelHeaders(int level) {
  if (!loaded_ || level < 0 || level >= static_cast<int>(levels_.size())) {
    qel::LogError("Not loaded, or no such level");
    return LevelHeaders::Error;
  }
  const std::int64_t offset = levelOffsets_[static_cast<std::size_t>(level)];
  if (offset == -1) return LevelHeaders::NoRoutes;
  if (offset < 0 || !ReadAt(static_cast<std::uint64_t>(offset), blockHeaders_.data(),
                            blockHeaders_.size() * sizeof(qpcd::QctrBlockHeader))) {
    qel::LogError("Block headers of a level not read");
    return LevelHeaders::Error;
  }
  return LevelHeaders::Loaded;
}

bool QctrFileReader::CalculateQctrConstants() {
  QelContours::QctrConstants c{};
  for (int level = 0; level < static_cast<int>(levels_.size()); ++level) {
    const LevelHeaders loaded = LoadLevelHeaders(level);
    if (loaded == LevelHeaders::Error) return qel::Fail("Level headers failed");
    if (loaded == LevelHeaders::NoRoutes) continue;
    for (std::size_t i = 0; i < commonBlocks_.size(); ++i)
      if (commonBlocks_[i].hasData) c.blockRouteCount += static_cast<std::uint64_t>(blockHeaders_[i].count);
  }
  for (const qpcd::QctrCommonBlockHeader& b : commonBlocks_)
    if (b.hasData) ++c.blocksWithData;
  for (const qpcd::QctrWholeRouteHeader& r : wholeRoutes_) c.wholeRoutePoints += r.pointCount;
  c.wholeRouteCount = header_.wholeRouteCount;
  c.levelCount = static_cast<std::int32_t>(header_.levelCount);
  c.scaleIndex = header_.scaleIndex;
  c.gridX = grid_.x;
  c.gridY = grid_.y;
  c.minimum[0] = header_.minX;
  c.minimum[1] = header_.minY;
  c.minimum[2] = levels_.front();
  c.maximum[0] = header_.maxX;
  c.maximum[1] = header_.maxY;
  c.maximum[2] = levels_.back();
  c.blockMeters = header_.blockMeters;
  c.version = header_.version;
  c.zoomCount = static_cast<std::int32_t>(header_.zoomsCount);
  c.allLevelsIndex = header_.levelMode != 0 ? 1 : 0;
  c.makerValue = static_cast<std::uint64_t>(header_.startTime);
  c.endTime = static_cast<std::uint64_t>(header_.endTime);
  constants_ = c;
  return true;
}

template <class Visit>
bool QctrFileReader::ForEachPiece(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                                  Visit&& visit) {
  if (!loaded_ || !InGrid(block)) return qel::Fail("Not loaded, or the block lies outside the grid");
  const std::uint64_t cell = static_cast<std::uint64_t>(grid_.y) * block.x + block.y;
  for (const int level : levels) {
    if (level < 0 || level >= static_cast<int>(levels_.size())) continue;
    const std::int64_t offset = levelOffsets_[static_cast<std::size_t>(level)];
    if (offset == -1) continue;
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + sizeof(qpcd::QctrBlockHeader) * cell;
    if (offset < 0 || !InDetailRegion(at, sizeof(qpcd::QctrBlockHeader)))
      return qel::Fail("Block header outside the block details");
    qpcd::QctrBlockHeader header;
    if (!ReadAt(at, &header, sizeof header)) return qel::Fail("Block header not read");
    if (header.count <= 0) continue;
    const std::uint64_t headerBytes =
        sizeof(qpcd::QctrRouteHeader) * static_cast<std::uint64_t>(header.count);
    if (header.position < 0 || !InDetailRegion(static_cast<std::uint64_t>(header.position), headerBytes))
      return qel::Fail("Route headers outside the block details");
    routeHeaders_.resize(static_cast<std::size_t>(header.count));
    if (!ReadAt(static_cast<std::uint64_t>(header.position), routeHeaders_.data(), headerBytes))
      return qel::Fail("Route headers not read");
    for (const qpcd::QctrRouteHeader& route : routeHeaders_) {
      const std::uint64_t count = route.count > 0 ? static_cast<std::uint64_t>(route.count) : 0;
      const std::uint64_t bytes = count * sizeof(qel::TPoint2d<double>);
      if (!InDetailRegion(route.position, bytes)) return qel::Fail("Points outside the block details");
      if (!points_.SetUsedCount(static_cast<std::int64_t>(count))) return qel::Fail("No room for a piece");
      if (!ReadAt(route.position, points_.Data(), bytes)) return qel::Fail("Points not read");
      if (!visit(level, points_)) return false;
    }
  }
  return !stream_.bad();
}

bool QctrFileReader::LoadBlock_Routes(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                                      std::uint8_t mode, const RouteSink& sink) {
  return ForEachPiece(block, levels, [&](int level, const qel::ArrayBuffer<qel::TPoint2d<double>>& points) {
    if (mode == qel::Spline::kStraight) {
      sink(points, level);
      return true;
    }
    // A growing buffer gives the same points as a scratch reserved for the largest curve.
    qel::ArrayBuffer<qel::TPoint2d<double>> smooth;
    bool grew = true;
    if (!qel::Spline::Calculate(points, mode,
                                [&](const qel::TPoint2d<double>& p) { grew = smooth.Add(p) && grew; }))
      return qel::Fail("Smoothing failed");
    if (!grew) return qel::Fail("No room for a smoothed piece");
    sink(smooth, level);
    return true;
  });
}

bool QctrFileReader::LoadBlock_Segments(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                                        qel::ArrayBuffer<Segment3d>& out) {
  std::vector<Segment3d> segments;
  const bool read =
      ForEachPiece(block, levels, [&](int level, const qel::ArrayBuffer<qel::TPoint2d<double>>& points) {
        const double z = static_cast<double>(static_cast<float>(levels_[static_cast<std::size_t>(level)]));
        for (std::int64_t i = 0; i + 1 < points.GetCount(); ++i)
          segments.push_back({{points[i].x, points[i].y, z}, {points[i + 1].x, points[i + 1].y, z}});
        return true;
      });
  if (!read) return false;
  if (!out.SetUsedCount(static_cast<std::int64_t>(segments.size()))) return qel::Fail("No room for segments");
  std::copy(segments.begin(), segments.end(), out.Data());
  return true;
}

std::int64_t QctrFileReader::LevelOffset(int level) const {
  if (level < 0 || level >= static_cast<int>(levelOffsets_.size())) return -1;
  return levelOffsets_[static_cast<std::size_t>(level)];
}

bool QctrFileReader::CountBlockPoints(const qel::TPoint2d<int>& block, int level, std::uint64_t& count) {
  std::uint64_t sum = 0;
  const bool read = ForEachPiece(block, {level}, [&](int, const qel::ArrayBuffer<qel::TPoint2d<double>>& p) {
    sum += static_cast<std::uint64_t>(p.GetCount());
    return true;
  });
  if (!read) return false;
  count += sum;
  return true;
}

bool QctrFileReader::BlockExists(int, const qpcd::BlockIndex& block) const { return BlockHasData(block); }

int QctrFileReader::GetBlockLength(int level, const qpcd::BlockIndex& block) const {
  return BlockExists(level, block) ? 0 : -1;
}

qpcd::Box3dRange QctrFileReader::GetBlockRange3d(int, const qpcd::BlockIndex& block) const {
  qpcd::Box3dRange r;
  const qpcd::QctrCommonBlockHeader* c = CommonBlock(block);
  const int count = static_cast<int>(levels_.size());
  if (!c || !c->hasData || c->lowestLevel < 0 || c->highestLevel >= count ||
      c->lowestLevel > c->highestLevel) {
    r.min = {DBL_MAX, DBL_MAX, DBL_MAX};
    r.max = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    return r;
  }
  const qel::TPoint2d<double> o = BlockOrigin(block);
  const double m = header_.blockMeters;
  r.min = {o.x, o.y, levels_[static_cast<std::size_t>(c->lowestLevel)]};
  r.max = {o.x + m, o.y + m, levels_[static_cast<std::size_t>(c->highestLevel)]};
  return r;
}

int QctrFileReader::GetBlockID(int level, const qpcd::BlockIndex& block) const {
  if (level < 0 || level >= zoomGrids_.GetCount()) return -1;
  return (grid_.x * level + block.x) * grid_.y + block.y;
}

qel::TPoint3d<double> QctrFileReader::GetBlockCenter(int level, const qpcd::BlockIndex& block) const {
  const qel::TPoint2d<double> o = BlockOrigin(block);
  const double m = header_.blockMeters;
  const qpcd::Box3dRange r = GetBlockRange3d(level, block);
  const double z = r.min.z <= r.max.z ? (r.min.z + r.max.z) * 0.5 : 0.0;
  return {o.x + m * 0.5, o.y + m * 0.5, z};
}

qpcd::Box3dRange QctrFileReader::GetXYZRange() const {
  qpcd::Box3dRange r;
  const bool hasLevels = !levels_.empty();
  r.min = {header_.minX, header_.minY, hasLevels ? levels_.front() : 0.0};
  r.max = {header_.maxX, header_.maxY, hasLevels ? levels_.back() : 0.0};
  return r;
}

qpcd::BlockIndex QctrFileReader::GetBlockIndex(int, const qel::TPoint2d<double>& p) const {
  const double m = header_.blockMeters;
  return {static_cast<int>(std::floor((p.x - header_.minX + header_.offsetX) / m)),
          static_cast<int>(std::floor((p.y - header_.minY + header_.offsetY) / m))};
}

}  // namespace qctr
