#pragma once
// Many user-struct records in one byte block, addressed by index or by cell. Each array keeps its own copy of
// the description, so its records stay readable when the description it was made from changes.
//
// - UserStructArray: a growable list of records (one per point of a block).
// - UserStructArrayPlus<T>, UserStructArrayPlusBuffer<T>: records made of a fixed part T followed by the
//   user-struct record; T must have alignment 1, since records of any size follow each other unpadded.
// - UserStructArray2dEmul: a width x height grid of records, row-major.
// - UserStructArray2dCombined: a rectangle of such grids addressed by global cell.
// - UserStructRecordRef: one record together with its description.
//
// All of them share one core and answer the common array interface with one byte as the nominal element. A
// refused shaping changes nothing; the used size and the grid size stay in memory while the bytes are swapped
// out.

#include <cstdint>
#include <cstring>

#include "qellibrary/array/array.h"
#include "qellibrary/array/array2demul.h"
#include "qellibrary/array/arraycombined.h"
#include "qellibrary/userstruct/userstruct.h"

namespace qel {

/// The shared core: a description, a record size and the byte storage of whole records.
class UserStructRecordStore {
 public:
  UserStruct description;
  Array<unsigned char> bytes;
  std::int64_t recordSize = 0;  ///< Bytes of one record, the fixed part included.

  /// Storage of exactly `records` records of `newRecordSize` bytes, taking `newDescription`. Records are kept
  /// only when the byte size does not change. A refusal (the memory check, a size beyond 64 bits) changes
  /// nothing.
  bool Shape(const UserStruct& newDescription, std::int64_t newRecordSize, std::int64_t records);
  /// Room for at least `records` records, keeping the first `keep` of them; grows geometrically.
  bool Grow(std::int64_t records, std::int64_t keep);
  std::int64_t CapacityRecords() const { return recordSize > 0 ? bytes.GetCount() / recordSize : 0; }
  bool HasStorage() const { return !bytes.IsEmpty(); }
  bool DescribesLike(const UserStructRecordStore& other) const { return description == other.description; }
  /// Takes the other store's description and record size, not its records.
  void TakeDescriptionOf(const UserStructRecordStore& other) {
    description = other.description;
    recordSize = other.recordSize;
  }
  unsigned char* Record(std::int64_t i) { return bytes.Data() + i * recordSize; }
  const unsigned char* Record(std::int64_t i) const { return bytes.Data() + i * recordSize; }
  /// Reports a zero item size over existing storage under the raiser's fixed number.
  void CheckItemSize(std::uint64_t itemSize, bool hasStorage, std::uint32_t raiserNumber) const;
};

class UserStructArray : public virtual IArrayCommon<unsigned char> {
 public:
  UserStructArray() = default;
  UserStructArray(const UserStructArray& other) : IArrayCommon<unsigned char>() { *this = other; }
  UserStructArray& operator=(const UserStructArray& source);
  virtual ~UserStructArray() = default;

  /// Storage of exactly `count` records of the description, all in use. False, with nothing changed, when
  /// refused.
  bool Create(const UserStruct& description, std::int64_t count);
  /// Appends a copy of one record of the description's size; the storage grows geometrically.
  bool Append(const unsigned char* record);

  std::int64_t GetCount() const override { return S() > 0 ? usedBytes_ / S() : 0; }
  bool IsEmpty() const override { return !store_.HasStorage(); }
  void Fill(const unsigned char& value) override {
    if (store_.HasStorage()) std::memset(store_.bytes.Data(), value, static_cast<std::size_t>(usedBytes_));
  }
  void Free() override {
    usedBytes_ = 0;
    store_.bytes.Free();
  }
  std::uint64_t GetByteSize() const override;
  std::uint64_t GetItemSize() const override { return static_cast<std::uint64_t>(S()); }
  /// Records the storage can hold.
  std::int64_t GetCapacity() const { return store_.CapacityRecords(); }
  bool SwapOut() { return store_.bytes.SwapOut(); }
  bool SwapIn() { return store_.bytes.SwapIn(); }
  bool IsSwappedOut() const { return store_.bytes.IsSwappedOut(); }

  const UserStruct& Description() const { return store_.description; }
  unsigned char* Record(std::int64_t i) { return store_.Record(i); }
  const unsigned char* Record(std::int64_t i) const { return store_.Record(i); }
  unsigned char* Data() { return store_.bytes.Data(); }

