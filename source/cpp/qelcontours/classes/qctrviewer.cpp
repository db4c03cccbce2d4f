/*
 * Draws the contours of the blocks in view with OpenGL from line segments cached per pool, zoom
 * level and block. View finds the visible blocks, refreshes the zoom levels, the cache and the
 * level lists when the hash of their inputs has changed, loads the cells still lacking and then
 * draws. The cells' bytes are booked both in their pool and in a budget supplied by the caller;
 * EmptyPools and RemoveRedundantData give them back. GetViewFlags answers from the state the last
 * view left behind, so it needs a view first.
 */
#include "qelcontours/classes/qctrviewer.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "qelcontours/classes/qctrforeach.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/text/text.h"

namespace qpcd {

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kGolden = 0x9e3779b9ull;

// This is FNV-1a over the raw bytes of the value. Padding bytes would be hashed too, so T should
// have none, or equal values could give different hashes.
template <class T>
void Fnv(std::uint64_t& h, const T& value) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  for (std::size_t i = 0; i < sizeof(T); ++i) h = (h ^ bytes[i]) * kFnvPrime;
}

// While this bit is set in the first byte of viewTest, View chooses the zoom levels again even if
// the view is unchanged.
constexpr std::uint8_t kRecalculateZoom = 0x02;
constexpr const wchar_t* kSetNames[2] = {L"Base", L"Extra"};

}  // namespace

// File, selection and budget are kept as pointers and not owned, so all three must outlive the
// viewer; the destructor still writes to the budget.
QctrViewer::QctrViewer(qpcd::QctrFile& file, qpcd::Selection& entrySelection, qctr::MemoryBudget& budget)
    : file_(&file), budget_(&budget), entrySelection_(&entrySelection) {
  // At least one zoom is set up, so a pool is never without a cell table.
  const int zooms = std::max(file.GetZoomsCount(), 1);
  const qel::TPoint2d<int> grid = file.GetGrid();
  for (Pool& pool : pools_) {
    pool.zooms.resize(static_cast<std::size_t>(zooms));
    for (auto& zoom : pool.zooms)
      zoom.resize(static_cast<std::size_t>(grid.x) * static_cast<std::size_t>(grid.y));
  }
  preview_.file = &file;
  zoomLevels_ = std::make_unique<qpcd::ZoomLevelsCalculator>(file, &layerParameters_, viewTest.data(), 0);
}

// The budget is not owned here, so the bytes still booked must be handed back before the cells go.
QctrViewer::~QctrViewer() { EmptyPools(); }

// Cells lie column by column: in a grid of 3 by 4 blocks, block (2, 1) is cell 2 * 4 + 1 = 9.
// Nothing is checked here, so zoom and block must be inside the tables.
QctrViewer::Cell& QctrViewer::CellAt(int pool, int zoom, const qel::TPoint2d<int>& b) {
  return pools_[pool].zooms[static_cast<std::size_t>(
      zoom)][static_cast<std::size_t>(b.x) * static_cast<std::size_t>(file_->GetGrid().y) + b.y];
}

// Checks the zoom but not the block. Null means not loaded; a loaded cell without segments is
// still returned, and Draw relies on that difference.
const QctrViewer::Cell* QctrViewer::CellIfBuffered(int pool, int zoom, const qel::TPoint2d<int>& b) const {
  if (zoom < 0 || zoom >= static_cast<int>(pools_[pool].zooms.size())) return nullptr;
  const Cell& c =
      pools_[pool].zooms[static_cast<std::size_t>(zoom)]
                        [static_cast<std::size_t>(b.x) * static_cast<std::size_t>(file_->GetGrid().y) + b.y];
  return c.segments ? &c : nullptr;
}

void QctrViewer::EmptyPools() {
  for (Pool& pool : pools_) {
    for (auto& zoom : pool.zooms)
      for (Cell& c : zoom) {
        c.segments.reset();
        c.age = 0;
      }
    // The counters are unsigned, so the subtraction is capped to keep them from wrapping below
    // zero.
    budget_->used -= std::min(budget_->used, pool.used);
    pool.used = 0;
  }
}

void QctrViewer::SetParameters(const QctrViewParameters& contour, const QctrZoomParameters& zoom) {
  contour_ = contour;
  // From here on every active point counts, whatever its kind; the calculator keeps its own copy.
  layerParameters_ = qpcd::ViewLayerParameters{};
  layerParameters_.activePointQualifier = qpcd::kAllActivePoints;
  layerParameters_.levelLimit = zoom.levelLimit;
  layerParameters_.levelLimitAlt = zoom.levelLimitAlt;
  layerParameters_.enabled = zoom.enabled;
  layerParameters_.levelScale = zoom.levelScale;
  zoomLevels_->checker.qualifier = layerParameters_.activePointQualifier;
}

