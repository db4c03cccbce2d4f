/*
 * Turns a bag of segments into polylines through a graph whose nodes live in the caller's map.
 * AddSegment fills the node map and the link map, and LinkSegmentsToPolylines then connects the
 * nodes, splits the junctions and walks what remains. Nodes refer to each other by raw pointers,
 * which works because a std::map keeps its elements in place while others are inserted or erased.
 * All segments must be entered before linking, since AddSegment overwrites a node along with its
 * neighbours and visited flag.
 */
#include "qelpcllib/service/geometry/segmentlinker.h"

#include <algorithm>
#include <vector>

#include "qellibrary/geometry/shapes.h"

namespace qtrm {

std::uint64_t SnappedPointKey(const qel::TPoint3d<double>& p) {
  return qel::HashPoint3d(p.SnapToGrid(0.0001));
}

void AddSegment(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b, SegmentNodeMap& nodes,
                SegmentLinkMap& links) {
  const std::uint64_t ka = SnappedPointKey(a);
  const std::uint64_t kb = SnappedPointKey(b);
  SegmentPointNode& na = nodes[ka];
  na = SegmentPointNode{a, {}, false, ka};
  SegmentPointNode& nb = nodes[kb];
  nb = SegmentPointNode{b, {}, false, kb};
  // If both ends snap to one key, na and nb are the same node and both links point back to it;
  // LinkNeighbours skips such links.
  links.emplace(ka, SegmentLink{&na, ka, kb});
  links.emplace(kb, SegmentLink{&nb, kb, ka});
}

namespace {

void LinkNeighbours(const SegmentLinkMap& links, SegmentNodeMap& nodes) {
  for (const auto& [key, link] : links) {
    if (link.fromKey == link.toKey) continue;
    auto to = nodes.find(link.toKey);
    if (to == nodes.end() || !link.from) continue;
    // Neighbours are keyed by point, so a segment entered twice still gives one neighbour and
    // makes no false junction.
    link.from->links[link.toKey] = &to->second;
  }
}

double DirectionFrom(const SegmentPointNode& n, const SegmentPointNode& m) {
  double a = qel::DirectionAngleDegrees(m.point.x - n.point.x, m.point.y - n.point.y);
  while (a < 0) a += 360;
  while (a >= 360) a -= 360;
  return a;
}

// Replaces every point with more than two neighbours by copies that each join two neighbours adjacent in
// direction order. Neighbours at the same angle keep their map order and are paired like the others, so
// none keeps a link to the junction that goes away.
void SplitJunctions(SegmentNodeMap& nodes) {
  // Copies take the lowest unused keys, counting up from 0. Junctions stay in the map until the
  // loop ends, so no copy can take the key of one.
  std::uint64_t nextKey = 0;
  auto freeKey = [&] {
    while (nodes.contains(nextKey)) ++nextKey;
    return nextKey++;
  };
  std::vector<std::uint64_t> junctions;
  // The loop may also reach copies inserted on the way, but these have at most two neighbours and
  // are skipped.
  for (auto& [key, n] : nodes) {
    if (n.links.size() <= 2) continue;
    std::vector<std::pair<double, SegmentPointNode*>> around;
    for (auto& [k, m] : n.links)
      if (m) around.emplace_back(DirectionFrom(n, *m), m);
    std::stable_sort(around.begin(), around.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Neighbours at 0, 90, 180 and 270 degrees give the copies (0, 90) and (180, 270). With an odd
    // number, the last copy gets one neighbour and ends a line there.
    for (std::size_t j = 0; j < around.size(); j += 2) {
      const std::uint64_t copyKey = freeKey();
      SegmentPointNode& copy = nodes[copyKey];
      copy = SegmentPointNode{n.point, {}, false, copyKey};
      for (std::size_t i = j; i < std::min(j + 2, around.size()); ++i) {
        SegmentPointNode* m = around[i].second;
        copy.links[m->key] = m;
        // The neighbour swaps the junction for the copy, so its own neighbour count stays the same
        // and it can still be split later.
        m->links.erase(n.key);
        m->links[copyKey] = &copy;
      }
    }
    junctions.push_back(key);
  }
  for (std::uint64_t key : junctions) nodes.erase(key);
}

// The start may lie in the middle of a line. Its first neighbour goes to the back of the queue and
// is followed first, appending points; its second waits at the front until that direction ends,
// and then points are prepended.
LinkedPolyline WalkFrom(SegmentPointNode& start, std::vector<SegmentPointNode*>& remembered) {
  LinkedPolyline line;
  std::deque<SegmentPointNode*> work{&start};
  bool forward = true;
  bool secondQueued = false;
  int added = 0;
  while (!work.empty()) {
    SegmentPointNode* p = nullptr;
    if (forward) {
      p = work.back();
      work.pop_back();
    } else {
      p = work.front();
      work.pop_front();
    }
    if (p->visited) continue;
    p->visited = true;
    if (forward)
      line.points.push_back(p->point);
    else
      line.points.push_front(p->point);
    int counted = 0;
    for (auto& [key, q] : p->links) {
      if (!q || q == p) continue;
      // The second point always sees the start as its neighbour, so meeting the start closes the
      // line only from the third point on.
      if (q == &start && added > 1 && forward) line.closed = true;
      if (q->visited) continue;
      ++counted;
      if (counted == 1) {
        work.push_back(q);
      } else if (counted == 2) {
        if (!secondQueued) {
          work.push_front(q);
          secondQueued = true;
        } else {
          remembered.push_back(p);
        }
      }
    }
    if (counted == 0 && forward && !line.closed) forward = false;
    ++added;
  }
  return line;
}

}  // namespace

bool LinkSegmentsToPolylines(const SegmentLinkMap& links, SegmentNodeMap& nodes,
                             std::list<LinkedPolyline>& out) {
  if (nodes.empty()) return true;
  LinkNeighbours(links, nodes);
  SplitJunctions(nodes);
  std::vector<SegmentPointNode*> remembered;
  for (auto& [key, v] : nodes) {
    if (v.visited) continue;
    out.push_back(WalkFrom(v, remembered));
    for (SegmentPointNode* p : remembered) p->visited = false;
    remembered.clear();
  }
  return true;
}

}  // namespace qtrm
