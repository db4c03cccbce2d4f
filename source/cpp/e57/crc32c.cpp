/*
 * Computes CRC-32C either with the SSE4.2 instruction, on x86-64 processors that report it, or
 * with lookup tables built at compile time. Both routes consume eight bytes per step and then
 * finish the zero to seven left over one at a time. They take and return the raw register, so the
 * all-ones start and the final inversion belong to Crc32c.
 */
#include "e57/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace e57 {
namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;

// Slicing by eight: table[k][b] is the register after byte b followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Tables MakeTables() {
  Tables tables{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) ? kPolynomial : 0u);
    tables[0][b] = crc;
  }
  // Row k appends one zero byte to the entry of row k - 1, so table 0 must be complete first.
  for (std::uint32_t b = 0; b < 256; ++b)
    for (int k = 1; k < 8; ++k) tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFFu];
  return tables;
}

constexpr Tables kTables = MakeTables();

std::uint32_t SoftwareCrc(std::uint32_t crc, const unsigned char* p, std::size_t size) {
  while (size >= 8) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + 4, 4);
    // The register overlaps the first four bytes only. Byte 0 still has seven bytes behind it and
    // so uses table 7, while byte 7 uses table 0. This order relies on little-endian loads.
    low ^= crc;
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^ kTables[5][(low >> 16) & 0xFF] ^
          kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
          kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
    p += 8;
    size -= 8;
  }
  while (size--) crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFFu];
  return crc;
}

#if defined(__x86_64__)
[[gnu::target("sse4.2")]] std::uint32_t HardwareCrc(std::uint32_t crc, const unsigned char* p,
                                                    std::size_t size) {
  std::uint64_t wide = crc;
  while (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    wide = _mm_crc32_u64(wide, word);
    p += 8;
    size -= 8;
  }
  crc = static_cast<std::uint32_t>(wide);
  while (size--) crc = _mm_crc32_u8(crc, *p++);
  return crc;
}

const bool kHasHardwareCrc = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

std::uint32_t Crc32c(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (kHasHardwareCrc) return ~HardwareCrc(0xFFFFFFFFu, p, size);
#endif
  return ~SoftwareCrc(0xFFFFFFFFu, p, size);
}

}  // namespace e57
