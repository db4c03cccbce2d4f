#pragma once
// qpcd::QpcdFile: the open handle of one point-cloud block file. It holds the stream, an exact image of the
// header parts, the level grids and the block table, the user struct, and values derived from the headers
// when the file is opened (block sides, grid offset, height ranges).
//
//   qpcd::QpcdFile file;
//   if (!file.Open(path)) return false;          // logged; the object is closed again
//   for (int x = 0; x < file.GetZoomSizes()[0].x; ++x) ...
//
// Opening refuses a file whose headers cannot size the tables or would divide by zero; it does not refuse a
// file because a block's data lies beyond its end (makers open their file before writing any block), so the
// block loaders check every read. The object is used by one thread at a time; all operations share the
// stream's position.

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/array/array.h"
#include "qellibrary/array/array2demul.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/array/arrayerror.h"
#include "qellibrary/coloring/coloringparameters.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/coloring/histogram.h"
#include "qellibrary/files/statedspans.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/log/log.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qellibrary/userstruct/userstructarray.h"
#include "qelpcllib/service/qpcdfile/blockgrid.h"
#include "qelpcllib/service/qpcdfile/datafile.h"
#include "qelpcllib/service/qpcdfile/qpcdformat.h"

namespace qpcd {

class SelectionFlagChecker;
struct ActivePointQualifier;
class BlockDetail;
class BlockZoom;
class BlockDetailCombined;
class BlockZoomCombined;

/// The block table: per level nx columns of ny headers, stored column after column as the file holds them.
class BlockHeaderTable {
 public:
  /// Shapes the table for the level sizes (every header default). False, table empty, when a size is negative
  /// or the memory check refuses.
  bool Create(const qel::Array<qel::TPoint2d<int>>& sizes);
  void Free() { levels_.clear(); }
  int Levels() const { return static_cast<int>(levels_.size()); }
  qel::TPoint2d<int> Size(int level) const { return {levels_[level].nx, levels_[level].ny}; }
  bool Contains(int level, const BlockIndex& b) const {
    return level >= 0 && level < Levels() && b.x >= 0 && b.y >= 0 && b.x < levels_[level].nx &&
           b.y < levels_[level].ny;
  }
  BlockHeader& At(int level, const BlockIndex& b) { return levels_[level].headers[Index(level, b)]; }
  const BlockHeader& At(int level, const BlockIndex& b) const {
    return levels_[level].headers[Index(level, b)];
  }
  /// Headers of all levels.
  std::int64_t CellCount() const;
  /// Reads every level's headers at the stream's position, one column of a level at a time. False on an empty
  /// table (logged) or a short read (reported with the level and column).
  bool Read(std::istream& stream);
  /// Writes every level's headers at `position` (0 or below: the current position), one column at a time; a
  /// failed column is reported with its level and column. An empty table writes nothing and succeeds.
  bool Write(std::ostream& stream, std::int64_t position) const;
  /// Where a block's header lies in the stored table, in bytes from the table's start.
  std::int64_t StoredOffset(int level, const BlockIndex& b) const;

  /// Calls f(block, header) for the level's blocks in storage order; nothing for a level outside the table.
  template <typename F>
  void ForEachInLevel(int level, F&& f) const {
    if (level < 0 || level >= Levels()) return;
    for (int x = 0; x < levels_[level].nx; ++x)
      for (int y = 0; y < levels_[level].ny; ++y) f(BlockIndex{x, y}, At(level, {x, y}));
  }
  template <typename F>
  void ForEach(F&& f) {
    for (int l = 0; l < Levels(); ++l)
      for (int x = 0; x < levels_[l].nx; ++x)
        for (int y = 0; y < levels_[l].ny; ++y) f(l, BlockIndex{x, y}, At(l, {x, y}));
  }
  template <typename F>
  void ForEach(F&& f) const {
    for (int l = 0; l < Levels(); ++l)
      for (int x = 0; x < levels_[l].nx; ++x)
        for (int y = 0; y < levels_[l].ny; ++y) f(l, BlockIndex{x, y}, At(l, {x, y}));
  }

