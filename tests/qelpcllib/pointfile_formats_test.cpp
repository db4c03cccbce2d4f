/*
 * Checks how a path gives a point-file format, how a column name gives its index, which flag bytes
 * a point filter lets through and how bytes are hashed. The paths are only strings here, and no
 * file is opened. The tests share no state, so they may run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "qelpcllib/service/dataloaderssavers/pointfileformat.h"
#include "qelpcllib/service/functions/hashbytes.h"
#include "qelpcllib/service/points/coloredpoint.h"

namespace qpcd {
namespace {

// Case does not matter and only the text after the last dot counts, so "x.y.poi" is a poi file. A
// dot in a folder name is passed over, and an unknown, absent or empty extension falls back to
// text.
TEST(PointFileFormat, ExtensionOfTheLastPathElementPicksTheCode) {
  const struct {
    const wchar_t* path;
    PointFileFormat format;
  } cases[] = {
      {L"/data/a.LAS", FormatLas},
      {L"/data/a.Las", FormatLas},
      {L"x.y.poi", FormatPoi},
      {L"a.csv", FormatText},
      {L"a.txt", FormatText},
      {L"a.laz", FormatText},
      {L"A.QPOI", FormatQpoi},
      {L"a.dbr2", FormatDbr2},
      {L"a.dbr", FormatDbr},
      {L"a.elas", FormatElas},
      {L"a.e57", FormatE57},
      {L"a.xml", FormatXml},
      {L"a.dat", FormatDat},
      {L"a.qpcd", FormatQpcd},
      {L"noextension", FormatText},
      {L"/folder.las/noextension", FormatText},
      {L"", FormatText},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPointFileFormat(c.path), c.format) << std::wstring(c.path).size();
}

// The two spellings of a keyword have neighbouring indexes, such as 12 and 13 for SKIP; mixed case
// is no keyword.
TEST(PointFileFormat, KeywordLookupIsExactAndCaseSensitive) {
  EXPECT_EQ(LookupNameIndex(L"X"), 0);
  EXPECT_EQ(LookupNameIndex(L"x"), 1);
  EXPECT_EQ(LookupNameIndex(L"b"), 11);
  EXPECT_EQ(LookupNameIndex(L"SKIP"), 12);
  EXPECT_EQ(LookupNameIndex(L"skip"), 13);
  EXPECT_EQ(LookupNameIndex(L"Skip"), -1);
  EXPECT_EQ(LookupNameIndex(L" z"), -1);
  EXPECT_EQ(LookupNameIndex(L""), -1);
}

TEST(ActivePointQualifier, FlagTest) {
  const ActivePointQualifier all = kAllActivePoints;
  const ActivePointQualifier byDefault;
  ActivePointQualifier noMarks = all;
  noMarks.acceptFlag4 = 0;
  // The last value is a bit set of kinds: 0x0008 is 1 << 3, so 0x83 with low bits 3 passes and
  // 0x84 with low bits 4 does not.
  ActivePointQualifier onlyKind3{0, 1, 1, 0x0008};
  const struct {
    const ActivePointQualifier& q;
    std::uint8_t flags;
    bool passes;
  } cases[] = {
      {all, 0xC0, true},       {all, 0x83, true},        {all, 0x03, false},       {all, 0xD0, true},
      {noMarks, 0xD0, false},  {noMarks, 0x83, true},    {byDefault, 0xC0, true},  {byDefault, 0x83, false},
      {onlyKind3, 0x83, true}, {onlyKind3, 0x84, false}, {onlyKind3, 0xC0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.q.Accepts(c.flags), c.passes) << int(c.flags);
}

TEST(HashBytes, FoldsWordsThenSingleBytes) {
  EXPECT_EQ(HashBytes("", 0), 0u);
  const unsigned char one = 'a';
  EXPECT_EQ(HashBytes(&one, 1), FoldHash(0, (kFnvOffsetBasis ^ 'a') * kFnvPrime));
  const char text[] = "0123456789";
  // Ten bytes fold as one block of 8 and then two single bytes; hashing "89" as one piece would
  // give another seed.
  std::uint64_t seed = FoldHash(0, Fnv1a64(reinterpret_cast<const unsigned char*>(text), 8));
  seed = FoldHash(seed, Fnv1a64(reinterpret_cast<const unsigned char*>(text + 8), 1));
  seed = FoldHash(seed, Fnv1a64(reinterpret_cast<const unsigned char*>(text + 9), 1));
  EXPECT_EQ(HashBytes(text, 10), seed);
  EXPECT_NE(HashBytes("ab", 2), HashBytes("ba", 2));
}

}  // namespace
}  // namespace qpcd
