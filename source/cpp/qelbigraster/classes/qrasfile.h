#pragma once
// qras::QrasFile: an open big-raster file (see qrasformat.h for its layout). The maker creates it and writes
// blocks one by one; the viewer and the TIFF export read blocks one by one from a loaded file. It answers
// the common block-file interface so that code written against that can ask it for levels, block ranges and
// origins.
//
//   qras::QrasFile file;
//   if (file.Load(path) && file.LoadBlock(0, {x, y}, raster)) ... raster holds 128 x 128 pixels
//
// Everything read from a file is checked before use: a loaded file has 1 to 31 levels, a positive finite
// pixel size and block edge, grids that are not negative, and a table and block positions that lie inside
// the file. Failures are logged and answer false.

#include <qel/QelBigRaster.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "qelbigraster/classes/qrasformat.h"
#include "qellibrary/array/array.h"
#include "qellibrary/array/array2demul.h"
#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qras {

using QrasConstants = QelBigRaster::QrasConstants;
using BlockIndex = qpcd::BlockIndex;
using BlockRaster = qel::Raster<QRGBA>;
using BlockHeaderTable = qel::Array3dVariable<QrasBlockHeader>;
using LevelGrids = qel::Array<qel::TPoint2d<int>>;

class QrasFile : public qpcd::IDataFile {
 public:
  QrasFile();
  ~QrasFile() override;
  QrasFile(const QrasFile&) = delete;
  QrasFile& operator=(const QrasFile&) = delete;

  /// Closes what is open, opens `path` for reading and writing and checks the signature. False (not logged)
  /// when it cannot be opened or is no big-raster file; the path is then empty. Reads no header.
  bool Open(std::wstring_view path);
  /// Creates or truncates `path`, writes the signature and opens it for reading and writing. False (not
  /// logged) when that fails.
  bool Create(std::wstring_view path);
  /// Closes the stream and frees the grids, the table and the block sizes: not loaded. The header copy and
  /// the constants stay.
  void Close();
  /// Open, header, grids, table, constants. False, logged, for a file that is missing, damaged, of another
  /// version or whose making did not finish (an end time of 0); the object is then not loaded.
  bool Load(std::wstring_view path);
  bool IsLoaded() const { return loaded_; }

  /// Reads the header at offset 3 and derives the block sizes; version 2 only, 1 to 31 levels, positive
  /// finite pixel size and block edge.
  bool LoadMainHeader();
  /// Writes `header` at offset 3 and takes it as the file's.
  bool SaveMainHeader(const QrasMainHeader& header);
  /// Sets the end time to now and writes the header.
  bool UpdateTimeStampEnd();
  /// Takes the level grids and writes them at offset 323.
  bool SaveBlockSizes(const LevelGrids& grids);
  /// Reshapes the table to the grids, copies `table` into it and writes it.
  bool SaveBlockHeaders(const BlockHeaderTable& table);
  /// Writes the whole table at 323 + 8 L. True without a table.
  bool ReSaveBlockHeaders();

  /// Reads one block into `raster` (made 128 x 128 when empty). False, not logged, when the block is absent.
  bool LoadBlock(int level, const BlockIndex& block, BlockRaster& raster);
  /// Overwrites the block when it exists, else appends it.
  bool SaveBlock(int level, const BlockIndex& block, const BlockRaster& raster);
  /// Writes the raster's pixels at the position the block's header holds.
  bool ReSaveBlock(int level, const BlockIndex& block, const BlockRaster& raster);
  /// Appends the block at the next write position and fills its header, after making sure that the disk of
  /// the file's folder has room for it.
  bool SaveNewBlock(int level, const BlockIndex& block, const BlockRaster& raster);
  /// Where the next appended block goes, and how many this object has appended: the maker sets them before
  /// the first block.
  void SetWritePosition(std::int64_t position, std::int64_t written) {
    nextWritePosition_ = position;
    writtenBlocks_ = written;
  }
  /// The first byte after the block header table of the current grids.
  std::int64_t DataStart() const;

