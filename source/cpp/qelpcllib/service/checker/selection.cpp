/*
 * Keeps, for each block of each zoom level, how it lies to two shapes, and answers which blocks
 * are selected. A select call stores the shape's data, and CheckBlocks then classifies the blocks
 * from the coarsest level down, or SelectAll gives the existing blocks one value. A block counts
 * as selected when neither shape puts it Outside. After the cells change, the shape's cached hash
 * is marked as not computed and UpdateSelectedRanges rebuilds the bounding range of each level,
 * which SelectedBlocksToBlockMap walks.
 */
#include "qelpcllib/service/checker/selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "qellibrary/array/pointarray.h"
#include "qellibrary/log/log.h"

namespace qpcd {

// Starts at the lower corner and goes up the min.x side first; neighbouring corners share one
// coordinate, so the four points form a closed outline.
qel::Array<qel::TPoint2d<double>> RectangleToPolygon(const qel::TMinMax2d<double>& r) {
  using P = qel::TPoint2d<double>;
  return qel::MakePointArray(P{r.min.x, r.min.y}, P{r.min.x, r.max.y}, P{r.max.x, r.max.y},
                             P{r.max.x, r.min.y});
}

Selection::Selection() { view.Reset(); }

Selection::Selection(Selection&& other) noexcept
    : states(std::move(other.states)),
      polygons(std::move(other.polygons)),
      kinds(other.kinds),
      inverts(other.inverts),
      passAll(other.passAll),
      view(other.view),
      transform(other.transform),
      currentState(other.currentState),
      quadrangle(other.quadrangle),
      quadrangleReach(other.quadrangleReach),
      segment(other.segment),
      selectedRanges(std::move(other.selectedRanges)),
      shapeHashes(other.shapeHashes),
      origin(other.origin),
      originSet(other.originSet),
      evaluated_(other.evaluated_) {
  // The source gives up its grid and ranges here, while its plain members, such as kinds and
  // hashes, keep their values.
  other.states.Free();
  other.selectedRanges.Free();
}

void Selection::MoveFrom(Selection& other) {
  // Without this test a move onto itself would free the polygons and ranges it is about to take.
  if (this == &other) return;
  states = std::move(other.states);
  other.states.Free();
  for (int s = 0; s < 2; ++s) {
    polygons[s].Free();
    polygons[s] = std::move(other.polygons[s]);
    other.polygons[s].Free();
  }
  selectedRanges.Free();
  selectedRanges = std::move(other.selectedRanges);
  other.selectedRanges.Free();
  kinds = other.kinds;
  inverts = other.inverts;
  passAll = other.passAll;
  view = other.view;
  transform = other.transform;
  currentState = other.currentState;
  quadrangle = other.quadrangle;
  quadrangleReach = other.quadrangleReach;
  segment = other.segment;
  shapeHashes = other.shapeHashes;
  origin = other.origin;
  originSet = other.originSet;
  evaluated_ = other.evaluated_;
}

// Clears the grid, both shapes, the view and the transform. The origin, passAll, currentState and
// selectedRanges stay as they were.
void Selection::Reset() {
  states.Free();
  polygons[0].Free();
  polygons[1].Free();
  kinds = {ShapeKind::None, ShapeKind::None};
  inverts = {0, 0};
  shapeHashes = {kHashNotComputed, kHashNotComputed};
  view.Reset();
  transform = qel::TransformWithInverse{};
}

// ---------------------------------------------------------------------------------------------------
// Grid

void Selection::TakeTransform(const IDataFile& file) {
  transform = qel::TransformWithInverse(file.GetMatrix());
}

bool Selection::Reshape(const qel::Array<qel::TPoint2d<int>>& sizes) {
  if (!states.Create(sizes)) return false;
  // A file without levels is accepted as an empty grid; levels that have no cells count as a
  // failure.
  return states.GetCount() == 0 || states.HasCells();
}

void Selection::SetShapeEverywhere(int shape, SelectValue v) {
  for (std::int64_t l = 0; l < states.LevelCount(); ++l) {
    const qel::TPoint2d<int> s = states.LevelSize(l);
    // Each cell packs the values of both shapes, so only the part of this shape is replaced.
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y) states(l, x, y) = WithShapeValue(states(l, x, y), shape, v);
  }
}

