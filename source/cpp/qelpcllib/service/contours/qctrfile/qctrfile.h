#pragma once
// qpcd::QctrFile: one contour file. Make writes it from a route collection: the headers, every route once
// whole, then level by level the routes cut at the block borders into pieces, one block a piece, so that a
// viewer can load one block of one level alone. Open reads an existing file read-only: it checks every
// header region once; block reads then seek to one block of the level-0 grid and hand its route pieces,
// level by level, to a sink (raw or smoothed) or return them as segments at the level's height. The object
// presents the file as a block-organised data file whose every zoom level has the level-0 grid; block
// queries ignore the level.
//
//   qpcd::QctrFile file;
//   if (!file.Make(path, collection, scaleIndex, levelMode, startTime, progress)) ...  // logged
//   file.Close();
//
//   if (!file.Open(path)) ...  // logged
//   file.LoadBlock_Routes({2, 1}, {0, 3}, qel::Spline::kStraight, [](const auto& points, int level) {...});
//
// Every count and position read from a file is checked against the file before it is used: a route or
// piece count above the header's maxima grows the buffer only when its bytes lie inside the block-detail
// region, and a file without zoom levels or contour levels, or with a scale index outside the table while
// not every level is an index contour, is refused by Open.
//
// Reading failures log fixed site numbers (qel::Site) that the contour library's hosts look up; a block
// read logs under the read that the caller made, though the three reads share one walk.

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/array/filebufferedarrays.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/log/log.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/contours/filterablecollection.h"
#include "qelpcllib/service/contours/qctrfile/qctrformat.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

/// Where one kind of block read logs each of its failures. The three reads share one walk over the route
/// headers, but hosts know each failure by the line of the read they called.
struct QctrBlockReadSites {
  qel::Site notLoaded;  ///< Nothing loaded, or a block outside the level-0 grid.
  std::string_view notLoadedReason;
  qel::Site blockOutside;  ///< A level's block header outside the block-detail region.
  qel::Site blockNotRead;
  qel::Site routesOutside;  ///< The block's route headers outside the region.
  qel::Site routesNotRead;
  qel::Site pointsOutside;  ///< A piece's points outside the region.
  qel::Site pointsNotRead;
};

/// Bytes that the block grids of a contour file may always take, however few its routes.
inline constexpr std::uint64_t kQctrGridAllowance = 1 << 20;

/// The block side of a contour file's grid: `blockMeters`, the side that the routes' point spacing gives,
/// while the grid's headers (a block header for each block in each of the `levelsWithRoutes` levels, and
/// the common block headers) take no more bytes than the whole routes' points (`routeBytes`), or than
/// kQctrGridAllowance for a small file, and no side has more than MaxBlocksPerSide blocks; otherwise the
/// side, widened in steps of a sixteenth from the one whose square blocks share out those bytes, at which
/// both first hold. Many levels packed round one spike make the spacing tiny, and every level would then
/// write a header for each of a vast number of blocks. A side that is not positive and finite is handed
/// back unchanged.
double FitBlockMetersToRoutes(const qel::TMinMax2d<double>& range, double blockMeters,
                              std::uint64_t levelsWithRoutes, std::uint64_t routeBytes);

class QctrFile : public IDataFile {
 public:
  /// The pieces of one level while it is cut: 2D points, each piece with the block that holds it.
  using PieceSet = qel::FileBufferedArraysExtended<qel::TPoint2d<double>, qel::TPoint2d<int>>;
  /// Receives one route piece of a block and the index of its contour level.
  using RouteSink = std::function<void(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level)>;
  /// What LoadLevelHeaders found.
  enum class LevelHeaders : std::uint8_t {
    Loaded = 0,
    Error = 1,
    NoRoutes = 2,  ///< The level has no block-header grid.
  };

  QctrFile();
  ~QctrFile() override;

  /// Writes the contour file at `path` from the routes of `collection` (records with no valid point are
  /// left out). `startTime` is stored in the header; progress goes to `progress` (may be null). False
  /// (logged) on a failure or a cancel. The file is written beside `path` under a free name and put in its
  /// place once whole, so that a failed make leaves the file that was at `path` as it was. A collection
  /// without points fails. The block grid follows the routes (FitBlockMetersToRoutes). A disk without room
  /// for the tables, the whole routes and their pieces fails before the first byte is written.
  bool Make(const std::wstring& path, FilterableCollection& collection, std::uint8_t scaleIndex,
            std::uint8_t levelMode, std::int64_t startTime, qel::RangeStackCallback* progress);
  /// Closes what is loaded, opens `path` for reading and loads its headers. False (logged) when the file
  /// cannot be opened, any header region is missing, short or inconsistent, or its making did not finish
  /// (no end time).
  bool Open(const std::wstring& path);
  bool IsLoaded() const { return loaded_; }
  /// Closes the stream and empties the headers and tables.
  void Close();
  /// Loads the block headers of contour level `level` (index) over the level-0 grid of an opened file.
  LevelHeaders LoadLevelHeaders(int level);
  /// Hands every route piece of `block` at the listed level indices (in list order; indices outside the file
  /// and levels without routes are skipped) to `sink`. `mode` is a qel::Spline mode: kStraight hands the
  /// stored points, kCubic and kQuadratic smooth each piece alone. False (logged) for a block outside the
  /// grid, a position outside the block-detail region, a failed read or an unknown mode; pieces already
  /// handed over stay delivered.
  bool LoadBlock_Routes(const qel::TPoint2d<int>& block, const std::list<int>& levels, std::uint8_t mode,
                        const RouteSink& sink);
  /// The route pieces of `block` at the listed levels as segments, a piece of n points giving n - 1, at the
  /// level's height rounded to float; in level, piece and point order. On failure `out` is untouched.
  bool LoadBlock_Segments(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                          qel::ArrayBuffer<qel::TSegment3d<double>>& out);
  /// The stored points of every piece of `block` at `level` (before smoothing). False (logged) for a
  /// position outside the block-detail region or a failed read; `count` is then unchanged.
  bool CountBlockPoints(const qel::TPoint2d<int>& block, int level, std::uint64_t& count);
  /// Reads whole route `index` into `points` (used count set) and restores the stream position. False
  /// (logged) for an index outside the whole routes or a failed read.
  bool LoadWholeRoute(std::int64_t index, qel::ArrayBuffer<qel::TPoint2d<double>>& points);

