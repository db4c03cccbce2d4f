#pragma once
// qpcd::ContourCalculator turns the route pieces that a mesh contour driver cuts block by block into the
// routes of a contour file:
//
//   calculator.Initialize(path, filter, options, scale, levelMode, grid, blockRange, &levels, &progress,
//   matrix); for each block: BeginBlock(b); AddRoute(points, closed, level)...; EndBlock();
//   calculator.Finalize();   // joins across block borders, filters, writes the file
//
// Points are transformed by the matrix when they are added (the block ranges apply to transformed points)
// and carried back by its inverse before they reach the file. Temporary files lie beside the contour file,
// each under a name that no file held when it was made, and are deleted when the run ends or the calculator
// is destroyed.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/array2d.h"
#include "qellibrary/array/filebufferedarrays.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/contours/filterablecollection.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"
#include "qelpcllib/service/foreach/fixedranges.h"

namespace qpcd {

/// What a run does between cutting and writing.
enum class ContourOption : std::uint8_t {
  FilterBlocks = 1,  ///< Filter each block's pieces.
  JoinBlocks = 2,    ///< Join pieces across block borders.
  FilterAll = 4,     ///< Filter all routes at the end.
};

/// The header of a piece kept for joining.
struct RouteHeader {
  std::int32_t blockX = 0;
  std::int32_t blockY = 0;
  std::uint32_t levelIndex = 0;
  std::uint8_t closed = 0;
};

/// One end of a piece and the block side it lies on.
struct BlockRouteEnd {
  enum Side : std::uint8_t { Left = 0, Top = 1, Right = 2, Bottom = 3, None = 4 };
  qel::TPoint3d<double> point;
  std::uint8_t side = None;
  bool OnBorder() const { return side != None; }
};

/// One piece of the level being joined.
struct BlockRoute {
  bool closed = false;
  BlockRouteEnd first;
  BlockRouteEnd last;
  BlockRoute* next = nullptr;      ///< The piece after the last end, in a neighbouring block.
  BlockRoute* previous = nullptr;  ///< The piece before the first end.
  bool reversed = false;
  std::uint32_t levelIndex = 0;
  qel::TPoint2d<int> block;
  std::int64_t pieceIndex = qel::FileBufferedArrays<qel::TPoint3d<double>>::kNoIndex;  ///< In the level pool.
  bool merged = false;

  bool HasBorderEnd() const { return first.OnBorder() || last.OnBorder(); }
  /// Turns the piece round: its ends and links swap.
  void Reverse();
};

class ContourCalculator {
 public:
  using BlockRangeFunction = std::function<qel::TMinMax2d<double>(const qel::TPoint2d<int>&)>;

  ContourCalculator() = default;
  ContourCalculator(const ContourCalculator&) = delete;
  ContourCalculator& operator=(const ContourCalculator&) = delete;
  ~ContourCalculator();

  /// Opens a run. `levels` and `progress` must outlive it. False (logged) when a temporary file cannot be
  /// made.
  bool Initialize(const std::wstring& outputPath, const FilterParameters& filter, std::uint8_t options,
                  std::uint8_t scaleIndex, std::uint8_t levelMode, const qel::TPoint2d<int>& gridSize,
                  BlockRangeFunction blockRange, const qel::Array<double>* levels,
                  qel::RangeStackCallback* progress, const qel::Matrix4d& matrix);
  /// Starts the pieces of block `block`. False (logged) when its collection cannot be made.
  bool BeginBlock(const qel::TPoint2d<int>& block);
  /// Adds one piece of the current block at level `levelIndex`. False (logged) when it cannot be stored.
  bool AddRoute(const std::deque<qel::TPoint3d<double>>& points, bool closed, std::uint32_t levelIndex);
  /// Filters the block's pieces when asked, and passes them on: complete ones to the routes, ones that end
  /// near the block border to joining. False (logged) when a piece cannot be read or passed on.
  bool EndBlock();
  /// Joins, filters and writes the contour file. False (logged) on a failure or a cancel; the file is then
  /// not complete.
  bool Finalize();

 private:
  bool Has(ContourOption o) const { return (options_ & static_cast<std::uint8_t>(o)) != 0; }
  template <typename Sequence>
  bool AddToTotal(const Sequence& points, bool closed, std::uint32_t levelIndex,
                  std::vector<RouteBlockRun> runs);
  bool JoinLevels();
  bool PrepareRouteArrays(std::uint32_t levelIndex);
  void MakeBlockRoute(BlockRoute& piece, const qel::TMinMax2d<double>& range, const RouteHeader& header);
  BlockRoute* FindPartner(const BlockRoute& piece, const BlockRouteEnd& end, bool partnerFirstEnd);
  void OrientBorderRoutes(BlockRoute& start);
  void LinkBorderRoutes(BlockRoute& piece);
  bool MergeConnectedRoutes();
  bool AppendPoints(const BlockRoute& piece, std::list<qel::TPoint3d<double>>& points, bool atEnd,
                    std::size_t& added);
  void ClosePools();

  const qel::Array<double>* levels_ = nullptr;
  std::wstring outputPath_;
  struct {
    qel::ScratchFile routePool, total, block, levelPool;
  } temporaryPaths_;  ///< Beside the output, each taken under a name that nothing held.
  std::deque<qel::TPoint3d<double>> scratch_;
  std::uint32_t currentLevel_ = 0;
  qel::TransformWithInverse transform_;
  bool identity_ = true;
  FilterableCollection total_;
  FilterableCollection block_;
  qel::FileBufferedArraysExtended<qel::TPoint3d<double>, RouteHeader> routePool_;
  qel::FileBufferedArrays<qel::TPoint3d<double>> levelPool_;
  FilterParameters filter_;
  std::uint8_t options_ = 0;
  std::uint8_t scaleIndex_ = 0;
  std::uint8_t levelMode_ = 0;
  QctrFile file_;
  std::vector<std::list<BlockRoute>> blockRoutes_;  ///< Per block x * gridY + y.
  std::vector<std::size_t> usedBlocks_;             ///< Blocks with pieces of the current level, ascending.
  std::vector<std::vector<std::int64_t>> piecesByLevel_;  ///< Route pool entries per level index.
  qel::RangeStackCallback* progress_ = nullptr;
  qel::TPoint2d<int> gridSize_;
  qel::TPoint2d<int> currentBlock_;
  BlockRangeFunction blockRange_;
  std::int64_t startTime_ = 0;
  bool stagePushed_ = false;
};

}  // namespace qpcd