// Buffering, drawing and GetViewFlags all ask this one test, so they agree on which blocks count.
bool QctrViewer::IsDrawable(const qel::TPoint2d<int>& b) const {
  return preview_.IsVisible(b.x, b.y) && file_->BlockExists(0, b);
}

int QctrViewer::BlockZoom(const qel::TPoint2d<int>& b) const {
  const int zooms = lists_.ZoomCount();
  const qel::Array2d<int>& levels = zoomLevels_->levels;
  // Zoom 0 stands in when the calculator's table is empty or too small for the block. The clamp
  // keeps the result a valid index into the lists, whenever there are any.
  int z = 0;
  if (!levels.IsEmpty() && b.x < levels.GetSize().x && b.y < levels.GetSize().y) z = levels.At(b.x, b.y);
  return std::clamp(z, 0, std::max(zooms - 1, 0));
}

bool QctrViewer::View(const qel::TPoint3d<double>& origin, const qel::TPoint3d<double>& eye,
                      std::uint8_t flags) {
  raw_ = (flags & QctrViewFlag::Distances) != 0;
  const bool clip = (flags & QctrViewFlag::Clip) != 0;
  std::uint8_t options = 0;
  if (flags & QctrViewFlag::Distances) options |= qpcd::PreviewOption::Distances;
  if (clip) options |= qpcd::PreviewOption::FollowHostSelection;
  const qpcd::PreviewResult step =
      preview_.DrawPreview(clip ? entrySelection_ : nullptr, origin, eye, options, nullptr);
  if (step == qpcd::PreviewResult::SelectionFailed) return qel::Fail(qel::Site{80});
  // An empty view is a success; the cache and the stamps stay as they were.
  if (step == qpcd::PreviewResult::NothingVisible) return true;

  const std::uint64_t view = qpcd::PreviewStateHash(preview_, origin, flags);
  // Choosing the levels is skipped as long as the view's hash stays the same, no recalculation is
  // requested and levels have been chosen before.
  if (view != viewStamp_ || (viewTest[0] & kRecalculateZoom) || !levelsChosen_) {
    levelsInView_ = zoomLevels_->DrawGrid(
        preview_.selection, preview_.blockValues,
        (flags & QctrViewFlag::Distances) ? qpcd::GridFlag::Distances : std::uint8_t{0}, origin);
    // With its tables the calculator fails only when nothing is in view. Without them every block would be
    // drawn at the finest level, whatever the view shows.
    if (!levelsInView_ && !zoomLevels_->HasTables()) return qel::Fail("the zoom levels cannot be chosen");
    // Kept also when nothing is in view: the levels are those of this view until it changes.
    viewStamp_ = view;
    levelsChosen_ = true;
  }
  if (!levelsInView_) return true;
  // Hashes what the cached segments are built from. Any change here empties both pools, since
  // BufferizeBlock never reloads a filled cell and would go on showing the old lines.
  std::uint64_t buffer = kFnvBasis;
  Fnv(buffer, contour_.splineMode);
  Fnv(buffer, contour_.zoomOffset);
  Fnv(buffer, static_cast<std::uint8_t>(raw_));
  Fnv(buffer, static_cast<std::uint8_t>(clip));
  // The selection's hash covers only its region; clipping follows both of its shapes.
  Fnv(buffer, entrySelection_->Hash());
  if (clip)
    for (const auto& polygon : entrySelection_->polygons)
      for (std::int64_t i = 0; i < polygon.GetCount(); ++i) Fnv(buffer, polygon[i]);
  if (clip) Fnv(buffer, entrySelection_->kinds), Fnv(buffer, entrySelection_->inverts);
  buffer += kGolden;
  if (buffer != bufferStamp_) EmptyPools();
  bufferStamp_ = buffer;
  std::uint64_t thinning = kFnvBasis;
  Fnv(thinning, contour_.zoomOffset);
  thinning += kGolden;
  // For a given file the lists depend on the zoom offset alone, and thinned_ forces the first
  // build. The offset is also part of the buffer hash, so cells filled from the old lists are gone
  // by now.
  if (thinning != thinningStamp_ || !thinned_) lists_ = MakeLevelLists(*file_, contour_.zoomOffset);
  thinningStamp_ = thinning;
  thinned_ = true;
  viewed_ = true;

  const qel::TMinMax2d<int> range = SelectedRange(preview_.selection, 0);
  // Loading ends before any OpenGL state is touched, so a failed read leaves no matrix on the
  // stack.
  if (!BufferizeAll(range, clip)) return qel::Fail(qel::Site{128});

  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  const qpcd::QctrMainHeader& h = file_->GetHeader();
  // Cell coordinates are relative to the file's minimum corner in x and y but absolute in height,
  // which is why z is moved by the origin alone.
  glTranslated(h.minX - origin.x, h.minY - origin.y, 0.0 - origin.z);
  Draw(range, (flags & QctrViewFlag::VisibleOnly) != 0);
  glPopMatrix();
  return true;
}

