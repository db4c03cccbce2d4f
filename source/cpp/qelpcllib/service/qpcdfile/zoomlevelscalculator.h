#pragma once
// qpcd::ZoomLevelsCalculator: at which level each visible part of a block-organised file is drawn. Every
// cell of the detail grid (the footprint of one detail block) gets a first level from its camera distance or
// from a level the owner gives; then one common number of levels is added to every cell until the total cost
// of the drawing fits the owner's budget, so that near cells stay finer than far ones.
//
//   qpcd::ZoomLevelsCalculator levels(file, &parameters, &debugFlags, 1);
//   levels.DrawGrid(visible.selection, visible.blockValues, qpcd::GridFlag::Distances, origin);
//   int level = levels.levels.At(x, y);   // -1: not drawn, 0: detail points, L >= 1: zoom level L
//
// The cost of a cell at a level is made once at construction from the file's block lengths: a block of
// level l (covering s x s detail cells, s = GetLevelScale(l)) files ceil(length / s^2) under the detail cell
// at its lower-left corner only; the other cells of its footprint cost nothing at that level. A file whose
// block lengths change needs a new calculator.
//
// The file, the parameter record and the debug-flag byte are the owner's and must outlive the calculator.
// Drawing outlines issues OpenGL calls: only on the thread that owns the context.

#include <cstdint>

#include "qellibrary/array/array.h"
#include "qellibrary/array/array2d.h"
#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/geometry/point.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/datafile.h"
#include "qelpcllib/service/qpcdfile/viewlayerparameters.h"

namespace qpcd {

/// Bits of the flags byte of DrawGrid.
namespace GridFlag {
/// The cell values are camera distances; without it they are levels.
inline constexpr std::uint8_t Distances = 0x01;
/// Use `levelLimitAlt` in place of `levelLimit`.
inline constexpr std::uint8_t SecondBudget = 0x02;
}  // namespace GridFlag

/// Bit of the owner's debug-flag byte: draw the outline of every visible detail block in its level's colour.
inline constexpr std::uint8_t kDebugDrawLevelOutlines = 0x02;

class ZoomLevelsCalculator {
 public:
  /// Cost scaling of `mode`.
  static constexpr std::uint8_t kScaleForFilling = 1;

  /// `file` must be open with at least one level. `debugFlags` may be null (no outlines). A mode of
  /// kScaleForFilling estimates what a zoom block draws after the colouring's fill passes. When the tables
  /// cannot be allocated the base library reports it and every DrawGrid then returns false.
  ZoomLevelsCalculator(const IDataFile& file, const ViewLayerParameters* parameters,
                       const std::uint8_t* debugFlags, std::uint8_t mode);
  virtual ~ZoomLevelsCalculator() = default;
  ZoomLevelsCalculator(const ZoomLevelsCalculator&) = delete;
  ZoomLevelsCalculator& operator=(const ZoomLevelsCalculator&) = delete;

  /// Chooses the level of every visible cell and, when the debug flags ask, draws the outlines (each
  /// corner mapped by the inverse file matrix, then reduced by `origin`). A cell is visible when it lies
  /// in `visible`'s selected range of level 0, inside its level-0 grid, inside `values` and its combined
  /// state is not Outside. `values` holds one value per detail cell: a distance with GridFlag::Distances,
  /// else a level. True when at least one cell was visible; false also when the tables are missing, and
  /// then no cell is drawn.
  bool DrawGrid(const Selection& visible, const qel::Array2d<double>& values, std::uint8_t flags,
                const qel::TPoint3d<double>& origin);

  /// Whether construction got every table.
  bool HasTables() const { return tablesOk_; }

  /// The first level of a cell value; non-finite or not positive ratios give the most negative int.
  static int FirstLevel(double value, bool distances, double distCoeff, double levelScale,
                        int blockPixelSize);

  const IDataFile* file;
  const ViewLayerParameters* parameters;
  /// Per level, per detail cell: the cost of drawing that cell at that level.
  qel::Array3dVariable<int> counts;
  /// Per detail cell: the chosen level of the last DrawGrid, -1 for a cell that is not drawn.
  qel::Array2d<int> levels;
  const std::uint8_t* debugFlags;
  /// Selects every block of the file, with the parameters' qualifier.
  SelectionFlagChecker checker;
  /// Per level: the visible cells drawn at that level by the last DrawGrid.
  qel::Array<int> used;
  std::uint8_t mode;

 private:
  bool MakeCounts();
  std::int64_t CellCost(int level, int x, int y) const;
  void DrawOutline(int x, int y, int level, const qel::Matrix4d& inverse,
                   const qel::TPoint3d<double>& origin) const;

  bool tablesOk_ = false;
};

}  // namespace qpcd