 private:
  std::int64_t Index(int level, const BlockIndex& b) const {
    return static_cast<std::int64_t>(b.x) * levels_[level].ny + b.y;
  }
  /// Hands every level's columns, in file order, to step(headers, bytes); the first column that step
  /// refuses is reported as `failure` with its level and column.
  template <class Table, class Step>
  static bool EachColumn(Table& table, qel::ArrayErrorKind failure, Step&& step);
  struct Level {
    int nx = 0;
    int ny = 0;
    qel::Array<BlockHeader> headers;
  };
  std::vector<Level> levels_;
};

/// What a detail loader is asked for: part bits (BlockPartBit) and the mini-block depth (-1: none).
struct BlockLoadRequest {
  std::uint8_t parts = 0;
  std::int32_t separatorDepth = -1;
};

/// The summary that mesh making takes from a point-cloud file.
struct QpcdFileInfo {
  std::uint64_t pointCount = 0;  ///< Detail points.
  std::uint32_t nonEmptyBlocks = 0;
  qel::TPoint2d<int> baseGrid;
  std::int32_t levelCount = 0;
  /// The points' XY range (the projected one when the matrix is not the identity) and absolute heights.
  Box3dRange range;
  double blockMeters = 0;
  double pointDistance = 0;
  std::int32_t blockPixelSize = 0;
  std::uint8_t version = 0;
  std::uint8_t currentVersion = CurrentFormatVersion;
  std::uint32_t flags = 0;
  double meanLevel = 0;
  qel::TMinMax<double> offerRange;
  std::array<std::int64_t, 2> timeStamps{};
};

/// Operations of ChangeBlockLength and ChangePointCount.
enum class CountChange : std::uint8_t { Increment = 0, Decrement = 1, Zero = 2 };

/// Entries of GetPointCounts: 0..15 by kind, then inactive and all.
inline constexpr int LoaderPointCountEntries = 18;

class QpcdFile : public IDataFile {
 public:
  QpcdFile();
  ~QpcdFile() override;
  QpcdFile(const QpcdFile&) = delete;
  QpcdFile& operator=(const QpcdFile&) = delete;

  // ---- Opening, closing, headers

  /// Opens an existing file read-write and reads every header. False (logged) when the file cannot be opened,
  /// its version is above 2, or a header is truncated or cannot size the tables; the object is then closed.
  bool Open(std::wstring path);
  /// Closes the stream and clears the headers and tables.
  void Close();
  bool IsOpen() const { return opened_; }
  /// Writes parts 0 to 5 from offset 0.
  bool SaveHeaders();
  /// Rewrites the block table at the offset of part 5.
  bool SaveBlockHeaders();
  /// Rewrites one block's header in place in the stored table: a walk that changes one block at a time
  /// writes what it changed, not the whole table. False for a block outside the table or a failed write,
  /// which the caller reports.
  bool SaveBlockHeader(int level, const BlockIndex& block);
  /// Size of a part (FilePart index) from the headers in memory; -1 for an index above 7.
  std::int64_t GetPartSize(std::uint32_t part);
  /// Sum of the sizes of the parts before it.
  std::int64_t GetPartOffset(std::uint32_t part);
  /// End of the block data: the last block with data of the highest level; 0 when there is none.
  std::int64_t GetDataEnd() const;
  /// 18 entries: kinds 0..15, inactive, all. Without the second header only "all" (the detail points).
  void GetPointCounts(qel::Array<std::uint64_t>& counts) const;
  /// Adds 1 to, subtracts 1 from or zeroes a block's length. The block must exist in the table.
  void ChangeBlockLength(int level, const BlockIndex& block, std::uint8_t operation);
  /// The same on a point count; only with the second header and 0 <= index < 34.
  void ChangePointCount(std::uint8_t operation, int index);

  // ---- Header images, for makers and the zoom builders, which fill and change them directly

  MainHeader& Main() { return header_.main; }
  const MainHeader& Main() const { return header_.main; }
  SecondHeader& Second() { return header_.second; }
  const SecondHeader& Second() const { return header_.second; }
  LasInfo& Las() { return header_.las; }
  BlockHeaderTable& Blocks() { return blocks_; }
  const BlockHeaderTable& Blocks() const { return blocks_; }
  qel::Array<qel::TPoint2d<int>>& ZoomSizes() { return zoomSizes_; }
  qel::UserStruct& UserStructHeaders() { return userStruct_; }
  BlockHeader& Header(int level, const BlockIndex& block) { return blocks_.At(level, block); }
  const BlockHeader& Header(int level, const BlockIndex& block) const { return blocks_.At(level, block); }
  const BlockGrid& Grid() const { return grid_; }
  /// Points the height histogram at the second header's bins over its absolute height range.
  void AttachHeightHistogram();
  qel::Histogram& HeightHistogram() { return histogram_; }
  /// Record size u of the user-struct part of every point and cell; 0 without user-struct fields.
  std::int64_t RecordSize() const;
  /// The layout of a block's data at its level.
  BlockLayout LayoutOf(int level, const BlockIndex& block) const;
  /// The greatest length of a level-0 block.
  int GetLargestDetailBlock() const { return largestDetailBlock_; }

  // ---- Queries

