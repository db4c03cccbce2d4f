/*
 * Streams the two level 0 layers to the export receiver block by block, through the hooks of the
 * block walk. PreExecute checks the settings and opens the layer, ProcessBlock sends one block and
 * flushes it, and PostExecute closes the layer. In the mesh layer, points and triangles are tied
 * together by vertexBase: points must go out complete and in stored order, because triangles refer
 * to them by their place in the block plus that base.
 */
#include "qeltrimesh/processing/geometryexporter/qtrmtoqgeexportermeshdetail.h"

#include "qellibrary/log/log.h"

namespace qtrm {

namespace {

/// Samples of a blending ramp's texture; a step ramp gets one texel per step.
constexpr std::int32_t kRampSamples = 16384;
/// Points and triangles: the triangulation is built.
constexpr std::uint8_t kMeshLoadMask = kTriangleParts;

// A mode above 2 falls back to 0, so the cast only meets values from 0 to 2.
qge::NormalMode LayerNormalMode(std::uint8_t normalMode) {
  return static_cast<qge::NormalMode>(normalMode <= 2 ? normalMode : 0);
}

// Heights and field values both reach the receiver as a position on a ramp, hence one Texture mode
// for 2 and 3. An unknown value such as 7 is treated like 0.
qge::ColoringMode LayerColoringMode(std::uint8_t coloringMode) {
  switch (coloringMode) {
    case 1:
      return qge::ColoringMode::SingleColor;
    case 2:
    case 3:
      return qge::ColoringMode::Texture;
    default:
      return qge::ColoringMode::PerVertex;
  }
}

/// The point's colour with its flag byte in the alpha place.
QRGBA OwnColor(const TriMeshPoint& point) {
  const qel::QRGB c = point.color;
  return QRGBA(c.red, c.green, c.blue, point.flags);
}

}  // namespace

qel::TPoint3d<double> ExportPosition(const qel::TransformWithInverse& transform, bool identity,
                                     const TriMeshPoint& point) {
  const qel::TPoint3d<double> stored{point.x, point.y, point.z};
  return identity ? stored : transform.inverse.Transformed(stored);
}

// ---- The mesh layer

QtrmToQgeExporterMeshDetail::QtrmToQgeExporterMeshDetail(
    qpcd::SelectionFlagChecker& checker, TriMeshFile& file, const std::wstring& layerName_,
    const QtrmToQgeExporterParameters* parameters_, qge::ExportController_Callback* callback_,
    qel::RangeStackCallback& progress, std::uint8_t selectionMode, qel::TPoint2d<int>* blockIndexOut_)
    : TriMeshEachBlock_Single(checker, file, progress, kMeshLoadMask, 0, true, selectionMode),
      parameters(parameters_),
      layerName(layerName_),
      callback(callback_),
      blockIndexOut(blockIndexOut_) {
  // The settings are tested for null here because the constructor cannot report it; PreExecute
  // does. Raising a negative field count to 0 keeps it from turning into a large unsigned bound
  // that would let any index through.
  colorByField = parameters && file.HasUserStruct() && parameters->coloringMode == 3 &&
                 parameters->fieldIndex != 0xFFFFFFFF &&
                 parameters->fieldIndex < static_cast<std::uint32_t>(std::max(0, userStruct->count));
}

bool QtrmToQgeExporterMeshDetail::PreExecute() {
  if (!parameters || !callback) return qel::Fail("no settings or no receiver");
  // Refused before the layer opens, so that the receiver is left with nothing half made.
  if (parameters->coloringMode == 3 && !colorByField)
    return qel::Fail("field colouring needs one of the file's fields");
  // Asked once for the layer, so that the points need not examine the matrix again.
  identity_ = file.GetMatrix().IsIdentity();
  if (UsesRamp()) {
    // Mode 2 asks for ramp -1, the one for heights, and mode 3 for the ramp of its field. The
    // texture is made over the same value range that ProcessPoint uses for its texture
    // coordinates; if the two differed, points would pick up the wrong colours.
    ramp_ = &file.GetColorRamp(parameters->coloringMode == 2 ? -1 : static_cast<int>(parameters->fieldIndex));
    if (!ramp_->MakeTexture(texture_, parameters->ValueRange(), kRampSamples))
      return qel::Fail(qel::Site{213, "qtrm::QtrmToQgeExporterMeshDetail::PostExecute"});
  }
  callback->CreateLayerMesh(layerName.c_str(), LayerNormalMode(parameters->normalMode),
                            LayerColoringMode(parameters->coloringMode), parameters->meshColor);
  return true;
}

bool QtrmToQgeExporterMeshDetail::ProcessBlock() {
  if (blockIndexOut) *blockIndexOut = block;
  // Both tests are switched off for points: leaving one out would shift all later points away from
  // the indices that ProcessTriangle computes. User data is requested only when a field supplies
  // the colour.
  ForEachPoint(false, false, colorByField);
  ForEachTriangle(true, colorByField);
  // Raised only after the triangles, which still need the count from before this block. After a
  // first block of 100 points, local corner 5 of the second block is sent as 105; if that block
  // holds 40 points, the third one starts at 140.
  vertexBase += work.data.points.usedCount;
  if (!texture_.IsEmpty())
    callback->AddTexture(reinterpret_cast<const std::uint8_t*>(texture_.Data()), texture_.size, 3);
  callback->Flush();
  return true;
}

qel::TPoint3d<double> QtrmToQgeExporterMeshDetail::Normal(const TriMeshPoint& point) const {
  const qel::TPoint3d<double> stored{static_cast<double>(point.normal[0]),
                                     static_cast<double>(point.normal[1]),
                                     static_cast<double>(point.normal[2])};
  return identity_ ? stored : qel::CarryNormal(file.GetMatrix(), stored);
}

void QtrmToQgeExporterMeshDetail::ProcessPoint() {
  const TriMeshPoint& p = *currentPoint;
  const qel::TPoint3d<double> at = ExportPosition(transform, identity_, p);
  const bool withNormal = LayerNormalMode(parameters->normalMode) == qge::NormalMode::Vertex;
  // Without vertex normals this stays a zero vector, which none of the branches below sends.
  const qel::TPoint3d<double> normal = withNormal ? Normal(p) : qel::TPoint3d<double>{};
  switch (LayerColoringMode(parameters->coloringMode)) {
    case qge::ColoringMode::SingleColor:
      if (withNormal)
        callback->AddCoordNormal(at, normal);
      else
        callback->AddCoord(at);
      return;
    case qge::ColoringMode::Texture: {
      // Mode 3 gets here only with colorByField set, since PreExecute refuses it otherwise. For
      // heights the z of the exported position is taken, not the stored one, so the value range is
      // in world heights.
      const double value = colorByField ? userStruct->GetValue(static_cast<int>(parameters->fieldIndex),
                                                               currentUserData, false)
                                        : at.z;
      const qge::Texcoord t{ramp_->GetPosition(parameters->ValueRange(), value), 0};
      if (withNormal)
        callback->AddCoordNormalTexcoord(at, normal, t);
      else
        callback->AddCoordTexcoord(at, t);
      return;
    }
    default:
      if (withNormal)
        callback->AddCoordColorNormal(at, OwnColor(p), normal);
      else
        callback->AddCoordColor(at, OwnColor(p));
      return;
  }
}

void QtrmToQgeExporterMeshDetail::ProcessTriangle() {
  // Colour and Kept flag are both read from the triangle's first edge, so the result does not
  // depend on which of its edges the walk stands on.
  const qel::TriMeshEdge* first = currentEdge->FirstEdgeOfTriangle();
  const EdgeUserData* own = first ? first->UserPointer<EdgeUserData>() : nullptr;
  // The alpha tells the cases apart: 0 goes with the default colour, 255 with the triangle's own
  // colour or the one for removed triangles.
  QRGBA color(kDefaultExportColor.red, kDefaultExportColor.green, kDefaultExportColor.blue, 0);
  if (HasOwnColor(own)) {
    const qel::QRGB c = own->color;
    color = QRGBA(c.red, c.green, c.blue, 255);
  }
  // A triangle without a first edge counts as hidden too. Hidden triangles are dropped unless
  // RemovedTriangles is set, and the common colour then replaces their own. Only the value 1 does
  // this; with 2 they keep their own colour here.
  if (!first || !first->Has(qel::TriMeshEdgeFlag::Kept)) {
    if (!parameters->Has(ExportFlag::RemovedTriangles)) return;
    if (parameters->removedTrianglesInOneColor == 1) {
      const qel::QRGB c = parameters->removedTriangleColor;
      color = QRGBA(c.red, c.green, c.blue, 255);
    }
  }
  // All three indices are found before anything is sent, so a triangle with a bad corner is logged
  // and left out whole while the walk goes on.
  std::int64_t index[3];
  for (int k = 0; k < 3; ++k) {
    const std::int32_t local = IndexOf(work.data.points, vertices[k]);
    // Every vertex of a loaded triangle lies in the block's points; anything else would index another's.
    if (local < 0) return qel::LogError("a triangle corner outside the block's points");
    index[k] = vertexBase + local;
  }
  callback->AddTriangleColor(index[0], index[1], index[2], color);
}

bool QtrmToQgeExporterMeshDetail::PostExecute() { return callback->CloseLayer(); }

// ---- The removed points

QtrmToQgeExporterRemovedPoints::QtrmToQgeExporterRemovedPoints(qpcd::SelectionFlagChecker& checker,
                                                               TriMeshFile& file,
                                                               const std::wstring& layerName_,
                                                               const QtrmToQgeExporterParameters* parameters_,
                                                               qge::ExportController_Callback* callback_,
                                                               qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Single(checker, file, progress, static_cast<std::uint8_t>(BlockPart::RemovedPoints), 0,
                              false, 0),
      parameters(parameters_),
      callback(callback_),
      layerName(layerName_) {}

bool QtrmToQgeExporterRemovedPoints::PreExecute() {
  if (!parameters || !callback) return qel::Fail("no settings or no receiver");
  identity_ = file.GetMatrix().IsIdentity();
  // The layer is opened per vertex whatever coloringMode says, because ProcessRemovedPoint sends a
  // colour with every point, even when all share one.
  callback->CreateLayerPointCloud(layerName.c_str(), qge::ColoringMode::PerVertex, kDefaultExportColor);
  return true;
}

bool QtrmToQgeExporterRemovedPoints::ProcessBlock() {
  // Filtering is possible here because no triangle refers to these points by index, and no vertex
  // base has to be kept.
  ForEachRemovedPoint(true, true, false);
  callback->Flush();
  return true;
}

void QtrmToQgeExporterRemovedPoints::ProcessRemovedPoint() {
  const TriMeshPoint& p = *currentPoint;
  // The alpha holds the point's flag byte, except with the common colour, which sets it to 255.
  QRGBA color = OwnColor(p);
  if (parameters->removedPointsInOneColor == 1) {
    const qel::QRGB c = parameters->removedPointColor;
    color = QRGBA(c.red, c.green, c.blue, 255);
  }
  callback->AddCoordColor(ExportPosition(transform, identity_, p), color);
}

bool QtrmToQgeExporterRemovedPoints::PostExecute() { return callback->CloseLayer(); }

}  // namespace qtrm
