#pragma once
// qel::Array3dVariable<T>: one grid per level whose size varies with the level, element (i, j, k) being
// level i, column j, row k. The block-organised files keep one record per zoom level and block in such a
// table; with qel::PrioritedPointer cells it is the block cache of the viewers.
//
// Cells are value-initialised (plain numbers are 0). Reshaping to the present shape keeps every cell; a
// refused memory check keeps the new sizes without cells (IsEmpty() true, GetCount() the new count).

#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <type_traits>
#include <utility>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/log/log.h"

namespace qel {

/// The triangles of one finest-grid block inside the buffer of the level block that covers it.
struct OffsetAndLength {
  std::int32_t first = 0;  ///< First triangle.
  std::int32_t count = 0;  ///< Number of triangles.
  std::int32_t x = 0;      ///< Position of the finest-grid block inside its level block.
  std::int32_t y = 0;
};
static_assert(sizeof(OffsetAndLength) == 16 && std::is_trivially_copyable_v<OffsetAndLength>);

/// One cell of a block cache: the loaded data of one block (or nothing), owned, with the priority the
/// viewers compare when they free cached blocks. Copying copies the priority only: the target's object is
/// deleted and it then holds nothing, so no object is ever shared.
template <typename X>
class PrioritedPointer {
 public:
  PrioritedPointer() = default;
  PrioritedPointer(const PrioritedPointer& other) : priority(other.priority) {}
  PrioritedPointer& operator=(const PrioritedPointer& other) {
    if (this == &other) return *this;
    priority = other.priority;
    Reset();
    return *this;
  }
  PrioritedPointer(PrioritedPointer&& other) noexcept
      : priority(other.priority), data_(std::exchange(other.data_, nullptr)) {}
  PrioritedPointer& operator=(PrioritedPointer&& other) noexcept {
    if (this != &other) {
      priority = other.priority;
      Reset(std::exchange(other.data_, nullptr));
    }
    return *this;
  }
  ~PrioritedPointer() { delete data_; }

  X* Get() const { return data_; }
  X* operator->() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }
  /// Deletes the held object and holds `object` (owned) instead.
  void Reset(X* object = nullptr) {
    if (object == data_) return;
    delete data_;
    data_ = object;
  }
  /// Gives up ownership; the cell then holds nothing.
  X* Release() { return std::exchange(data_, nullptr); }

  std::uint32_t priority = 0;

 private:
  X* data_ = nullptr;
};

template <typename T>
class Array3dVariable : public virtual IArrayCommon<T> {
 public:
  Array3dVariable() = default;
  explicit Array3dVariable(const Array<TPoint2d<int>>& sizes) { Create(sizes); }
  Array3dVariable(const Array3dVariable& other) : IArrayCommon<T>() { *this = other; }
  Array3dVariable(Array3dVariable&& other) noexcept
      : IArrayCommon<T>(), cells_(std::exchange(other.cells_, nullptr)), sizes_(std::move(other.sizes_)) {}
  /// Reshapes to the source's sizes and copies every cell. A source without cells, or a refused reshape,
  /// copies nothing.
  Array3dVariable& operator=(const Array3dVariable& source) {
    if (this == &source || !source.cells_) return *this;
    if (!Create(source.sizes_) || !cells_) return *this;
    for (std::int64_t i = 0; i < LevelCount(); ++i)
      for (int j = 0; j < sizes_[i].x; ++j) std::copy_n(source.cells_[i][j], sizes_[i].y, cells_[i][j]);
    return *this;
  }
  Array3dVariable& operator=(Array3dVariable&& other) noexcept {
    if (this != &other) {
      Free();
      cells_ = std::exchange(other.cells_, nullptr);
      sizes_ = std::move(other.sizes_);
    }
    return *this;
  }
  virtual ~Array3dVariable() { Array3dVariable::Free(); }

  // IArrayCommon
  /// Cells of all levels, from the sizes alone (also when the cells were refused).
  std::int64_t GetCount() const override {
    std::int64_t count = 0;
    for (const auto& s : sizes_) count += std::int64_t{s.x} * s.y;
    return count;
  }
  bool IsEmpty() const override { return !cells_ || sizes_.IsEmpty(); }
  void Fill(const T& value) override {
    if (!cells_) return;
    for (std::int64_t i = 0; i < LevelCount(); ++i)
      for (int j = 0; j < sizes_[i].x; ++j) std::fill_n(cells_[i][j], sizes_[i].y, value);
  }
  /// Releases every cell (a cache cell deletes what it holds) and empties the sizes.
  void Free() override {
    if (cells_) {
      for (std::int64_t i = 0; i < LevelCount(); ++i) {
        if (!cells_[i]) continue;
        for (int j = 0; j < sizes_[i].x; ++j) delete[] cells_[i][j];
        delete[] cells_[i];
      }
      delete[] cells_;
      cells_ = nullptr;
    }
    sizes_.Free();
  }
  /// The memory budget figure that the stored offsets follow: 104 + levels + the sum over the levels of
  /// (8 x columns + item size x cells). Objects held by cache cells are not counted.
  std::uint64_t GetByteSize() const override {
    std::uint64_t bytes = 104 + static_cast<std::uint64_t>(LevelCount());
    for (const auto& s : sizes_)
      bytes +=
          8 * static_cast<std::uint64_t>(s.x) + this->GetItemSize() * static_cast<std::uint64_t>(s.x) * s.y;
    return bytes;
  }

