#include "qeltripolygon/service/foreach/eachpolygon.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "qellibrary/log/log.h"

namespace qtrp {
namespace {

constexpr std::uint64_t kProgressStep = 10000;
constexpr std::uint64_t kVisitBatch = 256;

qel::TPoint3d<double> Position(const TriPolygonPoint& p) { return {p.x, p.y, p.z}; }

using Range = tbb::blocked_range<std::int64_t>;

#if defined(__SANITIZE_THREAD__)
// oneTBB hands tasks between its workers with synchronisation of its own, which a thread-sanitizer build
// cannot see. Such a build runs the same body on plain threads, whose start and join it knows, so that it
// reports the races of the walk and not the scheduler's.
template <typename Body>
void ParallelFor(std::int64_t count, const Body& body) {
  const std::int64_t threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> workers;
  for (std::int64_t t = 0; t < threads; ++t)
    workers.emplace_back([&, t] { body(Range(count * t / threads, count * (t + 1) / threads)); });
  for (std::thread& worker : workers) worker.join();
}
#else
template <typename Body>
void ParallelFor(std::int64_t count, const Body& body) {
  tbb::parallel_for(Range(0, count), body);
}
#endif

}  // namespace

EachPolygon::EachPolygon(const qpcd::SelectionFlagChecker* checker, QtplFile* file, bool includeHidden,
                         std::uint8_t checkMode, qel::RangeStackCallback* progress, std::uint8_t flags)
    : checker_(checker),
      file_(file),
      includeHidden_(includeHidden),
      checkMode_(checkMode),
      progress_(progress),
      flags_(flags) {
  if (!file_) return;
  triangles_ = &file_->GetData().GetTriangles();
  points_ = &file_->GetData().GetPoints();
  triangleCount_ = triangles_->IsEmpty() ? 0 : triangles_->GetCount();
  pointCount_ = points_->IsEmpty() ? 0 : points_->GetCount();
}

bool EachPolygon::Execute() {
  if (!file_) return qel::Fail("No file to walk");
  cancelled_ = false;
  if (progress_ && !progress_->Report(0, triangleCount_)) return qel::Fail(qel::Site{59}, "Cancel");
  const bool none = SelectsNothing();
  if (HasFlag(flags_, WalkFlag::Triangles)) {
    counter_ = 0;
    if (!none) Walk(triangleCount_, triangleCount_, [this](std::int64_t i) { return TriangleStep(i); });
  }
  if (HasFlag(flags_, WalkFlag::Points)) {
    counter_ = 0;
    if (!none) Walk(pointCount_, pointCount_, [this](std::int64_t i) { return PointStep(i); });
  }
  if (IsCancelled()) return qel::Fail(qel::Site{173}, "Cancel");
  if (progress_) {
    if (progress_->total == 0) progress_->total = 1;
    const std::int64_t t = progress_->total;
    if (!progress_->Report(t, t)) return qel::Fail(qel::Site{173}, "Cancel");
  }
  if (!PostExecute()) return false;
  if (HasFlag(flags_, WalkFlag::Rewrite) && !file_->Update(false)) return qel::Fail(qel::Site{185}, "Cancel");
  return true;
}

template <typename Step>
void EachPolygon::Walk(std::int64_t count, std::int64_t total, const Step& step) {
  if (!HasFlag(flags_, WalkFlag::Parallel) || count <= 1) {
    for (std::int64_t i = 0; i < count && !IsCancelled(); ++i)
      if (step(i)) CountVisits(1, total);
    return;
  }
  // One shared counter touched per visit would make the workers queue for its cache line; each worker adds
  // its visits in batches, small enough that a cancel still stops the walk soon.
  ParallelFor(count, [&](const Range& r) {
    std::uint64_t visits = 0;
    for (std::int64_t i = r.begin(); i != r.end(); ++i) {
      if (!step(i)) continue;
      if (++visits == kVisitBatch) {
        CountVisits(visits, total);
        visits = 0;
      }
    }
    if (visits > 0) CountVisits(visits, total);
  });
}

bool EachPolygon::TriangleStep(std::int64_t i) {
  if (IsCancelled()) return false;
  TriPolygon& triangle = (*triangles_)[i];
  if (!triangle.IsVisible(includeHidden_) || !HasValidIndices(triangle, pointCount_)) return false;
  const TriPolygonPoint& p0 = (*points_)[triangle.i0];
  const TriPolygonPoint& p1 = (*points_)[triangle.i1];
  const TriPolygonPoint& p2 = (*points_)[triangle.i2];
  if (checker_) {
    const qel::TPoint3d<double> a = Position(p0), b = Position(p1), c = Position(p2);
    if (!checker_->CheckBlockBox(checkMode_, a, b, c, 0) || !checker_->CheckBlockBox(checkMode_, a, b, c, 1))
      return false;
  }
  VisitTriangle(i, triangle, p0, p1, p2);
  return true;
}

bool EachPolygon::PointStep(std::int64_t i) {
  if (IsCancelled()) return false;
  const TriPolygonPoint& point = (*points_)[i];
  if (checker_) {
    const qel::TPoint3d<double> at = Position(point);
    if (!checker_->ContainsPointXY(at, 0) || !checker_->ContainsPointXY(at, 1)) return false;
  }
  VisitPoint(i, point);
  return true;
}

void EachPolygon::CountVisits(std::uint64_t visits, std::int64_t total) {
  const std::uint64_t first = counter_.fetch_add(visits, std::memory_order_relaxed);
  if (!progress_) return;
  // Every multiple of the step among the counter values of these visits gets its report.
  for (std::uint64_t at = (first + kProgressStep - 1) / kProgressStep * kProgressStep; at < first + visits;
       at += kProgressStep) {
    // The record and the host's callback are not made for concurrent calls.
    const std::lock_guard lock(progressLock_);
    if (!progress_->Report(static_cast<std::int64_t>(at), total)) cancelled_ = true;
  }
}

bool EachPolygon::SelectsNothing() const {
  return checker_ && checkMode_ != kCheckNone && checker_->kinds[0] == qpcd::ShapeKind::None &&
         checker_->inverts[0] != 0;
}

}  // namespace qtrp
