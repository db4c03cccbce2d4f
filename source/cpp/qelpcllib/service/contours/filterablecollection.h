#pragma once
// qpcd::FilterableCollection: a file-backed store of contour routes (polylines of 3D points at one level).
// Every route's points lie in a temporary file behind a record per route, so that only a budget of routes is
// in memory at a time; filtering thins the routes in place.
//
// The contour calculator keeps two: a block collection, filled with the pieces of one block and with that
// block's range (an open route ending on that range's border may go on in the next block, so the border
// rules apply), and the total collection of the finished routes, without a range.
//
// Records are never removed: a dropped route keeps its record with valid count 0, and readers skip it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/arraybuffer.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"
#include "qellibrary/rangestackcallback/rangestackcallback.h"

namespace qpcd {

/// One point of a route as the collection's file stores it.
struct FilterablePoint {
  double x = 0;
  double y = 0;
  double z = 0;
  std::uint8_t valid = 1;  ///< 0 once filtering removed the point.
  std::uint8_t padding[7] = {};
};
static_assert(sizeof(FilterablePoint) == 32 && offsetof(FilterablePoint, valid) == 24);

/// All points of one route, valid or not, in stored order.
struct PointArray {
  /// Points a box of `chunkBoxes` covers.
  static constexpr std::size_t kChunk = 32;

  std::vector<FilterablePoint> points;
  std::int32_t routeId = -1;
  /// The XY box of every kChunk stored points, valid or not (filtering never moves a point).
  std::vector<qel::TMinMax2d<double>> chunkBoxes;

  void MakeChunkBoxes();

  std::uint64_t GetByteSize() const { return points.size() * sizeof(FilterablePoint); }
  /// True with 2 or fewer valid points, or when the valid points enclose an area of at most 0.00001.
  bool HasNegligibleArea() const;
  /// The XY range of the valid points; empty when there is none.
  qel::TMinMax2d<double> GetValidRange() const;
};

/// A stretch of a route within one block of the contour grid: the points from `firstIndex` up to the next
/// run's first index (both included) or, for the last run, to the route's end.
struct RouteBlockRun {
  std::int32_t blockX = 0;
  std::int32_t blockY = 0;
  std::uint32_t firstIndex = 0;
};
static_assert(sizeof(RouteBlockRun) == 12);

/// Two blocks are near when they differ by at most one in x and in y.
inline bool AreBlocksNear(const RouteBlockRun& a, const RouteBlockRun& b) {
  return a.blockX - b.blockX <= 1 && b.blockX - a.blockX <= 1 && a.blockY - b.blockY <= 1 &&
         b.blockY - a.blockY <= 1;
}

struct FilterableRoute {
  std::uint32_t id = 0;  ///< Equal to the record's index.
  std::uint32_t storedCount = 0;
  std::uint32_t validCount = 0;
  std::uint64_t position = 0;    ///< Byte offset of the first point in the collection's file.
  qel::TMinMax2d<double> range;  ///< Of the valid points once filtering changed the route.
  std::uint8_t closed = 0;       ///< The last point joins the first.
  std::uint32_t levelIndex = 0;
  std::vector<RouteBlockRun> runs;
};

/// What the filter tests do, as the host hands it over.
enum class FilterFlag : std::uint32_t {
  MaximumAngle = 1,     ///< Remove points whose angle exceeds the maximum angle (nearly straight).
  MinimumAngle = 2,     ///< Remove points whose angle is below the minimum angle (sharp).
  Distance = 4,         ///< Remove points that lie within the distance of their neighbours' segment.
  MinimumLength = 8,    ///< Drop routes shorter than the minimum length.
  NegligibleArea = 32,  ///< Drop closed routes without area.
};

/// The 40-byte filter record of the host. Bytes 4-7 are not read.
struct FilterParameters {
  std::uint32_t flags = 0;
  std::uint32_t unused = 0;
  double minimumLength = 0;
  double distance = 0;
  double minimumAngle = 0.0;    ///< Degrees.
  double maximumAngle = 180.0;  ///< Degrees.

