#pragma once
// qel::ArrayBuffer<T>: an Array<T> with a used count, for records collected one at a time.
//
// The array's count is the buffer's capacity; only the first GetCount() (= used) elements are contents,
// and every IArrayCommon user, stream write and swap sees only those. Appending is amortised constant: the
// storage grows geometrically behind the scenes while the capacity reads as used + 1, as callers expect.

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "qellibrary/array/array.h"
#include "qellibrary/log/log.h"

namespace qel {

template <typename T>
class ArrayBuffer : public Array<T> {
 public:
  ArrayBuffer() = default;
  /// A capacity of `capacity` default-constructed elements, none used.
  explicit ArrayBuffer(std::int64_t capacity) { this->Create(capacity); }
  ArrayBuffer(const ArrayBuffer& other) : IArrayCommon<T>(), Array<T>() { *this = other; }
  // NOLINTBEGIN(bugprone-use-after-move): the base move takes the elements alone, not the used count.
  ArrayBuffer(ArrayBuffer&& other) noexcept
      : IArrayCommon<T>(), Array<T>(std::move(other)), used_(std::exchange(other.used_, 0)) {}
  // NOLINTEND(bugprone-use-after-move)
  /// Copies the source's used elements to the start of this buffer (growing it to the source's used count
  /// when smaller) and takes the used count. A source without storage, or a refused growth, leaves this
  /// buffer as it was.
  ArrayBuffer& operator=(const ArrayBuffer& source) {
    if (this == &source || !source.data_) return *this;
    if (this->count_ < source.used_ && !this->Create(source.used_)) return *this;
    std::copy_n(source.data_, source.used_, this->data_);
    used_ = source.used_;
    return *this;
  }
  ArrayBuffer& operator=(ArrayBuffer&& other) noexcept {
    if (this != &other && (other.data_ || other.swappedOut_)) {
      used_ = std::exchange(other.used_, 0);
      Array<T>::operator=(std::move(other));
    }
    return *this;
  }
  ~ArrayBuffer() override { used_ = 0; }

  // IArrayCommon: the used elements
  std::int64_t GetCount() const override { return used_; }
  void Fill(const T& value) override { std::fill_n(this->data_, used_, value); }
  /// Sets used to 0 and frees the storage (capacity 0).
  void Free() override {
    used_ = 0;
    this->FreeStorage();
  }

  /// The number of elements the buffer holds without growing.
  std::int64_t GetCapacity() const { return this->count_; }

  /// Appends a copy of `item`, which may be one of the buffer's own elements. False when growing is refused
  /// by the memory check (reported, and logged here); the buffer is then unchanged.
  bool Emplace(const T& item) {
    if (used_ < this->count_) {
      this->data_[used_++] = item;
      return true;
    }
    return GrowAndAppend(item, "Emplace", 211);
  }
  /// Emplace under the name some callers use, logged under its own name.
  bool Add(const T& item) {
    if (used_ < this->count_) {
      this->data_[used_++] = item;
      return true;
    }
    return GrowAndAppend(item, "Add", 188);
  }

  /// Makes `n` elements used. Within the capacity the elements keep their values; beyond it the storage is
  /// re-created for `n` elements and the old contents are dropped. False (buffer unchanged) when refused.
  bool SetUsedCount(std::int64_t n) {
    if (n >= 0 && n <= this->count_) {
      used_ = n;
      return true;
    }
    if (!this->Create(n)) return false;
    used_ = n;
    return true;
  }

  /// Restores the used count that SwapOut recorded.
  bool SwapIn() override {
    const bool wasOut = this->swappedOut_;
    if (!Array<T>::SwapIn()) return false;
    if (wasOut) used_ = this->count_;
    return true;
  }

  T* end() { return this->data_ + used_; }
  const T* end() const { return this->data_ + used_; }

 private:
  /// `member` and `number`: the append that was asked for, which a refused growth is logged under.
  bool GrowAndAppend(const T& item, std::string_view member, std::uint32_t number) {
    const T copy = item;  // `item` may lie in the storage that is about to be replaced
    if (used_ < this->allocated_) {
      this->count_ = used_ + 1;
    } else {
      std::int64_t room = std::max<std::int64_t>({used_ + 1, this->allocated_ * 2, kMinimumRoom});
      const auto bytes = ArrayBytes(room, sizeof(T));
      if (!bytes || !FitsAvailableMemory(*bytes)) {
        // Geometric room does not fit: fall back to one element, which reports when it does not fit either.
        room = used_ + 1;
        if (!this->CheckMemory(room)) {
          LogError(Site{number, TemplateMemberName<T>("qel::ArrayBuffer", member)});
          return false;
        }
      }
      T* storage = new T[static_cast<std::size_t>(room)];
      std::move(this->data_, this->data_ + used_, storage);
      delete[] this->data_;
      this->data_ = storage;
      this->count_ = used_ + 1;
      this->allocated_ = room;
    }
    this->data_[used_++] = copy;
    return true;
  }

  static constexpr std::int64_t kMinimumRoom = 16;

  std::int64_t used_ = 0;
};

}  // namespace qel
