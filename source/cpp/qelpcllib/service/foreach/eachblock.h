#pragma once
// qpcd::EachBlock: the one walk over the selected blocks of a point-cloud block file. A walk visits the
// blocks of one level, x outer and y inner, over the checker's selected range of that level; for every block
// that exists and is selected it calls LoadBlock, PreProcessBlock, ProcessBlock, PostProcessBlock, SaveBlock
// and PostSaveBlock, and a false from any of them ends the walk with false (logged). Progress goes to the
// record block by block, and a cancel there ends the walk with false as well. Each block's work runs inside
// the block's share of the walk's range, so that what the hooks report of themselves keeps the whole going
// forward.
//
//   class CountPoints : public qpcd::EachBlock_Detail_Single { ... bool ProcessBlock() override ... };
//   CountPoints walk(checker, file, progress, ...);
//   if (!walk.ExecuteSelectedBlocks()) return false;
//
// Detail walks work on level 0 (EachBlock_Detail_Single: one block of points at a time, with the per-point
// loop PrepareBlock); zoom walks on levels 1 and up (EachBlock_Zoom_Single: one block of cells, with the cell
// loop ProcessCells; ExecuteLevels runs the walk over a range of levels). A walk writes the blocks it changes
// back in place and never moves or resizes them.
//
// The hooks ProcessMiniBlock and ProcessPoint have no default: a walk that enables a loop calling them must
// override them, or the walk stops with a not-implemented report (an exception).

#include <cstdint>
#include <vector>

#include "qellibrary/coloring/coloringparameters.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/blocks/blockrecords.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"

namespace qpcd {

/// What the walk writes into the file after its last block.
enum class WalkFlag : std::uint8_t {
  SaveBlockHeaders = 0x01,  ///< The block table.
  SaveHeaders = 0x02,       ///< Parts 0 to 5 (the headers and, with them, the zoom headers).
};
constexpr std::uint8_t operator|(WalkFlag a, WalkFlag b) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool HasWalkFlag(std::uint8_t flags, WalkFlag f) {
  return (flags & static_cast<std::uint8_t>(f)) != 0;
}

/// The point tests of EachBlock_Detail::IsPointAccepted; 0 accepts every point.
enum class PointTest : std::uint8_t {
  Flags = 0x01,   ///< The flag byte passes the checker's qualifier.
  Shapes = 0x04,  ///< The position lies in both selection shapes.
};
constexpr std::uint8_t operator|(PointTest a, PointTest b) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

/// The empty walk rectangle: no x and no y.
inline qel::TMinMax2d<int> EmptyBlockRange() { return {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}}; }

class EachBlock {
 public:
  /// The checker, file and progress record are not owned and must outlive the walk. `walkFlags` are
  /// WalkFlag bits; the conversion parameters are copied and applied to every block loaded.
  EachBlock(SelectionFlagChecker& checker, QpcdFile& file, qel::RangeStackCallback& progress,
            std::uint8_t walkFlags, const BlockConversionParameters& conversion);
  virtual ~EachBlock() = default;
  EachBlock(const EachBlock&) = delete;
  EachBlock& operator=(const EachBlock&) = delete;

  /// Walks the selected blocks of the current level. True on success, also when no block is selected; false
  /// when a hook fails, the host cancels, the work block could not be made or the headers cannot be written
  /// after the walk.
  bool ExecuteSelectedBlocks();
  /// The hooks of the current block; true without a call when the block does not exist or is not selected.
  bool ProcessBlockCommon();

  // ---- Hooks, in the order the walk calls them
  /// Once, after the walk rectangle is set.
  virtual void Initialize() {}
  /// First of all.
  virtual bool PreExecute() { return true; }
  virtual bool LoadBlock() = 0;
  virtual bool PreProcessBlock() { return true; }
  virtual bool ProcessBlock() { return true; }
  /// Called by the cell loops; no default.
  virtual void ProcessMiniBlock();
  /// Called by the point loop; no default.
  virtual void ProcessPoint();
  virtual bool PostProcessBlock() { return true; }
  virtual bool SaveBlock() = 0;
  /// Last of all, unless a block failed or the host cancelled.
  virtual bool PostExecute() { return true; }
  /// After every block that was saved.
  virtual void PostSaveBlock() {}
  /// Sets the walk rectangle from a block map; no default.
  virtual void CalculateSelectedBlockRange(const BlockMap& map);

