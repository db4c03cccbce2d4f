#pragma once
// The aged pool of loaded blocks behind every combined record and viewer: one cell per block of a
// rectangle, each owning the block's data (or nothing) with a priority that counts the block steps since the
// data was last used. Every byte held is charged to the pool and to the owner's shared counter, so that the
// counter always equals the memory sizes of the objects held, and AgeAndReduce frees the longest unused
// blocks while the counter exceeds its limit.
//
// T provides `std::int64_t MemorySize() const`.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/geometry/point.h"

namespace qpcd {

/// Bytes held by a combined record's pools, against a limit.
struct BlockMemoryCounter {
  std::int64_t used = 0;
  std::int64_t limit = std::int64_t{1} << 30;
};

template <typename T>
class BlockDataPool {
 public:
  using Cell = qel::PrioritedPointer<T>;

  BlockDataPool() = default;
  /// Cells for the blocks of `range` (maximum exclusive). With `relative`, cells are addressed by
  /// neighbour offset and refilled on every load; otherwise by block position and reused while they hold.
  BlockDataPool(const qel::TMinMax2d<int>& range, BlockMemoryCounter* counter, bool relative)
      : range_(range), counter_(counter), relative_(relative) {
    const int w = std::max(0, range.max.x - range.min.x);
    const int h = std::max(0, range.max.y - range.min.y);
    width_ = w;
    cells_.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  }
  BlockDataPool(const BlockDataPool&) = delete;
  BlockDataPool& operator=(const BlockDataPool&) = delete;
  BlockDataPool(BlockDataPool&& other) noexcept { *this = std::move(other); }
  BlockDataPool& operator=(BlockDataPool&& other) noexcept {
    if (this == &other) return *this;
    DeleteAll();
    cells_ = std::move(other.cells_);
    range_ = other.range_;
    width_ = other.width_;
    counter_ = other.counter_;
    used_ = std::exchange(other.used_, 0);
    relative_ = other.relative_;
    freshLoads = other.freshLoads;
    other.cells_.clear();
    return *this;
  }
  ~BlockDataPool() { DeleteAll(); }

  bool IsRelative() const { return relative_; }
  const qel::TMinMax2d<int>& Range() const { return range_; }
  /// The cell of an index, or null outside the pool's range.
  Cell* At(const qel::TPoint2d<int>& index) {
    if (index.x < range_.min.x || index.y < range_.min.y || index.x >= range_.max.x ||
        index.y >= range_.max.y)
      return nullptr;
    return &cells_[static_cast<std::size_t>(index.y - range_.min.y) * width_ + (index.x - range_.min.x)];
  }
  /// Frees what the cell holds and makes it hold `object` (owned), charged at its present size.
  void Put(Cell& cell, T* object) {
    Drop(cell);
    cell.Reset(object);
    cell.priority = 0;
    if (object) Charge(object->MemorySize());
  }
  /// Frees what the cell holds, uncharging it.
  void Drop(Cell& cell) {
    if (cell) Charge(-cell->MemorySize());
    cell.Reset();
    cell.priority = 0;
  }
  /// Re-charges a held object after it grew or shrank from `before` bytes.
  void Recharge(std::int64_t before, const T& object) { Charge(object.MemorySize() - before); }

  /// Frees every object.
  void DeleteAll() {
    for (Cell& c : cells_) Drop(c);
  }

  /// The after-block hook of the walks: every loaded cell ages by one step; while the counter exceeds its
  /// limit, cells that were already unused before this step are freed, longest unused first (ties by x,
  /// then y).
  void AgeAndReduce() {
    std::vector<Cell*> candidates;
    const bool over = counter_ && counter_->used > counter_->limit;
    const std::size_t rows = width_ > 0 ? cells_.size() / static_cast<std::size_t>(width_) : 0;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width_); ++x)
      for (std::size_t y = 0; y < rows; ++y) {
        Cell& c = cells_[y * static_cast<std::size_t>(width_) + x];
        if (!c) continue;
        if (over && c.priority != 0) candidates.push_back(&c);
        ++c.priority;
      }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Cell* a, const Cell* b) { return a->priority > b->priority; });
    for (Cell* c : candidates) {
      if (!(counter_->used > counter_->limit)) break;
      Drop(*c);
    }
  }

  std::int64_t Used() const { return used_; }
  /// Blocks read afresh since the pool was made; tells a reused block from a reread one.
  std::int64_t freshLoads = 0;

 private:
  void Charge(std::int64_t bytes) {
    used_ += bytes;
    if (counter_) counter_->used += bytes;
  }

  std::vector<Cell> cells_;
  qel::TMinMax2d<int> range_{{0, 0}, {0, 0}};
  int width_ = 0;
  BlockMemoryCounter* counter_ = nullptr;
  std::int64_t used_ = 0;
  bool relative_ = false;
};

}  // namespace qpcd
