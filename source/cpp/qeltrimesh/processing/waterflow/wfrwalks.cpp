// The downhill walks: regions before and after depression merging, the walk counts that become route
// weights, the labels of points no walk reached, and the upstream links that the route search follows.

#include <algorithm>
#include <cmath>
#include <limits>

#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizer.h"

namespace qtrm {
namespace {

/// Where a descent ends, besides the index of a sink: not yet known, nowhere (a point without the enabled
/// bit), in a cycle of links; and a point on the descent being followed.
constexpr std::int32_t kDescentUnknown = -2, kDescentDead = -3, kDescentCycle = -4, kDescentOnPath = -5;

}  // namespace

bool WfrRecognizer::FindLowestFirst() {
  const auto n = static_cast<std::int64_t>(mesh->mesh.TriangleCount());
  std::uint32_t walkId = 0;
  std::int64_t i = 0;
  std::vector<std::int32_t> walked;
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    const std::int32_t start = IsEnabled(first) ? FindPoint(first) : kNone;
    if (start != kNone) {
      walked.assign(1, start);
      std::int32_t region = kNone;
      FollowLowest(walkId++, first, [&](std::int32_t q, std::int32_t, bool atEnd) {
        if (!points[q].edge->Has(qel::TriMeshEdgeFlag::Kept)) return true;
        walked.push_back(q);
        if (points[q].region != kNone) {
          region = points[q].region;
          return false;
        }
        if (atEnd) {
          region = q;
          return false;
        }
        return true;
      });
      if (region != kNone)
        for (std::int32_t p : walked) points[p].region = region;
    }
    if (!Continue(i, n)) return qel::Fail(qel::Site{596}, "Cancel");
    ++i;
  }
  return true;
}

void WfrRecognizer::WalkOneByOne(std::uint32_t walkId, qel::TriMeshEdge* first) {
  std::vector<std::int32_t> walked{FindPoint(first)};
  std::int32_t region = kNone;
  FollowLowest(walkId, first, [&](std::int32_t q, std::int32_t, bool atEnd) {
    if (!points[q].edge->Has(qel::TriMeshEdgeFlag::Kept)) return true;
    ++points[q].weight;
    walked.push_back(q);
    if (atEnd) {
      region = q;
      return false;
    }
    return true;
  });
  if (region == kNone) return;
  for (std::int32_t p : walked) points[p].region = region;
  endPoints.insert(VertexIndex(points[region].edge));
}

/// The walk's reports are those of a loop over the block's n triangles, (0, n), (1000, n), ..., but the walk
/// is done in passes over the triangles and the points. Each element of a pass is one unit of work, and a
/// report goes out once the work done reaches its share of the whole, so that the bar moves with the walk
/// and a cancel answered at any report stops it there.
class WfrRecognizer::WalkProgress {
 public:
  WalkProgress(qel::RangeStackCallback* progress, std::int64_t triangles, std::int64_t units)
      : progress_(progress),
        triangles_(triangles),
        units_(std::max<std::int64_t>(units, 1)),
        dueAt_(progress && triangles > 0 ? 0 : kNever) {}

  /// Sends the first report.
  bool Start() { return Advance(0); }
  /// Counts `units` of work done and sends the reports that it reaches. False once the host has cancelled.
  bool Advance(std::int64_t units = 1) {
    done_ += units;
    return done_ < dueAt_ || SendDue();
  }
  /// Sends the reports that the passes did not reach, where they did less work than they were given.
  bool Finish() { return Advance(units_ - std::min(done_, units_)); }

 private:
  static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
  static constexpr std::int64_t kCancelled = std::numeric_limits<std::int64_t>::min();

  bool SendDue() {
    if (dueAt_ == kCancelled) return false;
    while (dueAt_ != kNever && done_ >= dueAt_) {
      if (!progress_->Report(next_, triangles_)) {
        dueAt_ = kCancelled;
        return false;
      }
      next_ += kReportEvery;
      dueAt_ =
          next_ < triangles_
              ? static_cast<std::int64_t>(std::ceil(static_cast<double>(next_) * static_cast<double>(units_) /
                                                    static_cast<double>(triangles_)))
              : kNever;
    }
    return true;
  }

  qel::RangeStackCallback* progress_;
  const std::int64_t triangles_;
  const std::int64_t units_;
  std::int64_t done_ = 0;
  std::int64_t next_ = 0;  ///< The triangle count of the next report.
  std::int64_t dueAt_;     ///< The work done at which it is due.
};

