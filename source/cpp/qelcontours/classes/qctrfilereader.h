#pragma once
// qctr::QctrFileReader: a contour file opened read-only. Open reads and checks every header region once;
// block reads then seek to one block of the level-0 grid and hand its route pieces, level by level, to a
// sink (raw or smoothed) or return them as segments at the level's height.
//
//   qctr::QctrFileReader file;
//   if (!file.Open(path)) ...  // logged
//   file.LoadBlock_Routes({2, 1}, {0, 3}, qel::Spline::kStraight, [](const auto& points, int level) {...});
//
// Every count and position read from the file is checked against the file before it is used: a route or
// piece count above the header's maxima grows the buffer only when its bytes lie inside the block-detail
// region, and a file without zoom levels or contour levels, or with a scale index outside the table while
// not every level is an index contour, is refused by Open.

#include <qel/QelContours.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/userstruct/userstruct.h"
#include "qelpcllib/service/contours/qctrfile/qctrformat.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qctr {

/// One straight piece of a contour at its level's height.
struct Segment3d {
  qel::TPoint3d<double> a;
  qel::TPoint3d<double> b;
};

/// What LoadLevelHeaders found.
enum class LevelHeaders : std::uint8_t {
  Loaded = 0,
  Error = 1,
  NoRoutes = 2,  ///< The level has no block-header grid.
};

/// The file presents itself to selections as a block-organised data file whose every zoom level has the
/// level-0 grid; block queries ignore the level.
class QctrFileReader : public qpcd::IDataFile {
 public:
  /// Receives one route piece of a block and the index of its contour level.
  using RouteSink = std::function<void(const qel::ArrayBuffer<qel::TPoint2d<double>>& points, int level)>;

  QctrFileReader() = default;
  ~QctrFileReader() override = default;
  QctrFileReader(const QctrFileReader&) = delete;
  QctrFileReader& operator=(const QctrFileReader&) = delete;

  /// Closes what is loaded, opens `path` for reading and loads its headers. False (logged) when the file
  /// cannot be opened or any header region is missing, short or inconsistent.
  bool Open(const std::wstring& path);
  /// Closes the stream and forgets every header.
  void Close();
  bool IsLoaded() const { return loaded_; }

  /// Loads the block headers of contour level `level` (index) over the level-0 grid.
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
                          qel::ArrayBuffer<Segment3d>& out);

  const qpcd::QctrMainHeader& GetHeader() const { return header_; }
  const std::vector<double>& GetLevelValues() const { return levels_; }
  /// Blocks in x and y of the level-0 grid; (0, 0) when nothing is loaded.
  qel::TPoint2d<int> GetGrid() const { return grid_; }
  /// The has-data byte of block (x, y); false outside the grid.
  bool BlockHasData(const qel::TPoint2d<int>& block) const;
  const qpcd::QctrCommonBlockHeader* CommonBlock(const qel::TPoint2d<int>& block) const;
  /// Rectangle of a level-0 block in file coordinates.
  qel::TPoint2d<double> BlockOrigin(const qel::TPoint2d<int>& block) const;
  const std::vector<qpcd::QctrWholeRouteHeader>& GetWholeRouteHeaders() const { return wholeRoutes_; }
  const QelContours::QctrConstants& GetConstants() const { return constants_; }
  const std::wstring& GetPath() const { return path_; }
  /// Position of the block headers of `level` in the file; -1 for a level without routes or outside.
  std::int64_t LevelOffset(int level) const;
  /// The stored points of every piece of `block` at `level` (before smoothing). False (logged) for a
  /// position outside the block-detail region or a failed read; `count` is then unchanged.
  bool CountBlockPoints(const qel::TPoint2d<int>& block, int level, std::uint64_t& count);

  // qpcd::IDataFile
  bool BlockExists(int level, const qpcd::BlockIndex& block) const override;
  double GetDistCoeff() const override { return header_.distCoeff; }
  qel::TMinMax2d<int> GetMiniBlockRange() const override {
    return {{0, 0}, {qpcd::kQctrBlockPixels, qpcd::kQctrBlockPixels}};
  }
  int GetBlockPixelSize() const override { return qpcd::kQctrBlockPixels; }
  int GetZoomsCount() const override { return static_cast<int>(zoomGrids_.GetCount()); }
  const qel::Array<qel::TPoint2d<int>>& GetZoomSizes() const override { return zoomGrids_; }
  int GetBlockLength(int level, const qpcd::BlockIndex& block) const override;
  qpcd::Box3dRange GetBlockRange3d(int level, const qpcd::BlockIndex& block) const override;
  int GetBlockID(int level, const qpcd::BlockIndex& block) const override;
  qel::TPoint3d<double> GetBlockCenter(int level, const qpcd::BlockIndex& block) const override;
  const qel::Matrix4d& GetMatrix() const override { return matrix_; }
  qel::TPoint2d<double> GetBlockOrigin(int, const qpcd::BlockIndex& block) const override {
    return BlockOrigin(block);
  }
  double GetBlockMeters(int) const override { return header_.blockMeters; }
  bool HasUserStruct() const override { return false; }
  const qel::UserStruct& GetUserStruct() const override { return userStruct_; }
  const qel::ColorRamp& GetColorRamp(int) const override { return colorRamp_; }
  bool ShowsMarkedPoints() const override { return false; }
  const std::wstring& GetFileName() const override { return path_; }
  qpcd::Box3dRange GetXYZRange() const override;
  qpcd::BlockIndex GetBlockIndex(int level, const qel::TPoint2d<double>& position) const override;
  const qel::TPoint2d<double>& GetOffset() const override { return offset_; }
  int GetLevelScale(int) const override { return 1; }
  std::wstring GetOffsetDescription(std::int64_t) override { return {}; }
  std::fstream& GetStream() override { return stream_; }

 private:
  bool LoadHeaders();
  bool CalculateQctrConstants();
  bool ReadAt(std::uint64_t position, void* data, std::uint64_t bytes);
  bool InDetailRegion(std::uint64_t position, std::uint64_t bytes) const;
  bool InGrid(const qel::TPoint2d<int>& block) const;
  /// Visits the pieces of `block` at every listed level: visit(level, points).
  template <class Visit>
  bool ForEachPiece(const qel::TPoint2d<int>& block, const std::list<int>& levels, Visit&& visit);

  qel::ColorRamp colorRamp_;
  qel::Matrix4d matrix_;
  qel::UserStruct userStruct_;
  qel::TPoint2d<double> offset_;
  qel::Array<qel::TPoint2d<int>> zoomGrids_;
  std::fstream stream_;
  std::wstring path_;
  std::uint64_t fileSize_ = 0;
  qpcd::QctrMainHeader header_;
  std::uint64_t sections_[qpcd::kQctrSectionCount] = {};
  qel::TPoint2d<int> grid_{0, 0};
  std::vector<double> levels_;
  std::vector<qpcd::QctrCommonBlockHeader> commonBlocks_;
  std::vector<std::int64_t> levelOffsets_;
  std::vector<qpcd::QctrBlockHeader> blockHeaders_;
  std::vector<qpcd::QctrWholeRouteHeader> wholeRoutes_;
  qel::ArrayBuffer<qel::TPoint2d<double>> points_;
  std::vector<qpcd::QctrRouteHeader> routeHeaders_;
  bool loaded_ = false;
  QelContours::QctrConstants constants_{};
};

}  // namespace qctr