  bool Has(FilterFlag f) const { return (flags & static_cast<std::uint32_t>(f)) != 0; }
  /// Point filtering runs only when one of the three point tests is on.
  bool FiltersPoints() const {
    return Has(FilterFlag::MaximumAngle) || Has(FilterFlag::MinimumAngle) || Has(FilterFlag::Distance);
  }
};
static_assert(sizeof(FilterParameters) == 40 && offsetof(FilterParameters, maximumAngle) == 32);

/// Whether each value that a test of `tests` (FilterFlag bits) reads, when its flag is set, is a number.
/// False, logged with the reason, for a NaN there: it compares with nothing, so its test would pass every
/// point and route as though it were off. Infinities keep their meaning as limits that everything, or
/// nothing, stays within.
bool CheckFilterValues(const FilterParameters& filter, std::uint32_t tests = ~std::uint32_t{0});

class FilterableCollection {
 public:
  /// Byte budget of the route cache and the entries it keeps in any case.
  static constexpr std::uint64_t kCacheByteLimit = 209715200;
  static constexpr std::size_t kCacheMinimumEntries = 10;

  FilterableCollection() = default;
  FilterableCollection(const FilterableCollection&) = delete;
  FilterableCollection& operator=(const FilterableCollection&) = delete;
  /// Deletes the file.
  ~FilterableCollection() { Clear(); }

  /// Empties the collection (deleting its old file) and starts a new one at `path`. An empty level list
  /// keeps the previous levels. False (logged) when the levels cannot be copied or the file cannot be made.
  bool Initialize(const std::wstring& path, const FilterParameters& parameters,
                  const qel::Array<double>* levels, qel::RangeStackCallback* progress, bool isTotal,
                  const qel::TMinMax2d<double>& range);

  /// Appends a route at the end of the file. A route of no points, or one that the length rule drops, adds
  /// nothing and gives true. False when the write fails, which the caller logs; no record is then kept.
  template <typename Sequence>
  bool AddRoute(const Sequence& points, std::uint32_t levelIndex, bool closed,
                std::vector<RouteBlockRun> runs);

  /// Thins every route once. False (logged) when a route cannot be read or written, the scratch cannot be
  /// made, or on cancel; the routes before then stay filtered.
  bool Filtering();

  /// The valid points of route `id` in order (array form: used count set to the valid count).
  bool ReadPointListById(std::int64_t id, qel::ArrayBuffer<qel::TPoint3d<double>>& out, bool& closed,
                         std::uint32_t& levelIndex);
  bool ReadPointListById(std::int64_t id, qel::ArrayBuffer<qel::TPoint2d<double>>& out, bool& closed,
                         std::uint32_t& levelIndex);
  bool ReadPointListById(std::int64_t id, std::list<qel::TPoint2d<double>>& out, bool& closed,
                         std::uint32_t& levelIndex);

  /// Sum of the valid counts of all records.
  std::uint64_t CountValidPoints() const;
  /// The largest valid count of one route.
  std::uint32_t LargestValidCount() const;
  /// Destroys every record, empties the cache and deletes the file. Path, parameters, levels and range stay.
  void Clear();

  const std::vector<FilterableRoute>& GetRoutes() const { return routes_; }
  const qel::Array<double>& GetLevels() const { return levels_; }
  std::uint32_t GetSegmentTestCount() const { return segmentTests_; }
  const std::wstring& GetPath() const { return path_; }

 private:
  struct CacheEntry {
    std::uint32_t key = 0;
    PointArray array;
  };

