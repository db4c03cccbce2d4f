#pragma once
// qtrm::TriMeshEachBlock: the one walk over the level-0 blocks of a mesh file. Every operation that reads or
// edits a mesh block by block derives from it and overrides hooks; the base visits the blocks (the selected
// range x outer and y inner, or the entries of a block map in key order), loads each present, selected block
// into a working mesh, calls the hooks, writes the block back by the save mask and, after the walk, saves the
// headers and refreshes the companion's overview levels. Each block's work runs inside the block's share of
// the walk's progress range, and the block is reported done after it, so that what the hooks report of
// themselves (a water-flow recognition reports every stage of its block) keeps the whole going forward.
//
//   class CountTriangles : public qtrm::TriMeshEachBlock_Single {
//     bool ProcessBlock() override { return ForEachTriangle(true, false); }
//     void ProcessTriangle() override { ++count; }
//   };
//   CountTriangles walk(checker, file, progress, qtrm::kTriangleParts, 0, 0, 0);
//   if (!walk.ExecuteSelectedBlocks()) return false;
//
// Two working forms: TriMeshEachBlock_Single reuses one working mesh for every block;
// TriMeshEachBlock_Combined keeps the blocks of a neighbourhood around the current one in a pool under a
// memory budget. A failure or a cancel ends the walk at once with false (logged), without PostExecute and
// without saving headers; blocks already written stay written. The checker, file and progress record are not
// owned and must outlive the walk.

#include <cstdint>

#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/trimesh.h"
#include "qellibrary/log/log.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qellibrary/userstruct/userstructarray.h"
#include "qelpcllib/service/blocks/blockpool.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"

namespace qtrm {

/// Whether a listed triangle counts for the walks: the start point of its first edge counts (flag bit 7)
/// and, unless `includeHidden`, the triangle is shown (the kept bit of its first edge).
bool PassesTriangleFilter(const qel::TriMeshEdge* edge, bool includeHidden);

/// Writes a walked block back. With every part loaded and every part to save the whole block is rewritten
/// (its points that no triangle uses included), which may move it; otherwise the parts of `saveMask` are
/// written in place and, when they touch the triangulation and it is not empty, the block's cell of the
/// first overview level is recomputed into `cells`. True without writing for save mask 0.
/// The lines of the walk's `SaveBlock` that asked: a whole rewrite, a partial write, the overview cell.
struct SaveSites {
  qel::Site whole, parts, overview;
};
bool SaveWorkingMesh(TriMeshFile& file, const qel::TPoint2d<int>& xy, std::uint8_t loadMask,
                     std::uint8_t saveMask, TriMeshWithBlock& work, qpcd::BlockZoom& cells,
                     qel::RangeStackCallback& progress, const SaveSites& sites);

/// Whether the per-item shape tests apply to a block of this state: both shapes have a value and at least
/// one crosses the block.
bool IsCrossingState(qpcd::SelectState state);

class TriMeshEachBlock {
 public:
  /// `loadMask` and `saveMask` are BlockPart bits; the triangulation is built only when the load mask holds
  /// kTriangleParts. `selectionMode` 0 makes no per-triangle shape test, else it is the mode of
  /// Selection::CheckBlockBox.
  TriMeshEachBlock(qpcd::SelectionFlagChecker& selection, TriMeshFile& file,
                   qel::RangeStackCallback& progress, std::uint8_t loadMask, std::uint8_t saveMask,
                   bool includeHidden, std::uint8_t selectionMode);
  virtual ~TriMeshEachBlock() = default;
  TriMeshEachBlock(const TriMeshEachBlock&) = delete;
  TriMeshEachBlock& operator=(const TriMeshEachBlock&) = delete;

  /// Walks the selection's level-0 selected range. True also when nothing is selected.
  bool ExecuteSelectedBlocks();
  /// Walks the entries of a block map in map order (equal keys in insertion order); entries outside the
  /// grid count as absent blocks.
  bool ExecuteBlockMap(const qpcd::BlockMap& map);
  /// The hooks of the current block; true without a call when it is absent or not selected.
  bool ProcessBlockCommon();

  // ---- Hooks, in the order the walk calls them
  /// Once, after the block range is set; false fails the walk.
  virtual bool Initialize() { return true; }
  /// First of all; false ends the walk.
  virtual bool PreExecute() { return true; }
  virtual bool LoadBlock() = 0;
  virtual bool PreProcessBlock() { return true; }
  virtual bool ProcessBlock() { return true; }
  /// Called by the item walks; no default.
  virtual void ProcessTriangle();
  virtual void ProcessPoint();
  virtual void ProcessRemovedPoint();
  virtual bool PostProcessBlock() { return true; }
  virtual bool SaveBlock() = 0;
  /// After every block that was saved.
  virtual void PostSaveBlock() {}
  /// When the host cancels, before the walk returns false.
  virtual void OnCancel() {}
  /// Last of all, unless a block failed or the host cancelled.
  virtual bool PostExecute() { return true; }
  /// Sets the block range from a block map: the rectangle of its entries, maxima exclusive, clamped to the
  /// level-0 grid; empty for an empty map.
  virtual void CalculateBlockMapRange(const qpcd::BlockMap& map);

