// The maker's first pass: the XY range of every input, from its header where the reader has a trustworthy
// one, else from all its points; and the inputs' merged field layout.

#include <algorithm>
#include <cfloat>
#include <cmath>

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

}  // namespace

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
      layouts[i] = loader.userStruct;
    }
    loader.CloseFile();
  }
  WidenDegenerateAxis(range.min.x, range.max.x);
  WidenDegenerateAxis(range.min.y, range.max.y);
  userStruct_.MergeFieldsFrom(std::span<const qel::UserStruct>(layouts.data(), layouts.size()));
  userStruct_.ResetRanges();
  progress.id = -1;
  return MakerResult::Made;
}

}  // namespace qpcd
