/*
 * Reads and writes a block file through one shared stream: signature, main header, level grids,
 * block header table, then the pixels of the blocks. Loading goes in that order because each part
 * gives the size or place of the next, and the table then tells where each block lies. When
 * writing, the grids must be saved before the table, and the write position set before the first
 * new block. A new block's table entry changes in memory only, so ReSaveBlockHeaders has to follow
 * the blocks, and the end time comes after that.
 */
#include "qelbigraster/classes/qrasfile.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"

namespace qras {
namespace {

// Without trunc an existing file keeps its contents, and a missing one is not created.
constexpr auto kReadWrite = std::ios::in | std::ios::out | std::ios::binary;

// Shifting a 32-bit value by a negative count or by 32 and more is undefined.
int ClampLevelShift(int level) { return std::clamp(level, 0, 31); }

/// The stream's size in bytes; -1 when it cannot be measured.
std::int64_t StreamSize(std::fstream& stream) {
  // A stream left in a failed state would refuse the seek; the second clear keeps a failed
  // measurement from spoiling later reads.
  stream.clear();
  stream.seekg(0, std::ios::end);
  const std::int64_t size = stream.tellg();
  stream.clear();
  return size;
}

}  // namespace

QrasFile::QrasFile() { header_.SetRange(kEmptyRange); }

QrasFile::~QrasFile() { Close(); }

bool QrasFile::Open(std::wstring_view path) {
  Close();
  const std::wstring absolute = qel::platform::AbsolutePath(path);
  stream_ = qel::OpenFile(absolute, kReadWrite);
  char signature[3] = {};
  if (stream_.is_open()) stream_.read(signature, sizeof signature);
  // A file shorter than the signature sets the fail state in read, so it is refused before the
  // bytes are compared.
  if (!stream_.is_open() || stream_.fail() || !std::equal(signature, signature + 3, kSignature)) {
    Close();
    path_.clear();
    return false;
  }
  path_ = absolute;
  identity_ = qel::platform::IdentifyFile(path_);
  return true;
}

bool QrasFile::Create(std::wstring_view path) {
  Close();
  const std::wstring absolute = qel::platform::AbsolutePath(path);
  {
    // This stream only makes the file and must be closed before the file is opened again for
    // reading and writing.
    std::fstream created = qel::OpenFile(absolute, std::ios::out | std::ios::binary | std::ios::trunc);
    if (created.is_open()) created.write(kSignature, sizeof kSignature);
    // Closing writes out what is buffered, so a write error may show only now. Closing a stream
    // that never opened also sets the fail state, so the one test below covers both.
    created.close();
    if (created.fail()) {
      path_.clear();
      return false;
    }
  }
  stream_ = qel::OpenFile(absolute, kReadWrite);
  if (!stream_.is_open()) {
    path_.clear();
    return false;
  }
  path_ = absolute;
  identity_ = qel::platform::IdentifyFile(path_);
  return true;
}

void QrasFile::Close() {
  if (stream_.is_open()) stream_.close();
  // Clears a failure left by reading or closing, so that the stream object can be used for the
  // next file.
  stream_.clear();
  identity_.reset();
  grids_.Free();
  table_.Free();
  blockSizes_.Free();
  loaded_ = false;
}

// A failure after Open leaves the stream open but loaded_ false, which Open's own Close has reset.
bool QrasFile::Load(std::wstring_view path) {
  if (!Open(path)) return qel::Fail(qel::Site{70});
  if (!LoadMainHeader()) return qel::Fail(qel::Site{75});
  // The maker writes the end time last: without it the blocks and their table may be partly written.
  if (header_.endTime == 0) return qel::Fail("its making did not finish: the file has no end time");
  // Needed by the table check below. A size of -1 is refused there, since even an empty table
  // starts beyond it.
  fileSize_ = StreamSize(stream_);
  if (!LoadLevelGrids()) return qel::Fail(qel::Site{80});
  if (!LoadBlockHeaderTable()) return qel::Fail(qel::Site{85});
  loaded_ = true;
  FillConstants();
  return true;
}

bool QrasFile::LoadMainHeader() {
  if (!stream_.is_open()) return qel::Fail(qel::Site{310});
  stream_.clear();
  stream_.seekg(kHeaderOffset);
  // The bytes go straight into header_, so a header refused below has already replaced the earlier
  // one.
  stream_.read(reinterpret_cast<char*>(&header_), sizeof header_);
  if (stream_.fail()) return qel::Fail(qel::Site{317});
  if (header_.version != kVersion) return qel::Fail(qel::Site{323});
  // Every level size and block position follows from these three; a damaged header must stop here.
  if (header_.levelCount < 1 || header_.levelCount > kMaxLevels) return qel::Fail("level count out of range");
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too.
  if (!(header_.pixelSize > 0) || !std::isfinite(header_.pixelSize) || header_.blockEdge <= 0)
    return qel::Fail("pixel size or block edge not positive");
  CalculateLevelBlockSizes();
  return true;
}

bool QrasFile::LoadLevelGrids() {
  const int levels = header_.levelCount;
  if (!grids_.Create(levels)) return false;
  if (!grids_.ReadAt(stream_, levels, kGridsOffset)) return false;
  // A grid with columns but no rows (or rows but no columns) holds nothing and would still be walked.
  if (!std::all_of(grids_.begin(), grids_.end(),
                   [](const auto& g) { return g.x >= 0 && g.y >= 0 && (g.x == 0) == (g.y == 0); }))
    return qel::Fail("level grid negative or with one side empty");
  return true;
}

bool QrasFile::LoadBlockHeaderTable() {
  // The table must lie inside the file before it is allocated.
  std::int64_t cells = 0;
  for (const auto& g : grids_) {
    cells += std::int64_t{g.x} * g.y;
    // Tested after each level, which also keeps the sum from overflowing: it stays below a
    // sixteenth of the file size before the next product, itself under 2^62, is added. A file of
    // 1600 bytes can hold at most 100 entries of 16 bytes.
    if (cells > fileSize_ / 16) return qel::Fail("block table longer than the file");
  }
  // The test above counts the entries alone; this one adds the header and the grids before them.
  if (DataStart() > fileSize_) return qel::Fail("block table longer than the file");
  if (!table_.Create(grids_)) return false;
  if (cells == 0) return true;
  stream_.clear();
  stream_.seekg(kGridsOffset + 8 * grids_.GetCount());
  if (!table_.LoadFromFile(stream_)) return false;
  for (std::int64_t l = 0; l < table_.LevelCount(); ++l)
    for (int x = 0; x < grids_[l].x; ++x)
      for (int y = 0; y < grids_[l].y; ++y) {
        const std::uint64_t position = table_(l, x, y).position;
        // Position 0 marks an absent block, which is no damage.
        if (position == 0) continue;
        if (position < static_cast<std::uint64_t>(kGridsOffset) ||
            position > static_cast<std::uint64_t>(fileSize_ - kBlockBytes))
          return qel::Fail("block outside the file");
      }
  return true;
}

// Counts the blocks present at level 0 only: a 3 x 2 grid with one absent block gives 5. The table
// must be loaded first, as BlockExists reads it.
void QrasFile::FillConstants() {
  std::uint32_t count = 0;
  if (!grids_.IsEmpty())
    for (int x = 0; x < grids_[0].x; ++x)
      for (int y = 0; y < grids_[0].y; ++y) count += BlockExists(0, {x, y}) ? 1 : 0;
  constants_ = {};
  constants_.blockCount = count;
  constants_.columns = grids_.IsEmpty() ? 0 : grids_[0].x;
  constants_.rows = grids_.IsEmpty() ? 0 : grids_[0].y;
  constants_.range = {header_.minX, header_.minY, header_.maxX, header_.maxY};
  constants_.blockSize = blockSizes_.IsEmpty() ? 0 : blockSizes_[0];
  constants_.version = static_cast<std::uint8_t>(header_.version);
  constants_.levelCount = header_.levelCount;
  constants_.startTime = header_.startTime;
  constants_.endTime = header_.endTime;
}

void QrasFile::CalculateLevelBlockSizes() {
  // SaveMainHeader comes here with a level count that nothing has checked, so it is limited before
  // it sizes the array.
  const int levels = std::clamp(header_.levelCount, 0, kMaxLevels);
  blockSizes_.Free();
  if (levels == 0 || !blockSizes_.Create(levels)) return;
  const double level0 = header_.blockEdge * header_.pixelSize;
  // Each level doubles the side: an edge of 128 pixels of 0.5 gives 64, 128, 256.
  for (int l = 0; l < levels; ++l) blockSizes_[l] = level0 * static_cast<double>(std::int64_t{1} << l);
}

bool QrasFile::SaveMainHeader(const QrasMainHeader& header) {
  if (!stream_.is_open()) return qel::Fail(qel::Site{181});
  // Taken before the write, so the copy in memory is the new one even when writing fails; the
  // block sizes follow only on success.
  header_ = header;
  stream_.clear();
  stream_.seekp(kHeaderOffset);
  stream_.write(reinterpret_cast<const char*>(&header_), sizeof header_);
  stream_.flush();
  if (stream_.fail()) return qel::Fail(qel::Site{190});
  CalculateLevelBlockSizes();
  return true;
}

// Makes the file acceptable to Load, which refuses an end time of 0. The table is not written here
// and must already be on the disk.
bool QrasFile::UpdateTimeStampEnd() {
  QrasMainHeader header = header_;
  header.endTime = static_cast<std::int64_t>(std::time(nullptr));
  if (!SaveMainHeader(header)) return qel::Fail(qel::Site{297});
  return true;
}

bool QrasFile::SaveBlockSizes(const LevelGrids& grids) {
  if (!stream_.is_open()) return qel::Fail(qel::Site{203});
  grids_ = grids;
  // A copy that came out short would shift the table, whose place is computed from the grid count.
  if (grids_.GetCount() != grids.GetCount()) return qel::Fail("level grids not copied");
  stream_.clear();
  if (!grids_.WriteAll(stream_, kGridsOffset)) return false;
  // On the disk now, so that a full disk is reported for the grids and not for the next write.
  stream_.flush();
  if (stream_.fail()) return qel::Fail("level grids not written");
  return true;
}

bool QrasFile::SaveBlockHeaders(const BlockHeaderTable& table) {
  if (!stream_.is_open()) return qel::Fail(qel::Site{214});
  if (table.HasCells()) {
    // The shape comes from grids_, so SaveBlockSizes goes first, and the given table must have at
    // least these columns and rows. Without cells in it, the table already held is written
    // instead.
    if (!table_.Create(grids_)) return false;
    for (std::int64_t l = 0; l < table_.LevelCount(); ++l)
      for (int x = 0; x < grids_[l].x; ++x) std::copy_n(table.Column(l, x), grids_[l].y, table_.Column(l, x));
  }
  return ReSaveBlockHeaders();
}

bool QrasFile::ReSaveBlockHeaders() {
  if (!stream_.is_open()) return qel::Fail(qel::Site{225});
  if (!table_.HasCells()) return true;
  stream_.clear();
  // The same place LoadBlockHeaderTable reads from; the two must change together.
  stream_.seekp(kGridsOffset + 8 * grids_.GetCount());
  if (!table_.SaveToFile(stream_, 0)) return false;
  stream_.flush();
  return !stream_.fail();
}

// One level of 10 x 10 cells gives 323 + 8 + 1600 = 1931.
std::int64_t QrasFile::DataStart() const {
  std::int64_t cells = 0;
  for (const auto& g : grids_) cells += std::int64_t{g.x} * g.y;
  return kGridsOffset + 8 * grids_.GetCount() + 16 * cells;
}

std::int64_t QrasFile::BlockPosition(int level, const BlockIndex& block) const {
  if (!BlockExists(level, block)) return 0;
  return static_cast<std::int64_t>(table_(level, block.x, block.y).position);
}

bool QrasFile::LoadBlock(int level, const BlockIndex& block, BlockRaster& raster) {
  const std::int64_t position = BlockPosition(level, block);
  if (position == 0) return false;
  // A raster that already has pixels is reused, so a caller can read many blocks into one buffer.
  if (raster.IsEmpty()) {
    if (!raster.Create(qel::TPoint2d<int>{kBlockEdge, kBlockEdge})) return qel::Fail(qel::Site{376});
  }
  // A smaller raster receives only the block's first pixels; in a larger one the rest keeps its
  // old contents.
  const std::int64_t pixels = std::min(raster.GetCount(), kBlockPixels);
  stream_.clear();
  return raster.ReadAt(stream_, pixels, position);
}

bool QrasFile::SaveBlock(int level, const BlockIndex& block, const BlockRaster& raster) {
  if (!stream_.is_open()) return qel::Fail(qel::Site{277});
  // An index outside the grid also counts as not existing, and SaveNewBlock then refuses it.
  return BlockExists(level, block) ? ReSaveBlock(level, block, raster) : SaveNewBlock(level, block, raster);
}

bool QrasFile::ReSaveBlock(int level, const BlockIndex& block, const BlockRaster& raster) {
  if (!stream_.is_open()) return qel::Fail(qel::Site{235});
  const std::int64_t position = BlockPosition(level, block);
  if (position == 0) return qel::Fail(qel::Site{240});
  stream_.clear();
  // Capped at one block, so that an oversized raster cannot run into the block stored after it.
  return raster.WriteAt(stream_, std::min(raster.GetCount(), kBlockPixels), position);
}

bool QrasFile::SaveNewBlock(int level, const BlockIndex& block, const BlockRaster& raster) {
  if (!stream_.is_open()) return qel::Fail(qel::Site{251});
  // BlockExists answers false both for an empty cell and for one outside the grid; only the first
  // may be written to the table.
  if (level < 0 || level >= table_.LevelCount() || !table_.HasCells() || block.x < 0 || block.y < 0 ||
      block.x >= grids_[level].x || block.y >= grids_[level].y)
    return qel::Fail("block outside the grid");
  const std::uint64_t bytes = raster.GetByteSize();
  const auto free = qel::FreeDiskSpaceFor(path_);
  if (!free || *free <= bytes) return qel::Fail(qel::Site{256});
  // Filled before the write because ReSaveBlock takes the position from the table. A write
  // position still at its initial 0 would read as an absent block and fail there.
  table_(level, block.x, block.y) = {static_cast<std::uint64_t>(nextWritePosition_),
                                     static_cast<std::uint64_t>(writtenBlocks_)};
  if (!ReSaveBlock(level, block, raster)) {
    // The cell becomes absent again, so no entry points to pixels that were not written.
    table_(level, block.x, block.y) = {};
    return qel::Fail(qel::Site{263});
  }
  // Moved on only after success: the next block reuses the place and serial number of a failed
  // one.
  nextWritePosition_ += static_cast<std::int64_t>(bytes);
  ++writtenBlocks_;
  return true;
}

bool QrasFile::BlockExists(int level, const BlockIndex& block) const {
  // The bounds are tested before the table is indexed, so callers may pass any level and index.
  if (level < 0 || level >= table_.LevelCount() || !table_.HasCells()) return false;
  const qel::TPoint2d<int> grid = grids_[level];
  if (block.x < 0 || block.y < 0 || block.x >= grid.x || block.y >= grid.y) return false;
  return table_(level, block.x, block.y).position != 0;
}

// The box is flat: both corners lie at the drawing height.
qpcd::Box3dRange QrasFile::GetBlockRange3d(int level, const BlockIndex& block) const {
  const qel::TMinMax2d<double> r = GetBlockRange(level, block);
  return {{r.min.x, r.min.y, drawingHeight_}, {r.max.x, r.max.y, drawingHeight_}};
}

// The index is not checked against the grid, and ExportToTiff relies on that: the index one past
// the last block gives the level's far corner. The level itself must be valid.
qel::TPoint2d<double> QrasFile::GetBlockOrigin(int level, const BlockIndex& block) const {
  const double s = blockSizes_[level];
  return {header_.minX + block.x * s, header_.minY + block.y * s};
}

qpcd::Box3dRange QrasFile::GetXYZRange() const {
  return {{header_.minX, header_.minY, drawingHeight_}, {header_.maxX, header_.maxY, drawingHeight_}};
}

BlockIndex QrasFile::GetBlockIndex(int level, const qel::TPoint2d<double>& position) const {
  const double s = blockSizes_[level];
  // Rounds down and not towards zero: with a minimum of 1000 and blocks of 64, position 990 gives
  // -1, which BlockExists refuses, where a plain cast would give block 0.
  return {static_cast<int>(std::floor((position.x - header_.minX) / s)),
          static_cast<int>(std::floor((position.y - header_.minY) / s))};
}

int QrasFile::GetLevelScale(int level) const {
  // Level 3 gives 8: one of its pixels spans eight of level 0 along each side.
  return static_cast<int>(std::uint32_t{1} << ClampLevelShift(level));
}

}  // namespace qras
