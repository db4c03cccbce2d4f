/*
 * Draws a triangle mesh file into the host's OpenGL view, with real triangles where a block's
 * chosen level is 0 and with cells of the companion file through the square-mesh layers. The
 * triangles are split over pool types (usual, own colour, hidden), each with its own block pool
 * and its own layer. SetViewParameters stores the style and fills the layer records; View then
 * picks the levels, drops buffers that no longer match, fills the visible blocks and draws. Two
 * hashes carry the state from frame to frame: one for the view, which decides when levels are
 * chosen again, and one for the buffer contents, which decides when buffers are cleared.
 */
#include "qeltrimesh/processing/viewer/trimeshviewer.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/names/names.h"
#include "qellibrary/opengl/viewmatrixes.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

namespace qtrm {

namespace {

/// Bits of View's flags.
constexpr std::uint8_t kLevelFlags = 0x03;  ///< Distance rule and second budget, for the calculator.
// Lies outside kLevelFlags, so the level calculator is not given it: flags 0x0B pass 0x03 to the
// calculator and switch this bit on for the buffers.
constexpr std::uint8_t kSelectedOnly = 0x08;
/// Bit of the first test byte: recompute the levels every frame.
constexpr std::uint8_t kTestRecomputeLevels = 0x02;

template <typename T>
void Fold(std::uint64_t& seed, const T& value) {
  qel::HashCombine(seed, value);
}

}  // namespace

std::uint64_t TriMeshViewParameters::GetHash() const {
  std::uint64_t seed = 0;
  Fold(seed, colorMode);
  Fold(seed, hiddenDisplay);
  Fold(seed, valueMin);
  Fold(seed, valueMax);
  Fold(seed, fieldIndex);
  // Only the three level fields are set here; the other fields of the temporary record keep their
  // defaults and so add nothing that varies.
  qpcd::ViewLayerParameters levels;
  levels.levelLimit = static_cast<std::int64_t>(cellBudget);
  levels.levelLimitAlt = static_cast<std::int64_t>(cellBudgetFlagged);
  levels.levelScale = levelFactor;
  Fold(seed, qpcd::ViewParametersHash(levels));
  Fold(seed, highlightColor.red);
  Fold(seed, highlightColor.green);
  Fold(seed, highlightColor.blue);
  Fold(seed, normalMode);
  Fold(seed, showRemovedPoints);
  Fold(seed, showHidden);
  return seed;
}

bool TriMeshViewParameters::UsesRampTexture(const qel::UserStruct& fields) const {
  switch (static_cast<MeshColorMode>(colorMode)) {
    case MeshColorMode::Height:
    case MeshColorMode::Slope:
      return true;
    case MeshColorMode::Field:
      // The index is held against both the count and the header array before the header is read:
      // -1, or an index past either end, gives false without an access.
      return fieldIndex >= 0 && fieldIndex < fields.count && fields.headers.GetCount() > fieldIndex &&
             fields.headers[fieldIndex].fillable != 0;
    default:
      return false;
  }
}

std::int64_t MeshDrawBlock::MemorySize() const {
  // The record itself counts as well as its arrays, so a block without vertices still has a size
  // above zero.
  return static_cast<std::int64_t>(sizeof(*this)) +
         static_cast<std::int64_t>(positions.GetByteSize() + colors.GetByteSize() + normals.GetByteSize() +
                                   texcoords.GetByteSize());
}

std::int64_t PointDrawBlock::MemorySize() const {
  return static_cast<std::int64_t>(sizeof(*this)) +
         static_cast<std::int64_t>(positions.GetByteSize() + colors.GetByteSize());
}

TriMeshViewer::TriMeshViewer(TriMeshFile& file, qpcd::SelectionFlagChecker& checker,
                             qpcd::ViewerMemory* memory)
    : file_(file),
      memory_(memory),
      levels_(file, &layerRecord_, testRecord_.data(), 0),
      removedPoints_(file.GetZoomSizes(), memory),
      checker_(checker) {
  viewState_.file = &file_;
  for (int t = 0; t < kMeshPoolTypeCount; ++t) {
    meshPools_[t] = std::make_unique<qpcd::ViewerBlockPool<MeshDrawBlock>>(file.GetZoomSizes(), memory);
    layers_[t] = std::make_unique<qpcd::ViewLayer_SquareMesh>(file.Companion(), &checker, layerRecord_,
                                                              memory, testRecord_.data(), 2, 0, &levels_);
  }
  // The height stays 0, so View hands the whole o.z to the model transform, but x and y only as
  // differences: with o.x 1010 and origin_.x 1000 it passes 10.
  const qel::TPoint3d<double> central = qpcd::GetCentralBlockPosition(file_);
  origin_ = {central.x, central.y, 0};
  inverse_ = file_.GetMatrix();
  identity_ = inverse_.IsIdentity();
  // An identity matrix is its own inverse, so inverse_ holds the right matrix in both cases.
  if (!identity_) inverse_.Invert();
  // Sends the initial members through the same path as a later change, so layerRecord_ and the
  // layers are filled before the first View. It must follow the creation of the layers, which it
  // writes to.
  SetViewParameters(style_, parameters_);
}

TriMeshViewer::~TriMeshViewer() { ClearBuffers(); }

namespace {

std::uint64_t CellsOf(const qel::TPoint2d<int>& s) {
  // Negative sizes count as 0, and the cast comes before the product: 100000 x 100000 gives 10^10,
  // which would overflow an int.
  return static_cast<std::uint64_t>(std::max(s.x, 0)) * static_cast<std::uint64_t>(std::max(s.y, 0));
}

std::uint64_t CellsOf(const qel::Array<qel::TPoint2d<int>>& sizes) {
  std::uint64_t cells = 0;
  for (const qel::TPoint2d<int>& s : sizes) cells += CellsOf(s);
  return cells;
}

std::uint64_t DetailCellsOf(const qel::Array<qel::TPoint2d<int>>& sizes) {
  // Entry 0 is the detail level; a file without levels has no detail cells.
  return sizes.GetCount() > 0 ? CellsOf(sizes[0]) : 0;
}

}  // namespace

// Works from the level sizes alone, so the cost of the tables can be asked without a viewer. For
// levels of 10 x 10 and 5 x 5 blocks the first term is (2 + 1) * 100 = 300 ints: two costs and one
// chosen level for each of the 100 detail blocks.
std::uint64_t TriMeshViewer::TableBytes(const TriMeshFile& file) {
  const qel::Array<qel::TPoint2d<int>>& sizes = file.GetZoomSizes();
  const qel::Array<qel::TPoint2d<int>>& overview = file.Companion().GetZoomSizes();
  constexpr std::uint64_t pools = kMeshPoolTypeCount;
  // A cost per level and detail block, and the chosen level of each detail block.
  std::uint64_t bytes =
      (static_cast<std::uint64_t>(sizes.GetCount()) + 1) * DetailCellsOf(sizes) * sizeof(int);
  bytes += CellsOf(sizes) * (pools * sizeof(qel::PrioritedPointer<MeshDrawBlock>) +
                             sizeof(qel::PrioritedPointer<PointDrawBlock>));
  // One layer's share: a buffer pointer and a selection state for each cell of every overview
  // level, and for each level a range per detail cell. It is multiplied by the pool types at the
  // end, as each type has its own layer.
  const std::uint64_t layer = CellsOf(overview) * (sizeof(qel::PrioritedPointer<qpcd::SquareMeshBuffer>) +
                                                   sizeof(qpcd::SelectState)) +
                              static_cast<std::uint64_t>(overview.GetCount()) * DetailCellsOf(overview) *
                                  sizeof(qel::OffsetAndLength);
  return bytes + pools * layer;
}

// True only when the calculator, the removed points and, for each pool type, the mesh pool and the
// layer's three tables are all there; one missing table is enough for false.
bool TriMeshViewer::HasTables() const {
  if (!levels_.HasTables() || !removedPoints_.cells.HasCells()) return false;
  for (int t = 0; t < kMeshPoolTypeCount; ++t)
    if (!meshPools_[t]->cells.HasCells() || !layers_[t]->pool.cells.HasCells() ||
        !layers_[t]->pool.ranges.HasCells() || layers_[t]->checker.states.IsEmpty())
      return false;
  return true;
}

void TriMeshViewer::ForgetOpenGlNames() {
  // The names are only overwritten, with no OpenGL call, so no current context is needed and the
  // textures themselves are not deleted here.
  rampTexture_.textureId = qel::ColorRampTexture::kNoTexture;
  for (auto& layer : layers_) layer->rampTexture.textureId = qel::ColorRampTexture::kNoTexture;
}

// ---- Parameters

qpcd::ViewLayerParameters TriMeshViewer::LayerParameters(int type) const {
  const TriMeshViewParameters& p = parameters_;
  const std::uint8_t showHidden = p.showHidden ? 1 : 0;
  // Hidden triangles are to look like the others. The usual layer then takes the hidden class in
  // as well, in step with IsTriangleInPool, which stops splitting by the kept bit, and
  // IsPoolTypeShown, which leaves the hidden pool out.
  const std::uint8_t shownAlike = showHidden && p.hiddenDisplay == 0 ? 1 : 0;
  qpcd::ViewLayerParameters record = layerRecord_;
  const qel::TMinMax<double> range{p.valueMin, p.valueMax};
  // Overview cells carry the triangles' state as their class: 1 hidden, 2 own colour, none otherwise.
  switch (type) {
    case PoolType::Usual:
      // The last number is a mask with one bit per class: 2 is bit 1, the hidden class, and 4 in
      // the next case is bit 2, the own-colour class.
      record.activePointQualifier = {1, shownAlike, 1, static_cast<std::uint16_t>(shownAlike ? 2 : 0xFFFF)};
      break;
    case PoolType::Colored:
      record.activePointQualifier = {0, 1, 1, 4};
      record.coloring = qel::ColoringParameters();
      record.coloring.colorMode = 0;
      break;
    default:
      record.activePointQualifier = {0, showHidden, 1, 2};
      record.coloring = qel::ColoringParameters();
      record.coloring.colorMode = 1;
      record.coloring.color = p.highlightColor;
      break;
  }
  // The two other types have just had their colouring reset, which lost the range and the field;
  // the usual type still has them from layerRecord_.
  if (type != PoolType::Usual) {
    record.coloring.rangeMin = range.min;
    record.coloring.rangeMax = range.max;
    record.coloring.fieldIndex = p.fieldIndex;
  }
  return record;
}

void TriMeshViewer::SetViewParameters(const TriMeshDrawStyle& style,
                                      const TriMeshViewParameters& parameters) {
  const qel::UserStruct& fields = file_.GetUserStruct();
  const bool fieldMode = parameters.colorMode == static_cast<std::uint8_t>(MeshColorMode::Field);
  // A field index out of range is not an error here: the ramp mode falls back to 0 and no header
  // is read.
  const bool fieldOk = parameters.fieldIndex >= 0 && parameters.fieldIndex < fields.count &&
                       fields.headers.GetCount() > parameters.fieldIndex;
  const std::uint8_t fieldRampMode =
      fieldMode && fieldOk ? fields.headers[parameters.fieldIndex].colorMode : 0;
  std::array<qel::QRGB, 16> palette;
  palette.fill(parameters.highlightColor);
  const qel::QRGB grey{128, 128, 128};

  // A set byte counts as 1: the class match compares it with a mask bit.
  layerRecord_.activePointQualifier = {1, static_cast<std::uint8_t>(parameters.showHidden ? 1 : 0), 1,
                                       0xFFFF};
  layerRecord_.coloring = qel::ColoringParameters(parameters.colorMode, parameters.hiddenDisplay, grey,
                                                  fieldRampMode, {parameters.valueMin, parameters.valueMax},
                                                  parameters.fieldIndex, 0, palette, grey);
  layerRecord_.levelLimit = static_cast<std::int64_t>(parameters.cellBudget);
  layerRecord_.levelLimitAlt = static_cast<std::int64_t>(parameters.cellBudgetFlagged);
  layerRecord_.enabled = parameters.levelOption;
  layerRecord_.levelScale = parameters.levelFactor;
  // Stored before the loop, because LayerParameters reads parameters_ as well as layerRecord_;
  // later, the layers would get the previous settings. Buffers are not touched here: the next View
  // finds the changed hash and clears them.
  parameters_ = parameters;
  style_ = style;

  for (int t = 0; t < kMeshPoolTypeCount; ++t) {
    qpcd::ViewLayer_SquareMesh& layer = *layers_[t];
    for (int m = 0; m < 3; ++m)
      layer.passColors[m] = {style.modeColors[m].useColor != 0, style.modeColors[m].color};
    // Only the colour is replaced; whether it is used still follows the style's setting for faces.
    if (t == PoolType::Hidden) layer.passColors[DrawMode::Faces].color = parameters.highlightColor;
    layer.passMask = static_cast<std::uint8_t>(style.drawModes & 0xFF);
    layer.pointSize = style.pointSize;
    layer.lineWidth = style.lineWidth;
    layer.normalMode = parameters.normalMode;
    layer.SetParameters(LayerParameters(t));
  }
  // The calculator has a checker of its own, so it needs the qualifier separately from the layers.
  levels_.checker.qualifier = layerRecord_.activePointQualifier;
}

void TriMeshViewer::SetTestParameters(const double record[3]) {
  // The record is taken over as raw bytes, not as three numbers: View tests bits of its first
  // byte.
  std::memcpy(testRecord_.data(), record, testRecord_.size());
}

// ---- Hashes and the ramp

const qel::ColorRamp& TriMeshViewer::GetColorRamp() const {
  // Negative indexes name ramps that belong to no field. The -2 ramp serves slope and also the
  // modes without a ramp, so there is one to hash in every mode.
  switch (static_cast<MeshColorMode>(parameters_.colorMode)) {
    case MeshColorMode::Field:
      return file_.GetColorRamp(parameters_.fieldIndex);
    case MeshColorMode::Height:
      return file_.GetColorRamp(-1);
    default:
      return file_.GetColorRamp(-2);
  }
}

// Gathers what the buffer contents depend on; View clears all pools and layers when the result
// differs from the stored one. A setting that changes the contents of a buffer must be folded in
// here, or old buffers stay in use.
std::uint64_t TriMeshViewer::GetBufferParametersHash(bool selectedOnly) {
  const int mode = parameters_.colorMode;
  std::uint64_t seed = 0;
  Fold(seed, parameters_.normalMode);
  Fold(seed, parameters_.colorMode);
  Fold(seed, parameters_.hiddenDisplay);
  // The texture decision of this frame: the buffers hold texture coordinates or colours by it.
  Fold(seed, static_cast<std::uint8_t>(parameters_.UsesRampTexture(file_.GetUserStruct())));
  if (mode == 3) Fold(seed, parameters_.fieldIndex);
  // Slope texture coordinates depend on the range as well.
  if (mode >= 2 && mode <= 4) {
    // In mode 1 a change of the range from 0..10 to 0..20 leaves the hash alone and the buffers
    // stay; in mode 2 it changes the hash and they are made again.
    Fold(seed, parameters_.valueMin);
    Fold(seed, parameters_.valueMax);
    Fold(seed, GetColorRamp().GetHash());
  }
  Fold(seed, parameters_.showHidden);
  Fold(seed, static_cast<std::uint8_t>(selectedOnly));
  // Counts also when selectedOnly is off, so any change of the checker's hash renews the buffers.
  Fold(seed, checker_.Hash());
  return seed;
}

void TriMeshViewer::UpdateRampTexture() {
  rampTextureInUse_ = parameters_.UsesRampTexture(file_.GetUserStruct()) ? 1 : 0;
  const qel::ColorRamp& ramp = GetColorRamp();
  std::uint64_t hash = ramp.GetHash();
  Fold(hash, rampTextureInUse_);
  if (parameters_.colorMode >= 2 && parameters_.colorMode <= 4) {
    Fold(hash, parameters_.valueMin);
    Fold(hash, parameters_.valueMax);
  }
  // The in-use flag is part of the hash, so switching the texture on is itself a change and fills
  // the texels, even if the hash was stored while the texture was off.
  if (hash != rampTextureHash_ && rampTextureInUse_) {
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // Without a context the size is unknown; any positive sample count makes a usable row.
    ramp.MakeTexture(rampTexture_.texels, {parameters_.valueMin, parameters_.valueMax},
                     size > 0 ? size : 256);
  }
  rampTextureHash_ = hash;
}

// ---- Pools

bool TriMeshViewer::IsPoolTypeShown(int type) const {
  // With hiddenDisplay 0 the hidden triangles, if shown, are already in the other pools; drawing
  // this one too would draw them twice.
  return type != PoolType::Hidden || (parameters_.showHidden && parameters_.hiddenDisplay != 0);
}

bool TriMeshViewer::IsTriangleInPool(const qel::TriMeshEdge& first, int type) const {
  const bool kept = first.Has(qel::TriMeshEdgeFlag::Kept);
  const bool split = !(parameters_.showHidden && parameters_.hiddenDisplay == 0);
  // With a split, a hidden triangle (kept false) fails for the usual and coloured types, and a
  // kept one fails for the hidden type. The split also holds when hidden triangles are not shown,
  // which keeps them out of the pools that are drawn.
  if (split && kept == (type == PoolType::Hidden)) return false;
  // Comes before the colour test, so a hidden triangle with its own colour still belongs to the
  // hidden pool.
  if (type == PoolType::Hidden) return true;
  return HasOwnColor(first.UserPointer<EdgeUserData>()) == (type == PoolType::Colored);
}

std::int64_t TriMeshViewer::CountTrianglesInPool(const qel::TriMesh& mesh, int type) const {
  std::int64_t n = 0;
  for (const qel::TriMeshEdge* first : mesh.Triangles())
    if (IsTriangleInPool(*first, type)) ++n;
  return n;
}

void TriMeshViewer::ClearBuffers() {
  for (int t = 0; t < kMeshPoolTypeCount; ++t) {
    meshPools_[t]->ClearBuffers();
    layers_[t]->ClearBuffers();
  }
  removedPoints_.ClearBuffers();
}

void TriMeshViewer::RemoveRedundantData() {
  for (int t = 0; t < kMeshPoolTypeCount; ++t) {
    meshPools_[t]->RemoveRedundantData();
    layers_[t]->RemoveRedundantData();
  }
  removedPoints_.RemoveRedundantData();
}

// ---- Drawing

bool TriMeshViewer::IsDrawnHere(int x, int y) const {
  if (!viewState_.IsVisible(x, y) || !file_.BlockExists(0, {x, y})) return false;
  const qel::TPoint2d<int> size = levels_.levels.GetSize();
  // The position is held against the size of the level grid before it is read, so a block outside
  // that grid, or any block while the grid is empty, counts as not drawn as triangles.
  return x >= 0 && y >= 0 && x < size.x && y < size.y && levels_.levels.At(x, y) == 0;
}

// Returns true also when there is nothing to draw; false means a failure. Without an eye the
// origin serves as the eye point.
bool TriMeshViewer::View(const double origin[3], const double* eye, std::uint8_t flags) {
  qel::GlEnableSafe depth;
  depth.Set(GL_DEPTH_TEST, true);
  const qel::TPoint3d<double> o{origin[0], origin[1], origin[2]};
  const qel::TPoint3d<double> eyePoint = eye ? qel::TPoint3d<double>{eye[0], eye[1], eye[2]} : o;
  if (viewState_.DrawPreview(&checker_, o, eyePoint, flags, testRecord_.data()) ==
      qpcd::PreviewResult::NothingVisible)
    return true;

  const std::uint64_t h = qpcd::PreviewStateHash(viewState_, o, flags);
  if (h != viewStateHash_ || (testRecord_[0] & kTestRecomputeLevels)) {
    // With its tables the calculator fails only when nothing is in view; without them it can draw nothing.
    levelsInView_ = levels_.DrawGrid(viewState_.selection, viewState_.blockValues, flags & kLevelFlags, o);
    // Leaves viewStateHash_ as it was, so the next call tries to choose the levels again.
    if (!levelsInView_ && !levels_.HasTables()) return false;
    // Kept also when nothing is in view: the levels are those of this view until it changes.
    viewStateHash_ = h;
  }
  // The answer is remembered with the hash: an unchanged view with nothing in it ends here without
  // another run of the calculator.
  if (!levelsInView_) return true;

  const bool selectedOnly = (flags & kSelectedOnly) != 0;
  const std::uint64_t b = GetBufferParametersHash(selectedOnly);
  // The hash b includes the ramp's own hash, and UpdateColorRamp may change the ramp. Storing b
  // could make the next frame differ and clear the new buffers again, so the hash is taken anew
  // after the update.
  if (b != bufferHash_) {
    qpcd::BlockConversionParameters coloring;
    coloring.colorMode = parameters_.colorMode;
    coloring.rangeMin = parameters_.valueMin;
    coloring.rangeMax = parameters_.valueMax;
    coloring.fieldIndex = parameters_.fieldIndex;
    // On failure the old buffers and the old hash both stay, so the next call comes back to this
    // step.
    if (!file_.UpdateColorRamp(coloring)) return false;
    ClearBuffers();
    // The ramp just fitted to the range is the one the new buffers follow.
    bufferHash_ = GetBufferParametersHash(selectedOnly);
  }
  if (viewState_.selection.selectedRanges.GetCount() == 0) return true;
  const qel::TMinMax2d<int> range = viewState_.selection.selectedRanges[0];
  // Follows UpdateColorRamp, so that the texels are made from the ramp already fitted to the
  // range.
  UpdateRampTexture();
  BufferizeVisibleBlocks(range, selectedOnly);

  // The host's client arrays come back as they were, whatever the drawing enables.
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  // From here on a failure only clears ok and ends the loops: a return would skip
  // glPopClientAttrib and RestoreAll and leave the host's state changed.
  bool ok = true;
  {
    // The shift is for the triangles and removed points only. It is undone before the layers draw,
    // as they are given o themselves.
    qel::ScopedModelTransform model;
    model.Apply(qel::Matrix4d(), {o.x - origin_.x, o.y - origin_.y, o.z - origin_.z});
    // The mode is the outer loop: every shown pool is drawn in one mode before the next mode
    // begins.
    for (int m = 0; m < 3 && ok; ++m) {
      if (!style_.Draws(m)) continue;
      for (int t = 0; t < kMeshPoolTypeCount && ok; ++t)
        if (IsPoolTypeShown(t) && !ViewAllMesh(range, m, t)) ok = qel::Fail(qel::Site{313});
    }
    if (ok && parameters_.showRemovedPoints && !ViewAllRemovedPoints(range)) ok = qel::Fail(qel::Site{322});
    model.Restore();
  }
  // With none of the three low mode bits set the layers are left out; removed points may still
  // have been drawn above.
  if (ok && (style_.drawModes & 0x07)) {
    for (int t = 0; t < kMeshPoolTypeCount && ok; ++t)
      if (IsPoolTypeShown(t) && !layers_[t]->PrepareView(viewState_, o, flags))
        ok = qel::Fail(qel::Site{350});
  }
  glPopClientAttrib();
  // Also after a failure: the host's lighting, texturing and polygon offset come back.
  glState_.RestoreAll();
  return ok;
}

// ---- Statistics

std::wstring TriMeshViewer::WriteStatistics() const {
  std::int64_t present = 0;
  const qel::TPoint2d<int> grid = file_.Grid();
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y)
      if (file_.IsPresent({x, y})) ++present;
  // The array can be empty, and 0 is then written. With 12 blocks used at level 0 and 340 present,
  // the line reads "12/340 blocks".
  const std::int64_t drawnHere = levels_.used.GetCount() > 0 ? levels_.used[0] : 0;
  std::wstring text = L"File name: " + qel::GetFileTitle(file_.GetFileName()) + L"\n";
  text += L"  " + std::to_wstring(drawnHere) + L"/" + std::to_wstring(present) + L" blocks\n";
  for (int t = 0; t < kMeshPoolTypeCount; ++t) {
    text += L"------------------\n";
    text += L"MeshPoolType: " + std::wstring(MeshPoolTypeNames[t]) + L"\n";
    text += L"  Layer Type: Triangle Mesh\n";
    text += L"    Used Memory: " + qel::ByteSizeToString(meshPools_[t]->usedMemory) + L"\n";
    text += L"  Layer Type: Square Mesh\n";
    text += layers_[t]->AppendStatistics();
  }
  return text;
}

}  // namespace qtrm
