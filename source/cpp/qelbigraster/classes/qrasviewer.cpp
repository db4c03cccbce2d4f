/*
 * Chooses the blocks of a big-raster file that suit the current view, reads their pixels through a
 * cache and draws them with the host's single texture. A selection walks a queue from the coarsest
 * level down, either splitting a visible block into its children or keeping it. View then draws
 * what was kept, so selection_ links choosing, drawing and the outlines, and a kept selection can
 * be drawn again. Cached bytes are counted twice, for this viewer and in the shared budget, and
 * both counts must change together. The file must be loaded before anything is selected.
 */
#include "qelbigraster/classes/qrasviewer.h"

#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/checker/shapetests.h"

namespace qras {
namespace {

using P2 = qel::TPoint2d<double>;
using P3 = qel::TPoint3d<double>;

std::uint64_t Fnv1a(const void* bytes, std::size_t count) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < count; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}
// Shifting s into the sum makes the order of folding count, so column and row are not
// interchangeable. A zero seed still changes the hash: Combine(0, h) is h + 0x9e3779b9.
std::uint64_t Combine(std::uint64_t s, std::uint64_t h) {
  return s ^ (h + 0x9e3779b9ull + (s << 6) + (s >> 2));
}
// The argument's type picks the overload: four bytes for a level, column or row, eight for the
// folded position. Changing a type changes the keys.
std::uint64_t Fnv1a(std::int32_t v) { return Fnv1a(&v, sizeof v); }
std::uint64_t Fnv1a(std::uint64_t v) { return Fnv1a(&v, sizeof v); }

const qel::TransformWithInverse kIdentity;

/// The colours of the block outlines by level; levels beyond the table take its last entry.
constexpr std::array<QRGB, 12> kLevelColors = {{{0, 0, 0},
                                                {255, 0, 0},
                                                {255, 128, 0},
                                                {255, 255, 0},
                                                {0, 255, 0},
                                                {0, 255, 255},
                                                {0, 128, 255},
                                                {0, 0, 255},
                                                {128, 0, 255},
                                                {255, 0, 255},
                                                {255, 0, 128},
                                                {64, 64, 64}}};

bool HasTestFlag(const ViewTestParameters& test, QelBigRaster::ViewTestFlag flag) {
  return (test.flags & static_cast<std::uint8_t>(flag)) != 0;
}

/// The four corners of a block in the order the visibility tests walk them, at height z.
std::array<P3, 4> BlockCorners(const qel::TMinMax2d<double>& r, double z) {
  // Neighbours in this order share a side, so corner i and corner (i + 1) % 4 bound one. Both the
  // edge measurement and the crossing test rely on that; swapping two corners would turn sides
  // into diagonals.
  return {{{r.min.x, r.min.y, z}, {r.min.x, r.max.y, z}, {r.max.x, r.max.y, z}, {r.max.x, r.min.y, z}}};
}

std::array<P3, 4> ProjectCorners(const qel::ViewMatrixes& view, const std::array<P3, 4>& corners,
                                 const P3& origin) {
  std::array<P3, 4> window;
  for (std::size_t i = 0; i < 4; ++i) view.Project(corners[i], window[i], origin, kIdentity);
  return window;
}

std::array<P2, 4> Flat(const std::array<P3, 4>& q) {
  return {{{q[0].x, q[0].y}, {q[1].x, q[1].y}, {q[2].x, q[2].y}, {q[3].x, q[3].y}}};
}

/// A projected quadrilateral against the screen rectangle, counting only corners in front of the far plane
/// (depth below 1): a corner on screen, a screen side crossing a side with a corner in front, or a screen
/// corner inside the quadrilateral makes it visible.
bool IsVisibleInFront(const std::array<P3, 4>& quad, const std::array<P2, 4>& screen) {
  const std::array<P2, 4> flat = Flat(quad);
  for (std::size_t i = 0; i < 4; ++i)
    if (quad[i].z < 1.0 && qel::IsPointInPolygon2d(flat[i], screen.data(), 4)) return true;
  for (std::size_t e = 0; e < 4; ++e) {
    const P2& a = screen[e];
    const P2& b = screen[(e + 1) % 4];
    for (std::size_t s = 0; s < 4; ++s) {
      const std::size_t t = (s + 1) % 4;
      if ((quad[s].z < 1.0 || quad[t].z < 1.0) && qel::IntersectSegments2d(a, b, flat[s], flat[t]))
        return true;
    }
    // Catches a block larger than the screen: its corners all lie outside and its sides cross no
    // screen side, yet it fills the view.
    if (qel::IsPointInPolygon2d(a, flat.data(), 4)) return true;
  }
  return false;
}

int ClampLevel(double level, int levels) {
  // Written as a negation because every comparison with NaN is false. The upper bound is tested
  // before the cast, so a huge or infinite value never reaches the conversion to int.
  if (!(level >= 0)) return 0;  // NaN and negative values
  return level >= levels - 1 ? levels - 1 : static_cast<int>(level);
}

}  // namespace

