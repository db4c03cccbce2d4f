/*
 * Turns a list of pending fields into a byte layout and keeps the buffers, ranges, ramps and
 * histograms that depend on it. AppendField collects fields, Build lays them out and empties the
 * list, and values written afterwards widen the Absolute ranges. LayOut is the shared core: it
 * assigns offsets, sizes the buffers and zeroes every range, so whatever is derived from ranges
 * has to be set up after it. When copying, building or laying out again fails, the struct is
 * cleared rather than left with half a layout.
 */
#include "qellibrary/userstruct/userstruct.h"

#include <algorithm>
#include <cstring>

#include "qellibrary/text/text.h"

namespace qel {

namespace {

constexpr std::size_t ReservedPendingFields = 20;

bool IsPlaceholderName(const AddField& field) { return field.HasName(u"SKIP") || field.HasName(u"skip"); }

// Compares up to the first shared zero, so bytes after the terminator do not count; names that
// fill all 256 units without one are equal when the loop runs out.
bool SameName(const AddField& a, const AddField& b) {
  for (std::size_t i = 0; i < FieldNameUnits; ++i) {
    if (a.name[i] != b.name[i]) return false;
    if (a.name[i] == 0) return true;
  }
  return true;
}

/// A byte array of exactly `bytes` zero bytes (none for 0).
bool CreateZeroed(Array<unsigned char>& array, std::uint64_t bytes) {
  if (bytes == 0) {
    array.Free();
    return true;
  }
  if (!array.Create(static_cast<std::int64_t>(bytes))) return false;
  std::memset(array.Data(), 0, bytes);
  return true;
}

/// A copy of the bytes of `source` in `target`, resized when the sizes differ; an empty source empties it.
bool CopyBytes(Array<unsigned char>& target, const Array<unsigned char>& source) {
  if (source.IsEmpty()) {
    target.Free();
    return true;
  }
  if (!target.Create(source.GetCount())) return false;
  std::memcpy(target.Data(), source.Data(), static_cast<std::size_t>(source.GetCount()));
  return true;
}

/// `elements` default elements in place of the old ones, after the memory check of every array.
template <typename T>
bool CreateElements(std::vector<T>& elements, std::int64_t count) {
  // Emptied before the check, so a refusal leaves no elements of an older layout behind.
  elements.clear();
  const auto bytes = ArrayBytes(count, sizeof(T));
  if (!bytes || !FitsAvailableMemory(*bytes)) {
    ReportArrayError({ArrayErrorKind::MakeArray, raiser::kArrayCreate}, count, sizeof(T));
    return false;
  }
  elements.resize(static_cast<std::size_t>(count));
  return true;
}

}  // namespace

UserStruct::UserStruct() { pendingFields.reserve(ReservedPendingFields); }

UserStruct::UserStruct(const UserStruct& other) : UserStruct() { *this = other; }

UserStruct& UserStruct::operator=(const UserStruct& other) {
  // Without this test, Clear would wipe the source of a self-assignment.
  if (this == &other) return *this;
  Clear(true);
  pendingFields = other.pendingFields;
  const bool copied = [&] {
    if (other.count > 0) {
      if (other.headers.GetCount() < other.count || !headers.Create(other.count)) return false;
      std::copy_n(other.headers.Data(), other.count, headers.Data());
    }
    count = other.count;
    recordBytes = other.recordBytes;
    constBytes = other.constBytes;
    // AllocateRanges sizes the records by constBytes, so the sizes above must be copied first.
    // Eight bytes hold a value of the widest type.
    if (!AllocateRanges() || !CreateZeroed(valueBuffer, 8)) return false;
    for (int r = 0; r < RangeEntryCount; ++r)
      if (!CopyBytes(ranges[r].min, other.ranges[r].min) || !CopyBytes(ranges[r].max, other.ranges[r].max))
        return false;
    if (!CopyBytes(currentRecord, other.currentRecord)) return false;
    if (!CreateElements(colorRamps, static_cast<std::int64_t>(other.colorRamps.size()))) return false;
    std::copy(other.colorRamps.begin(), other.colorRamps.end(), colorRamps.begin());
    if (!CreateElements(histograms, static_cast<std::int64_t>(other.histograms.size()))) return false;
    std::copy(other.histograms.begin(), other.histograms.end(), histograms.begin());
    return true;
  }();
  if (!copied) {
    // Half a copy would read records with the wrong layout: leave nothing.
    Clear(true);
    return *this;
  }
  // Copied last, since Clear set it to 0. The field mapping is not copied and stays reset.
  layoutHash = other.layoutHash;
  return *this;
}

void UserStruct::Clear(bool clearPending) {
  histograms = {};
  headers.Free();
  currentRecord.Free();
  for (auto& entry : ranges) entry.min.Free(), entry.max.Free();
  valueBuffer.Free();
  colorRamps = {};
  count = 0;
  recordBytes = 0;
  constBytes = 0;
  // A cleared struct must not pass for its old layout in a comparison of hashes.
  layoutHash = 0;
  mapping_ = {};
  if (clearPending) pendingFields.clear();
}

void UserStruct::AppendField(const AddField& field) {
  if (!IsPlaceholderName(field))
    for (const AddField& pending : pendingFields)
      if (SameName(pending, field)) return;
  // Of two fields with one name the first wins even when the types differ: "intensity" as Uint16
  // and then as Float stays Uint16.
  pendingFields.push_back(field);
}

bool UserStruct::Build() {
  Clear(false);
  const auto fields = static_cast<std::int64_t>(pendingFields.size());
  const bool built = [&] {
    if (fields > std::numeric_limits<std::int32_t>::max()) return false;
    if (fields > 0) {
      if (!headers.Create(fields)) return false;
      std::copy(pendingFields.begin(), pendingFields.end(), headers.Data());
    }
    count = static_cast<std::int32_t>(fields);
    // LayOut must come first: the ramps read the range records it allocates. Those are still zero
    // here, so each ramp starts over 0 to 0.
    if (!LayOut() || !BuildColorRamps()) return false;
    // Must precede ResetHistograms, which takes its limits from the Absolute ranges set here.
    ResetRanges();
    return ResetHistograms();
  }();
  // Emptied on failure as well, so the next Build does not pick up these fields again.
  pendingFields.clear();
  if (!built) {
    Clear(true);
    return false;
  }
  UpdateHash();
  return true;
}

bool UserStruct::RecomputeLayout() {
  if (LayOut()) return true;
  Clear(false);
  return false;
}

// Sums the stored `bytes` without deriving them from the type, so RefreshDerived must have run
// after a retype. Example: Uint16, a constant Uint8, then Double get constOffset 0, 2, 3 and
// offset 0, 2, 2, which makes constBytes 11 and recordBytes 10. The constant field shares its
// offset with the field after it.
bool UserStruct::LayOut() {
  std::uint64_t full = 0, point = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    AddField& f = headers[i];
    f.constOffset = static_cast<std::uint32_t>(full);
    f.offset = static_cast<std::uint32_t>(point);
    full += f.bytes;
    if (!f.isConstant) point += f.bytes;
  }
  // Summed in 64 bits, so the total cannot wrap before this test. The point record is never longer
  // than the full one, so one test covers both.
  if (full > std::numeric_limits<std::int32_t>::max()) return false;
  recordBytes = static_cast<std::uint32_t>(point);
  constBytes = static_cast<std::uint32_t>(full);
  if (recordBytes == 0)
    currentRecord.Free();
  else if (!currentRecord.Create(recordBytes))
    return false;
  if (!CreateZeroed(valueBuffer, constBytes) || !AllocateRanges()) return false;
  // The fields moved, so a hash of the old offsets would call different layouts equal.
  UpdateHash();
  return true;
}