  const QctrMainHeader& GetHeader() const { return header_; }
  const qel::Array<double>& GetLevelValues() const { return levels_; }
  /// (minX, minY, first level) of the file; the height is 0 without levels.
  qel::TPoint3d<double> GetRangeOrigin() const;
  /// The grid of zoom entry 0; (0, 0) when nothing is loaded.
  qel::TPoint2d<int> GetGrid() const;
  /// The summary that Open computes.
  const QctrConstants& GetConstants() const { return constants_; }
  /// Position of the block headers of `level` in the file; -1 for a level without routes or outside.
  std::int64_t LevelOffset(int level) const;

  // IDataFile
  bool BlockExists(int level, const BlockIndex& block) const override;
  double GetDistCoeff() const override { return header_.distCoeff; }
  qel::TMinMax2d<int> GetMiniBlockRange() const override {
    return {{0, 0}, {kQctrBlockPixels, kQctrBlockPixels}};
  }
  /// A contour block has the same cells at every level.
  qel::TMinMax2d<int> GetMiniBlockRange(int) const override { return GetMiniBlockRange(); }
  int GetBlockPixelSize() const override { return kQctrBlockPixels; }
  int GetZoomsCount() const override { return static_cast<int>(zoomGrids_.GetCount()); }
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
  bool LoadHeaders();
  bool CalculateQctrConstants();
  bool ReadAt(std::uint64_t position, void* data, std::uint64_t bytes);
  bool InDetailRegion(std::uint64_t position, std::uint64_t bytes) const;
  /// Visits the route headers of `block` at every listed level, each checked against the block-detail
  /// region: visit(level, position of the points, point count).
  template <class Visit>
  bool ForEachRouteHeader(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                          const QctrBlockReadSites& sites, Visit&& visit);
  /// Visits the pieces of `block` at every listed level: visit(level, points).
  template <class Visit>
  bool ForEachPiece(const qel::TPoint2d<int>& block, const std::list<int>& levels,
                    const QctrBlockReadSites& sites, Visit&& visit);
  bool MakeAndSaveHeaders(const std::wstring& path, FilterableCollection& collection, std::uint8_t scaleIndex,
                          std::uint8_t levelMode, std::int64_t startTime);
  /// What the header and the disk check need to know of the routes before the file is written.
  struct RouteTotals {
    std::uint64_t wholeRoutes = 0;  ///< Routes with a valid point.
    std::uint64_t points = 0;       ///< Their valid points.
    std::uint64_t levelsWithRoutes = 0;
  };
  static RouteTotals TotalRoutes(const FilterableCollection& collection);
  bool CalculateHeaderParameters(FilterableCollection& collection, const RouteTotals& totals,
                                 qel::TPoint2d<int>& grid);
  bool FitsOnDisk(const std::wstring& path, const RouteTotals& totals, const qel::TPoint2d<int>& grid) const;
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
  bool WriteTable(const void* data, std::size_t bytes);
  bool Flush();
  std::uint64_t Tell();
  /// The block that holds a position, clamped to the grid.
  qel::TPoint2d<int> ClampedBlockOf(const qel::TPoint2d<double>& p) const;
  const QctrCommonBlockHeader* CommonIfInGrid(const BlockIndex& b) const;

  qel::ColorRamp colorRamp_;
  qel::Matrix4d matrix_;
  qel::UserStruct userStruct_;
  std::fstream stream_;
  std::wstring path_;
  std::wstring writing_;         ///< The file that a make writes, named in the reason of a failed write.
  std::uint64_t unflushed_ = 0;  ///< Bytes that a make wrote since its stream last went to the disk.
  QctrMainHeader header_;
  qel::TPoint2d<double> offset_;
  std::vector<QctrWholeRouteHeader> wholeRoutes_;
  qel::Array<qel::TPoint2d<int>> zoomGrids_;
  std::array<std::uint64_t, kQctrSectionCount> sections_{};
  std::vector<std::uint64_t> levelGridOffsets_;
  std::vector<QctrCommonBlockHeader> commonBlocks_;
  qel::Array<double> levels_;
  bool made_ = false;
  // What Open reads besides the headers that Make writes.
  std::uint64_t fileSize_ = 0;
  std::vector<QctrBlockHeader> blockHeaders_;  ///< Of the level loaded last, over the level-0 grid.
  qel::ArrayBuffer<qel::TPoint2d<double>> points_;
  std::vector<QctrRouteHeader> routeHeaders_;
  bool loaded_ = false;
  QctrConstants constants_{};
};

}  // namespace qpcd
