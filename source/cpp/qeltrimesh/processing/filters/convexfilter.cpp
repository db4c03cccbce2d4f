#include "qeltrimesh/processing/filters/convexfilter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/pointremover/trimeshrecalculator.h"

namespace qtrm {

namespace {

/// Points made for the mesh: their triangles and their flags.
constexpr std::uint8_t kLoadParts = kTriangleParts;
constexpr std::uint8_t kSaveParts = static_cast<std::uint8_t>(BlockPart::Points);
/// Triangles of crossed blocks take part when wholly inside the selection.
constexpr std::uint8_t kWhollyInside = 2;
constexpr double kPerturbation = 0.001;
constexpr std::size_t kLeastStepLimit = 16384;

/// A value in [0, 1] that differs from point to point and is the same on every run.
double PointHashFraction(double x, double y) {
  const std::uint64_t s = qel::HashPoint2d({x, y});
  const std::uint64_t h = qel::Fnv1a64(&s, sizeof s) + 0x9e3779b9ull;
  return static_cast<double>(h) / static_cast<double>(UINT64_MAX);
}

/// The triangles around the start vertex of `edge`, each as its edge from V, hidden ones included: first
/// counter-clockwise, then, when the fan is open, clockwise from the start.
void CollectFan(qel::TriMeshEdge* edge, std::vector<qel::TriMeshEdge*>& fan) {
  fan.clear();
  qel::TriMeshEdge* e = edge;
  do {
    fan.push_back(e);
    qel::TriMeshEdge* back = e->next->next->twin;  // the twin of U -> V leaves V
    e = back;
  } while (e && e != edge && fan.size() < 4096);
  if (e == edge) return;
  for (qel::TriMeshEdge* t = edge->twin; t && fan.size() < 4096;) {
    qel::TriMeshEdge* around = t->next;  // leaves V on the other side
    if (around == edge) break;
    fan.push_back(around);
    t = around->twin;
  }
}

}  // namespace

ConvexFilter::ConvexFilter(qpcd::SelectionFlagChecker& checker, TriMeshFile& file, double angleLimit,
                           std::uint32_t levelLimit, qel::RangeStackCallback& progress)
    : TriMeshEachBlock_Single(checker, file, progress, kLoadParts, kSaveParts, true, kWhollyInside),
      angleLimit_(angleLimit),
      levelLimit_(levelLimit) {}

bool ConvexFilter::PreExecute() {
  progress.PushRange(0.0, 0.8);
  // Refused before any point is flagged.
  return RebuildReachCanBeRead(*selection, file);
}

bool ConvexFilter::ProcessBlock() {
  heights_.clear();
  PointArray& points = work.data.points;
  for (std::int64_t i = 0; i < points.usedCount; ++i) {
    TriMeshPoint* p = points.FixedPart(i);
    const double x = p->x, y = p->y, z = p->z;
    heights_[VertexOf(p)] = z + kPerturbation * PointHashFraction(x, y);
  }
  work_.clear();
  ForEachTriangle(true, false);
  const std::size_t limit = std::max(kLeastStepLimit, 2 * work_.size());
  std::size_t steps = 0;
  while (!work_.empty()) {
    const auto [edge, level] = work_.back();
    work_.pop_back();
    const std::size_t before = work_.size();
    Examine(edge, level);
    if (work_.size() > before && ++steps == limit) break;
  }
  return true;
}

void ConvexFilter::ProcessTriangle() {
  qel::TriMeshEdge* edges[3] = {currentEdge, currentEdge->next, currentEdge->next->next};
  for (qel::TriMeshEdge* e : edges) Examine(e, 0);
}

bool ConvexFilter::Examine(qel::TriMeshEdge* edge, std::int32_t level) {
  std::vector<qel::TriMeshEdge*> fan;
  CollectFan(edge, fan);
  const auto height = [this](qel::ConstVertexPtr vertex) {
    const auto found = heights_.find(vertex);
    return found != heights_.end() ? found->second : GetVertexRecord(vertex)->z;
  };
  // The neighbours are both far corners of every triangle, so an open fan counts its last one too.
  double low = DBL_MAX, high = -DBL_MAX;
  for (qel::TriMeshEdge* e : fan)
    for (qel::ConstVertexPtr w : {e->next->vertex, e->next->next->vertex}) {
      low = std::min(low, height(w));
      high = std::max(high, height(w));
    }
  if (fan.empty()) return false;
  const double v = height(edge->vertex);
  const bool pit = low > v, peak = v > high;
  if (!pit && !peak) return false;

  double angles = 0, heightSum = 0;
  for (qel::TriMeshEdge* e : fan) {
    const TriMeshPoint& pv = *GetVertexRecord(edge->vertex);
    const TriMeshPoint& pw = *GetVertexRecord(e->next->vertex);
    const TriMeshPoint& pu = *GetVertexRecord(e->next->next->vertex);
    const double hw = height(e->next->vertex);
    const double a[3] = {pu.x - pw.x, pu.y - pw.y, height(e->next->next->vertex) - hw};
    const double b[3] = {pv.x - pw.x, pv.y - pw.y, v - hw};
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    angles += qel::DirectionAngleDegrees(n[2], std::sqrt(n[0] * n[0] + n[1] * n[1]));
    heightSum += hw;
  }
  const double count = static_cast<double>(fan.size());
  if (angles / count < angleLimit_) return false;

  TriMeshPoint& record = *GetVertexRecord(edge->vertex);
  std::int32_t next = 0;
  if (record.flags & kRemovedPointFlag)
    next = level + 1;
  else
    record.flags |= kRemovedPointFlag;
  if (next >= 0 && static_cast<std::uint32_t>(next) < levelLimit_)
    for (qel::TriMeshEdge* e : fan) work_.emplace_back(e->next, next);
  const double x = record.x, y = record.y;
  const double u = kPerturbation * PointHashFraction(x, y);
  heights_[edge->vertex] = heightSum / count + (peak ? -u : u);
  return true;
}

bool ConvexFilter::PostExecute() {
  progress.stack.Pop();
  qel::ScopedProgressRange rebuild(progress, 0.8, 0.2);
  TriMeshRecalculator recalculator(*selection, file, progress);
  if (!recalculator.Execute()) return qel::Fail(qel::Site{120});
  return true;
}

}  // namespace qtrm
