#include "qelpcllib/service/qpcdfile/qpcdfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/array/arrayerror.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"

namespace qpcd {

namespace {

constexpr std::int64_t kMainHeaderSize = sizeof(MainHeader);
constexpr std::int64_t kSecondHeaderSize = sizeof(SecondHeader);
constexpr std::int64_t kLasInfoSize = sizeof(LasInfo);

/// Reads exactly `bytes` at the stream's position; a short read is a failure.
bool ReadExactly(std::istream& stream, void* into, std::int64_t bytes) {
  stream.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
  return !stream.fail() && stream.gcount() == static_cast<std::streamsize>(bytes);
}

bool WriteExactly(std::ostream& stream, const void* from, std::int64_t bytes) {
  stream.write(static_cast<const char*>(from), static_cast<std::streamsize>(bytes));
  return !stream.fail();
}

/// The size of the file; the read position is kept.
std::int64_t FileSize(std::istream& stream) {
  const std::streampos here = stream.tellg();
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  stream.seekg(here);
  return end < 0 ? 0 : static_cast<std::int64_t>(end);
}

/// Bytes from the read position to the end of the file; the position is kept.
std::int64_t BytesLeft(std::istream& stream) {
  const std::streampos here = stream.tellg();
  return here < 0 ? 0 : std::max<std::int64_t>(0, FileSize(stream) - static_cast<std::int64_t>(here));
}

bool AllZero(const qel::Matrix4d& m) {
  return std::all_of(m.e.begin(), m.e.end(), [](double v) { return v == 0.0; });
}

/// The operation that hosts know the reading of the headers by.
constexpr std::string_view kOpen = "qpcd::QpcdFile::Open";
/// The block table's own lines, under the name of the table type that hosts look up.
std::string_view TableLoadName() {
  return qel::TemplateMemberName<BlockHeader>("qel::Array3dVariable", "LoadFromFile");
}
constexpr std::uint32_t kTableReadLine = 318;
constexpr std::uint32_t kTableWriteLine = 357;

/// A header part that the file ends inside: the read is reported as the base library reports a short read,
/// and the open fails where the level grids cannot be read.
bool FailShortHeader(std::istream& stream, std::int64_t bytes, std::int64_t position) {
  stream.clear();
  qel::ReportArrayError(qel::ArrayErrorKind::Read, bytes, position);
  return qel::Fail(qel::Site{168, kOpen});
}

}  // namespace

void SecondHeader::SetDefaults() {
  *this = SecondHeader{};
  name.fill(0);
  absoluteHeights = {};
  offerHeights = {};
  pointCount.fill(0);
  hist.fill(0);
  matrix = qel::Matrix4d{};
  projectedRange = {};
  reserved.fill(0);
  timeStamps = {0, 0};
  meanLevel = 0;
}

// ---------------------------------------------------------------------------------------------------
// Block table

bool BlockHeaderTable::Create(const qel::Array<qel::TPoint2d<int>>& sizes) {
  levels_.clear();
  std::vector<Level> levels(static_cast<std::size_t>(sizes.GetCount()));
  for (std::int64_t l = 0; l < sizes.GetCount(); ++l) {
    const qel::TPoint2d<int> s = sizes[l];
    if (s.x < 0 || s.y < 0) return false;
    levels[l].nx = s.x;
    levels[l].ny = s.y;
    const std::int64_t cells = static_cast<std::int64_t>(s.x) * s.y;
    if (cells > 0) {
      if (!levels[l].headers.Create(cells)) return false;
      std::fill_n(levels[l].headers.Data(), cells, BlockHeader{});
    }
  }
  levels_ = std::move(levels);
  return true;
}

std::int64_t BlockHeaderTable::CellCount() const {
  std::int64_t n = 0;
  for (const Level& l : levels_) n += static_cast<std::int64_t>(l.nx) * l.ny;
  return n;
}

template <class Table, class Step>
bool BlockHeaderTable::EachColumn(Table& table, qel::ArrayErrorKind failure, Step&& step) {
  const std::int64_t levels = table.Levels();
  for (std::int64_t l = 0; l < levels; ++l) {
    auto& level = table.levels_[static_cast<std::size_t>(l)];
    const std::int64_t bytes =
        static_cast<std::int64_t>(level.ny) * static_cast<std::int64_t>(sizeof(BlockHeader));
    for (int x = 0; x < level.nx; ++x)
      if (!step(level.headers.Data() + static_cast<std::int64_t>(x) * level.ny, bytes)) {
        const std::uint32_t line =
            failure == qel::ArrayErrorKind::ReadBlock2d ? kTableReadLine : kTableWriteLine;
        qel::ReportArrayError(line, __FILE__, qel::kContainerReport, failure, l, x, levels, level.nx);
        return false;
      }
  }
  return true;
}

bool BlockHeaderTable::Read(std::istream& stream) {
  if (CellCount() == 0) return qel::Fail(qel::Site{301, TableLoadName()});
  return EachColumn(*this, qel::ArrayErrorKind::ReadBlock2d, [&](BlockHeader* column, std::int64_t bytes) {
    return ReadExactly(stream, column, bytes);
  });
}

bool BlockHeaderTable::Write(std::ostream& stream, std::int64_t position) const {
  if (CellCount() == 0) return true;
  if (position > 0) stream.seekp(position);
  return EachColumn(*this, qel::ArrayErrorKind::WriteBlock2d,
                    [&](const BlockHeader* column, std::int64_t bytes) {
                      // Each column goes out as it is written, so that a full disk fails at the column it
                      // hits.
                      return WriteExactly(stream, column, bytes) && stream.flush() && !stream.fail();
                    });
}

std::int64_t BlockHeaderTable::StoredOffset(int level, const BlockIndex& b) const {
  std::int64_t cells = 0;
  for (int l = 0; l < level; ++l)
    cells += static_cast<std::int64_t>(levels_[l].nx) * static_cast<std::int64_t>(levels_[l].ny);
  return (cells + Index(level, b)) * static_cast<std::int64_t>(sizeof(BlockHeader));
}

// ---------------------------------------------------------------------------------------------------
// Object

QpcdFile::QpcdFile() : secondRamp_({0.0, 90.0}, qel::ColorRampMode::Rainbow) { header_.second.SetDefaults(); }

QpcdFile::~QpcdFile() { Close(); }

void QpcdFile::Close() {
  std::memset(static_cast<void*>(&header_), 0, sizeof header_);
  zoomSizes_.Free();
  blocks_.Free();
  histogram_ = qel::Histogram{};
  userStruct_.Clear(true);
  if (stream_.is_open()) {
    stream_.close();
  } else {
    stream_.setstate(std::ios::failbit);
  }
  fileName_.clear();
  identity_.reset();
  fileSize_ = -1;
  rooms_ = {};
  opened_ = false;
  showsMarkedPoints_ = false;
}

bool QpcdFile::Open(std::wstring path) {
  // The makers write their file through this stream before reopening it, so flush whatever it holds.
  if (stream_.is_open()) {
    stream_.flush();
    stream_.close();
  }
  if (opened_) Close();
  path = qel::platform::AbsolutePath(path);
  stream_ = qel::OpenFile(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream_.is_open()) {
    Close();
    return qel::Fail(qel::Site{133});
  }
  stream_.clear();
  fileName_ = std::move(path);
  identity_ = qel::platform::IdentifyFile(fileName_);
  if (!ReadHeaders()) {
    // A failed open must not hand its headers to the next file opened on this object.
    Close();
    return false;
  }
  opened_ = true;
  DeriveValues();
  return true;
}

bool QpcdFile::ReadHeaders() {
  MainHeader& main = header_.main;
  if (!ReadExactly(stream_, &main, kMainHeaderSize)) return FailShortHeader(stream_, kMainHeaderSize, 0);
  if (main.version > CurrentFormatVersion) return qel::Fail(qel::Site{142, kOpen});
  // Values that size buffers or divide are checked before anything trusts them.
  const std::int64_t pixels = main.blockPixelSize;
  if (pixels <= 0 || static_cast<std::int64_t>(main.blockLength) != pixels * pixels)
    return qel::Fail("the block pixel size or block length is not valid");
  if (!std::isfinite(main.distCoeff) || !(main.distCoeff > 0))
    return qel::Fail("the point distance is not valid");

  std::int64_t at = kMainHeaderSize;
  if (main.Has(FileFlag::V2header)) {
    if (!ReadExactly(stream_, &header_.second, kSecondHeaderSize))
      return FailShortHeader(stream_, kSecondHeaderSize, at);
    at += kSecondHeaderSize;
  }
  if (AllZero(header_.second.matrix)) header_.second.matrix = qel::Matrix4d{};
  if (main.Has(FileFlag::HasLasInfo)) {
    if (!ReadExactly(stream_, &header_.las, kLasInfoSize)) return FailShortHeader(stream_, kLasInfoSize, at);
    at += kLasInfoSize;
  }
  if (main.Has(FileFlag::HasUserStruct)) {
    userStruct_.Read(stream_);
    if (stream_.fail()) {
      // The description ends beyond the file: the read is told by what the file held from its start on.
      stream_.clear();
      stream_.seekg(at);
      return FailShortHeader(stream_, BytesLeft(stream_), at);
    }
  }

  if (!ReadZoomHeaders()) return false;
  // A table that cannot be shaped or read has been reported by the table or the array.
  if (!BlockTableFits() || !blocks_.Create(zoomSizes_) || !blocks_.Read(stream_))
    return qel::Fail(qel::Site{179, kOpen});
  bool negative = false;
  blocks_.ForEach([&](int, BlockIndex, const BlockHeader& h) { negative |= h.length < 0; });
  if (negative) return qel::Fail("a block header holds a negative length");
  fileSize_ = FileSize(stream_);
  MeasureRooms();
  return true;
}

void QpcdFile::MeasureRooms() {
  std::vector<std::uint64_t> positions;
  blocks_.ForEach([&](int, BlockIndex, const BlockHeader& h) {
    if (h.length > 0 && h.dataPos >= 0) positions.push_back(static_cast<std::uint64_t>(h.dataPos));
  });
  rooms_ = qel::BlockRooms(std::move(positions), static_cast<std::uint64_t>(fileSize_));
}

bool QpcdFile::ReadZoomHeaders() {
  const qel::Site failed{168, kOpen};
  const int levels = header_.main.zoomsCount;
  if (levels < 0) return qel::Fail(failed);
  const std::int64_t zoomBytes = static_cast<std::int64_t>(levels) * 16;
  // A count that the file cannot hold is refused before its array is made, with the report of the read.
  if (zoomBytes > BytesLeft(stream_)) {
    qel::ReportArrayError(qel::ArrayErrorKind::Read, zoomBytes, qel::kCurrentPosition);
    return qel::Fail(failed);
  }
  qel::Array<ZoomHeader> zooms;
  if (levels > 0 && !zooms.Read(stream_, levels)) return qel::Fail(failed);
  zoomSizes_.Free();
  if (levels > 0 && !zoomSizes_.Create(levels)) return qel::Fail(failed);
  for (int l = 0; l < levels; ++l) {
    const ZoomHeader z = zooms[l];
    // A negative count is the block table's failure, as its shape cannot be made.
    if (z.nx < 0 || z.ny < 0) return qel::Fail(qel::Site{179, kOpen});
    if (z.nx > std::numeric_limits<int>::max() || z.ny > std::numeric_limits<int>::max())
      return qel::Fail("a level grid is beyond 32 bits");
    // A level with columns but no rows (or rows but no columns) holds no block, yet every walk of the table
    // would pass over its columns; no maker writes one.
    if ((z.nx == 0) != (z.ny == 0))
      return qel::Fail("a level grid has columns without rows or rows without columns");
    zoomSizes_[l] = {static_cast<int>(z.nx), static_cast<int>(z.ny)};
  }
  return true;
}

bool QpcdFile::BlockTableFits() {
  // Checked before the table is made, so that a damaged grid allocates nothing.
  std::int64_t left = BytesLeft(stream_) / static_cast<std::int64_t>(sizeof(BlockHeader));
  const std::int64_t levels = zoomSizes_.GetCount();
  for (std::int64_t l = 0; l < levels; ++l) {
    const qel::TPoint2d<int> s = zoomSizes_[l];
    const std::int64_t cells = static_cast<std::int64_t>(s.x) * s.y;
    if (cells > left) {
      qel::ReportArrayError(kTableReadLine, __FILE__, qel::kContainerReport, qel::ArrayErrorKind::ReadBlock2d,
                            l, left / s.y, levels, s.x);
      return false;
    }
    left -= cells;
  }
  return true;
}

void QpcdFile::DeriveValues() {
  MainHeader& main = header_.main;
  const int p = main.blockPixelSize;
  miniBlockSize_ = {p, p};
  const int levels = std::max(0, main.zoomsCount);
  const qel::TPoint2d<int> base = zoomSizes_.GetCount() > 0 ? zoomSizes_[0] : qel::TPoint2d<int>{};
  grid_ = BlockGrid::Make(main.xyRange, base, main.distCoeff, p, levels);
  AttachHeightHistogram();

  largestDetailBlock_ = 0;
  if (blocks_.Levels() > 0) {
    const qel::TPoint2d<int> s = blocks_.Size(0);
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y)
        largestDetailBlock_ = std::max(largestDetailBlock_, HeldLength(blocks_.At(0, {x, y})));
  }
  if (!main.Has(FileFlag::HasActiveOnlyHeightRange)) {
    blocks_.ForEach([](int, BlockIndex, BlockHeader& h) {
      h.filler1 = h.heightRangeMin;
      h.filler2 = h.heightRangeMax;
    });
    main.Set(FileFlag::HasActiveOnlyHeightRange);
  }
  if (main.Has(FileFlag::V2header)) {
    absoluteHeights_ = header_.second.absoluteHeights;
    offerHeights_ = header_.second.offerHeights;
  } else {
    qel::TMinMax<double> r;
    if (blocks_.Levels() > 0) {
      const qel::TPoint2d<int> s = blocks_.Size(0);
      for (int x = 0; x < s.x; ++x)
        for (int y = 0; y < s.y; ++y) {
          const BlockHeader& h = blocks_.At(0, {x, y});
          if (h.length <= 0) continue;
          r.min = std::min<double>(r.min, h.heightRangeMin);
          r.max = std::max<double>(r.max, h.heightRangeMax);
        }
    }
    absoluteHeights_ = r;
    offerHeights_ = r;
  }
  const std::int64_t cells = static_cast<std::int64_t>(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(p) * static_cast<std::uint32_t>(p)));
  auto clamp32 = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  zoomPartSizes_ = {clamp32(4 * cells), clamp32(4 * cells), clamp32(RecordSize() * cells)};
}

