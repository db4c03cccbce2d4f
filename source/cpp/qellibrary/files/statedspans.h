#pragma once
// Where the data of a file's blocks can end. A block's data lies between its position and the position of
// the block stored next, or the end of the file: a count that a damaged header states is cut to those bytes
// wherever it would size something before the block is read, and the block's read fails when what it asks
// for runs past them. A file with one damaged block header thus opens, and only that block fails.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace qel {

/// The positions at which a file's blocks store their data, and the size of the file.
class BlockRooms {
 public:
  BlockRooms() = default;
  BlockRooms(std::vector<std::uint64_t> positions, std::uint64_t fileSize)
      : positions_(std::move(positions)), fileSize_(fileSize) {
    std::sort(positions_.begin(), positions_.end());
    positions_.erase(std::unique(positions_.begin(), positions_.end()), positions_.end());
  }

  /// The end of the bytes that a block stored at `position` may take: the next greater position at which a
  /// block is stored, or the end of the file, whichever comes first. Blocks at one position share their
  /// bytes; the placement check of the file tells of them.
  std::uint64_t End(std::uint64_t position) const {
    const auto next = std::upper_bound(positions_.begin(), positions_.end(), position);
    return next == positions_.end() ? fileSize_ : std::min(*next, fileSize_);
  }
  /// The bytes from `position` to End; 0 at or beyond the end of the file.
  std::uint64_t Room(std::uint64_t position) const {
    const std::uint64_t end = End(position);
    return end > position ? end - position : 0;
  }
  /// Whether `position` is one of the stored positions.
  bool Holds(std::uint64_t position) const {
    return std::binary_search(positions_.begin(), positions_.end(), position);
  }

 private:
  std::vector<std::uint64_t> positions_;  ///< Sorted, each once.
  std::uint64_t fileSize_ = 0;
};

}  // namespace qel