  /// Reshapes to one grid per entry of `sizes` (x columns of y cells). The present shape keeps every cell.
  /// A negative extent is refused before anything changes; a shape beyond the available memory is reported
  /// and refused, keeping the new sizes without cells. Otherwise every old cell is released first.
  bool Create(const Array<TPoint2d<int>>& sizes) {
    const std::int64_t levels = sizes.GetCount();
    if (levels == LevelCount() && (cells_ || GetCount() == 0) &&
        std::equal(sizes.begin(), sizes.end(), sizes_.begin()))
      return true;
    std::int64_t count = 0;
    for (const auto& s : sizes) {
      if (s.x < 0 || s.y < 0) return Fail("negative extent");
      if (__builtin_add_overflow(count, std::int64_t{s.x} * s.y, &count)) return Fail("too many cells");
    }
    Free();
    sizes_ = sizes;
    if (sizes_.GetCount() != levels) return false;  // the sizes themselves were refused (reported)
    if (count == 0) return true;
    const auto bytes = ArrayBytes(count, sizeof(T));
    if (!bytes || !FitsAvailableMemory(*bytes)) {
      ReportArrayError({ArrayErrorKind::MakeArray, raiser::kArray3dCreate}, count, sizeof(T));
      return false;
    }
    cells_ = new T**[static_cast<std::size_t>(levels)]();
    try {
      for (std::int64_t i = 0; i < levels; ++i) {
        cells_[i] = new T*[static_cast<std::size_t>(sizes_[i].x)]();
        for (int j = 0; j < sizes_[i].x; ++j) cells_[i][j] = new T[static_cast<std::size_t>(sizes_[i].y)]();
      }
    } catch (...) {
      Free();
      throw;
    }
    return true;
  }

  /// Cell (level, x, y), unchecked.
  T& operator()(std::int64_t level, int x, int y) { return cells_[level][x][y]; }
  const T& operator()(std::int64_t level, int x, int y) const { return cells_[level][x][y]; }
  /// Column x of a level.
  T* Column(std::int64_t level, int x) { return cells_[level][x]; }
  const T* Column(std::int64_t level, int x) const { return cells_[level][x]; }
  std::int64_t LevelCount() const { return sizes_.GetCount(); }
  /// Columns (x) and rows (y) of a level.
  TPoint2d<int> LevelSize(std::int64_t level) const { return sizes_[level]; }
  const Array<TPoint2d<int>>& GetSizes() const { return sizes_; }
  bool HasCells() const { return cells_ != nullptr; }

  /// Fills the existing cells from the current read position: the columns of level 0, then of level 1 ...,
  /// each a level's row count of raw records. Without cells: logged, false. A failed read is reported.
  bool LoadFromFile(std::istream& stream) {
    static_assert(std::is_trivially_copyable_v<T>, "only raw records come from streams");
    if (!cells_) return Fail(Site{301, TemplateMemberName<T>("qel::Array3dVariable", "LoadFromFile")});
    for (std::int64_t i = 0; i < LevelCount(); ++i) {
      for (int j = 0; j < sizes_[i].x; ++j) {
        stream.read(reinterpret_cast<char*>(cells_[i][j]), ColumnBytes(i));
        if (stream.fail()) {
          ReportArrayError({ArrayErrorKind::ReadBlock2d, raiser::kArray3dLoad}, i, j, LevelCount(),
                           sizes_[i].x);
          return false;
        }
      }
    }
    return true;
  }
  /// Writes the cells in the order LoadFromFile reads them, after seeking to `position` when it is above 0
  /// (0 writes at the current position). Without cells nothing is written and the result is true.
  bool SaveToFile(std::ostream& stream, std::int64_t position) const {
    static_assert(std::is_trivially_copyable_v<T>, "only raw records go to streams");
    if (!cells_) return true;
    if (position > 0) stream.seekp(position);
    for (std::int64_t i = 0; i < LevelCount(); ++i) {
      for (int j = 0; j < sizes_[i].x; ++j) {
        stream.write(reinterpret_cast<const char*>(cells_[i][j]), ColumnBytes(i));
        if (stream.fail()) {
          ReportArrayError({ArrayErrorKind::WriteBlock2d, raiser::kArray3dSave}, i, j, LevelCount(),
                           sizes_[i].x);
          return false;
        }
      }
    }
    return true;
  }

 private:
  std::streamsize ColumnBytes(std::int64_t level) const {
    return static_cast<std::streamsize>(sizes_[level].y) * static_cast<std::streamsize>(sizeof(T));
  }

  T*** cells_ = nullptr;  ///< Per level a table of column pointers; null without cells.
  Array<TPoint2d<int>> sizes_;
};

}  // namespace qel