  /// Writes one level as an RGB TIFF with a world file; see QelBigRaster::ExportToTiff. A null `range`
  /// exports the whole level.
  bool ExportToTiff(std::wstring_view path, int level, qel::RangeStackCallback& progress,
                    const qel::TMinMax2d<double>* range);

  const QrasMainHeader& GetHeader() const { return header_; }
  const QrasConstants& GetConstants() const { return constants_; }
  /// s(level): block edge x pixel size x 2^level.
  double GetLevelBlockSize(int level) const { return blockSizes_[level]; }
  /// The height at which the viewer draws; only the view parameters set it.
  void SetDrawingHeight(double height) { drawingHeight_ = height; }
  double GetDrawingHeight() const { return drawingHeight_; }
  /// (minimum X, minimum Y, 0).
  qel::TPoint3d<double> GetFileOrigin() const { return {header_.minX, header_.minY, 0}; }

  // qpcd::IDataFile
  bool BlockExists(int level, const BlockIndex& block) const override;
  double GetDistCoeff() const override { return header_.pixelSize; }
  using qpcd::IDataFile::GetMiniBlockRange;
  qel::TMinMax2d<int> GetMiniBlockRange() const override { return {{0, 0}, {kBlockEdge, kBlockEdge}}; }
  int GetBlockPixelSize() const override { return kBlockEdge; }
  int GetZoomsCount() const override { return header_.levelCount; }
  const LevelGrids& GetZoomSizes() const override { return grids_; }
  int GetBlockLength(int level, const BlockIndex& block) const override {
    return BlockExists(level, block) ? static_cast<int>(kBlockPixels) : 0;
  }
  qpcd::Box3dRange GetBlockRange3d(int level, const BlockIndex& block) const override;
  int GetBlockID(int level, const BlockIndex& block) const override {
    return static_cast<int>(static_cast<std::uint32_t>(table_(level, block.x, block.y).serial));
  }
  const qel::Matrix4d& GetMatrix() const override { return matrix_; }
  qel::TPoint2d<double> GetBlockOrigin(int level, const BlockIndex& block) const override;
  double GetBlockMeters(int level) const override { return blockSizes_[level]; }
  bool HasUserStruct() const override { return false; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  const qel::ColorRamp& GetColorRamp(int) const override { return colorRamp_; }
  bool ShowsMarkedPoints() const override { return false; }
  /// Absolute: resolved once at the open, so that it names this file whatever the current folder is later.
  const std::wstring& GetFileName() const override { return path_; }
  /// What the file was when it was opened; it stays this file's while it is open, by whatever name.
  const std::optional<qel::platform::FileIdentity>& GetFileIdentity() const { return identity_; }
  qpcd::Box3dRange GetXYZRange() const override;
  BlockIndex GetBlockIndex(int level, const qel::TPoint2d<double>& position) const override;
  const qel::TPoint2d<double>& GetOffset() const override { return offset_; }
  int GetLevelScale(int level) const override;
  std::wstring GetOffsetDescription(std::int64_t) override { return {}; }
  std::fstream& GetStream() override { return stream_; }

 private:
  void CalculateLevelBlockSizes();
  bool LoadLevelGrids();
  bool LoadBlockHeaderTable();
  void FillConstants();
  std::int64_t BlockPosition(int level, const BlockIndex& block) const;

  std::wstring path_;
  std::optional<qel::platform::FileIdentity> identity_;
  std::fstream stream_;
  QrasMainHeader header_;
  BlockHeaderTable table_;
  LevelGrids grids_;
  std::int64_t nextWritePosition_ = 0;
  std::int64_t writtenBlocks_ = 0;
  std::int64_t fileSize_ = 0;  ///< Bytes of the file when it was loaded; block positions must lie inside.
  qel::Array<double> blockSizes_;
  double drawingHeight_ = 0;
  QrasConstants constants_;
  bool loaded_ = false;
  qel::Matrix4d matrix_;
  qel::UserStruct userStruct_;
  qel::ColorRamp colorRamp_;
  qel::TPoint2d<double> offset_;
};

}  // namespace qras
