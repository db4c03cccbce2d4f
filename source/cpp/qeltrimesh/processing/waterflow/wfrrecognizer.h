#pragma once
// qtrm::WfrRecognizer: finds the drainage regions of one mesh block, their borders, the flow routes inside
// them with the number of downhill walks through every route point, and one record per triangle, and hands
// them to the route file being written.
//
// The block's triangles are the whole terrain. Every vertex of an enabled triangle gets one WfrPoint; water
// runs from each point to its lowest lower neighbour until it reaches a sink, a point with nothing below it.
// Closed depressions are filled up to their pass and drain on through a spill channel, a chain of copies of
// the points from their sink back up to the pass, so that later walks carry their water over it.
//
// Points are known by their vertex index: the block's own vertices in the order of its point array, then the
// channel copies in the order they were made. Every ordered container and every tie that the steps decide
// follows that index, never an address.
//
//   WfrRecognizer recognizer;
//   if (!recognizer.SetUp(path, parameters, time(nullptr))) return false;
//   for each block: if (!recognizer.CalculateBlock(&work, &checker, &progress)) return false;
//   return recognizer.Finalize(time(nullptr));

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "qellibrary/geometry/point.h"
#include "qellibrary/geometry/trimesh.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/geometry/segmentlinker.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshformat.h"
#include "qeltrimesh/service/waterflow/routefile.h"

namespace qtrm {

/// The recognition's parameters, as the host passes them (32 bytes).
struct WfrParameters {
  /// Mean water depth up to which a closed depression is filled and merged into the region it spills into.
  /// 0 merges nothing; DBL_MAX merges every depression that spills inside the block, computing no volume.
  double fillDepth = 1.7976931348623157e308;
  /// The lowest walk count that lets a flow route continue or branch through a point; compared as signed.
  std::uint32_t minRouteWeight = 55;
  std::uint32_t padding = 0;
  /// A seed position; triangles lying wholly below the lowest vertex of the seed's triangle take no part.
  /// (0, 0) exactly means no seed.
  qel::TPoint2d<double> seedPoint{0.0, 0.0};
};
static_assert(sizeof(WfrParameters) == 32 && offsetof(WfrParameters, seedPoint) == 16);

class WfrRecognizer {
 public:
  static constexpr std::int32_t kNone = -1;
  static constexpr std::uint32_t kNoMark = 0xFFFFFFFFu;
  static constexpr std::uint32_t kRouteMark = 0x80000000u;
  static constexpr double kNoSeedHeight = -1.7976931348623157e308;

  /// The per-vertex record.
  struct WfrPoint {
    qel::TriMeshEdge* edge = nullptr;  ///< Leaves the vertex in the first enabled triangle that met it.
    std::int32_t region = kNone;       ///< The sink the point drains to.
    std::int32_t lower = kNone;        ///< The chosen next point downhill.
    std::int32_t flowNext = kNone;     ///< The chosen upstream continuation of a flow route.
    std::uint32_t weight = 0;          ///< Downhill walks that passed the point.
    std::uint32_t mark = kNoMark;      ///< The last walk that left the point.
    std::int32_t firstOwned = kNone;   ///< The first triangle this point owns (index into `ownedNext`).
    std::int32_t lastOwned = kNone;
  };

  WfrRecognizer() = default;
  WfrRecognizer(const WfrRecognizer&) = delete;
  WfrRecognizer& operator=(const WfrRecognizer&) = delete;

  /// progress null, fill depth DBL_MAX, minimum route weight 55, no seed.
  void ResetParameters();
  /// ResetParameters, keeps the parameters and the path, and creates the route file.
  bool SetUp(const std::wstring& path, const WfrParameters& parameters, std::int64_t creationTime);
  /// Empties the per-block results and the point table; keeps the parameters, the seed and the file.
  void Clear();
  /// Recognises one block and appends its results to the route file. False, logged, on cancel.
  bool CalculateBlock(TriMeshWithBlock* work, qpcd::SelectionFlagChecker* selection,
                      qel::RangeStackCallback* progressRecord);
  /// Writes the maximum route weight and the finish time into the header and closes the file.
  bool Finalize(std::int64_t finishTime);
  /// Finds the seed's triangle in `work` and takes the height of its lowest vertex, which then holds for
  /// every block of the run. False, seed unchanged, when the mesh has no triangle or the seed lies outside
  /// it. The caller runs it once, before the first block, on the block that holds the seed.
  bool FindSeedTriangle(TriMeshWithBlock& work);

  // ---- The steps, in the order CalculateBlock runs them; each false on cancel (logged)
  bool DisableTriangles();
  bool ChangeSameHeightPoints();
  bool CalculateHeightLinks();
  bool FindLowestFirst();
  bool ConnectRegions();
  bool FindLowestSecond();
  bool FillNeighbourLowest();
  bool CalculareBorders();
  bool MakeUppersFromLowers();
  bool RecognizeFlows();

