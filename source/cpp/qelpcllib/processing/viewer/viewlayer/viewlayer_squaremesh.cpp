/*
 * Sets up a square-mesh layer and decides when its colouring and buffered data are out of date.
 * The constructor sizes the working grid and triangle arrays once from the block size, and later
 * buffering reuses them for each block. RefreshColoring chooses between a ramp texture and
 * per-vertex colours, and GetDataHash folds that choice into its result, so the colouring has to
 * be refreshed before the hash is taken. SquareCellRows and NormalByte are the rules by which grid
 * corners become triangles and normals become bytes.
 */
#include "qelpcllib/processing/viewer/viewlayer/viewlayer_squaremesh.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"

namespace qpcd {

namespace {

// The minimum lies above the maximum on both axes, so a loop from min to max runs zero times until
// the constructor assigns the real rectangles.
constexpr qel::TMinMax2d<int> kEmptyRect{{0x7FFFFFFF, 0x7FFFFFFF},
                                         {static_cast<int>(0x80000000), static_cast<int>(0x80000000)}};

// Every zoom block brings its heights and colours; a field's ramp also needs the cell records.
constexpr std::uint8_t kCellParts = PartMask(BlockPartBit::Heights) | PartMask(BlockPartBit::Colors);
constexpr std::uint8_t kCellPartsAndRecords = kCellParts | PartMask(BlockPartBit::CellRecords);

/// Points the qualifier accepts, from the file's per-kind counts.
std::uint64_t CountAccepted(const QpcdFile& file, const ActivePointQualifier& q) {
  qel::Array<std::uint64_t> counts;
  file.GetPointCounts(counts);
  if (counts.GetCount() < LoaderPointCountEntries) return 0;
  // Entries 0 to 15 are summed under the mask. The special share is what remains of entry 17 after
  // entry 16 and that sum are taken off: with 100, 10 and a masked sum of 30 it is 60, and
  // classMatch adds the 30 back for 90.
  std::uint64_t kinds = 0;
  const std::uint16_t mask = q.classMask;
  for (int k = 0; k < 16; ++k)
    if (mask & (1u << k)) kinds += counts[k];
  std::uint64_t n = q.acceptSpecial ? counts[17] - counts[16] - kinds : 0;
  if (q.classMatch) n += kinds;
  return n;
}

}  // namespace

// A full cell is split along the diagonal c0-c2 into rows 1 and 0. With one corner missing, the
// single row that avoids that corner is used: 0x0E lacks c0 and gets row 2, which is corners 1, 2,
// 3. Two or fewer corners give no triangle.
CellRows SquareCellRows(std::uint8_t accepted) {
  switch (accepted & 0x0F) {
    case 0x0F:
      return {2, {1, 0}};
    case 0x0E:
      return {1, {2, 0}};  // c0 missing
    case 0x0D:
      return {1, {1, 0}};  // c1 missing
    case 0x0B:
      return {1, {3, 0}};  // c2 missing
    case 0x07:
      return {1, {0, 0}};  // c3 missing
    default:
      return {};
  }
}

std::int8_t NormalByte(float s) {
  const float v = s * 127.0f;
  if (v > 127.0f) return 127;
  if (v < -128.0f) return -128;
  // NaN fails both comparisons above and has to be caught before the cast, which is undefined for
  // it. Ordinary values are cut toward zero: 0.5 gives 63.5 and is stored as 63.
  if (std::isnan(v)) return 0;
  return static_cast<std::int8_t>(v);
}

// The factors are the bytes per triangle that the static_assert beside the struct pins down, so a
// changed element type needs both edited. A coloured triangle with normals takes 36 + 9 + 9 = 54
// bytes, a textured one 36 + 9 + 24 = 69.
std::int64_t SquareMeshBuffer::MemorySize() const {
  return static_cast<std::int64_t>(sizeof(*this)) + vertices.GetCount() * 36 + colors.GetCount() * 9 +
         normals.GetCount() * 9 + texcoords.GetCount() * 24;
}

namespace {

template <typename A>
bool CopyArray(A& to, const A& from) {
  if (!from.Data()) {
    to.Free();  // assigning from no storage would keep what `to` had
    return true;
  }
  to = from;
  // A refused allocation shows up only as a count that differs from the source's.
  return to.GetCount() == from.GetCount();
}

}  // namespace

bool SquareMeshBuffer::Assign(const SquareMeshBuffer& source) {
  if (this == &source) return true;
  // All four copies run before the results are combined. Chaining the calls with && would stop at
  // the first failure and leave old data in the later arrays.
  const bool v = CopyArray(vertices, source.vertices), c = CopyArray(colors, source.colors);
  const bool n = CopyArray(normals, source.normals), t = CopyArray(texcoords, source.texcoords);
  return v && c && n && t;
}

// ---- Pool

SquareMeshDataPool::SquareMeshDataPool(const qel::Array<qel::TPoint2d<int>>& zoomSizes, ViewerMemory* memory)
    : ViewerBlockPool(zoomSizes, memory) {
  // The ranges are indexed by detail block at every level, so each level gets the size of level 0
  // here, while the base pool keeps the real size of each level.
  qel::Array<qel::TPoint2d<int>> finest;
  if (zoomSizes.GetCount() > 0 && finest.Create(zoomSizes.GetCount())) {
    finest.Fill(zoomSizes[0]);
    ranges.Create(finest);
  }
}

SquareMeshDataPool& SquareMeshDataPool::operator=(const SquareMeshDataPool& source) {
  if (this == &source) return *this;
  // The base class copies only what it knows, so the triangle ranges have to follow separately.
  // Without them the copied buffers could not be drawn block by block.
  ViewerBlockPool::operator=(source);
  if (source.ranges.HasCells())
    ranges = source.ranges;
  else
    ranges.Free();
  return *this;
}

// ---- Layer: construction, colouring and statistics

ViewLayer_SquareMesh::ViewLayer_SquareMesh(QpcdFile& file_, SelectionFlagChecker* selection_,
                                           const ViewLayerParameters& parameters_,
                                           ViewerMemory* memoryCounter_,
                                           const std::uint8_t* zoomLevelsArgument_, std::uint8_t normalMode_,
                                           std::uint32_t tag_, ZoomLevelsCalculator* zoomLevels_)
    : file(&file_),
      parameters(parameters_),
      memoryCounter(memoryCounter_),
      zoomLevelsArgument(zoomLevelsArgument_),
      tag(tag_),
      zoomLevels(zoomLevels_),
      selection(selection_),
      normalMode(normalMode_),
      pool(file_.GetZoomSizes(), memoryCounter_),
      cellRect(kEmptyRect),
      vertexRect(kEmptyRect) {
  // Vertices are stored as floats relative to this point. Near 500000 a float steps by about 0.03,
  // too coarse for survey data, while offsets from a central block stay small. The z of 0 leaves
  // heights unshifted, which lets FillVertexGrid look up the height ramp with position.z.
  const qel::TPoint3d<double> central = GetCentralBlockPosition(*file);
  origin = {central.x, central.y, 0};
  if (!zoomLevels) {
    // The owned calculator gets a pointer to the layer's own parameter copy, so later changes
    // through SetParameters reach it as well.
    ownedZoomLevels = std::make_unique<ZoomLevelsCalculator>(*file, &parameters, zoomLevelsArgument,
                                                             ZoomLevelsCalculator::kScaleForFilling);
    zoomLevels = ownedZoomLevels.get();
  }
  checker.SelectAll(*file, 0, SelectValue::Inside);
  checker.qualifier = parameters.activePointQualifier;

  const int bps = file->GetBlockPixelSize();
  // Worst case of two triangles for each cell of cellRect, which is one cell wider than the block:
  // a block of 128 gives 129 * 129 * 2 = 33282. SetWorkCounts later limits its counts to this
  // capacity.
  const std::int64_t capacity = std::int64_t{bps + 1} * (bps + 1) * 2;
  workMesh.vertices.SetUsedCount(capacity);
  workMesh.colors.SetUsedCount(capacity);
  workMesh.normals.SetUsedCount(capacity);
  workMesh.texcoords.SetUsedCount(capacity);
  // During construction this virtual call runs this class's version, even when the object is a
  // derived layer.
  PrepareZoomData();
  const qel::TMinMax2d<int> cells = file->GetMiniBlockRange();
  cellRect = {cells.min, {cells.max.x + 1, cells.max.y + 1}};
  // One ring of neighbouring cells is added around cellRect so that normals at the block edge can
  // see both sides. For a range of 0 to 128 the rectangle runs from -1 to 129 inclusive, 131
  // entries, which is the bps + 3 of the grid.
  vertexRect = {{cells.min.x - 1, cells.min.y - 1}, {cells.max.x + 2, cells.max.y + 2}};
  grid.Create({bps + 3, bps + 3});
  RefreshColoring();
}

ViewLayer_SquareMesh::~ViewLayer_SquareMesh() {
  glState.RestoreAll();
  pool.ClearBuffers();
}

std::uint8_t ViewLayer_SquareMesh::GetLoadParts() const {
  // Both PrepareZoomData and the LoadBlock call in Bufferize ask here, so the prepared storage and
  // the loaded parts agree. A change of colour mode can change the answer.
  return parameters.coloring.colorMode == 3 && file->HasUserStruct() ? kCellPartsAndRecords : kCellParts;
}

void ViewLayer_SquareMesh::PrepareZoomData() { zoomData.MakeForFile(*file, GetLoadParts()); }

MeshVertex* ViewLayer_SquareMesh::Vertex(int i, int j) {
  // A null result is a legal answer: ForEachSquareCellTriangle counts it as a missing corner, so
  // loops may run over the rim of the grid.
  if (grid.IsEmpty() || i < 0 || j < 0 || i >= grid.size.x || j >= grid.size.y) return nullptr;
  return &grid(i, j);
}

qel::TPoint2d<int> ViewLayer_SquareMesh::LevelBlock(int level, const qel::TPoint2d<int>& block) {
  // Levels 0 and 1 both map a block to itself. At level 3 the shift is 2, so block (13, 6) lies in
  // level block (3, 1).
  const int shift = std::clamp(level - 1, 0, 30);
  return {block.x >> shift, block.y >> shift};
}

std::int32_t ViewLayer_SquareMesh::EstimateFilledCells(std::int64_t pointCount, int level) {
  const std::int32_t n = static_cast<std::int32_t>(parameters.coloring.fillPasses);
  if (n < 1) return static_cast<std::int32_t>(pointCount);
  // With one fill pass the factor is 4 / 1.001732998, about 3.99, so 100 points are estimated at
  // 400 cells. The cap is the cell count of one detail block at this level: 128 pixels at scale 4
  // give 32 * 32 = 1024.
  const double e = std::ceil(static_cast<double>(pointCount) *
                             ((1.0 / ((n - 1) * 0.08355 + 1.001732998)) * (n + 1.0) * (n + 1.0)));
  const std::int64_t side = file->GetBlockPixelSize() / std::max(1, file->GetLevelScale(level));
  return static_cast<std::int32_t>(std::clamp<double>(e, 0.0, static_cast<double>(side * side)));
}

std::wstring ViewLayer_SquareMesh::GetInfo() {
  return L"  Layer Type: Square Mesh\n  Used Memory: " + qel::ByteSizeToString(pool.usedMemory) + L"\n";
}

std::uint64_t ViewLayer_SquareMesh::CombineHash(std::uint64_t seed) {
  qel::CombineHashValue(seed, HashOf(normalMode));
  return seed;
}

void ViewLayer_SquareMesh::RefreshColoring() {
  const qel::ColoringParameters& c = parameters.coloring;
  const qel::UserStruct& fields = file->GetUserStruct();
  const int mode = c.colorMode;
  bool texture = false;
  if (!textureOff) {
    const ActivePointQualifier q = parameters.activePointQualifier;
    bool classPoints = false;
    // Colouring by kind needs per-vertex colours, so points it applies to rule the texture out.
    // Without classMatch two counts that differ only in their mask are compared; they part when
    // points of a kind outside classMask exist.
    if (c.kindColoring == 1) {
      classPoints = q.classMatch ? CountAccepted(*file, {0, 1, 1, q.classMask}) != 0
                                 : CountAccepted(*file, {1, 0, 1, 0xFFFF}) !=
                                       CountAccepted(*file, {1, 0, 1, q.classMask});
    }
    if (!classPoints) {
      if (mode == 2 || mode == 4)
        texture = true;
      else if (mode == 3)
        texture = c.fieldIndex >= 0 && c.fieldIndex < fields.count && fields.headers[c.fieldIndex].fillable;
    }
  }
  // Set before the early returns below, because the buffer code reads it to choose between colours
  // and texture coordinates. For a field outside the layout it is already false here.
  useTexture = texture;
  const int field = mode == 3 ? c.fieldIndex : (mode == 2 ? -1 : -2);
  // A field outside the layout has no ramp of its own.
  if (mode == 3 && (field < 0 || field >= fields.count)) return;
  const qel::ColorRamp& ramp = file->GetColorRamp(field);
  std::uint64_t s = ramp.GetHash();
  // Hashing the decision itself makes the texels get rebuilt when texturing is switched back on
  // with an unchanged ramp.
  qel::CombineHashValue(s, HashOf(static_cast<std::uint8_t>(useTexture)));
  if (mode >= 2 && mode <= 4) {
    std::uint64_t t = 0;
    qel::HashCombine(t, c.rangeMin);
    qel::HashCombine(t, c.rangeMax);
    qel::CombineHashValue(s, HashOf(t));
  }
  if (s == textureHash) return;
  if (useTexture) {
    GLint size = -1;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    ramp.MakeTexture(rampTexture.texels, c.ValueRange(), size);
  }
  textureHash = s;
}

std::uint64_t ViewLayer_SquareMesh::GetDataHash(bool clip, std::uint64_t selectionHash) {
  std::uint64_t s = HashOf(SquareMeshParametersHash(parameters)) + 0x9e3779b9ull;
  qel::CombineHashValue(s, HashOf(static_cast<std::uint8_t>(clip)));
  qel::CombineHashValue(s, HashOf(selectionHash));
  // The buffers hold texture coordinates or colours, whichever the texture decision chose.
  qel::CombineHashValue(s, HashOf(static_cast<std::uint8_t>(useTexture)));
  for (int i = -1; i < file->GetUserStruct().count; ++i) {
    const qel::ColorRamp& ramp = file->GetColorRamp(i);
    // Default ramps add nothing, so resetting a ramp to its default brings the earlier hash back.
    if (!ramp.isDefault) qel::CombineHashValue(s, HashOf(ramp.GetHash()));
  }
  return CombineHash(s);
}
void ViewLayer_SquareMesh::SetParameters(const ViewLayerParameters& p) {
  parameters = p;
  // The checkers hold copies of the qualifier, so each must be refreshed by hand. A shared
  // calculator takes it from the parameters it points to, which need not be this layer's.
  checker.qualifier = parameters.activePointQualifier;
  if (zoomLevels->parameters) zoomLevels->checker.qualifier = zoomLevels->parameters->activePointQualifier;
  PrepareZoomData();
}

std::wstring ViewLayer_SquareMesh::AppendStatistics() {
  const int levels = file->GetZoomsCount();
  std::wstring text = L"  File name: " + qel::GetFileTitle(file->GetFileName()) + L"\n";
  text += L"  Level count: " + std::to_wstring(levels) + L"\n";
  // When level 0 has no blocks, level 1 supplies the number of existing blocks. That one number is
  // the denominator for each level, so 40 blocks on 5 levels give a total out of 200.
  const int base = file->CountExistingBlocks(0) == 0 && levels >= 1 ? 1 : 0;
  const std::int64_t existing = file->CountExistingBlocks(base);
  std::int64_t total = 0;
  for (int i = 0; i < levels; ++i) {
    const int used = i < zoomLevels->used.GetCount() ? zoomLevels->used[i] : 0;
    total += used;
    text += L"    Level " + std::to_wstring(i) + L": " + std::to_wstring(used) + L"/" +
            std::to_wstring(existing) + L" blocks\n";
  }
  text +=
      L"  Total block count: " + std::to_wstring(total) + L"/" + std::to_wstring(existing * levels) + L"\n";
  return text + GetInfo();
}

}  // namespace qpcd
