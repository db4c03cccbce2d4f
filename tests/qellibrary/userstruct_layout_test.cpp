/*
 * Checks how UserStruct turns appended fields into a layout, and what counts towards equality, the
 * layout hash and a copy. AppendField collects fields as pending; Build then makes them the
 * current layout with offsets, ranges, histograms and colour ramps. Two layouts exist side by
 * side: constBytes covers constant fields too, recordBytes leaves them out. A Build that is
 * refused memory must leave an empty struct behind.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "qellibrary/userstruct/userstruct.h"

namespace {

using qel::AddField;
using qel::DataType;
using qel::UserStruct;

UserStruct Built(std::initializer_list<AddField> fields) {
  UserStruct s;
  for (const AddField& f : fields) s.AppendField(f);
  EXPECT_TRUE(s.Build());
  return s;
}

AddField Constant(AddField f) {
  f.isConstant = 1;
  return f;
}

TEST(UserStructLayout, OffsetsOfBothRecords) {
  const UserStruct s = Built({AddField(L"a", DataType::Int16), Constant(AddField(L"b", DataType::Float)),
                              AddField(L"odd", 12), AddField(L"c", DataType::Uint8)});
  ASSERT_EQ(s.count, 4);
  // Int16 takes 2 bytes in both layouts. The constant Float adds 4 to the first alone, giving 6
  // against 2, and the field of type 12 adds nothing to either. The last byte makes the sizes 7
  // and 3.
  const std::uint32_t constOffsets[] = {0, 2, 6, 6}, offsets[] = {0, 2, 2, 2};
  for (int i = 0; i < 4; ++i) {
    // Packed fields are compared as copies: a reference to one need not be aligned.
    EXPECT_EQ(std::uint32_t{s.headers[i].constOffset}, constOffsets[i]) << i;
    EXPECT_EQ(std::uint32_t{s.headers[i].offset}, offsets[i]) << i;
  }
  EXPECT_EQ(s.headers[2].bytes, 0u);
  EXPECT_EQ(s.constBytes, 7u);
  EXPECT_EQ(s.recordBytes, 3u);
  EXPECT_EQ(s.currentRecord.GetCount(), 3);
  EXPECT_EQ(s.histograms.size(), 4u);
  EXPECT_EQ(s.colorRamps.size(), 4u);
  EXPECT_EQ(s.histograms[0].binCount, 2560);
  // Every non-constant Absolute range starts empty; the constant one holds its value, zero.
  EXPECT_EQ(s.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{32767, -32768}));
  EXPECT_EQ(s.GetRange(1, qel::AbsoluteRange), (qel::TMinMax<double>{0, 0}));
  EXPECT_EQ(s.GetRange(3, qel::OfferRange), (qel::TMinMax<double>{0, 0}));
}

TEST(UserStructLayout, AppendAndBuild) {
  UserStruct s;
  for (int i = 0; i < 3; ++i) s.AppendField(AddField(L"SKIP", DataType::Uint8));
  s.AppendField(AddField(L"intensity", DataType::Uint16));
  s.AppendField(AddField(L"intensity", DataType::Float));
  s.AppendField(AddField(L"skip", DataType::Uint8));
  s.AppendField(AddField(L"skip", DataType::Uint8));
  // Seven appends leave six fields, so just one repeat is dropped. The three SKIP fields stay,
  // which puts intensity at position 3, and its type there is 5, the Uint16 of the first append.
  ASSERT_TRUE(s.Build());
  EXPECT_EQ(s.count, 6);
  EXPECT_EQ(s.FindField(L"SKIP"), 0);
  EXPECT_EQ(s.FindField(L"intensity"), 3);
  EXPECT_EQ(s.headers[3].dataType, 5u);
  EXPECT_EQ(s.FindField(L"Intensity"), -1);
  EXPECT_TRUE(s.pendingFields.empty());

  s.AppendField(AddField(L"x", DataType::Double));
  // A further Build replaces the former fields instead of adding to them, so x stands at 0.
  ASSERT_TRUE(s.Build());
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.FindField(L"x"), 0);

  UserStruct empty;
  ASSERT_TRUE(empty.Build());
  EXPECT_EQ(empty.count, 0);
  EXPECT_EQ(empty.recordBytes + empty.constBytes, 0u);
  EXPECT_EQ(empty.layoutHash, 0u);
  EXPECT_TRUE(empty.histograms.empty());
  EXPECT_TRUE(empty.colorRamps.empty());
  EXPECT_EQ(empty.FindField(L"x"), -1);
  EXPECT_EQ(empty.ranges.size(), 3u);
}

TEST(UserStructLayout, EqualityAndHash) {
  const UserStruct a = Built({AddField(L"a", DataType::Int16), AddField(L"b", DataType::Uint8)});
  UserStruct b = a;
  // Ranges and histogram contents are data, not layout: changing them affects neither equality nor
  // hash.
  b.SetFieldRange({1, 2}, 0, qel::OfferRange);
  b.histograms[0].Add(5);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.layoutHash, b.layoutHash);

  UserStruct mode = a;
  mode.headers[1].colorMode = 3;
  mode.headers[1].number = 9;
  EXPECT_FALSE(a == mode);
  mode.UpdateHash();
  EXPECT_EQ(mode.layoutHash, a.layoutHash);  // colour mode and number are no part of the layout

  UserStruct constant = a;
  constant.headers[0].isConstant = 1;
  // The flag was set directly in the header, so offsets and sizes have to be worked out again. The
  // Int16 leaves the record, which shrinks from 3 bytes to 1.
  ASSERT_TRUE(constant.RecomputeLayout());
  EXPECT_NE(constant.layoutHash, a.layoutHash);
  EXPECT_EQ(constant.recordBytes, 1u);
  EXPECT_FALSE(a == constant);

  UserStruct cleared = a;
  cleared.Clear(true);
  EXPECT_EQ(cleared.layoutHash, 0u);
  EXPECT_TRUE(cleared == UserStruct());
}

TEST(UserStructLayout, CopiesAreDeep) {
  UserStruct a = Built({AddField(L"a", DataType::Int32), AddField(L"classification", DataType::Uint8)});
  a.SetInt32UpdatingRange(-7, 0, true);
  a.SetFieldRange({2, 9}, 1, qel::RampRange);
  a.AppendField(AddField(L"pending", DataType::Uint8));
  UserStruct copy(a);
  const UserStruct& self = a;
  // Self-assignment must not release or clear the storage it is about to copy from; the value -7
  // has to survive.
  a = self;
  EXPECT_EQ(a.GetInt32(0, a.currentRecord.Data(), false), -7);
  EXPECT_EQ(copy.GetInt32(0, copy.currentRecord.Data(), false), -7);
  EXPECT_EQ(copy.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{-7, -7}));
  EXPECT_EQ(copy.GetRange(1, qel::RampRange), (qel::TMinMax<double>{2, 9}));
  EXPECT_EQ(copy.pendingFields.size(), 1u);
  EXPECT_EQ(copy.layoutHash, a.layoutHash);
  EXPECT_EQ(copy.colorRamps[1].GetHash(), a.colorRamps[1].GetHash());
  // A write through the copy must not reach the original, which shows that the records are
  // separate buffers.
  copy.SetInt32(5, 0, copy.currentRecord.Data(), false);
  EXPECT_EQ(a.GetInt32(0, a.currentRecord.Data(), false), -7);
  EXPECT_NE(copy.currentRecord.Data(), a.currentRecord.Data());
  EXPECT_NE(copy.histograms[0].bins, a.histograms[0].bins);
}

TEST(UserStructLayout, RefusedStorageLeavesTheStructEmpty) {
  UserStruct s = Built({AddField(L"old", DataType::Uint8)});
  for (int i = 0; i < 4; ++i) s.AppendField(AddField(L"f" + std::to_wstring(i), DataType::Double));
  qel::platform::testing::CaptureMessageBoxes boxes;
  // The four histograms alone need 4 * 20480 = 81920 bytes, far more than the 2000 on offer, so
  // Build has to fail.
  qel::platform::testing::PretendAvailableMemory(2000);
  const bool built = s.Build();
  // The limit is lifted before the checks, so that it does not reach into later work in the same
  // process.
  qel::platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_FALSE(built);
  EXPECT_EQ(s.count, 0);
  EXPECT_EQ(s.constBytes, 0u);
  EXPECT_EQ(s.layoutHash, 0u);
  // The field from the earlier, successful Build is gone too: a failed Build does not fall back to
  // the old layout.
  EXPECT_EQ(s.FindField(L"old"), -1);
  EXPECT_EQ(s.GetValue(0, s.currentRecord.Data(), false), 0.0);
  EXPECT_FALSE(boxes.Boxes().empty());
}

}  // namespace