std::int32_t QpcdFile::HeldLength(const BlockHeader& h) const {
  // Buffers are made for the largest block: a block whose length runs past the next block's data or the end
  // of the file counts only the points that lie before them, and its read fails.
  if (fileSize_ < 0) return h.length;
  const std::int64_t pointBytes = 32 + RecordSize();
  const auto held =
      h.dataPos >= 0 ? static_cast<std::int64_t>(rooms_.Room(static_cast<std::uint64_t>(h.dataPos))) : 0;
  return static_cast<std::int32_t>(std::min<std::int64_t>(h.length, held / pointBytes));
}

void QpcdFile::AttachHeightHistogram() {
  histogram_ = qel::Histogram{};
  histogram_.binCount = HeightHistogramBins;
  histogram_.bins = header_.second.hist.data();
  histogram_.min = header_.second.absoluteHeights.min;
  histogram_.max = header_.second.absoluteHeights.max;
  histogram_.total = 0;
  for (std::uint64_t b : header_.second.hist) histogram_.total += b;
}

std::int64_t QpcdFile::RecordSize() const {
  return header_.main.Has(FileFlag::HasUserStruct) ? static_cast<std::int64_t>(userStruct_.recordBytes) : 0;
}

BlockLayout QpcdFile::LayoutOf(int level, const BlockIndex& block) const {
  return BlockLayout::ForLevel(level, Header(level, block).length, header_.main.blockLength, RecordSize());
}

