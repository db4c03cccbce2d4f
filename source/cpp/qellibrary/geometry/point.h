#pragma once

/// Points, value ranges, rectangles and the hash of doubles with which every library speaks of
/// coordinates, sizes and keys.
///
/// These are plain records: no virtual operations, trivially copyable, copied by value and stored as
/// they lie in memory inside arrays, file headers and host calls. Every field starts at zero; an empty
/// range starts "inside out" (minimum at the largest value, maximum at the lowest) so that the first
/// widening sets both ends.
///
/// Hashes are stored in files (route keys) and compared across runs, so they are written out here
/// bit for bit: 64-bit FNV-1a of a value's bytes, folded into a seed with the golden-ratio step. They
/// never depend on std::hash, an address or a hash-table order.

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace qel {

/// Whether each of the `count` values is finite: a host's NaN or infinity names no position or size.
inline bool AllFinite(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

/// Whether x and y of each of the `count` points (any record with those members) are finite.
template <typename Point>
bool AllFiniteXy(const Point* points, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
  return true;
}

/// The largest size of a coordinate whose differences with others square to a double: half the square root
/// of the largest double. Beyond it the areas and squared distances over a set of positions overflow.
inline constexpr double kLargestSquarableCoordinate = 6.7e153;

/// Whether x and y of each of the `count` points are finite and no larger than kLargestSquarableCoordinate.
template <typename Point>
bool AllSquarableXy(const Point* points, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i)
    if (!(std::fabs(points[i].x) <= kLargestSquarableCoordinate) ||
        !(std::fabs(points[i].y) <= kLargestSquarableCoordinate))
      return false;
  return true;
}

/// Whether x, y and z of each of the `count` points (any record with those members) are finite.
template <typename Point>
bool AllFiniteXyz(const Point* points, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y) || !std::isfinite(points[i].z))
      return false;
  return true;
}

/// floor(v) into `out` when it is a 32-bit integer; false, `out` untouched, for NaN, the infinities and
/// values beyond that range, whose conversion would have no defined result.
inline bool FloorToInt32(double v, std::int32_t& out) {
  const double f = std::floor(v);
  if (!(f >= std::numeric_limits<std::int32_t>::min() && f <= std::numeric_limits<std::int32_t>::max()))
    return false;
  out = static_cast<std::int32_t>(f);
  return true;
}

/// A point or vector in the plane; also a pair of sizes (width, height) or of cell indices.
template <typename T>
struct TPoint2d {
  T x{};
  T y{};

  friend bool operator==(const TPoint2d&, const TPoint2d&) = default;
  friend TPoint2d operator+(const TPoint2d& a, const TPoint2d& b) { return {a.x + b.x, a.y + b.y}; }
  friend TPoint2d operator-(const TPoint2d& a, const TPoint2d& b) { return {a.x - b.x, a.y - b.y}; }
  friend TPoint2d operator*(const TPoint2d& a, T s) { return {a.x * s, a.y * s}; }
  TPoint2d& operator+=(const TPoint2d& o) { return *this = *this + o; }
  TPoint2d& operator-=(const TPoint2d& o) { return *this = *this - o; }
};

/// A point or vector in space; also a triple of colours, of indices or of byte normals.
template <typename T>
struct TPoint3d {
  T x{};
  T y{};
  T z{};

  friend bool operator==(const TPoint3d&, const TPoint3d&) = default;
  friend TPoint3d operator+(const TPoint3d& a, const TPoint3d& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
  }
  friend TPoint3d operator-(const TPoint3d& a, const TPoint3d& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
  }
  friend TPoint3d operator*(const TPoint3d& a, T s) { return {a.x * s, a.y * s, a.z * s}; }
  TPoint3d& operator+=(const TPoint3d& o) { return *this = *this + o; }
  TPoint3d& operator-=(const TPoint3d& o) { return *this = *this - o; }

  /// The point with each coordinate moved to the nearest multiple of `step`, halves away from zero.
  TPoint3d SnapToGrid(T step) const
    requires std::floating_point<T>
  {
    return {std::round(x / step) * step, std::round(y / step) * step, std::round(z / step) * step};
  }
};

