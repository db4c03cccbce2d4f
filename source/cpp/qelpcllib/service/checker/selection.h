#pragma once
// qpcd::Selection: which blocks of a block-organised file are selected, and through the shape tests which
// positions and triangles inside them. It holds two shapes; a block, point or triangle is selected only when
// both accept it. Shape 0 is set by the selection commands (screen or XY polygons, crossing quadrangles and
// segments, lists of blocks); shape 1 is the host's region.
//
// Testing every point against a polygon is too slow for millions of points, so every block of every level
// is classified once when a shape changes (coarsest level first, children inheriting a parent that lies
// wholly inside or outside) and keeps Outside, Inside or Crossed per shape. Walks ask IsBlockSelected and
// SetCurrentBlock per block and ContainsPointXY per point of a Crossed block.
//
//   qpcd::Selection s;
//   s.SelectRange(qpcd::ShapeKind::XyPolygon, outline, 0, file, false, 0, {});
//   for (each block b of level l) if (s.IsBlockSelected(l, b)) { s.SetCurrentBlock(l, b); ... }
//
// The point, triangle and block tests write nothing, so several threads may test one selection at once
// once SetCurrentBlock is no longer called; the commands are for one thread.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qelpcllib/service/checker/shapetests.h"
#include "qelpcllib/service/qpcdfile/datafile.h"

namespace qpcd {

/// One byte per block: shape 0's SelectValue in bits 0-3, shape 1's in bits 4-7.
using SelectState = std::uint8_t;

constexpr SelectValue ShapeValue(SelectState s, int shape) {
  return static_cast<SelectValue>(shape == 0 ? (s & 0x0F) : (s >> 4));
}
constexpr SelectState WithShapeValue(SelectState s, int shape, SelectValue v) {
  const auto b = static_cast<std::uint8_t>(v);
  return shape == 0 ? static_cast<SelectState>((s & 0xF0) | b)
                    : static_cast<SelectState>((s & 0x0F) | (b << 4));
}
/// Outside when either shape says so, else Crossed when either does, else Inside.
constexpr SelectValue Combine(SelectValue a, SelectValue b) {
  if (a == SelectValue::Outside || b == SelectValue::Outside) return SelectValue::Outside;
  if (a == SelectValue::Crossed || b == SelectValue::Crossed) return SelectValue::Crossed;
  return SelectValue::Inside;
}
constexpr SelectValue CombinedValue(SelectState s) { return Combine(ShapeValue(s, 0), ShapeValue(s, 1)); }

enum class ShapeKind : std::uint8_t {
  None = 0,           ///< Every point passes; block states come from SelectAll or a block map.
  ScreenPolygon = 1,  ///< Polygon in window coordinates; positions behind the eye are outside.
  XyPolygon = 2,      ///< Polygon in the XY plane of the inverse file matrix.
  Quadrangle = 3,     ///< Only crossing counts (shape 0 only).
  Segment3d = 4,      ///< Only crossing counts (shape 0 only).
  ScreenSegment = 5,  ///< Only crossing counts, in window coordinates (shape 0 only).
};

/// One block of one level.
struct LevelBlock {
  std::int32_t level = 0;
  qel::TPoint2d<int> block;
  friend bool operator==(const LevelBlock&, const LevelBlock&) = default;
};

/// Blocks by ascending priority; equal priorities keep their insertion order.
using BlockMap = std::multimap<double, LevelBlock>;

/// Priority rule of SelectedBlocksToBlockMap.
enum class BlockOrder : std::uint8_t {
  ByDepth = 0,     ///< Window depth of the block's centre, near blocks first.
  ByDistance = 1,  ///< Largest squared XY distance from a point to the block's corners.
  ById = 2,        ///< The block's ID.
};

/// The polygon (min x, min y), (min x, max y), (max x, max y), (max x, min y) of a rectangle.
qel::Array<qel::TPoint2d<double>> RectangleToPolygon(const qel::TMinMax2d<double>& r);

class Selection {
 public:
  using Polygon = qel::Array<qel::TPoint2d<double>>;
  static constexpr std::uint64_t kHashNotComputed = ~std::uint64_t{0};

  Selection();
  Selection(const Selection& other) = default;
  Selection& operator=(const Selection& other) = default;
  /// Takes the state grid and ranges; the source keeps copies of everything else.
  Selection(Selection&& other) noexcept;
  /// Takes the state grid, both polygons and the ranges; everything else is copied.
  void MoveFrom(Selection& other);
  virtual ~Selection() { Reset(); }

  /// No grid and no shapes; keeps passAll, the crossing shapes, origin and the selected ranges.
  void Reset();

  // ---- Commands (false, logged, on failure; the new shape data then stays in place)

