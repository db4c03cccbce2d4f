#pragma once
// qtrp::EachPolygon: the walk under every operation that looks at or changes a tri-polygon mesh. It hands
// each triangle (and/or point) that passes the hidden test and both selection shapes to the visitor, reports
// progress every 10000 visits, stops visiting on cancel, and at the end runs the visitor's PostExecute and,
// on request, rewrites the file.
//
//   class Counter : public qtrp::EachPolygon {
//     using EachPolygon::EachPolygon;
//     void VisitTriangle(std::int64_t, qtrp::TriPolygon&, const qtrp::TriPolygonPoint&,
//                        const qtrp::TriPolygonPoint&, const qtrp::TriPolygonPoint&) override { ++count; }
//     std::atomic<std::int64_t> count{0};
//   };
//   Counter counter(&checker, &file, false, qtrp::kCheckInside, &progress, qtrp::kWalkTriangles);
//   bool ok = counter.Run();
//
// With WalkFlag::Parallel the visits run on oneTBB's workers, so VisitTriangle and VisitPoint must then be
// safe to call concurrently; PreExecute, PostExecute and the rewrite run on the calling thread. Progress
// reports reach the record one at a time, from whichever worker makes them. The file's tables must not change
// size between construction and Execute.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "qellibrary/array/array.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qeltripolygon/service/qtplfile/qtplfile.h"

namespace qtrp {

/// What a walk covers and does afterwards.
enum class WalkFlag : std::uint8_t {
  Triangles = 1,
  Points = 2,
  Parallel = 4,  ///< Otherwise sequential, in file order.
  Rewrite = 8,   ///< After a successful walk, QtplFile::Update without recomputing the constants.
};
constexpr std::uint8_t operator|(WalkFlag a, WalkFlag b) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr std::uint8_t operator|(std::uint8_t a, WalkFlag b) {
  return static_cast<std::uint8_t>(a | static_cast<std::uint8_t>(b));
}
constexpr bool HasFlag(std::uint8_t flags, WalkFlag flag) {
  return (flags & static_cast<std::uint8_t>(flag)) != 0;
}

/// The parallel queries and the triangle edits.
inline constexpr std::uint8_t kWalkParallelTriangles = WalkFlag::Triangles | WalkFlag::Parallel;
inline constexpr std::uint8_t kWalkTrianglesAndRewrite = WalkFlag::Triangles | WalkFlag::Rewrite;

/// Triangle test modes of the selection: none, touching the shape, wholly inside a polygon shape.
inline constexpr std::uint8_t kCheckNone = 0;
inline constexpr std::uint8_t kCheckTouches = 1;
inline constexpr std::uint8_t kCheckInside = 2;

class EachPolygon {
 public:
  /// Neither the checker, the file nor the progress record is owned; the checker and the record may be null
  /// (no selection test, no reports). Takes the tables' counts now.
  EachPolygon(const qpcd::SelectionFlagChecker* checker, QtplFile* file, bool includeHidden,
              std::uint8_t checkMode, qel::RangeStackCallback* progress, std::uint8_t flags);
  virtual ~EachPolygon() = default;
  EachPolygon(const EachPolygon&) = delete;
  EachPolygon& operator=(const EachPolygon&) = delete;

  /// Before Execute; false means the walk is not run.
  virtual bool PreExecute() { return true; }
  /// One accepted triangle (its index in the table) with its three points in index order.
  virtual void VisitTriangle(std::int64_t, TriPolygon&, const TriPolygonPoint&, const TriPolygonPoint&,
                             const TriPolygonPoint&) {}
  /// One accepted point.
  virtual void VisitPoint(std::int64_t, const TriPolygonPoint&) {}
  /// After a complete, uncancelled walk; false fails it.
  virtual bool PostExecute() { return true; }

  /// The walk. False, logged "Cancel", after a cancel or a failed rewrite; false, unlogged, when
  /// PostExecute answers false or there is no file.
  bool Execute();
  /// PreExecute, then Execute when it agreed.
  bool Run() { return PreExecute() && Execute(); }

  bool IsCancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 protected:
  const qpcd::SelectionFlagChecker* checker_;
  QtplFile* file_;
  bool includeHidden_;
  std::uint8_t checkMode_;
  qel::RangeStackCallback* progress_;
  qel::Array<TriPolygon>* triangles_ = nullptr;
  const qel::Array<TriPolygonPoint>* points_ = nullptr;
  std::int64_t triangleCount_ = 0;
  std::int64_t pointCount_ = 0;
  std::uint8_t flags_;

 private:
  /// One item's tests and visit; true when it was visited.
  bool TriangleStep(std::int64_t i);
  bool PointStep(std::int64_t i);
  /// Runs `step` for 0..count-1, in parallel when the flags ask for it, and counts the visits.
  template <typename Step>
  void Walk(std::int64_t count, std::int64_t total, const Step& step);
  /// Counts visits; the visit whose counter value is a multiple of 10000 is reported as (value, total).
  void CountVisits(std::uint64_t visits, std::int64_t total);
  /// An inverted empty shape 0 selects nothing, unless the walk tests no selection at all.
  bool SelectsNothing() const;

  std::atomic<bool> cancelled_{false};
  std::atomic<std::uint64_t> counter_{0};
  std::mutex progressLock_;
};

}  // namespace qtrp