// Every enabled triangle sends one walk from its first vertex to the end of the descent; a point's weight
// is the number of walks that reach it after their start. The walks are not followed one by one: the walk
// starts of each point are counted and the counts handed down the `lower` links, upstream points first, so
// each point is visited once. Walks whose descent runs into a cycle of links are still followed one by one,
// as the walk's own revisit test decides where they end.
bool WfrRecognizer::AddWalkCounts() {
  const auto triangles = static_cast<std::int64_t>(mesh->mesh.TriangleCount());
  const auto count = static_cast<std::int64_t>(points.size());
  // Two passes over the triangles and four over the points.
  WalkProgress pace(progress, triangles, 2 * triangles + 4 * count);
  std::vector<std::uint32_t> starts;
  std::vector<std::int32_t> ends;
  std::vector<std::uint64_t> passing;
  return pace.Start() && CountWalkStarts(pace, starts) && ChooseLowers(pace) && FindDescentEnds(pace, ends) &&
         PassWalksDownhill(starts, ends, pace, passing) && ApplyWalkCounts(starts, ends, passing, pace) &&
         WalkCyclesOneByOne(ends, pace) && pace.Finish();
}

bool WfrRecognizer::CountWalkStarts(WalkProgress& pace, std::vector<std::uint32_t>& starts) const {
  starts.assign(points.size(), 0);
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    if (IsEnabled(first)) {
      const std::int32_t p = FindPoint(first);
      if (p != kNone) ++starts[p];
    }
    if (!pace.Advance()) return false;
  }
  return true;
}

bool WfrRecognizer::ChooseLowers(WalkProgress& pace) {
  for (std::size_t p = 0; p < points.size(); ++p) {
    if (points[p].edge) ChooseLower(static_cast<std::int32_t>(p));
    if (!pace.Advance()) return false;
  }
  return true;
}

bool WfrRecognizer::FindDescentEnds(WalkProgress& pace, std::vector<std::int32_t>& end) const {
  const std::size_t count = points.size();
  end.assign(count, kDescentUnknown);
  std::vector<std::int32_t> path;
  for (std::size_t s = 0; s < count; ++s) {
    if (!pace.Advance()) return false;
    if (!points[s].edge || end[s] != kDescentUnknown) continue;
    path.clear();
    std::int32_t p = static_cast<std::int32_t>(s);
    std::int32_t result;
    for (;;) {
      if (end[p] >= 0 || end[p] == kDescentDead || end[p] == kDescentCycle) {
        result = end[p];
        break;
      }
      if (end[p] == kDescentOnPath) {
        result = kDescentCycle;
        break;
      }
      if (StopsWalk(p)) {
        result = kDescentDead;
        end[p] = kDescentDead;
        break;
      }
      const std::int32_t next = points[p].lower;
      if (next == kNone) {
        result = p;
        end[p] = p;
        break;
      }
      end[p] = kDescentOnPath;
      path.push_back(p);
      if (StopsWalk(next)) {
        result = kDescentDead;
        break;
      }
      p = next;
    }
    for (std::int32_t q : path) end[q] = result;
  }
  return true;
}

bool WfrRecognizer::PassWalksDownhill(const std::vector<std::uint32_t>& starts,
                                      const std::vector<std::int32_t>& ends, WalkProgress& pace,
                                      std::vector<std::uint64_t>& passing) const {
  const std::size_t count = points.size();
  std::vector<std::uint32_t> pending(count, 0);
  const auto flows = [&](std::int32_t p) {
    return points[p].edge && !StopsWalk(p) && ends[p] != kDescentCycle && points[p].lower != kNone &&
           !StopsWalk(points[p].lower);
  };
  for (std::size_t p = 0; p < count; ++p)
    if (flows(static_cast<std::int32_t>(p))) ++pending[points[p].lower];
  std::vector<std::int32_t> ready;
  for (std::size_t p = 0; p < count; ++p)
    if (points[p].edge && ends[p] != kDescentCycle && pending[p] == 0)
      ready.push_back(static_cast<std::int32_t>(p));
  passing.assign(count, 0);
  std::int64_t handed = 0;  // every point is handed on at most once
  while (!ready.empty()) {
    const std::int32_t p = ready.back();
    ready.pop_back();
    ++handed;
    if (!pace.Advance()) return false;
    if (!flows(p)) continue;
    const std::int32_t q = points[p].lower;
    passing[q] += passing[p] + starts[p];
    if (--pending[q] == 0) ready.push_back(q);
  }
  return pace.Advance(static_cast<std::int64_t>(count) - handed);
}