bool UserStruct::AllocateRanges() {
  for (int r = 0; r < RangeEntryCount; ++r)
    if (!CreateZeroed(ranges[r].min, constBytes) || !CreateZeroed(ranges[r].max, constBytes)) return false;
  return true;
}

int UserStruct::FindField(const std::wstring& name) const {
  if (count <= 0 || constBytes == 0) return -1;
  // Converted once, then compared in place with each field. Among repeated placeholder names the
  // first index is returned.
  const std::u16string units = ToUtf16(name);
  for (std::int32_t i = 0; i < count; ++i)
    if (headers[i].HasName(units)) return i;
  return -1;
}

// Covers what decides where and how values lie: type, name, constant flag and both offsets.
// Number, colour mode and fillable flag are left out, so two structs can share a hash and still
// differ under operator==. The braces copy each member out of the packed record, so no reference
// to a misaligned one is formed.
void UserStruct::UpdateHash() {
  layoutHash = 0;
  for (std::int32_t i = 0; i < count && i < headers.GetCount(); ++i) {
    const AddField& f = headers[i];
    std::uint64_t h = 0;
    HashCombine(h, std::uint32_t{f.dataType});
    for (std::size_t u = 0; u < FieldNameUnits; ++u) HashCombine(h, char16_t{f.name[u]});
    HashCombine(h, std::uint8_t{f.isConstant});
    HashCombine(h, std::uint32_t{f.constOffset});
    HashCombine(h, std::uint32_t{f.offset});
    HashCombine(layoutHash, h);
  }
}