  void GetInfo(QpcdFileInfo& info);
  /// The XY range of the points themselves under an identity matrix: the projected range, which the maker
  /// measures from the points, where the file has one; else the XY range, over which the block grid lies and
  /// which a header's bounds may have widened.
  qel::TMinMax2d<double> GetPointsXYRange() const;
  /// An estimate, from the header counts, of the points that the qualifier lets pass.
  std::uint64_t CountPointsByFlags(const ActivePointQualifier& qualifier) const;
  /// The points of the level's selected blocks, thinned by the share of points the checker's qualifier takes.
  std::uint64_t CountPointsInSelection(int level, const SelectionFlagChecker& checker) const;
  /// Kind 0 sets the block's height range, kind 2 its active-only range; with `save` the block table is
  /// rewritten. False for a block outside the grid or a failed write.
  bool SetBlockHeightRange(int level, const BlockIndex& block, const qel::TMinMax<float>& range, int kind,
                           bool save);
  /// The detail blocks that an XY area touches, both ends inclusive and clamped to the grid. False when the
  /// file is not open or the area's minimum exceeds its maximum.
  bool GetBlockRangeOfArea(const qel::TMinMax2d<double>& area, qel::TMinMax2d<int>& range) const;
  int CountExistingBlocks(int level) const;
  /// Copies a ramp into field -1, -2 or a user-struct field; false for any other field.
  bool SetColorRamp(int field, const qel::ColorRamp& ramp);

  // ---- Block loading (one block, or a block with its neighbours)

  /// One detail block of level 0 into a record made for at least its length. False without a log line when
  /// the block does not exist; false (logged) on a short read or a failed conversion.
  bool LoadBlock(const BlockLoadRequest& request, int x, int y, BlockDetail& block,
                 SelectionFlagChecker& checker, const BlockConversionParameters& conversion);
  /// One zoom block of the level into a record made for the file's cells.
  bool LoadBlock(std::uint8_t parts, int level, int x, int y, BlockZoom& block, SelectionFlagChecker& checker,
                 const BlockConversionParameters& conversion);
  /// The detail blocks of the record's neighbour range around (x, y), reusing what its pool holds.
  bool LoadBlock(const BlockLoadRequest& request, int x, int y, BlockDetailCombined& block,
                 SelectionFlagChecker& checker, const BlockConversionParameters& conversion);
  /// The zoom blocks of the record's neighbour range around (x, y) of the level.
  bool LoadBlock(std::uint8_t parts, int level, int x, int y, BlockZoomCombined& block,
                 SelectionFlagChecker& checker, const BlockConversionParameters& conversion);
  /// Writes a detail block's points and records back to its place; exactly the header's length of them.
  bool SaveBlock(std::uint8_t parts, int x, int y, BlockDetail& block);
  /// Writes a zoom block's whole grids back to its place.
  bool SaveBlock(std::uint8_t parts, int level, int x, int y, BlockZoom& block);
  /// Writes the centre block of a combined record back; parts whose block is not loaded are skipped.
  bool SaveBlockCentral(std::uint8_t parts, int x, int y, BlockDetailCombined& block);
  bool SaveBlockCentral(std::uint8_t parts, int level, int x, int y, BlockZoomCombined& block);
  /// Writes the loaded blocks of the combined record's current row (y offset 0) back. False when any write
  /// failed; the others are still written.
  bool SaveBlockRow(std::uint8_t parts, int x, int y, BlockDetailCombined& block);
  bool SaveBlockRow(std::uint8_t parts, int level, int x, int y, BlockZoomCombined& block);
  /// Bits 1 (x + 1), 2 (y + 1), 4 (x - 1), 8 (y - 1): the sides on which all three neighbours exist.
  int CalculateNeighbourMask(int level, int x, int y) const;

