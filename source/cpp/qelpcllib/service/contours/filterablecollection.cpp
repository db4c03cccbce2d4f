/*
 * Thins polylines held in a binary file by marking points invalid, so a route keeps its byte
 * position and its point indices for as long as its record lives. Initialize must succeed before
 * routes are added. Filtering then loads each route and its neighbours through a
 * least-recently-used cache, drops points whose angle or distance fails a test, and writes the
 * route back over its old bytes. A point stays if the segment that would replace it crosses a
 * nearby route. The readers go to the file and not to the cache, so they see a route's thinning
 * once FilterRoute has written it.
 */
#include "qelpcllib/service/contours/filterablecollection.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/geometry/shapes.h"
#include "qellibrary/log/log.h"

namespace qpcd {

namespace detail {
// AddRoute is a template in the header and reaches the border test through this function, so the
// header itself does not need shapes.h.
bool IsOnBorder(const qel::TMinMax2d<double>& range, double x, double y) {
  return qel::IsPointOnRectangleBorder(range, {x, y});
}
}  // namespace detail

bool CheckFilterValues(const FilterParameters& filter, std::uint32_t tests) {
  // NegligibleArea is absent because its test reads no value from the filter.
  const struct {
    FilterFlag test;
    double value;
  } read[] = {{FilterFlag::MaximumAngle, filter.maximumAngle},
              {FilterFlag::MinimumAngle, filter.minimumAngle},
              {FilterFlag::Distance, filter.distance},
              {FilterFlag::MinimumLength, filter.minimumLength}};
  // A value counts only when its bit is set both in `tests` and in the filter's flags. With
  // `tests` holding just Distance, a NaN minimumLength passes even if MinimumLength is on.
  for (const auto& r : read)
    if ((tests & static_cast<std::uint32_t>(r.test)) != 0 && filter.Has(r.test) && std::isnan(r.value))
      return qel::Fail("a value of the route filter that its flags turn on is not a number");
  return true;
}

// Uses the shoelace sum over the valid points, joining the last to the first whether or not the
// route is closed. For (0,0), (1,0), (1,1), (0,1) the terms are 0, -1, -1, 0; half of -2 gives
// area 1 once the sign, which only tells the direction of travel, is dropped.
bool PointArray::HasNegligibleArea() const {
  std::vector<qel::TPoint2d<double>> valid;
  for (const FilterablePoint& p : points)
    if (p.valid) valid.push_back({p.x, p.y});
  const std::size_t n = valid.size();
  if (n <= 2) return true;
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Adding n before subtracting 1 keeps the unsigned index from wrapping below zero at k = 0,
    // where it yields n - 1.
    const auto& before = valid[(k + n - 1) % n];
    const auto& after = valid[(k + 1) % n];
    sum += valid[k].x * (before.y - after.y);
  }
  return std::abs(0.5 * sum) <= 0.00001;
}

// The count rounds up: 65 points give (65 + 31) / 32 = 3 boxes, the last covering one point.
// Because invalid points are included, the boxes stay large enough while filtering removes points
// and need no rebuilding.
void PointArray::MakeChunkBoxes() {
  chunkBoxes.assign((points.size() + kChunk - 1) / kChunk, {});
  for (std::size_t i = 0; i < points.size(); ++i) chunkBoxes[i / kChunk].Update({points[i].x, points[i].y});
}

qel::TMinMax2d<double> PointArray::GetValidRange() const {
  qel::TMinMax2d<double> range;
  for (const FilterablePoint& p : points)
    if (p.valid) range.Update({p.x, p.y});
  return range;
}

