// The regions' triangle records and border polylines, and the flow routes traced upstream from each sink.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizer.h"

namespace qtrm {
namespace {

/// One component of a unit normal as a signed byte: x 127, clamped, truncated towards zero.
std::int8_t NormalByte(double component) {
  // For example, 0.5 gives 63.5 and is stored as 63, while -0.5 is stored as -63.
  const double t = component * 127;
  if (t > 127) return 127;
  if (t < -128) return -128;
  return static_cast<std::int8_t>(t);
}

}  // namespace

// One pass over the enabled triangles writes their records and collects, per region, the edges
// with no enabled triangle of the same region across them. An edge between two regions is met from
// both sides and so enters both borders. Afterwards the segments of each sink are linked into
// polylines.
bool WfrRecognizer::CalculareBorders() {
  struct Segments {
    SegmentNodeMap nodes;
    SegmentLinkMap links;
  };
  std::map<std::int32_t, Segments> regions;
  // A triangle belongs wholly to the region of its lowest vertex, even if its corners drain to
  // different regions, so borders always run along triangle edges.
  const auto regionOfTriangle = [&](qel::TriMeshEdge* first) {
    const std::int32_t low = FindPoint(LowestVertex(first));
    return low == kNone ? kNone : points[low].region;
  };
  const auto n = static_cast<std::int64_t>(mesh->mesh.TriangleCount());
  std::int64_t i = 0;
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    const std::int32_t region = IsEnabled(first) ? regionOfTriangle(first) : kNone;
    if (region != kNone) {
      Segments& segments = regions[region];
      qel::TriMeshEdge* e[3] = {first, first->next, first->next->next};
      qel::TPoint3d<double> p[3];
      WfrTriangle record;
      for (int k = 0; k < 3; ++k) {
        const qel::VertexXy xy = qel::LoadXy(e[k]->vertex);
        p[k] = {xy.x, xy.y, Height(e[k])};
        record.vertices[k][0] = static_cast<float>(p[k].x);
        record.vertices[k][1] = static_cast<float>(p[k].y);
        record.vertices[k][2] = static_cast<float>(p[k].z);
        // The vertex pointer addresses the x field inside a TriMeshPoint, so the code steps back
        // to the start of the record and from there to its three normal bytes.
        std::memcpy(record.vertexNormals[k],
                    reinterpret_cast<const unsigned char*>(e[k]->vertex) - offsetof(TriMeshPoint, x) +
                        offsetof(TriMeshPoint, normal),
                    3);
      }
      const qel::TPoint3d<double> u{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
      const qel::TPoint3d<double> v{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
      qel::TPoint3d<double> normal{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
      const double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
      // A triangle without area keeps a zero normal instead of being divided by 0.
      if (length > 0) normal = {normal.x / length, normal.y / length, normal.z / length};
      record.normal[0] = NormalByte(normal.x);
      record.normal[1] = NormalByte(normal.y);
      record.normal[2] = NormalByte(normal.z);
      record.regionKey = PointKey(Position(region));
      triangles.push_back(record);
      for (int k = 0; k < 3; ++k) {
        std::int32_t across = kNone;
        if (e[k]->twin) {
          qel::TriMeshEdge* neighbour = e[k]->twin->FirstEdgeOfTriangle();
          if (neighbour && IsEnabled(neighbour)) across = regionOfTriangle(neighbour);
        }
        if (across == kNone || across != region)
          AddSegment(p[k], p[(k + 1) % 3], segments.nodes, segments.links);
      }
    }
    if (!Continue(i, n)) return qel::Fail(qel::Site{1972}, "Cancel");
    ++i;
  }
  // A region's number is the index of its sink point. Indexing creates missing entries, so a sink
  // without triangles still gets an empty border list.
  for (std::int32_t sink : endPoints) {
    Segments& segments = regions[sink];
    std::list<LinkedPolyline>& out = borderRoutes[sink];
    if (!segments.nodes.empty() && !LinkSegmentsToPolylines(segments.links, segments.nodes, out))
      return qel::Fail(qel::Site{1997});
  }
  return true;
}

// Traces routes upstream from each sink. At every point the route goes on through one upper point,
// and the other heavy ones in the region start routes of their own. A sink with no heavy upper
// point yields a route of just itself.
bool WfrRecognizer::RecognizeFlows() {
  const auto minimum = static_cast<std::int32_t>(parameters.minRouteWeight);
  const auto heavy = [&](std::int32_t p) { return static_cast<std::int32_t>(points[p].weight) >= minimum; };
  const auto n = static_cast<std::int64_t>(endPoints.size());
  std::int64_t i = 0;
  std::deque<std::vector<std::int32_t>> work;
  for (std::int32_t sink : endPoints) {
    if (HasPoint(sink)) {
      const std::int32_t region = points[sink].region;
      // The route being traced sits at the back and is taken next; branches enter at the front. A
      // trunk is thus finished before its branches, which then follow in the order found.
      work.assign(1, {sink});
      while (!work.empty()) {
        std::vector<std::int32_t> route = std::move(work.back());
        work.pop_back();
        const std::int32_t x = route.back();
        // Each point is expanded once. A route that reaches a marked point ends there, with that
        // point as its last.
        if (points[x].mark != kRouteMark) {
          points[x].mark = kRouteMark;
          const std::vector<std::int32_t> uppers = Uppers(x);
          // A successor already set is kept. Otherwise the heaviest unmarked upper point wins, and
          // the strict comparison leaves ties to the first found: of weights 40, 90 and 90, the
          // second is taken.
          std::int32_t best = points[x].flowNext;
          if (best == kNone) {
            for (std::int32_t u : uppers) {
              if (!heavy(u) || points[u].mark == kRouteMark) continue;
              if (best == kNone || static_cast<std::int32_t>(points[u].weight) >
                                       static_cast<std::int32_t>(points[best].weight))
                best = u;
            }
            points[x].flowNext = best;
          }
          // The branch starts with x itself, so its line joins the trunk at the confluence.
          for (std::int32_t u : uppers)
            if (points[u].region == region && u != best && heavy(u)) work.push_front({x, u});
          if (best != kNone) {
            // If the best point lies in another region, the route goes back unextended; its end is
            // now marked, so the next turn stores it.
            if (points[best].region == region) route.push_back(best);
            work.push_back(std::move(route));
            continue;
          }
        }
        flowRoutes.emplace(sink, std::move(route));
      }
    }
    if (progress && !progress->Report(i, n)) return qel::Fail(qel::Site{2154}, "Cancel");
    ++i;
  }
  return true;
}

}  // namespace qtrm
