#pragma once
// qpcd::PreviewState: what the current OpenGL view shows of a block-organised file. At the start of each
// frame DrawPreview finds the visible detail blocks (a screen-polygon selection of the viewport) and gives
// each a value for the zoom-level calculator: one level for all (uniform mode) or its distance from the eye
// (distance mode). On request it also draws each visible block as a wire box coloured by its value. The
// work is skipped while neither the view, the options nor the host's selection changed.
//
//   qpcd::PreviewState preview;
//   preview.file = &file;
//   if (preview.DrawPreview(&hostChecker, origin, eye, qpcd::PreviewOption::Distances, &viewerFlags) != 2)
//     levels.DrawGrid(preview.selection, preview.blockValues, qpcd::GridFlag::Distances, origin);
//
// Only on the thread that owns the OpenGL context.

#include <cstdint>

#include "qellibrary/array/array.h"
#include "qellibrary/array/array2d.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/datafile.h"
#include "qelpcllib/service/qpcdfile/viewlayerparameters.h"

namespace qpcd {

/// Bits of the options byte of DrawPreview.
namespace PreviewOption {
/// Block values are distances from the eye; without it one uniform level.
inline constexpr std::uint8_t Distances = 0x01;
/// Follow the host's current selection checker.
inline constexpr std::uint8_t FollowHostSelection = 0x08;
}  // namespace PreviewOption

/// Bits of the viewer's flag byte that the preview reads.
namespace PreviewViewerFlag {
/// Draw the block boxes, and refresh every frame.
inline constexpr std::uint8_t DrawBoxes = 0x01;
/// Also draw each box's cell grid.
inline constexpr std::uint8_t DrawCells = 0x04;
/// Keep everything as it is.
inline constexpr std::uint8_t Freeze = 0x08;
}  // namespace PreviewViewerFlag

/// Results of DrawPreview.
enum class PreviewResult : std::uint8_t {
  Refreshed = 0,        ///< The state was refreshed (and the boxes drawn when asked).
  Unchanged = 1,        ///< Frozen, or nothing changed and no boxes were asked for.
  NothingVisible = 2,   ///< No visible block, or no distance: the owner skips this frame's drawing.
  SelectionFailed = 3,  ///< The viewport selection could not be made.
};

struct PreviewState {
  /// The file being viewed; not owned.
  const IDataFile* file = nullptr;
  /// The visible blocks: shape 0 is the viewport polygon, shape 1 the host's selection when followed.
  Selection selection;
  /// One value per detail block: the level to show, or the distance of its centre from the eye.
  qel::Array2d<double> blockValues;
  qel::ViewMatrixes matrices;
  std::uint64_t stateHash = 0;
  /// The viewport rectangle in window coordinates.
  qel::Array<qel::TPoint2d<double>> screenPolygon;
  std::uint8_t outerSelectionMode = 0;
  /// Hash of the host's selection and of outerSelectionMode at the last selection refresh.
  std::uint64_t checkerHash = 0;
  std::uint8_t previousOuterSelectionMode = 0;

  PreviewState() { screenPolygon.Create(4); }

  /// Refreshes the state for the current view. `outer` (may be null) is the host's checker, `origin` the view
  /// origin subtracted from every drawn coordinate, `eye` the eye position of distance mode, `viewerFlags`
  /// the viewer's flag byte (null: 0).
  PreviewResult DrawPreview(Selection* outer, const qel::TPoint3d<double>& origin,
                            const qel::TPoint3d<double>& eye, std::uint8_t options,
                            const std::uint8_t* viewerFlags);
  /// True when at least one visible block got a distance; the others are NaN.
  bool CalculateBlockDistances(const qel::TPoint3d<double>& eye);
  /// log2 of block cells per window unit along the longest projected edge of block (0, 0), drawn as the
  /// boxes are (file matrix inverted, origin subtracted); -1.0 when the block has no extent on screen.
  double CalculateScreenLevel(const qel::TPoint3d<double>& origin) const;
  void DrawBlockBoxes(const qel::TPoint3d<double>& origin, std::uint8_t viewerFlags) const;

  /// Whether a level-0 block lies in the grid and both halves of its state are non-zero.
  bool IsVisible(int x, int y) const;
};

/// The FNV-1a hash of a value's bytes: one term of the viewers' change keys.
template <typename T>
std::uint64_t HashOf(const T& value) {
  return qel::Fnv1a64(&value, sizeof value);
}

/// Change key of a refresh: the view origin, the matrices, the options and the host-selection hash.
std::uint64_t PreviewStateHash(const PreviewState& state, const qel::TPoint3d<double>& origin,
                               std::uint8_t options);
/// Change key of a layer's qualifier and colouring.
std::uint64_t SquareMeshParametersHash(const ViewLayerParameters& parameters);
/// Change key of a layer's level settings.
std::uint64_t ViewParametersHashFolded(const ViewLayerParameters& parameters);

}  // namespace qpcd