// The level is tested before LevelSize is asked for it, so callers may pass parent, child or map
// positions without a check of their own.
bool Selection::InGrid(int level, int x, int y) const {
  if (level < 0 || level >= states.LevelCount() || x < 0 || y < 0 || !states.HasCells()) return false;
  const qel::TPoint2d<int> s = states.LevelSize(level);
  return x < s.x && y < s.y;
}

// ---------------------------------------------------------------------------------------------------
// Commands

bool Selection::SelectAll(const IDataFile& file, std::uint8_t shape, SelectValue value) {
  TakeTransform(file);
  // Must be read before Reshape, which gives the grid its levels. On a first selection of shape 0,
  // shape 1 has no values yet and is filled below.
  const bool initialiseOther = states.GetCount() == 0 && shape == 0;
  if (!Reshape(file.GetZoomSizes())) return false;  // the grid has reported why
  evaluated_ = true;
  for (std::int64_t l = 0; l < states.LevelCount(); ++l) {
    const qel::TPoint2d<int> s = states.LevelSize(l);
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y)
        states(l, x, y) =
            WithShapeValue(states(l, x, y), shape,
                           file.BlockExists(static_cast<int>(l), {x, y}) ? value : SelectValue::Outside);
  }
  // Shape 1 is set to Inside so that shape 0 alone decides. The nested call passes shape 1, which
  // makes its own initialiseOther false, so the recursion ends after one step.
  if (initialiseOther && !SelectAll(file, 1, SelectValue::Inside)) return qel::Fail(qel::Site{772});
  shapeHashes[shape] = kHashNotComputed;
  UpdateSelectedRanges();
  // With every existing block at one value there is no outline left to keep, so the shape returns
  // to kind None.
  polygons[shape].Free();
  kinds[shape] = ShapeKind::None;
  return true;
}

bool Selection::SelectRange(ShapeKind kind, const Polygon& polygon, std::uint8_t invert,
                            const IDataFile& file, bool refreshView, std::uint8_t shape,
                            const qel::TPoint3d<double>& newOrigin) {
  // CheckBlocks is told only the shape index, so kind, invert, origin and polygon must be stored
  // before it runs.
  kinds[shape] = kind;
  inverts[shape] = invert;
  // Both shapes share the origin; a region must not shift a screen shape already installed as shape 0.
  const bool screenShape0 = kinds[0] == ShapeKind::ScreenPolygon || kinds[0] == ShapeKind::ScreenSegment;
  // For example, an XyPolygon set as shape 1 over a ScreenPolygon in shape 0 leaves the origin
  // alone, while a ScreenPolygon as shape 1 replaces it.
  const bool keepOrigin =
      shape == 1 && screenShape0 && kind != ShapeKind::ScreenPolygon && kind != ShapeKind::ScreenSegment;
  if (!keepOrigin) origin = newOrigin;
  originSet = 1;
  if (kind != ShapeKind::None) {
    // An empty polygon keeps the one stored earlier, so a caller can evaluate the same outline
    // again with another view or invert.
    if (!polygon.IsEmpty()) polygons[shape] = polygon;
    if (!CheckBlocks(file, refreshView, shape)) return qel::Fail(qel::Site{819});
  } else {
    // Without a shape the whole file is selected; a non-zero invert turns that into nothing.
    if (!SelectAll(file, shape, invert == 0 ? SelectValue::Inside : SelectValue::Outside))
      return qel::Fail(qel::Site{810});
  }
  shapeHashes[shape] = kHashNotComputed;
  UpdateSelectedRanges();
  return true;
}

// Selects by a quadrangle in shape 0, with the reach stored beside it. The origin is set to zero,
// and shape 1 keeps its values if the grid already had levels.
bool Selection::SelectCrossed(const qel::Quad3d& q, const IDataFile& file, double reach) {
  quadrangle = q;
  quadrangleReach = reach;
  origin = {};
  originSet = 1;
  kinds[0] = ShapeKind::Quadrangle;
  // An invert left by an earlier polygon would make every block the line misses Inside.
  inverts[0] = 0;
  if (!CheckBlocks(file, false, 0)) return qel::Fail(qel::Site{850});
  shapeHashes[0] = kHashNotComputed;
  UpdateSelectedRanges();
  return true;
}

