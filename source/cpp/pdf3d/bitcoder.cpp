#include "pdf3d/bitcoder.h"

#include <array>
#include <bit>
#include <cstring>

namespace pdf3d {

namespace {

constexpr std::uint32_t kLargestCountedSymbol = 65535;
constexpr std::uint32_t kHalvingTotal = 8191;
constexpr std::uint32_t kLargestStaticRange = 16382;

constexpr std::array<std::uint8_t, 256> ReversedBytes() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned r = 0;
    for (unsigned bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1u) << (7 - bit);
    table[b] = static_cast<std::uint8_t>(r);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kReversed = ReversedBytes();

}  // namespace

DynamicContext::DynamicContext() : counts_(2, 0), tree_(2, 0) {}

std::uint32_t DynamicContext::Count(std::uint32_t symbol) const {
  if (symbol == 0) return escape_;
  return symbol < counts_.size() ? counts_[symbol] : 0;
}

std::uint32_t DynamicContext::CumulativeBelow(std::uint32_t symbol) const {
  if (symbol == 0) return 0;
  std::uint32_t sum = escape_;
  std::uint32_t i = std::min<std::uint32_t>(symbol - 1, static_cast<std::uint32_t>(counts_.size() - 1));
  for (; i > 0; i -= i & (~i + 1)) sum += tree_[i];
  return sum;
}

void DynamicContext::Add(std::uint32_t symbol, std::uint32_t amount) {
  counts_[symbol] += amount;
  total_ += amount;
  for (std::uint32_t i = symbol; i < tree_.size(); i += i & (~i + 1)) tree_[i] += amount;
}

void DynamicContext::Grow(std::uint32_t symbol) {
  // Power-of-two sizes keep the tree's prefix sums valid when it is rebuilt larger.
  const std::size_t size = std::bit_ceil(static_cast<std::size_t>(symbol) + 1);
  counts_.resize(size, 0);
  tree_.assign(size, 0);
  for (std::uint32_t i = 1; i < size; ++i) {
    tree_[i] += counts_[i];
    const std::uint32_t parent = i + (i & (~i + 1));
    if (parent < size) tree_[parent] += tree_[i];
  }
}

void DynamicContext::Halve() {
  // Rounding down lets rare symbols drop out; the escape keeps at least 1.
  escape_ = escape_ / 2 + 1;
  total_ = escape_;
  std::fill(tree_.begin(), tree_.end(), 0);
  for (std::uint32_t i = 1; i < counts_.size(); ++i) {
    counts_[i] /= 2;
    total_ += counts_[i];
  }
  Grow(static_cast<std::uint32_t>(counts_.size() - 1));
}

void DynamicContext::Bump(std::uint32_t symbol) {
  if (symbol > kLargestCountedSymbol) return;
  if (total_ >= kHalvingTotal) Halve();
  if (symbol == 0) {
    ++escape_;
    ++total_;
    return;
  }
  if (symbol >= counts_.size()) Grow(symbol);
  Add(symbol, 1);
}

void BitEncoder::Bits(std::uint32_t bits, int count) {
  pendingBits_ |= static_cast<std::uint64_t>(bits) << bitCount_;
  bitCount_ += count;
  while (bitCount_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(pendingBits_));
    pendingBits_ >>= 8;
    bitCount_ -= 8;
  }
}

void BitEncoder::Interval(std::uint32_t start, std::uint32_t size, std::uint32_t total) {
  // span is at most 2^16 and every total at most 16382, so the products stay below 2^32.
  const std::uint32_t span = high_ + 1 - low_;
  if (total == 256) {
    high_ = low_ + ((span * (start + size)) >> 8) - 1;
    low_ = low_ + ((span * start) >> 8);
  } else {
    high_ = low_ + span * (start + size) / total - 1;
    low_ = low_ + span * start / total;
  }
  // The leading bits that low and high share are settled: send them, the first followed by the opposite
  // bits held back by earlier underflows. Bits go out most significant first.
  const std::uint32_t differ = (low_ ^ high_) & 0xFFFF;
  const int settled = differ == 0 ? 16 : std::countl_zero(differ) - 16;
  if (settled > 0) {
    const std::uint32_t first = low_ >> 15;
    Bits(first, 1);
    for (; pending_ > 0; pending_ -= std::min<std::uint32_t>(pending_, 32)) {
      const int run = static_cast<int>(std::min<std::uint32_t>(pending_, 32));
      Bits(first ? 0 : static_cast<std::uint32_t>((std::uint64_t{1} << run) - 1), run);
    }
    if (settled > 1) {
      const std::uint32_t reversed =
          (std::uint32_t{kReversed[low_ & 0xFF]} << 8) | kReversed[(low_ >> 8) & 0xFF];
      Bits((reversed >> 1) & ((1u << (settled - 1)) - 1), settled - 1);
    }
    const std::uint32_t mask = settled == 16 ? 0xFFFF : (1u << settled) - 1;
    low_ = (low_ << settled) & 0xFFFF;
    high_ = ((high_ << settled) | mask) & 0xFFFF;
  }
  while ((low_ & 0x4000) != 0 && (high_ & 0x4000) == 0) {
    ++pending_;
    low_ = (low_ << 1) & 0x7FFF;
    high_ = (((high_ << 1) | 1) & 0xFFFF) | 0x8000;
  }
}

void BitEncoder::U8(std::uint8_t value) { Interval(kReversed[value], 1, 256); }

void BitEncoder::U16(std::uint16_t value) {
  U8(static_cast<std::uint8_t>(value));
  U8(static_cast<std::uint8_t>(value >> 8));
}

void BitEncoder::U32(std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) U8(static_cast<std::uint8_t>(value >> shift));
}

void BitEncoder::Static(std::uint32_t value, std::uint32_t range) {
  if (range > kLargestStaticRange) {
    U32(value);
  } else if (range > 1) {
    Interval(value, 1, range);
  }
}

void BitEncoder::Dynamic(DynamicContext& context, std::uint32_t value, bool wide) {
  const std::uint32_t symbol = value + 1;  // 2^32 - 1 wraps to 0 and is escaped like any uncounted value
  if (symbol != 0 && context.Count(symbol) > 0) {
    Interval(context.CumulativeBelow(symbol), context.Count(symbol), context.Total());
    context.Bump(symbol);
    return;
  }
  Interval(0, context.Count(0), context.Total());
  context.Bump(0);
  if (wide) {
    U32(value);
  } else {
    U8(static_cast<std::uint8_t>(value));
  }
  if (symbol != 0) context.Bump(symbol);
}

void BitEncoder::Dynamic8(DynamicContext& context, std::uint8_t value) { Dynamic(context, value, false); }
void BitEncoder::Dynamic32(DynamicContext& context, std::uint32_t value) { Dynamic(context, value, true); }

void BitEncoder::Finish() {
  U32(0);
  if (bitCount_ > 0) out_.push_back(static_cast<std::uint8_t>(pendingBits_));
  pendingBits_ = 0;
  bitCount_ = 0;
}

}  // namespace pdf3d
