#pragma once
// qel::Array<T>: the system's own heap array, behind every bulk buffer of the libraries.
//
// It differs from std::vector in three ways that the rest of the system relies on:
// - every allocation first compares its bytes with the memory the machine still has and, when they do not
//   fit, reports "Trying make array with size ..." (box and error log) and returns false, leaving the array
//   as it was;
// - its elements can be moved to a swap file of the data folder and back (SwapOut, SwapIn);
// - it reads and writes its elements as one raw block on binary streams, which is how stored files hold
//   arrays.
//
// Shaping keeps what it can: Create(0) never empties an array (Free does), and Create with the present count
// keeps the elements. Element access is inline, unchecked and allocates nothing.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <istream>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include "qellibrary/array/arrayerror.h"

namespace qel {

/// The common interface of every container of the base library, so that generic code can ask any of them
/// for its count and byte size, fill it or free it. Always inherited as a virtual base; nobody deletes
/// through it.
template <typename T>
class IArrayCommon {
 public:
  /// Number of elements (a buffer: the used ones; a per-level table: the cells of all levels).
  virtual std::int64_t GetCount() const = 0;
  /// True when there is no element storage or the count is 0.
  virtual bool IsEmpty() const = 0;
  /// Assigns `value` to every element.
  virtual void Fill(const T& value) = 0;
  /// Releases the element storage.
  virtual void Free() = 0;
  /// GetCount() x GetItemSize().
  virtual std::uint64_t GetByteSize() const { return static_cast<std::uint64_t>(GetCount()) * GetItemSize(); }
  /// Bytes of one element.
  virtual std::uint64_t GetItemSize() const { return sizeof(T); }

 protected:
  IArrayCommon() = default;
  IArrayCommon(const IArrayCommon&) = default;
  IArrayCommon& operator=(const IArrayCommon&) = default;
  ~IArrayCommon() = default;
};

/// Stands for "all elements" in counted reads and writes.
inline constexpr std::int64_t kAllElements = std::numeric_limits<std::int64_t>::max();
/// Stands for "the stream's current position" in positioned reads and writes.
inline constexpr std::int64_t kCurrentPosition = -1;

/// Available physical memory plus swap, read from the system now.
std::uint64_t GetAvailableMemory();

/// The bytes of `count` elements of `itemSize`; none for a negative count or a product beyond int64.
std::optional<std::uint64_t> ArrayBytes(std::int64_t count, std::uint64_t itemSize);

/// True when `bytes` leave some of the available memory over (the difference must stay above 0).
bool FitsAvailableMemory(std::uint64_t bytes);

namespace detail {
/// Path of swap file `number` of this process: "<pid>-<number>.tmp" in the data folder's "Array Buffer"
/// folder (created on the way when `create` is set). Empty without a data folder.
std::wstring SwapFilePath(std::uint64_t number, bool create);
/// A number whose swap file does not exist yet. Each library counts on its own, so two libraries of one
/// process skip each other's names.
std::uint64_t NewSwapFileNumber();
/// Removes the swap file; a missing file is no error.
void RemoveSwapFile(std::uint64_t number);
/// Opens a swap file for writing (replacing it) or reading; binary.
std::fstream OpenSwapFile(std::uint64_t number, bool forWriting);
/// Bytes from the read position to the end; the read position is kept.
std::optional<std::uint64_t> BytesLeft(std::istream& stream);
}  // namespace detail

template <typename T>
class Array : public virtual IArrayCommon<T> {
 public:
  Array() = default;
  /// `count` default-constructed elements; empty when the memory check refuses.
  explicit Array(std::int64_t count) { Create(count); }
  /// A copy of `count` elements at `block`; empty when the memory check refuses.
  Array(const T* block, std::int64_t count) {
    if (count > 0 && Create(count)) std::copy_n(block, count, data_);
  }
  Array(const Array& other) : IArrayCommon<T>() { *this = other; }
  /// Takes the storage, count and swap file; the source is left empty and owns no file.
  Array(Array&& other) noexcept : IArrayCommon<T>() { TakeFrom(other); }
  /// Copies when the source has elements (re-creating the storage when the counts differ); a source
  /// without elements, or a refused re-creation, leaves the target as it was.
  Array& operator=(const Array& source) {
    if (this == &source || !source.data_) return *this;
    if (count_ != source.count_ && !Create(source.count_)) return *this;
    std::copy_n(source.data_, count_, data_);
    return *this;
  }
  /// Takes the source's storage or swap file; like the copy, a source with neither leaves the target.
  Array& operator=(Array&& other) noexcept {
    if (this != &other && (other.data_ || other.swappedOut_)) {
      Release();
      TakeFrom(other);
    }
    return *this;
  }
  /// Frees the elements and deletes the swap file of a swapped-out array.
  virtual ~Array() { Release(); }