  // ---- Shared by the steps
  /// Of the three vertices of the edge's triangle (ring order from the edge), the lowest, ties to the later
  /// one, as the edge leaving it.
  static qel::TriMeshEdge* LowestVertex(qel::TriMeshEdge* edge);
  /// The sum of the plane keys of the triangle's vertices, each divided by 3.
  static std::uint64_t TriangleKey(qel::TriMeshEdge* edge);
  /// Whether the triangle of a listed first edge takes part.
  static bool IsEnabled(const qel::TriMeshEdge* first) { return first->Has(qel::TriMeshEdgeFlag::Kept); }
  /// Whether the triangle of any of its edges takes part (its first edge carries the enabled bit).
  static bool IsTriangleEnabled(const qel::TriMeshEdge* edge);

  /// The index of the edge's start vertex; kNone for a vertex the block does not know.
  std::int32_t VertexIndex(const qel::TriMeshEdge* edge) const;
  /// The index of the point of the edge's start vertex; kNone when it has none.
  std::int32_t FindPoint(const qel::TriMeshEdge* edge) const;
  bool HasPoint(std::int32_t index) const {
    return index >= 0 && index < static_cast<std::int32_t>(points.size()) && points[index].edge;
  }
  static double Height(const qel::TriMeshEdge* edge);
  double Height(std::int32_t point) const { return Height(points[point].edge); }
  qel::TPoint3d<double> Position(std::int32_t point) const;
  bool IsSink(std::int32_t point) const {
    return points[point].lower == kNone && LowerNeighbours(point).empty();
  }

  /// A run of point indices.
  struct Span {
    const std::int32_t* first = nullptr;
    const std::int32_t* last = nullptr;
    const std::int32_t* begin() const { return first; }
    const std::int32_t* end() const { return last; }
    bool empty() const { return first == last; }
  };
  /// Ascending, without repeats.
  Span LowerNeighbours(std::int32_t point) const;
  /// Ascending, without repeats: the lower-neighbour links reversed plus the channel links.
  std::vector<std::int32_t> Uppers(std::int32_t point) const;

  /// The walk downhill from the start edge's point. The callback gets each point reached, the step number and
  /// whether the point ends the walk, and answers false to stop. True only when the walk stopped at a point
  /// with nothing further downhill.
  template <typename Callback>
  bool FollowLowest(std::uint32_t walkId, qel::TriMeshEdge* start, Callback&& callback);
  /// Chooses the lowest of the point's lower neighbours, ties to the later one, when none is chosen yet.
  std::int32_t ChooseLower(std::int32_t point);

  /// Sets a's lower to b and adds a to b's uppers.
  void LinkPoints(std::int32_t a, std::int32_t b);
  /// Lets a sink drain along copies of the path points into the path's last point.
  void ConnectPath(std::int32_t sink, const std::vector<std::int32_t>& path);
  /// Whether water standing at `level` in the edge's triangle would flow off the mesh across one of its
  /// sides.
  static bool SpillsOut(qel::TriMeshEdge* edge, double level);
  /// The water volume above the triangle and below `level`.
  static double SubmergedVolume(qel::TriMeshEdge* edge, double level);
  /// The volume between the triangle and `level`: plane area times the mean depth of the corners.
  static double PrismVolume(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                            const qel::TPoint3d<double>& c, double level);
  /// The plane area of a triangle, from the cross product of two sides.
  static double PlaneArea(const qel::TPoint3d<double>& a, const qel::TPoint3d<double>& b,
                          const qel::TPoint3d<double>& c);

  // ---- State
  std::set<std::int32_t> endPoints;  ///< The sinks of the final regions.
  std::vector<WfrPoint> points;      ///< By vertex index; entries without an edge are no points.
  std::multimap<std::int32_t, std::vector<std::int32_t>> flowRoutes;  ///< Sink -> route, sink first.
  TriMeshWithBlock* mesh = nullptr;
  qel::RangeStackCallback* progress = nullptr;
  WfrParameters parameters;
  QwfrFile file;
  std::map<std::int32_t, std::list<LinkedPolyline>> borderRoutes;  ///< Sink -> border polylines.
  double seedHeight = kNoSeedHeight;
  std::vector<WfrTriangle> triangles;
  std::vector<WfrLine> lines;
  std::deque<TriMeshPoint> channelPoints;  ///< Copies of vertices made for spill channels.
  std::deque<qel::TriMeshEdge> channelEdges;
  std::wstring outputPath;
  qpcd::SelectionFlagChecker* checker = nullptr;

