/*
 * Folds whole 8-byte words first and then the leftover bytes singly, so 19 bytes take two word
 * folds and three byte folds.
 */
#include "qelpcllib/service/functions/hashbytes.h"

namespace qpcd {

std::uint64_t HashBytes(const void* data, std::uint64_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t seed = 0;
  std::uint64_t i = 0;
  for (; i + 8 <= length; i += 8) seed = FoldHash(seed, Fnv1a64(bytes + i, 8));
  for (; i < length; ++i) seed = FoldHash(seed, Fnv1a64(bytes + i, 1));
  return seed;
}

}  // namespace qpcd