  // IArrayCommon
  std::int64_t GetCount() const override { return count_; }
  bool IsEmpty() const override { return !data_ || count_ == 0; }
  void Fill(const T& value) override { std::fill_n(data_, count_, value); }
  void Free() override { FreeStorage(); }

  /// Sizes the array to `count` elements. 0 changes nothing; the present count keeps the elements;
  /// otherwise the old elements are dropped and `count` new ones default-constructed (numbers are left
  /// uninitialised). A negative count, or one that does not fit the available memory, is reported and
  /// refused with false, the array unchanged.
  bool Create(std::int64_t count) {
    if (count == 0) return true;
    if (count == count_ && data_) return true;
    if (!CheckMemory(count)) return false;
    Free();
    Allocate(count, count);
    return true;
  }

  T& operator[](std::int64_t i) { return data_[i]; }
  const T& operator[](std::int64_t i) const { return data_[i]; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }
  bool IsSwappedOut() const { return swappedOut_; }

  /// Moves the elements into the swap file ("<count i64><raw elements>") and frees them. True for an
  /// empty array (no file is made); false when already swapped out or the file cannot be written, with the
  /// elements kept in memory.
  virtual bool SwapOut() {
    // Elements that own resources (user structs, ramps) cannot live in a file as raw bytes: they stay.
    if constexpr (std::is_trivially_copyable_v<T>) {
      return SwapOutRaw();
    } else {
      return IsEmpty();
    }
  }
  /// Reads the elements back from the swap file and deletes it. True when not swapped out. False when the
  /// file cannot be read, does not match its count, or the memory check refuses; the file and the
  /// swapped-out state then stay, and the array holds nothing.
  virtual bool SwapIn() {
    if constexpr (std::is_trivially_copyable_v<T>) {
      return SwapInRaw();
    } else {
      return !swappedOut_;
    }
  }

  /// The path of this array's swap file, creating the folders on the way. The name is chosen on first use
  /// and moves with the array.
  std::wstring GetSwapFilePath() { return detail::SwapFilePath(SwapNumber(), true); }
  /// Removes the swap file (a missing one is no error) and clears the swapped-out state.
  void DeleteSwapFile() {
    if (swapNumber_ != 0) detail::RemoveSwapFile(swapNumber_);
    swappedOut_ = false;
  }

  /// Writes all elements (GetByteSize() bytes) as one raw block at the current position. Nothing for an
  /// empty array. A failed stream is reported and gives false.
  bool Write(std::ostream& stream) const {
    static_assert(std::is_trivially_copyable_v<T>, "only raw records go to streams");
    if (IsEmpty()) return true;
    const std::uint64_t bytes = WholeBytes();
    stream.write(reinterpret_cast<const char*>(data_), static_cast<std::streamsize>(bytes));
    if (stream.fail()) {
      ReportArrayError({ArrayErrorKind::Write, raiser::kArrayWrite}, bytes, kCurrentPosition);
      return false;
    }
    return true;
  }
  /// Writes the first `count` elements (kAllElements: all) after seeking to `position` (kCurrentPosition:
  /// no seek). An empty array writes nothing and does not move the stream. A count beyond the array is
  /// reported (kind Access) and nothing is written; a failed stream is reported; both give false.
  bool WriteAt(std::ostream& stream, std::int64_t count = kAllElements,
               std::int64_t position = kCurrentPosition) const {
    static_assert(std::is_trivially_copyable_v<T>, "only raw records go to streams");
    if (IsEmpty()) return true;
    if (position != kCurrentPosition) stream.seekp(position);
    std::uint64_t bytes = WholeBytes();
    if (count != kAllElements) {
      if (count < 0 || count > count_) {
        ReportArrayError({ArrayErrorKind::Access, raiser::kArrayWriteCount}, count - 1, count_);
        return false;
      }
      bytes = static_cast<std::uint64_t>(count) * sizeof(T);
    }
    stream.write(reinterpret_cast<const char*>(data_), static_cast<std::streamsize>(bytes));
    if (stream.fail()) {
      ReportArrayError({ArrayErrorKind::Write, raiser::kArrayWrite}, bytes, position);
      return false;
    }
    return true;
  }
  /// WriteAt of the whole array.
  bool WriteAll(std::ostream& stream, std::int64_t position = kCurrentPosition) const {
    return WriteAt(stream, kAllElements, position);
  }
  /// Reads `count` elements (kAllElements: as many as the array holds) after seeking to `position`
  /// (kCurrentPosition: no seek). An empty array is first created for `count` elements; a non-empty one is
  /// never grown, so a count beyond it is reported (kind Access) and refused. Reading 0 bytes succeeds. A
  /// failed or short read is reported and gives false; what was read stays.
  bool ReadAt(std::istream& stream, std::int64_t count = kAllElements,
              std::int64_t position = kCurrentPosition) {
    static_assert(std::is_trivially_copyable_v<T>, "only raw records come from streams");
    if (position != kCurrentPosition) stream.seekg(position);
    std::uint64_t bytes = 0;
    if (count == kAllElements) {
      bytes = WholeBytes();
    } else {
      const auto wanted = ArrayBytes(count, sizeof(T));
      if (!wanted) {
        ReportArrayError(ArrayErrorKind::Access, count - 1, count_);
        return false;
      }
      bytes = *wanted;
    }
    if (bytes == 0) return true;
    if (IsEmpty()) {
      if (!Create(count)) return false;
    } else if (count != kAllElements && count > count_) {
      ReportArrayError(ArrayErrorKind::Access, count - 1, count_);
      return false;
    }
    stream.read(reinterpret_cast<char*>(data_), static_cast<std::streamsize>(bytes));
    if (stream.fail()) {
      ReportArrayError({ArrayErrorKind::Read, raiser::kArrayRead}, bytes, position);
      return false;
    }
    return true;
  }
  /// ReadAt at the current position.
  bool Read(std::istream& stream, std::int64_t count = kAllElements) {
    return ReadAt(stream, count, kCurrentPosition);
  }

