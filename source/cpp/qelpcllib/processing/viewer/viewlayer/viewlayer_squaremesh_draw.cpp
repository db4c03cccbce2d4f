/*
 * Draws a square-mesh layer through fixed-function OpenGL. PrepareView compares a data hash with
 * dataHash, clears outdated buffers and sets the model transform; ViewAll then fills a buffer for
 * each block it will draw and runs up to three passes over the same triangles. SetPassState opens
 * and closes the client state of a pass, and View draws one block inside it. ViewAll and View each
 * choose the block level, so their rules must stay equal.
 */
#include "qelpcllib/processing/viewer/viewlayer/viewlayer_squaremesh.h"

#include <GL/gl.h>

#include <algorithm>

#include "qellibrary/log/log.h"
#include "qellibrary/opengl/glstate.h"
#include "qellibrary/opengl/viewmatrixes.h"

namespace qpcd {

namespace {

constexpr GLubyte kWhite[3] = {255, 255, 255};

}  // namespace

bool ViewLayer_SquareMesh::PrepareView(const PreviewState& state, const qel::TPoint3d<double>& viewOrigin,
                                       std::uint8_t flags) {
  if (!parameters.enabled && (flags & ViewFlag::EnabledOnly)) return true;
  RefreshColoring();
  const bool clip = (flags & ViewFlag::Clip) != 0;
  // Hash only fills the selection's cache; the owner's states are not changed.
  const std::uint64_t h = GetDataHash(clip, const_cast<Selection&>(state.selection).Hash());
  // The new hash is stored only once the ramps are set and the buffers cleared, so a call that
  // fails on the field keeps the old hash and the next call tries again.
  if (h != dataHash) {
    const qel::ColoringParameters& c = parameters.coloring;
    if (c.colorMode == 2 && file->GetColorRamp(-1).isDefault) {
      file->SetColorRamp(-1, qel::ColorRamp(c.ValueRange(), static_cast<qel::ColorRampMode>(c.rampMode)));
    } else if (c.colorMode == 3) {
      if (c.fieldIndex < 0 || c.fieldIndex >= file->GetUserStruct().count) return qel::Fail("no such field");
      if (file->GetColorRamp(c.fieldIndex).isDefault &&
          !file->SetColorRamp(c.fieldIndex,
                              qel::ColorRamp(c.ValueRange(), static_cast<qel::ColorRampMode>(c.rampMode))))
        return qel::Fail("the field's ramp cannot be replaced");
    }
    ClearBuffers();
    dataHash = h;
  }
  qel::ScopedModelTransform model;
  model.Apply(qel::Matrix4d(), {viewOrigin.x - origin.x, viewOrigin.y - origin.y, viewOrigin.z - origin.z});
  const bool r = ViewAll(state, viewOrigin, flags & ViewFlag::Distances, clip, true);
  model.Restore();
  return r;
}

bool ViewLayer_SquareMesh::ViewAll(const PreviewState& state, const qel::TPoint3d<double>&, bool, bool clip,
                                   bool skipDetail) {
  RefreshColoring();
  if (state.selection.selectedRanges.GetCount() == 0 || zoomLevels->levels.IsEmpty()) return true;
  const qel::TMinMax2d<int> r = state.selection.selectedRanges[0];
  const qel::TPoint2d<int> size = zoomLevels->levels.GetSize();
  // The range is half-open and cut to the grid: a selection from -2 to 12 on a grid 10 wide visits
  // columns 0 to 9.
  const int x0 = std::max(0, r.min.x), x1 = std::min(r.max.x, size.x);
  const int y0 = std::max(0, r.min.y), y1 = std::min(r.max.y, size.y);
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y) {
      int level = zoomLevels->levels.At(x, y);
      if (level < 0 || (level == 0 && skipDetail)) continue;
      if (level == 0) level = 1;
      // Buffers are filled before the first pass begins, so a failure here returns while no pass
      // state is open.
      if (!Bufferize(level, {x, y}, clip)) {
        qel::LogError(qel::Site{1225, "qpcd::ViewLayer_SquareMesh::BufferizeAll"});
        return qel::Fail(qel::Site{216, "qpcd::ViewLayer_SquareMesh::ViewImplement"});
      }
    }
  bool ok = true;
  for (int p = 0; p < 3 && ok; ++p) {
    if (!(passMask & (1 << p))) continue;
    SetPassState(p, true);
    for (int x = x0; x < x1 && ok; ++x)
      for (int y = y0; y < y1 && ok; ++y) ok = View({x, y}, p, skipDetail);
    // A failed pass is ended too, so that the host finds its state as it left it.
    SetPassState(p, false);
  }
  glState.RestoreAll();
  if (ok) return true;
  qel::LogError(qel::Site{1261});
  return qel::Fail(qel::Site{232, "qpcd::ViewLayer_SquareMesh::ViewImplement"});
}

