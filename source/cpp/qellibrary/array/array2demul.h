#pragma once
// Grids kept in one Array<T> in row-major order, so that they swap out and stream like any array:
// - qel::Array2dEmulBase: the geometry (size, where the grid lies, its side in world units) and the index
//   mapping, also used by the user-struct grids and the point-cloud block classes;
// - qel::Array2dEmul<T>: the grid of heights, colours or vertices of one block;
// - qel::Raster<T>: an image grid whose index mapping can be mirrored in x and y.
//
// Element (x, y) lies at index y x width + x (64-bit). The grid's swap file carries its geometry:
// width, height (i32), origin x, y, worldSize (f64), then the elements.

#include <cstdint>
#include <utility>

#include "qellibrary/array/array.h"
#include "qellibrary/geometry/point.h"

namespace qel {

template <typename T>
class Array2d;

class Array2dEmulBase {
 public:
  Array2dEmulBase() = default;
  Array2dEmulBase(const Array2dEmulBase&) = default;
  Array2dEmulBase& operator=(const Array2dEmulBase&) = default;
  virtual ~Array2dEmulBase() = default;

  /// The storage index of cell p: p.y x width + p.x, computed in 64 bits.
  virtual std::int64_t GetIndex(const TPoint2d<int>& p) const {
    return static_cast<std::int64_t>(p.y) * size.x + p.x;
  }
  /// Zero geometry.
  void ClearGeometry() {
    size = {};
    origin = {};
    worldSize = 0;
  }

  TPoint2d<int> size;       ///< Width (x) and height (y) in cells.
  TPoint2d<double> origin;  ///< Where the grid lies, set by its users (a block's lower-left corner).
  double worldSize = 0;     ///< Side of the grid in world units, set by its users.
};

template <typename T>
class Array2dEmul : public Array<T>, public Array2dEmulBase {
 public:
  Array2dEmul() = default;
  explicit Array2dEmul(const TPoint2d<int>& size) { Create(size); }
  /// A copy of the elements and the whole geometry.
  Array2dEmul(const Array2dEmul& other) : IArrayCommon<T>(), Array<T>(), Array2dEmulBase() {
    *this = other;
    origin = other.origin;
    worldSize = other.worldSize;
  }
  // The base move takes the elements alone; the geometry follows. NOLINTBEGIN(bugprone-use-after-move)
  Array2dEmul(Array2dEmul&& other) noexcept
      : IArrayCommon<T>(), Array<T>(std::move(other)), Array2dEmulBase(other) {
    other.ClearGeometry();
  }
  // NOLINTEND(bugprone-use-after-move)
  /// Copies the elements of a source that has storage, reshaping the target to the source's size first
  /// when they differ. A source without storage, or a refused reshape, leaves the target as it was. The
  /// target keeps its own origin and worldSize.
  Array2dEmul& operator=(const Array2dEmul& source) {
    if (this == &source || !source.data_) return *this;
    if (this->count_ != source.count_) {
      // Re-creating frees, and freeing clears the placement, which is the target's own.
      const Array2dEmulBase placement = *this;
      if (!Array<T>::Create(source.count_)) return *this;
      origin = placement.origin;
      worldSize = placement.worldSize;
    }
    size = source.size;
    std::copy_n(source.data_, this->count_, this->data_);
    return *this;
  }
  Array2dEmul& operator=(Array2dEmul&& other) noexcept {
    if (this != &other && (other.data_ || other.swappedOut_)) {
      Array2dEmulBase::operator=(other);
      other.ClearGeometry();
      Array<T>::operator=(std::move(other));
    }
    return *this;
  }
  ~Array2dEmul() override { ClearGeometry(); }

  /// Zero geometry, then the elements are freed. A swap file stays.
  void Free() override {
    ClearGeometry();
    this->FreeStorage();
  }

  using Array<T>::Create;
  /// Shapes the storage to size.x x size.y elements (memory-checked, reported on refusal) and takes the size
  /// only when that succeeded. Negative extents are refused.
  bool Create(const TPoint2d<int>& newSize) {
    if (newSize.x < 0 || newSize.y < 0) {
      ReportArrayError(ArrayErrorKind::MakeArray2d, newSize.x, newSize.y, sizeof(T));
      return false;
    }
    if (!Array<T>::Create(std::int64_t{newSize.x} * newSize.y)) return false;
    size = newSize;
    return true;
  }

