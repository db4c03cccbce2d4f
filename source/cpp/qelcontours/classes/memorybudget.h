#pragma once
// qctr::MemoryBudget: the bytes that the viewers of all open contour files buffer together, against one
// limit. Viewers add and subtract their own buffers; only ViewerRemoveRedundantData brings the total back
// under the limit.

#include <cstdint>

namespace qctr {

struct MemoryBudget {
  std::uint64_t used = 0;
  std::uint64_t limit = 524288000;  ///< 500 MiB.
};

}  // namespace qctr
