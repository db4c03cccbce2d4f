/*
 * Exercises the containers that hold many records of one run-time layout: a plain list, arrays
 * with a fixed struct ahead of the user fields, a 2-D grid, and a combined grid of blocks. The
 * containers own the bytes and keep a description, while a UserStruct such as the one from
 * Twelve() supplies the offsets for reading and writing through a record pointer. The tests pin
 * down record spacing, when storage is reused or grown, and what survives a refused request or
 * swapping out and in.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "qellibrary/userstruct/userstructarray.h"

namespace {

using qel::AddField;
using qel::DataType;
using qel::UserStruct;

// Packing drops the alignment to 1, which the combined record needs: with 12 user bytes behind it,
// record 1 starts at byte 44, not a multiple of 8.
struct [[gnu::packed]] Fixed32 {
  double x, y, z;
  std::uint32_t tag;
  std::uint8_t flags[4];
};
static_assert(sizeof(Fixed32) == 32);

/// 12 bytes per point: Double, Uint16, Int16; and a constant Uint8 of value 9.
UserStruct Twelve() {
  UserStruct s;
  s.AppendField(AddField(L"t", DataType::Double));
  s.AppendField(AddField(L"intensity", DataType::Uint16));
  AddField constant(L"fileIndex", DataType::Uint8);
  constant.isConstant = 1;
  s.AppendField(constant);
  // Field indexes count the constant as well, so this one is 3 although it is the third value in
  // the bytes.
  s.AppendField(AddField(L"h", DataType::Int16));
  EXPECT_TRUE(s.Build());
  s.SetFieldRange({9, 9}, 2, qel::AbsoluteRange);
  return s;
}

TEST(UserStructArray, ListOfRecords) {
  const UserStruct d = Twelve();
  ASSERT_EQ(d.recordBytes, 12u);
  qel::UserStructArray a;
  ASSERT_TRUE(a.Create(d, 5));
  EXPECT_EQ(a.GetCount(), 5);
  EXPECT_EQ(a.GetByteSize(), 60u);
  EXPECT_EQ(a.GetCapacity(), 5);
  // The description is const because the write goes into the array's memory; the struct lends just
  // the type and offset.
  d.SetInt16(-3, 3, a.Record(4), false);
  EXPECT_EQ(a.Description().GetInt16(3, a.Record(4), false), -3);
  const qel::UserStructRecordRef ref{&a.Description(), a.Record(4)};
  EXPECT_EQ(ref.GetValue(3), -3.0);
  EXPECT_EQ(ref.GetValue(2), 9.0);  // constant: from the description
  EXPECT_EQ(ref.GetValue(-1), 0.0);
  EXPECT_EQ(ref.GetValue(4), 0.0);

  qel::UserStructArray small;
  ASSERT_TRUE(small.Create(d, 3));
  qel::UserStructArray large;
  ASSERT_TRUE(large.Create(d, 8));
  const unsigned char* storage = large.Data();
  // Three records fit in room for eight, so assignment reuses the block and pointers to it stay
  // valid.
  large = small;
  EXPECT_EQ(large.Data(), storage);
  EXPECT_EQ(large.GetCount(), 3);

  // Freeing drops the records but keeps the layout.
  a.Free();
  EXPECT_EQ(a.GetCount(), 0);
  EXPECT_TRUE(a.Description() == d);

  // A source without records but with another layout leaves nothing to misread.
  UserStruct other;
  other.AppendField(AddField(L"z", DataType::Float));
  ASSERT_TRUE(other.Build());
  qel::UserStructArray empty;
  ASSERT_TRUE(empty.Create(other, 0));
  large = empty;
  EXPECT_EQ(large.GetCount(), 0);
  EXPECT_TRUE(large.Description() == other);
}

TEST(UserStructArray, RefusalsChangeNothing) {
  const UserStruct d = Twelve();
  qel::UserStructArray a;
  ASSERT_TRUE(a.Create(d, 4));
  UserStruct wide;
  wide.AppendField(AddField(L"w", DataType::Double));
  ASSERT_TRUE(wide.Build());
  qel::platform::testing::CaptureMessageBoxes boxes;
  // With 1 MiB pretended, a million records of 8 bytes (8 MiB) and of 40 bytes (40 MiB) are both
  // too much.
  qel::platform::testing::PretendAvailableMemory(1 << 20);
  EXPECT_FALSE(a.Create(wide, 1 << 20));
  qel::UserStructArrayPlusBuffer<Fixed32> buffer(d, 2);
  EXPECT_FALSE(buffer.Reserve(wide, 1 << 20));
  qel::platform::testing::PretendAvailableMemory(std::nullopt);
  // The refusal has to come before the new layout is taken over; otherwise the old records would
  // be read with wrong offsets.
  EXPECT_TRUE(a.Description() == d);
  EXPECT_EQ(a.GetCount(), 4);
  EXPECT_TRUE(buffer.Description() == d);
  EXPECT_EQ(buffer.usedCount, 2);
  EXPECT_EQ(buffer.GetItemSize(), 44u);
  EXPECT_FALSE(boxes.Boxes().empty());
}

TEST(UserStructArray, FixedPartFirst) {
  const UserStruct d = Twelve();
  qel::UserStructArrayPlus<Fixed32> a(d, 10);
  EXPECT_EQ(a.GetItemSize(), 44u);
  EXPECT_EQ(a.GetByteSize(), 440u);
  EXPECT_EQ(a.Record(3) - a.Record(0), 132);
  // Three records of 44 bytes make 132, and the 32 fixed bytes of record 3 come before its user
  // fields: 164.
  EXPECT_EQ(a.UserPart(3) - a.Record(0), 164);
  a.FixedPart(3)->x = 500000.25;
  d.SetUint16(77, 1, a.UserPart(3), false);
  EXPECT_EQ(double{a.FixedPart(3)->x}, 500000.25);  // a copy: the record's x need not be aligned
  EXPECT_EQ(d.GetUint16(1, a.UserPart(3), false), 77);

  qel::UserStructArrayPlusBuffer<Fixed32> b(d, 10);
  const unsigned char* storage = b.Record(0);
  // Asking for 4 with room for 10 changes the used count and leaves the block in place; asking for
  // 11 below makes it grow.
  ASSERT_TRUE(b.Reserve(d, 4));
  EXPECT_EQ(b.usedCount, 4);
  EXPECT_EQ(b.Record(0), storage);
  EXPECT_EQ(b.GetCount(), 10);  // the capacity
  ASSERT_TRUE(b.Reserve(d, 11));
  EXPECT_EQ(b.usedCount, 11);
  EXPECT_EQ(b.GetCount(), 11);
  ASSERT_TRUE(b.SetCount(3));
  EXPECT_EQ(b.usedCount, 3);

  qel::UserStructArrayPlusBuffer<Fixed32> grown;
  ASSERT_TRUE(grown.Reset(d, 0));
  std::vector<unsigned char> user(12, 0);
  // Starting from no room, the appends have to enlarge the block on the way; record 500 is checked
  // afterwards to show that earlier records moved along.
  for (int i = 0; i < 1000; ++i) {
    d.SetInt16(static_cast<std::int16_t>(i), 3, user.data(), false);
    ASSERT_TRUE(grown.Append(Fixed32{double(i), 0, 0, 0, {}}, user.data()));
  }
  EXPECT_EQ(grown.usedCount, 1000);
  EXPECT_GE(grown.GetCount(), 1000);
  EXPECT_EQ(double{grown.FixedPart(999)->x}, 999.0);
  EXPECT_EQ(d.GetInt16(3, grown.UserPart(500), false), 500);
}

TEST(UserStructArray, SwappingKeepsRecordsAndSizes) {
  const UserStruct d = Twelve();
  qel::UserStructArray list;
  ASSERT_TRUE(list.Create(d, 0));
  std::vector<unsigned char> record(12);
  for (int i = 0; i < 100; ++i) {
    d.SetValue(i * 0.5, 0, record.data(), false);
    ASSERT_TRUE(list.Append(record.data()));
  }
  qel::UserStructArray2dEmul grid;
  ASSERT_TRUE(grid.Create(d, {3, 4}));
  grid.origin = {500000, 4000000};
  d.SetInt16(-7, 3, grid.RecordAt({2, 3}), false);

  // Count and grid size have to answer while the records are swapped out; record pointers are
  // fetched again after SwapIn.
  ASSERT_TRUE(list.SwapOut());
  ASSERT_TRUE(grid.SwapOut());
  EXPECT_EQ(list.GetCount(), 100);
  EXPECT_EQ(grid.size, (qel::TPoint2d<int>{3, 4}));
  ASSERT_TRUE(list.SwapIn());
  ASSERT_TRUE(grid.SwapIn());
  EXPECT_EQ(list.GetCount(), 100);
  EXPECT_EQ(d.GetValue(0, list.Record(99), false), 49.5);
  EXPECT_EQ(grid.size, (qel::TPoint2d<int>{3, 4}));
  EXPECT_EQ(d.GetInt16(3, grid.RecordAt({2, 3}), false), -7);
  // Cells lie row by row with x running fastest: cell (2, 3) of a grid 3 wide is record 3 * 3 + 2
  // = 11.
  EXPECT_EQ(grid.RecordAt({2, 3}) - grid.Data(), (3 * 3 + 2) * 12);
}

TEST(UserStructArray, GridsAndCombinedGrids) {
  const UserStruct d = Twelve();
  qel::UserStructArray2dEmul grid;
  // A zero side is accepted and gives an empty grid with both sides 0, while a negative side is
  // refused.
  EXPECT_TRUE(grid.Create(d, {0, 7}));
  EXPECT_TRUE(grid.IsEmpty());
  EXPECT_EQ(grid.size, (qel::TPoint2d<int>{0, 0}));
  EXPECT_FALSE(grid.Create(d, {-2, 7}));

  qel::UserStructArray2dEmul block;
  ASSERT_TRUE(block.Create(d, {4, 4}));
  block.origin = {12345.67, 0};
  const qel::UserStructArray2dEmul copy = block;
  EXPECT_EQ(copy.GetCount(), 16);
  qel::UserStructRecordRef ref{&d, block.RecordAt({1, 1})};
  d.SetUint16(5, 1, block.RecordAt({1, 1}), false);
  ref.CopyTo(block, {3, 2});
  EXPECT_EQ(d.GetUint16(1, block.RecordAt({3, 2}), false), 5);

  qel::UserStructArray2dCombined combined;
  // The upper corner of the block range is excluded: blocks -1 and 0 in both directions make 2 * 2
  // blocks of 16 cells, 64 in total, covering cells -4 to 3.
  ASSERT_TRUE(combined.Create(d, {4, 4}, {{-1, -1}, {1, 1}}));
  ASSERT_TRUE(combined.Place(-1, 0, &block));
  EXPECT_EQ(combined.GetCount(), 64);
  // Cell -1 belongs to block -1 at local column 3, so negative cells must round down, not toward
  // zero. The pointer is the block's own: nothing is copied on placing.
  EXPECT_EQ(combined.ElementAt({-4 + 3, 2}), block.RecordAt({3, 2}));
  EXPECT_EQ(combined.ElementAt({0, 0}), nullptr);   // absent block
  EXPECT_EQ(combined.ElementAt({-5, 0}), nullptr);  // outside the covered cells
  EXPECT_EQ(combined.ElementAt({4, 4}), nullptr);
  // Filling passes over the absent blocks and writes through to the placed one, which clears the 5
  // copied there earlier.
  combined.Fill(0);
  EXPECT_EQ(d.GetUint16(1, block.RecordAt({3, 2}), false), 0);
}

}  // namespace
