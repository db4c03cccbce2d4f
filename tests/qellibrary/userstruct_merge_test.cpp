/*
 * Builds small record layouts from field lists, merges them, shrinks the result and carries
 * records between layouts, checking types, ranges and values on the way. Input() makes a struct
 * whose ranges come from the values written to it, and MergeFieldsFrom joins such structs by field
 * name. SeparateConstantFields then picks storage types from those ranges, so it has to run after
 * the values and the merge. CopyRecordFrom fills a caller's buffer in the target's layout, while
 * ConvertRecordWidening fills the target's own current record and widens its ranges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "platform/platform.h"
#include "qellibrary/userstruct/userstruct.h"

namespace {

using qel::AddField;
using qel::DataType;
using qel::UserStruct;

struct Field {
  const wchar_t* name;
  std::uint32_t type;
  std::vector<double> values;  ///< Written with range widening; none leaves the range empty.
  // For a constant just the first value counts and both range ends take it; without one the ends
  // stay at the zeros they start from.
  bool constant = false;
};

UserStruct Input(const std::vector<Field>& fields) {
  UserStruct s;
  for (const Field& f : fields) {
    AddField record(f.name, f.type);
    record.isConstant = f.constant;
    s.AppendField(record);
  }
  EXPECT_TRUE(s.Build());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A constant gets its value through the range because it has no bytes in the point record.
    // Other fields are written value by value, so {200, 5} leaves the range 5 to 200 and a 5 in
    // the current record.
    if (fields[i].constant && !fields[i].values.empty())
      s.SetFieldRange({fields[i].values[0], fields[i].values[0]}, static_cast<int>(i), qel::AbsoluteRange);
    else
      for (double v : fields[i].values) s.SetValueAndRange(v, static_cast<int>(i), true);
  }
  return s;
}

std::vector<UserStruct> Inputs(std::vector<UserStruct> structs) { return structs; }

TEST(UserStructMerge, MergedTypes) {
  struct Case {
    std::uint32_t first, second, merged;
  };
  // Not one of the ten type codes; merged with a real type it gives way, whichever side it is on.
  const std::uint32_t none = 0xFFFFFFFF;
  // Signed and unsigned of one width need the next wider signed type: Int32 (2) with Uint32 (6)
  // gives Int64 (3). Beyond 64 bits there is none, so Int64 (3) with Uint64 (7) falls back to
  // Double (9).
  for (const Case& c : {Case{4, 5, 5}, Case{5, 4, 5}, Case{0, 4, 1}, Case{4, 0, 1}, Case{2, 6, 3},
                        Case{8, 9, 9}, Case{2, 8, 9}, Case{8, 1, 9}, Case{7, 0, 9}, Case{3, 7, 9},
                        Case{none, 5, 5}, Case{none, 8, 8}, Case{5, none, 5}, Case{1, 1, 1}}) {
    UserStruct merged;
    merged.MergeFieldsFrom(Inputs({Input({{L"v", c.first, {1}}}), Input({{L"v", c.second, {2}}})}));
    ASSERT_EQ(merged.count, 1);
    EXPECT_EQ(merged.headers[0].dataType, c.merged) << c.first << " with " << c.second;
  }
}

TEST(UserStructMerge, RangesAreTheUnionOfTheInputs) {
  UserStruct merged;
  merged.MergeFieldsFrom(Inputs({
      Input({{L"a", 4, {200, 5}}, {L"c", 2, {7}, true}, {L"five", 4, {5}, true}, {L"zero", 4, {}, true}}),
      Input({{L"a", 0, {-100}},
             {L"b", 5, {}},
             {L"c", 2, {-3, 30}},
             {L"five", 4, {5}, true},
             {L"zero", 4, {}, true}}),
      Input({{L"b", 4, {}}}),  // nothing written: its empty range must not pull the other's down
  }));
  // Merged fields keep the order of first appearance: a, c, five and zero come from the first
  // input as 0 to 3, and b, new in the second, becomes 4.
  ASSERT_EQ(merged.count, 5);
  EXPECT_EQ(merged.headers[0].dataType, 1u);  // Int16 holds Uint8 and Int8
  EXPECT_EQ(merged.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{-100, 200}));
  EXPECT_EQ(merged.FindField(L"b"), 4);
  EXPECT_TRUE(merged.GetRange(4, qel::AbsoluteRange).IsEmpty());
  // "c" is constant 7 in the first input but spans -3 to 30 in the second, so the merged field has
  // to vary; 7 already lies inside the union.
  EXPECT_EQ(merged.headers[1].isConstant, 0);
  EXPECT_EQ(merged.GetRange(1, qel::AbsoluteRange), (qel::TMinMax<double>{-3, 30}));
  EXPECT_EQ(merged.headers[2].isConstant, 0);  // constant 5 everywhere, but the ranges started at zero
  EXPECT_EQ(merged.GetRange(2, qel::AbsoluteRange), (qel::TMinMax<double>{5, 5}));
  // "zero" is 0 in both inputs, which agrees with the zero start of the ranges, so it keeps the
  // flag at once.
  EXPECT_EQ(merged.headers[3].isConstant, 1);
  EXPECT_TRUE(merged.pendingFields.empty());

  qel::platform::testing::CaptureMessageBoxes boxes;  // "b" never had a value
  merged.SeparateConstantFields();
  EXPECT_EQ(merged.headers[2].isConstant, 1);
  EXPECT_EQ(merged.GetRange(2, qel::AbsoluteRange), (qel::TMinMax<double>{5, 5}));
}

TEST(UserStructMerge, CompactionFitsTypesToRanges) {
  UserStruct s = Input({{L"small", 2, {0, 200}},
                        {L"mixed", 2, {-5, 300}},
                        {L"single", 2, {42}},
                        {L"real", 9, {0.5, 3}},
                        {L"huge", 3, {0, 5e12}},
                        {L"unwritten", 2, {}}});
  s.SetInt32(42, 2, s.currentRecord.Data(), false);
  // Input() left 300, the last value written, in "mixed". With -5 in its place the sign has to
  // survive the move from four bytes to two.
  s.SetInt32(-5, 1, s.currentRecord.Data(), false);
  const std::uint32_t before = s.recordBytes;
  qel::platform::testing::CaptureMessageBoxes boxes;
  s.SeparateConstantFields();
  // The range decides: 0 to 200 fits Uint8 (4), -5 to 300 needs Int16 (1), and 0 to 5e12 is too
  // large for 32 bits but has no negatives, so it becomes Uint64 (7). An empty range gives no type
  // to choose.
  const std::uint32_t types[] = {4, 1, 4, 9, 7, 0xFFFFFFFF};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.headers[i].dataType, types[i]) << i;
  EXPECT_EQ(s.headers[2].isConstant, 1);
  EXPECT_EQ(s.GetRange(2, qel::AbsoluteRange), (qel::TMinMax<double>{42, 42}));
  EXPECT_EQ(s.GetRange(4, qel::AbsoluteRange), (qel::TMinMax<double>{0, 5e12}));
  EXPECT_EQ(s.headers[5].bytes, 0u);
  EXPECT_EQ(before, 32u);
  // "small", "mixed", "real" and "huge" in that order; the constant and the unwritten field take
  // no bytes.
  EXPECT_EQ(s.recordBytes, 1u + 2 + 8 + 8);
  EXPECT_EQ(s.GetInt16(1, s.currentRecord.Data(), false), -5);  // the current record moved along
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, L"Unknown UserStruct dataType");
  EXPECT_EQ(boxes.Boxes()[0].title, L"Memory error");
}

TEST(UserStructMerge, RecordsCarriedBetweenLayouts) {
  UserStruct source = Input({{L"v", 1, {-20}}, {L"fileIndex", 4, {3}, true}, {L"extra", 4, {1}}});
  source.SetInt16(-20, 0, source.currentRecord.Data(), false);
  const UserStruct same = source;
  // The fill makes a byte that the copy leaves unwritten show up in the comparison below.
  std::vector<unsigned char> record(source.recordBytes, 0xEE);
  UserStruct::CopyRecordFrom(source, source.currentRecord.Data(), const_cast<UserStruct&>(same),
                             record.data());
  EXPECT_EQ(0, std::memcmp(record.data(), source.currentRecord.Data(), source.recordBytes));

  // The target lists its fields in another order, so they have to be matched by name. Int8 and
  // Double hold -20, while Uint8 saturates it to 0.
  for (auto [type, expected] : {std::pair{0u, -20.0}, std::pair{4u, 0.0}, std::pair{9u, -20.0}}) {
    UserStruct target = Input({{L"fileIndex", 5, {}}, {L"v", type, {}}, {L"other", 4, {}}});
    std::vector<unsigned char> out(target.recordBytes, 0x11);
    UserStruct::CopyRecordFrom(source, source.currentRecord.Data(), target, out.data());
    EXPECT_EQ(target.GetValue(1, out.data(), false), expected) << type;
    EXPECT_EQ(target.GetValue(0, out.data(), false), 3.0);   // from the constant
    EXPECT_EQ(target.GetUint8(2, out.data(), false), 0x11);  // no namesake: untouched

    target.ConvertRecordWidening(source);
    EXPECT_EQ(target.GetValue(1, target.currentRecord.Data(), false), expected);
    EXPECT_EQ(target.GetUint16(0, target.currentRecord.Data(), false), 3);
    EXPECT_EQ(target.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{3, 3}));
    // Unlike the 0x11 buffer above, this is the target's own record, where the field without a
    // namesake reads 0 and its range stays empty.
    EXPECT_EQ(target.GetUint8(2, target.currentRecord.Data(), false), 0);
    EXPECT_TRUE(target.GetRange(2, qel::AbsoluteRange).IsEmpty());
  }
}

// Inputs that share fields under different types, one of them empty, merged in any order, compacted and
// converted: every value comes back unchanged.
TEST(UserStructMerge, RandomInputsKeepEveryValue) {
  std::mt19937_64 random(12345);
  // The 64-bit kinds stop at 9e15, below 2^53 (about 9.007e15), so their integers stay exact even
  // in the Double that Int64 and Uint64 merge to.
  const std::vector<std::pair<std::uint32_t, std::pair<double, double>>> kinds = {
      {0, {-100, 100}}, {4, {0, 250}},      {1, {-30000, 30000}}, {5, {0, 60000}}, {2, {-2e9, 2e9}},
      {6, {0, 4e9}},    {3, {-9e15, 9e15}}, {7, {0, 9e15}},       {9, {-1e6, 1e6}}};
  const wchar_t* names[] = {L"a", L"b", L"c", L"d"};
  for (int round = 0; round < 20; ++round) {
    struct Point {
      int input;
      std::vector<double> values;  // by name; NaN where the input lacks the field
    };
    std::vector<UserStruct> inputs;
    std::vector<std::vector<std::vector<unsigned char>>> records;
    std::vector<Point> points;
    for (int input = 0; input < 3; ++input) {
      UserStruct s;
      std::vector<int> present;
      for (int n = 0; n < 4; ++n) {
        if (input == 2 || random() % 4 == 0) continue;  // the last input has no fields at all
        // Inputs 0 and 1 give one name neighbouring kinds: "a" is Int8 in the first and Uint8 in
        // the second, "d" is Int64 and Uint64. A shared name therefore forces a type change.
        const auto& kind = kinds[(n * 2 + input) % kinds.size()];
        s.AppendField(AddField(names[n], kind.first));
        present.push_back(n);
      }
      EXPECT_TRUE(s.Build());
      records.emplace_back();
      for (int p = 0; p < 5; ++p) {
        Point point{input, std::vector<double>(4, std::nan(""))};
        for (std::size_t f = 0; f < present.size(); ++f) {
          // f counts the fields this struct has, present[f] the names; with "b" left out, field 1
          // is "c" and has to use the kind of name 2.
          const auto& range = kinds[(present[f] * 2 + input) % kinds.size()].second;
          double v = std::uniform_real_distribution<double>(range.first, range.second)(random);
          if (s.headers[f].isInt) v = std::trunc(v);
          s.SetValueAndRange(v, static_cast<int>(f), true);
          point.values[present[f]] = v;
        }
        // The bytes are copied out because the next point overwrites the current record.
        records.back().emplace_back(s.currentRecord.begin(), s.currentRecord.end());
        points.push_back(point);
      }
      inputs.push_back(s);
    }
    std::vector<int> order{0, 1, 2};
    std::shuffle(order.begin(), order.end(), random);
    std::vector<UserStruct> ordered;
    for (int i : order) ordered.push_back(inputs[i]);
    UserStruct merged;
    merged.MergeFieldsFrom(Inputs(ordered));
    merged.SeparateConstantFields();

    // The extra byte keeps the buffer non-empty even if the merged record has no bytes.
    std::vector<unsigned char> out(merged.recordBytes + 1);
    for (std::size_t p = 0; p < points.size(); ++p) {
      const int input = points[p].input;
      UserStruct& source = inputs[input];
      std::fill(out.begin(), out.end(), 0);
      // Points were added five per input in input order, so p % 5 is the record within its input:
      // point 7 is record 2 of input 1.
      UserStruct::CopyRecordFrom(source, records[input][p % 5].data(), merged, out.data());
      for (int n = 0; n < 4; ++n) {
        const int j = merged.FindField(names[n]);
        if (std::isnan(points[p].values[n])) continue;
        ASSERT_GE(j, 0);
        const bool constant = merged.headers[j].isConstant;
        // A field that became constant has no bytes in the copied record; its value has to come
        // from the range record instead.
        const double got = constant ? merged.GetValue(j, merged.RangeRecord(qel::AbsoluteRange, false), true)
                                    : merged.GetValue(j, out.data(), false);
        EXPECT_EQ(got, points[p].values[n]) << "round " << round << " field " << n;
      }
    }
  }
}

}  // namespace