bool FilterableCollection::Initialize(const std::wstring& path, const FilterParameters& parameters,
                                      const qel::Array<double>* levels, qel::RangeStackCallback* progress,
                                      bool isTotal, const qel::TMinMax2d<double>& range) {
  // Clear first: it deletes the file of the path the collection had, not of the new one.
  Clear();
  // Absolute, so that the file is removed where it was made, whatever the current folder is by then.
  path_ = qel::platform::AbsolutePath(path);
  parameters_ = parameters;
  progress_ = progress;
  isTotal_ = isTotal;
  if (levels && !levels->IsEmpty()) {
    if (!levels_.Create(levels->GetCount())) return qel::Fail("Cannot copy the levels");
    std::copy(levels->begin(), levels->end(), levels_.begin());
  }
  range_ = range;
  // A range without extent in x or y switches the border rules off: IsOnRangeBorder then gives
  // false for every point, and AddRoute applies the length rule to closed routes only.
  rangeValid_ = range.max.x > range.min.x && range.max.y > range.min.y;
  // Opening for both reading and writing without trunc requires an existing file, so this first
  // open creates or empties it and the second one below gets the stream that is kept.
  stream_ = qel::OpenFile(path_, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!stream_.is_open()) {
    qel::LogNotCreated(path_);
    return qel::Fail(qel::Site{234});
  }
  stream_.close();
  stream_ = qel::OpenFile(path_, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream_.is_open()) return qel::Fail(qel::Site{241});
  // Clear leaves these two counters alone, so they restart here. Ids must begin at 0 again because
  // ReadValidPoints uses an id directly as an index into routes_.
  nextId_ = 0;
  largestPointCount_ = 0;
  cacheLimit_ = kCacheByteLimit;
  cacheMinimum_ = kCacheMinimumEntries;
  return stream_.good();
}

// The file is deleted only while the stream is open, so a second call, or the destructor after an
// explicit Clear, does not touch the path again.
void FilterableCollection::Clear() {
  routes_.clear();
  cache_.clear();
  cacheIndex_.clear();
  cacheBytes_ = 0;
  pinned_.clear();
  if (stream_.is_open()) {
    stream_.close();
    qel::platform::DeleteFile(path_);
  }
  // Drops the error flags that a failed read or write left behind; until then every
  // ReadValidPoints call fails at its first check.
  stream_.clear();
  segmentTests_ = 0;
  removedInPass_ = 0;
}

// Says why a write failed; the caller logs the step that the write served.
bool FilterableCollection::WriteRoutePoints(const std::vector<FilterablePoint>& points) {
  // Writes the records as raw bytes at the current put position, so the caller has to seek first:
  // AddRoute to the end, FilterRoute to the route's own position.
  const std::size_t bytes = points.size() * sizeof(FilterablePoint);
  stream_.write(reinterpret_cast<const char*>(points.data()), static_cast<std::streamsize>(bytes));
  if (!stream_.good()) qel::LogNotWritten(path_, bytes);
  return stream_.good();
}

// Dropped routes have valid count 0 and add nothing. The sum is 64-bit because many 32-bit counts
// together may exceed 32 bits.
std::uint64_t FilterableCollection::CountValidPoints() const {
  std::uint64_t sum = 0;
  for (const FilterableRoute& r : routes_) sum += r.validCount;
  return sum;
}

std::uint32_t FilterableCollection::LargestValidCount() const {
  std::uint32_t largest = 0;
  for (const FilterableRoute& r : routes_) largest = std::max(largest, r.validCount);
  return largest;
}

// Calls `prepare` once with the valid count, then `put` for each valid point in stored order.
// `closed` and `levelIndex` are set only on success, whereas a read that fails midway leaves the
// points already put in the output.
template <typename Out, typename Put>
bool FilterableCollection::ReadValidPoints(std::int64_t id, bool& closed, std::uint32_t& levelIndex,
                                           const ReadSites& sites, Out prepare, Put put) {
  if (!stream_.is_open() || !stream_.good()) return qel::Fail(sites.notGood);
  if (id < 0 || id >= static_cast<std::int64_t>(routes_.size())) return qel::Fail(sites.outside);
  const FilterableRoute& route = routes_[static_cast<std::size_t>(id)];
  stream_.seekg(static_cast<std::streamoff>(route.position));
  if (!stream_.good()) return qel::Fail(sites.seek);
  // Without a prepare site the failure is returned with no log entry from here.
  if (!prepare(route.validCount)) return sites.prepare ? qel::Fail(*sites.prepare) : false;
  FilterablePoint chunk[256];
  // Runs over the stored count, not the valid count, since removed points still occupy their
  // records. A route of 600 stored points is read as 256, 256 and 88.
  for (std::uint32_t left = route.storedCount; left > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(left, 256);
    stream_.read(reinterpret_cast<char*>(chunk), static_cast<std::streamsize>(n * sizeof(FilterablePoint)));
    if (!stream_.good()) return qel::Fail(sites.read);
    for (std::uint32_t i = 0; i < n; ++i)
      if (chunk[i].valid) put(chunk[i]);
    left -= n;
  }
  closed = route.closed != 0;
  levelIndex = route.levelIndex;
  return true;
}