std::uint64_t BlockKey(const BlockReference& block) {
  const std::uint64_t position = Combine(Combine(0, Fnv1a(block.x)), Fnv1a(block.y));
  return Combine(Combine(0, Fnv1a(block.level)), Fnv1a(position));
}

QrasViewer::QrasViewer(QrasFile& file, MemoryBudget& budget)
    : budget_(&budget), file_(&file), fileOrigin_(file.GetFileOrigin()) {}

QrasViewer::~QrasViewer() { ClearTextures(); }

// The selection and the cache name blocks by level, column and row alone. After the file is loaded
// again the same numbers may stand for other pixels, so both must go, or a kept selection would
// draw stale blocks.
void QrasViewer::Refresh() {
  selection_.clear();
  ClearTextures();
  fileOrigin_ = file_->GetFileOrigin();
}

bool QrasViewer::View(const P3& origin, const P3& eye, std::uint8_t flags) {
  if (!file_->IsLoaded()) return qel::Fail(qel::Site{52});
  if (!HasTestFlag(test_, QelBigRaster::ViewTestFlag::KeepSelection)) {
    const bool chosen = (flags & 1) ? SelectBlocksByDistance(eye, origin) : SelectBlocksByView(origin);
    if (!chosen) return qel::Fail(qel::Site{59});
  }
  qel::ScopedModelTransform model;
  // Vertices are sent relative to the file's origin, so the model transform only makes up the
  // difference between the two origins. With file origin 1000 and view origin 1002, world X 1005
  // is sent as 5 and the difference is 2.
  model.Apply(qel::Matrix4d{}, origin - fileOrigin_);
  SetTextureState(true);
  const bool drawn = DrawSelection();
  // Runs after a failed drawing too. Texturing must be off before the outlines, or their colours
  // would be mixed with the last block's texels.
  SetTextureState(false);
  if (drawn) DrawBlockOutlines();
  // The host gets its capabilities back now, so that no OpenGL call is left for the destructor.
  glState_.RestoreAll();
  model.Restore();
  return drawn;
}

bool QrasViewer::DrawSelection() {
  const double h = file_->GetDrawingHeight();
  for (const BlockReference& block : selection_) {
    const BlockRaster* raster = CachedBlock(block);
    // Logged for the drawing as a whole: the host knows the failures of a frame by the view's lines.
    if (!raster) return qel::Fail(qel::Site{86, "qras::QrasViewer::View"});
    if (raster->IsEmpty()) return qel::Fail(qel::Site{103, "qras::QrasViewer::View"});
    const qel::TMinMax2d<double> r = file_->GetBlockRange(block.level, {block.x, block.y});
    // Subtracted in double before OpenGL gets the values, as its pipeline commonly works in single
    // precision: near 5,000,000 a float moves in steps of 0.5.
    const double x0 = r.min.x - fileOrigin_.x, y0 = r.min.y - fileOrigin_.y;
    const double x1 = r.max.x - fileOrigin_.x, y1 = r.max.y - fileOrigin_.y;
    // Every block replaces the image of the same bound texture, so each upload must be followed by
    // its own quad before the next one. OpenGL copies the pixels during the call.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, raster->size.x, raster->size.y, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 raster->Data());
    // Once: every further pass would blend the block over itself and make its translucent pixels opaque.
    glBegin(GL_QUADS);
    // The first uploaded row lies at t = 0 and is the block's southern edge, so (0, 0) belongs to
    // minimum X and Y and no flip is needed.
    glTexCoord2d(0, 0);
    glVertex3d(x0, y0, h);
    glTexCoord2d(1, 0);
    glVertex3d(x1, y0, h);
    glTexCoord2d(1, 1);
    glVertex3d(x1, y1, h);
    glTexCoord2d(0, 1);
    glVertex3d(x0, y1, h);
    glEnd();
  }
  return true;
}

const BlockRaster* QrasViewer::CachedBlock(const BlockReference& block) {
  const std::uint64_t key = BlockKey(block);
  // A hit leaves the age alone: age counts the trims since the block was read, not since it was
  // last drawn.
  if (const auto found = cache_.find(key); found != cache_.end()) return found->second.raster.get();
  auto raster = std::make_unique<BlockRaster>();
  // A block that cannot be read leaves no entry behind: it would hold no pixels and count for no bytes.
  if (!file_->LoadBlock(block.level, {block.x, block.y}, *raster)) return nullptr;
  const auto bytes = static_cast<std::int64_t>(raster->GetByteSize());
  // ForgetBytes later takes off the size the raster has then, so a cached raster must not change
  // its size.
  used_ += bytes;
  budget_->used += bytes;
  CacheEntry& entry = cache_[key];
  entry = {std::move(raster), block, 0};
  // The raster's address holds while other blocks are added, since the entry owns it on the heap.
  // Trimming or clearing the cache ends it.
  return entry.raster.get();
}

