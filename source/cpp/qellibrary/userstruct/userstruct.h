#pragma once
// qel::UserStruct: the self-describing layout of the extra per-point values (intensity, classification, GPS
// time, normals, ...) that a point file carries besides coordinates and colour. It is an ordered list of
// named, typed fields, the byte layout that follows from it, and per field three value ranges, a histogram
// and a colour ramp.
//
// Two record layouts over the same ordered fields, both packed without padding:
// - the point record (`recordBytes` long): the non-constant fields at their `offset`; one per point;
// - the full record (`constBytes` long): every field at its `constOffset`; the range records use it.
// A constant field has one value for all points, its Absolute minimum, and no bytes in the point record.
//
//   UserStruct s;
//   s.AppendField(AddField(L"intensity", DataType::Uint16));
//   s.AppendField(AddField(L"classification", DataType::Uint8));
//   if (!s.Build()) return false;
//   for (point ...) {
//     s.SetUint16UpdatingRange(point.intensity, 0, true);   // into currentRecord, widening Absolute
//     s.SetUint8UpdatingRange(point.cls, 1, true);
//     records.Append(s.currentRecord);
//   }
//
// Field access is inline, checks its arguments and allocates nothing: it runs once per field and point. Bad
// arguments (a field index out of range, a null record, an empty layout) read as 0 and write nothing.
// A struct is used by one thread at a time.

#include <array>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "qellibrary/array/array.h"
#include "qellibrary/coloring/colorramp.h"
#include "qellibrary/coloring/histogram.h"
#include "qellibrary/geometry/point.h"
#include "qellibrary/userstruct/addfield.h"
#include "qellibrary/userstruct/values.h"

namespace qel {

/// The three value ranges every field has.
enum RangeEntry : int {
  RampRange = 0,      ///< Over which the field's colour ramp is spread; Offer when read from a file.
  OfferRange = 1,     ///< A suggested display range, from the field's histogram.
  AbsoluteRange = 2,  ///< The smallest and largest value stored, widened while points are written.
};
inline constexpr int RangeEntryCount = 3;

/// Bins of every field's histogram, as file headers store them.
inline constexpr std::uint64_t UserStructHistogramBins = 2560;

class UserStruct {
 public:
  Array<AddField> headers;             ///< The laid-out fields, `count` of them.
  Array<unsigned char> valueBuffer;    ///< Scratch of one value, kept for layouts that size it.
  Array<unsigned char> currentRecord;  ///< One point record owned by the struct, `recordBytes` long.
  /// RangeEntry -> (minimum record, maximum record), each a full record of `constBytes` bytes once laid out.
  std::array<TMinMax<Array<unsigned char>>, 3> ranges;
  std::int32_t count = 0;
  std::uint32_t recordBytes = 0;  ///< Sum of `bytes` of the non-constant fields.
  std::uint32_t constBytes = 0;   ///< Sum of `bytes` of all fields.
  // Elements that own storage are kept in vectors, sized through the same memory check as every array.
  std::vector<HistogramWithData> histograms;  ///< One per field, over its Absolute range.
  std::vector<AddField> pendingFields;        ///< Appended since the last Build.
  std::vector<ColorRamp> colorRamps;          ///< One per field, over its Ramp range.
  std::uint64_t layoutHash = 0;               ///< Equal layouts have equal hashes; 0 without fields.

  UserStruct();
  UserStruct(const UserStruct& other);
  UserStruct& operator=(const UserStruct& other);
  ~UserStruct() = default;

  // ---- Layout