bool WfrRecognizer::ApplyWalkCounts(const std::vector<std::uint32_t>& starts,
                                    const std::vector<std::int32_t>& ends,
                                    const std::vector<std::uint64_t>& passing, WalkProgress& pace) {
  for (std::size_t p = 0; p < points.size(); ++p) {
    if (!pace.Advance()) return false;
    if (!points[p].edge || ends[p] == kDescentCycle) continue;
    points[p].weight += static_cast<std::uint32_t>(passing[p]);
    const bool walked = passing[p] > 0 || (starts[p] > 0 && static_cast<std::int32_t>(p) != ends[p]);
    if (walked && ends[p] >= 0 && !StopsWalk(static_cast<std::int32_t>(p))) {
      points[p].region = ends[p];
      if (passing[p] > 0 && static_cast<std::int32_t>(p) == ends[p])
        endPoints.insert(static_cast<std::int32_t>(p));
    }
  }
  return true;
}

bool WfrRecognizer::WalkCyclesOneByOne(const std::vector<std::int32_t>& ends, WalkProgress& pace) {
  std::uint32_t walkId = 0;
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    if (!pace.Advance()) return false;
    if (!IsEnabled(first)) continue;
    const std::int32_t p = FindPoint(first);
    if (p == kNone) continue;
    if (ends[p] == kDescentCycle) WalkOneByOne(walkId, first);
    ++walkId;
  }
  return true;
}

bool WfrRecognizer::FindLowestSecond() {
  for (WfrPoint& p : points) {
    p.region = kNone;
    p.mark = kNoMark;
  }
  if (!AddWalkCounts()) return qel::Fail(qel::Site{1689}, "Cancel");
  return true;
}

bool WfrRecognizer::FillNeighbourLowest() {
  const auto n = static_cast<std::int64_t>(mesh->mesh.TriangleCount());
  for (int pass = 0;; ++pass) {
    std::int64_t unresolved = 0;
    std::int64_t i = 0;
    for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
      if (IsEnabled(first)) {
        const std::int32_t a = FindPoint(first), b = FindPoint(first->next), c = FindPoint(first->next->next);
        if (a != kNone && b != kNone && c != kNone) {
          std::int32_t& ra = points[a].region;
          std::int32_t& rb = points[b].region;
          std::int32_t& rc = points[c].region;
          if (ra != kNone) {
            if (rb == kNone) rb = ra;
            if (rc == kNone) rc = ra;
          } else if (rb != kNone) {
            ra = rb;
            if (rc == kNone) rc = rb;
          } else if (rc != kNone) {
            ra = rc;
            rb = rc;
          } else {
            ++unresolved;
          }
        }
      }
      if (!Continue(i, n)) return qel::Fail(qel::Site{1788}, "Cancel");
      ++i;
    }
    if (pass >= 5 || unresolved == 0) break;
  }
  return true;
}

bool WfrRecognizer::MakeUppersFromLowers() {
  const auto count = static_cast<std::size_t>(PointCount());
  upperStart_.assign(count + 1, 0);
  for (std::size_t p = 0; p < count; ++p) {
    if (!points[p].edge) continue;
    for (std::int32_t l : LowerNeighbours(static_cast<std::int32_t>(p)))
      if (HasPoint(l)) ++upperStart_[l + 1];
  }
  for (std::size_t p = 0; p < count; ++p) upperStart_[p + 1] += upperStart_[p];
  uppers_.assign(static_cast<std::size_t>(upperStart_[count]), 0);
  std::vector<std::int32_t> fill(upperStart_.begin(), upperStart_.end() - 1);
  for (std::size_t p = 0; p < count; ++p) {
    if (!points[p].edge) continue;
    points[p].mark = 0;
    for (std::int32_t l : LowerNeighbours(static_cast<std::int32_t>(p)))
      if (HasPoint(l)) uppers_[fill[l]++] = static_cast<std::int32_t>(p);
    if (!Continue(static_cast<std::int64_t>(p), static_cast<std::int64_t>(count)))
      return qel::Fail(qel::Site{2039}, "Cancel");
  }
  return true;
}

}  // namespace qtrm