bool Selection::SelectCrossed(const qel::TPoint3d<double> s[2], const IDataFile& file) {
  // The two ends are stored before CheckBlocks, which receives no geometry of its own.
  segment = {s[0], s[1]};
  origin = {};
  originSet = 1;
  kinds[0] = ShapeKind::Segment3d;
  inverts[0] = 0;
  if (!CheckBlocks(file, false, 0)) return qel::Fail(qel::Site{880});
  shapeHashes[0] = kHashNotComputed;
  UpdateSelectedRanges();
  return true;
}

bool Selection::SelectCrossedScreen(const qel::TPoint2d<double> points[2],
                                    const qel::TPoint3d<double>& newOrigin, const IDataFile& file) {
  // Screen points have no depth, so z is 0 and the same segment member serves both the 3D and the
  // screen kind; kinds[0] tells them apart.
  segment = {qel::TPoint3d<double>{points[0].x, points[0].y, 0},
             qel::TPoint3d<double>{points[1].x, points[1].y, 0}};
  origin = newOrigin;
  originSet = 1;
  kinds[0] = ShapeKind::ScreenSegment;
  inverts[0] = 0;
  if (!CheckBlocks(file, false, 0)) return qel::Fail(qel::Site{909});
  shapeHashes[0] = kHashNotComputed;
  UpdateSelectedRanges();
  return true;
}

// Evaluates one shape for the whole grid. The shape's value is first set to Outside everywhere,
// then existing blocks inherit from their parent or are classified, so ClassifyBlock runs only
// where the parent is Crossed or there is none.
bool Selection::CheckBlocks(const IDataFile& file, bool refreshView, std::uint8_t shape) {
  TakeTransform(file);
  if (refreshView && !view.Initialize()) return qel::Fail(qel::Site{1467});
  // Taken before Reshape for the same reason as in SelectAll.
  const bool initialiseOther = states.GetCount() == 0 && shape == 0;
  if (!Reshape(file.GetZoomSizes())) return false;  // the grid has reported why
  evaluated_ = true;
  SetShapeEverywhere(shape, SelectValue::Outside);
  const int n = static_cast<int>(states.LevelCount());
  // When levels 0 and 1 have equal sizes their blocks match one to one, so level 1 is classified
  // and level 0 copies it afterwards.
  const bool sameBase = n > 1 && states.LevelSize(0) == states.LevelSize(1);
  const int first = sameBase ? 1 : 0;
  // Coarsest level first: a block whose parent lies wholly inside or outside inherits that value.
  for (int level = n - 1; level >= first; --level) {
    // Blocks of this level per parent side. Scales 4 and 2 give 2, so block (5, 3) has parent (2,
    // 1). The lower bound of 1 keeps the divisions below from dividing by zero.
    const int ratio =
        level < n - 1 ? std::max(1, file.GetLevelScale(level + 1) / file.GetLevelScale(level)) : 1;
    const qel::TPoint2d<int> s = states.LevelSize(level);
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y) {
        // A missing block keeps the Outside written above, and hands it to the blocks under it.
        if (!file.BlockExists(level, {x, y})) continue;
        // Starting from Crossed makes the top level, and a block whose parent lies off the grid,
        // go through ClassifyBlock.
        SelectValue v = SelectValue::Crossed;
        if (level < n - 1) {
          const int px = x / ratio, py = y / ratio;
          if (InGrid(level + 1, px, py)) v = ShapeValue(states(level + 1, px, py), shape);
        }
        if (v == SelectValue::Crossed) v = ClassifyBlock(file, level, {x, y}, shape);
        states(level, x, y) = WithShapeValue(states(level, x, y), shape, v);
      }
  }
  // Runs last because it reads the finished values of level 1.
  if (sameBase) {
    const qel::TPoint2d<int> s = states.LevelSize(0);
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y)
        states(0, x, y) = WithShapeValue(states(0, x, y), shape, ShapeValue(states(1, x, y), shape));
  }
  if (initialiseOther && !SelectAll(file, 1, SelectValue::Inside)) return qel::Fail(qel::Site{1585});
  return true;
}

// ---------------------------------------------------------------------------------------------------
// Queries

bool Selection::IsBlockSelected(int level, const qel::TPoint2d<int>& block) const {
  // A block off the grid is not selected, and neither is one when the grid has no cells.
  if (!InGrid(level, block.x, block.y)) return false;
  const SelectState s = StateAt(level, block.x, block.y);
  return ShapeValue(s, 0) != SelectValue::Outside && ShapeValue(s, 1) != SelectValue::Outside;
}

