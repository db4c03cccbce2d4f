// Merging the layouts of several inputs, compacting a layout after a first pass over the points, and carrying
// records and ranges from one layout into another. Fields correspond by name.

#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "qellibrary/userstruct/userstruct.h"

namespace qel {

namespace {

/// The type both `pending` and `incoming` fit in, or None when the pending type stays as it is.
std::uint32_t MergedType(std::uint32_t pending, std::uint32_t incoming) {
  if (!IsKnownDataType(incoming)) return static_cast<std::uint32_t>(DataType::None);
  // A field to which the first input wrote nothing has no type yet and takes whatever the next one brings.
  if (!IsKnownDataType(pending) || pending == incoming) return incoming;
  const DataTypeBits p = DataTypeBitRange(pending);
  const DataTypeBits f = DataTypeBitRange(incoming);
  if (IsFloatingType(pending) != IsFloatingType(incoming))
    return static_cast<std::uint32_t>(DataType::Double);
  if (p.Contains(f)) return pending;
  if (f.Contains(p)) return incoming;
  // Two integer types of which neither holds the other, such as Int8 and Uint8: the smallest signed type that
  // holds both, or Double when even Int64 does not (Uint64 with a signed type).
  const DataTypeBits both{std::min(p.min, f.min), std::max(p.max, f.max)};
  for (DataType t : {DataType::Int16, DataType::Int32, DataType::Int64})
    if (DataTypeBitRange(static_cast<std::uint32_t>(t)).Contains(both)) return static_cast<std::uint32_t>(t);
  return static_cast<std::uint32_t>(DataType::Double);
}

/// The smallest integer type that holds [lo, hi].
template <typename T>
DataType SmallestIntegerType(T lo, T hi) {
  if (lo >= 0) {
    if (std::cmp_less_equal(hi, 255)) return DataType::Uint8;
    if (std::cmp_less_equal(hi, 65535)) return DataType::Uint16;
    if (std::cmp_less_equal(hi, 4294967295u)) return DataType::Uint32;
    return DataType::Uint64;
  }
  const auto within = [&](auto type) {
    using L = decltype(type);
    return std::cmp_greater_equal(lo, std::numeric_limits<L>::min()) &&
           std::cmp_less_equal(hi, std::numeric_limits<L>::max());
  };
  if (within(std::int8_t{})) return DataType::Int8;
  if (within(std::int16_t{})) return DataType::Int16;
  if (within(std::int32_t{})) return DataType::Int32;
  return DataType::Int64;
}

/// Reads field k of `source` in the type of `destination` field j and stores it at `target`; constant source
/// fields are read from the source's Absolute minimum.
template <typename Store>
void TransferValue(const UserStruct& source, int k, const unsigned char* sourceRecord,
                   std::uint32_t targetType, Store&& store) {
  const bool constant = source.headers[k].isConstant;
  const unsigned char* from = constant ? source.RangeRecord(AbsoluteRange, false) : sourceRecord;
  VisitDataType(targetType, [&](auto target) {
    using T = decltype(target);
    store(source.Get<T>(k, from, constant));
  });
}

}  // namespace

void UserStruct::MergeFieldsFrom(std::span<const UserStruct> inputs) {
  Clear(true);
  for (const UserStruct& input : inputs) {
    for (std::int32_t k = 0; k < input.count; ++k) {
      const AddField& f = input.headers[k];
      bool found = false;
      for (AddField& p : pendingFields) {
        if (!p.HasName(f.NameUtf16())) continue;
        found = true;
        const std::uint32_t t = MergedType(p.dataType, f.dataType);
        if (t == static_cast<std::uint32_t>(DataType::None)) continue;
        p.dataType = t;
        if (p.isConstant && !f.isConstant) p.isConstant = 0;
        p.RefreshDerived();
      }
      if (!found) AppendField(f);
    }
  }
  if (!Build()) return;
  MergeRangesFromAll(inputs);
  // The merge may have cleared constant flags, which moves fields; the ranges start again in the new layout.
  if (!RecomputeLayout()) return;
  MergeRangesFromAll(inputs);
}

void UserStruct::MergeRangesFromAll(std::span<const UserStruct> inputs) {
  ResetRanges();
  for (const UserStruct& input : inputs) MergeRangesFrom(input);
}

void UserStruct::MergeRangesFrom(const UserStruct& other) {
  for (std::int32_t i = 0; i < count; ++i) {
    for (std::int32_t k = 0; k < other.count; ++k) {
      if (!other.headers[k].HasName(headers[i].NameUtf16())) continue;
      VisitDataType(headers[i].dataType, [&](auto type) { MergeRange<decltype(type)>(i, other, k); });
    }
  }
}

template <typename T>
void UserStruct::MergeRange(int i, const UserStruct& other, int k) {
  unsigned char* lo = RangeRecord(AbsoluteRange, false);
  unsigned char* hi = RangeRecord(AbsoluteRange, true);
  const unsigned char* otherLo = other.RangeRecord(AbsoluteRange, false);
  const unsigned char* otherHi = other.RangeRecord(AbsoluteRange, true);
  if (!lo || !hi || !otherLo || !otherHi || i < 0 || i >= count || k < 0 || k >= other.count) return;
  // A source field without a type, or one to which nothing was written, holds no values to merge: its empty
  // range (Uint8's 255..0, say) would otherwise pull the minimum up or down.
  bool holdsValues = false;
  VisitDataType(other.headers[k].dataType, [&](auto stored) {
    using S = decltype(stored);
    holdsValues = !(other.Get<S>(k, otherLo, true) > other.Get<S>(k, otherHi, true));
  });
  if (!holdsValues) return;

  const T a = Get<T>(i, lo, true), b = Get<T>(i, hi, true);
  const T c = other.Get<T>(k, otherLo, true), d = other.Get<T>(k, otherHi, true);
  if (c < a) Set<T>(c, i, lo, true);
  if (d > b) Set<T>(d, i, hi, true);
  AddField& f = headers[i];
  if (f.isConstant && other.headers[k].isConstant) {
    const bool wasEmpty = a == std::numeric_limits<T>::max() && b == std::numeric_limits<T>::lowest();
    if (!((c == a && d == b) || wasEmpty)) f.isConstant = 0;
  }
  UpdateHash();
}

void UserStruct::SeparateConstantFields() {
  const UserStruct old(*this);
  MarkConstantFields();
  FitDataTypesToRanges();
  if (!RecomputeLayout()) return;
  CopyRangesFrom(old, *this);
  CopyRecordFrom(old, old.currentRecord.Data(), *this, currentRecord.Data());
}

void UserStruct::MarkConstantFields() {
  const unsigned char* lo = RangeRecord(AbsoluteRange, false);
  const unsigned char* hi = RangeRecord(AbsoluteRange, true);
  if (!lo || !hi) return;
  for (std::int32_t i = 0; i < count; ++i) {
    AddField& f = headers[i];
    VisitDataType(f.dataType, [&](auto type) {
      using T = decltype(type);
      f.isConstant = Get<T>(i, lo, true) == Get<T>(i, hi, true);
    });
  }
}

void UserStruct::FitDataTypesToRanges() {
  const unsigned char* lo = RangeRecord(AbsoluteRange, false);
  const unsigned char* hi = RangeRecord(AbsoluteRange, true);
  for (std::int32_t i = 0; lo && hi && i < count; ++i) {
    AddField& f = headers[i];
    VisitDataType(f.dataType, [&](auto type) {
      using T = decltype(type);
      const T a = Get<T>(i, lo, true), b = Get<T>(i, hi, true);
      if (b < a) {
        platform::ShowMessageBox(L"Memory error", L"Unknown UserStruct dataType");
        f.dataType = static_cast<std::uint32_t>(DataType::None);
      } else if constexpr (std::is_integral_v<T>) {
        f.dataType = static_cast<std::uint32_t>(SmallestIntegerType(a, b));
      }
    });
  }
  for (std::int32_t i = 0; i < count; ++i) headers[i].RefreshDerived();
}

const UserStruct::FieldMapping& UserStruct::MappingFrom(const UserStruct& source) {
  FieldMapping& m = mapping_;
  if (m.sourceHash == source.layoutHash && m.destinationHash == layoutHash && m.sourceCount == source.count &&
      m.destinationCount == count)
    return m;
  m = {source.layoutHash, layoutHash, source.count, count, {}, {}};
  m.firstSource.assign(static_cast<std::size_t>(std::max(count, 0)), -1);
  for (std::int32_t j = 0; j < count; ++j) {
    const std::u16string name = headers[j].NameUtf16();
    for (std::int32_t k = 0; k < source.count; ++k) {
      if (!source.headers[k].HasName(name)) continue;
      if (m.firstSource[j] < 0) m.firstSource[j] = k;
      m.pairs.emplace_back(j, k);
    }
  }
  // Lookup by name finds nothing in a struct without a full record.
  if (source.constBytes == 0) std::fill(m.firstSource.begin(), m.firstSource.end(), -1);
  return m;
}

void UserStruct::CopyRangesFrom(const UserStruct& source, UserStruct& destination) {
  if (&source == &destination) return;
  if (source.layoutHash == destination.layoutHash && source.constBytes == destination.constBytes) {
    for (int r = 0; r < RangeEntryCount; ++r) {
      for (bool maximum : {false, true}) {
        const unsigned char* from = source.RangeRecord(r, maximum);
        unsigned char* to = destination.RangeRecord(r, maximum);
        if (from && to) std::memcpy(to, from, destination.constBytes);
      }
    }
    return;
  }
  const FieldMapping& m = destination.MappingFrom(source);
  for (std::int32_t j = 0; j < destination.count; ++j) {
    const std::int32_t k = m.firstSource[j];
    if (k < 0) continue;
    for (int r = 0; r < RangeEntryCount; ++r) {
      for (bool maximum : {false, true}) {
        const unsigned char* from = source.RangeRecord(r, maximum);
        unsigned char* to = destination.RangeRecord(r, maximum);
        VisitDataType(destination.headers[j].dataType, [&](auto type) {
          using T = decltype(type);
          destination.Set<T>(source.Get<T>(k, from, true), j, to, true);
        });
      }
    }
  }
}

void UserStruct::CopyRecordFrom(const UserStruct& source, const unsigned char* sourceRecord,
                                UserStruct& destination, unsigned char* destinationRecord) {
  if (!sourceRecord || !destinationRecord) return;
  if (source.layoutHash == destination.layoutHash && source.recordBytes == destination.recordBytes) {
    std::memmove(destinationRecord, sourceRecord, destination.recordBytes);
    return;
  }
  const FieldMapping& m = destination.MappingFrom(source);
  for (std::int32_t j = 0; j < destination.count; ++j) {
    const std::int32_t k = m.firstSource[j];
    const AddField& target = destination.headers[j];
    if (k < 0 || target.isConstant) continue;
    TransferValue(source, k, sourceRecord, target.dataType,
                  [&](auto value) { destination.Set(value, j, destinationRecord, false); });
  }
}

void UserStruct::ConvertRecordWidening(const UserStruct& source) {
  if (count > 0 && constBytes > 0 && recordBytes > 0 && !currentRecord.IsEmpty())
    std::memset(currentRecord.Data(), 0, recordBytes);
  const FieldMapping& m = MappingFrom(source);
  const unsigned char* sourceRecord = source.currentRecord.IsEmpty() ? nullptr : source.currentRecord.Data();
  for (const auto& [j, k] : m.pairs) {
    const std::uint32_t type = headers[j].dataType;
    if (!IsKnownDataType(type)) continue;
    if (!source.headers[k].isConstant && !sourceRecord) continue;
    TransferValue(source, k, sourceRecord, type, [&](auto value) { SetUpdatingRange(value, j, true); });
  }
}

}  // namespace qel