  /// The shape's value of every block the file has becomes `value`, of every other cell Outside; the shape
  /// becomes None.
  bool SelectAll(const IDataFile& file, std::uint8_t shape, SelectValue value);
  /// Installs a polygon shape (an empty polygon keeps the shape's previous points) and classifies every
  /// block.
  bool SelectRange(ShapeKind kind, const Polygon& polygon, std::uint8_t invert, const IDataFile& file,
                   bool refreshView, std::uint8_t shape, const qel::TPoint3d<double>& origin);
  /// Shape 0 becomes the quadrangle: blocks and triangles that it cuts. `reach` widens every block's box
  /// across x and y for this shape: a section, which takes the triangles within that distance of its plane,
  /// passes it; selections and edits cut the blocks exactly (0).
  bool SelectCrossed(const qel::Quad3d& quadrangle, const IDataFile& file, double reach = 0);
  /// Shape 0 becomes the 3D segment.
  bool SelectCrossed(const qel::TPoint3d<double> segment[2], const IDataFile& file);
  /// Shape 0 becomes the window segment.
  bool SelectCrossedScreen(const qel::TPoint2d<double> points[2], const qel::TPoint3d<double>& origin,
                           const IDataFile& file);
  /// Classifies every block for one shape with its present shape data. With `refreshView` the view is read
  /// from OpenGL first (main thread only).
  bool CheckBlocks(const IDataFile& file, bool refreshView, std::uint8_t shape);
  /// Shape 0 from the level-0 blocks of a map; the levels above are derived from them.
  bool SelectFromBlockMap(const BlockMap& map, const IDataFile& file);
  /// Narrows shape 0 by the other selection's combined states; the grids must agree.
  bool MultiplyWith(const Selection& other);
  /// Takes the other's grid shape and its whole shape 1, keeping shape 0.
  void MatchBlockGrid(const Selection& other);

  // ---- Queries

  bool IsBlockSelected(int level, const qel::TPoint2d<int>& block) const;
  void SetCurrentBlock(int level, const qel::TPoint2d<int>& block);
  void UpdateSelectedRanges();
  /// Hash of the grid sizes and of shape 1 (its values and, for a region, its kind, invert and points):
  /// viewers compare it between frames to notice a new region. Cached until shape 1 changes.
  std::uint64_t Hash();
  bool SelectedBlocksToBlockMap(const int levels[2], const IDataFile& file, BlockOrder order, BlockMap& out,
                                const qel::TPoint2d<double>& from) const;
  BlockMap CollectSelectedBlocks() const;

  // ---- Shape tests

  /// Whether a position (data-file space) passes one shape, given the current block's value.
  bool ContainsPointXY(const qel::TPoint3d<double>& p, std::uint8_t shape) const;
  /// Mode 0 always true; 1 the triangle touches the shape; 2 it lies wholly inside (polygon kinds).
  bool CheckBlockBox(std::uint8_t mode, const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                     const qel::TPoint3d<double>& c, std::uint8_t shape) const;
  bool CheckBlockBoxBoth(std::uint8_t mode, const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                         const qel::TPoint3d<double>& c) const {
    return CheckBlockBox(mode, a, b, c, 0) && CheckBlockBox(mode, a, b, c, 1);
  }
  SelectValue ClassifyBlock(const IDataFile& file, int level, const qel::TPoint2d<int>& block,
                            std::uint8_t shape) const;

  // ---- State (read by walks, viewers and exporters)

  qel::Array3dVariable<SelectState> states;
  std::array<Polygon, 2> polygons;
  std::array<ShapeKind, 2> kinds{ShapeKind::None, ShapeKind::None};
  std::array<std::uint8_t, 2> inverts{0, 0};
  std::array<std::uint8_t, 2> passAll{0, 0};
  qel::ViewMatrixes view;
  qel::TransformWithInverse transform;
  SelectState currentState = 0;
  qel::Quad3d quadrangle;
  double quadrangleReach = 0;  ///< How far the quadrangle's blocks reach beyond their boxes in x and y.
  std::array<qel::TPoint3d<double>, 2> segment{};
  qel::Array<qel::TMinMax2d<int>> selectedRanges;
  std::array<std::uint64_t, 2> shapeHashes{kHashNotComputed, kHashNotComputed};
  qel::TPoint3d<double> origin;
  std::uint8_t originSet = 0;

 private:
  void TakeTransform(const IDataFile& file);
  bool Reshape(const qel::Array<qel::TPoint2d<int>>& sizes);
  void SetShapeEverywhere(int shape, SelectValue v);
  SelectState StateAt(int level, int x, int y) const { return states(level, x, y); }
  bool InGrid(int level, int x, int y) const;
  /// A position carried into selection space (the inverse file matrix), unless the matrix is the identity.
  qel::TPoint3d<double> ToSelectionSpace(const qel::TPoint3d<double>& p) const;
  qel::TPoint3d<double> ToWindow(const qel::TPoint3d<double>& p) const;

  bool evaluated_ = false;  ///< A shape was evaluated against a data file since construction.
};

}  // namespace qpcd
