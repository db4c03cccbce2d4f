#pragma once
// qel::Array2d<T>: a grid kept as a table of separately allocated columns, one per first index, so that
// grid[x][y] is element (x, y). Used for block tables, per-block lists and buffers, flood-fill and colour
// grids, and the block-pointer tables of the combined block arrays.
//
// Creation is memory-checked like every container (report "Trying make array with size {x}x{y}...", false,
// grid unchanged); a zero extent keeps the old grid, and the present size keeps the elements. Element types
// with a constructor are constructed, plain numbers are left uninitialised. Element access is unchecked.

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

template <typename T>
class Array2d : public virtual IArrayCommon<T> {
 public:
  Array2d() = default;
  explicit Array2d(const TPoint2d<int>& size) { Create(size); }
  Array2d(const Array2d&) = delete;
  Array2d& operator=(const Array2d&) = delete;
  Array2d(Array2d&& other) noexcept
      : IArrayCommon<T>(),
        columns_(std::exchange(other.columns_, nullptr)),
        size_(std::exchange(other.size_, {})) {}
  Array2d& operator=(Array2d&& other) noexcept {
    if (this != &other) {
      Free();
      columns_ = std::exchange(other.columns_, nullptr);
      size_ = std::exchange(other.size_, {});
    }
    return *this;
  }
  virtual ~Array2d() { Array2d::Free(); }

  // IArrayCommon
  std::int64_t GetCount() const override { return static_cast<std::int64_t>(size_.x) * size_.y; }
  bool IsEmpty() const override { return !columns_ || size_.x == 0 || size_.y == 0; }
  /// Assigns `value` to every element, first index outer; lists and buffers are copied deeply.
  void Fill(const T& value) override {
    if (!columns_) return;
    for (int x = 0; x < size_.x; ++x) std::fill_n(columns_[x], size_.y, value);
  }
  /// Destroys the elements and the table; size (0, 0).
  void Free() override {
    if (!columns_) return;
    for (int x = 0; x < size_.x; ++x) delete[] columns_[x];
    delete[] columns_;
    columns_ = nullptr;
    size_ = {};
  }

  /// Shapes the grid to size.x columns of size.y elements. A zero extent keeps the grid as it is and gives
  /// true; the present size keeps the elements. A negative extent or a grid beyond the available memory is
  /// reported and refused (false, grid unchanged). Otherwise the old elements are dropped.
  bool Create(const TPoint2d<int>& size) {
    if (size.x == 0 || size.y == 0) return true;
    if (size == size_ && columns_) return true;
    const auto bytes =
        size.x < 0 || size.y < 0 ? std::nullopt : ArrayBytes(std::int64_t{size.x} * size.y, sizeof(T));
    if (!bytes || !FitsAvailableMemory(*bytes)) {
      ReportArrayError({ArrayErrorKind::MakeArray2d, raiser::kArray2dCreate}, size.x, size.y, sizeof(T));
      return false;
    }
    Free();
    columns_ = new T*[static_cast<std::size_t>(size.x)]();
    size_ = size;
    try {
      for (int x = 0; x < size.x; ++x) columns_[x] = new T[static_cast<std::size_t>(size.y)];
    } catch (...) {
      Free();
      throw;
    }
    return true;
  }

  const TPoint2d<int>& GetSize() const { return size_; }
  /// Column x: grid[x][y] is element (x, y).
  T* operator[](int x) { return columns_[x]; }
  const T* operator[](int x) const { return columns_[x]; }
  T& At(int x, int y) { return columns_[x][y]; }
  const T& At(int x, int y) const { return columns_[x][y]; }
  T& At(const TPoint2d<int>& p) { return columns_[p.x][p.y]; }
  const T& At(const TPoint2d<int>& p) const { return columns_[p.x][p.y]; }

  /// Writes column 0, column 1, ... as raw elements, after seeking to `position` unless it is
  /// kCurrentPosition. A grid without storage writes nothing and gives true; a failed stream is reported
  /// and gives false.
  bool SaveToFile(std::ostream& stream, std::int64_t position = kCurrentPosition) const {
    static_assert(std::is_trivially_copyable_v<T>, "only raw records go to streams");
    if (IsEmpty()) return true;
    if (position != kCurrentPosition) stream.seekp(position);
    const std::uint64_t bytes = ColumnBytes();
    for (int x = 0; x < size_.x; ++x) {
      stream.write(reinterpret_cast<const char*>(columns_[x]), static_cast<std::streamsize>(bytes));
      if (stream.fail()) {
        ReportArrayError({ArrayErrorKind::Write, raiser::kArrayWrite}, bytes, position);
        return false;
      }
    }
    return true;
  }
  /// Fills the existing grid from the current read position, column after column. A grid without storage
  /// cannot know its shape: logged, false. A failed or short read is reported and gives false.
  bool LoadFromFile(std::istream& stream) {
    static_assert(std::is_trivially_copyable_v<T>, "only raw records come from streams");
    if (IsEmpty()) return Fail(Site{266, TemplateMemberName<T>("qel::Array2d", "LoadFromFile")});
    const std::uint64_t bytes = ColumnBytes();
    for (int x = 0; x < size_.x; ++x) {
      stream.read(reinterpret_cast<char*>(columns_[x]), static_cast<std::streamsize>(bytes));
      if (stream.fail()) {
        ReportArrayError({ArrayErrorKind::Read, raiser::kArrayRead}, bytes, kCurrentPosition);
        return false;
      }
    }
    return true;
  }

 private:
  std::uint64_t ColumnBytes() const { return static_cast<std::uint64_t>(size_.y) * sizeof(T); }

  T** columns_ = nullptr;  ///< size_.x columns of size_.y elements; null when empty.
  TPoint2d<int> size_;
};

}  // namespace qel