 private:
  /// Reports item i of n at every 1000th item; false on a cancel answer.
  bool Continue(std::int64_t i, std::int64_t n);
  static constexpr std::int64_t kReportEvery = 1000;
  std::int32_t PointCount() const { return static_cast<std::int32_t>(points.size()); }
  std::int32_t AddChannelCopy(std::int32_t of);
  std::vector<std::int32_t> SimpleChannel(const std::deque<std::int32_t>& path) const;
  void AddOwned(std::int32_t point, qel::TriMeshEdge* first);
  template <typename F>
  void ForEachOwned(std::int32_t point, F&& f) const;
  /// The triangle of the edge and the triangles the point owns.
  template <typename F>
  void ForEachPointTriangle(std::int32_t point, F&& f) const;
  bool SaveBlock();

  // ---- The walk counts of FindLowestSecond; each false when the host cancelled at a report of the walk
  /// The walk's reports, spread over the work of its passes.
  class WalkProgress;
  bool AddWalkCounts();
  /// Walks that start at each point: one for each enabled triangle, at its first vertex.
  bool CountWalkStarts(WalkProgress& pace, std::vector<std::uint32_t>& starts) const;
  /// Chooses the `lower` link of every point that has none yet.
  bool ChooseLowers(WalkProgress& pace);
  /// Where the descent along the `lower` links from each point ends: the index of its sink, nowhere (a point
  /// without the enabled bit) or in a cycle.
  bool FindDescentEnds(WalkProgress& pace, std::vector<std::int32_t>& ends) const;
  /// The walks that pass each point after their start, handed down the `lower` links upstream first.
  bool PassWalksDownhill(const std::vector<std::uint32_t>& starts, const std::vector<std::int32_t>& ends,
                         WalkProgress& pace, std::vector<std::uint64_t>& passing) const;
  /// Adds the passing walks to the weights and labels each walked point with the sink its descent ends at.
  bool ApplyWalkCounts(const std::vector<std::uint32_t>& starts, const std::vector<std::int32_t>& ends,
                       const std::vector<std::uint64_t>& passing, WalkProgress& pace);
  /// Follows the walks whose descent runs into a cycle one by one.
  bool WalkCyclesOneByOne(const std::vector<std::int32_t>& ends, WalkProgress& pace);
  void WalkOneByOne(std::uint32_t walkId, qel::TriMeshEdge* first);
  /// A walk ends at a point without the enabled bit.
  bool StopsWalk(std::int32_t point) const { return !points[point].edge->Has(qel::TriMeshEdgeFlag::Kept); }

  /// The working state of ConnectRegions.
  class DepressionMerge;

  std::int32_t vertexCount_ = 0;  ///< Of the block's own point array.
  const unsigned char* vertexBase_ = nullptr;
  std::int64_t recordSize_ = 0;
  std::unordered_map<qel::ConstVertexPtr, std::int32_t> channelIndex_;
  // Lower neighbours of point p: lowers_[lowerStart_[p]] .. lowers_[lowerStart_[p + 1]].
  std::vector<std::int32_t> lowerStart_;
  std::vector<std::int32_t> lowers_;
  std::vector<std::int32_t> upperStart_;
  std::vector<std::int32_t> uppers_;
  std::map<std::int32_t, std::vector<std::int32_t>> channelUppers_;  ///< Links made by spill channels.
  std::vector<std::int32_t> originOf_;    ///< The block's point that each point is or copies.
  std::vector<qel::TriMeshEdge*> owned_;  ///< Owned first edges.
  std::vector<std::int32_t> ownedNext_;
  qel::TriMeshEdge* seedEdge_ = nullptr;
};

template <typename F>
void WfrRecognizer::ForEachOwned(std::int32_t point, F&& f) const {
  for (std::int32_t slot = points[point].firstOwned; slot != kNone; slot = ownedNext_[slot]) f(owned_[slot]);
}

template <typename F>
void WfrRecognizer::ForEachPointTriangle(std::int32_t point, F&& f) const {
  f(points[point].edge);
  ForEachOwned(point, f);
}

template <typename Callback>
bool WfrRecognizer::FollowLowest(std::uint32_t walkId, qel::TriMeshEdge* start, Callback&& callback) {
  if (!start->Has(qel::TriMeshEdgeFlag::Kept)) return false;
  std::int32_t p = FindPoint(start);
  if (p == kNone) return false;
  for (std::int32_t step = 0;; ++step) {
    WfrPoint& point = points[p];
    if (!point.edge->Has(qel::TriMeshEdgeFlag::Kept)) return false;
    const std::int32_t next = ChooseLower(p);
    const bool atEnd = next != kNone && IsSink(next) ? true : point.mark == walkId;
    if (next != kNone && !callback(next, step, atEnd)) return false;
    if (points[p].mark == walkId) return false;
    points[p].mark = walkId;
    if (next == kNone) return true;
    p = next;
  }
}

}  // namespace qtrm
