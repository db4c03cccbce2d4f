/*
 * Shapes, grows, copies and measures blocks of equally sized records whose size is known only at
 * run time. The list and the grid each reach their bytes through a record store, which ties
 * description, record size and storage together; the combined grid only walks blocks it locates.
 * Shaping goes through the store first, and the used size or grid size is updated only once that
 * has succeeded. Byte sizes are count times item size, with a zero item size reported along the
 * way.
 */
#include "qellibrary/userstruct/userstructarray.h"

#include <algorithm>

namespace qel {

bool UserStructRecordStore::Shape(const UserStruct& newDescription, std::int64_t newRecordSize,
                                  std::int64_t records) {
  const auto total =
      ArrayBytes(records, static_cast<std::uint64_t>(std::max<std::int64_t>(newRecordSize, 0)));
  // A negative record size was clamped to 0 above, so its product would pass for an empty request;
  // the second test refuses it.
  if (!total || newRecordSize < 0) {
    ReportArrayError({ArrayErrorKind::MakeArray, raiser::kArrayCreate}, records, newRecordSize);
    return false;
  }
  if (*total == 0)
    bytes.Free();
  else if (!bytes.Create(static_cast<std::int64_t>(*total)))
    return false;
  // Description and record size are set only after the storage step succeeded, so a refusal leaves
  // them matching the old bytes. A caller may pass the store's own description, which needs no
  // copy.
  if (&newDescription != &description) description = newDescription;
  recordSize = newRecordSize;
  return true;
}

bool UserStructRecordStore::Grow(std::int64_t records, std::int64_t keep) {
  if (records <= CapacityRecords()) return true;
  // Without a record size the capacity counts as 0, and no byte size can be derived for new room.
  if (recordSize <= 0) return false;
  // Doubling keeps appends in proportion to their number; near the memory limit exactly what is asked.
  std::int64_t room = std::max<std::int64_t>({records, CapacityRecords() * 2, 64});
  const auto wanted = ArrayBytes(room, static_cast<std::uint64_t>(recordSize));
  if (!wanted || !FitsAvailableMemory(*wanted)) room = records;
  Array<unsigned char> grown;
  if (!grown.Create(room * recordSize)) return false;
  // The old bytes must be copied before the move below replaces them; the smaller of `keep` and
  // the old capacity bounds the read.
  if (keep > 0 && HasStorage())
    std::memcpy(grown.Data(), bytes.Data(),
                static_cast<std::size_t>(std::min(keep, CapacityRecords()) * recordSize));
  bytes = std::move(grown);
  return true;
}

void UserStructRecordStore::CheckItemSize(std::uint64_t itemSize, bool hasStorage,
                                          std::uint32_t raiserNumber) const {
  if (hasStorage && itemSize == 0) ReportArrayError({ArrayErrorKind::ZeroItemSize, raiserNumber}, 0);
}

UserStructArray& UserStructArray::operator=(const UserStructArray& source) {
  if (this == &source) return *this;
  if (!source.store_.HasStorage()) {
    // Old records must not be read with a description they were not written in.
    if (!store_.DescribesLike(source.store_)) {
      Free();
      store_.TakeDescriptionOf(source.store_);
    }
    return *this;
  }
  // Storage that is large enough is reused: a 24-byte source copied into 40 bytes of equal
  // description leaves the spare 16 as capacity.
  if (store_.bytes.GetCount() < source.usedBytes_ || !store_.DescribesLike(source.store_)) {
    if (!Create(source.store_.description, source.GetCount())) return *this;
  }
  std::memcpy(store_.bytes.Data(), source.store_.bytes.Data(), static_cast<std::size_t>(source.usedBytes_));
  usedBytes_ = source.usedBytes_;
  store_.TakeDescriptionOf(source.store_);
  return *this;
}

bool UserStructArray::Create(const UserStruct& description, std::int64_t count) {
  if (!store_.Shape(description, description.recordBytes, count)) return false;
  usedBytes_ = count * store_.recordSize;
  return true;
}

bool UserStructArray::Append(const unsigned char* record) {
  const std::int64_t used = GetCount();
  // Growing may replace the storage, so the target address is taken only afterwards.
  if (!record || S() <= 0 || !store_.Grow(used + 1, used)) return false;
  std::memcpy(store_.Record(used), record, static_cast<std::size_t>(S()));
  usedBytes_ += S();
  return true;
}

std::uint64_t UserStructArray::GetByteSize() const {
  store_.CheckItemSize(GetItemSize(), store_.bytes.GetCount() > 0, raiser::kUserStructArray);
  return static_cast<std::uint64_t>(GetCount()) * GetItemSize();
}

UserStructArray2dEmul& UserStructArray2dEmul::operator=(const UserStructArray2dEmul& source) {
  if (this == &source) return *this;
  if (!source.store_.HasStorage()) {
    if (!store_.DescribesLike(source.store_)) {
      Free();
      store_.TakeDescriptionOf(source.store_);
    }
    return *this;
  }
  // An equal size and description allow the existing storage to be overwritten in place.
  if (!(size == source.size) || !store_.DescribesLike(source.store_)) {
    if (!Create(source.store_.description, source.size)) return *this;
  }
  const std::size_t bytes =
      static_cast<std::size_t>(std::min(source.store_.bytes.GetCount(), store_.bytes.GetCount()));
  std::memcpy(store_.bytes.Data(), source.store_.bytes.Data(), bytes);
  store_.description = source.store_.description;
  return *this;
}

bool UserStructArray2dEmul::Create(const UserStruct& description, const TPoint2d<int>& newSize) {
  // A zero on either axis succeeds and leaves the present grid as it is, even if the other axis is
  // negative; otherwise a negative axis is refused.
  if (newSize.x <= 0 || newSize.y <= 0) return newSize.x == 0 || newSize.y == 0;
  // Widening before multiplying matters: 70000 x 70000 cells exceed a 32-bit int.
  if (!store_.Shape(description, description.recordBytes, std::int64_t{newSize.x} * newSize.y)) return false;
  size = newSize;
  return true;
}

std::uint64_t UserStructArray2dEmul::GetByteSize() const {
  store_.CheckItemSize(GetItemSize(), store_.HasStorage(), raiser::kUserStructArray2dEmul);
  return static_cast<std::uint64_t>(GetCount()) * GetItemSize();
}

void UserStructArray2dCombined::Fill(const unsigned char& value) {
  const TMinMax2d<int>& rect = GetCellRect();
  const TPoint2d<int>& per = GetCellsPerBlock();
  // A step of zero or less would keep the loops below from advancing to their end.
  if (per.x <= 0 || per.y <= 0) return;
  // One probe per block is enough, since the block fills itself whole: with 16 cells per block, x
  // from 0 to 48 visits 0, 16 and 32. Absent blocks are skipped.
  for (int x = rect.min.x; x < rect.max.x; x += per.x) {
    for (int y = rect.min.y; y < rect.max.y; y += per.y) {
      TPoint2d<int> local;
      if (UserStructArray2dEmul* block = Locate({x, y}, local)) block->Fill(value);
    }
  }
}

// Counts the covered cells rather than adding up what the blocks store.
std::uint64_t UserStructArray2dCombined::GetByteSize() const {
  if (GetCount() > 0 && GetItemSize() == 0)
    ReportArrayError({ArrayErrorKind::ZeroItemSize, raiser::kUserStructArray2dCombined}, 0);
  return static_cast<std::uint64_t>(GetCount()) * GetItemSize();
}

}  // namespace qel
