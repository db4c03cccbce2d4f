#include "qelcontours/classes/qctrfilemaker.h"

#include <cfloat>
#include <cmath>
#include <ctime>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qelpcllib/service/contours/contourlevels.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"

namespace qpcd {

bool QctrFileMaker::Initialize(const std::wstring& path, const qpcd::FilterParameters& parameters,
                               const std::vector<double>& levels, qel::RangeStackCallback* progress) {
  // The routes of an earlier file go first, with their temporary file, so that its name counts as free.
  routes_.Clear();
  started_ = false;
  if (qel::platform::IsDirectory(path)) return qel::Fail("the contour file's path names a folder");
  // The file is finished by a later call, perhaps after the host changed its current folder: it goes where
  // the name pointed when the host gave it.
  path_ = qel::platform::AbsolutePath(path);
  if (!levels.empty() && !qpcd::LevelsToArray(levels, levels_)) return qel::Fail("Cannot copy the levels");
  startTime_ = static_cast<std::int64_t>(std::time(nullptr));
  // Beside the target, so that a bare file name does not put it in the root folder, and under a name that
  // no file has: a file found there may be someone's data.
  const std::wstring title = qel::GetFileTitle(path_);
  const std::wstring temporary = qel::FreePathBeside(path_, title + L"_temp.tmp", title + L"_temp_", L".tmp");
  const qel::TMinMax2d<double> noRange{{DBL_MAX, DBL_MAX}, {-DBL_MAX, -DBL_MAX}};
  // The record lasts for this call only: the collection keeps none, and the routes are never filtered here.
  if (!routes_.Initialize(temporary, parameters, &levels_, nullptr, true, noRange)) {
    routes_.Clear();
    return qel::Fail("Cannot start the route collection");
  }
  started_ = true;
  if (progress) progress->ReportStageDone();
  return true;
}

bool QctrFileMaker::AddRoute(const std::vector<qel::TPoint2d<double>>& points, std::uint32_t level,
                             bool closed) {
  if (!started_) return qel::Fail("no contour file is being made: it was not started, or it was finished");
  if (points.empty()) return true;
  // The writer files each route under its level's height.
  if (level >= static_cast<std::uint64_t>(levels_.GetCount())) return qel::Fail("No such level");
  std::vector<qel::TPoint3d<double>> route;
  route.reserve(points.size());
  for (const auto& p : points) route.push_back({p.x, p.y, 0.0});
  if (!routes_.AddRoute(route, level, closed, {qpcd::RouteBlockRun{}}))
    return qel::Fail("Cannot store a route");
  return true;
}

std::uint8_t QctrFileMaker::CalculateContourDistancePair(const qel::Array<double>& levels) {
  const std::int64_t count = levels.GetCount();
  if (count < 1) {
    qel::LogError(qel::Site{80});
    return kNoScale;
  }
  if (count == 1) return 2;
  double smallest = DBL_MAX;
  for (std::int64_t i = 1; i < count; ++i)
    smallest = std::min(smallest, std::fabs(levels[i] - levels[i - 1]));
  for (std::uint8_t k = 0; k <= qpcd::kMaxScaleIndex; ++k)
    if (std::fabs(smallest - qpcd::MinorInterval(k)) <= 1e-9) return k;
  return kNoScale;
}

bool QctrFileMaker::Finalize(qel::RangeStackCallback* progress) {
  const std::uint8_t scale = CalculateContourDistancePair(levels_);
  if (scale == kNoScale) {
    Discard();
    return qel::Fail(qel::Site{56});
  }
  // A single level that is no whole number is neither a minor nor an index contour of scale 2, so nothing
  // would draw, cross or export it; marking every level an index contour shows it.
  const bool singleOddLevel = levels_.GetCount() == 1 && levels_[0] != std::floor(levels_[0]);
  if (!started_) return qel::Fail("no contour file is being made: it was not started, or it was finished");
  if (routes_.CountValidPoints() == 0) {
    Discard();
    return qel::Fail("no route with points was added: a contour file needs one");
  }
  qpcd::QctrFile file;
  // The writer logs the step that failed.
  const bool made = file.Make(path_, routes_, scale, singleOddLevel ? 1 : 0, startTime_, progress);
  file.Close();
  Discard();
  return made;
}

void QctrFileMaker::Discard() {
  routes_.Clear();
  started_ = false;
}

}  // namespace qpcd
