/*
 * Recolours loaded blocks and rewrites their flag bytes in memory, with one Convert for point
 * buffers and one for zoom grids. Both build a Colouring once per block and apply it to each item.
 * The zoom version then fills cells that fail the flag test, in passes that copy from neighbours.
 * The flag rewrite comes last in both, because colouring and filling still read the original flag
 * bits, which it replaces with plain accept or reject values.
 */
#include "qelpcllib/service/blocks/blockconversion.h"

#include <algorithm>
#include <cstring>

#include "qellibrary/log/log.h"

namespace qpcd::BlockConversion {

namespace {

enum ColorMode : std::uint8_t { Keep = 0, Single = 1, HeightRamp = 2, FieldRamp = 3, White = 4 };

/// What the colour rule needs once per block.
struct Colouring {
  const BlockConversionParameters& p;
  const qel::ColorRamp* ramp = nullptr;
  bool fieldApplies = false;
  bool fieldConstant = false;
  double constantValue = 0;
  bool transformed = false;
  qel::Matrix4d inverse;
  bool marksShown = false;

  Colouring(const BlockConversionParameters& parameters, const IDataFile& file) : p(parameters) {
    const qel::UserStruct& us = file.GetUserStruct();
    if (p.colorMode == HeightRamp) ramp = &file.GetColorRamp(-1);
    // The field is tested before its ramp is fetched: a negative or too large index has no ramp.
    if (p.colorMode == FieldRamp && p.fieldIndex >= 0 && p.fieldIndex < us.count &&
        p.fieldIndex < static_cast<std::int64_t>(std::size(us.colorRamps))) {
      fieldApplies = true;
      ramp = &file.GetColorRamp(p.fieldIndex);
      fieldConstant = us.headers.GetCount() > p.fieldIndex && us.headers[p.fieldIndex].isConstant;
      // The minimum of a constant field's range stands for its value, so Apply need not read a
      // record for each item.
      constantValue = us.GetRange(p.fieldIndex, qel::AbsoluteRange).min;
    }
    inverse = file.GetMatrix();
    transformed = !inverse.IsIdentity();
    if (transformed) inverse.Invert();
    marksShown = file.ShowsMarkedPoints();
  }

  bool Active() const { return p.colorMode != Keep || p.kindColoring != 0; }

  // Heights are measured in the file's own coordinates, before its matrix. If the matrix only
  // lifts points by 100, a point at z = 130 is coloured as height 30.
  double Height(double x, double y, double z) const {
    return transformed ? inverse.Transformed({x, y, z}).z : z;
  }