template <typename Point>
bool FilterableCollection::ReadPointsInto(std::int64_t id, qel::ArrayBuffer<Point>& out, bool& closed,
                                          std::uint32_t& levelIndex) {
  // Index of the next output slot, shared by both lambdas. It stays inside the buffer because the
  // used count is set to route.validCount, which must match the number of valid flags in the file.
  std::int64_t at = 0;
  static constexpr std::string_view kName = "qpcd::FilterableCollection::ReadPointListById";
  static const qel::Site kMade{431, kName};
  const ReadSites sites{{404, kName}, {408, kName}, {417, kName}, &kMade, {467, kName}};
  return ReadValidPoints(
      id, closed, levelIndex, sites,
      [&](std::uint32_t count) {
        at = 0;
        return out.SetUsedCount(count);
      },
      [&](const FilterablePoint& p) {
        if constexpr (std::is_same_v<Point, qel::TPoint3d<double>>) {
          out[at++] = {p.x, p.y, p.z};
        } else {
          out[at++] = {p.x, p.y};
        }
      });
}

bool FilterableCollection::ReadPointListById(std::int64_t id, qel::ArrayBuffer<qel::TPoint3d<double>>& out,
                                             bool& closed, std::uint32_t& levelIndex) {
  return ReadPointsInto(id, out, closed, levelIndex);
}

bool FilterableCollection::ReadPointListById(std::int64_t id, qel::ArrayBuffer<qel::TPoint2d<double>>& out,
                                             bool& closed, std::uint32_t& levelIndex) {
  return ReadPointsInto(id, out, closed, levelIndex);
}

// The list is emptied only after the id and the seek have been checked, so a call with an unknown
// id leaves its old contents in place.
bool FilterableCollection::ReadPointListById(std::int64_t id, std::list<qel::TPoint2d<double>>& out,
                                             bool& closed, std::uint32_t& levelIndex) {
  const ReadSites sites{qel::Site{337}, qel::Site{341}, qel::Site{350}, nullptr, qel::Site{387}};
  return ReadValidPoints(
      id, closed, levelIndex, sites,
      [&](std::uint32_t) {
        out.clear();
        return true;
      },
      [&](const FilterablePoint& p) { out.push_back({p.x, p.y}); });
}

// ---------------------------------------------------------------------------------------------------
// Route cache

PointArray* FilterableCollection::CachePut(std::uint32_t key, PointArray&& array) {
  // If the key is already cached, the existing entry wins and the passed array is not used.
  // Splicing a list node keeps its iterator valid, so cacheIndex_ needs no update.
  auto found = cacheIndex_.find(key);
  if (found != cacheIndex_.end()) {
    cache_.splice(cache_.begin(), cache_, found->second);
    return &found->second->array;
  }
  // The size has to be taken before the move on the next line empties the array.
  cacheBytes_ += array.GetByteSize();
  cache_.push_front(CacheEntry{key, std::move(array)});
  cacheIndex_[key] = cache_.begin();
  PointArray* result = &cache_.front().array;
  // The caller must have pinned the key, as GetPointArray does. With all other entries pinned, the
  // trim could otherwise walk to the front and free the entry that `result` points to.
  TrimCache();
  return result;
}