  /// Element (x, y), row-major.
  T& operator()(int x, int y) { return this->data_[static_cast<std::int64_t>(y) * size.x + x]; }
  const T& operator()(int x, int y) const { return this->data_[static_cast<std::int64_t>(y) * size.x + x]; }

  bool SwapOut() override {
    if (this->IsEmpty()) return true;
    if (this->swappedOut_) return false;
    std::fstream file = detail::OpenSwapFile(this->SwapNumber(), true);
    if (!file.is_open()) return false;
    const SwapHeader header{size.x, size.y, origin.x, origin.y, worldSize};
    file.write(reinterpret_cast<const char*>(&header), sizeof header);
    if (!this->Write(file)) return false;
    file.close();
    if (file.fail()) return false;
    Free();
    this->swappedOut_ = true;
    return true;
  }
  /// Restores geometry and elements and deletes the file. When the file does not match its header, or the
  /// storage cannot be shaped, false: the file and the swapped-out state stay.
  bool SwapIn() override {
    if (!this->swappedOut_) return true;
    std::fstream file = detail::OpenSwapFile(this->SwapNumber(), false);
    if (!file.is_open()) return false;
    SwapHeader header;
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
    if (header.width < 0 || header.height < 0) return false;
    const std::int64_t count = std::int64_t{header.width} * header.height;
    if (detail::BytesLeft(file) != ArrayBytes(count, sizeof(T))) return false;
    if (!Array<T>::Create(count)) return false;
    if (!this->ReadAt(file, count)) {
      Free();
      return false;
    }
    size = {header.width, header.height};
    origin = {header.originX, header.originY};
    worldSize = header.worldSize;
    file.close();
    this->DeleteSwapFile();
    return true;
  }

 private:
  struct SwapHeader {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double originX = 0;
    double originY = 0;
    double worldSize = 0;
  };
  static_assert(sizeof(SwapHeader) == 32);
};

/// An image grid. Its index mapping counts x from the right when flipX is set and y from the top when flipY
/// is set; the flags belong to the raster and are neither copied by assignment nor swapped.
template <typename T>
class Raster : public Array2dEmul<T> {
 public:
  Raster() = default;
  /// A copy of size.x x size.y pixels at `pixels`. When the storage is refused the raster stays empty with
  /// size (0, 0).
  Raster(const T* pixels, const TPoint2d<int>& size) {
    if (this->Create(size) && !this->IsEmpty()) std::copy_n(pixels, this->count_, this->data_);
  }
  Raster(const Raster& other) : IArrayCommon<T>(), Array2dEmul<T>(other) {}
  Raster(Raster&& other) noexcept : IArrayCommon<T>(), Array2dEmul<T>(std::move(other)) {}
  Raster& operator=(const Raster& other) {
    Array2dEmul<T>::operator=(other);
    return *this;
  }
  Raster& operator=(Raster&& other) noexcept {
    Array2dEmul<T>::operator=(std::move(other));
    return *this;
  }

  std::int64_t GetIndex(const TPoint2d<int>& p) const override { return Index(p.x, p.y); }
  /// The four-to-one reduction, for QRGBA rasters (raster/combine4to1.h): this raster becomes the size of one
  /// of the 2 x 2 `children` ([column offset][row offset]) and each of its pixels the mean of the four
  /// pixels beneath it in their mosaic.
  bool Combine4to1(const Array2d<Raster>& children);
  /// Pixel (x, y) through the mirrors.
  T& operator()(int x, int y) { return this->data_[Index(x, y)]; }
  const T& operator()(int x, int y) const { return this->data_[Index(x, y)]; }

  bool flipX = false;
  bool flipY = false;

 private:
  std::int64_t Index(int x, int y) const {
    const std::int64_t width = this->size.x;
    const std::int64_t column = flipX ? width - x - 1 : x;
    const std::int64_t row = flipY ? std::int64_t{this->size.y} - y - 1 : y;
    return width * row + column;
  }
};

}  // namespace qel
