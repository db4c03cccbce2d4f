#pragma once
// The arithmetic coder of the 3D stream's continuation blocks: a 16-bit range coder whose output bits fill
// each byte from its least significant bit, with static contexts (uniform over n values) and adaptive
// contexts (counts per symbol, escape symbol 0, halved at 8191).
//
// A fresh coder reproduces plain bytes unchanged, so a block's leading plain fields may be copied straight
// into the output before the coder takes over; a block that holds coded fields routes every later field
// through the coder, the plain ones too.

#include <cstdint>
#include <vector>

namespace pdf3d {

/// One adaptive context: symbol 0 is the escape, value v is symbol v + 1; symbols above 65535 never get a
/// count and are always sent after an escape. Counts live in a Fenwick tree that grows with the largest
/// symbol seen, so that a context used for small values stays small.
class DynamicContext {
 public:
  DynamicContext();

  std::uint32_t Total() const { return total_; }
  std::uint32_t Count(std::uint32_t symbol) const;
  /// Sum of the counts of all symbols below `symbol`.
  std::uint32_t CumulativeBelow(std::uint32_t symbol) const;
  /// Adds 1 to the symbol's count, halving every count first when the total has reached 8191.
  void Bump(std::uint32_t symbol);

 private:
  void Add(std::uint32_t symbol, std::uint32_t amount);
  void Grow(std::uint32_t symbol);
  void Halve();

  std::uint32_t escape_ = 1;
  std::uint32_t total_ = 1;
  std::vector<std::uint32_t> counts_;  // index = symbol, entry 0 unused (the escape is kept apart)
  std::vector<std::uint32_t> tree_;    // Fenwick tree over counts_, 1-based
};

class BitEncoder {
 public:
  /// Appends to `out`, which may already hold the block's leading bytes.
  explicit BitEncoder(std::vector<std::uint8_t>& out) : out_(out) {}

  void U8(std::uint8_t value);
  void U16(std::uint16_t value);
  void U32(std::uint32_t value);
  /// A value below `range`, uniform; ranges of 16383 or more are sent as a plain U32, a range of 1 sends
  /// nothing.
  void Static(std::uint32_t value, std::uint32_t range);
  void Dynamic8(DynamicContext& context, std::uint8_t value);
  void Dynamic32(DynamicContext& context, std::uint32_t value);
  /// The coder's ending: a plain U32 0, then the last byte filled with zero bits.
  void Finish();

 private:
  void Interval(std::uint32_t start, std::uint32_t size, std::uint32_t total);
  /// Appends `count` bits, the first in the lowest bit of `bits`.
  void Bits(std::uint32_t bits, int count);
  void Dynamic(DynamicContext& context, std::uint32_t value, bool wide);

  std::vector<std::uint8_t>& out_;
  std::uint32_t low_ = 0;
  std::uint32_t high_ = 0xFFFF;
  std::uint32_t pending_ = 0;
  std::uint64_t pendingBits_ = 0;  // bits not yet a whole byte, the first in the lowest bit
  int bitCount_ = 0;
};

}  // namespace pdf3d