void QrasViewer::SetTextureState(bool on) {
  if (!on) {
    glState_.Set(GL_TEXTURE_2D, false);
    glState_.Set(GL_BLEND, false);
    return;
  }
  glState_.Set(GL_TEXTURE_2D, true);
  glColor3ub(255, 255, 255);
  // Only the low 32 bits of the name count: 0x100000005 binds texture 5.
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(parameters_.textureName & 0xFFFFFFFFu));
  glState_.Set(GL_BLEND, true);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const bool linear =
      (parameters_.flags & static_cast<std::uint64_t>(QelBigRaster::ViewFlag::LinearFiltering));
  const GLfloat filter = linear ? GL_LINEAR : GL_NEAREST;
  // Needed even for plain filtering: OpenGL's default minifying filter expects mipmaps, and with
  // only image level 0 uploaded the texture would be incomplete.
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  // Clamping to the border would blend the border colour into every block edge under linear filtering.
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void QrasViewer::DrawBlockOutlines() {
  if (!HasTestFlag(test_, QelBigRaster::ViewTestFlag::BlockOutlines) &&
      !HasTestFlag(test_, QelBigRaster::ViewTestFlag::LevelOutlines))
    return;
  // The outlines lie at the same height as the quads just drawn, so a depth test could hide parts
  // of them.
  glState_.Set(GL_DEPTH_TEST, false);
  glLineWidth(1.0f);
  const double h = file_->GetDrawingHeight();
  for (const BlockReference& block : selection_) {
    const QRGB c = kLevelColors[std::min<std::size_t>(block.level, kLevelColors.size() - 1)];
    glColor3ub(c.red, c.green, c.blue);
    const qel::TMinMax2d<double> r = file_->GetBlockRange(block.level, {block.x, block.y});
    const double x0 = r.min.x - fileOrigin_.x, y0 = r.min.y - fileOrigin_.y;
    const double x1 = r.max.x - fileOrigin_.x, y1 = r.max.y - fileOrigin_.y;
    glBegin(GL_LINE_LOOP);
    glVertex3d(x0, y1, h);
    glVertex3d(x1, y1, h);
    glVertex3d(x1, y0, h);
    glVertex3d(x0, y0, h);
    glEnd();
  }
  // This is not necessarily the host's setting; RestoreAll in View brings that back.
  glState_.Set(GL_DEPTH_TEST, true);
}

bool QrasViewer::ReadView(qel::ViewMatrixes& view) const {
  view.Reset();
  return view.Initialize();
}

std::vector<BlockReference> QrasViewer::CoarsestBlocks() const {
  std::vector<BlockReference> blocks;
  const int level = file_->GetZoomsCount() - 1;
  const qel::TPoint2d<int> grid = file_->GetZoomSizes()[level];
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y)
      if (file_->BlockExists(level, {x, y})) blocks.push_back({level, x, y});
  return blocks;
}

void QrasViewer::QueueChildren(const BlockReference& block, std::vector<BlockReference>& queue) const {
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      // Each level halves the one above it, so block (3, 5) of level 2 has children (6, 10), (6,
      // 11), (7, 10) and (7, 11) of level 1. Callers pass only blocks above level 0.
      const BlockReference child{block.level - 1, 2 * block.x + a, 2 * block.y + b};
      if (file_->BlockExists(child.level, {child.x, child.y})) queue.push_back(child);
    }
}

