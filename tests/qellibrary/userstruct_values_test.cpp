/*
 * Checks how single values are stored, read back and counted into ranges. CheckPair sets a value
 * of one type into a field of another and compares it with Expected(), a separate statement of the
 * saturation rule; two nested std::apply calls run it over the ten types on both sides. The
 * remaining tests use OneField(), where the field under test is followed by a Uint8 neighbour that
 * would show a stray write. They cover bad arguments, constant fields and the way ranges start out
 * empty and widen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "qellibrary/userstruct/userstruct.h"

namespace {

using qel::AddField;
using qel::DataType;
using qel::UserStruct;

using ValueTypes = std::tuple<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t,
                              std::uint16_t, std::uint32_t, std::uint64_t, float, double>;

// The code of a type is its position in ValueTypes: std::uint8_t gives 4 and double gives 9. The
// order of that tuple must therefore match the type codes, and the sequence length of 10 its size.
template <typename T>
constexpr std::uint32_t CodeOf() {
  constexpr auto index = []<std::size_t... I>(std::index_sequence<I...>) {
    std::uint32_t code = 0;
    ((std::is_same_v<T, std::tuple_element_t<I, ValueTypes>> ? (code = I, 0) : 0), ...);
    return code;
  }(std::make_index_sequence<10>{});
  return index;
}

/// The saturation rule, worked out independently in 80-bit arithmetic, which holds every 64-bit integer. Only
/// a double narrowed to float is clamped among the floating types; infinities of the same width stay.
template <typename To, typename From>
To Expected(long double v) {
  using L = std::numeric_limits<To>;
  if constexpr (std::is_integral_v<To>) {
    if (std::isnan(v)) return 0;
    // Truncating before the comparison lets -0.7 become 0 for an unsigned type. The cast comes
    // after the bounds checks because converting an out-of-range floating value to an integer is
    // undefined.
    const long double t = std::trunc(v);
    if (t < static_cast<long double>(L::min())) return L::min();
    if (t > static_cast<long double>(L::max())) return L::max();
    return static_cast<To>(t);
  } else if constexpr (std::is_same_v<To, float> && std::is_same_v<From, double>) {
    // NaN fails both comparisons and passes through as NaN, while 1e300 is cut to the largest
    // float.
    if (v > static_cast<long double>(L::max())) return L::max();
    if (v < static_cast<long double>(L::lowest())) return L::lowest();
    return static_cast<To>(v);
  } else {
    return static_cast<To>(v);
  }
}

template <typename T>
std::vector<long double> Limits() {
  using L = std::numeric_limits<T>;
  std::vector<long double> v{static_cast<long double>(L::lowest()), static_cast<long double>(L::max()), 0, 1};
  if constexpr (std::is_signed_v<T>) v.push_back(-1);
  if constexpr (std::is_floating_point_v<T>) {
    // The sizes straddle the integer limits: 3e9 is past Int32 but inside Uint32, 1e19 is past
    // Int64 but inside Uint64, and 2e19 is past both. The small fractions test truncation toward
    // zero on either side of it.
    for (long double x : {0.7L, -0.7L, -2.9L, 3e9L, -3e9L, 1e19L, 2e19L, -1e19L, 1e300L})
      v.push_back(static_cast<T>(x));
    v.push_back(std::numeric_limits<T>::quiet_NaN());
  }
  return v;
}

template <typename S, typename F>
void CheckPair() {
  UserStruct s;
  s.AppendField(AddField(L"v", CodeOf<F>()));
  ASSERT_TRUE(s.Build());
  unsigned char* record = s.currentRecord.Data();
  for (long double limit : Limits<S>()) {
    const S value = static_cast<S>(limit);
    s.Set<S>(value, 0, record, false);
    // The struct has one field, so its value starts at the first byte of the record and can be
    // loaded without the getter under test.
    const F stored = qel::LoadValue<F>(record);
    const F expected = Expected<F, S>(static_cast<long double>(value));
    if constexpr (std::is_floating_point_v<F>)
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(stored));
        continue;
      }
    EXPECT_EQ(stored, expected) << "set " << static_cast<long double>(value) << " into type " << CodeOf<F>();
    // Reading back in the setter's type saturates the other way.
    const S back = Expected<S, F>(static_cast<long double>(stored));
    // The expectation starts from the stored value, not the original, since the set may already
    // have saturated: Uint8 255 into Int8 stores 127, and 127 is what comes back.
    EXPECT_EQ(s.Get<S>(0, record, false), back)
        << "get type " << CodeOf<S>() << " of " << static_cast<long double>(stored);
  }
}

template <typename S>
void CheckIntoEveryType() {
  std::apply([](auto... f) { (CheckPair<S, decltype(f)>(), ...); }, ValueTypes{});
}

TEST(UserStructValues, EveryPairOfTypesSaturatesAtTheLimits) {
  std::apply([](auto... s) { (CheckIntoEveryType<decltype(s)>(), ...); }, ValueTypes{});
}

// Field 0 is under test and field 1 is the neighbour. When field 0 is constant it takes no bytes,
// which leaves a record of one byte.
UserStruct OneField(DataType type, bool constant = false) {
  UserStruct s;
  AddField f(L"v", type);
  f.isConstant = constant;
  s.AppendField(f);
  s.AppendField(AddField(L"next", DataType::Uint8));
  EXPECT_TRUE(s.Build());
  return s;
}

TEST(UserStructValues, NamedExamples) {
  UserStruct i32 = OneField(DataType::Int32);
  unsigned char* r = i32.currentRecord.Data();
  // 65537 is 0x10001: a saturating read as Uint8 gives 255, whereas cutting it to 16 bits leaves
  // 1.
  i32.SetInt32(65537, 0, r, false);
  EXPECT_EQ(i32.GetUint8(0, r, false), 255);
  EXPECT_EQ(qel::ReadTypedValue<short>(r, 2), 1);  // plain conversion keeps the low bits
  i32.SetValue(1e10, 0, r, false);
  EXPECT_EQ(i32.GetInt32(0, r, false), 2147483647);
  i32.SetUint64(std::numeric_limits<std::uint64_t>::max(), 0, r, false);
  EXPECT_EQ(i32.GetInt32(0, r, false), 2147483647);

  UserStruct u64 = OneField(DataType::Uint64);
  r = u64.currentRecord.Data();
  u64.SetInt8(-3, 0, r, false);
  EXPECT_EQ(u64.GetUint64(0, r, false), 0u);
  u64.SetUint64(std::numeric_limits<std::uint64_t>::max(), 0, r, false);
  // The largest Uint64, 2^64 - 1, has no exact double; the nearest one is 2^64.
  EXPECT_EQ(u64.GetValue(0, r, false), 1.8446744073709552e19);
  EXPECT_EQ(u64.GetInt8(0, r, false), 127);

  UserStruct f32 = OneField(DataType::Float);
  r = f32.currentRecord.Data();
  f32.SetValue(-2.9, 0, r, false);
  EXPECT_EQ(f32.GetInt32(0, r, false), -2);
  f32.SetValue(1e300, 0, r, false);
  EXPECT_EQ(f32.GetFloat(0, r, false), std::numeric_limits<float>::max());
}

TEST(UserStructValues, BadArgumentsReadZeroAndWriteNothing) {
  UserStruct s = OneField(DataType::Int16);
  unsigned char* r = s.currentRecord.Data();
  s.SetInt16(-9, 0, r, false);
  s.SetUint8(7, 1, r, false);
  // With two fields, -1 and 2 are the first indexes outside on either end.
  for (int bad : {-1, 2}) {
    s.SetValue(100, bad, r, false);
    EXPECT_EQ(s.GetValue(bad, r, false), 0.0);
    EXPECT_TRUE(s.GetRange(bad, qel::AbsoluteRange).IsEmpty());
    // An empty range in a typed getter is the type's limits the wrong way round, here 65535 as
    // minimum and 0 as maximum.
    EXPECT_EQ(s.GetRangeUint16(bad, qel::OfferRange), (qel::TMinMax<std::uint16_t>{65535, 0}));
  }
  EXPECT_TRUE(s.GetRange(0, 3).IsEmpty());
  EXPECT_TRUE(s.GetRange(0, -1).IsEmpty());
  // The range selector 3 is refused just like a bad field index, so this call changes nothing.
  s.SetFieldRange({1, 2}, 0, 3);
  EXPECT_EQ(s.GetInt16(0, nullptr, false), 0);
  s.SetInt16(5, 0, nullptr, false);
  EXPECT_EQ(s.GetInt16(0, r, false), -9);
  EXPECT_EQ(s.GetUint8(1, r, false), 7);

  UserStruct odd;
  // Code 12 is outside the ten types: the write is dropped and the read gives 0, yet the field
  // after it keeps working.
  odd.AppendField(AddField(L"odd", 12));
  odd.AppendField(AddField(L"n", DataType::Int8));
  ASSERT_TRUE(odd.Build());
  odd.SetValue(5, 0, odd.currentRecord.Data(), false);
  odd.SetValue(6, 1, odd.currentRecord.Data(), false);
  EXPECT_EQ(odd.GetValue(0, odd.currentRecord.Data(), false), 0.0);
  EXPECT_EQ(odd.GetValue(1, odd.currentRecord.Data(), false), 6.0);
}

TEST(UserStructValues, UpdatingRangeWidensInTheFieldsType) {
  UserStruct s = OneField(DataType::Uint16);
  // Starting with the ends reversed lets the first value set both: 17 is below 65535 and above 0,
  // so the range becomes 17 to 17.
  EXPECT_EQ(s.GetRangeUint16(0, qel::AbsoluteRange), (qel::TMinMax<std::uint16_t>{65535, 0}));
  s.SetUint16UpdatingRange(17, 0, true);
  EXPECT_EQ(s.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{17, 17}));
  s.SetUint16UpdatingRange(5, 0, true);
  s.SetUint16UpdatingRange(40, 0, true);
  // With false as the last argument the value is stored but not counted, so 1000 lands in the
  // record and the range stays 5 to 40.
  s.SetUint16UpdatingRange(1000, 0, false);
  EXPECT_EQ(s.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{5, 40}));
  EXPECT_EQ(s.GetUint16(0, s.currentRecord.Data(), false), 1000);

  // A value at the edge of the setter's type lies inside the field's: the range is not left empty.
  UserStruct wide = OneField(DataType::Uint16);
  wide.SetUint8UpdatingRange(255, 0, true);
  EXPECT_EQ(wide.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{255, 255}));
  UserStruct i16 = OneField(DataType::Int16);
  i16.SetUint8UpdatingRange(0, 0, true);
  EXPECT_EQ(i16.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{0, 0}));
  // The value is clamped to the field's type before it widens the range, so 1e9 counts as 32767.
  i16.SetValueAndRange(1e9, 0, true);
  EXPECT_EQ(i16.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{0, 32767}));

  UserStruct i32 = OneField(DataType::Int32);
  // An integer field stores NaN as 0, but the range must not take in that 0 and stays empty.
  i32.SetValueAndRange(std::nan(""), 0, true);
  i32.SetFloatUpdatingRange(std::nanf(""), 0, true);
  EXPECT_TRUE(i32.GetRange(0, qel::AbsoluteRange).IsEmpty());

  UserStruct constant = OneField(DataType::Uint16, true);
  ASSERT_EQ(constant.recordBytes, 1u);
  constant.SetUint8(9, 1, constant.currentRecord.Data(), false);
  // Writing two bytes for the constant at its offset would overwrite the neighbour's 9, so the
  // value may go into the range alone. A constant's range starts at zero, hence 0 to 300.
  constant.SetUint16UpdatingRange(300, 0, true);
  EXPECT_EQ(constant.GetUint8(1, constant.currentRecord.Data(), false), 9);
  EXPECT_EQ(constant.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{0, 300}));
  // Through a point record the constant field answers its value and takes no write: its offset is the next
  // field's, and past the end of the record when it comes last.
  EXPECT_EQ(constant.GetUint16(0, constant.currentRecord.Data(), false), 0);
  constant.SetUint16(1, 0, constant.currentRecord.Data(), false);
  EXPECT_EQ(constant.GetUint8(1, constant.currentRecord.Data(), false), 9);
  UserStruct last;
  last.AppendField(AddField(L"a", DataType::Int16));
  AddField trailing(L"b", DataType::Double);
  trailing.isConstant = 1;
  last.AppendField(trailing);
  ASSERT_TRUE(last.Build());
  last.SetFieldRange({2.5, 2.5}, 1, qel::AbsoluteRange);
  EXPECT_EQ(last.GetValue(1, last.currentRecord.Data(), false), 2.5);
}

TEST(UserStructValues, ResetAndUpdateRanges) {
  UserStruct s = OneField(DataType::Int8);
  s.SetInt8(-4, 0, s.currentRecord.Data(), false);
  s.SetUint8(200, 1, s.currentRecord.Data(), false);
  // Takes the values now in the current record into the ranges; the plain setters above left them
  // empty.
  s.UpdateRangesFromCurrentRecord();
  EXPECT_EQ(s.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{-4, -4}));
  EXPECT_EQ(s.GetRangeUint8(1, qel::AbsoluteRange), (qel::TMinMax<std::uint8_t>{200, 200}));
  s.histograms[0].Add(0);
  s.ResetRanges();
  // Back to the empty state of Int8, its largest value as minimum and its smallest as maximum. The
  // histogram is cleared with it.
  EXPECT_EQ(s.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{127, -128}));
  EXPECT_EQ(s.histograms[0].total, 0u);
  s.SetRangeUint8({3, 4}, 1, qel::OfferRange);
  EXPECT_EQ(s.GetRange(1, qel::OfferRange), (qel::TMinMax<double>{3, 4}));

  UserStruct d = OneField(DataType::Double);
  d.ResetRanges();
  EXPECT_EQ(d.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{}));
  UserStruct f = OneField(DataType::Float);
  // No reset was called here: Build() already leaves the range empty in the field's own type.
  EXPECT_EQ(f.GetRange(0, qel::AbsoluteRange).min, std::numeric_limits<float>::max());
}

}  // namespace
