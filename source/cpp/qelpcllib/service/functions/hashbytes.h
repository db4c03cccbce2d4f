#pragma once
// 64-bit hashes of byte buffers, for change keys and for recognising repeated texts. Stable across runs and
// machines: they depend on the bytes only.

#include <cstdint>
#include <cstring>

namespace qpcd {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

/// 64-bit FNV-1a of `length` bytes.
constexpr std::uint64_t Fnv1a64(const unsigned char* data, std::uint64_t length) {
  std::uint64_t h = kFnvOffsetBasis;
  for (std::uint64_t i = 0; i < length; ++i) h = (h ^ data[i]) * kFnvPrime;
  return h;
}

/// Folds `value` into `seed`. The constant is the 32-bit golden-ratio word, added as such.
constexpr std::uint64_t FoldHash(std::uint64_t seed, std::uint64_t value) {
  return seed ^ (value + 0x9E3779B9ull + (seed << 6) + (seed >> 2));
}

/// FNV-1a of the eight little-endian bytes of `value`.
inline std::uint64_t HashWord(std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return Fnv1a64(bytes, 8);
}

/// The buffer hashed word by word: each whole 8-byte word and then each remaining byte is hashed with FNV-1a
/// and folded into a seed that starts at 0. An empty buffer gives 0.
std::uint64_t HashBytes(const void* data, std::uint64_t length);

}  // namespace qpcd