// Evicts from the least recently used end. The size test compares size() - 1, so with
// cacheMinimum_ at 10 eviction stops at 11 entries even when the bytes are still over the limit.
// Pinned entries are passed over, so the cache may also stay above the limit for that reason.
void FilterableCollection::TrimCache() {
  auto it = cache_.end();
  while (cacheBytes_ > cacheLimit_ && cache_.size() - 1 > cacheMinimum_ && it != cache_.begin()) {
    --it;
    if (pinned_.contains(it->key)) continue;
    cacheBytes_ -= it->array.GetByteSize();
    cacheIndex_.erase(it->key);
    // erase returns the entry after the removed one, so the next decrement lands on the entry
    // before it.
    it = cache_.erase(it);
  }
}

// Pins the route first, then serves it from the cache or reads it from the file. The returned
// pointer stays good while further routes are loaded, because list nodes do not move and pinned
// ones are not evicted; it ends with the FilterRoute call that asked for it.
PointArray* FilterableCollection::GetPointArray(std::size_t index) {
  const FilterableRoute& route = routes_[index];
  pinned_.insert(route.id);
  auto found = cacheIndex_.find(route.id);
  if (found != cacheIndex_.end()) {
    cache_.splice(cache_.begin(), cache_, found->second);
    return &found->second->array;
  }
  PointArray array;
  array.routeId = static_cast<std::int32_t>(route.id);
  // Invalid points are loaded too, so that indices agree with the runs' firstIndex and with the
  // layout in the file.
  array.points.resize(route.storedCount);
  stream_.seekg(static_cast<std::streamoff>(route.position));
  stream_.read(reinterpret_cast<char*>(array.points.data()),
               static_cast<std::streamsize>(array.points.size() * sizeof(FilterablePoint)));
  if (!stream_.good()) {
    pinned_.erase(route.id);
    return nullptr;
  }
  array.MakeChunkBoxes();
  return CachePut(route.id, std::move(array));
}

// ---------------------------------------------------------------------------------------------------
// Filtering

bool FilterableCollection::Filtering() {
  // With only MinimumLength or NegligibleArea set, nothing below runs, and that includes the
  // length and area drops at the end of FilterPoints.
  if (!parameters_.FiltersPoints()) return true;
  if (!qel::FitsAvailableMemory(static_cast<std::uint64_t>(largestPointCount_) * sizeof(FilterablePoint)))
    return qel::Fail("Cannot make the filter's scratch");
  // Routes by the blocks of their runs, so that a route's neighbours are looked for among the routes of the
  // blocks near its own.
  routesByBlock_.clear();
  for (std::size_t i = 0; i < routes_.size(); ++i)
    for (const RouteBlockRun& run : routes_[i].runs) {
      auto& list = routesByBlock_[{run.blockX, run.blockY}];
      // Comparing with the last element is enough to avoid duplicates, since routes are visited in
      // ascending order. A route that leaves a block and returns to it is listed there once.
      if (list.empty() || list.back() != i) list.push_back(i);
    }
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    // Routes stored with two points or fewer are not filtered, but a two-point route can still
    // block removals in its neighbours.
    if (routes_[i].storedCount <= 2) continue;
    if (!FilterRoute(i)) return qel::Fail(qel::Site{285});
    if (progress_ &&
        !progress_->Report(static_cast<std::int64_t>(i), static_cast<std::int64_t>(routes_.size())))
      return qel::Fail(qel::Site{292}, "Cancel");
  }
  return true;
}