void Selection::SetCurrentBlock(int level, const qel::TPoint2d<int>& block) {
  if (states.GetCount() == 0 || !states.HasCells()) {
    // Without a grid nothing restricts the block, so a fixed state is used. Hash takes shape 1
    // from the upper four bits; 0x11 puts a 1 in both halves.
    currentState = 0x11;
    return;
  }
  // With a grid present, a position outside it gets state 0 instead of the fixed one.
  currentState = InGrid(level, block.x, block.y) ? StateAt(level, block.x, block.y) : SelectState{0};
}

// Must follow each change of the cells, since SelectedBlocksToBlockMap looks only within these
// ranges. Before the first evaluation it does nothing.
void Selection::UpdateSelectedRanges() {
  if (!evaluated_) return;
  const std::int64_t levels = states.LevelCount();
  selectedRanges.Free();
  if (levels == 0 || !selectedRanges.Create(levels)) return;
  for (std::int64_t l = 0; l < levels; ++l) {
    const qel::TPoint2d<int> s = states.LevelSize(l);
    // The loop relies on a default range having min above max: the first selected cell then sets
    // both ends, and a level without one is recognised by the test below.
    qel::TMinMax2d<int> r;
    if (states.HasCells())
      for (int x = 0; x < s.x; ++x)
        for (int y = 0; y < s.y; ++y) {
          if (CombinedValue(states(l, x, y)) == SelectValue::Outside) continue;
          r.min.x = std::min(r.min.x, x);
          r.min.y = std::min(r.min.y, y);
          r.max.x = std::max(r.max.x, x);
          r.max.y = std::max(r.max.y, y);
        }
    if (r.min.x > r.max.x) {
      // An empty level becomes a zero range, over which the half-open loops run no steps.
      r = {{0, 0}, {0, 0}};
    } else {
      // The upper end is made exclusive: selected cells at x 2 to 4 give min 2 and max 5.
      r.max.x = std::min(r.max.x + 1, s.x);
      r.max.y = std::min(r.max.y + 1, s.y);
      r.min.x = std::clamp(r.min.x, 0, s.x);
      r.min.y = std::clamp(r.min.y, 0, s.y);
    }
    selectedRanges[l] = r;
  }
}

// ---------------------------------------------------------------------------------------------------
// Block maps, combination and hash

namespace {
std::uint64_t Fnv(const void* bytes, std::size_t n) { return qel::Fnv1a64(bytes, n); }
void Mix(std::uint64_t& h, std::uint64_t v) { qel::CombineHashValue(h, v); }
}  // namespace

// Hashes shape 1 only, from the level sizes, its cell values and its outline, and keeps the
// result. Code that changes shape 1 must set shapeHashes[1] back to kHashNotComputed, or the old
// value is returned.
std::uint64_t Selection::Hash() {
  if (shapeHashes[1] != kHashNotComputed) return shapeHashes[1];
  std::uint64_t h = 0;
  const std::int32_t levels = static_cast<std::int32_t>(states.LevelCount());
  Mix(h, Fnv(&levels, 4));
  for (std::int32_t l = 0; l < levels; ++l) {
    const qel::TPoint2d<int> s = states.LevelSize(l);
    std::uint64_t p = 0;
    // The sizes enter too, so equal cell values laid out in a different grid give a different
    // input to the hash.
    Mix(p, Fnv(&s.x, 4));
    Mix(p, Fnv(&s.y, 4));
    Mix(h, Fnv(&p, 8));
    if (!states.HasCells()) continue;
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y) {
        // The shift drops shape 0, so a new screen selection leaves this hash as it is: 0x21 and
        // 0x11 give 2 and 1, while 0x21 and 0x20 both give 2.
        const std::uint8_t v = static_cast<std::uint8_t>(states(l, x, y) >> 4);
        Mix(h, Fnv(&v, 1));
      }
  }
  // A new region that crosses the same blocks must still change the hash.
  if (kinds[1] != ShapeKind::None) {
    const std::uint8_t kind = static_cast<std::uint8_t>(kinds[1]);
    Mix(h, Fnv(&kind, 1));
    Mix(h, Fnv(&inverts[1], 1));
    for (const qel::TPoint2d<double>& p : polygons[1]) {
      qel::HashCombine(h, p.x);
      qel::HashCombine(h, p.y);
    }
  }
  shapeHashes[1] = h;
  return h;
}

