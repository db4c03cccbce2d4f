// The downhill walks: regions before and after depression merging, the walk counts that become route
// weights, the labels of points no walk reached, and the upstream links that the route search follows.

#include <algorithm>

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
    if (!Continue(i, n)) return qel::Fail("Cancel");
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

// Every enabled triangle sends one walk from its first vertex to the end of the descent; a point's weight
// is the number of walks that reach it after their start. The walks are not followed one by one: the walk
// starts of each point are counted and the counts handed down the `lower` links, upstream points first, so
// each point is visited once. Walks whose descent runs into a cycle of links are still followed one by one,
// as the walk's own revisit test decides where they end.
void WfrRecognizer::AddWalkCounts() {
  const std::vector<std::uint32_t> starts = CountWalkStarts();
  for (std::size_t p = 0; p < points.size(); ++p)
    if (points[p].edge) ChooseLower(static_cast<std::int32_t>(p));
  const std::vector<std::int32_t> ends = FindDescentEnds();
  const std::vector<std::uint64_t> passing = PassWalksDownhill(starts, ends);
  ApplyWalkCounts(starts, ends, passing);
  WalkCyclesOneByOne(ends);
}

std::vector<std::uint32_t> WfrRecognizer::CountWalkStarts() const {
  std::vector<std::uint32_t> starts(points.size(), 0);
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    if (!IsEnabled(first)) continue;
    const std::int32_t p = FindPoint(first);
    if (p != kNone) ++starts[p];
  }
  return starts;
}

std::vector<std::int32_t> WfrRecognizer::FindDescentEnds() const {
  const std::size_t count = points.size();
  std::vector<std::int32_t> end(count, kDescentUnknown);
  std::vector<std::int32_t> path;
  for (std::size_t s = 0; s < count; ++s) {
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
  return end;
}

std::vector<std::uint64_t> WfrRecognizer::PassWalksDownhill(const std::vector<std::uint32_t>& starts,
                                                            const std::vector<std::int32_t>& ends) const {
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
  std::vector<std::uint64_t> passing(count, 0);
  while (!ready.empty()) {
    const std::int32_t p = ready.back();
    ready.pop_back();
    if (!flows(p)) continue;
    const std::int32_t q = points[p].lower;
    passing[q] += passing[p] + starts[p];
    if (--pending[q] == 0) ready.push_back(q);
  }
  return passing;
}

void WfrRecognizer::ApplyWalkCounts(const std::vector<std::uint32_t>& starts,
                                    const std::vector<std::int32_t>& ends,
                                    const std::vector<std::uint64_t>& passing) {
  for (std::size_t p = 0; p < points.size(); ++p) {
    if (!points[p].edge || ends[p] == kDescentCycle) continue;
    points[p].weight += static_cast<std::uint32_t>(passing[p]);
    const bool walked = passing[p] > 0 || (starts[p] > 0 && static_cast<std::int32_t>(p) != ends[p]);
    if (walked && ends[p] >= 0 && !StopsWalk(static_cast<std::int32_t>(p))) {
      points[p].region = ends[p];
      if (passing[p] > 0 && static_cast<std::int32_t>(p) == ends[p])
        endPoints.insert(static_cast<std::int32_t>(p));
    }
  }
}

void WfrRecognizer::WalkCyclesOneByOne(const std::vector<std::int32_t>& ends) {
  std::uint32_t walkId = 0;
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    if (!IsEnabled(first)) continue;
    const std::int32_t p = FindPoint(first);
    if (p == kNone) continue;
    if (ends[p] == kDescentCycle) WalkOneByOne(walkId, first);
    ++walkId;
  }
}

bool WfrRecognizer::FindLowestSecond() {
  for (WfrPoint& p : points) {
    p.region = kNone;
    p.mark = kNoMark;
  }
  const auto n = static_cast<std::int64_t>(mesh->mesh.TriangleCount());
  for (std::int64_t i = 0; i < n; i += kReportEvery)
    if (!Continue(i, n)) return qel::Fail("Cancel");
  AddWalkCounts();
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
      if (!Continue(i, n)) return qel::Fail("Cancel");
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
    if (!Continue(static_cast<std::int64_t>(p), static_cast<std::int64_t>(count))) return qel::Fail("Cancel");
  }
  return true;
}

}  // namespace qtrm