  /// The valid points of a route into a buffer of 3D or 2D points.
  template <typename Point>
  bool ReadPointsInto(std::int64_t id, qel::ArrayBuffer<Point>& out, bool& closed, std::uint32_t& levelIndex);
  /// Where a read of one route logs each of its failures: the array and list forms log under the numbers
  /// that hosts know them by.
  struct ReadSites {
    qel::Site notGood;  ///< The stream is closed or failed.
    qel::Site outside;  ///< No route has the id.
    qel::Site seek;
    const qel::Site* prepare = nullptr;  ///< The output cannot hold the points; null where that cannot fail.
    qel::Site read;
  };
  template <typename Out, typename Put>
  bool ReadValidPoints(std::int64_t id, bool& closed, std::uint32_t& levelIndex, const ReadSites& sites,
                       Out prepare, Put put);
  bool WriteRoutePoints(const std::vector<FilterablePoint>& points);
  PointArray* GetPointArray(std::size_t index);
  PointArray* CachePut(std::uint32_t key, PointArray&& array);
  void TrimCache();
  bool FilterRoute(std::size_t index);
  void FilterPoints(FilterableRoute& route, PointArray& points, const std::vector<std::size_t>& neighbours,
                    const std::vector<PointArray*>& arrays);
  bool IsRemovalBlocked(const FilterablePoint* prev, const FilterablePoint* p, const FilterablePoint* next,
                        std::uint32_t index, const FilterableRoute& route,
                        const std::vector<std::size_t>& neighbours, const std::vector<PointArray*>& arrays);
  bool CrossesRouteSegments(const FilterablePoint* prev, const FilterablePoint* p,
                            const FilterablePoint* next, const RouteBlockRun& block,
                            const FilterableRoute& other, const PointArray& points);
  bool IsOnRangeBorder(const FilterablePoint& p) const;

  std::fstream stream_;
  std::vector<FilterableRoute> routes_;
  std::uint64_t nextId_ = 0;
  std::wstring path_;
  FilterParameters parameters_;
  std::int32_t largestPointCount_ = 0;
  qel::RangeStackCallback* progress_ = nullptr;
  std::uint32_t segmentTests_ = 0;
  std::uint32_t removedInPass_ = 0;
  qel::Array<double> levels_;
  bool isTotal_ = false;
  qel::TMinMax2d<double> range_;
  bool rangeValid_ = false;

  // Route cache, most recent first. Entries handed out during one FilterRoute are pinned: evicting them would
  // free arrays that the running filter holds.
  std::list<CacheEntry> cache_;
  std::map<std::uint32_t, std::list<CacheEntry>::iterator> cacheIndex_;
  std::uint64_t cacheBytes_ = 0;
  std::size_t cacheMinimum_ = 0;
  std::uint64_t cacheLimit_ = UINT64_MAX;
  std::set<std::uint32_t> pinned_;
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<std::size_t>> routesByBlock_;
};

// ---------------------------------------------------------------------------------------------------

namespace detail {
bool IsOnBorder(const qel::TMinMax2d<double>& range, double x, double y);
}

template <typename Sequence>
bool FilterableCollection::AddRoute(const Sequence& points, std::uint32_t levelIndex, bool closed,
                                    std::vector<RouteBlockRun> runs) {
  std::vector<FilterablePoint> records;
  records.reserve(std::size(points));
  for (const auto& p : points) records.push_back(FilterablePoint{p.x, p.y, p.z});
  if (records.empty()) return true;
  if (parameters_.Has(FilterFlag::MinimumLength)) {
    // An open route that ends on the block border may go on in the neighbouring block.
    const bool applies =
        closed || (rangeValid_ && !detail::IsOnBorder(range_, records.back().x, records.back().y) &&
                   !detail::IsOnBorder(range_, records.front().x, records.front().y));
    if (applies) {
      double length = 0;
      for (std::size_t i = 1; i < records.size(); ++i)
        length += std::hypot(records[i].x - records[i - 1].x, records[i].y - records[i - 1].y);
      if (closed)
        length += std::hypot(records.front().x - records.back().x, records.front().y - records.back().y);
      if (parameters_.minimumLength > length) return true;
    }
  }
  FilterableRoute route;
  route.id = static_cast<std::uint32_t>(nextId_);
  route.storedCount = route.validCount = static_cast<std::uint32_t>(records.size());
  for (const FilterablePoint& p : records) route.range.Update({p.x, p.y});
  route.closed = closed ? 1 : 0;
  route.levelIndex = levelIndex;
  route.runs = std::move(runs);
  stream_.seekp(0, std::ios::end);
  const auto position = stream_.tellp();
  if (position < 0 || !WriteRoutePoints(records)) return false;
  route.position = static_cast<std::uint64_t>(position);
  largestPointCount_ = std::max<std::int32_t>(largestPointCount_, static_cast<std::int32_t>(records.size()));
  routes_.push_back(std::move(route));
  ++nextId_;
  return true;
}

}  // namespace qpcd
