/*
 * Picks the zoom level at which each visible detail cell is drawn and steers the drawing's total
 * cost towards a budget. The constructor sizes the tables and files block costs under detail cells
 * once; DrawGrid then turns cell values into first levels, sums the filed costs and coarsens the
 * cells by a common step until the sum fits or the steps run out. The results stay in `levels` and
 * `used` until the next DrawGrid. When a table could not be made, DrawGrid returns false before it
 * reads any cost.
 */
#include "qelpcllib/service/qpcdfile/zoomlevelscalculator.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "qellibrary/coloring/defaultrampstops.h"

namespace qpcd {

namespace {

// Stands for no usable level. ClampLevel turns it into level 0 whatever common step is added, so
// such a cell is drawn at detail.
constexpr int kNoLevel = std::numeric_limits<int>::min();

/// Detail-grid size of the file; (0, 0) when it has no level.
qel::TPoint2d<int> DetailSize(const IDataFile& file) {
  const auto& sizes = file.GetZoomSizes();
  return sizes.GetCount() > 0 ? sizes[0] : qel::TPoint2d<int>{0, 0};
}

// `level` is 64 bits wide because a first level of INT_MAX plus the common step would overflow
// int. `levelCount` must be at least 1, or the clamp bounds cross.
int ClampLevel(std::int64_t level, int levelCount) {
  return static_cast<int>(std::clamp<std::int64_t>(level, 0, levelCount - 1));
}

/// The colour of a level in the outlines: stops 1..12 of the "Test" ramp.
QRGB LevelColor(int level) {
  // Level 0 takes stop 1, and levels from 11 up share stop 12.
  const int stop = std::clamp(level + 1, 1, 12);
  return qel::rampstops::Test[static_cast<std::size_t>(stop)].color;
}

}  // namespace

ZoomLevelsCalculator::ZoomLevelsCalculator(const IDataFile& file_, const ViewLayerParameters* parameters_,
                                           const std::uint8_t* debugFlags_, std::uint8_t mode_)
    : file(&file_), parameters(parameters_), debugFlags(debugFlags_), mode(mode_) {
  const int levelCount = file->GetZoomsCount();
  const qel::TPoint2d<int> detail = DetailSize(*file);
  qel::Array<qel::TPoint2d<int>> sizes;
  bool ok = levelCount > 0 && sizes.Create(levelCount);
  if (ok) {
    // Each level gets the size of the detail grid, not of its own, since costs are looked up by
    // detail cell at any level.
    sizes.Fill(detail);
    // An empty detail grid is no failure: the second test only looks for cells that were asked for
    // and not obtained.
    ok = counts.Create(sizes) && (counts.GetCount() == 0 || counts.HasCells());
  }
  ok = ok && levels.Create(detail) && (detail.x == 0 || detail.y == 0 || !levels.IsEmpty());
  ok = ok && used.Create(levelCount);
  if (ok) used.Fill(0);
  // MakeCounts writes into `counts`, so the short-circuit must keep it from running after a failed
  // allocation.
  tablesOk_ = ok && MakeCounts();

  checker.SelectAll(*file, 0, SelectValue::Inside);
  // Copied once: a later change of the owner's qualifier does not reach `checker`, whereas the
  // limits, scale and fill passes are read anew in each DrawGrid.
  if (parameters) checker.qualifier = parameters->activePointQualifier;
}

bool ZoomLevelsCalculator::MakeCounts() {
  counts.Fill(0);
  const int levelCount = file->GetZoomsCount();
  const qel::TPoint2d<int> detail = DetailSize(*file);
  const auto& sizes = file->GetZoomSizes();
  for (int l = 0; l < levelCount && l < sizes.GetCount(); ++l) {
    // At least 1, so that the division by `area` below is defined.
    const std::int64_t s = std::max(1, file->GetLevelScale(l));
    const std::int64_t area = s * s;
    for (int x = 0; x < sizes[l].x; ++x) {
      for (int y = 0; y < sizes[l].y; ++y) {
        if (!file->BlockExists(l, {x, y})) continue;
        const std::int64_t cx = x * s, cy = y * s;
        // A block whose corner lies outside the detail grid has no cell to file its cost under.
        if (cx >= detail.x || cy >= detail.y) continue;
        const std::int64_t n = std::max(0, file->GetBlockLength(l, {x, y}));
        int& cell = counts(l, static_cast<int>(cx), static_cast<int>(cy));
        // Example with s = 4: block (3, 1) of 100 points files (100 + 15) / 16 = 7 under cell (12,
        // 4). The sum is 64 bits wide and is then held at INT_MAX instead of wrapping.
        const std::int64_t sum = cell + (n + area - 1) / area;
        cell = static_cast<int>(std::min<std::int64_t>(sum, std::numeric_limits<int>::max()));
      }
    }
  }
  return true;
}

int ZoomLevelsCalculator::FirstLevel(double value, bool distances, double distCoeff, double levelScale,
                                     int blockPixelSize) {
  double level;
  if (distances) {
    // Example with distCoeff 0.01, scale 1 and 128 pixels: distance 100 gives r = 0.081 and level
    // ceil(3.63) = 4; distance 200 halves r and gives 5; a scale of 2 at distance 100 gives 3.
    const double r = (distCoeff * 103750.0 * levelScale) / value / blockPixelSize;
    // Written as a negation so that NaN fails it too. With positive factors a distance of 0 makes
    // r infinite and passes; its level of minus infinity is caught below.
    if (!(r > 0)) return kNoLevel;
    level = std::ceil(-std::log(r) / std::log(2.0));
  } else {
    level = std::ceil(value);
  }
  // Converting a level beyond int, or NaN, is undefined: such levels become the extremes.
  if (std::isnan(level) || level <= static_cast<double>(kNoLevel)) return kNoLevel;
  if (level >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(level);
}

std::int64_t ZoomLevelsCalculator::CellCost(int level, int x, int y) const {
  std::int64_t c = counts(level, x, y);
  const std::uint32_t passes = parameters ? parameters->coloring.fillPasses : 0;
  if (mode != kScaleForFilling || passes == 0) return c;
  const double p = passes;
  // One fill pass turns a cost of 100 into ceil(400 / 1.0017) = 400, two passes into ceil(900 /
  // 1.0853) = 830.
  const double scaled =
      std::ceil(static_cast<double>(c) * (p + 1) * (p + 1) / ((p - 1) * 0.08355 + 1.001732998));
  const std::int64_t side = file->GetBlockPixelSize() / std::max(1, file->GetLevelScale(level));
  // The estimate is held to the pixels that one detail cell has at this level: with 128 pixels a
  // block and level scale 4, 32 x 32 = 1024.
  const std::int64_t cap = side * side;
  return scaled >= static_cast<double>(cap) ? cap
                                            : std::max<std::int64_t>(0, static_cast<std::int64_t>(scaled));
}

bool ZoomLevelsCalculator::DrawGrid(const Selection& visible, const qel::Array2d<double>& values,
                                    std::uint8_t flags, const qel::TPoint3d<double>& origin) {
  if (!tablesOk_) {
    // The base library reported the refused tables at construction; draw nothing.
    if (!levels.IsEmpty()) levels.Fill(-1);
    return false;
  }
  levels.Fill(-1);
  used.Fill(0);
  const int levelCount = file->GetZoomsCount();
  // Without parameters all bits are set, the same unlimited budget that the cast makes of -1.
  const std::uint64_t budget = !parameters ? ~std::uint64_t{0}
                               : (flags & GridFlag::SecondBudget)
                                   ? static_cast<std::uint64_t>(parameters->levelLimitAlt)
                                   : static_cast<std::uint64_t>(parameters->levelLimit);

  // The visible cells, x outer, with their first levels.
  struct Cell {
    int x, y, level;
  };
  std::vector<Cell> cells;
  const qel::TPoint2d<int> grid = levels.GetSize();
  if (visible.selectedRanges.GetCount() > 0 && visible.states.LevelCount() > 0 && visible.states.HasCells()) {
    const qel::TMinMax2d<int> r = visible.selectedRanges[0];
    const qel::TPoint2d<int> stateSize = visible.states.LevelSize(0);
    const qel::TPoint2d<int> valueSize = values.IsEmpty() ? qel::TPoint2d<int>{0, 0} : values.GetSize();
    // The upper bounds are exclusive, and the smallest of the four wins, so that no table is read
    // past its end; an empty `values` gives 0 and no cells.
    const int maxX = std::min({r.max.x, grid.x, stateSize.x, valueSize.x});
    const int maxY = std::min({r.max.y, grid.y, stateSize.y, valueSize.y});
    const bool distances = (flags & GridFlag::Distances) != 0;
    const double levelScale = parameters ? parameters->levelScale : 1.0;
    for (int x = std::max(0, r.min.x); x < maxX; ++x) {
      for (int y = std::max(0, r.min.y); y < maxY; ++y) {
        if (CombinedValue(visible.states(0, x, y)) == SelectValue::Outside) continue;
        cells.push_back({x, y,
                         FirstLevel(values.At(x, y), distances, file->GetDistCoeff(), levelScale,
                                    file->GetBlockPixelSize())});
      }
    }
  }

  // One common coarsening k, the smallest that fits the budget (at most the level count).
  int k = 0;
  // First levels are clamped only after k is added. With 4 levels, cells at -2, 1 and 3 become 0,
  // 2 and 3 at k = 1; the -2 cell leaves detail only at k = 3, so near cells coarsen last.
  while (!cells.empty()) {
    std::uint64_t sum = 0;
    for (const Cell& c : cells) {
      const int lv = ClampLevel(std::int64_t{c.level} + k, levelCount);
      sum += static_cast<std::uint64_t>(CellCost(lv, c.x, c.y));
    }
    if (sum <= budget) break;
    // k may reach the level count with the sum still over budget; the cells are then given their
    // levels all the same.
    if (++k >= levelCount) break;
  }

  const bool outlines = debugFlags && (*debugFlags & kDebugDrawLevelOutlines);
  if (outlines) glLineWidth(1.0f);
  qel::Matrix4d inverse = file->GetMatrix();
  inverse.Invert();
  for (const Cell& c : cells) {
    const int level = ClampLevel(std::int64_t{c.level} + k, levelCount);
    levels.At(c.x, c.y) = level;
    // Counts cells, so a block covering several visible cells is counted once for each.
    used[level] += 1;
    if (outlines) DrawOutline(c.x, c.y, level, inverse, origin);
  }
  return !cells.empty();
}

void ZoomLevelsCalculator::DrawOutline(int x, int y, int level, const qel::Matrix4d& inverse,
                                       const qel::TPoint3d<double>& origin) const {
  // The box is that of the detail block at any level; only the colour tells which level was
  // chosen.
  const Box3dRange box = file->GetBlockRange3d(0, {x, y});
  // Corner i takes max x for bit 0, max y for bit 1, max z for bit 2; edges join corners one bit apart.
  double corners[8][3];
  for (int i = 0; i < 8; ++i) {
    const qel::TPoint3d<double> p = inverse.Transformed(
        {(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y, (i & 4) ? box.max.z : box.min.z});
    // Reduced by the origin in double precision, before OpenGL may narrow the values to float.
    corners[i][0] = p.x - origin.x;
    corners[i][1] = p.y - origin.y;
    corners[i][2] = p.z - origin.z;
  }
  const QRGB color = LevelColor(level);
  const GLubyte rgb[3] = {color.red, color.green, color.blue};
  glColor3ubv(rgb);
  glBegin(GL_LINES);
  for (int i = 0; i < 8; ++i) {
    for (int bit = 1; bit < 8; bit <<= 1) {
      // An edge is drawn from the end whose bit is clear, so each of the 12 appears once; corner 5
      // (max x, max z) starts only the edge to corner 7.
      if (i & bit) continue;
      glVertex3dv(corners[i]);
      glVertex3dv(corners[i | bit]);
    }
  }
  glEnd();
}

}  // namespace qpcd