bool Selection::SelectedBlocksToBlockMap(const int levels[2], const IDataFile& file, BlockOrder order,
                                         BlockMap& out, const qel::TPoint2d<double>& from) const {
  // Cleared before the checks, so a failing call returns an empty map and not the caller's old
  // entries.
  out.clear();
  if (selectedRanges.IsEmpty()) return qel::Fail(qel::Site{1187});
  if (!file.GetMatrix().IsIdentity() && order == BlockOrder::ByDistance && originSet)
    return qel::Fail(qel::Site{1198},
                     "Not supported transformed SelectedBlocksToBlockMap ordered by distance");
  // levels[1] is exclusive: {1, 3} visits levels 1 and 2. A negative start becomes 0 and an end
  // beyond the grid is cut off.
  for (int l = std::max(0, levels[0]); l < levels[1] && l < selectedRanges.GetCount(); ++l) {
    const qel::TMinMax2d<int>& r = selectedRanges[l];
    for (int x = r.min.x; x < r.max.x; ++x)
      for (int y = r.min.y; y < r.max.y; ++y) {
        // The range is only a bounding rectangle, so cells within it can still be Outside and each
        // one is tested.
        if (!InGrid(l, x, y) || CombinedValue(StateAt(l, x, y)) == SelectValue::Outside) continue;
        double priority = 0.0;
        switch (order) {
          case BlockOrder::ByDepth: {
            qel::TPoint3d<double> w;
            view.Project(file.GetBlockCenter(l, {x, y}), w, origin, transform);
            priority = w.z;
            break;
          }
          case BlockOrder::ByDistance: {
            const qel::TMinMax2d<double> b = file.GetBlockRange(l, {x, y});
            const qel::TPoint2d<double> corners[4] = {
                {b.min.x, b.min.y}, {b.min.x, b.max.y}, {b.max.x, b.max.y}, {b.max.x, b.min.y}};
            priority = 0;
            // The farthest corner counts, as a squared distance: for a block from (0, 0) to (10,
            // 10) seen from (0, 0) the priority is 200.
            for (const auto& c : corners) priority = std::max(priority, qel::SquaredDistance(c, from));
            break;
          }
          case BlockOrder::ById:
            priority = file.GetBlockID(l, {x, y});
            break;
          default:
            break;
        }
        // A NaN would break the map's order.
        if (priority != priority) priority = 0.0;
        out.emplace(priority, LevelBlock{l, {x, y}});
      }
  }
  // False also when the walk succeeded but found no selected block.
  return !out.empty();
}

// Lists the selected blocks of all levels with the same priority 0, so the map carries no ordering
// by depth or distance.
BlockMap Selection::CollectSelectedBlocks() const {
  BlockMap map;
  if (!states.HasCells()) return map;
  for (std::int64_t l = 0; l < states.LevelCount(); ++l) {
    const qel::TPoint2d<int> s = states.LevelSize(l);
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y)
        if (CombinedValue(states(l, x, y)) != SelectValue::Outside)
          map.emplace(0.0, LevelBlock{static_cast<std::int32_t>(l), {x, y}});
  }
  return map;
}

// Rebuilds shape 0 from a list of blocks. Map entries are marked first, then the coarser levels
// are derived from the finer ones; shape 1 is touched only when the grid had no levels before.
bool Selection::SelectFromBlockMap(const BlockMap& map, const IDataFile& file) {
  const bool initialiseOther = states.GetCount() == 0;
  if (!Reshape(file.GetZoomSizes())) return false;  // the grid has reported why
  evaluated_ = true;
  SetShapeEverywhere(0, SelectValue::Outside);
  // The priority plays no part here. Entries off the grid are skipped, and blocks the file does
  // not have stay Outside.
  for (const auto& [priority, lb] : map) {
    if (!InGrid(lb.level, lb.block.x, lb.block.y)) continue;
    states(lb.level, lb.block.x, lb.block.y) =
        WithShapeValue(states(lb.level, lb.block.x, lb.block.y), 0,
                       file.BlockExists(lb.level, lb.block) ? SelectValue::Inside : SelectValue::Outside);
  }
  const int n = static_cast<int>(states.LevelCount());
  // Goes upward from level 1, because each level reads the finished level below it. What the map
  // set on these levels is replaced by the result from the children.
  for (int l = 1; l < n; ++l) {
    const int ratio = std::max(1, file.GetLevelScale(l) / file.GetLevelScale(l - 1));
    const qel::TPoint2d<int> s = states.LevelSize(l);
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y) {
        SelectValue v = SelectValue::Outside;
        if (file.BlockExists(l, {x, y}))
          for (int i = 0; i < ratio && v == SelectValue::Outside; ++i)
            for (int j = 0; j < ratio; ++j) {
              // With ratio 2, block (2, 1) covers children x 4 to 5 and y 2 to 3. One child that
              // is Inside is enough to mark the parent, so a walk from the top reaches it.
              const int cx = x * ratio + i, cy = y * ratio + j;
              if (file.BlockExists(l - 1, {cx, cy}) && InGrid(l - 1, cx, cy) &&
                  ShapeValue(states(l - 1, cx, cy), 0) == SelectValue::Inside) {
                v = SelectValue::Inside;
                break;
              }
            }
        states(l, x, y) = WithShapeValue(states(l, x, y), 0, v);
      }
  }
  if (initialiseOther && !SelectAll(file, 1, SelectValue::Inside)) return qel::Fail(qel::Site{1014});
  shapeHashes[0] = kHashNotComputed;
  UpdateSelectedRanges();
  return true;
}

