#pragma once
// The small visitors of the tri-polygon walk that answer the library's queries and apply its triangle edits:
//
//   - QtplHeightPicker writes the mesh height under each of a list of caller positions;
//   - QtplPointCountCalculator counts three points per selected triangle;
//   - QtplPointSelector finds the mesh point under a file position or a window position;
//   - TriPolygonChecker hides, shows, colours or un-colours the selected triangles.
//
// The first three walk in parallel. Values over a triangle are interpolated by qel::TBetweenSearcher: the
// plane relative to the first corner, read on every triangle that spans an area in the plan however small
// or thin, clamped to the corners' range.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <oneapi/tbb/combinable.h>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qeltripolygon/service/foreach/eachpolygon.h"

namespace qtrp {

/// Heights of the selected mesh under caller positions. Each position inside a triangle gets that
/// triangle's height in its z (one atomic store); a position inside none keeps its z, and where triangles
/// overlap in XY any one of their heights may remain. The positions are sorted into a grid first, so that a
/// triangle tests only those in its bounding box.
class QtplHeightPicker : public EachPolygon {
 public:
  /// `positions` point into the caller's array; x and y are read, z is written.
  QtplHeightPicker(const qpcd::SelectionFlagChecker* checker, QtplFile* file,
                   const qel::Array<qel::TPoint3d<double>*>& positions, bool includeHidden,
                   qel::RangeStackCallback* progress);

  bool PreExecute() override;
  void VisitTriangle(std::int64_t, TriPolygon&, const TriPolygonPoint& p0, const TriPolygonPoint& p1,
                     const TriPolygonPoint& p2) override;

 private:
  const qel::Array<qel::TPoint3d<double>*>& positions_;
  /// The grid over the positions' XY extent: the positions of cell c are order_[cellStart_[c]] up to
  /// order_[cellStart_[c + 1]].
  qel::TMinMax2d<double> extent_;
  qel::TPoint2d<int> cells_{0, 0};
  qel::TPoint2d<double> cellSize_{1, 1};
  std::vector<std::int64_t> cellStart_;
  std::vector<std::int64_t> order_;
};

/// Three points per selected triangle; points shared by several triangles count once per triangle.
class QtplPointCountCalculator : public EachPolygon {
 public:
  QtplPointCountCalculator(const qpcd::SelectionFlagChecker* checker, QtplFile* file, bool includeHidden);

  bool PreExecute() override;
  void VisitTriangle(std::int64_t, TriPolygon&, const TriPolygonPoint&, const TriPolygonPoint&,
                     const TriPolygonPoint&) override;
  bool PostExecute() override;
  std::uint64_t GetCount() const { return count_; }

 private:
  qel::RangeStackCallback silent_;
  std::uint64_t count_ = 0;
  tbb::combinable<std::uint64_t> counters_{[] { return std::uint64_t{0}; }};
};

/// The mesh point under a position. The walk uses a checker of its own that takes the host's region (shape
/// 1) but not its selection shape.
class QtplPointSelector : public EachPolygon {
 public:
  enum class Mode : std::uint8_t { Screen = 0, World = 1 };

  /// `position` is (x, y) in file coordinates (World) or in window coordinates of the current checker's
  /// stored matrices, moved by `origin` (Screen). `snap` 0 interpolates on the triangle; 1 takes its nearest
  /// corner.
  QtplPointSelector(const qpcd::SelectionFlagChecker& current, QtplFile* file, qel::TPoint2d<double> position,
                    bool includeHidden, std::uint8_t snap, Mode mode, const qel::TPoint3d<double>& origin);

  bool PreExecute() override;
  void VisitTriangle(std::int64_t index, TriPolygon&, const TriPolygonPoint& p0, const TriPolygonPoint& p1,
                     const TriPolygonPoint& p2) override;
  /// False when no triangle qualified; the result then stays at its default.
  bool PostExecute() override;
  const TriPolygonPoint& GetResult() const { return result_; }

 private:
  /// The corners as tested: window position and depth, or the file position.
  std::array<qel::TPoint3d<double>, 3> Tested(const TriPolygonPoint& p0, const TriPolygonPoint& p1,
                                              const TriPolygonPoint& p2) const;

  const qpcd::SelectionFlagChecker& current_;
  qpcd::SelectionFlagChecker own_;
  qel::TPoint2d<double> position_;
  std::uint8_t snap_;
  Mode mode_;
  qel::TPoint3d<double> origin_;
  qel::ViewMatrixes view_;
  qel::RangeStackCallback silent_;
  TriPolygonPoint result_;
  std::mutex bestLock_;
  std::int64_t best_ = -1;
  double bestDistance_;
};

/// Hides, shows, colours or un-colours the selected triangles, hidden ones included in the walk. The
/// triangles are noted during the walk and changed only once it has completed, so a cancel changes nothing;
/// the walk then rewrites the file.
class TriPolygonChecker : public EachPolygon {
 public:
  enum class Action : std::uint8_t { Hide = 0, Show = 1, SetColor = 2, DefaultColor = 3 };

  TriPolygonChecker(const qpcd::SelectionFlagChecker* checker, QtplFile* file, Action action,
                    std::uint8_t checkMode, qel::RangeStackCallback* progress, QRGB color);

  void VisitTriangle(std::int64_t index, TriPolygon&, const TriPolygonPoint&, const TriPolygonPoint&,
                     const TriPolygonPoint&) override;
  bool PostExecute() override;
  /// Whether the triangles in memory were changed (the walk completed), whatever the rewrite did.
  bool Applied() const { return applied_; }

 private:
  Action action_;
  QRGB color_;
  std::vector<std::int64_t> selected_;
  bool applied_ = false;
};

}  // namespace qtrp
