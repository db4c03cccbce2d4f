/*
 * Runs a fixed table of stages over one mesh block and writes what they found to the route file.
 * SetUp comes first, then FindSeedTriangle if a seed is used, CalculateBlock for each block and
 * Finalize last. The stages take no arguments: they hand data on through the members, above all
 * the points table indexed by vertex. The mesh steps switch off unwanted triangles, nudge heights
 * apart and turn each enabled triangle into links towards its lowest vertex. ChooseLower and
 * Uppers read such links, and SaveBlock turns indices back into coordinates.
 */
#include "qeltrimesh/processing/waterflow/wfrrecognizer.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "qellibrary/log/log.h"
#include "qeltrimesh/service/waterflow/progressranges.h"

namespace qtrm {
namespace {

double ReadZ(qel::ConstVertexPtr vertex) { return GetVertexRecord(vertex)->z; }

void WriteZ(qel::VertexPtr vertex, double z) { GetVertexRecord(vertex)->z = z; }

}  // namespace

// ---- Set-up and driver

void WfrRecognizer::ResetParameters() {
  progress = nullptr;
  parameters = WfrParameters{};
}

// ResetParameters comes before the assignment because it restores the default parameters; its
// lasting effect here is the cleared progress pointer.
bool WfrRecognizer::SetUp(const std::wstring& path, const WfrParameters& given, std::int64_t creationTime) {
  ResetParameters();
  parameters = given;
  outputPath = path;
  return file.Create(path, creationTime);
}

void WfrRecognizer::Clear() {
  points.clear();
  endPoints.clear();
  flowRoutes.clear();
  borderRoutes.clear();
  triangles.clear();
  lines.clear();
  mesh = nullptr;
  // The channel copies serve one block only: nothing of a finished block refers to them.
  channelPoints.clear();
  channelEdges.clear();
  // The keys are vertex addresses, so an entry left from an earlier block could match an unrelated
  // vertex of the next one.
  channelIndex_.clear();
  channelUppers_.clear();
  lowerStart_.clear();
  lowers_.clear();
  upperStart_.clear();
  uppers_.clear();
  owned_.clear();
  ownedNext_.clear();
  originOf_.clear();
  vertexCount_ = 0;
  vertexBase_ = nullptr;
}

// Item 0 is reported too, so even a short loop gives the host one chance to cancel. Without a
// progress object the answer is always to go on.
bool WfrRecognizer::Continue(std::int64_t i, std::int64_t n) {
  return i % kReportEvery != 0 || !progress || progress->Report(i, n);
}

bool WfrRecognizer::CalculateBlock(TriMeshWithBlock* work, qpcd::SelectionFlagChecker* selection,
                                   qel::RangeStackCallback* progressRecord) {
  Clear();
  mesh = work;
  progress = progressRecord;
  checker = selection;
  const PointArray& records = mesh->data.points;
  vertexCount_ = static_cast<std::int32_t>(records.GetCount());
  // VertexIndex measures from this address. An empty block has no first record to point at, so the
  // base stays null and the range test there is skipped.
  vertexBase_ = vertexCount_ > 0 ? reinterpret_cast<const unsigned char*>(records.FixedPart(0)) : nullptr;
  recordSize_ = records.GetRecordSize();
  // One entry for each vertex, with no edge yet. CalculateHeightLinks gives an edge to the
  // vertices of enabled triangles, and the rest never count as points.
  points.assign(static_cast<std::size_t>(vertexCount_), WfrPoint{});

  using Step = bool (WfrRecognizer::*)();
  /// A stage, its share of the progress and the number of the line that tells it failed.
  struct Stage {
    Step step;
    WfrStage range;
    bool pushesItself;
    std::uint32_t failureLine;
  };
  // The order matters: triangles are switched off before heights are changed, so the seed test
  // sees the heights as they came, and links are built only after the change because they compare
  // heights.
  static constexpr Stage kStages[] = {
      {&WfrRecognizer::DisableTriangles, WfrStage::DisableTriangles, false, 107},
      {&WfrRecognizer::ChangeSameHeightPoints, WfrStage::ChangeSameHeightPoints, false, 120},
      {&WfrRecognizer::CalculateHeightLinks, WfrStage::CalculateHeightLinks, false, 132},
      {&WfrRecognizer::FindLowestFirst, WfrStage::FindLowestFirst, false, 144},
      {&WfrRecognizer::ConnectRegions, WfrStage::ConnectRegionsFirst, true, 155},
      {&WfrRecognizer::FindLowestSecond, WfrStage::FindLowestSecond, false, 161},
      {&WfrRecognizer::FillNeighbourLowest, WfrStage::FillNeighbourLowest, false, 173},
      {&WfrRecognizer::CalculareBorders, WfrStage::CalculareBorders, false, 185},
      {&WfrRecognizer::MakeUppersFromLowers, WfrStage::MakeUppersFromLowers, false, 197},
      {&WfrRecognizer::RecognizeFlows, WfrStage::RecognizeFlows, false, 209},
      {&WfrRecognizer::SaveBlock, WfrStage::SaveBlock, false, 223},
  };
  for (const Stage& stage : kStages) {
    bool done;
    // A stage that pushes its own ranges runs without an outer one. For the others the range lives
    // exactly as long as the call, since the else block ends right after it.
    if (stage.pushesItself) {
      done = (this->*stage.step)();
    } else {
      qel::ScopedProgressRange range(progress, WfrProgressRange(stage.range));
      done = (this->*stage.step)();
    }
    // SaveBlock is the last stage, so a block that is cancelled or fails earlier hands no results
    // to the file.
    if (!done) return qel::Fail(qel::Site{stage.failureLine});
  }
  mesh = nullptr;
  return true;
}

// Indices hold only within this block, so each is replaced by its position, whose height includes
// the small raise from ChangeSameHeightPoints. A sink without borders still gets a region, with an
// empty border list.
bool WfrRecognizer::SaveBlock() {
  WfrBlockResult result;
  result.endPoints.reserve(endPoints.size());
  for (std::int32_t sink : endPoints) result.endPoints.push_back(Position(sink));
  for (std::int32_t sink : endPoints) {
    WfrBlockResult::Region region;
    region.sink = Position(sink);
    const auto found = borderRoutes.find(sink);
    if (found != borderRoutes.end()) {
      for (const LinkedPolyline& polyline : found->second) {
        region.borders.push_back({polyline.closed, {polyline.points.begin(), polyline.points.end()}});
      }
    }
    result.regions.push_back(std::move(region));
  }
  for (const auto& [sink, route] : flowRoutes) {
    WfrBlockResult::Route converted;
    converted.sink = Position(sink);
    converted.points.reserve(route.size());
    for (std::int32_t p : route) {
      converted.points.push_back({Position(p), static_cast<std::int32_t>(points[p].weight)});
    }
    result.routes.push_back(std::move(converted));
  }
  result.triangles = triangles;
  result.lines = lines;
  return file.SaveBlock(result, progress);
}

bool WfrRecognizer::Finalize(std::int64_t finishTime) {
  file.SetMaxRouteWeight(finishTime);
  if (!file.stream) return qel::Fail(qel::Site{241});
  return file.Close();
}

bool WfrRecognizer::FindSeedTriangle(TriMeshWithBlock& work) {
  qel::TriMesh& triangulation = work.mesh;
  if (triangulation.Triangles().empty()) return false;
  qel::TriMeshExplorer explorer(triangulation);
  if (!explorer.WalkToPoint(parameters.seedPoint) || !explorer.LocatePoint(parameters.seedPoint))
    return false;
  qel::TriMeshEdge* lowest = LowestVertex(explorer.CurrentEdge());
  seedEdge_ = lowest;
  // Once this differs from kNoSeedHeight, DisableTriangles applies its seed test. Clear leaves it
  // alone, so it carries over from block to block.
  seedHeight = Height(lowest);
  return true;
}

// ---- Shared operations

qel::TriMeshEdge* WfrRecognizer::LowestVertex(qel::TriMeshEdge* edge) {
  qel::TriMeshEdge* e1 = edge->next;
  qel::TriMeshEdge* e2 = e1->next;
  const double z0 = Height(edge), z1 = Height(e1), z2 = Height(e2);
  // Only a strictly greater height keeps the earlier vertex. Heights 5, 5, 7 give e1 and 5, 5, 5
  // give e2.
  if (z1 > z0) return z2 > z0 ? edge : e2;
  return z2 > z1 ? e1 : e2;
}

// A sum does not depend on order, so a triangle has the same key from whichever edge it is
// entered. Heights are left out: two triangles over the same plane positions share a key. Dividing
// by 3 first keeps the sum of three 64-bit values from overflowing.
std::uint64_t WfrRecognizer::TriangleKey(qel::TriMeshEdge* edge) {
  std::uint64_t key = 0;
  qel::TriMeshEdge* e = edge;
  for (int k = 0; k < 3; ++k, e = e->next) {
    const qel::VertexXy xy = qel::LoadXy(e->vertex);
    key += qel::HashPoint2d({xy.x, xy.y}) / 3;
  }
  return key;
}

bool WfrRecognizer::IsTriangleEnabled(const qel::TriMeshEdge* edge) {
  const qel::TriMeshEdge* first = edge->FirstEdgeOfTriangle();
  return first && first->Has(qel::TriMeshEdgeFlag::Kept);
}

// An edge points at the x field inside a vertex record, so the field's offset is taken off to
// reach the record's start. The index is then the byte distance divided by the record size: with
// records of 40 bytes, a distance of 120 gives 3. This needs the block's records to lie in one
// contiguous run.
std::int32_t WfrRecognizer::VertexIndex(const qel::TriMeshEdge* edge) const {
  const auto* record = reinterpret_cast<const unsigned char*>(edge->vertex) - offsetof(TriMeshPoint, x);
  if (vertexBase_ && record >= vertexBase_) {
    const std::int64_t offset = record - vertexBase_;
    if (offset < vertexCount_ * recordSize_) return static_cast<std::int32_t>(offset / recordSize_);
  }
  // Channel copies are stored outside the block's point array, so they are found by address
  // instead.
  const auto found = channelIndex_.find(edge->vertex);
  return found == channelIndex_.end() ? kNone : found->second;
}

std::int32_t WfrRecognizer::FindPoint(const qel::TriMeshEdge* edge) const {
  const std::int32_t index = VertexIndex(edge);
  return HasPoint(index) ? index : kNone;
}

double WfrRecognizer::Height(const qel::TriMeshEdge* edge) { return ReadZ(edge->vertex); }

qel::TPoint3d<double> WfrRecognizer::Position(std::int32_t point) const {
  const qel::TriMeshEdge* edge = points[point].edge;
  const qel::VertexXy xy = qel::LoadXy(edge->vertex);
  return {xy.x, xy.y, ReadZ(edge->vertex)};
}

// Points past the end of the table, such as channel copies added later, get an empty span, as does
// every point before the table is built. The index must not be kNone: -1 + 1 wraps to 0 and would
// pass the size test.
WfrRecognizer::Span WfrRecognizer::LowerNeighbours(std::int32_t point) const {
  if (static_cast<std::size_t>(point) + 1 >= lowerStart_.size()) return {};
  return {lowers_.data() + lowerStart_[point], lowers_.data() + lowerStart_[point + 1]};
}

std::vector<std::int32_t> WfrRecognizer::Uppers(std::int32_t point) const {
  std::vector<std::int32_t> result;
  if (static_cast<std::size_t>(point) + 1 < upperStart_.size()) {
    result.assign(uppers_.begin() + upperStart_[point], uppers_.begin() + upperStart_[point + 1]);
  }
  const auto extra = channelUppers_.find(point);
  if (extra != channelUppers_.end()) {
    std::vector<std::int32_t> merged;
    // Both inputs must be sorted. LinkPoints keeps its lists that way, and the union drops a point
    // found in both.
    std::set_union(result.begin(), result.end(), extra->second.begin(), extra->second.end(),
                   std::back_inserter(merged));
    result = std::move(merged);
  }
  return result;
}

// The choice is stored, so later calls return it without a search. A link set by LinkPoints
// therefore wins over the point's ordinary lower neighbours.
std::int32_t WfrRecognizer::ChooseLower(std::int32_t point) {
  if (points[point].lower != kNone) return points[point].lower;
  std::int32_t best = kNone;
  double lowest = 0;
  for (std::int32_t candidate : LowerNeighbours(point)) {
    const double z = Height(candidate);
    // Candidates come in ascending index, so with <= the higher index wins a tie: 4 and 9 at the
    // same height give 9.
    if (best == kNone || z <= lowest) {
      best = candidate;
      lowest = z;
    }
  }
  points[point].lower = best;
  return best;
}

void WfrRecognizer::LinkPoints(std::int32_t a, std::int32_t b) {
  if (!HasPoint(a) || !HasPoint(b)) return;
  points[a].lower = b;
  std::vector<std::int32_t>& uppers = channelUppers_[b];
  // Inserting at the sorted place, and only when absent, keeps the list fit for the union in
  // Uppers.
  const auto at = std::lower_bound(uppers.begin(), uppers.end(), a);
  if (at == uppers.end() || *at != a) uppers.insert(at, a);
}

// Each point's triangles form a linked list threaded through ownedNext_. Links are slot numbers,
// not addresses, so they survive growth of the vectors. The stored tail makes appending immediate
// and keeps the order of arrival.
void WfrRecognizer::AddOwned(std::int32_t point, qel::TriMeshEdge* first) {
  const auto slot = static_cast<std::int32_t>(owned_.size());
  owned_.push_back(first);
  ownedNext_.push_back(kNone);
  WfrPoint& p = points[point];
  if (p.lastOwned == kNone)
    p.firstOwned = slot;
  else
    ownedNext_[p.lastOwned] = slot;
  p.lastOwned = slot;
}

// ---- Mesh preparation and height links

bool WfrRecognizer::DisableTriangles() {
  const bool bySeed = seedHeight != kNoSeedHeight;
  const bool bySelection =
      checker && (checker->kinds[0] != qpcd::ShapeKind::None || checker->kinds[1] != qpcd::ShapeKind::None);
  if (!bySeed && !bySelection) return true;
  const auto n = static_cast<std::int64_t>(mesh->mesh.TriangleCount());
  std::int64_t i = 0;
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    qel::TriMeshEdge* e1 = first->next;
    qel::TriMeshEdge* e2 = e1->next;
    // All three corners must lie strictly below the seed height. With a seed height of 10, corners
    // at 8, 9 and 10 keep the triangle.
    if (bySeed && seedHeight > Height(first) && seedHeight > Height(e1) && seedHeight > Height(e2)) {
      first->Unset(qel::TriMeshEdgeFlag::Kept);
    }
    if (bySelection) {
      const auto at = [](const qel::TriMeshEdge* e) {
        const qel::VertexXy xy = qel::LoadXy(e->vertex);
        return qel::TPoint3d<double>{xy.x, xy.y, ReadZ(e->vertex)};
      };
      const auto a = at(first), b = at(e1), c = at(e2);
      if (!checker->CheckBlockBox(1, a, b, c, 0) || !checker->CheckBlockBox(1, a, b, c, 1)) {
        first->Unset(qel::TriMeshEdgeFlag::Kept);
      }
    }
    if (!Continue(i, n)) return qel::Fail(qel::Site{302}, "Cancel");
    ++i;
  }
  return true;
}

