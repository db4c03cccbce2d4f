#pragma once
// qpcd::QctrViewer: draws one open contour file with OpenGL lines. Each frame it finds the visible blocks and
// their zoom levels, buffers every needed block of every needed zoom level once as float segments relative
// to the file's lower-left corner, and draws them in two sets: "Base" for minor contours and "Extra" for
// index contours, each with its own colour, width and visibility. Buffers count against the library's
// shared budget and are freed, oldest first, only by RemoveRedundantData.
//
// Only on the thread that owns the OpenGL context.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelcontours/classes/memorybudget.h"
#include "qelcontours/classes/qctrlevels.h"
#include "qellibrary/coloring/color.h"
#include "qellibrary/geometry/point.h"
#include "qelpcllib/processing/viewer/viewlayer/previewstate.h"
#include "qelpcllib/service/checker/selection.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"
#include "qelpcllib/service/qpcdfile/viewlayerparameters.h"
#include "qelpcllib/service/qpcdfile/zoomlevelscalculator.h"

namespace qpcd {

/// The 24-byte drawing record of SetViewParameters.
struct [[gnu::packed]] QctrViewParameters {
  QRGB baseColour{0, 0, 0};
  QRGB extraColour{255, 0, 0};
  std::uint8_t unused0[2] = {};
  float baseWidth = 1.0f;
  float extraWidth = 2.0f;
  std::uint8_t baseVisible = 1;
  std::uint8_t extraVisible = 1;
  std::uint8_t splineMode = 1;  ///< 2 the stored points, 0 and 1 smoothed.
  std::uint8_t unused1 = 0;
  std::int32_t zoomOffset = 0;  ///< Shifts the level thinning by this many zoom levels.
};
static_assert(sizeof(QctrViewParameters) == 24 && offsetof(QctrViewParameters, baseWidth) == 8 &&
              offsetof(QctrViewParameters, zoomOffset) == 20);

/// The 32-byte zoom-level record of SetViewParameters.
struct QctrZoomParameters {
  std::int64_t levelLimit = -1;
  std::int64_t levelLimitAlt = -1;
  std::uint8_t enabled = 1;
  std::uint8_t unused[7] = {};
  double levelScale = 1.0;
};
static_assert(sizeof(QctrZoomParameters) == 32);

/// Bits of View's flags.
namespace QctrViewFlag {
inline constexpr std::uint8_t Distances = 0x01;     ///< Zoom levels by the distance from the eye; raw routes.
inline constexpr std::uint8_t VisibleOnly = 0x02;   ///< Draw only the sets marked visible.
inline constexpr std::uint8_t Clip = 0x08;          ///< Show only what the host's selection selects.
inline constexpr std::uint8_t KeepMatrices = 0x10;  ///< Read by the View export.
}  // namespace QctrViewFlag

class QctrViewer {
 public:
  static constexpr int kBase = 0;
  static constexpr int kExtra = 1;

  /// Neither `file`, `entrySelection` nor `budget` is owned; all outlive the viewer.
  QctrViewer(qpcd::QctrFile& file, qpcd::Selection& entrySelection, qctr::MemoryBudget& budget);
  /// Frees every buffer and takes its bytes off the budget.
  ~QctrViewer();
  QctrViewer(const QctrViewer&) = delete;
  QctrViewer& operator=(const QctrViewer&) = delete;

  /// Draws one frame: `origin` is subtracted from every coordinate, `eye` is the eye of distance mode. A view
  /// that shows no block draws nothing and is a success, on every frame. False (logged) when the view cannot
  /// be found, its zoom levels cannot be chosen (the calculator's tables were refused when the viewer was
  /// made) or a block cannot be loaded.
  bool View(const qel::TPoint3d<double>& origin, const qel::TPoint3d<double>& eye, std::uint8_t flags);
  /// Takes the drawing record and the zoom-level record; the rest of the zoom calculator's parameters
  /// start again from their defaults, with every active point counted.
  void SetParameters(const QctrViewParameters& contour, const QctrZoomParameters& zoom);
  /// Sets flags[i] to 1 for each point that lies on a drawn index contour; other flags stay.
  void GetViewFlags(const qel::TPoint3d<double>* points, std::uint32_t count, std::uint8_t* flags) const;
  std::wstring GetStatistics() const;
  /// Frees buffers of pool `pool`, oldest first, while the budget is exceeded.
  void RemoveRedundantData(int pool);
  /// The first byte carries the view step's test flags (2: recalculate the zoom levels).
  std::array<std::uint8_t, 24> viewTest{};

 private:
  struct Cell {
    std::uint32_t age = 0;
    std::unique_ptr<std::vector<float>> segments;  ///< Six floats a segment; null when not buffered.
  };
  struct Pool {
    std::vector<std::vector<Cell>> zooms;  ///< Per zoom level, x-major over the level-0 grid.
    std::uint64_t used = 0;
  };

  Cell& CellAt(int pool, int zoom, const qel::TPoint2d<int>& block);
  const Cell* CellIfBuffered(int pool, int zoom, const qel::TPoint2d<int>& block) const;
  void EmptyPools();
  bool IsDrawable(const qel::TPoint2d<int>& block) const;
  int BlockZoom(const qel::TPoint2d<int>& block) const;
  bool BufferizeAll(const qel::TMinMax2d<int>& range, bool clip);
  bool BufferizeBlock(int zoom, const qel::TPoint2d<int>& block, int pool, bool clip);
  void Draw(const qel::TMinMax2d<int>& range, bool visibleOnly) const;

  qpcd::QctrFile* file_;
  qctr::MemoryBudget* budget_;
  qpcd::Selection* entrySelection_;
  std::array<Pool, 2> pools_;
  qpcd::ViewLayerParameters layerParameters_;
  qpcd::PreviewState preview_;
  std::unique_ptr<qpcd::ZoomLevelsCalculator> zoomLevels_;
  std::uint64_t viewStamp_ = 0;
  std::uint64_t bufferStamp_ = 0;
  std::uint64_t thinningStamp_ = 0;
  bool thinned_ = false;
  bool viewed_ = false;
  /// Whether zoom levels were chosen for the view of viewStamp_, and whether they draw any block.
  bool levelsChosen_ = false;
  bool levelsInView_ = false;
  LevelLists lists_;
  QctrViewParameters contour_;
  bool raw_ = false;
};

}  // namespace qpcd