bool FilterableCollection::FilterRoute(std::size_t index) {
  // Runs on every return path. The pins must go before the trim, or TrimCache would find this
  // route's arrays still protected and could not bring the cache back to its budget.
  struct Unpin {
    FilterableCollection& c;
    ~Unpin() {
      c.pinned_.clear();
      c.TrimCache();
    }
  } unpin{*this};
  FilterableRoute& route = routes_[index];
  PointArray* points = GetPointArray(index);
  if (!points) return false;
  // The route is its own candidate, so a removal that would make it cross itself is blocked as
  // well.
  std::vector<std::size_t> candidates{index};
  for (const RouteBlockRun& run : route.runs)
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        auto found = routesByBlock_.find({run.blockX + dx, run.blockY + dy});
        if (found != routesByBlock_.end())
          candidates.insert(candidates.end(), found->second.begin(), found->second.end());
      }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<std::size_t> neighbours;
  std::vector<PointArray*> arrays;
  for (std::size_t j : candidates) {
    const FilterableRoute& other = routes_[j];
    // Fewer than two valid points form no segment that could be crossed.
    if (other.validCount < 2) continue;
    // A new segment joins two points of this route and so lies within its range; a route whose
    // range lies apart cannot be crossed by it.
    if (j != index && !route.range.Intersects(other.range)) continue;
    PointArray* array = j == index ? points : GetPointArray(j);
    if (!array) return false;
    neighbours.push_back(j);
    arrays.push_back(array);
  }
  // Removing a point changes the angles and distances at its neighbours, so passes repeat until
  // one removes nothing. This ends because every further pass requires the previous one to have
  // used up valid points.
  do {
    removedInPass_ = 0;
    FilterPoints(route, *points, neighbours, arrays);
  } while (removedInPass_ > 0);
  // The stored count has not changed, so the write covers exactly the route's old bytes. The seek
  // is also what lets the file stream switch from reading to writing.
  stream_.seekp(static_cast<std::streamoff>(route.position));
  return WriteRoutePoints(points->points);
}

bool FilterableCollection::IsOnRangeBorder(const FilterablePoint& p) const {
  return rangeValid_ && qel::IsPointOnRectangleBorder(range_, {p.x, p.y});
}

