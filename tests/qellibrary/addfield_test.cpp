/*
 * Pins down the field record and the bit ranges of the data types. A record is built from a name
 * and a numeric type, and its size, integer, sign, color and fill properties follow from those
 * two. RefreshDerived computes them again when the stored values disagree. The name lies inside
 * the record as a bounded run of UTF-16 units, so its end is also checked on the raw bytes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qellibrary/userstruct/addfield.h"

namespace {

TEST(AddField, DefaultRecord) {
  const qel::AddField f;
  EXPECT_EQ(f.dataType, 0u);
  EXPECT_EQ(f.bytes, 1u);
  EXPECT_EQ(f.isInt, 1);
  EXPECT_EQ(f.isSigned, 1);
  EXPECT_EQ(f.fillable, 1);
  // Packed fields are compared as copies: a reference to one need not be aligned.
  EXPECT_EQ(std::uint32_t{f.constOffset}, 0xFFFFFFFFu);
  EXPECT_EQ(std::uint32_t{f.offset}, 0xFFFFFFFFu);
  EXPECT_EQ(f.NameLength(), 0u);
}

TEST(AddField, DerivedFieldsFollowTypeAndName) {
  struct Case {
    const wchar_t* name;
    std::uint32_t type;
    std::uint32_t bytes;
    int isInt, isSigned, colorMode, fillable;
  };
  // Names match by exact case: intensity gets colorMode 1, Intensity gets 0. Types 12 and
  // 0xFFFFFFFF are unknown and yield 0 bytes, neither integer nor signed.
  for (const Case& c :
       {Case{L"classification", 4, 1, 1, 0, 2, 0}, Case{L"intensity", 5, 2, 1, 0, 1, 1},
        Case{L"Intensity", 5, 2, 1, 0, 0, 1}, Case{L"fileIndex", 4, 1, 1, 0, 3, 0},
        Case{L"GPSTime", 9, 8, 0, 1, 0, 0}, Case{L"t", 8, 4, 0, 1, 0, 1}, Case{L"n", 3, 8, 1, 1, 0, 1},
        Case{L"odd", 12, 0, 0, 0, 0, 1}, Case{L"none", 0xFFFFFFFF, 0, 0, 0, 0, 1}}) {
    const qel::AddField f(c.name, c.type);
    EXPECT_EQ(f.bytes, c.bytes) << c.name;
    EXPECT_EQ(f.isInt, c.isInt) << c.name;
    EXPECT_EQ(f.isSigned, c.isSigned) << c.name;
    EXPECT_EQ(f.colorMode, c.colorMode) << c.name;
    EXPECT_EQ(f.fillable, c.fillable) << c.name;
    EXPECT_EQ(f.Name(), c.name);
  }
}

TEST(AddField, RefreshDerivedRepairsStoredRecord) {
  qel::AddField f(L"intensity", qel::DataType::Uint16);
  f.bytes = 7;
  f.isSigned = 1;
  f.fillable = 0;
  // The number does not follow from type or name, so the refresh must leave 77 alone while it
  // resets the three values above.
  f.number = 77;
  f.RefreshDerived();
  EXPECT_EQ(f.bytes, 2u);
  EXPECT_EQ(f.isSigned, 0);
  EXPECT_EQ(f.fillable, 1);
  EXPECT_EQ(f.number, 77u);
}

TEST(AddField, NameIsBoundedTo256Units) {
  const std::wstring longName(300, L'a');
  const qel::AddField f(longName, qel::DataType::Int8);
  EXPECT_EQ(f.NameLength(), 256u);
  EXPECT_EQ(f.Name(), longName.substr(0, 256));
  EXPECT_TRUE(f.HasName(std::u16string(256, u'a')));
  EXPECT_FALSE(f.HasName(std::u16string(255, u'a')));
  // The byte after the name is isConstant, never read as part of it.
  unsigned char bytes[600];
  std::memcpy(bytes, &f, 600);
  // 256 units of two bytes take 512 bytes, offsets 10 to 521, so 522 is the first byte past a full
  // name; a copy that ran on would leave part of an 'a' here.
  EXPECT_EQ(bytes[522], 0);

  const qel::AddField japanese(L"\u5F37\u5EA6\U0001F600", qel::DataType::Float);
  EXPECT_EQ(japanese.NameLength(), 4u);  // the last character takes a surrogate pair
  EXPECT_EQ(japanese.Name(), L"\u5F37\u5EA6\U0001F600");
}

TEST(DataTypes, BitRangesDecideWhichTypeHoldsWhich) {
  using qel::DataTypeBitRange;
  EXPECT_TRUE(DataTypeBitRange(1).Contains(DataTypeBitRange(0)));   // Int16 holds Int8
  EXPECT_TRUE(DataTypeBitRange(1).Contains(DataTypeBitRange(4)));   // Int16 holds Uint8
  EXPECT_FALSE(DataTypeBitRange(0).Contains(DataTypeBitRange(4)));  // Int8 and Uint8 hold neither
  EXPECT_FALSE(DataTypeBitRange(4).Contains(DataTypeBitRange(0)));
  EXPECT_TRUE(DataTypeBitRange(9).Contains(DataTypeBitRange(8)));
  // An unknown type gets the largest int as first bound and the smallest as second. The smallest
  // is spelled as a difference because 2147483648 does not fit in an int.
  EXPECT_EQ(DataTypeBitRange(12), (qel::DataTypeBits{2147483647, -2147483647 - 1}));
}

}  // namespace