  // ---- IDataFile
  bool BlockExists(int level, const BlockIndex& block) const override;
  double GetDistCoeff() const override { return header_.main.distCoeff; }
  using IDataFile::GetMiniBlockRange;
  qel::TMinMax2d<int> GetMiniBlockRange() const override { return {{0, 0}, miniBlockSize_}; }
  int GetBlockPixelSize() const override { return header_.main.blockPixelSize; }
  int GetZoomsCount() const override { return header_.main.zoomsCount; }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return zoomSizes_; }
  /// A zoom block holds its `blockLength` cells whatever its length says, which only marks it present: a
  /// damaged length counts no more than the cells.
  int GetBlockLength(int level, const BlockIndex& block) const override {
    const std::int32_t length = Header(level, block).length;
    return level == 0 ? length : std::min(length, header_.main.blockLength);
  }
  Box3dRange GetBlockRange3d(int level, const BlockIndex& block) const override;
  int GetBlockID(int level, const BlockIndex& block) const override { return Header(level, block).ID; }
  const qel::Matrix4d& GetMatrix() const override { return header_.second.matrix; }
  qel::TPoint2d<double> GetBlockOrigin(int level, const BlockIndex& block) const override {
    return grid_.BlockOrigin(level, block);
  }
  double GetBlockMeters(int level) const override { return grid_.Meters(level); }
  bool HasUserStruct() const override { return userStruct_.recordBytes > 0; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  const qel::ColorRamp& GetColorRamp(int field) const override;
  bool ShowsMarkedPoints() const override { return showsMarkedPoints_; }
  /// Absolute: resolved once at the open, so that it names this file whatever the current folder is later.
  const std::wstring& GetFileName() const override { return fileName_; }
  /// What the file was when it was opened; it stays this file's while it is open, by whatever name.
  const std::optional<qel::platform::FileIdentity>& GetFileIdentity() const { return identity_; }
  Box3dRange GetXYZRange() const override;
  BlockIndex GetBlockIndex(int level, const qel::TPoint2d<double>& position) const override {
    return grid_.BlockIndex(level, position);
  }
  const qel::TPoint2d<double>& GetOffset() const override { return grid_.offset; }
  int GetLevelScale(int level) const override { return LevelScale(level); }
  std::wstring GetOffsetDescription(std::int64_t offset) override;
  std::fstream& GetStream() override { return stream_; }

  /// The absolute and offer height ranges derived on opening.
  const qel::TMinMax<double>& AbsoluteHeights() const { return absoluteHeights_; }
  const qel::TMinMax<double>& OfferHeights() const { return offerHeights_; }

  /// Derives the block sides, offset, height ranges and part sizes from the headers in memory; Open calls it,
  /// and makers call it after filling the headers themselves.
  void DeriveValues();

 protected:
  bool ReadHeaders();
  /// Reads the level grids into the zoom sizes; false (reported) on a short read or a grid that no file
  /// holds.
  bool ReadZoomHeaders();
  /// Whether the block headers of every level lie inside the rest of the file; the first column beyond its
  /// end is reported as its read would report it.
  bool BlockTableFits();
  /// Notes where each stored block's data can end: at the next block's data or the end of the file.
  void MeasureRooms();
  /// A level-0 block's length, cut to the points that lie between its data position and the next block's
  /// data or the end of the file.
  std::int32_t HeldLength(const BlockHeader& header) const;
  /// Whether this part of a block's data lies before the next block's data and the end of the file; true
  /// for headers that a maker fills.
  bool HoldsPart(const BlockHeader& header, const ByteSpan& part) const {
    return fileSize_ < 0 ||
           (header.dataPos >= 0 && static_cast<std::uint64_t>(header.dataPos + part.end) <=
                                       rooms_.End(static_cast<std::uint64_t>(header.dataPos)));
  }
  /// `sites` log a failed write of each part in turn: points, records.
  bool SaveDetailParts(std::uint8_t parts, const BlockIndex& at, const qel::ArrayBuffer<ColoredPoint>* points,
                       const qel::UserStructArray* records, const qel::Site* sites);
  /// `sites` log a failed write of each part in turn: colours, heights, cell records.
  bool SaveZoomParts(std::uint8_t parts, int level, const BlockIndex& at,
                     const qel::Array2dEmul<FlaggedColor>* colors, const qel::Array2dEmul<float>* heights,
                     const qel::UserStructArray2dEmul* records, const qel::Site* sites);
  /// Finds the block and data section that hold an absolute offset.
  bool FindDataPart(std::uint64_t offset, int& level, BlockIndex& block, BlockPart& part) const;

  bool opened_ = false;
  qel::TPoint2d<int> miniBlockSize_;
  int largestDetailBlock_ = 0;
  std::int64_t fileSize_ = -1;  ///< At opening; -1 for headers that a maker fills.
  qel::BlockRooms rooms_;       ///< Of the blocks stored at opening.
  BlockGrid grid_;
  qel::TMinMax<double> absoluteHeights_;
  qel::TMinMax<double> offerHeights_;
  qel::ColorRamp heightRamp_;
  qel::ColorRamp secondRamp_;
  bool showsMarkedPoints_ = false;
  std::fstream stream_;
  std::wstring fileName_;
  std::optional<qel::platform::FileIdentity> identity_;
  HeaderArea header_{};
  qel::Array<qel::TPoint2d<int>> zoomSizes_;
  BlockHeaderTable blocks_;
  qel::Histogram histogram_;
  qel::UserStruct userStruct_;
  std::array<std::int32_t, 3> zoomPartSizes_{};
};

}  // namespace qpcd
