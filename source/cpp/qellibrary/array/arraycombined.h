#pragma once
// Combined block arrays: a rectangle of neighbouring blocks seen as one large grid addressed by global cell
// coordinates. The family:
// - qel::ArrayCombinedBase<T>: the block rectangle (minimum included, maximum excluded) and the table of
//   block pointers, table[i][j] being block (min.x + i, min.y + j); null means absent;
// - qel::Array2dCombinedBase<T>: adds the cells per block and the covered cell rectangle, and maps a global
//   cell to its block and the cell inside it;
// - qel::Array2dCombined<T, U>: cell access to blocks that are row-major grids of T (U = Array2dEmul<T>),
//   and, specialised, to block separators, whose cells are point lists.
//
// None of them owns the blocks: clearing or destroying one frees only its table. A cell outside the covered
// rectangle, of an absent block, or beyond the block's own grid reads as absent; nothing is reported.

#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/array/array2d.h"
#include "qellibrary/array/array2demul.h"
#include "qellibrary/array/blockseparator.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"

namespace qel {

template <typename T>
class ArrayCombinedBase {
 public:
  ArrayCombinedBase() = default;
  ArrayCombinedBase(const ArrayCombinedBase&) = delete;
  ArrayCombinedBase& operator=(const ArrayCombinedBase&) = delete;
  virtual ~ArrayCombinedBase() {
    table_.Free();
    blockRect_ = {{0, 0}, {0, 0}};
  }

  /// Covers `blockRect` with a table of absent blocks. An inverted rectangle is refused (false) without
  /// allocating. A rectangle empty on one axis keeps the old table and only clears its entries. A table
  /// beyond the available memory is reported and refused; the table then keeps its size and entries while
  /// the new rectangle is stored.
  bool Create(const TMinMax2d<int>& blockRect) {
    const std::int64_t width = std::int64_t{blockRect.max.x} - blockRect.min.x;
    const std::int64_t height = std::int64_t{blockRect.max.y} - blockRect.min.y;
    if (width < 0 || height < 0 || width > kMaxExtent || height > kMaxExtent)
      return Fail("inverted block rectangle");
    blockRect_ = blockRect;
    if (width != 0 && height != 0 && !table_.Create({static_cast<int>(width), static_cast<int>(height)}))
      return false;
    table_.Fill(nullptr);
    return true;
  }

  /// The block of table entry (i, j); the entry is writable for placing blocks.
  T*& Entry(int i, int j) { return table_[i][j]; }
  /// The block with block index (bx, by); null when absent or outside the rectangle.
  T* BlockAt(int bx, int by) const {
    const std::int64_t i = std::int64_t{bx} - blockRect_.min.x;
    const std::int64_t j = std::int64_t{by} - blockRect_.min.y;
    if (i < 0 || j < 0 || i >= table_.GetSize().x || j >= table_.GetSize().y) return nullptr;
    return table_[static_cast<int>(i)][static_cast<int>(j)];
  }
  /// Places (or, with null, removes) block (bx, by); false when it lies outside the table.
  bool Place(int bx, int by, T* block) {
    const std::int64_t i = std::int64_t{bx} - blockRect_.min.x;
    const std::int64_t j = std::int64_t{by} - blockRect_.min.y;
    if (i < 0 || j < 0 || i >= table_.GetSize().x || j >= table_.GetSize().y) return false;
    table_[static_cast<int>(i)][static_cast<int>(j)] = block;
    return true;
  }
  const TMinMax2d<int>& GetBlockRect() const { return blockRect_; }
  TPoint2d<int> GetTableSize() const { return table_.GetSize(); }

 protected:
  static constexpr std::int64_t kMaxExtent = std::numeric_limits<std::int32_t>::max();

  Array2d<T*> table_;
  TMinMax2d<int> blockRect_;
};

template <typename T>
class Array2dCombinedBase : public ArrayCombinedBase<T> {
 public:
  Array2dCombinedBase() = default;
  ~Array2dCombinedBase() override { Clear(); }

  /// ArrayCombinedBase::Create, then the cell geometry: covered size = table size x cells per block,
  /// covered cell rectangle = the block rectangle's corners x cells per block.
  bool Create(const TPoint2d<int>& cellsPerBlock, const TMinMax2d<int>& blockRect) {
    if (!ArrayCombinedBase<T>::Create(blockRect)) return false;
    cellsPerBlock_ = cellsPerBlock;
    const TPoint2d<int> table = this->table_.GetSize();
    coveredSize_ = {table.x * cellsPerBlock.x, table.y * cellsPerBlock.y};
    cellRect_.min = {blockRect.min.x * cellsPerBlock.x, blockRect.min.y * cellsPerBlock.y};
    cellRect_.max = {blockRect.max.x * cellsPerBlock.x, blockRect.max.y * cellsPerBlock.y};
    return true;
  }
  /// Frees the table and returns every field to its empty state.
  void Clear() {
    this->table_.Free();
    this->blockRect_ = {{0, 0}, {0, 0}};
    cellsPerBlock_ = {};
    coveredSize_ = {};
    cellRect_ = {};
  }

  /// The block that holds global cell `cell`, with the cell inside it in `local`; null when the block is
  /// absent or the cell lies outside the covered rectangle.
  T* Locate(const TPoint2d<int>& cell, TPoint2d<int>& local) const {
    if (cellsPerBlock_.x <= 0 || cellsPerBlock_.y <= 0) return nullptr;
    const std::int64_t dx = std::int64_t{cell.x} - cellRect_.min.x;
    const std::int64_t dy = std::int64_t{cell.y} - cellRect_.min.y;
    if (dx < 0 || dy < 0) return nullptr;
    const std::int64_t bx = dx / cellsPerBlock_.x;
    const std::int64_t by = dy / cellsPerBlock_.y;
    const TPoint2d<int> table = this->table_.GetSize();
    if (bx >= table.x || by >= table.y) return nullptr;
    local = {static_cast<int>(dx - bx * cellsPerBlock_.x), static_cast<int>(dy - by * cellsPerBlock_.y)};
    return this->table_[static_cast<int>(bx)][static_cast<int>(by)];
  }