// Narrows shape 0 by the other selection's combined value and leaves shape 1 as it is. Another
// selection without cells or without any shape restricts nothing and counts as success.
bool Selection::MultiplyWith(const Selection& other) {
  if (other.states.GetCount() == 0 || !other.states.HasCells()) return true;
  if (other.kinds[0] == ShapeKind::None && other.kinds[1] == ShapeKind::None) return true;
  // Levels and sizes are compared in full before the first cell is written, so a mismatch leaves
  // this selection unchanged.
  if (states.LevelCount() != other.states.LevelCount()) return qel::Fail(qel::Site{1132});
  for (std::int64_t l = 0; l < states.LevelCount(); ++l)
    if (states.LevelSize(l) != other.states.LevelSize(l)) return qel::Fail(qel::Site{1132});
  if (!states.HasCells()) return true;
  for (std::int64_t l = 0; l < states.LevelCount(); ++l) {
    const qel::TPoint2d<int> s = states.LevelSize(l);
    for (int x = 0; x < s.x; ++x)
      for (int y = 0; y < s.y; ++y) {
        const SelectValue narrowed =
            Combine(ShapeValue(states(l, x, y), 0), CombinedValue(other.states(l, x, y)));
        states(l, x, y) = WithShapeValue(states(l, x, y), 0, narrowed);
      }
  }
  // Both hashes are dropped, although only shape 0 was written; the next Hash call computes shape
  // 1 again.
  shapeHashes = {kHashNotComputed, kHashNotComputed};
  UpdateSelectedRanges();
  return true;
}

// Takes over shape 1 of the other selection, with its cells, outline and flags. Shape 0 survives
// when the grids have equal sizes.
void Selection::MatchBlockGrid(const Selection& other) {
  if (other.states.LevelCount() == 0) return;
  bool same = states.LevelCount() == other.states.LevelCount();
  for (std::int64_t l = 0; same && l < states.LevelCount(); ++l)
    same = states.LevelSize(l) == other.states.LevelSize(l);
  if (!same) {
    if (!Reshape(other.states.GetSizes())) return;
    // After a change of size the old cells no longer describe the same blocks, so both shapes
    // start from 0 before shape 1 is copied in.
    states.Fill(0);
  }
  evaluated_ = true;
  if (states.HasCells() && other.states.HasCells())
    for (std::int64_t l = 0; l < states.LevelCount(); ++l) {
      const qel::TPoint2d<int> s = states.LevelSize(l);
      for (int x = 0; x < s.x; ++x)
        for (int y = 0; y < s.y; ++y)
          states(l, x, y) = WithShapeValue(states(l, x, y), 1, ShapeValue(other.states(l, x, y), 1));
    }
  // An empty outline on the other side does not erase the one held here, while kind and invert are
  // taken over in any case.
  if (!other.polygons[1].IsEmpty()) polygons[1] = other.polygons[1];
  kinds[1] = other.kinds[1];
  inverts[1] = other.inverts[1];
  passAll[1] = other.passAll[1];
  // The hash travels with the shape, which spares a new computation when the other side already
  // had one; its not-computed mark is copied likewise.
  shapeHashes[1] = other.shapeHashes[1];
  UpdateSelectedRanges();
}

}  // namespace qpcd