  void SetLevel(int l) { level = l; }
  /// Ends the walk after the current block; PostExecute still runs.
  void Stop() { stop = true; }

  SelectionFlagChecker& checker;
  QpcdFile& file;
  qel::RangeStackCallback& progress;
  std::uint8_t walkFlags;
  int level = 0;
  BlockIndex block;             ///< The block being processed.
  qel::TPoint2d<int> cell;      ///< The cell of the cell loops.
  std::int32_t pointIndex = 0;  ///< The point of the point loop; a hook may move it.
  const qel::UserStruct* userStruct;
  unsigned char* currentRecord = nullptr;  ///< The current point's or cell's record; null without fields.
  qel::TPoint3d<double> position;          ///< World position of the current cell, for the combined loops.
  qel::TMinMax2d<int> walkRange = EmptyBlockRange();  ///< Half-open.
  BlockConversionParameters conversion;
  bool stop = false;

 protected:
  /// False when the work block of a subclass could not be made: the walk then fails at once.
  bool ready_ = true;
};

class EachBlock_Detail : public EachBlock {
 public:
  /// `loadParts` and `saveParts` are BlockPartBit bits of detail blocks; `miniBlockLevel` gives the cells of
  /// the mini-block grid, 2^level a side (-1: none). Colouring by a field adds the records to the load.
  EachBlock_Detail(SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts,
                   std::int32_t miniBlockLevel, std::uint8_t saveParts, qel::RangeStackCallback& progress,
                   std::uint8_t walkFlags, const BlockConversionParameters& conversion);

  /// The rectangle of a block map's level-0 positions, clamped to the level-0 grid; empty for an empty map.
  void CalculateSelectedBlockRange(const BlockMap& map) override;
  /// Whether the current point passes the PointTest bits of `mode`.
  bool IsPointAccepted(std::uint8_t mode) const;

  std::uint8_t loadParts;
  std::int32_t miniBlockLevel;
  std::uint8_t saveParts;
  ColoredPoint* currentPoint = nullptr;
  const std::vector<ColoredPoint*>* miniBlockPoints = nullptr;
  std::vector<unsigned char*> miniBlockRecords;
};

class EachBlock_Detail_Single : public EachBlock_Detail {
 public:
  /// Makes the work block for the file's largest detail block.
  EachBlock_Detail_Single(SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts,
                          std::int32_t miniBlockLevel, std::uint8_t saveParts,
                          qel::RangeStackCallback& progress, std::uint8_t walkFlags,
                          const BlockConversionParameters& conversion);

  bool LoadBlock() override;
  bool SaveBlock() override;
  /// Calls ProcessPoint for every point of the current block that passes `mode` (PointTest bits). True.
  bool PrepareBlock(std::uint8_t mode);

  BlockDetail work;
};

class EachBlock_Zoom : public EachBlock {
 public:
  /// `loadParts` and `saveParts` are zoom BlockPartBit bits; the load parts grow by what the conversion
  /// needs. Save parts 0 write nothing.
  EachBlock_Zoom(SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts,
                 std::uint8_t saveParts, qel::RangeStackCallback& progress, std::uint8_t walkFlags,
                 const BlockConversionParameters& conversion);

  /// Runs the walk over levels [first, last), each in its share of the progress range. False at the first
  /// level that fails.
  bool ExecuteLevels(int first, int last);
  /// The rectangle of a block map whose positions all lie on one level, clamped to that level's grid; empty
  /// for an empty map or one that spans levels.
  void CalculateSelectedBlockRange(const BlockMap& map) override;

  std::uint8_t loadParts;
  std::uint8_t saveParts;
  FlaggedColor* currentColor = nullptr;
  float* currentHeight = nullptr;
};

class EachBlock_Zoom_Single : public EachBlock_Zoom {
 public:
  /// Makes the work block for the file's cells with the load and save parts.
  EachBlock_Zoom_Single(SelectionFlagChecker& checker, QpcdFile& file, std::uint8_t loadParts,
                        std::uint8_t saveParts, qel::RangeStackCallback& progress, std::uint8_t walkFlags,
                        const BlockConversionParameters& conversion);

  bool LoadBlock() override;
  bool SaveBlock() override;
  /// Calls ProcessMiniBlock for every cell of the half-open rectangle, x outer, y inner. True.
  bool ProcessCells(const qel::TMinMax2d<int>& cells);

  BlockZoom work;
};

}  // namespace qpcd