// SetPassState and View both ask this, so that the colour or texture array enabled for a pass is
// the one that receives a pointer for each block drawn.
bool ViewLayer_SquareMesh::ColorsFromArrays(int pass) const {
  return !passColors[pass].useColor && parameters.coloring.colorMode != 1;
}

// Each begin needs an end with the same p, because the attribute push is popped there. The end
// works out again which arrays were enabled, so passColors, useTexture, normalMode and the colour
// mode must not change in between.
void ViewLayer_SquareMesh::SetPassState(int p, bool begin) {
  const bool arrays = ColorsFromArrays(p);
  if (begin) {
    glPushAttrib(GL_POLYGON_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (p == ViewPass::Lines) {
      glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
      qel::SetLineWidth(lineWidth);
    } else if (p == ViewPass::Filled) {
      if (normalMode != 0) {
        glState.Set(GL_LIGHTING, true);
        glEnableClientState(GL_NORMAL_ARRAY);
      }
      glState.Set(GL_POLYGON_OFFSET_FILL, true);
      // A positive offset pushes the filled triangles back in depth, so that lines and points
      // drawn on the same triangles are not lost in them.
      glPolygonOffset(10.0f, static_cast<float>(file->GetDistCoeff()));
      glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    } else {
      glPolygonMode(GL_FRONT_AND_BACK, GL_POINT);
      qel::SetPointSize(pointSize);
    }
    if (arrays && useTexture) {
      // With OpenGL's default modulating texture environment, white lets the ramp colours through
      // unchanged.
      glColor3ubv(kWhite);
      rampTexture.Bind();
      glState.Set(GL_TEXTURE_2D, true);
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    } else if (arrays) {
      glEnableClientState(GL_COLOR_ARRAY);
    } else {
      const QRGB c = passColors[p].color;
      const GLubyte rgb[3] = {c.red, c.green, c.blue};
      glColor3ubv(rgb);
    }
    return;
  }
  glPopAttrib();
  glDisableClientState(GL_VERTEX_ARRAY);
  if (p == ViewPass::Filled) {
    if (normalMode != 0) {
      glState.Set(GL_LIGHTING, false);
      glDisableClientState(GL_NORMAL_ARRAY);
    }
    glState.Set(GL_POLYGON_OFFSET_FILL, false);
  }
  if (arrays && useTexture) {
    glState.Set(GL_TEXTURE_2D, false);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    rampTexture.Unbind();
  } else if (arrays) {
    glDisableClientState(GL_COLOR_ARRAY);
  }
}

bool ViewLayer_SquareMesh::View(const qel::TPoint2d<int>& b, int p, bool skipDetail) {
  int level = zoomLevels->levels.At(b.x, b.y);
  if (level < 0 || (level == 0 && skipDetail)) return true;
  if (level == 0) level = 1;
  if (!pool.ranges.HasCells() || level >= pool.ranges.LevelCount()) return true;
  const qel::OffsetAndLength range = pool.ranges(level, b.x, b.y);
  auto* cell = pool.Cell(level, LevelBlock(level, b));
  if (!cell || !*cell) return true;
  const SquareMeshBuffer& m = *cell->Get();
  const std::int64_t n = m.vertices.GetCount();
  // The range counts triangles, as n does. Comparing with n - first avoids a sum that could
  // overflow: with n = 10 and first = 8, a count of 3 exceeds 2 and fails.
  if (range.first < 0 || range.count < 0 || range.first > n || range.count > n - range.first)
    return qel::Fail(qel::Site{923});
  if (range.count == 0) return true;
  if (ColorsFromArrays(p)) {
    if (useTexture) {
      glTexCoordPointer(2, GL_FLOAT, 0, m.texcoords.Data() + range.first);
      glColor3ubv(kWhite);
    } else {
      glColorPointer(3, GL_UNSIGNED_BYTE, 0, m.colors.Data() + range.first);
    }
  }
  glVertexPointer(3, GL_FLOAT, 0, m.vertices.Data() + range.first);
  if (normalMode != 0) glNormalPointer(GL_BYTE, 0, m.normals.Data() + range.first);
  // The pointers already start at range.first, so drawing starts at index 0. Each triangle has
  // three vertices: a range with first 10 and count 4 draws 12 vertices, beginning at triangle 10.
  glDrawArrays(GL_TRIANGLES, 0, range.count * 3);
  return true;
}

}  // namespace qpcd