  /// Drops the layout (and with `clearPending` the pending fields); the hash becomes 0.
  void Clear(bool clearPending);
  /// Adds a field to the pending list. "SKIP" and "skip" are added every time (placeholders of dropped input
  /// columns); any other name only when no pending field has it.
  void AppendField(const AddField& field);
  /// Lays out the pending fields, alone, and empties the pending list. Every Absolute range starts empty.
  /// False, with the struct left empty, when the memory check refuses a member.
  bool Build();
  /// Lays out the fields in `headers` again from their types and constant flags; the ranges become zero.
  bool RecomputeLayout();
  /// Three range entries whose records are `constBytes` zero bytes.
  bool AllocateRanges();
  /// Index of the first field named exactly `name`; -1 when none is, or without fields.
  int FindField(const std::wstring& name) const;
  void UpdateHash();
  /// Same fields: name, type, number, colour mode, constant flag, offset and the derived fields.
  bool operator==(const UserStruct& other) const;
  /// One ramp per field from its colour mode, over its Ramp range.
  bool BuildColorRamps();
  /// One empty histogram per field over its Absolute range.
  bool ResetHistograms();

  // ---- Values. `useConstOffset` addresses a full record (ranges) instead of a point record.

  /// A constant field has no bytes in a point record: read through one it gives its constant value, and a
  /// write through one does nothing (its offset is where the next field's bytes lie).
  template <typename T>
  T Get(int i, const unsigned char* record, bool useConstOffset) const {
    const AddField* f = FieldFor(i, record);
    if (!f) return T{};
    if (!useConstOffset && f->isConstant) {
      const unsigned char* constant = RangeRecord(AbsoluteRange, false);
      return constant ? ReadSaturated<T>(constant + f->constOffset, f->dataType) : T{};
    }
    return ReadSaturated<T>(record + (useConstOffset ? f->constOffset : f->offset), f->dataType);
  }
  template <typename T>
  void Set(T value, int i, unsigned char* record, bool useConstOffset) const {
    const AddField* f = FieldFor(i, record);
    if (!f || (!useConstOffset && f->isConstant)) return;
    WriteSaturated<T>(value, record + (useConstOffset ? f->constOffset : f->offset), f->dataType);
  }
  /// Writes `value` into `currentRecord` (unless the field is constant) and, with `updateRange`, widens the
  /// field's Absolute range. The value is first converted to the field's type and compared in that type; a
  /// NaN never widens.
  template <typename T>
  void SetUpdatingRange(T value, int i, bool updateRange);

  double GetValue(int i, const unsigned char* r, bool c) const { return Get<double>(i, r, c); }
  std::int8_t GetInt8(int i, const unsigned char* r, bool c) const { return Get<std::int8_t>(i, r, c); }
  std::int16_t GetInt16(int i, const unsigned char* r, bool c) const { return Get<std::int16_t>(i, r, c); }
  std::int32_t GetInt32(int i, const unsigned char* r, bool c) const { return Get<std::int32_t>(i, r, c); }
  std::int64_t GetInt64(int i, const unsigned char* r, bool c) const { return Get<std::int64_t>(i, r, c); }
  std::uint8_t GetUint8(int i, const unsigned char* r, bool c) const { return Get<std::uint8_t>(i, r, c); }
  std::uint16_t GetUint16(int i, const unsigned char* r, bool c) const { return Get<std::uint16_t>(i, r, c); }
  std::uint32_t GetUint32(int i, const unsigned char* r, bool c) const { return Get<std::uint32_t>(i, r, c); }
  std::uint64_t GetUint64(int i, const unsigned char* r, bool c) const { return Get<std::uint64_t>(i, r, c); }
  float GetFloat(int i, const unsigned char* r, bool c) const { return Get<float>(i, r, c); }

