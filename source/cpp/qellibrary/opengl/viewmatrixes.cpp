/*
 * Takes a snapshot of the host's OpenGL matrices and viewport and works on that copy, so
 * projecting and hashing need no OpenGL calls. ReadCurrent fills the snapshot, and Load writes
 * back the two matrices but not the viewport. ScopedModelTransform pairs two snapshots: one keeps
 * the host's state for Restore, the other carries the moved projection into OpenGL.
 */
#include "qellibrary/opengl/viewmatrixes.h"

#include <GL/gl.h>

#include <cmath>
#include <limits>

#include "qellibrary/globals/mainthread.h"
#include "qellibrary/log/log.h"

namespace qel {
namespace {

std::uint64_t HashIntPoint(const TPoint2d<int>& p) {
  std::uint64_t seed = 0;
  HashCombine(seed, p.x);
  HashCombine(seed, p.y);
  return seed;
}

}  // namespace

void ViewMatrixes::Reset() {
  modelView = Matrix4d{};
  projection = Matrix4d{};
  viewportOrigin = {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
  // OpenGL accepts no negative viewport size, so these values cannot match a viewport that was
  // read.
  viewportSize = {std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
  valid = 0;
}

bool ViewMatrixes::Initialize() {
  if (!ReadCurrent()) return Fail(Site{153});
  return true;
}

bool ViewMatrixes::ReadCurrent() {
  // Only the main thread owns the host's context; elsewhere OpenGL would answer for another context or none.
  if (!IsMainThread()) return false;
  glGetDoublev(GL_PROJECTION_MATRIX, projection.e.data());
  glGetDoublev(GL_MODELVIEW_MATRIX, modelView.e.data());
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  viewportOrigin = {viewport[0], viewport[1]};
  viewportSize = {viewport[2], viewport[3]};
  valid = 1;
  return true;
}

void ViewMatrixes::Load() const {
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(projection.e.data());
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixd(modelView.e.data());
}

std::uint64_t ViewMatrixes::GetHash() const {
  std::uint64_t viewport = 0;
  HashCombine(viewport, HashIntPoint(viewportOrigin));
  HashCombine(viewport, HashIntPoint(viewportSize));
  std::uint64_t seed = 0;
  HashCombine(seed, modelView.GetHash());
  HashCombine(seed, projection.GetHash());
  HashCombine(seed, viewport);
  return seed;
}

void ViewMatrixes::Project(const TPoint3d<double>& point, TPoint3d<double>& window,
                           const TPoint3d<double>& origin, const TransformWithInverse& transform) const {
  // The input is used up before `window` is written, so both may be the same object.
  TPoint3d<double> q = point;
  if (!transform.matrix.IsIdentity()) transform.ApplyInverse(point, q);
  q -= origin;

  // Column-major: m[column * 4 + row], with the translation in m[12] to m[14].
  const auto& m = projection.e;
  const double cx = m[0] * q.x + m[4] * q.y + m[8] * q.z + m[12];
  const double cy = m[1] * q.x + m[5] * q.y + m[9] * q.z + m[13];
  const double cz = m[2] * q.x + m[6] * q.y + m[10] * q.z + m[14];
  const double w = m[3] * q.x + m[7] * q.y + m[11] * q.z + m[15];
  if (w == 0) {
    window = {cx, cy, cz};
    return;
  }
  const double width = viewportSize.x, height = viewportSize.y;
  // |2w| keeps a point behind the eye on its own side of the screen.
  const double a = std::fabs(2 * w);
  // With cx = cy = 0.5, w = 1 and an 800 x 600 viewport, x = 0.25 * 800 + 400 = 600 and y = 600 -
  // (150 + 300) = 150.
  window.x = cx / a * width + width * 0.5;
  window.y = height - (cy / a * height + height * 0.5);
  window.z = cz / (2 * w) + 0.5;
}

void ViewMatrixes::ProjectCorners(const std::array<TPoint3d<double>, 8>& corners,
                                  std::array<TPoint3d<double>, 8>& window, const TPoint3d<double>& origin,
                                  const TransformWithInverse& transform) const {
  for (std::size_t i = 0; i < corners.size(); ++i) Project(corners[i], window[i], origin, transform);
}

bool ScopedModelTransform::Apply(const Matrix4d& transform, const TPoint3d<double>& origin) {
  applied = 0;
  saved.Reset();
  ViewMatrixes view;
  // Without the host's matrices there is nothing to move and nothing that Restore could put back.
  if (!view.ReadCurrent()) return false;
  // Copied before the projection is replaced, because Restore needs the unmoved one.
  saved = view;

  Matrix4d moved = transform;
  // Same order as in Project: inverse transform, then minus origin, then projection.
  moved.Invert();
  moved.Multiply(Matrix4d::Translation(-origin.x, -origin.y, -origin.z));
  moved.Multiply(saved.projection);
  view.projection = moved;
  view.Load();
  applied = 1;
  return true;
}

void ScopedModelTransform::Restore() {
  if (!applied) return;
  saved.Load();
  // Cleared so that the destructor does not load the old matrices again over later changes.
  applied = 0;
}

}  // namespace qel