// Raises each vertex of an enabled triangle by at most a millionth of a height unit, so that equal
// heights nearly always become different. The mesh itself is changed, so every later height and
// saved position includes the raise, and a second run would add another.
bool WfrRecognizer::ChangeSameHeightPoints() {
  const auto n = static_cast<std::int64_t>(mesh->mesh.TriangleCount());
  std::vector<qel::TriMeshEdge*> vertexEdge(static_cast<std::size_t>(vertexCount_), nullptr);
  std::int64_t i = 0;
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    if (IsEnabled(first)) {
      qel::TriMeshEdge* e = first;
      for (int k = 0; k < 3; ++k, e = e->next) {
        const std::int32_t v = VertexIndex(e);
        if (v != kNone) vertexEdge[v] = e;
      }
    }
    if (!Continue(i, n)) return qel::Fail(qel::Site{340}, "Cancel");
    ++i;
  }
  // Counts only the vertices that are raised, in index order. The raise depends on this number and
  // not on addresses, so the same block with the same enabled triangles gets the same heights.
  std::uint32_t counter = 0;
  for (qel::TriMeshEdge* e : vertexEdge) {
    if (!e) continue;
    std::uint64_t h = qel::kFnvOffsetBasis;
    for (int b = 0; b < 4; ++b) {
      h ^= (counter >> (8 * b)) & 0xFFu;
      h *= qel::kFnvPrime;
    }
    h += 0x9e3779b9ull;
    // The hash divided by 2 to the power 64 gives a fraction from 0 to 1, which is then scaled
    // down to the largest raise.
    WriteZ(e->vertex, ReadZ(e->vertex) + static_cast<double>(h) / 18446744073709551616.0 * 0.000001);
    ++counter;
  }
  return true;
}

