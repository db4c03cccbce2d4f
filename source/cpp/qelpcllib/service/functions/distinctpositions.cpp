#include "qelpcllib/service/functions/distinctpositions.h"

#include <bit>
#include <cmath>

namespace qpcd {

namespace {

/// A 64-bit mix in which every input bit moves about half of the output bits.
constexpr std::uint64_t Mix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v == 0 ? 0.0 : v); }

}  // namespace

void DistinctPositions::Add(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const std::uint64_t h = Mix(Bits(x) ^ Mix(Bits(y)));
  const std::size_t index = static_cast<std::size_t>(h >> (64 - kIndexBits));
  // The rest of the hash, with a stop bit so that its zero run ends within it.
  const std::uint64_t rest = (h << kIndexBits) | (std::uint64_t{1} << (kIndexBits - 1));
  const auto rank = static_cast<std::uint8_t>(std::countl_zero(rest) + 1);
  if (rank > registers_[index]) registers_[index] = rank;
  any_ = true;
}

std::uint64_t DistinctPositions::Estimate() const {
  if (!any_) return 0;
  const double m = static_cast<double>(kRegisters);
  double sum = 0;
  std::size_t empty = 0;
  for (const std::uint8_t r : registers_) {
    sum += std::ldexp(1.0, -static_cast<int>(r));
    if (r == 0) ++empty;
  }
  const double alpha = 0.7213 / (1 + 1.079 / m);
  double estimate = alpha * m * m / sum;
  // Few positions leave registers empty; their share counts them far better than the harmonic mean.
  if (estimate <= 2.5 * m && empty > 0) estimate = m * std::log(m / static_cast<double>(empty));
  const double rounded = std::round(estimate);
  return rounded < 1 ? 1 : static_cast<std::uint64_t>(rounded);
}

}  // namespace qpcd
