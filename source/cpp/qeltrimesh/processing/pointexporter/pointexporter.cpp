/*
 * Writes the mesh's points, its removed points or both to each requested output, with one block
 * walk per output. Execute first refuses a transform that would overflow, ExportBlock chooses
 * between writing directly and going through a temporary point file, and WriteOutput opens the
 * saver, prepares the checker and runs the walk. Every point ends in SavePoint. The saver, the
 * checker and saveFailed are shared by all outputs, so they are set afresh for each one and
 * outputs must run one after another.
 */
#include "qeltrimesh/processing/pointexporter/pointexporter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/processing/qpcdmaker/temporaryfile.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"

namespace qtrm {
namespace {

/// The most points a POI or LAS file may count.
constexpr std::uint64_t kLargestPointCount = 2'147'483'647;
/// The stage message sent when an output passed that count.
constexpr std::uint64_t kTooManyPointsStage = 0x4000000;

}  // namespace

PointExporter::PointExporter(bool exportPoints, bool exportRemovedPoints, TriMeshFile& file,
                             qel::RangeStackCallback& progress, const qpcd::ExportParameters& parameters,
                             bool withTriangles)
    : TriMeshEachBlock_Single(checker, file, progress,
                              withTriangles ? kAllParts : BlockPart::Points | BlockPart::RemovedPoints, 0,
                              false, 1),
      parameters(parameters),
      exportPoints(exportPoints),
      exportRemovedPoints(exportRemovedPoints) {}

std::wstring PointExporter::TemporaryPointFilePath(const std::wstring& output) {
  const std::wstring title = qel::GetFileTitle(output);
  return qel::FreePathBeside(output, title + L".qpoi", title + L"_", L".qpoi");
}

bool PointExporter::Execute() {
  progress.SetStage(0);
  if (!TransformCarriesPoints()) return false;
  const std::size_t n = parameters.outputs.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Outputs share the range equally: of four, the third starts at 0.5 and covers 0.25. The first
    // failure ends the loop, and the files finished before it stay.
    qel::ScopedProgressRange share(progress, static_cast<double>(i) / static_cast<double>(n),
                                   1.0 / static_cast<double>(n));
    if (!ExportBlock(parameters.outputs[i])) return qel::Fail(qel::Site{58});
  }
  // Each output's walk ends its share; without outputs the whole is done at once.
  if (n == 0) progress.ReportStageDone();
  return true;
}

void PointExporter::PrepareSaver() {
  saver.userStruct = file.GetUserStruct();
  // The saver is given the address of fields_, not a record: SavePoint exchanges the record for
  // each point. Files whose records have no bytes pass a null reference instead.
  fields_.description = &file.GetUserStruct();
  fields_.record = nullptr;
  saver.fieldsRef = file.GetUserStruct().recordBytes > 0 ? &fields_ : nullptr;
  saver.textColumns = parameters.dataTypes;
  saver.textColumns.Build();
  saver.txtReaderSettings = parameters.txtReader;
  saver.lasProperties = parameters.lasProperties;
  saver.matrix = StoredToOutput();
  saver.applyMatrix = !saver.matrix.IsIdentity();
  saver.progress = &progress;
  saver.transformFunction = parameters.transformFunction;
  // The host's function moves each point where it likes: its range is known only point by point.
  saver.expectedRange = parameters.transformFunction ? qpcd::ExpectedRange{} : OutputRange(saver.matrix);
}

qpcd::ExpectedRange PointExporter::OutputRange(const qel::Matrix4d& m) const {
  const qpcd::Box3dRange r = file.GetXYZRange();
  qpcd::ExpectedRange range{};
  // Written as a negation so that NaN bounds are caught along with an inverted, empty range; both
  // return the default range.
  if (!(r.min.x <= r.max.x && r.min.y <= r.max.y && r.min.z <= r.max.z)) return range;
  // The matrix is affine: the points' images lie in the box of the images of their box's corners.
  for (int corner = 0; corner < 8; ++corner) {
    // Bits 0, 1 and 2 of the corner number choose the maximum for x, y and z. Corner 5 is thus the
    // largest x, the smallest y and the largest z. All eight are needed, since a rotation can
    // carry any of them to the outside.
    qel::TPoint3d<double> p{(corner & 1) != 0 ? r.max.x : r.min.x, (corner & 2) != 0 ? r.max.y : r.min.y,
                            (corner & 4) != 0 ? r.max.z : r.min.z};
    m.TransformPoint(p);
    range[0].Update(p.x);
    range[1].Update(p.y);
    range[2].Update(p.z);
  }
  return range;
}

qel::Matrix4d PointExporter::StoredToOutput() const {
  // The export transform first, then back from the file's stored frame.
  qel::Matrix4d inverse = file.GetMatrix();
  inverse.Invert();
  qel::Matrix4d m = parameters.transformMatrix;
  m.Multiply(inverse);
  return m;
}

bool PointExporter::TransformCarriesPoints() const {
  // The host's function replaces the matrices and answers for its own points.
  if (parameters.transformFunction) return true;
  const qel::Matrix4d m = StoredToOutput();
  if (!m.IsFinite()) return qel::Fail("the export transform is not finite");
  const qpcd::Box3dRange r = file.GetXYZRange();
  // Without a valid range there are no points to overflow, so any finite matrix is accepted.
  if (!(r.min.x <= r.max.x && r.min.y <= r.max.y && r.min.z <= r.max.z)) return true;
  const auto largest = [](double a, double b) { return std::max(std::fabs(a), std::fabs(b)); };
  // The largest magnitude on each axis stands for both ends: x from -300 to 50 gives 300.
  const qel::TPoint3d<double> extent{largest(r.min.x, r.max.x), largest(r.min.y, r.max.y),
                                     largest(r.min.z, r.max.z)};
  if (!m.CarriesFinitely(extent))
    return qel::Fail("the export transform carries the points beyond every number");
  return true;
}