 private:
  std::int64_t S() const { return store_.recordSize; }
  UserStructRecordStore store_;
  std::int64_t usedBytes_ = 0;
};

/// Records of a fixed part T followed by the user-struct record. `GetCount` is the capacity in records.
template <typename T>
class UserStructArrayPlus : public virtual IArrayCommon<unsigned char> {
  static_assert(alignof(T) == 1 && std::is_trivially_copyable_v<T>,
                "records of any size follow each other unpadded, so the fixed part must be packed");

 public:
  static constexpr std::int64_t FixedBytes = sizeof(T);

  UserStructArrayPlus() = default;
  /// Storage for `count` records; without storage when the memory check refuses.
  UserStructArrayPlus(const UserStruct& description, std::int64_t count) {
    store_.Shape(description, description.recordBytes + FixedBytes, count);
  }
  virtual ~UserStructArrayPlus() = default;

  std::int64_t GetCount() const override { return store_.CapacityRecords(); }
  bool IsEmpty() const override { return !store_.HasStorage(); }
  void Fill(const unsigned char& value) override {
    if (store_.HasStorage())
      std::memset(store_.bytes.Data(), value, static_cast<std::size_t>(store_.bytes.GetCount()));
  }
  void Free() override { store_.bytes.Free(); }
  std::uint64_t GetByteSize() const override {
    store_.CheckItemSize(GetItemSize(), store_.HasStorage(), raiser::kUserStructArrayPlus);
    return static_cast<std::uint64_t>(GetCount()) * GetItemSize();
  }
  std::uint64_t GetItemSize() const override { return static_cast<std::uint64_t>(store_.recordSize); }
  bool SwapOut() { return store_.bytes.SwapOut(); }
  bool SwapIn() { return store_.bytes.SwapIn(); }

  const UserStruct& Description() const { return store_.description; }
  std::int64_t GetRecordSize() const { return store_.recordSize; }
  unsigned char* Record(std::int64_t i) { return store_.Record(i); }
  T* FixedPart(std::int64_t i) { return reinterpret_cast<T*>(store_.Record(i)); }
  const T* FixedPart(std::int64_t i) const { return reinterpret_cast<const T*>(store_.Record(i)); }
  unsigned char* UserPart(std::int64_t i) { return store_.Record(i) + FixedBytes; }
  const unsigned char* UserPart(std::int64_t i) const { return store_.Record(i) + FixedBytes; }

 protected:
  UserStructRecordStore store_;
};

/// A record buffer whose capacity may exceed the records in use; it never shrinks when reserved.
template <typename T>
class UserStructArrayPlusBuffer : public UserStructArrayPlus<T> {
 public:
  UserStructArrayPlusBuffer() = default;
  UserStructArrayPlusBuffer(const UserStruct& description, std::int64_t count)
      : UserStructArrayPlus<T>(description, count) {
    if (this->store_.HasStorage()) usedCount = count;
  }

  /// `count` records in use: the storage is kept when it holds them, else made anew for exactly `count`
  /// records of `description` (contents lost). False, with nothing changed, when refused.
  bool Reserve(const UserStruct& description, std::int64_t count) {
    if (count >= 0 && this->GetCount() >= count) {
      usedCount = count;
      return true;
    }
    if (!this->store_.Shape(description, description.recordBytes + this->FixedBytes, count)) return false;
    usedCount = count;
    return true;
  }
  /// Storage made anew for `count` records of `description`, all in use.
  bool Reset(const UserStruct& description, std::int64_t count) {
    this->store_.bytes.Free();
    if (!this->store_.Shape(description, description.recordBytes + this->FixedBytes, count)) return false;
    usedCount = count;
    return true;
  }
  /// Reserve with the array's own description.
  bool SetCount(std::int64_t count) {
    const UserStruct description = this->store_.description;
    return Reserve(description, count);
  }
  /// Appends one record (fixed part, then user-struct part); the storage grows geometrically.
  bool Append(const T& fixed, const unsigned char* userRecord) {
    if (!this->store_.Grow(usedCount + 1, usedCount)) return false;
    std::memcpy(this->store_.Record(usedCount), &fixed, sizeof(T));
    if (userRecord && this->store_.recordSize > this->FixedBytes)
      std::memcpy(this->store_.Record(usedCount) + this->FixedBytes, userRecord,
                  static_cast<std::size_t>(this->store_.recordSize - this->FixedBytes));
    ++usedCount;
    return true;
  }

