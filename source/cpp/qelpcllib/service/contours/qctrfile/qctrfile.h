#pragma once
// qpcd::QctrFile: one contour file. Make writes it from a route collection: the headers, every route once
// whole, then level by level the routes cut at the block borders into pieces, one block a piece, so that a
// viewer can load one block of one level alone. The object presents the file as a block-organised data file
// with one block size at every level.
//
//   qpcd::QctrFile file;
//   if (!file.Make(path, collection, scaleIndex, levelMode, startTime, progress)) ...  // logged
//   file.Close();

#include <array>
#include <cstdint>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/array/filebufferedarrays.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/contours/filterablecollection.h"
#include "qelpcllib/service/contours/qctrfile/qctrformat.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

class QctrFile : public IDataFile {
 public:
  /// The pieces of one level while it is cut: 2D points, each piece with the block that holds it.
  using PieceSet = qel::FileBufferedArraysExtended<qel::TPoint2d<double>, qel::TPoint2d<int>>;

  QctrFile();
  ~QctrFile() override;

  /// Writes the contour file at `path` from the routes of `collection` (records with no valid point are
  /// left out). `startTime` is stored in the header; progress goes to `progress` (may be null). False
  /// (logged) on a failure or a cancel; the file is then left as far as it got. A collection without points
  /// fails.
  bool Make(const std::wstring& path, FilterableCollection& collection, std::uint8_t scaleIndex,
            std::uint8_t levelMode, std::int64_t startTime, qel::RangeStackCallback* progress);
  /// Closes the stream and empties the headers and tables.
  void Close();
  /// Reads whole route `index` into `points` (used count set) and restores the stream position. False
  /// (logged) for an index outside the whole routes or a failed read.
  bool LoadWholeRoute(std::int64_t index, qel::ArrayBuffer<qel::TPoint2d<double>>& points);

  const QctrMainHeader& GetHeader() const { return header_; }
  const std::array<std::uint64_t, kQctrSectionCount>& GetSections() const { return sections_; }
  const std::vector<QctrWholeRouteHeader>& GetWholeRouteHeaders() const { return wholeRoutes_; }
  const qel::Array<double>& GetLevelValues() const { return levels_; }
  /// (minX, minY, first level) of the file; the height is 0 without levels.
  qel::TPoint3d<double> GetRangeOrigin() const;
  /// The grid of zoom entry 0.
  qel::TPoint2d<int> GetGrid() const;

  // IDataFile
  bool BlockExists(int level, const BlockIndex& block) const override;
  double GetDistCoeff() const override { return header_.distCoeff; }
  qel::TMinMax2d<int> GetMiniBlockRange() const override {
    return {{0, 0}, {kQctrBlockPixels, kQctrBlockPixels}};
  }
  int GetBlockPixelSize() const override { return kQctrBlockPixels; }
  int GetZoomsCount() const override { return static_cast<int>(header_.zoomsCount); }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return zoomGrids_; }
  int GetBlockLength(int level, const BlockIndex& block) const override;
  Box3dRange GetBlockRange3d(int level, const BlockIndex& block) const override;
  int GetBlockID(int level, const BlockIndex& block) const override;
  /// The block's middle; its height is 0 for a block without data.
  qel::TPoint3d<double> GetBlockCenter(int level, const BlockIndex& block) const override;
  const qel::Matrix4d& GetMatrix() const override { return matrix_; }
  qel::TPoint2d<double> GetBlockOrigin(int level, const BlockIndex& block) const override;
  double GetBlockMeters(int) const override { return header_.blockMeters; }
  bool HasUserStruct() const override { return false; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  const qel::ColorRamp& GetColorRamp(int) const override { return colorRamp_; }
  bool ShowsMarkedPoints() const override { return false; }
  const std::wstring& GetFileName() const override { return path_; }
  Box3dRange GetXYZRange() const override;
  BlockIndex GetBlockIndex(int level, const qel::TPoint2d<double>& position) const override;
  const qel::TPoint2d<double>& GetOffset() const override { return offset_; }
  int GetLevelScale(int) const override { return 1; }
  std::wstring GetOffsetDescription(std::int64_t) override { return {}; }
  std::fstream& GetStream() override { return stream_; }

 private:
  bool MakeAndSaveHeaders(const std::wstring& path, FilterableCollection& collection, std::uint8_t scaleIndex,
                          std::uint8_t levelMode, std::int64_t startTime);
  bool CalculateHeaderParameters(FilterableCollection& collection, qel::TPoint2d<int>& grid);
  bool CalculateRangeAndBlockMeters(FilterableCollection& collection, qel::TMinMax2d<double>& range,
                                    double& blockMeters);
  bool SaveWholeRoutes(FilterableCollection& collection, qel::RangeStackCallback* progress);
  bool MakeAndSaveBlocksDetail(qel::RangeStackCallback* progress);
  bool FlattenRouteIndicesIntoLevels(std::vector<std::vector<std::int64_t>>& lists) const;
  bool MakeAndSaveBlocksDetail_Level(const std::vector<std::int64_t>& routes, std::int32_t level,
                                     qel::ArrayBuffer<qel::TPoint2d<double>>& points);
  bool CutRoute(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, bool closed, PieceSet& pieces);
  bool SaveBlocksDetail(PieceSet& pieces, std::int32_t level);
  bool WriteMainHeader();
  bool WriteAt(std::uint64_t position, const void* data, std::size_t bytes);
  bool Write(const void* data, std::size_t bytes);
  std::uint64_t Tell();
  /// The block that holds a position, clamped to the grid.
  qel::TPoint2d<int> ClampedBlockOf(const qel::TPoint2d<double>& p) const;
  QctrCommonBlockHeader& Common(const qel::TPoint2d<int>& b);
  const QctrCommonBlockHeader* CommonIfInGrid(const BlockIndex& b) const;

  qel::ColorRamp colorRamp_;
  qel::Matrix4d matrix_;
  qel::UserStruct userStruct_;
  std::fstream stream_;
  std::wstring path_;
  QctrMainHeader header_;
  qel::TPoint2d<double> offset_;
  std::vector<QctrWholeRouteHeader> wholeRoutes_;
  qel::Array<qel::TPoint2d<int>> zoomGrids_;
  std::array<std::uint64_t, kQctrSectionCount> sections_{};
  std::vector<std::uint64_t> levelGridOffsets_;
  std::vector<QctrCommonBlockHeader> commonBlocks_;
  qel::Array<double> levels_;
  bool made_ = false;
};

}  // namespace qpcd