// Each block needs the lists from its own zoom to the coarsest, because a level is kept only in
// its coarsest list. With four zooms, a block at zoom 1 loads 1, 2 and 3; list 0 is left alone.
bool QctrViewer::BufferizeAll(const qel::TMinMax2d<int>& range, bool clip) {
  const int zooms = lists_.ZoomCount();
  for (int x = range.min.x; x < range.max.x; ++x)
    for (int y = range.min.y; y < range.max.y; ++y) {
      if (!IsDrawable({x, y})) continue;
      for (int pool = 0; pool < 2; ++pool)
        for (int z = BlockZoom({x, y}); z < zooms; ++z)
          if (!BufferizeBlock(z, {x, y}, pool, clip)) return qel::Fail(qel::Site{273});
    }
  return true;
}

bool QctrViewer::BufferizeBlock(int zoom, const qel::TPoint2d<int>& block, int pool, bool clip) {
  Cell& cell = CellAt(pool, zoom, block);
  if (cell.segments) return true;
  // The cell exists from here on even if no segment follows, so a block without contours at this
  // zoom is not read again with each view.
  cell.segments = std::make_unique<std::vector<float>>();
  std::vector<float>& out = *cell.segments;
  const qpcd::QctrMainHeader& h = file_->GetHeader();
  // Point tests follow the state of this block, not the one an earlier walk left current.
  if (clip) entrySelection_->SetCurrentBlock(0, block);
  // A distances view overrides the chosen spline mode; raw_ is part of the buffer hash, so both
  // kinds never share cells.
  const std::uint8_t mode = raw_ ? std::uint8_t{2} : contour_.splineMode;
  const bool loaded =
      file_->LoadBlock_Routes(block, lists_.rows[pool][static_cast<std::size_t>(zoom)], mode,
                              [&](const qel::ArrayBuffer<qel::TPoint2d<double>>& p, int level) {
                                const double z = file_->GetLevelValues()[level];
                                for (std::int64_t i = 1; i < p.GetCount(); ++i) {
                                  // A segment with either end outside is dropped whole, not cut at
                                  // the outline as QctrForEach::ClipRoute does.
                                  if (clip && (!InsideSelection(*entrySelection_, p[i - 1]) ||
                                               !InsideSelection(*entrySelection_, p[i])))
                                    continue;
                                  // Subtracting in double before the cast preserves precision:
                                  // near 500000 a float moves in steps of 1/32, while 500123.25
                                  // less a minimum of 500000 is stored as 123.25.
                                  const float segment[6] = {static_cast<float>(p[i].x - h.minX),
                                                            static_cast<float>(p[i].y - h.minY),
                                                            static_cast<float>(z),
                                                            static_cast<float>(p[i - 1].x - h.minX),
                                                            static_cast<float>(p[i - 1].y - h.minY),
                                                            static_cast<float>(z)};
                                  out.insert(out.end(), segment, segment + 6);
                                }
                              });
  if (!loaded) {
    out.clear();
    return qel::Fail(qel::Site{348});
  }
  // A segment is six floats or 24 bytes, so 60 floats book 240 bytes. RemoveRedundantData uses the
  // same formula, which keeps the totals balanced.
  const std::uint64_t bytes = out.size() / 6 * 24;
  pools_[pool].used += bytes;
  budget_->used += bytes;
  return true;
}