  void SetValue(double v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetInt8(std::int8_t v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetInt16(std::int16_t v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetInt32(std::int32_t v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetInt64(std::int64_t v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetUint8(std::uint8_t v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetUint16(std::uint16_t v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetUint32(std::uint32_t v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetUint64(std::uint64_t v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }
  void SetFloat(float v, int i, unsigned char* r, bool c) const { Set(v, i, r, c); }

  void SetInt8UpdatingRange(std::int8_t v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetInt16UpdatingRange(std::int16_t v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetInt32UpdatingRange(std::int32_t v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetInt64UpdatingRange(std::int64_t v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetUint8UpdatingRange(std::uint8_t v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetUint16UpdatingRange(std::uint16_t v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetUint32UpdatingRange(std::uint32_t v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetUint64UpdatingRange(std::uint64_t v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetFloatUpdatingRange(float v, int i, bool u) { SetUpdatingRange(v, i, u); }
  void SetValueAndRange(double v, int i, bool u) { SetUpdatingRange(v, i, u); }

  // ---- Ranges. A range index outside 0..2 acts like a bad field index.

  /// Every non-constant Absolute range to empty (minimum at the type's highest value, maximum at its lowest)
  /// and the histograms cleared. Constant fields keep their value.
  void ResetRanges();
  /// Widens the Absolute ranges of the non-constant fields with the values in `currentRecord`.
  void UpdateRangesFromCurrentRecord();
  /// (minimum, maximum) of field i in range entry `range`; the empty double range for bad arguments.
  TMinMax<double> GetRange(int i, int range) const;
  void SetFieldRange(const TMinMax<double>& r, int i, int range);
  template <typename T>
  TMinMax<T> GetRangeAs(int i, int range) const;
  template <typename T>
  void SetRangeAs(const TMinMax<T>& r, int i, int range);
  TMinMax<std::uint8_t> GetRangeUint8(int i, int r) const { return GetRangeAs<std::uint8_t>(i, r); }
  TMinMax<std::uint16_t> GetRangeUint16(int i, int r) const { return GetRangeAs<std::uint16_t>(i, r); }
  TMinMax<std::uint32_t> GetRangeUint32(int i, int r) const { return GetRangeAs<std::uint32_t>(i, r); }
  TMinMax<std::uint64_t> GetRangeUint64(int i, int r) const { return GetRangeAs<std::uint64_t>(i, r); }
  void SetRangeUint8(const TMinMax<std::uint8_t>& v, int i, int r) { SetRangeAs(v, i, r); }
  void SetRangeUint16(const TMinMax<std::uint16_t>& v, int i, int r) { SetRangeAs(v, i, r); }
  void SetRangeUint32(const TMinMax<std::uint32_t>& v, int i, int r) { SetRangeAs(v, i, r); }
  void SetRangeUint64(const TMinMax<std::uint64_t>& v, int i, int r) { SetRangeAs(v, i, r); }

  /// The full record of a range entry's minimum or maximum; null when the ranges are not there.
  unsigned char* RangeRecord(int range, bool maximum) {
    return const_cast<unsigned char*>(std::as_const(*this).RangeRecord(range, maximum));
  }
  const unsigned char* RangeRecord(int range, bool maximum) const {
    if (range < 0 || range >= RangeEntryCount || constBytes == 0) return nullptr;
    const Array<unsigned char>& record = maximum ? ranges[range].max : ranges[range].min;
    return static_cast<std::uint64_t>(record.GetCount()) >= constBytes ? record.Data() : nullptr;
  }

  // ---- Serialised header: count, field records, Absolute and Offer ranges, histograms.

  /// Bytes of the serialised header: 4 without fields, else 4 + 21080 x count + 4 x constBytes.
  std::int32_t GetHeadersByteSize() const;
  /// Writes the header at the stream's position. Callers test the stream; the size is GetHeadersByteSize().
  std::int32_t Write(std::ostream& stream) const;
  /// Replaces the struct by the header at the stream's position. A truncated or damaged header leaves the
  /// struct empty and the stream failed; callers test the stream.
  std::int32_t Read(std::istream& stream);
  /// What the byte at `position` of the serialised header holds, for dumps and comparison reports.
  std::wstring DescribeHeaderByte(std::uint64_t position) const;

  // ---- Merging, compaction and conversion between layouts. Fields correspond by name.

  /// This struct becomes the merged layout of all inputs with their merged Absolute ranges.
  void MergeFieldsFrom(std::span<const UserStruct> inputs);
  void MergeRangesFromAll(std::span<const UserStruct> inputs);
  /// The same over an array of inputs.
  template <typename Inputs>
    requires requires(const Inputs& a) { a.Data() + a.GetCount(); }
  void MergeFieldsFrom(const Inputs& inputs) {
    MergeFieldsFrom(std::span<const UserStruct>(inputs.Data(), static_cast<std::size_t>(inputs.GetCount())));
  }
  /// Widens the Absolute ranges with those of the same-named fields of `other` that hold values.
  void MergeRangesFrom(const UserStruct& other);
  /// Fields with one value become constant, integer fields shrink to the smallest type of their range, and
  /// `currentRecord` and the ranges are carried into the new layout.
  void SeparateConstantFields();
  void MarkConstantFields();
  void FitDataTypesToRanges();
  /// The three range entries of `source` in the layout of `destination`.
  static void CopyRangesFrom(const UserStruct& source, UserStruct& destination);
  /// One point record of `source` in the layout of `destination`; fields without a namesake keep their bytes.
  static void CopyRecordFrom(const UserStruct& source, const unsigned char* sourceRecord,
                             UserStruct& destination, unsigned char* destinationRecord);
  /// The source's `currentRecord` into this `currentRecord`, widening this struct's Absolute ranges.
  void ConvertRecordWidening(const UserStruct& source);

 private:
  /// The field i when the accessor's arguments hold, else null.
  const AddField* FieldFor(int i, const void* record) const {
    if (!record || count <= 0 || constBytes == 0 || i < 0 || i >= count || headers.GetCount() < count)
      return nullptr;
    return &headers[i];
  }
  bool LayOut();
  template <typename T>
  void MergeRange(int i, const UserStruct& other, int k);

  /// Which source field feeds each field of this layout; worked out once per pair of layouts.
  struct FieldMapping {
    std::uint64_t sourceHash = 0;
    std::uint64_t destinationHash = 0;
    std::int32_t sourceCount = -1;
    std::int32_t destinationCount = -1;
    std::vector<std::int32_t>
        firstSource;  ///< Per destination field: the first same-named source field or -1.
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;  ///< Every (destination, source) of one name.
  };
  const FieldMapping& MappingFrom(const UserStruct& source);
  FieldMapping mapping_;
};

template <typename T>
void UserStruct::SetUpdatingRange(T value, int i, bool updateRange) {
  if (i < 0 || i >= count || headers.GetCount() < count || constBytes == 0) return;
  const AddField& f = headers[i];
  unsigned char* lo = updateRange ? RangeRecord(AbsoluteRange, false) : nullptr;
  unsigned char* hi = updateRange ? RangeRecord(AbsoluteRange, true) : nullptr;
  VisitDataType(f.dataType, [&](auto stored) {
    using S = decltype(stored);
    const S v = Saturate<S>(value);
    if (!f.isConstant && recordBytes > 0 &&
        static_cast<std::uint64_t>(currentRecord.GetCount()) >= recordBytes)
      StoreValue<S>(currentRecord.Data() + f.offset, v);
    if constexpr (std::is_floating_point_v<T>)
      if (value != value) return;
    if (!lo || !hi) return;
    if (v < LoadValue<S>(lo + f.constOffset)) StoreValue<S>(lo + f.constOffset, v);
    if (v > LoadValue<S>(hi + f.constOffset)) StoreValue<S>(hi + f.constOffset, v);
  });
}

template <typename T>
TMinMax<T> UserStruct::GetRangeAs(int i, int range) const {
  const unsigned char* lo = RangeRecord(range, false);
  const unsigned char* hi = RangeRecord(range, true);
  if (!lo || !hi || i < 0 || i >= count) return {};
  return {Get<T>(i, lo, true), Get<T>(i, hi, true)};
}

template <typename T>
void UserStruct::SetRangeAs(const TMinMax<T>& r, int i, int range) {
  unsigned char* lo = RangeRecord(range, false);
  unsigned char* hi = RangeRecord(range, true);
  if (!lo || !hi) return;
  Set<T>(r.min, i, lo, true);
  Set<T>(r.max, i, hi, true);
}

}  // namespace qel