 protected:
  /// The memory check of Create, reported under Create's number.
  bool CheckMemory(std::int64_t count) const {
    const auto bytes = ArrayBytes(count, sizeof(T));
    if (bytes && FitsAvailableMemory(*bytes)) return true;
    ReportArrayError({ArrayErrorKind::MakeArray, raiser::kArrayCreate}, count, sizeof(T));
    return false;
  }
  /// New storage of `allocated` default-constructed elements of which `count` are the array's; the old
  /// storage must be gone.
  void Allocate(std::int64_t count, std::int64_t allocated) {
    data_ = new T[static_cast<std::size_t>(allocated)];
    count_ = count;
    allocated_ = allocated;
  }
  void FreeStorage() {
    if (!data_) return;
    delete[] data_;
    data_ = nullptr;
    count_ = 0;
    allocated_ = 0;
  }
  /// The bytes a whole-array transfer moves: GetByteSize(), never more than the storage holds.
  std::uint64_t WholeBytes() const {
    return std::min<std::uint64_t>(this->GetByteSize(), static_cast<std::uint64_t>(count_) * sizeof(T));
  }
  std::uint64_t SwapNumber() {
    if (swapNumber_ == 0) swapNumber_ = detail::NewSwapFileNumber();
    return swapNumber_;
  }

  T* data_ = nullptr;
  std::int64_t count_ = 0;      ///< Elements of the array (a buffer's capacity).
  std::int64_t allocated_ = 0;  ///< Elements of the storage, at least count_; a buffer's spare room.
  bool swappedOut_ = false;

 private:
  void Release() {
    FreeStorage();
    if (swappedOut_) DeleteSwapFile();
    swapNumber_ = 0;
  }
  void TakeFrom(Array& other) {
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
    allocated_ = std::exchange(other.allocated_, 0);
    swappedOut_ = std::exchange(other.swappedOut_, false);
    swapNumber_ = std::exchange(other.swapNumber_, 0);
  }

  bool SwapOutRaw() {
    if (IsEmpty()) return true;
    if (swappedOut_) return false;
    std::fstream file = detail::OpenSwapFile(SwapNumber(), true);
    if (!file.is_open()) return false;
    const std::int64_t count = GetCount();
    file.write(reinterpret_cast<const char*>(&count), sizeof count);
    if (!Write(file)) return false;
    file.close();
    if (file.fail()) return false;
    Free();
    swappedOut_ = true;
    return true;
  }
  bool SwapInRaw() {
    if (!swappedOut_) return true;
    std::fstream file = detail::OpenSwapFile(SwapNumber(), false);
    if (!file.is_open()) return false;
    std::int64_t count = 0;
    if (!file.read(reinterpret_cast<char*>(&count), sizeof count)) return false;
    const auto bytes = ArrayBytes(count, sizeof(T));
    if (!bytes || detail::BytesLeft(file) != bytes) return false;
    if (!Create(count)) return false;
    if (!ReadAt(file, count)) {
      Free();
      return false;
    }
    file.close();
    DeleteSwapFile();
    return true;
  }
  std::uint64_t swapNumber_ = 0;  ///< 0 until the swap file is first named.
};

}  // namespace qel
