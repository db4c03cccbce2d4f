/*
 * Generates reproducible terrain and grid point clouds, and reorders clouds so that neighbours in
 * space come close together in memory. A seed is expanded by SeedState into the start of a Pcg64,
 * whose doubles become the x and y of the random points; Height then gives z for random and grid
 * points alike. The sort maps each point to a cell, takes the cell's HilbertIndex as a key and
 * radix-sorts the keys. No state outlives a call, so equal arguments give equal points.
 */
#include "terrain.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qel::bench {

namespace {

// The compiler's 128-bit integer is not standard C++; __extension__ silences the pedantic warning
// about it.
__extension__ typedef unsigned __int128 Uint128;

constexpr int kPointsPerSquareMetre = 4;
constexpr double kUnitsPerMetre = 1000;

double Height(double x, double y) { return 20 * std::sin(x / 50) * std::cos(y / 70) + 0.02 * x; }

/// The four 64-bit words of generator state that NumPy's SeedSequence makes from one 32-bit seed.
std::array<std::uint64_t, 4> SeedState(std::uint32_t seed) {
  std::array<std::uint32_t, 4> pool{};
  std::uint32_t hashConstant = 0x43b0d7e5u;
  // Each call also advances hashConstant, so the result depends on how many calls came before.
  // Reordering the calls below would change every generated point.
  const auto hashMix = [&hashConstant](std::uint32_t value) {
    value ^= hashConstant;
    hashConstant *= 0x931e8875u;
    value *= hashConstant;
    value ^= value >> 16;
    return value;
  };
  const auto mix = [](std::uint32_t x, std::uint32_t y) {
    std::uint32_t result = 0xca01f9ddu * x - 0x4973f715u * y;
    result ^= result >> 16;
    return result;
  };
  // Just the first word takes the seed. The others hash 0 and still differ, because the constant
  // has moved on.
  for (std::size_t i = 0; i < pool.size(); ++i) pool[i] = hashMix(i == 0 ? seed : 0);
  for (std::size_t source = 0; source < pool.size(); ++source) {
    for (std::size_t target = 0; target < pool.size(); ++target) {
      // Works in place: later sources are words that earlier rounds have already mixed.
      if (source != target) pool[target] = mix(pool[target], hashMix(pool[source]));
    }
  }
  std::uint32_t stateConstant = 0x8b51f9ddu;
  std::array<std::uint32_t, 8> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Each of the four pool words is used twice, at i and i + 4, with a different constant each
    // time.
    std::uint32_t value = pool[i % pool.size()] ^ stateConstant;
    stateConstant *= 0x58f38dedu;
    value *= stateConstant;
    value ^= value >> 16;
    words[i] = value;
  }
  std::array<std::uint64_t, 4> state{};
  for (std::size_t i = 0; i < state.size(); ++i) {
    // The even word forms the low half and the odd word the high half.
    state[i] = words[2 * i] | (std::uint64_t{words[2 * i + 1]} << 32);
  }
  return state;
}

/// PCG64 (128-bit state, XSL-RR output) with doubles of 53 random bits, as NumPy draws them.
class Pcg64 {
 public:
  explicit Pcg64(std::uint32_t seed) {
    const auto words = SeedState(seed);
    const Uint128 initialState = (Uint128{words[0]} << 64) | words[1];
    const Uint128 sequence = (Uint128{words[2]} << 64) | words[3];
    // The lowest bit is forced to 1, since the generator reaches its full period only with an odd
    // increment.
    increment_ = (sequence << 1) | 1;
    // The first step turns the zero state into the increment, then the seed is added and stepped
    // once more. This order fixes the whole sequence.
    Step();
    state_ += initialState;
    Step();
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2^53, so the result
  // is at least 0 and below 1.
  double NextDouble() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }

 private:
  static constexpr Uint128 kMultiplier = (Uint128{0x2360ed051fc65da4ull} << 64) | 0x4385df649fccf645ull;
  void Step() { state_ = state_ * kMultiplier + increment_; }
  std::uint64_t Next() {
    Step();
    const std::uint64_t folded =
        static_cast<std::uint64_t>(state_ >> 64) ^ static_cast<std::uint64_t>(state_);
    // The top 6 of the 128 bits give a rotation from 0 to 63.
    const unsigned rotation = static_cast<unsigned>(state_ >> 122);
    // The mask turns a left shift by 64, which is undefined, into 0 when the rotation is 0; both
    // halves are then the same value.
    return (folded >> rotation) | (folded << ((64 - rotation) & 63));
  }
  Uint128 state_ = 0;
  Uint128 increment_ = 0;
};