bool PointExporter::ExportBlock(const qpcd::ExportOutput& output) {
  const std::wstring& path = output.fileName;
  // Writing over either file would destroy data that belongs to the mesh being read.
  if (qel::IsSameFile(path, file.GetFileName()) || qel::IsSameFile(path, file.Companion().GetFileName()))
    return qel::Fail("the output is the mesh file or its overview file");
  PrepareSaver();
  const qpcd::PointFileFormat format = qpcd::GetPointFileFormat(path);
  if (format == qpcd::FormatNone) return qel::Fail(qel::Site{130});
  if (format != qpcd::FormatQpcd) return WriteOutput(output, path);

  // The block file is made from a point file, which goes whatever happens.
  const std::wstring points = TemporaryPointFilePath(path);
  // The guard lives until the function returns, so the point file is still there while
  // MakeQpcdFileFromPointFile reads it, and it also covers a failed write.
  qpcd::TemporaryFileGuard removed(points);
  {
    // The inner block ends this range before the second half opens; otherwise the second would be
    // nested in the first.
    qel::ScopedProgressRange firstHalf(progress, 0.0, 0.5);
    if (!WriteOutput(output, points)) return false;
  }
  qel::ScopedProgressRange secondHalf(progress, 0.5, 0.5);
  if (!qpcd::MakeQpcdFileFromPointFile(points, path, progress)) return qel::Fail(qel::Site{199});
  return true;
}

// Its lines are the output's, under the name that hosts look the output's failures up by.
bool PointExporter::WriteOutput(const qpcd::ExportOutput& output, const std::wstring& path) {
  constexpr std::string_view kOutput = "qtrm::PointExporter::ExportBlock";
  if (!saver.MakeFile(path)) return qel::Fail(qel::Site{147, kOutput});
  if (!saver.IsMade()) return qel::Fail(qel::Site{152, kOutput});
  // The assignment through the base type replaces only the selection part. Qualifier, flag set and
  // saveFailed are reset separately, so that nothing carries over from the output before.
  static_cast<qpcd::Selection&>(checker) = output.selection;
  checker.qualifier = qpcd::AllActiveQualifier;
  checker.ClearFlagSet();
  saveFailed = false;

  if (!PreExportBlock()) return qel::Fail(qel::Site{162, kOutput});
  if (!ExecuteSelectedBlocks()) return qel::Fail(qel::Site{167, kOutput});
  if (!PostExportBlock()) return qel::Fail(qel::Site{172, kOutput});
  const std::int32_t format = saver.format;
  // The number of points is known only after the walk, as the selection decides it. Exactly
  // 2147483647 points still pass; one more and the output is rejected. The writer is released
  // before the deletion so that it no longer holds the file.
  if ((format == qpcd::FormatPoi || format == qpcd::FormatLas) && saver.IsMade() && saver.GetWriter() &&
      saver.GetWriter()->GetSavedCount() > kLargestPointCount) {
    saver.ReleaseWriter();
    qel::platform::DeleteFile(path);
    progress.SendStage(kTooManyPointsStage);
    return qel::Fail(qel::Site{183, kOutput});
  }
  if (!saver.CloseFile()) return qel::Fail(qel::Site{188, kOutput});
  return true;
}

bool PointExporter::ProcessBlock() {
  if (exportPoints) ForEachPoint(true, true, true);
  // Once a point has failed, the removed points are not tried; the failure then becomes the
  // block's result.
  if (exportRemovedPoints && !saveFailed) ForEachRemovedPoint(true, true, true);
  if (saveFailed) return qel::Fail("a point could not be written");
  return true;
}

namespace {

// The coordinates stay in the stored frame here; the saver has the matrix from PrepareSaver to
// move them.
qpcd::ColoredPoint ToColoredPoint(const TriMeshPoint& record) {
  qpcd::ColoredPoint p;
  p.SetColor(record.color.red, record.color.green, record.color.blue);
  p.flags = record.flags;
  p.x = record.x;
  p.y = record.y;
  p.z = record.z;
  return p;
}

}  // namespace

void PointExporter::ProcessPoint() {
  // Points that stitching added at the block border are not the user's.
  if (qpcd::HasFlag(currentPoint->flags, qpcd::PointFlag::Mark)) return;
  SavePoint(ToColoredPoint(*currentPoint), currentUserData);
}

// Removed points are written without the Mark test that ProcessPoint makes.
void PointExporter::ProcessRemovedPoint() { SavePoint(ToColoredPoint(*currentPoint), currentUserData); }

// The record must be in place before SaveNextPoint, because the saver reaches the fields through
// fields_. The point hooks return nothing, so a failure is passed on by flags: stopItems and
// stopWalk end the loops, and saveFailed makes ProcessBlock return false.
void PointExporter::SavePoint(const qpcd::ColoredPoint& point, const unsigned char* fields) {
  fields_.record = fields;
  if (saver.SaveNextPoint(point)) return;
  saveFailed = true;
  stopItems = true;
  stopWalk = true;
}

}  // namespace qtrm