  std::int64_t usedCount = 0;  ///< Records in use; `GetCount` is the capacity.
};

/// A width x height grid of records, row-major: cell (x, y) is record y x width + x.
class UserStructArray2dEmul : public virtual IArrayCommon<unsigned char>, public Array2dEmulBase {
 public:
  UserStructArray2dEmul() = default;
  // NOLINTNEXTLINE(bugprone-copy-constructor-init): the grid starts empty, and the assignment shapes it.
  UserStructArray2dEmul(const UserStructArray2dEmul& other)
      : IArrayCommon<unsigned char>(), Array2dEmulBase() {
    *this = other;
  }
  UserStructArray2dEmul& operator=(const UserStructArray2dEmul& source);
  ~UserStructArray2dEmul() override = default;

  /// Nothing for an empty or negative size; else storage of size.x x size.y records, then the grid size.
  bool Create(const UserStruct& description, const TPoint2d<int>& size);

  std::int64_t GetCount() const override { return store_.CapacityRecords(); }
  bool IsEmpty() const override { return !store_.HasStorage(); }
  void Fill(const unsigned char& value) override {
    if (store_.HasStorage())
      std::memset(store_.bytes.Data(), value, static_cast<std::size_t>(store_.bytes.GetCount()));
  }
  /// The records go; `origin` and `worldSize` stay.
  void Free() override {
    size = {};
    store_.bytes.Free();
  }
  std::uint64_t GetByteSize() const override;
  std::uint64_t GetItemSize() const override { return static_cast<std::uint64_t>(store_.recordSize); }
  bool SwapOut() { return store_.bytes.SwapOut(); }
  bool SwapIn() { return store_.bytes.SwapIn(); }

  const UserStruct& Description() const { return store_.description; }
  unsigned char* Data() { return store_.bytes.Data(); }
  const unsigned char* Data() const { return store_.bytes.Data(); }
  /// The record of a cell inside the grid; null outside it or without storage.
  unsigned char* RecordAt(const TPoint2d<int>& cell) {
    if (!store_.HasStorage() || cell.x < 0 || cell.y < 0 || cell.x >= size.x || cell.y >= size.y)
      return nullptr;
    return store_.Record(GetIndex(cell));
  }
  /// Copies one record of this grid's description into a cell.
  void CopyRecordTo(const unsigned char* record, const TPoint2d<int>& cell) {
    unsigned char* target = RecordAt(cell);
    if (target && record) std::memcpy(target, record, static_cast<std::size_t>(store_.recordSize));
  }

 private:
  UserStructRecordStore store_;
};

/// A rectangle of record grids addressed by global cell. It does not own its blocks.
class UserStructArray2dCombined : public Array2dCombinedBase<UserStructArray2dEmul>,
                                  public virtual IArrayCommon<unsigned char> {
 public:
  UserStruct description;  ///< The layout all blocks share.

  UserStructArray2dCombined() = default;
  ~UserStructArray2dCombined() override { Clear(); }

  bool Create(const UserStruct& layout, TPoint2d<int> cellsPerBlock, const TMinMax2d<int>& blockRect) {
    description = layout;
    return Array2dCombinedBase::Create(cellsPerBlock, blockRect);
  }
  /// The record of a global cell; null for an absent block, a block without records or a cell outside.
  unsigned char* ElementAt(const TPoint2d<int>& cell) const {
    TPoint2d<int> local;
    UserStructArray2dEmul* block = Locate(cell, local);
    return block ? block->RecordAt(local) : nullptr;
  }

  std::int64_t GetCount() const override { return std::int64_t{GetCoveredSize().x} * GetCoveredSize().y; }
  bool IsEmpty() const override { return IsEmptyGrid(); }
  void Fill(const unsigned char& value) override;
  void Free() override { Clear(); }
  std::uint64_t GetByteSize() const override;
  std::uint64_t GetItemSize() const override { return description.recordBytes; }
};

/// One record together with its description; owns neither.
struct UserStructRecordRef {
  const UserStruct* description = nullptr;
  const unsigned char* record = nullptr;

  /// The field's value; a constant field's from the description. 0 for a field outside the description.
  double GetValue(std::int32_t field) const {
    if (!description || field < 0 || field >= description->count) return 0.0;
    if (description->headers[field].isConstant)
      return description->GetValue(field, description->RangeRecord(AbsoluteRange, false), true);
    return description->GetValue(field, record, false);
  }
  /// Copies the record into a cell of a grid.
  void CopyTo(UserStructArray2dEmul& target, const TPoint2d<int>& cell) const {
    if (description && description->recordBytes > 0) target.CopyRecordTo(record, cell);
  }
};

}  // namespace qel