// ---------------------------------------------------------------------------------------------------
// Saving

bool QpcdFile::SaveHeaders() {
  const MainHeader& main = header_.main;
  stream_.clear();
  stream_.seekp(0);
  bool ok = WriteExactly(stream_, &main, kMainHeaderSize);
  if (main.Has(FileFlag::V2header)) ok = ok && WriteExactly(stream_, &header_.second, kSecondHeaderSize);
  if (main.Has(FileFlag::HasLasInfo)) ok = ok && WriteExactly(stream_, &header_.las, kLasInfoSize);
  if (main.Has(FileFlag::HasUserStruct) && ok) {
    userStruct_.Write(stream_);
    ok = !stream_.fail();
  }
  // Each level's two counts widened to 64 bits; a failed write is reported by the array.
  qel::Array<ZoomHeader> zooms;
  if (zoomSizes_.GetCount() > 0 && !zooms.Create(zoomSizes_.GetCount())) ok = false;
  for (std::int64_t l = 0; l < zooms.GetCount(); ++l) zooms[l] = {zoomSizes_[l].x, zoomSizes_[l].y};
  if (!ok) return qel::Fail("the headers cannot be written");
  // The level grids and the table report their own failed writes.
  if (!zooms.Write(stream_) || !blocks_.Write(stream_, 0)) return false;
  stream_.flush();
  if (stream_.fail()) return qel::Fail("the headers cannot be written");
  return true;
}