  /// Makes the edge's triangle current: its three vertex records (edge, next, next's next) and, with
  /// `withUserData`, their user-field references. False for a null edge.
  bool SetTriangle(qel::TriMeshEdge* edge, bool withUserData);

  /// Ends the walk after the current block; PostExecute and the saves still run.
  bool stopWalk = false;
  /// Ends the current item walk.
  bool stopItems = false;
  qpcd::SelectionFlagChecker* selection;  ///< The block side: ranges, block states, the companion refresh.
  bool includeHidden;
  std::uint8_t selectionMode;
  qpcd::SelectionFlagChecker*
      itemChecker;  ///< The item side: flag and shape tests; the selection by default.
  TriMeshFile& file;
  qel::RangeStackCallback& progress;
  qel::TPoint2d<int> block{0, 0};  ///< The current level-0 block.
  qel::TMinMax2d<int> blockRange{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};  ///< Maxima exclusive.
  double mapKey = 0;  ///< The key of the block-map entry being processed.
  std::uint8_t loadMask;
  std::uint8_t saveMask;
  qpcd::BlockZoom cells;  ///< The block's cells of the first overview level, filled by SaveBlock.
  const qel::UserStruct* userStruct;
  TriMeshPoint* currentPoint = nullptr;
  unsigned char* currentUserData = nullptr;  ///< Set by the point walks only when asked.
  TriMeshPoint* vertices[3] = {};
  qel::UserStructRecordRef vertexData[3];
  qel::TriMeshEdge* currentEdge = nullptr;
  qel::TransformWithInverse transform;
  /// -1 before ProcessBlock; the list position of the current triangle in the single-block triangle walk.
  std::int32_t triangleIndex = -1;

 protected:
  /// The point walk over `points` (used records in stored order) calling `hook`.
  void WalkPoints(PointArray& points, bool testSelection, bool testFlags, bool withUserData,
                  void (TriMeshEachBlock::*hook)());
  /// Whether the current triangle passes the per-triangle shape test against the current block's state.
  bool PassesTriangleSelection() const;
};

class TriMeshEachBlock_Single : public TriMeshEachBlock {
 public:
  TriMeshEachBlock_Single(qpcd::SelectionFlagChecker& selection, TriMeshFile& file,
                          qel::RangeStackCallback& progress, std::uint8_t loadMask, std::uint8_t saveMask,
                          bool includeHidden, std::uint8_t selectionMode)
      : TriMeshEachBlock(selection, file, progress, loadMask, saveMask, includeHidden, selectionMode) {}

  bool Initialize() override;
  bool LoadBlock() override;
  bool SaveBlock() override;

  /// Item walks for ProcessBlock: points and removed points with the selection test (in crossed blocks),
  /// the flag test and the user-field pointer as switches; triangles in list order with the filter and the
  /// user-field references as switches. True.
  bool ForEachPoint(bool testSelection, bool testFlags, bool withUserData);
  bool ForEachRemovedPoint(bool testSelection, bool testFlags, bool withUserData);
  bool ForEachTriangle(bool filter, bool withUserData);

  TriMeshWithBlock work;
};

class TriMeshEachBlock_Combined : public TriMeshEachBlock {
 public:
  /// Bytes the pool of one walk may hold after a block.
  static constexpr std::int64_t kDefaultBudget = 524'288'000;

  /// `neighbourhood` holds block offsets, maxima exclusive: (-1, -1)-(2, 2) is the 3 x 3 blocks around the
  /// current one. The walk saves nothing unless a derived class sets the save mask.
  TriMeshEachBlock_Combined(qpcd::SelectionFlagChecker& selection, TriMeshFile& file,
                            qel::RangeStackCallback& progress, std::uint8_t loadMask,
                            const qel::TMinMax2d<int>& neighbourhood, bool includeHidden);

  /// Empties the pool, so that a walk never sees blocks read before it.
  bool Initialize() override;
  /// Loads every present block of the neighbourhood that the pool lacks. A neighbour that cannot be read
  /// counts as absent; false when the current block cannot be read.
  bool LoadBlock() override;
  bool SaveBlock() override;
  /// Ages the pool and frees the longest unused blocks while it holds more than the budget; blocks of the
  /// current neighbourhood stay.
  void PostSaveBlock() override;

  /// The triangle walk over every loaded block of the neighbourhood, dx outer and dy inner, each in list
  /// order, with the filter on, the user-field references set and, when the selection mode is not 0, the
  /// shape test against the current block's state. A triangle with its own colour shows it at its three
  /// vertices during ProcessTriangle; their colours come back after it. True.
  bool ForEachTriangle();

  /// The working mesh of a block, or null when the pool does not hold it.
  TriMeshWithBlock* Loaded(const qel::TPoint2d<int>& xy);

  /// A working mesh charged to the pool at its memory size.
  struct PooledMesh : TriMeshWithBlock {
    std::int64_t MemorySize() const { return static_cast<std::int64_t>(GetMemorySize()); }
  };

  qpcd::BlockMemoryCounter budget{0, kDefaultBudget};
  qpcd::BlockDataPool<PooledMesh> pool;
  qel::TMinMax2d<int> neighbourhood;
  qel::TPoint2d<int> offset{0, 0};  ///< The neighbour being walked, relative to the current block.
};

}  // namespace qtrm
