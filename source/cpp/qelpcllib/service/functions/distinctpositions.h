#pragma once
// qpcd::DistinctPositions: how many distinct plan positions a stream of points holds, in a few kilobytes
// whatever their number. Points at one position (a scanner's invalid returns, a stack of heights over one
// place) are one position of a mesh, which keeps the first of them only; the block-file maker weighs the
// points it counts against the positions they stand at.
//
// The count is an estimate from the largest run of leading zero bits that the hashes of the positions give
// in each of 16,384 registers: exact in practice up to some thousands of positions, and within about 1%
// beyond. It depends on the set of positions only, not on their order or on how often each comes.

#include <array>
#include <cstdint>

namespace qpcd {

class DistinctPositions {
 public:
  /// Counts the position (x, y); 0 and -0 are one position. Positions that are not finite are not counted.
  void Add(double x, double y);
  /// The number of distinct positions counted, rounded; 0 when none was.
  std::uint64_t Estimate() const;

 private:
  static constexpr int kIndexBits = 14;
  static constexpr std::size_t kRegisters = std::size_t{1} << kIndexBits;
  std::array<std::uint8_t, kRegisters> registers_{};
  bool any_ = false;
};

}  // namespace qpcd