bool QpcdFile::SaveBlockHeader(int level, const BlockIndex& block) {
  if (!blocks_.Contains(level, block)) return false;
  stream_.clear();
  stream_.seekp(GetPartOffset(static_cast<std::uint32_t>(FilePart::BlockHeaders)) +
                blocks_.StoredOffset(level, block));
  // Out at once, as the whole table goes, so that a full disk fails at the row it hits.
  return WriteExactly(stream_, &blocks_.At(level, block), sizeof(BlockHeader)) && stream_.flush() &&
         !stream_.fail();
}

bool QpcdFile::SaveBlockHeaders() {
  stream_.clear();
  // A failed column is reported by the table.
  if (!blocks_.Write(stream_, GetPartOffset(static_cast<std::uint32_t>(FilePart::BlockHeaders))))
    return false;
  stream_.flush();
  if (stream_.fail()) return qel::Fail("the block headers cannot be written");
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Part sizes

std::int64_t QpcdFile::GetDataEnd() const {
  const int levels = std::min(header_.main.zoomsCount, blocks_.Levels());
  if (levels <= 0) return 0;
  const int last = levels - 1;
  std::int64_t end = 0;
  const qel::TPoint2d<int> s = blocks_.Size(last);
  for (int x = 0; x < s.x; ++x)
    for (int y = 0; y < s.y; ++y) {
      const BlockHeader& h = blocks_.At(last, {x, y});
      if (h.length > 0) end = h.dataPos + LayoutOf(last, {x, y}).size;
    }
  return end;
}

std::int64_t QpcdFile::GetPartSize(std::uint32_t part) {
  const MainHeader& main = header_.main;
  switch (static_cast<FilePart>(part)) {
    case FilePart::MainHeader:
      return kMainHeaderSize;
    case FilePart::SecondHeader:
      return main.Has(FileFlag::V2header) ? kSecondHeaderSize : 0;
    case FilePart::LasInfo:
      return main.Has(FileFlag::HasLasInfo) ? kLasInfoSize : 0;
    case FilePart::UserStructHeaders:
      return main.Has(FileFlag::HasUserStruct) ? userStruct_.GetHeadersByteSize() : 0;
    case FilePart::ZoomHeaders:
      return 16 * static_cast<std::int64_t>(zoomSizes_.GetCount());
    case FilePart::BlockHeaders: {
      // The reported size keeps a surplus of 104 + L + 8 x (sum of nx) behind the headers; stored files
      // place their data by it.
      std::int64_t size = 104 + zoomSizes_.GetCount();
      for (std::int64_t l = 0; l < zoomSizes_.GetCount(); ++l)
        size += 8 * static_cast<std::int64_t>(zoomSizes_[l].x) +
                32 * static_cast<std::int64_t>(zoomSizes_[l].x) * zoomSizes_[l].y;
      return size;
    }
    case FilePart::Data: {
      const int levels = blocks_.Levels();
      std::int64_t start = 0;
      for (int l = 0; l < levels && start == 0; ++l) {
        bool found = false;
        blocks_.ForEachInLevel(l, [&](BlockIndex, const BlockHeader& h) {
          if (found || h.length <= 0) return;
          found = true;
          start = h.dataPos;
        });
      }
      std::int64_t end = 0;
      for (int l = levels - 1; l >= 0 && end == 0; --l)
        blocks_.ForEachInLevel(l, [&](BlockIndex b, const BlockHeader& h) {
          if (h.length > 0) end = h.dataPos + LayoutOf(l, b).size;
        });
      return end - start;
    }
    case FilePart::XmlProperties: {
      const std::int64_t dataEnd = GetDataEnd();
      if (dataEnd <= 0 || !stream_.is_open()) return 0;
      // The size comes from the open stream; reopening the file could truncate it.
      stream_.clear();
      stream_.seekg(0, std::ios::end);
      const std::int64_t fileSize = static_cast<std::int64_t>(stream_.tellg());
      std::int64_t size = 0;
      if (fileSize > dataEnd) {
        std::int32_t stored = 0;
        stream_.seekg(dataEnd);
        if (ReadExactly(stream_, &stored, 4) && stored > 0) size = stored;
      }
      stream_.clear();
      stream_.seekg(0);
      stream_.seekp(0);
      return size;
    }
    default:
      return -1;
  }
}

std::int64_t QpcdFile::GetPartOffset(std::uint32_t part) {
  std::int64_t offset = 0;
  for (std::uint32_t p = 0; p < part && p < 8; ++p) offset += std::max<std::int64_t>(0, GetPartSize(p));
  return offset;
}

// ---------------------------------------------------------------------------------------------------
// Counts

void QpcdFile::GetPointCounts(qel::Array<std::uint64_t>& counts) const {
  counts.Create(LoaderPointCountEntries);
  if (counts.GetCount() < LoaderPointCountEntries) return;
  counts.Fill(0);
  if (header_.main.Has(FileFlag::V2header)) {
    for (int k = 0; k < 16; ++k) counts[k] = header_.second.pointCount[k];
    counts[16] = header_.second.pointCount[PointCountInactive];
    counts[17] = header_.second.pointCount[PointCountAll];
    return;
  }
  std::uint64_t all = 0;
  blocks_.ForEachInLevel(
      0, [&](BlockIndex, const BlockHeader& h) { all += static_cast<std::uint64_t>(h.length); });
  counts[17] = all;
}

namespace {
template <typename T>
void ApplyCountChange(T& value, std::uint8_t operation) {
  switch (static_cast<CountChange>(operation)) {
    case CountChange::Increment:
      ++value;
      break;
    case CountChange::Decrement:
      --value;
      break;
    case CountChange::Zero:
      value = 0;
      break;
  }
}
}  // namespace

void QpcdFile::ChangeBlockLength(int level, const BlockIndex& block, std::uint8_t operation) {
  ApplyCountChange(Header(level, block).length, operation);
}

void QpcdFile::ChangePointCount(std::uint8_t operation, int index) {
  if (!header_.main.Has(FileFlag::V2header) || index < 0 || index >= PointCountEntries) return;
  ApplyCountChange(header_.second.pointCount[index], operation);
}

// ---------------------------------------------------------------------------------------------------
// Data-file interface

bool QpcdFile::BlockExists(int level, const BlockIndex& block) const {
  if (level < 0 || level >= header_.main.zoomsCount) return false;
  if (!blocks_.Contains(level, block)) return false;
  return blocks_.At(level, block).dataPos != 0;
}

Box3dRange QpcdFile::GetBlockRange3d(int level, const BlockIndex& block) const {
  const qel::TMinMax2d<double> r = GetBlockRange(level, block);
  const BlockHeader& h = Header(level, block);
  return {{r.min.x, r.min.y, h.heightRangeMin}, {r.max.x, r.max.y, h.heightRangeMax}};
}

const qel::ColorRamp& QpcdFile::GetColorRamp(int field) const {
  if (field == -1) return heightRamp_;
  if (field == -2) return secondRamp_;
  return userStruct_.colorRamps[field];
}

qel::TMinMax2d<double> QpcdFile::GetPointsXYRange() const {
  const qel::TMinMax2d<double>& p = header_.second.projectedRange;
  const qel::TMinMax2d<double>& r = header_.main.xyRange;
  // Files that kept nothing there (all zero) or something else give the XY range.
  const bool known = header_.main.Has(FileFlag::V2header) &&
                     (p.min.x != 0 || p.min.y != 0 || p.max.x != 0 || p.max.y != 0) && r.min.x <= p.min.x &&
                     p.min.x <= p.max.x && p.max.x <= r.max.x && r.min.y <= p.min.y && p.min.y <= p.max.y &&
                     p.max.y <= r.max.y;
  return known ? p : r;
}

Box3dRange QpcdFile::GetXYZRange() const {
  const qel::TMinMax2d<double>& xy = header_.main.xyRange;
  return {{xy.min.x, xy.min.y, absoluteHeights_.min}, {xy.max.x, xy.max.y, absoluteHeights_.max}};
}

}  // namespace qpcd
