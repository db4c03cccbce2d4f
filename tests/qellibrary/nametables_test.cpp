/*
 * Pins the name tables to fixed indexes and spellings, so that an inserted, moved or respelled
 * entry fails here. Tables are read directly by code, through NameOf for codes past the end, and
 * for point attributes also backwards, from name to index. The colour modes and fillable flags are
 * read at the index that search returns, so all the attribute tables have to keep one order.
 */
#include <gtest/gtest.h>

#include <set>

#include "qellibrary/names/filepartnames.h"
#include "qellibrary/names/names.h"
#include "qellibrary/names/pointattributes.h"

namespace {

TEST(NameTables, EntriesThatAreEasyToGetWrong) {
  EXPECT_EQ(qel::ColorRampModeNames[2], L"LasClassification");
  EXPECT_EQ(qel::PointKindNames[13], L"reserved2");
  EXPECT_EQ(qel::PointKindNames[15], L"reserved4");
  EXPECT_EQ(qel::DataTypeNames[4], L"Uint8");
  EXPECT_EQ(qel::DataTypeNames[7], L"Uint64");
  EXPECT_EQ(qpcd::FilePartNames[2], L"lasInfo");
  EXPECT_EQ(qpcd::FilePartNames[6], L"data");
  EXPECT_EQ(qpcd::FilePartNames[8], L"fileEnd");
  // The addresses are compared: the second name must refer to the same table, not to an equal
  // copy.
  EXPECT_EQ(&qpcd::FilePartNamesLas, &qpcd::FilePartNames);
  EXPECT_EQ(qpcd::BlockPartNames[4], L"zoomUserStruct");
  EXPECT_EQ(qtrm::MeshPoolTypeNames[1], L"Colored");
}

TEST(NameTables, CodesBeyondATableHaveNoName) {
  EXPECT_EQ(qel::NameOf(qpcd::FilePartNames, 8), L"fileEnd");
  EXPECT_TRUE(qel::NameOf(qpcd::FilePartNames, 9).empty());
  // As a signed 32-bit index this code would be -1, which a check against the upper end alone
  // would let through.
  EXPECT_TRUE(qel::NameOf(qel::DataTypeNames, 0xFFFFFFFF).empty());
}

TEST(PointAttributes, NamesAreDistinctAndLookedUpExactly) {
  std::set<std::wstring_view> names(qel::PointAttributeNames.begin(), qel::PointAttributeNames.end());
  // A repeated name would shrink the set.
  EXPECT_EQ(names.size(), 38u);
  for (int i = 0; i < qel::PointAttributeCount; ++i)
    EXPECT_EQ(qel::PointAttributeIndex(qel::PointAttributeNames[i]), i);
  EXPECT_EQ(qel::PointAttributeIndex(L"Intensity"), -1);
  EXPECT_EQ(qel::PointAttributeIndex(L"intensity "), -1);
  EXPECT_EQ(qel::PointAttributeIndex(L"X(t)"), 29);
  EXPECT_EQ(qel::PointAttributeIndex(L"Z(t)"), 31);
}

TEST(PointAttributes, Defaults) {
  struct Case {
    const wchar_t* name;
    int colorMode;
    int fillable;
  };
  for (const Case& c : {Case{L"intensity", 1, 1}, Case{L"fileIndex", 3, 0}, Case{L"classification", 2, 0},
                        Case{L"scan_angle_rank", 0, 1}, Case{L"GPSTime", 0, 0}, Case{L"Y(t)", 0, 1},
                        Case{L"sphericalInvalidState", 3, 0}, Case{L"EntryZ", 1, 1}}) {
    const int i = qel::PointAttributeIndex(c.name);
    // Stops before an index of -1 reads in front of the tables.
    ASSERT_GE(i, 0) << c.name;
    EXPECT_EQ(qel::PointAttributeColorModes[i], c.colorMode) << c.name;
    EXPECT_EQ(qel::PointAttributeFillable[i], c.fillable) << c.name;
  }
  int lasClassification = 0;
  for (auto mode : qel::PointAttributeColorModes) lasClassification += mode == 2;
  EXPECT_EQ(lasClassification, 1);
}

}  // namespace