template <typename T>
constexpr T Dot(const TPoint2d<T>& a, const TPoint2d<T>& b) {
  return a.x * b.x + a.y * b.y;
}
template <typename T>
constexpr T Dot(const TPoint3d<T>& a, const TPoint3d<T>& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
/// The z of the cross product: positive when b turns counter-clockwise from a.
template <typename T>
constexpr T Cross(const TPoint2d<T>& a, const TPoint2d<T>& b) {
  return a.x * b.y - a.y * b.x;
}
template <typename T>
constexpr TPoint3d<T> Cross(const TPoint3d<T>& a, const TPoint3d<T>& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <typename T>
constexpr T SquaredDistance(const TPoint2d<T>& a, const TPoint2d<T>& b) {
  return Dot(a - b, a - b);
}
template <typename T>
constexpr T SquaredDistance(const TPoint3d<T>& a, const TPoint3d<T>& b) {
  return Dot(a - b, a - b);
}

namespace detail {
/// The ends of an empty range: the largest value as minimum and the lowest as maximum for numbers;
/// a value-initialised T otherwise (byte images of user-struct values set their own ends).
template <typename T>
constexpr T EmptyMin() {
  if constexpr (std::numeric_limits<T>::is_specialized)
    return std::numeric_limits<T>::max();
  else
    return T{};
}
template <typename T>
constexpr T EmptyMax() {
  if constexpr (std::numeric_limits<T>::is_specialized)
    return std::numeric_limits<T>::lowest();
  else
    return T{};
}
}  // namespace detail

/// A range of values, closed at both ends. Starts empty: min above max.
template <typename T>
struct TMinMax {
  T min = detail::EmptyMin<T>();
  T max = detail::EmptyMax<T>();

  friend bool operator==(const TMinMax&, const TMinMax&) = default;

  /// Widens the range to take in `value`. A NaN fails both comparisons and changes nothing.
  void Update(T value) {
    if (min > value) min = value;
    if (value > max) max = value;
  }
  /// Widens the range to take in another one; an empty other range changes nothing.
  void Merge(const TMinMax& other) {
    if (other.IsEmpty()) return;
    Update(other.min);
    Update(other.max);
  }
  /// True while no value has been taken in.
  bool IsEmpty() const { return !(min <= max); }
  bool Contains(T value) const { return min <= value && value <= max; }
  T Size() const { return max - min; }
};

/// A rectangle given by its minimum corner and its maximum corner. Starts empty. Integer rectangles
/// are used both inclusive (bounding boxes of cells) and half-open (areas to loop over); each user says
/// which.
template <typename T>
struct TMinMax2d {
  TPoint2d<T> min{detail::EmptyMin<T>(), detail::EmptyMin<T>()};
  TPoint2d<T> max{detail::EmptyMax<T>(), detail::EmptyMax<T>()};

  friend bool operator==(const TMinMax2d&, const TMinMax2d&) = default;

  /// Widens the rectangle to take in a point; a NaN coordinate leaves its axis unchanged.
  void Update(const TPoint2d<T>& p) {
    if (min.x > p.x) min.x = p.x;
    if (p.x > max.x) max.x = p.x;
    if (min.y > p.y) min.y = p.y;
    if (p.y > max.y) max.y = p.y;
  }
  /// Widens the rectangle to take in another one; an empty other rectangle changes nothing.
  void Merge(const TMinMax2d& other) {
    if (other.IsEmpty()) return;
    Update(other.min);
    Update(other.max);
  }
  bool IsEmpty() const { return !(min.x <= max.x && min.y <= max.y); }
  /// Closed test: a point on the border is inside.
  bool Contains(const TPoint2d<T>& p) const {
    return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y;
  }
  /// True when the closed intervals overlap on both axes; touching counts.
  bool Intersects(const TMinMax2d& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
  TPoint2d<T> Size() const { return max - min; }
};

static_assert(std::is_trivially_copyable_v<TPoint2d<double>> && sizeof(TPoint2d<double>) == 16);
static_assert(std::is_trivially_copyable_v<TPoint3d<double>> && sizeof(TPoint3d<double>) == 24);
static_assert(sizeof(TPoint2d<int>) == 8 && sizeof(TPoint3d<float>) == 12 && sizeof(TPoint3d<char>) == 3);
static_assert(std::is_trivially_copyable_v<TMinMax<double>> && sizeof(TMinMax<double>) == 16);
static_assert(std::is_trivially_copyable_v<TMinMax2d<double>> && sizeof(TMinMax2d<double>) == 32);
static_assert(offsetof(TMinMax2d<int>, max) == 8);

// ---------------------------------------------------------------------------------------------------
// Hashes

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

/// 64-bit FNV-1a of `size` bytes, in memory order.
inline std::uint64_t Fnv1a64(const void* bytes, std::size_t size) {
  std::uint64_t h = kFnvOffsetBasis;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= kFnvPrime;
  }
  return h;
}

/// Folds an already computed hash into a seed: seed ^= h + 0x9e3779b9 + (seed << 6) + (seed >> 2).
inline void CombineHashValue(std::uint64_t& seed, std::uint64_t h) {
  seed ^= h + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
}

/// Folds the FNV-1a hash of a value's bytes into a seed. For floating values 0.0 and -0.0 hash alike
/// (as eight zero bytes), so equal coordinates give equal keys; NaNs hash by their bits. Integers and
/// other trivially copyable values hash by their bytes.
template <typename T>
  requires std::is_trivially_copyable_v<T>
void HashCombine(std::uint64_t& seed, const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    const T v = value == T(0) ? T(0) : value;
    CombineHashValue(seed, Fnv1a64(&v, sizeof v));
  } else {
    CombineHashValue(seed, Fnv1a64(&value, sizeof value));
  }
}

/// Key of a position in the plane: seed 0, then x, then y.
inline std::uint64_t HashPoint2d(const TPoint2d<double>& p) {
  std::uint64_t seed = 0;
  HashCombine(seed, p.x);
  HashCombine(seed, p.y);
  return seed;
}

/// A straight piece between two points in space.
template <typename T>
struct TSegment3d {
  TPoint3d<T> a;
  TPoint3d<T> b;
};

/// Key of a position in space, as route files store it: the plane key of (x, y) folded as an integer
/// into a fresh seed, then z.
inline std::uint64_t HashPoint3d(const TPoint3d<double>& p) {
  std::uint64_t seed = 0;
  HashCombine(seed, HashPoint2d({p.x, p.y}));
  HashCombine(seed, p.z);
  return seed;
}

/// Hash functors for unordered containers keyed by points. Equal points (0.0 and -0.0 alike) give
/// equal hashes; never iterate such a container to produce output.
struct Point2dHash {
  std::size_t operator()(const TPoint2d<double>& p) const { return HashPoint2d(p); }
};
struct Point3dHash {
  std::size_t operator()(const TPoint3d<double>& p) const { return HashPoint3d(p); }
};

}  // namespace qel