bool QrasViewer::SelectBlocksByView(const P3& origin) {
  selection_.clear();
  qel::ViewMatrixes view;
  if (!ReadView(view)) return false;
  // The window positions of Project count from the viewport's corner, whatever its place in the window.
  const qel::TMinMax2d<double> screen{{0, 0}, {double(view.viewportSize.x), double(view.viewportSize.y)}};

  const auto first = ProjectCorners(view, BlockCorners(file_->GetBlockRange(0, {0, 0}), origin.z), origin);
  double edge = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const P3 d = first[(i + 1) % 4] - first[i];
    // The longest projected side counts, so a block foreshortened in one direction still gets
    // enough detail. A NaN length is dropped by max; if no side has a length, the selection fails
    // below.
    edge = std::max(edge, std::hypot(d.x, d.y));
  }
  if (!(edge > 0)) return false;
  const int levels = file_->GetZoomsCount();
  // Gives the coarsest level whose blocks stay under 128 window pixels at this scale. An edge of
  // 30 pixels gives ceil(2.09) - 1 = 2, where a block spans 120; an edge of 128 or more gives a
  // negative value, clamped to 0.
  const int wanted = ClampLevel(std::ceil(std::log2(double(kBlockEdge) / edge)) - 1, levels);

  // Blocks are drawn at the drawing height, so that is where they must be on screen.
  const double h = file_->GetDrawingHeight();
  std::vector<BlockReference> queue = CoarsestBlocks();
  for (std::size_t next = 0; next < queue.size(); ++next) {
    // A copy, because QueueChildren appends to the queue and may move its elements; the loop
    // counts by index for the same reason.
    const BlockReference block = queue[next];
    const auto corners =
        ProjectCorners(view, BlockCorners(file_->GetBlockRange(block.level, {block.x, block.y}), h), origin);
    const std::array<P2, 4> quad = Flat(corners);
    // Dropping a block drops everything beneath it, as children lie within their parent's
    // rectangle.
    if (qpcd::ClassifyRectangle(screen, quad.data(), quad.size()) == qpcd::SelectValue::Outside) continue;
    if (block.level <= wanted)
      selection_.push_back(block);
    else
      QueueChildren(block, queue);
  }
  return true;
}

bool QrasViewer::SelectBlocksByDistance(const P3& eye, const P3& origin) {
  selection_.clear();
  qel::ViewMatrixes view;
  if (!ReadView(view)) return false;
  const double w = view.viewportSize.x, hgt = view.viewportSize.y;
  const std::array<P2, 4> screen{{{0, 0}, {0, hgt}, {w, hgt}, {w, 0}}};
  const double h = file_->GetXYZRange().min.z;
  const int levels = file_->GetZoomsCount();
  const double pixelSize = file_->GetDistCoeff();

  std::vector<BlockReference> queue = CoarsestBlocks();
  for (std::size_t next = 0; next < queue.size(); ++next) {
    const BlockReference block = queue[next];
    const auto corners = BlockCorners(file_->GetBlockRange(block.level, {block.x, block.y}), h);
    if (!IsVisibleInFront(ProjectCorners(view, corners, origin), screen)) continue;
    bool finer = false;
    if (block.level > 0) {
      for (const P3& c : corners) {
        const double d = std::sqrt(qel::SquaredDistance(c, eye));
        // With pixel size 1 and distance 103750, v is 1/128 and the level 7 - 1 = 6; twice the
        // distance gives 7, if the file has that many levels.
        const double v = pixelSize * 103750 / d / kBlockEdge;
        const int level =
            (v > 0 && std::isfinite(v)) ? ClampLevel(std::ceil(-std::log2(v)) - 1, levels) : levels - 1;
        // One corner asking for a finer level is enough to split the block, so a large block
        // reaching towards the eye is refined even if its other corners are far away.
        finer = finer || level < block.level;
      }
    }
    if (finer)
      QueueChildren(block, queue);
    else
      selection_.push_back(block);
  }
  return true;
}

void QrasViewer::ForgetBytes(std::int64_t bytes) {
  used_ -= bytes;
  budget_->used -= bytes;
}

void QrasViewer::RemoveRedundantData() {
  std::vector<std::map<std::uint64_t, CacheEntry>::iterator> oldest;
  if (budget_->used > budget_->limit) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it)
      if (it->second.age > 0) oldest.push_back(it);
    std::stable_sort(oldest.begin(), oldest.end(),
                     [](const auto& a, const auto& b) { return a->second.age > b->second.age; });
  }
  for (auto& [key, entry] : cache_) ++entry.age;
  for (const auto& it : oldest) {
    // Checked before each removal, so trimming stops as soon as the total fits: at 65,536 bytes a
    // block, an excess of 100,000 bytes takes two. The total includes other viewers' blocks.
    if (budget_->used <= budget_->limit) break;
    ForgetBytes(static_cast<std::int64_t>(it->second.raster->GetByteSize()));
    // Erasing from a map leaves its other iterators valid, so the rest of the sorted list can
    // still be used. The size had to be read first.
    cache_.erase(it);
  }
}

void QrasViewer::ClearTextures() {
  for (auto& [key, entry] : cache_) ForgetBytes(static_cast<std::int64_t>(entry.raster->GetByteSize()));
  cache_.clear();
}

std::wstring QrasViewer::GetStatistics() const {
  return L"File name: " + file_->GetFileName() + L"\n    Used Memory: " + qel::ByteSizeToString(used_) +
         L"\n";
}

}  // namespace qras
