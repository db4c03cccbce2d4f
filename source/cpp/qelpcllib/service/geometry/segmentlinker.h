#pragma once
// Joins loose line segments into polylines: the contour pieces cut from one block's triangles at one level,
// and the borders between drainage regions.
//
// Points are identified only by the u64 keys that the caller gives them: two segment ends with one key are
// one point. The linker builds the neighbour graph of the points, splits every point where more than two
// segments meet into pass-through copies that pair the neighbours in the order of their directions (so lines
// that touch there are separated without crossing), and walks the graph from every unvisited point in both
// directions.

#include <cstdint>
#include <deque>
#include <list>
#include <map>

#include "qellibrary/geometry/point.h"

namespace qtrm {

/// One distinct point, stored in the caller's node map under `key`.
struct SegmentPointNode {
  qel::TPoint3d<double> point;
  std::map<std::uint64_t, SegmentPointNode*> links;  ///< Neighbours by key; filled by the linker.
  bool visited = false;
  std::uint64_t key = 0;
};
using SegmentNodeMap = std::map<std::uint64_t, SegmentPointNode>;

/// One end of a segment, stored under the key of that end; every segment is entered once from each end.
struct SegmentLink {
  SegmentPointNode* from = nullptr;
  std::uint64_t fromKey = 0;
  std::uint64_t toKey = 0;
};
using SegmentLinkMap = std::multimap<std::uint64_t, SegmentLink>;

/// One polyline: copies of the node points in line order. A closed one does not repeat its first point.
struct LinkedPolyline {
  std::deque<qel::TPoint3d<double>> points;
  bool closed = false;
};

/// The key of a position: x, y and z each snapped to a multiple of 0.0001 (halves away from zero), then
/// HashPoint3d.
std::uint64_t SnappedPointKey(const qel::TPoint3d<double>& p);

/// Enters the segment a-b: each end's node is created or overwritten with the end as given (not snapped), so
/// a point that several segments share keeps the coordinates of the last one; then both links.
void AddSegment(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b, SegmentNodeMap& nodes,
                SegmentLinkMap& links);

/// Appends the polylines of the segments to `out`, in order of their first points' keys. Every node lies on
/// exactly one polyline; a node without neighbours becomes a polyline of one point; a segment whose ends
/// share a key adds no neighbour. The node map is changed (links, visited flags, junction copies under keys
/// that were free in it). Always true; an empty node map gives no polyline.
bool LinkSegmentsToPolylines(const SegmentLinkMap& links, SegmentNodeMap& nodes,
                             std::list<LinkedPolyline>& out);

}  // namespace qtrm