void QctrViewer::Draw(const qel::TMinMax2d<int>& range, bool visibleOnly) const {
  const int zooms = lists_.ZoomCount();
  for (int pool = 0; pool < 2; ++pool) {
    const bool visible = pool == kBase ? contour_.baseVisible : contour_.extraVisible;
    // The visibility settings count only when the caller asks for them; otherwise both pools are
    // drawn.
    if (visibleOnly && !visible) continue;
    const QRGB colour = pool == kBase ? contour_.baseColour : contour_.extraColour;
    const std::uint8_t rgb[3] = {colour.red, colour.green, colour.blue};
    glEnableClientState(GL_VERTEX_ARRAY);
    glColor3ubv(rgb);
    qel::SetLineWidth(pool == kBase ? contour_.baseWidth : contour_.extraWidth);
    for (int x = range.min.x; x < range.max.x; ++x)
      for (int y = range.min.y; y < range.max.y; ++y) {
        if (!IsDrawable({x, y})) continue;
        for (int z = BlockZoom({x, y}); z < zooms; ++z) {
          const Cell* cell = CellIfBuffered(pool, z, {x, y});
          // Cells are loaded from the block's zoom upwards, so the first one lacking ends the
          // block.
          if (!cell) break;
          if (cell->segments->empty()) continue;
          glVertexPointer(3, GL_FLOAT, 0, cell->segments->data());
          // The count is in vertices of three floats: two segments are 12 floats, hence 4
          // vertices.
          glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(cell->segments->size() / 3));
        }
      }
    glDisableClientState(GL_VERTEX_ARRAY);
  }
}

// Ages the loaded cells of one pool and, when the budget is exceeded, frees the oldest until it
// fits. With a limit of 240, 720 bytes used and three cells of 240 at ages 3, 2 and 1, the first
// two go and the last stays. Cells of the other pool are not touched, so the total can remain
// above the limit.
void QctrViewer::RemoveRedundantData(int pool) {
  const bool over = budget_->limit < budget_->used;
  // Oldest first; equal ages in zoom, x, y order.
  std::multimap<std::uint32_t, Cell*, std::greater<>> queue;
  for (auto& zoom : pools_[pool].zooms)
    for (Cell& c : zoom) {
      if (!c.segments) continue;
      // Cells of age 0 have not been through an earlier call and are spared, so fresh data is not
      // dropped at once.
      if (over && c.age != 0) queue.emplace(c.age, &c);
      // Ages rise on every call, also while the budget holds, so the order is known once memory
      // runs short.
      ++c.age;
    }
  if (!over) return;
  for (auto& [age, c] : queue) {
    if (budget_->used <= budget_->limit) break;
    const std::uint64_t bytes = c->segments->size() / 6 * 24;
    pools_[pool].used -= std::min(pools_[pool].used, bytes);
    budget_->used -= std::min(budget_->used, bytes);
    c->segments.reset();
    // A cell filled again later starts as new.
    c->age = 0;
  }
}

// Sets the flag of each point lying on a shown contour to 1 and never clears one, so the caller
// must initialise the array.
void QctrViewer::GetViewFlags(const qel::TPoint3d<double>* points, std::uint32_t count,
                              std::uint8_t* flags) const {
  if (!viewed_) return;  // no view, no zoom levels or lists yet
  const int zooms = lists_.ZoomCount();
  const qel::TMinMax2d<int> range = SelectedRange(preview_.selection, 0);
  const qel::Array<double>& heights = file_->GetLevelValues();
  for (std::uint32_t i = 0; i < count; ++i) {
    const qel::TPoint2d<int> b = file_->GetBlockIndex(0, {points[i].x, points[i].y});
    if (b.x < range.min.x || b.y < range.min.y || b.x >= range.max.x || b.y >= range.max.y || !IsDrawable(b))
      continue;
    // Here every level is an index contour at every zoom, so any point in a drawable block is
    // flagged without comparing heights.
    if (file_->GetHeader().levelMode != 0) {
      flags[i] = 1;
      continue;
    }
    // Levels may stand in any order, so the whole list is searched.
    for (int z = BlockZoom(b); z < zooms && flags[i] != 1; ++z)
      for (const int l : lists_.rows[kExtra][static_cast<std::size_t>(z)])
        if (std::fabs(heights[l] - points[i].z) <= 1e-9) {
          flags[i] = 1;
          break;
        }
  }
}

std::wstring QctrViewer::GetStatistics() const {
  std::wstring text = L"File name: " + qel::GetFileTitle(file_->GetFileName()) + L"\n";
  // Reports the booked segment bytes of each pool; the memory of the cell tables is not included.
  for (int pool = 0; pool < 2; ++pool)
    text += fmt::format(L"------------------\nSegmentType: {}\n    Used Memory: {}\n", kSetNames[pool],
                        qel::ByteSizeToString(static_cast<std::int64_t>(pools_[pool].used)));
  return text;
}

}  // namespace qpcd