bool UserStruct::operator==(const UserStruct& other) const {
  if (count != other.count || recordBytes != other.recordBytes) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const AddField& a = headers[i];
    const AddField& b = other.headers[i];
    if (!SameName(a, b) || a.dataType != b.dataType || a.number != b.number || a.colorMode != b.colorMode ||
        a.isConstant != b.isConstant || a.offset != b.offset || a.bytes != b.bytes || a.isInt != b.isInt ||
        a.isSigned != b.isSigned || a.fillable != b.fillable)
      return false;
  }
  return true;
}

bool UserStruct::BuildColorRamps() {
  if (!CreateElements(colorRamps, count)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t mode = headers[i].colorMode;
    // A mode byte of 4 or more falls back to Rainbow instead of being cast to an enum value.
    const ColorRampMode rampMode = mode < 4 ? static_cast<ColorRampMode>(mode) : ColorRampMode::Rainbow;
    const TMinMax<double> range{Get<double>(i, RangeRecord(RampRange, false), true),
                                Get<double>(i, RangeRecord(RampRange, true), true)};
    colorRamps[i] = ColorRamp(range, rampMode);
  }
  return true;
}

bool UserStruct::ResetHistograms() {
  if (!CreateElements(histograms, count)) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    // After ResetRanges a non-constant field passes an inverted range here, such as 255 to 0 for
    // Uint8; a constant one passes its stored value.
    const TMinMax<double> range{Get<double>(i, RangeRecord(AbsoluteRange, false), true),
                                Get<double>(i, RangeRecord(AbsoluteRange, true), true)};
    if (!histograms[i].Initialize(UserStructHistogramBins, range)) return false;
  }
  return true;
}

// Starts each range inverted so that the first value sets both ends: Uint8 begins at minimum 255
// and maximum 0, and a 17 makes it 17 to 17.
void UserStruct::ResetRanges() {
  unsigned char* lo = RangeRecord(AbsoluteRange, false);
  unsigned char* hi = RangeRecord(AbsoluteRange, true);
  if (count == 0 || !lo || !hi) return;
  for (std::int32_t i = 0; i < count; ++i) {
    const AddField& f = headers[i];
    // The Absolute minimum is where a constant field keeps its value, so resetting it would lose
    // that value.
    if (f.isConstant) continue;
    VisitDataType(f.dataType, [&](auto stored) {
      using S = decltype(stored);
      StoreValue<S>(lo + f.constOffset, std::numeric_limits<S>::max());
      // lowest() rather than min(), which for floating types is the smallest positive number and
      // would hide negative maxima.
      StoreValue<S>(hi + f.constOffset, std::numeric_limits<S>::lowest());
    });
    // During Build the histograms do not exist yet, hence the size test.
    if (histograms.size() > static_cast<std::size_t>(i)) histograms[i].Clear();
  }
}

void UserStruct::UpdateRangesFromCurrentRecord() {
  unsigned char* lo = RangeRecord(AbsoluteRange, false);
  unsigned char* hi = RangeRecord(AbsoluteRange, true);
  if (!lo || !hi || static_cast<std::uint64_t>(currentRecord.GetCount()) < recordBytes || recordBytes == 0)
    return;
  for (std::int32_t i = 0; i < count; ++i) {
    const AddField& f = headers[i];
    if (f.isConstant) continue;
    VisitDataType(f.dataType, [&](auto stored) {
      using S = decltype(stored);
      // The value lies at `offset` in the point record, its limits at `constOffset` in the full
      // records; mixing the two would read a neighbouring field.
      const S v = LoadValue<S>(currentRecord.Data() + f.offset);
      const S a = LoadValue<S>(lo + f.constOffset);
      const S b = LoadValue<S>(hi + f.constOffset);
      // Two separate tests, because the first value after a reset has to replace both ends. A NaN
      // fails both and leaves the range as it was. Comparing in the stored type keeps 64-bit
      // integers exact.
      if (v < a) StoreValue<S>(lo + f.constOffset, v);
      if (v > b) StoreValue<S>(hi + f.constOffset, v);
    });
  }
}

// Through double, 64-bit integers beyond 2^53 are rounded: 9007199254740993 comes back as
// 9007199254740992. GetRangeAs with the integer type keeps them exact.
TMinMax<double> UserStruct::GetRange(int i, int range) const { return GetRangeAs<double>(i, range); }

void UserStruct::SetFieldRange(const TMinMax<double>& r, int i, int range) {
  SetRangeAs<double>(r, i, range);
}

}  // namespace qel
