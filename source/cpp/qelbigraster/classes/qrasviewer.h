#pragma once
// qras::QrasViewer draws one loaded big-raster file into the host's OpenGL view. Each View picks, from the
// coarsest level down, the blocks on screen at the level that suits the view (from the projected size of a
// level-0 block, or from the distance of an eye point), uploads each into the host's texture and draws it as
// one blended quad at the drawing height.
//
// Blocks are cached as pixels, keyed by block, until RemoveRedundantData trims the cache to the library's
// budget, oldest first. Blocks read since the previous trim are never dropped by it.
//
// All OpenGL calls happen inside View, on the thread that owns the host's context; View hands every
// capability it switched back as it found it, so that a viewer may be destroyed without a context.

#include <qel/QelBigRaster.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qelbigraster/classes/qrasfile.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/opengl/viewmatrixes.h"

namespace qras {

/// The bytes that all viewers of the library hold, and the most they should. Trivially destructible, so
/// that it outlives every viewer at unload.
struct MemoryBudget {
  std::int64_t used = 0;
  std::int64_t limit = kDefaultMemoryLimit;
};
static_assert(std::is_trivially_destructible_v<MemoryBudget>);

/// A block of one level.
struct BlockReference {
  std::int32_t level = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

/// The cache key of a block: FNV-1a over the column and row folded into one seed, and that with the level.
std::uint64_t BlockKey(const BlockReference& block);

using ViewParameters = QelBigRaster::ViewParameters;
using ViewTestParameters = QelBigRaster::ViewTestParameters;

class QrasViewer {
 public:
  /// A viewer of a loaded file; the file and the budget outlive it.
  QrasViewer(QrasFile& file, MemoryBudget& budget);
  /// Empties the cache (its bytes leave the budget). Makes no OpenGL call.
  ~QrasViewer();
  QrasViewer(const QrasViewer&) = delete;
  QrasViewer& operator=(const QrasViewer&) = delete;

  /// Draws the file; `origin` is subtracted from every world point. `flags` bit 0: choose the level by the
  /// distance to `eye`. False when the file is not loaded, the view gives no block size or a block cannot be
  /// read; the blocks after a failing one are not drawn.
  bool View(const qel::TPoint3d<double>& origin, const qel::TPoint3d<double>& eye, std::uint8_t flags);

  /// Frees cached blocks, oldest first, while the library's budget is exceeded; every entry grows older.
  void RemoveRedundantData();
  /// Empties the cache.
  void ClearTextures();
  /// "File name: <path>\n    Used Memory: <bytes>\n".
  std::wstring GetStatistics() const;

  void SetViewParameters(const ViewParameters& parameters) { parameters_ = parameters; }
  void SetViewTestParameters(const ViewTestParameters& test) { test_ = test; }
  /// Takes the file's origin afresh after it was loaded again.
  void Refresh();

  bool SelectBlocksByView(const qel::TPoint3d<double>& origin);
  bool SelectBlocksByDistance(const qel::TPoint3d<double>& eye, const qel::TPoint3d<double>& origin);

 private:
  struct CacheEntry {
    std::unique_ptr<BlockRaster> raster;
    BlockReference block;
    std::uint32_t age = 0;
  };

  bool DrawSelection();
  /// The cached pixels of a block, read from the file when they are not cached; null when the read failed.
  const BlockRaster* CachedBlock(const BlockReference& block);
  void SetTextureState(bool on);
  void DrawBlockOutlines();
  bool ReadView(qel::ViewMatrixes& view) const;
  /// Every existing block of the coarsest level, columns outer.
  std::vector<BlockReference> CoarsestBlocks() const;
  void QueueChildren(const BlockReference& block, std::vector<BlockReference>& queue) const;
  void ForgetBytes(std::int64_t bytes);

  std::map<std::uint64_t, CacheEntry> cache_;
  MemoryBudget* budget_;
  std::int64_t used_ = 0;
  ViewTestParameters test_;
  std::vector<BlockReference> selection_;
  QrasFile* file_;
  ViewParameters parameters_;
  qel::GlEnableSafe glState_;
  qel::TPoint3d<double> fileOrigin_;
};

}  // namespace qras