/// The distance along the Hilbert curve of a cell of a 65,536 x 65,536 grid, two bits a level from the top.
/// Without branches: the turns of the curve are masks, since mispredicted branches would cost more than
/// the arithmetic.
std::uint32_t HilbertIndex(std::uint32_t x, std::uint32_t y) {
  std::uint32_t d = 0;
  for (int level = 15; level >= 0; --level) {
    const std::uint32_t rx = (x >> level) & 1;
    const std::uint32_t ry = (y >> level) & 1;
    // Numbers the quadrants along the curve: (0,0) is 0, (0,1) is 1, (1,1) is 2 and (1,0) is 3.
    // The curve thus starts at cell (0, 0) and ends at (65535, 0).
    d = (d << 2) | ((3 * rx) ^ ry);
    // In the lower quadrants the rest of the curve is mirrored (right one) and transposed (both).
    const std::uint32_t mirror = 0u - (rx & (ry ^ 1));
    // This flips the bits above the level too, which is harmless because later rounds read lower
    // bits only.
    x ^= mirror;
    y ^= mirror;
    // A swap by XOR: a zero mask leaves x and y as they are, a full one exchanges them.
    const std::uint32_t transpose = (x ^ y) & (0u - (ry ^ 1));
    x ^= transpose;
    y ^= transpose;
  }
  return d;
}

}  // namespace

std::vector<TPoint3d<double>> TerrainPoints(std::uint64_t count, std::uint32_t seed) {
  const double side = std::sqrt(static_cast<double>(count) / kPointsPerSquareMetre);
  Pcg64 random(seed);
  std::vector<TPoint3d<double>> points(count);
  for (auto& p : points) {
    // x is drawn before y, and z is computed from the rounded position, so it belongs to the
    // coordinates that are stored.
    const double x = std::nearbyint(random.NextDouble() * side * kUnitsPerMetre);
    const double y = std::nearbyint(random.NextDouble() * side * kUnitsPerMetre);
    const double z = std::nearbyint(Height(x / kUnitsPerMetre, y / kUnitsPerMetre) * kUnitsPerMetre);
    p = {x / kUnitsPerMetre, y / kUnitsPerMetre, z / kUnitsPerMetre};
  }
  return points;
}

std::vector<TPoint3d<double>> GridPoints(std::uint64_t count) {
  // Rounded up to a full square: a count of 10 gives a side of 4 and 16 points.
  const auto side = static_cast<std::uint64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
  std::vector<TPoint3d<double>> points;
  points.reserve(side * side);
  for (std::uint64_t row = 0; row < side; ++row) {
    for (std::uint64_t column = 0; column < side; ++column) {
      const double x = 0.5 * static_cast<double>(column), y = 0.5 * static_cast<double>(row);
      points.push_back({x, y, Height(x, y)});
    }
  }
  return points;
}

void SortAlongHilbertCurve(std::vector<TPoint3d<double>>& points) {
  TMinMax2d<double> box;
  for (const auto& p : points) box.Update({p.x, p.y});
  // An axis without extent gets scale 0, which avoids a division by zero and puts all points in
  // cell 0.
  const double scaleX = box.max.x > box.min.x ? 65535.0 / (box.max.x - box.min.x) : 0;
  const double scaleY = box.max.y > box.min.y ? 65535.0 / (box.max.y - box.min.y) : 0;
  std::vector<std::uint64_t> keys(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const auto x = static_cast<std::uint32_t>((points[i].x - box.min.x) * scaleX);
    const auto y = static_cast<std::uint32_t>((points[i].y - box.min.y) * scaleY);
    // The curve index sits above the point's own index, which has 32 bits, so a cloud must stay
    // within 2^32 points.
    keys[i] = (std::uint64_t{HilbertIndex(x, y)} << 32) | i;
  }
  // Least significant digit first over the 32 bits of the curve index, 11 bits a pass.
  std::vector<std::uint64_t> scratch(keys.size());
  // Shifts 32, 43 and 54 cover 11 + 11 + 10 bits. Each pass is stable, so the order by lower
  // digits survives and points of one cell keep their input order.
  for (int shift = 32; shift < 64; shift += 11) {
    std::array<std::size_t, 2049> starts{};
    // Counting one slot higher makes the running sum the first position of each digit: digits 1,
    // 0, 1 give starts 0, 1, 3, so digit 0 goes to slot 0 and digit 1 to slots 1 and 2.
    for (std::uint64_t key : keys) ++starts[((key >> shift) & 2047) + 1];
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    for (std::uint64_t key : keys) scratch[starts[(key >> shift) & 2047]++] = key;
    keys.swap(scratch);
  }
  std::vector<TPoint3d<double>> sorted(points.size());
  for (std::size_t i = 0; i < keys.size(); ++i) sorted[i] = points[keys[i] & 0xffffffffu];
  points.swap(sorted);
}

}  // namespace qel::bench