  /// The common emptiness test of the family: no rectangle, no table, no block present, or no cells.
  bool IsEmptyGrid() const {
    const auto& rect = this->blockRect_;
    if (rect.min.x >= rect.max.x || rect.min.y >= rect.max.y) return true;
    if (this->table_.IsEmpty()) return true;
    if (!AnyBlockPresent()) return true;
    if (cellsPerBlock_.x <= 0 || cellsPerBlock_.y <= 0) return true;
    if (coveredSize_.x == 0 || coveredSize_.y == 0) return true;
    return cellRect_.min.x > cellRect_.max.x || cellRect_.min.y > cellRect_.max.y;
  }
  /// Cells of the covered grid.
  std::int64_t CellCount() const { return std::int64_t{coveredSize_.x} * coveredSize_.y; }

  const TPoint2d<int>& GetCellsPerBlock() const { return cellsPerBlock_; }
  const TPoint2d<int>& GetCoveredSize() const { return coveredSize_; }
  const TMinMax2d<int>& GetCellRect() const { return cellRect_; }

 protected:
  bool AnyBlockPresent() const {
    const TPoint2d<int> table = this->table_.GetSize();
    for (int i = 0; i < table.x; ++i)
      for (int j = 0; j < table.y; ++j)
        if (this->table_[i][j]) return true;
    return false;
  }

  TPoint2d<int> cellsPerBlock_;
  TPoint2d<int> coveredSize_;
  TMinMax2d<int> cellRect_;
};

/// Cell access over blocks that are row-major grids (U = Array2dEmul<T> or a class derived from it).
template <typename T, typename U>
class Array2dCombined : public Array2dCombinedBase<U>, public virtual IArrayCommon<T> {
 public:
  Array2dCombined() = default;

  /// The element of global cell `cell`. For an absent cell, a zeroed spare element, whose writes reach no
  /// block.
  T& ElementAt(const TPoint2d<int>& cell) {
    TPoint2d<int> local;
    U* block = this->Locate(cell, local);
    if (!block || !block->Data() || local.x >= block->size.x || local.y >= block->size.y) {
      ZeroSpare();
      return spare_;
    }
    return block->Data()[static_cast<std::int64_t>(local.y) * block->size.x + local.x];
  }

  // IArrayCommon over the covered grid
  std::int64_t GetCount() const override { return this->CellCount(); }
  bool IsEmpty() const override { return this->IsEmptyGrid(); }
  /// Sets every cell of the covered rectangle (x outer); cells of absent blocks go to the spare element.
  void Fill(const T& value) override {
    const auto& rect = this->cellRect_;
    for (int x = rect.min.x; x < rect.max.x; ++x)
      for (int y = rect.min.y; y < rect.max.y; ++y) ElementAt({x, y}) = value;
  }
  void Free() override { this->Clear(); }

 private:
  void ZeroSpare() {
    if constexpr (std::is_trivially_copyable_v<T>)
      std::memset(static_cast<void*>(&spare_), 0, sizeof(T));
    else
      spare_ = T{};
  }

  T spare_{};
};

/// Cell access over the block separators of a rectangle of blocks: the cells are the separators' finest
/// lists, so cells per block is normally the separators' side.
template <typename P, typename Buf>
class Array2dCombined<std::vector<P*>*, TBlockSeparator<P, Buf>>
    : public Array2dCombinedBase<TBlockSeparator<P, Buf>>, public virtual IArrayCommon<std::vector<P*>*> {
 public:
  using List = std::vector<P*>;

  Array2dCombined() = default;

  /// Creates the table for `blockRect` and its cell geometry and keeps the block side and the owner's
  /// point buffers. False when the table could not be made.
  bool Initialize(const TPoint2d<int>& cellsPerBlock, const TMinMax2d<int>& blockRect, double blockSide,
                  Array2dCombinedBase<Buf>* pointBuffers = nullptr) {
    rect_ = blockRect;
    pointBuffers_ = pointBuffers;
    const bool made = this->Create(cellsPerBlock, blockRect);
    spare_ = nullptr;
    blockSide_ = blockSide;
    return made;
  }

  /// The list of global cell `cell`; null for an absent block or a cell outside the covered rectangle or
  /// beyond the block's separator.
  List* ElementAt(const TPoint2d<int>& cell) {
    TPoint2d<int> local;
    TBlockSeparator<P, Buf>* separator = this->Locate(cell, local);
    if (!separator) {
      spare_ = nullptr;
      return nullptr;
    }
    return separator->CellList(local.x, local.y);
  }
  /// ElementAt under the name the mesh code uses.
  List* CellIndex(int x, int y) { return ElementAt({x, y}); }

  // IArrayCommon over the covered grid
  std::int64_t GetCount() const override { return this->CellCount(); }
  bool IsEmpty() const override { return this->IsEmptyGrid(); }
  /// The cells are computed, not stored: nothing to fill.
  void Fill(List* const&) override {}
  void Free() override { this->Clear(); }

  Array2dCombinedBase<Buf>* GetPointBuffers() const { return pointBuffers_; }
  double GetBlockSide() const { return blockSide_; }
  const TMinMax2d<int>& GetRect() const { return rect_; }

 private:
  List* spare_ = nullptr;
  Array2dCombinedBase<Buf>* pointBuffers_ = nullptr;
  double blockSide_ = 0;
  TMinMax2d<int> rect_;
};

}  // namespace qel
