// The maker's first pass: the XY range of every input, from its header where the reader has a trustworthy
// one, else from all its points; and the inputs' merged field layout.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "qellibrary/log/log.h"
#include "qelpcllib/processing/qpcdmaker/passes.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"

namespace qpcd {

namespace {

qel::TMinMax2d<double> EmptyXyRange() { return {{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}}; }

void Widen(qel::TMinMax2d<double>& r, const qel::TMinMax2d<double>& by) {
  r.min = {std::min(r.min.x, by.min.x), std::min(r.min.y, by.min.y)};
  r.max = {std::max(r.max.x, by.max.x), std::max(r.max.y, by.max.y)};
}

/// The matrix that carries a point read into the file: the transform matrix, then the view matrix.
qel::Matrix4d ReadToStored(const MakerParameters& p) {
  qel::Matrix4d m = p.transformMatrix;
  m.Multiply(p.viewMatrix);
  return m;
}

/// The plan coordinate beyond which a double no longer holds the 0.001 at which a mesh tells two points
/// apart: its last bit is worth 2^-10 below 2^42 (4.4e12).
const double kLargestPlanCoordinate = std::ldexp(1.0, 42);
/// Points of a mesh closer than this in the plan are one point.
constexpr double kPointsApart = 0.001;

bool HasPoints(const qel::TMinMax2d<double>& r) { return r.min.x <= r.max.x && r.min.y <= r.max.y; }

}  // namespace

bool CheckPlanCoordinates(const qel::TMinMax2d<double>& range) {
  if (!HasPoints(range)) return true;
  const double largest = std::max(
      {std::fabs(range.min.x), std::fabs(range.max.x), std::fabs(range.min.y), std::fabs(range.max.y)});
  if (largest <= kLargestPlanCoordinate) return true;
  return qel::Fail(
      fmt::format("the points reach {:.6g} in the plan, beyond the {:.6g} within which a mesh holds "
                  "their positions to {}",
                  largest, kLargestPlanCoordinate, kPointsApart));
}

bool CheckMakerMatrices(const MakerParameters& parameters) {
  // The view matrix is the file's own, stored and inverted whatever moves the points.
  if (!parameters.transformMatrix.IsFinite() || !parameters.viewMatrix.IsFinite())
    return qel::Fail("a matrix of the make is not finite");
  if (!parameters.transformFunction && !ReadToStored(parameters).KeepsPlan())
    return qel::Fail("the matrices of the make lay every point on one line of the plan");
  return true;
}

void QpcdMaker::ConfigureLoader(DataLoader& loader) const {
  const MakerParameters& p = Parameters();
  loader.matrix = ReadToStored(p);
  loader.applyMatrix = !loader.matrix.IsIdentity();
  loader.txtReaderSettings = p.txtReader;
  loader.activePointQualifier = p.activePointQualifier;
  loader.addFileIndexField = p.loadRangeOnOpen != 0;
  loader.transformFunction = p.transformFunction;
  loader.llToXyFunction = p.llToXyFunction;
  loader.textColumns = p.dataTypes;
}

bool QpcdMaker::GetRangeFromInputFile(qel::TMinMax2d<double>& range, DataLoader& loader, bool& cancelled,
                                      std::int64_t* delivered) {
  cancelled = false;
  if (!loader.IsOpen()) {
    Progress().SendStage(static_cast<std::uint64_t>(MakerMessage::NoInput));
    return qel::Fail(qel::Site{95});
  }
  const std::int64_t total = static_cast<std::int64_t>(loader.GetPointCount());
  range = EmptyXyRange();
  std::int64_t k = 0;
  ColoredPoint point;
  while (loader.IsOpen() && !loader.IsEof()) {
    if (!loader.LoadNextPoint(point)) continue;
    Widen(range, {{point.x, point.y}, {point.x, point.y}});
    if (total > 1 && k % kReportEvery == 0 && !Progress().Report(k / kReportEvery, total / kReportEvery)) {
      cancelled = true;
      return qel::Fail(qel::Site{120}, "Cancel");
    }
    ++k;
  }
  if (delivered) *delivered = k;
  return k != 0;
}

MakerResult QpcdMaker::LoadRange(qel::TMinMax2d<double>& range) {
  DataLoader loader;
  ConfigureLoader(loader);
  const bool transformed = loader.transformFunction != nullptr || loader.applyMatrix;
  range = EmptyXyRange();
  qel::TMinMax2d<double> readRange = EmptyXyRange();
  const std::size_t n = inputFiles.size();
  std::vector<qel::UserStruct> layouts(n);
  rangeCounts_.assign(n, -1);
  qel::RangeStackCallback& progress = Progress();
  progress.SetStage(static_cast<std::uint64_t>(MakerStage::Range));
  progress.Report(0, static_cast<std::int64_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    if (!loader.OpenFile(inputFiles[i], kCoordinates)) continue;
    qel::TMinMax2d<double> fileRange = EmptyXyRange();
    bool counted = false;
    {
      qel::ScopedProgressRange share(progress, qel::EqualShare(i, n));
      progress.id = static_cast<std::int64_t>(i);
      counted = !transformed && loader.GetReader() && loader.GetReader()->GetRangeFromHeader(fileRange);
      if (!counted) {
        bool cancelled = false;
        counted = GetRangeFromInputFile(fileRange, loader, cancelled, &rangeCounts_[i]);
        if (cancelled) {
          loader.CloseFile();
          progress.id = -1;
          return MakerResult::Stopped;
        }
      }
    }
    if (counted) {
      Widen(range, fileRange);
      Widen(readRange, loader.readRange);
      layouts[i] = loader.userStruct;
    }
    loader.CloseFile();
  }
  progress.id = -1;
  if (!CheckPlanCoordinates(range)) return MakerResult::Failed;
  // Points that span a plan as read and, through the matrices, a strip narrower than a mesh tells points
  // apart: every triangle over them would be degenerate.
  if (loader.applyMatrix && !loader.transformFunction && HasPoints(range)) {
    const double w = range.max.x - range.min.x, h = range.max.y - range.min.y;
    const double rw = readRange.max.x - readRange.min.x, rh = readRange.max.y - readRange.min.y;
    if (std::min(w, h) < kPointsApart && std::min(rw, rh) >= kPointsApart)
      return Report(
          MakerResult::Failed,
          fmt::format("the matrices of the make lay the points, {:.6g} x {:.6g} in the plan as read, within "
                      "{:.3g} x {:.3g}, less than the {} at which a mesh tells points apart",
                      rw, rh, w, h, kPointsApart));
  }
  WidenDegenerateAxis(range.min.x, range.max.x);
  WidenDegenerateAxis(range.min.y, range.max.y);
  userStruct_.MergeFieldsFrom(std::span<const qel::UserStruct>(layouts.data(), layouts.size()));
  userStruct_.ResetRanges();
  return MakerResult::Made;
}

}  // namespace qpcd
