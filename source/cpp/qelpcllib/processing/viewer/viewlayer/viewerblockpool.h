#pragma once
// qpcd::ViewerBlockPool: the draw buffers of a viewer, one cell per block of every level, each owning the
// block's buffer (or nothing) with a priority that counts the reductions since the buffer was last drawn.
// Every byte held is charged to the pool and to the library's shared ViewerMemory, so that the shared count
// always equals the sizes of the buffers of all viewers. Holding never fails for lack of budget; only
// RemoveRedundantData gives memory back, and never a buffer drawn since the previous reduction. A pool can be
// assigned from another as an independent deep copy.
//
//   qpcd::ViewerBlockPool<Buffer> pool(file.GetZoomSizes(), &memory);
//   auto* cell = pool.Cell(0, block);
//   if (*cell) cell->priority = 0;                   // drawn again
//   else { Buffer* b = pool.Put(*cell); const auto before = b->MemorySize(); fill(*b); pool.Recharge(before,
//   *b); }
//
// T provides `std::int64_t MemorySize() const`. Only on the thread that draws.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "qellibrary/array/array3dvariable.h"
#include "qellibrary/geometry/point.h"

namespace qpcd {

/// The viewers' shared buffer memory: bytes held and the budget beyond which RemoveRedundantData frees.
/// Trivially destructible, so that it outlives every viewer at unload.
struct ViewerMemory {
  std::int64_t used = 0;
  std::int64_t budget = 524288000;
};

template <typename T>
class ViewerBlockPool {
 public:
  using Entry = qel::PrioritedPointer<T>;

  /// One cell per block of each level of `zoomSizes`; `memory` may be null (nothing shared is charged).
  ViewerBlockPool(const qel::Array<qel::TPoint2d<int>>& zoomSizes, ViewerMemory* memory)
      : memoryCounter(memory) {
    cells.Create(zoomSizes);
  }
  ~ViewerBlockPool() { ClearBuffers(); }
  ViewerBlockPool(const ViewerBlockPool&) = delete;
  /// Makes this pool an independent copy of `source` (T provides `bool Assign(const T&)`, a deep copy that is
  /// false when memory is refused): the source's shape, and in every cell the source's priority and a copy
  /// of its buffer, reusing the buffer this cell holds; a cell that the source leaves empty is emptied. This
  /// pool then counts into the source's shared record, and every count follows what it holds: what it gave
  /// up leaves its old record, what it copied is charged to the new one. A cell whose copy was refused is
  /// left empty, to be buffered again when it is drawn.
  ViewerBlockPool& operator=(const ViewerBlockPool& source) {
    if (this == &source) return *this;
    const auto& sizes = source.cells.GetSizes();
    if (cells.LevelCount() != sizes.GetCount() ||
        !std::equal(sizes.begin(), sizes.end(), cells.GetSizes().begin())) {
      ClearBuffers();  // reshaping drops every cell
      cells.Create(sizes);
    }
    Rebind(source.memoryCounter);
    if (!cells.HasCells() || !source.cells.HasCells()) {
      ClearBuffers();
      return *this;
    }
    for (std::int64_t l = 0; l < cells.LevelCount(); ++l) {
      const qel::TPoint2d<int> s = cells.LevelSize(l);
      for (int x = 0; x < s.x; ++x)
        for (int y = 0; y < s.y; ++y) CopyCell(cells(l, x, y), source.cells(l, x, y));
    }
    return *this;
  }

  /// The cell of a block of a level; null outside the level's grid.
  Entry* Cell(int level, const qel::TPoint2d<int>& block) {
    if (!cells.HasCells() || level < 0 || level >= cells.LevelCount()) return nullptr;
    const qel::TPoint2d<int> s = cells.LevelSize(level);
    if (block.x < 0 || block.y < 0 || block.x >= s.x || block.y >= s.y) return nullptr;
    return &cells(level, block.x, block.y);
  }

  /// Frees what the cell held and stores `buffer` (owned), charged at its present size; the cell keeps its
  /// priority.
  void Store(Entry& cell, std::unique_ptr<T> buffer) {
    const std::uint32_t priority = cell.priority;
    Free(cell);
    cell.priority = priority;
    Charge(buffer->MemorySize());
    cell.Reset(buffer.release());
  }
  /// Stores a new empty buffer in the cell, charged, with priority 0, and answers it for filling.
  T* Put(Entry& cell) {
    Store(cell, std::make_unique<T>());
    cell.priority = 0;
    return cell.Get();
  }
  /// Charges a held buffer's growth since it measured `before` bytes.
  void Recharge(std::int64_t before, const T& buffer) { Charge(buffer.MemorySize() - before); }

  /// Ages every held buffer by one and, while the shared memory is over its budget, frees the buffers that
  /// were not drawn since the previous call, longest undrawn first (ties in level, x, y order).
  void RemoveRedundantData() {
    if (!cells.HasCells()) return;
    const bool over = memoryCounter && memoryCounter->used > memoryCounter->budget;
    std::multimap<std::int32_t, Entry*, std::greater<>> candidates;
    ForEachHeld([&](Entry& cell) {
      if (over && cell.priority != 0) candidates.emplace(static_cast<std::int32_t>(cell.priority), &cell);
      cell.priority += 1;
    });
    if (!over) return;
    for (auto& [priority, cell] : candidates) {
      if (memoryCounter->used <= memoryCounter->budget) break;
      Free(*cell);
    }
  }
  /// Frees every buffer.
  void ClearBuffers() {
    ForEachHeld([this](Entry& cell) { Free(cell); });
  }

  qel::Array3dVariable<Entry> cells;
  ViewerMemory* memoryCounter;
  std::int64_t usedMemory = 0;

 private:
  template <typename F>
  void ForEachHeld(F&& f) {
    if (!cells.HasCells()) return;
    for (std::int64_t l = 0; l < cells.LevelCount(); ++l) {
      const qel::TPoint2d<int> s = cells.LevelSize(l);
      for (int x = 0; x < s.x; ++x)
        for (int y = 0; y < s.y; ++y)
          if (cells(l, x, y)) f(cells(l, x, y));
    }
  }
  void Charge(std::int64_t bytes) {
    usedMemory += bytes;
    if (memoryCounter) memoryCounter->used += bytes;
  }
  void Free(Entry& cell) {
    if (!cell) return;
    Charge(-cell->MemorySize());
    cell.Reset();
    cell.priority = 0;
  }
  /// Moves this pool's charges to another shared record.
  void Rebind(ViewerMemory* memory) {
    if (memoryCounter) memoryCounter->used -= usedMemory;
    memoryCounter = memory;
    if (memoryCounter) memoryCounter->used += usedMemory;
  }
  void CopyCell(Entry& to, const Entry& from) {
    if (!from) {
      Free(to);
    } else if (to) {
      const std::int64_t before = to->MemorySize();
      const bool copied = to->Assign(*from.Get());
      Recharge(before, *to.Get());
      if (!copied) Free(to);
    } else {
      auto copy = std::make_unique<T>();
      if (copy->Assign(*from.Get())) Store(to, std::move(copy));
    }
    to.priority = to ? from.priority : 0;
  }
};

}  // namespace qpcd
