/*
 * Recomputes, once per frame, which detail blocks the view shows and what value each one carries,
 * and can draw those blocks as coloured wire boxes. DrawPreview is the entry: it reads the
 * matrices, compares change keys, selects blocks through the viewport polygon, fills blockValues
 * and then draws. The helpers depend on that order, since they read the selection, blockValues and
 * matrices it has just set and use the file pointer without testing it. The hash functions build
 * the change keys that tell whether a view or a layer differs from before.
 */
#include "qelpcllib/processing/viewer/viewlayer/previewstate.h"

#include <GL/gl.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/globals/mainthread.h"

namespace qpcd {

namespace {

/// Corner i of a box: max x for bit 0, max y for bit 1, max z for bit 2; edges join corners one bit apart.
qel::TPoint3d<double> Corner(const Box3dRange& box, int i) {
  // Corner 5 (binary 101), for example, is max x, min y, max z.
  return {(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y, (i & 4) ? box.max.z : box.min.z};
}

}  // namespace

std::uint64_t PreviewStateHash(const PreviewState& state, const qel::TPoint3d<double>& origin,
                               std::uint8_t options) {
  // Each term is folded into the running seed, so a change in one input alters the key. The
  // matrices must be initialized before this is called, or the key describes the previous view.
  std::uint64_t seed = 0;
  qel::CombineHashValue(seed, HashOf(qel::HashPoint3d(origin)));
  qel::CombineHashValue(seed, HashOf(state.matrices.GetHash()));
  qel::CombineHashValue(seed, HashOf(options));
  // A new host selection must reach the viewer's level pass as well.
  qel::CombineHashValue(seed, HashOf(state.checkerHash));
  return seed;
}

std::uint64_t SquareMeshParametersHash(const ViewLayerParameters& parameters) {
  // The qualifier's fields are hashed one by one because HashOf works on raw bytes, and hashing
  // the whole struct would take in any padding between them.
  const ActivePointQualifier q = parameters.activePointQualifier;
  std::uint64_t qualifier = 0;
  qel::CombineHashValue(qualifier, HashOf(q.acceptSpecial));
  qel::CombineHashValue(qualifier, HashOf(q.classMatch));
  qel::CombineHashValue(qualifier, HashOf(q.acceptFlag4));
  // The copy fixes this term at two bytes, whatever type the field is declared with.
  const std::uint16_t mask = q.classMask;
  qel::CombineHashValue(qualifier, HashOf(mask));
  std::uint64_t seed = 0;
  qel::CombineHashValue(seed, HashOf(qualifier));
  qel::CombineHashValue(seed, HashOf(parameters.coloring.GetHash()));
  qel::CombineHashValue(seed, HashOf(std::uint64_t{0}));
  return seed;
}

std::uint64_t ViewParametersHashFolded(const ViewLayerParameters& parameters) {
  // The inner hash is hashed again and shifted by a constant; the unsigned sum may wrap, which is
  // well defined.
  return 0x9e3779b9ull + HashOf(ViewParametersHash(parameters));
}

bool PreviewState::IsVisible(int x, int y) const {
  if (!selection.states.HasCells() || selection.states.LevelCount() == 0) return false;
  const qel::TPoint2d<int> size = selection.states.LevelSize(0);
  if (x < 0 || y < 0 || x >= size.x || y >= size.y) return false;
  // The state packs two four-bit halves. A state of 0x21 is visible, while 0x20 and 0x01 are not,
  // because one half is zero.
  const SelectState s = selection.states(0, x, y);
  return (s & 0x0F) != 0 && (s >> 4) != 0;
}

PreviewResult PreviewState::DrawPreview(Selection* outer, const qel::TPoint3d<double>& origin,
                                        const qel::TPoint3d<double>& eye, std::uint8_t options,
                                        const std::uint8_t* viewerFlags) {
  // The host's matrices can be read on the main thread only. Elsewhere there is no view to draw into:
  // nothing is visible, the state stays as it was, and the call that keeps the matrices for the host's
  // selections reports the failure, once.
  if (!qel::IsMainThread()) return PreviewResult::NothingVisible;
  const std::uint8_t flags = viewerFlags ? *viewerFlags : 0;
  // The matrices must be current before the key below is computed and before anything is projected
  // or selected.
  matrices.Initialize();
  outerSelectionMode = (options >> 3) & 1;

  // The host's selection is looked at before the skip test, so that a new one is taken over at once.
  std::uint64_t hostHash = outer ? outer->Hash() : 0;
  // Mixing in the mode means that switching following on or off counts as a host change, even when
  // the host's own hash is the same.
  qel::CombineHashValue(hostHash, HashOf(outerSelectionMode));
  const std::uint64_t oldHash = stateHash;
  stateHash = PreviewStateHash(*this, origin, options);
  if (flags & PreviewViewerFlag::Freeze) return PreviewResult::Unchanged;
  // The host hash needs its own comparison, because stateHash still contains the old checkerHash
  // here. Boxes bypass the skip since they are drawn at the end of this method, and an early
  // return would leave them out of the frame.
  if (!(flags & PreviewViewerFlag::DrawBoxes) && stateHash == oldHash && hostHash == checkerHash)
    return PreviewResult::Unchanged;
  if (!file) return PreviewResult::NothingVisible;

  const auto& sizes = file->GetZoomSizes();
  if (sizes.GetCount() == 0) return PreviewResult::NothingVisible;
  blockValues.Create(sizes[0]);
  // Project gives window positions from the viewport's own corner, whatever its offset.
  const double w = matrices.viewportSize.x, h = matrices.viewportSize.y;
  // The corners run around the rectangle in order; swapping two neighbours would make the polygon
  // cross itself.
  screenPolygon.Create(4);
  screenPolygon[0] = {0, 0};
  screenPolygon[1] = {0, h};
  screenPolygon[2] = {w, h};
  screenPolygon[3] = {w, 0};

  if (hostHash != checkerHash) {
    if (outerSelectionMode && outer) {
      selection.MatchBlockGrid(*outer);
    } else if (previousOuterSelectionMode == 1) {
      // Following has just ended, so shape 1 is set to Inside for all blocks; otherwise the host's
      // last selection would go on limiting what is visible.
      selection.SelectAll(*file, 1, SelectValue::Inside);
    }
    checkerHash = hostHash;
    // The key includes checkerHash, so it is computed again; with the earlier key the next frame
    // would refresh once more for an unchanged view.
    stateHash = PreviewStateHash(*this, origin, options);
  }
  previousOuterSelectionMode = outerSelectionMode;

  if (!selection.SelectRange(ShapeKind::ScreenPolygon, screenPolygon, 0, *file, true, 0, origin))
    return PreviewResult::SelectionFailed;
  if (selection.selectedRanges.GetCount() == 0) return PreviewResult::NothingVisible;
  const qel::TMinMax2d<int> r = selection.selectedRanges[0];
  // The range's max is exclusive, so equal bounds already mean that it is empty.
  if (r.max.x <= r.min.x || r.max.y <= r.min.y) return PreviewResult::NothingVisible;

  if (!(options & PreviewOption::Distances)) {
    // Levels below 0 are clamped to 0, the detail level. This also absorbs the -1.0 returned for a
    // block without extent on screen.
    if (!blockValues.IsEmpty()) blockValues.Fill(std::max(CalculateScreenLevel(origin), 0.0));
  } else if (!CalculateBlockDistances(eye)) {
    return PreviewResult::NothingVisible;
  }
  if (flags & PreviewViewerFlag::DrawBoxes) DrawBlockBoxes(origin, flags);
  return PreviewResult::Refreshed;
}

// Projects the four corners of the block's lower face and takes the longest side. With a block
// pixel size of 256 and a longest side of 64 window units the level is log2(4) = 2; with a side of
// 1024 it is -2.
double PreviewState::CalculateScreenLevel(const qel::TPoint3d<double>& origin) const {
  const Box3dRange box = file->GetBlockRange3d(0, {0, 0});
  const qel::TransformWithInverse transform(file->GetMatrix());
  const qel::TPoint3d<double> corners[4] = {{box.min.x, box.min.y, box.min.z},
                                            {box.max.x, box.min.y, box.min.z},
                                            {box.max.x, box.max.y, box.min.z},
                                            {box.min.x, box.max.y, box.min.z}};
  qel::TPoint3d<double> window[4];
  for (int i = 0; i < 4; ++i) matrices.Project(corners[i], window[i], origin, transform);
  double longest = 0;
  for (int i = 0; i < 4; ++i) {
    const qel::TPoint3d<double>& a = window[i];
    // The modulo joins the last corner to the first, closing the outline.
    const qel::TPoint3d<double>& b = window[(i + 1) % 4];
    longest = std::max(longest, (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
  }
  const double e = std::sqrt(longest);
  // Without this test, corners that all project to one point would lead to a division by zero.
  if (!(e > 0)) return -1.0;
  return std::log2(file->GetBlockPixelSize() / e);
}

bool PreviewState::CalculateBlockDistances(const qel::TPoint3d<double>& eye) {
  if (blockValues.IsEmpty() || selection.selectedRanges.GetCount() == 0) return false;
  // Block centres are in the file's coordinates; the inverse matrix brings them into those of the
  // eye. An identity matrix skips both the inversion and the transformation.
  qel::Matrix4d inverse = file->GetMatrix();
  const bool identity = inverse.IsIdentity();
  if (!identity) inverse.Invert();
  // NaN marks the blocks that get no distance, so values from an earlier refresh cannot be taken
  // for current ones.
  blockValues.Fill(std::numeric_limits<double>::quiet_NaN());
  const qel::TMinMax2d<int> r = selection.selectedRanges[0];
  const qel::TPoint2d<int> size = blockValues.GetSize();
  bool any = false;
  for (int x = std::max(0, r.min.x); x < std::min(r.max.x, size.x); ++x) {
    for (int y = std::max(0, r.min.y); y < std::min(r.max.y, size.y); ++y) {
      if (!IsVisible(x, y)) continue;
      qel::TPoint3d<double> c = file->GetBlockCenter(0, {x, y});
      if (!identity) c = inverse.Transformed(c);
      blockValues.At(x, y) = std::sqrt((c.x - eye.x) * (c.x - eye.x) + (c.y - eye.y) * (c.y - eye.y) +
                                       (c.z - eye.z) * (c.z - eye.z));
      any = true;
    }
  }
  return any;
}

void PreviewState::DrawBlockBoxes(const qel::TPoint3d<double>& origin, std::uint8_t viewerFlags) const {
  if (blockValues.IsEmpty() || selection.selectedRanges.GetCount() == 0) return;
  const qel::TMinMax2d<int> r = selection.selectedRanges[0];
  const qel::TPoint2d<int> size = blockValues.GetSize();
  const int x0 = std::max(0, r.min.x), x1 = std::min(r.max.x, size.x);
  const int y0 = std::max(0, r.min.y), y1 = std::min(r.max.y, size.y);
  // The colour scale spans visible blocks only, which keeps the NaN of the others out of it. In
  // uniform mode both ends are equal.
  double vmin = DBL_MAX, vmax = -DBL_MAX;
  for (int x = x0; x < x1; ++x)
    for (int y = y0; y < y1; ++y)
      if (IsVisible(x, y)) {
        vmin = std::min(vmin, blockValues.At(x, y));
        vmax = std::max(vmax, blockValues.At(x, y));
      }
  const qel::ColorRamp ramp({vmin, vmax}, qel::ColorRampMode::Rainbow);
  glLineWidth(1.0f);
  qel::Matrix4d inverse = file->GetMatrix();
  inverse.Invert();
  const qel::TMinMax2d<int> cells = file->GetMiniBlockRange();
  for (int x = x0; x < x1; ++x) {
    for (int y = y0; y < y1; ++y) {
      if (!IsVisible(x, y)) continue;
      const QRGB color = ramp.GetColor(blockValues.At(x, y));
      const GLubyte rgb[3] = {color.red, color.green, color.blue};
      const Box3dRange box = file->GetBlockRange3d(0, {x, y});
      double corners[8][3];
      for (int i = 0; i < 8; ++i) {
        const qel::TPoint3d<double> p = inverse.Transformed(Corner(box, i));
        // The origin is subtracted in double precision before the vertices reach OpenGL, so large
        // world coordinates lose less detail.
        corners[i][0] = p.x - origin.x;
        corners[i][1] = p.y - origin.y;
        corners[i][2] = p.z - origin.z;
      }
      glColor3ubv(rgb);
      glBegin(GL_LINES);
      // An edge is drawn from the corner whose bit is clear, so each of the 12 edges appears once.
      // Corner 5 has only bit value 2 clear and yields the single edge 5 to 7.
      for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
          if (!(i & bit)) {
            glVertex3dv(corners[i]);
            glVertex3dv(corners[i | bit]);
          }
      glEnd();
      if (viewerFlags & PreviewViewerFlag::DrawCells) {
        glLineWidth(1.0f);
        // At least one cell per direction is assumed, which keeps the divisions below from
        // dividing by zero.
        const int nx = std::max(1, cells.max.x - cells.min.x), ny = std::max(1, cells.max.y - cells.min.y);
        const double cw = (box.max.x - box.min.x) / nx, ch = (box.max.y - box.min.y) / ny;
        const double z = box.max.z - origin.z;
        for (int i = 0; i < nx; ++i)
          for (int j = 0; j < ny; ++j) {
            // Cell edges are computed from the index rather than by repeated addition, so rounding
            // does not build up. A box 100 wide with 4 cells gives cell 1 the span 25 to 50 from
            // the box's min x.
            const double ax = box.min.x + i * cw - origin.x, bx = box.min.x + (i + 1) * cw - origin.x;
            const double ay = box.min.y + j * ch - origin.y, by = box.min.y + (j + 1) * ch - origin.y;
            glBegin(GL_LINE_LOOP);
            glVertex3d(ax, by, z);
            glVertex3d(bx, by, z);
            glVertex3d(bx, ay, z);
            glVertex3d(ax, ay, z);
            glEnd();
          }
        glLineWidth(2.0f);
      }
    }
  }
}

}  // namespace qpcd