  /// The new colour of an item with flag byte f; `height` and `field` are asked for only when needed.
  template <typename HeightFn, typename FieldFn>
  void Apply(QRGB& color, std::uint8_t f, bool heightsKnown, HeightFn height, FieldFn field) const {
    if (!HasFlag(f, PointFlag::Active)) return;
    const bool marked = HasFlag(f, MarkedPoint) && marksShown;
    // Kind colouring takes precedence over colorMode, which is reached only by unmarked items
    // without a kind or when kindColoring is 0. A shown mark wins over the kind, even for an item
    // without one. With a kindColoring of 2, an unmarked item that has a kind keeps its colour,
    // and colorMode does not touch it either.
    if ((!HasFlag(f, PointFlag::NoKind) || marked) && p.kindColoring != 0) {
      if (marked)
        color = p.markedColor;
      else if (p.kindColoring == 1)
        color = p.kindColors[PointKindOf(f)];
      return;
    }
    switch (p.colorMode) {
      case Single:
        color = p.color;
        break;
      case HeightRamp:
        if (heightsKnown) color = ramp->GetColor(height());
        break;
      case FieldRamp:
        if (fieldApplies) color = ramp->GetColor(fieldConstant ? constantValue : field());
        break;
      case White:
        if (heightsKnown) color = QRGB(255, 255, 255);
        break;
      default:
        break;
    }
  }
};

/// The lower-left corner of cell (cx, cy) of an n x n grid.
qel::TPoint2d<double> CellCorner(const qel::Array2dEmulBase& grid, int cx, int cy, int n) {
  return {grid.origin.x + (static_cast<double>(cx) / n) * grid.worldSize,
          grid.origin.y + (static_cast<double>(cy) / n) * grid.worldSize};
}

// Filling marks the cells it filled in this pass with the marked bit, so that they are no source yet.
constexpr std::uint8_t kFillMark = static_cast<std::uint8_t>(MarkedPoint);

// The fill mark shares its bit with MarkedPoint, so marks that came with the block are cleared as
// well. Colouring tests that bit and therefore has to run before the filling.
void ClearFillMarks(qel::Array2dEmul<FlaggedColor>& colors) {
  for (FlaggedColor& c : colors) c.flags &= static_cast<std::uint8_t>(~kFillMark);
}

/// One pass: every cell that fails the flag test takes the first accepted, unmarked neighbour in the pass's
/// directions. Returns the number of cells filled.
std::int64_t FillPass(int pass, int mask, const FlagChecker& checker, qel::Array2dEmul<FlaggedColor>& colors,
                      qel::Array2dEmul<float>& heights, qel::UserStructArray2dEmul& records,
                      bool heightsLoaded) {
  const int n = colors.size.x;
  const int m = colors.size.y;
  // Even passes look towards larger x and smaller y, odd passes the opposite way, each side only
  // if its mask bit is set. With mask 0x0F an even pass tries (0,-1), (1,-1), (1,0) and an odd one
  // (-1,0), (-1,1), (0,1); the first usable neighbour wins.
  const bool even = pass % 2 == 0;
  const std::int64_t recordSize = static_cast<std::int64_t>(records.GetItemSize());
  std::int64_t filled = 0;
  for (int cx = 0; cx < n; ++cx)
    for (int cy = 0; cy < m; ++cy) {
      FlaggedColor& cell = colors[static_cast<std::int64_t>(cy) * n + cx];
      if (checker.CheckFlags(cell.flags)) continue;
      int dx0 = 0, dx1 = 0, dy0 = 0, dy1 = 0;
      if (even) {
        dx1 = (mask & 0x04) ? 1 : 0;
        dy0 = (mask & 0x02) ? -1 : 0;
      } else {
        dx0 = (mask & 0x01) ? -1 : 0;
        dy1 = (mask & 0x08) ? 1 : 0;
      }
      // In the last column and in row 0 the even directions point out of the block, so the first
      // pass lets these cells look the other way too.
      if (pass == 0) {
        if (cx == n - 1) dx0 = (mask & 0x01) ? -1 : 0;
        if (cy == 0) dy1 = (mask & 0x08) ? 1 : 0;
      }
      bool done = false;
      for (int dx = dx0; dx <= dx1 && !done; ++dx)
        for (int dy = dy0; dy <= dy1 && !done; ++dy) {
          if (dx == 0 && dy == 0) continue;
          // Clamping keeps the index inside the grid. With n = 4, cx = 3 and dx = 1 give sx = 3;
          // if dy is 0 the source is then the cell itself, which has just failed the flag test and
          // is rejected below.
          const int sx = std::clamp(cx + dx, 0, n - 1);
          const int sy = std::clamp(cy + dy, 0, m - 1);
          const std::int64_t si = static_cast<std::int64_t>(sy) * n + sx;
          const FlaggedColor source = colors[si];
          if ((source.flags & kFillMark) || !HasFlag(source.flags, PointFlag::Active) ||
              !checker.CheckFlags(source.flags))
            continue;
          const std::int64_t ti = static_cast<std::int64_t>(cy) * n + cx;
          cell = source;
          if (heightsLoaded) heights[ti] = heights[si];
          if (recordSize > 0 && !records.IsEmpty())
            records.CopyRecordTo(records.RecordAt({sx, sy}), {cx, cy});
          // The mark is set after the copy, which overwrites the flags. It limits growth to one
          // cell per pass; otherwise a colour could run across a whole gap in scan order.
          cell.flags |= kFillMark;
          ++filled;
          done = true;
        }
    }
  return filled;
}

bool FillEmptyCells(std::uint32_t count, int mask, const FlagChecker& checker,
                    qel::Array2dEmul<FlaggedColor>& colors, qel::Array2dEmul<float>& heights,
                    qel::UserStructArray2dEmul& records) {
  if (count == 0) return true;
  const bool heightsLoaded = !heights.IsEmpty();
  std::int64_t previous = -1;
  // The loop runs count - 1 passes: a count of 4 gives passes 0, 1 and 2, and a count of 1 gives
  // none.
  for (std::uint32_t pass = 0; pass + 1 < count; ++pass) {
    ClearFillMarks(colors);
    if (std::all_of(colors.begin(), colors.end(),
                    [&](const FlaggedColor& c) { return checker.CheckFlags(c.flags); }))
      break;
    const std::int64_t filled =
        FillPass(static_cast<int>(pass), mask, checker, colors, heights, records, heightsLoaded);
    // Passes alternate their directions: once an even and an odd pass in a row fill nothing, no later pass
    // can.
    if (pass >= 2 && filled == 0 && previous == 0) break;
    // Fill counts of 5, 0, 0 end the loop in pass 2, the earliest pass in which two empty ones in
    // a row are noticed.
    previous = filled;
  }
  ClearFillMarks(colors);
  return true;
}

}  // namespace

bool Convert(const BlockConversionParameters& parameters, const SelectionFlagChecker& checker,
             const IDataFile& file, PointBuffer& points, const qel::UserStructArray& records) {
  if (points.GetCount() == 0) return true;
  const Colouring colouring(parameters, file);
  if (colouring.Active()) {
    const qel::UserStruct& us = file.GetUserStruct();
    const bool withRecords = !records.IsEmpty();
    for (std::int64_t i = 0; i < points.GetCount(); ++i) {
      ColoredPoint& p = points[i];
      QRGB color(p.red, p.green, p.blue);
      colouring.Apply(
          color, p.flags, true, [&] { return colouring.Height(p.x, p.y, p.z); },
          [&] { return withRecords ? us.GetValue(parameters.fieldIndex, records.Record(i), false) : 0.0; });
      p.SetColor(color.red, color.green, color.blue);
    }
  }
  if (parameters.alphaMode != 0)
    for (std::int64_t i = 0; i < points.GetCount(); ++i) {
      ColoredPoint& p = points[i];
      // The checker sees the point with its old flags, since the byte is replaced only afterwards.
      // Here each non-zero alphaMode gives 0xFF; mode 2 differs only for zoom blocks.
      p.flags = checker.CheckPoint(p) ? 0xFF : 0x00;
    }
  return true;
}

bool Convert(const BlockConversionParameters& parameters, const SelectionFlagChecker& checker,
             const IDataFile& file, int neighbourMask, qel::Array2dEmul<FlaggedColor>& colors,
             qel::Array2dEmul<float>& heights, qel::UserStructArray2dEmul& records) {
  if (colors.IsEmpty()) return true;
  const int n = colors.size.x;
  const bool heightsKnown = heights.GetCount() == colors.GetCount();
  const Colouring colouring(parameters, file);
  if (colouring.Active() && n > 0) {
    const qel::UserStruct& us = file.GetUserStruct();
    for (std::int64_t i = 0; i < colors.GetCount(); ++i) {
      const int cx = static_cast<int>(i % n), cy = static_cast<int>(i / n);
      colouring.Apply(
          colors[i].color, colors[i].flags, heightsKnown,
          [&] {
            const qel::TPoint2d<double> c = CellCorner(colors, cx, cy, n);
            return colouring.Height(c.x, c.y, heights[i]);
          },
          [&] {
            const unsigned char* r = records.RecordAt({cx, cy});
            return r ? us.GetValue(parameters.fieldIndex, r, false) : 0.0;
          });
    }
  }
  // Filling follows colouring, so a filled cell takes its neighbour's finished colour and is not
  // coloured by its own position. It also takes the neighbour's flags, which the test below then
  // reads.
  FillEmptyCells(parameters.fillPasses, neighbourMask, checker, colors, heights, records);
  if (parameters.alphaMode != 0 && n > 0) {
    // Modes beyond 2 act as mode 1, so that no value of an earlier conversion is reused.
    const std::uint8_t accept = parameters.alphaMode == 2 ? 0xC0 : 0xFF;
    for (std::int64_t i = 0; i < colors.GetCount(); ++i) {
      const int cx = static_cast<int>(i % n), cy = static_cast<int>(i / n);
      const qel::TPoint2d<double> c = CellCorner(colors, cx, cy, n);
      const qel::TPoint3d<double> at{c.x, c.y, heightsKnown ? static_cast<double>(heights[i]) : 0.0};
      // A cell is tested at its lower-left corner, with height 0 if the heights do not match the
      // grid, and must pass both XY tests as well as the flag test.
      const bool ok = checker.ContainsPointXY(at, 0) && checker.ContainsPointXY(at, 1) &&
                      checker.CheckFlags(colors[i].flags);
      colors[i].flags = ok ? accept : 0x00;
    }
  }
  return true;
}

}  // namespace qpcd::BlockConversion
