#include "qeltrimesh/processing/blocktriangulator.h"

#include <cmath>
#include <cstring>
#include <set>

#include "qellibrary/log/log.h"
#include "qeltrimesh/processing/pointnormals.h"

namespace qtrm {

namespace {

/// Points of one mini block closer than this are one point.
constexpr double kDuplicateDistance = 0.001;
constexpr double kDuplicateSquared = 1e-6;
/// Below this many points the duplicate test compares with every earlier point.
constexpr std::size_t kPlainDuplicateTest = 32;

std::uint64_t CellKey(std::int64_t cx, std::int64_t cy) {
  return (static_cast<std::uint64_t>(cx) << 32) ^ static_cast<std::uint64_t>(cy & 0xFFFFFFFF);
}

}  // namespace

BlockTriangulator::BlockTriangulator(const qpcd::IDataFile& source, const TriangulationSettings& settings)
    : source_(source),
      settings_(settings),
      withFields_(source.GetUserStruct().recordBytes > 0),
      newPoints_(source.GetUserStruct()) {}

void BlockTriangulator::Begin(const qel::TPoint2d<int>& block) {
  block_ = block;
  const qel::TPoint2d<double> origin = source_.GetBlockOrigin(0, block);
  const double side = source_.GetBlockMeters(0);
  const double margin = settings_.aroundMiniBlockCount * source_.GetDistCoeff();
  frame_ = {{origin.x - margin, origin.y - margin}, {origin.x + side + margin, origin.y + side + margin}};
  userData_.clear();
  creater_.reset();
  mesh_.Clear();
  creater_ = std::make_unique<qel::TriMeshCreater>(mesh_);
  creater_->Initialize(frame_.min, frame_.max);
  creater_->insertedCount = 0;
  newPoints_.Clear();
  touched_.clear();
  own_.clear();
  namedOwn_ = false;
  inserted_ = 0;
}

void BlockTriangulator::AddOwnPoint(qpcd::ColoredPoint* point, const unsigned char* record) {
  namedOwn_ = true;
  auto* vertex = reinterpret_cast<TriMeshPoint*>(point);
  own_.push_back(vertex);
  if (withFields_) userData_[vertex] = record;
}

void BlockTriangulator::AddMiniBlock(int x, int y, std::span<qpcd::ColoredPoint* const> points,
                                     std::span<const unsigned char* const> records,
                                     const qpcd::SelectionFlagChecker& checker) {
  const int n = source_.GetBlockPixelSize();
  const bool own = !namedOwn_ && x >= 0 && y >= 0 && x < n && y < n;
  const bool hashed = points.size() > kPlainDuplicateTest;
  accepted_.clear();
  acceptedList_.clear();
  // The records lie anywhere in their block: all of them are asked for at once rather than one by one.
  for (const qpcd::ColoredPoint* p : points) __builtin_prefetch(&p->x);
  for (std::size_t i = 0; i < points.size(); ++i) {
    qpcd::ColoredPoint* p = points[i];
    if (!(p->x >= frame_.min.x && p->x < frame_.max.x && p->y >= frame_.min.y && p->y < frame_.max.y))
      continue;
    if (!checker.CheckPoint(*p)) continue;
    // Only points that passed the frame and the checker can hide a later one.
    bool duplicate = false;
    const auto cx = static_cast<std::int64_t>(std::floor(p->x / kDuplicateDistance));
    const auto cy = static_cast<std::int64_t>(std::floor(p->y / kDuplicateDistance));
    auto close = [&](const qpcd::ColoredPoint* q) {
      const double dx = q->x - p->x, dy = q->y - p->y;
      return dx * dx + dy * dy < kDuplicateSquared;
    };
    if (hashed) {
      for (std::int64_t ix = cx - 1; ix <= cx + 1 && !duplicate; ++ix)
        for (std::int64_t iy = cy - 1; iy <= cy + 1 && !duplicate; ++iy) {
          const auto found = accepted_.find(CellKey(ix, iy));
          if (found == accepted_.end()) continue;
          for (const qpcd::ColoredPoint* q : found->second)
            if (close(q)) {
              duplicate = true;
              break;
            }
        }
    } else {
      for (const qpcd::ColoredPoint* q : acceptedList_)
        if (close(q)) {
          duplicate = true;
          break;
        }
    }
    if (hashed)
      accepted_[CellKey(cx, cy)].push_back(p);
    else
      acceptedList_.push_back(p);
    if (duplicate) continue;
    Insert(p, i < records.size() ? records[i] : nullptr, own);
  }
}

void BlockTriangulator::Insert(qpcd::ColoredPoint* point, const unsigned char* record, bool own) {
  std::uint64_t head;
  std::memcpy(&head, point, sizeof(head));
  touched_.emplace_back(point, head);
  point->flags = kInsertedPointFlags;
  auto* vertex = reinterpret_cast<TriMeshPoint*>(point);
  if (!creater_ || !creater_->InsertPoint(VertexOf(vertex))) return;
  ++inserted_;
  if (withFields_) userData_[vertex] = record;
  if (own) own_.push_back(vertex);
}

void BlockTriangulator::MarkVertices(std::uint8_t mark) {
  for (qel::TriMeshEdge* first : mesh_.Triangles()) {
    qel::TriMeshEdge* e = first;
    for (int k = 0; k < 3; ++k, e = e->next) GetVertexRecord(e->vertex)->reserved = mark;
  }
}

void BlockTriangulator::RestorePoints() {
  // In reverse, so that a point touched twice ends as it was first found.
  for (auto it = touched_.rbegin(); it != touched_.rend(); ++it)
    std::memcpy(static_cast<void*>(it->first), &it->second, sizeof(it->second));
  touched_.clear();
}

bool BlockTriangulator::Finish(const BlockStore& store) {
  if (creater_) creater_->Finish();
  creater_.reset();
  if (inserted_ < 3) mesh_.Clear();
  // Every later step walks the whole mesh, several times: in list order its edges are read in memory order.
  mesh_.CompactEdges();
  PointArray extra;
  const bool stored = Shape(extra) && store(mesh_, UserData(), extra.usedCount > 0 ? &extra : nullptr);
  RestorePoints();
  return stored;
}

bool BlockTriangulator::Shape(PointArray& extra) {
  if (!mesh_.IsEmpty()) {
    // The steps of the caller's block, under its name and numbers.
    const ShapeSteps& steps = settings_.steps;
    const auto markLongEdges = [&] {
      return settings_.maxEdgeLength == DBL_MAX || mesh_.RemoveLongBorderTriangles(settings_.maxEdgeLength) ||
             qel::Fail(qel::Site{steps.longEdgesLine, steps.function});
    };
    if (steps.longEdgesFirst && !markLongEdges()) return false;
    if (!CalculatePointNormals(mesh_)) return qel::Fail(qel::Site{steps.normalsLine, steps.function});
    if (settings_.removeFlatBorderTriangles) RemoveFlatBorderTriangles(mesh_);
    if (!steps.longEdgesFirst && !markLongEdges()) return false;
    BlockBorderClipper clipper(block_, source_, mesh_, newPoints_, UserData());
    if (!clipper.Execute()) return qel::Fail("the block could not be cut to its square");
    if (!HideMarkedTriangles(mesh_)) return qel::Fail(qel::Site{steps.hideLine, steps.function});
  }

  // Points of the block that no triangle keeps, such as points on its border, are stored all the same. The
  // reserved byte marks the vertices meanwhile; it is zero again before anything is stored.
  const qel::UserStruct& fields = source_.GetUserStruct();
  for (TriMeshPoint* p : own_) p->reserved = 0;
  MarkVertices(1);
  std::int64_t extraCount = 0;
  for (TriMeshPoint* p : own_)
    if (p->reserved == 0) ++extraCount;
  bool made = true;
  if (extraCount > 0 && !extra.Reserve(fields, extraCount)) {
    made = qel::Fail("no memory for the points that are no vertex");
  } else if (extraCount > 0) {
    std::int64_t i = 0;
    for (TriMeshPoint* p : own_) {
      if (p->reserved != 0) continue;
      std::memcpy(extra.FixedPart(i), p, sizeof(TriMeshPoint));
      const unsigned char* user = fields.recordBytes > 0 ? userData_[p] : nullptr;
      if (fields.recordBytes > 0 && user) std::memcpy(extra.UserPart(i), user, fields.recordBytes);
      ++i;
    }
  }
  MarkVertices(0);
  return made;
}

}  // namespace qtrm