namespace {

// The nearest valid point before (step -1) or after (step +1) index i; wraps around on a closed route. None
// when there is none or the search comes back to i.
std::int64_t NearestValid(const std::vector<FilterablePoint>& points, std::int64_t i, int step, bool closed) {
  const auto n = static_cast<std::int64_t>(points.size());
  std::int64_t j = i;
  for (std::int64_t tried = 0; tried < n; ++tried) {
    j += step;
    if (j < 0 || j >= n) {
      if (!closed) return -1;
      // Wraps in both directions: with n = 5, index -1 becomes 4 and index 5 becomes 0.
      j = (j + n) % n;
    }
    if (j == i) return -1;
    if (points[static_cast<std::size_t>(j)].valid) return j;
  }
  return -1;
}

double Distance(const FilterablePoint& a, const FilterablePoint& b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

qel::TPoint2d<double> XY(const FilterablePoint& p) { return {p.x, p.y}; }

}  // namespace

// Makes one pass over the route. A removal takes effect at once, so the next point is already
// measured against the new previous neighbour. After the pass, whole routes may be dropped by
// length or area.
void FilterableCollection::FilterPoints(FilterableRoute& route, PointArray& array,
                                        const std::vector<std::size_t>& neighbours,
                                        const std::vector<PointArray*>& arrays) {
  std::vector<FilterablePoint>& points = array.points;
  const bool closed = route.closed != 0;
  const auto n = static_cast<std::int64_t>(points.size());
  const FilterParameters& f = parameters_;
  // The first point of an open route has no predecessor and is skipped; its last valid point is
  // kept because the search for a successor gives -1.
  for (std::int64_t i = closed ? 0 : 1; i < n; ++i) {
    FilterablePoint& p = points[static_cast<std::size_t>(i)];
    if (!p.valid || IsOnRangeBorder(p)) continue;
    const std::int64_t ip = NearestValid(points, i, -1, closed);
    if (ip < 0) continue;
    const std::int64_t in = NearestValid(points, i, +1, closed);
    if (in < 0) continue;
    const FilterablePoint& prev = points[static_cast<std::size_t>(ip)];
    const FilterablePoint& next = points[static_cast<std::size_t>(in)];
    bool remove = false;
    if (f.Has(FilterFlag::MaximumAngle) || f.Has(FilterFlag::MinimumAngle)) {
      const double a1 = qel::DirectionAngleDegrees(prev.x - p.x, prev.y - p.y);
      const double a2 = qel::DirectionAngleDegrees(next.x - p.x, next.y - p.y);
      // The angle between the two legs, folded into 0 to 180, where 180 means straight on.
      // Directions of 350 and 10 degrees differ by 340, which becomes -20 and then 20.
      double d = a1 - a2;
      while (d < -180) d += 360;
      while (d >= 180) d -= 360;
      const double angle = std::abs(d);
      // Both angle comparisons are strict, so the default limits of 0 and 180 remove nothing.
      if (f.Has(FilterFlag::MinimumAngle) && f.minimumAngle > angle) remove = true;
      if (f.Has(FilterFlag::MaximumAngle) && angle > f.maximumAngle) remove = true;
    }
    // The difference of the legs, not their sum, as the filter has always measured it.
    if (f.Has(FilterFlag::Distance) &&
        f.distance >= std::abs(Distance(prev, next) - std::abs(Distance(prev, p) - Distance(p, next))))
      remove = true;
    // The crossing test is the costly part, so it runs only for points that one of the tests above
    // has selected.
    if (remove &&
        !IsRemovalBlocked(&prev, &p, &next, static_cast<std::uint32_t>(i), route, neighbours, arrays)) {
      // Only the flag changes: erasing the element would shift the indices that the runs and chunk
      // boxes rely on. The array is the cached one, so routes filtered later see the thinned
      // shape.
      p.valid = 0;
      ++removedInPass_;
      --route.validCount;
    }
  }
  // An open piece in a block collection may continue in another block, so its length says nothing
  // about the finished route. The drops below therefore reach closed routes, and open ones only in
  // the total collection.
  if (!isTotal_ && !closed) {
    route.range = array.GetValidRange();
    return;
  }
  // The true length over the valid points, closing segment included: a straight route thinned to its two
  // ends keeps its length.
  double length = 0;
  const FilterablePoint* last = nullptr;
  const FilterablePoint* first = nullptr;
  for (const FilterablePoint& p : points) {
    if (!p.valid) continue;
    if (last) length += Distance(*last, p);
    if (!first) first = &p;
    last = &p;
  }
  // The `last != first` check leaves a closed route with one valid point at length 0.
  if (closed && first && last != first) length += Distance(*last, *first);
  if ((f.Has(FilterFlag::MinimumLength) && f.minimumLength > length) ||
      (f.Has(FilterFlag::NegligibleArea) && closed && array.HasNegligibleArea())) {
    // The record and its range stay; valid count 0 is what keeps the route out of later neighbour
    // lists.
    for (FilterablePoint& p : points) p.valid = 0;
    route.validCount = 0;
    return;
  }
  if (removedInPass_ > 0) route.range = array.GetValidRange();
}

// Tells whether the segment prev-next, which would replace the two legs at p, crosses a segment of
// a nearby route. It narrows the search by block, then by range, before testing segments.
// `neighbours` and `arrays` run in parallel.
bool FilterableCollection::IsRemovalBlocked(const FilterablePoint* prev, const FilterablePoint* p,
                                            const FilterablePoint* next, std::uint32_t index,
                                            const FilterableRoute& route,
                                            const std::vector<std::size_t>& neighbours,
                                            const std::vector<PointArray*>& arrays) {
  qel::TMinMax2d<double> box;
  box.Update(XY(*prev));
  box.Update(XY(*next));
  const RouteBlockRun* run = nullptr;
  for (std::size_t k = 0; k < route.runs.size(); ++k) {
    const std::uint32_t end = k + 1 < route.runs.size() ? route.runs[k + 1].firstIndex : route.storedCount;
    // The end is inclusive, so an index shared by two runs resolves to the earlier one: with runs
    // starting at 0 and 10, index 10 belongs to the first.
    if (route.runs[k].firstIndex <= index && index <= end) {
      run = &route.runs[k];
      break;
    }
  }
  // A point that no run covers, as on a route added without runs, is removed without any crossing
  // test.
  if (!run) return false;
  for (std::size_t q = 0; q < neighbours.size(); ++q) {
    const FilterableRoute& other = routes_[neighbours[q]];
    if (std::none_of(other.runs.begin(), other.runs.end(),
                     [&](const RouteBlockRun& r) { return AreBlocksNear(r, *run); }))
      continue;
    if (!box.Intersects(other.range)) continue;
    if (CrossesRouteSegments(prev, p, next, *run, other, *arrays[q])) return true;
  }
  return false;
}

bool FilterableCollection::CrossesRouteSegments(const FilterablePoint* prev, const FilterablePoint* p,
                                                const FilterablePoint* next, const RouteBlockRun& block,
                                                const FilterableRoute& other, const PointArray& array) {
  if (other.runs.empty()) return false;
  const std::vector<FilterablePoint>& q = array.points;
  const bool closed = other.closed != 0;
  const auto m = static_cast<std::int64_t>(q.size());
  // Compares addresses, not coordinates. This works because FilterRoute puts the route's own array
  // among `arrays` instead of a second copy.
  auto isTested = [&](const FilterablePoint* x) { return x == prev || x == p || x == next; };
  // The box that a segment must meet to cross prev-next, widened by the tolerance of the segment test.
  qel::TMinMax2d<double> reach;
  reach.Update(XY(*prev));
  reach.Update(XY(*next));
  reach.min -= qel::TPoint2d<double>{1e-5, 1e-5};
  reach.max += qel::TPoint2d<double>{1e-5, 1e-5};
  const std::int64_t chunk = static_cast<std::int64_t>(PointArray::kChunk);
  // Only the segments that end in a run near the block are tested: a run holds the points from its first
  // index up to the next run's first index, exclusive (the shared point belongs to the later run).
  for (std::size_t r = 0; r < other.runs.size(); ++r) {
    if (!AreBlocksNear(other.runs[r], block)) continue;
    // Each segment is identified by its end point j. Point 0 of an open route ends no segment, so
    // the loop starts at 1 there.
    const std::int64_t from = std::max<std::int64_t>(r == 0 ? 0 : other.runs[r].firstIndex, closed ? 0 : 1);
    const std::int64_t to =
        r + 1 < other.runs.size() ? std::min<std::int64_t>(other.runs[r + 1].firstIndex, m) : m;
    for (std::int64_t j = from; j < to;) {
      // The chunk boundary after j, capped at the run's end: with chunks of 32, j = 40 gives 64.
      const std::int64_t chunkEnd = std::min(to, (j / chunk + 1) * chunk);
      // Within a chunk whose box lies apart, only the segment into its first valid point can reach out.
      const bool apart = !array.chunkBoxes[static_cast<std::size_t>(j / chunk)].Intersects(reach);
      bool firstTested = false;
      for (; j < chunkEnd; ++j) {
        if (!q[static_cast<std::size_t>(j)].valid) continue;
        if (apart && firstTested) break;
        firstTested = true;
        // Looks back past removed points, so the start of the segment may lie in an earlier run or
        // chunk.
        const std::int64_t k = NearestValid(q, j, -1, closed);
        if (k < 0) continue;
        const FilterablePoint* a = &q[static_cast<std::size_t>(k)];
        const FilterablePoint* b = &q[static_cast<std::size_t>(j)];
        // Such segments either share an end with the new segment or disappear together with p, so
        // they must not count as crossings.
        if (isTested(a) || isTested(b)) continue;
        ++segmentTests_;
        if (qel::IntersectSegments2d(XY(*prev), XY(*next), XY(*a), XY(*b))) return true;
      }
      // The break above leaves j inside the chunk. Without this step the same chunk would be
      // entered again at its next valid point, and the skip would be lost.
      j = chunkEnd;
    }
  }
  return false;
}

}  // namespace qpcd