// Works in three steps: the first pass makes the points and collects links, the links are then
// packed into one array with start offsets, and a second pass gives the remaining triangles an
// owner.
bool WfrRecognizer::CalculateHeightLinks() {
  const auto n = static_cast<std::int64_t>(mesh->mesh.TriangleCount());
  // The keys of the triangles that made a point; a triangle of the same key is owned by nobody.
  std::vector<std::uint64_t> madeKeys;
  madeKeys.reserve(static_cast<std::size_t>(vertexCount_));
  std::vector<bool> made(static_cast<std::size_t>(n), false);
  std::vector<std::pair<std::int32_t, std::int32_t>> links;  // (point, lower neighbour)
  links.reserve(static_cast<std::size_t>(2 * n));
  std::int64_t i = 0;
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    if (IsEnabled(first)) {
      qel::TriMeshEdge* e[3] = {first, first->next, first->next->next};
      std::int32_t v[3];
      for (int k = 0; k < 3; ++k) {
        v[k] = VertexIndex(e[k]);
        if (v[k] != kNone && !points[v[k]].edge) {
          points[v[k]].edge = e[k];
          // The flag is tested before it is set, so a triangle that makes two or three points adds
          // its key only once.
          if (!made[static_cast<std::size_t>(i)]) madeKeys.push_back(TriangleKey(first));
          made[static_cast<std::size_t>(i)] = true;
        }
      }
      const double z0 = Height(e[0]), z1 = Height(e[1]), z2 = Height(e[2]);
      // Vertex 0 stays the lowest unless a test below finds another, which includes ties with it:
      // heights 5, 5, 7 give 0, while 7, 5, 5 give 2.
      int low = 0;
      // Ties go to the later vertex, so that a triangle never links uphill.
      if ((z2 < z0 && z0 < z1) || (z2 < z1 && z1 < z0) || (z2 < z0 && z0 == z1) || (z1 == z2 && z2 < z0)) {
        low = 2;
      } else if (z1 < z0 && z1 < z2) {
        low = 1;
      }
      for (int k = 0; k < 3; ++k) {
        // Both other corners link straight to the lowest and not to each other, so a triangle adds
        // at most two links, as the reserve above assumes.
        if (k != low && v[k] != kNone && v[low] != kNone) links.emplace_back(v[k], v[low]);
      }
    }
    if (!Continue(i, n)) return qel::Fail(qel::Site{477}, "Cancel");
    ++i;
  }
  std::sort(madeKeys.begin(), madeKeys.end());
  // Lower neighbours by point, ascending and without repeats.
  const std::size_t count = points.size();
  // Counts go one place up so that the running sum yields start offsets. Links (0,2), (0,2), (2,1)
  // among three points give counts 0, 2, 0, 1 and offsets 0, 2, 2, 3; point 1 has an empty run.
  lowerStart_.assign(count + 1, 0);
  for (const auto& [from, to] : links) ++lowerStart_[from + 1];
  for (std::size_t p = 0; p < count; ++p) lowerStart_[p + 1] += lowerStart_[p];
  lowers_.assign(links.size(), 0);
  {
    std::vector<std::int32_t> fill(lowerStart_.begin(), lowerStart_.end() - 1);
    for (const auto& [from, to] : links) lowers_[fill[from]++] = to;
  }
  // Repeats, which arise where two triangles share a side, are squeezed out in place. Runs only
  // shrink, so writing never overtakes reading. The new offsets are kept apart because the old
  // ones are still being read; the example above ends with offsets 0, 1, 1, 2.
  std::size_t write = 0;
  std::vector<std::int32_t> start(count + 1, 0);
  for (std::size_t p = 0; p < count; ++p) {
    auto* b = lowers_.data() + lowerStart_[p];
    auto* e = lowers_.data() + lowerStart_[p + 1];
    std::sort(b, e);
    e = std::unique(b, e);
    start[p] = static_cast<std::int32_t>(write);
    for (auto* q = b; q != e; ++q) lowers_[write++] = *q;
  }
  start[count] = static_cast<std::int32_t>(write);
  lowers_.resize(write);
  lowerStart_ = std::move(start);

  // Ownership: a triangle that made no point goes to its vertex 0, once per key. `made` is indexed like
  // the first pass, by every triangle of the list, enabled or not.
  std::unordered_set<std::uint64_t> ownedKeys;
  i = 0;
  for (qel::TriMeshEdge* first : mesh->mesh.Triangles()) {
    const bool madeAPoint = made[static_cast<std::size_t>(i++)];
    if (madeAPoint || !IsEnabled(first)) continue;
    const std::int32_t v = FindPoint(first);
    if (v == kNone) continue;
    const std::uint64_t key = TriangleKey(first);
    // The search needs madeKeys sorted. A key is recorded as owned only if no point-making
    // triangle has it, and a second triangle with the same key is passed over.
    if (std::binary_search(madeKeys.begin(), madeKeys.end(), key) || !ownedKeys.insert(key).second) continue;
    AddOwned(v, first);
  }
  return true;
}

}  // namespace qtrm
