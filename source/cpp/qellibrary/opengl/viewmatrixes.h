#pragma once
// The host's OpenGL view as the viewers, selections and picking see it: model-view and projection matrices
// and the viewport, read from OpenGL only on the main thread (the only one that owns the host's context), and
// the projection of points to window positions. The viewers keep the whole camera in the projection matrix,
// so projection uses that matrix alone and a model transform is applied by replacing it.

#include <array>
#include <cstdint>

#include "qellibrary/geometry/matrix.h"
#include "qellibrary/geometry/point.h"

namespace qel {

/// The view origin of the libraries that keep none of their own: nothing is subtracted.
inline constexpr TPoint3d<double> kLibraryViewOrigin{0, 0, 0};

/// A snapshot of the view. Copied as a whole.
struct ViewMatrixes {
  Matrix4d modelView;            ///< GL_MODELVIEW_MATRIX, column-major as OpenGL gives it.
  Matrix4d projection;           ///< GL_PROJECTION_MATRIX, likewise.
  TPoint2d<int> viewportOrigin;  ///< x, y of GL_VIEWPORT.
  TPoint2d<int> viewportSize;    ///< Width, height of GL_VIEWPORT.
  std::uint8_t valid = 0;        ///< 1 once the matrices were read from OpenGL.

  ViewMatrixes() { Reset(); }

  /// Identity matrices, viewport origin (2147483647, 2147483647) and size (−2147483648, −2147483648), not
  /// valid.
  void Reset();

  /// Reads the current projection and model-view matrices and the viewport of the current context and sets
  /// `valid`. Only on the main thread (qel::IsMainThread); on any other thread it reads nothing, logs the
  /// failure and returns false, leaving the record as it was.
  bool Initialize();
  /// Initialize without the log line, for helpers whose caller reports the failure (or none is one).
  bool ReadCurrent();

  /// Loads `projection` and then `modelView` into OpenGL; the matrix mode is GL_MODELVIEW afterwards.
  void Load() const;

  /// Change detection for viewers and selections: the matrix hashes of `modelView` and `projection`, then
  /// the hash of the viewport (origin, then size, each x then y), folded from seed 0. `valid` is not hashed.
  std::uint64_t GetHash() const;

  /// Window position of a world point: moved by the inverse of `transform` (skipped when its matrix is
  /// exactly the identity), less `origin`, through `projection` alone. x counts from the viewport's left
  /// edge, y from its top edge (both without the viewport origin), z is the depth, 0..1 between the near and
  /// far planes. For w = 0 the clip coordinates are given unchanged. A point behind the eye (w < 0) keeps its
  /// side in x and y; its z lies outside 0..1. Touches no OpenGL state.
  void Project(const TPoint3d<double>& point, TPoint3d<double>& window, const TPoint3d<double>& origin,
               const TransformWithInverse& transform) const;

  /// Project for each of the eight corners of a box, in order.
  void ProjectCorners(const std::array<TPoint3d<double>, 8>& corners, std::array<TPoint3d<double>, 8>& window,
                      const TPoint3d<double>& origin, const TransformWithInverse& transform) const;
};

/// Draws a file's data in the host's view after moving it by the inverse of the file's transform and by
/// minus the origin: the projection becomes P × translation(−origin) × T⁻¹ while the host's model-view stays,
/// so a vertex v is drawn at that × modelView × v. The host's matrices come back with Restore, or at the
/// latest when the object is destroyed.
///
///   qel::ScopedModelTransform model;
///   model.Apply(file.matrix, viewOrigin);
///   ... draw ...
///   model.Restore();
class ScopedModelTransform {
 public:
  ScopedModelTransform() = default;
  ~ScopedModelTransform() { Restore(); }
  ScopedModelTransform(const ScopedModelTransform&) = delete;
  ScopedModelTransform& operator=(const ScopedModelTransform&) = delete;

  /// Saves the host's matrices and loads the moved projection. Off the main thread the host's matrices
  /// cannot be read: nothing is loaded and the result is false, logging nothing (drawing off the main thread
  /// is reported once, by the call that keeps the matrices for the host).
  bool Apply(const Matrix4d& transform, const TPoint3d<double>& origin);
  /// Loads the saved matrices back once after an Apply that took effect; otherwise nothing.
  void Restore();

  bool IsApplied() const { return applied != 0; }

  std::uint8_t applied = 0;  ///< 1 between an Apply that took effect and its Restore.
  ViewMatrixes saved;        ///< The host's matrices as Apply found them.
};

}  // namespace qel
