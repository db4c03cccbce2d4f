// The example host's conversion between UTF-8 paths and the libraries' wide texts, and the units it names in
// what it prints.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "text.h"

namespace {

TEST(Text, PathsBecomeOneWideCharacterACodePointAndBack) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"/data/a b.las", L"/data/a b.las"},
      {"/d\xC3\xBC/\xE6\xB8\xAC\xE9\x87\x8F.las", L"/d\u00FC/\u6E2C\u91CF.las"},  // two- and three-byte forms
      {"\xF0\x9F\x97\xBA.tif", L"\U0001F5FA.tif"},                                // four bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(demo::Wide(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(demo::Narrow(c.wide), c.utf8) << c.utf8;
  }
  // A stray continuation byte or a cut sequence stands for itself and does not swallow what follows.
  EXPECT_EQ(demo::Wide("a\x80z"), std::wstring(L"a\u0080z"));
  EXPECT_EQ(demo::Wide("a\xE6\xB8"), std::wstring(L"a\u00E6\u00B8"));
}

// Only E57 files are known to be in metres; the airborne tile in feet and every other file print no unit
// name.
TEST(Units, AreNamedOnlyWhereTheFilesSayWhich) {
  const struct {
    std::vector<std::filesystem::path> points;
    bool metres;
  } cases[] = {
      {{"/data/las/autzen_tile.las"}, false}, {{"terrain.txt"}, false},  {{"scan.e57", "SCAN2.E57"}, true},
      {{"scan.e57", "tile.las"}, false},      {{"scan.e57.txt"}, false}, {{}, false},
  };
  for (const auto& c : cases) {
    const demo::Units units = demo::UnitsOf(c.points);
    EXPECT_EQ(units.metres, c.metres) << (c.points.empty() ? "" : c.points.back().string());
  }

  const demo::Units metres = demo::Units::Metres(), unnamed = demo::Units::Unnamed();
  EXPECT_EQ(std::string(metres.height) + " " + metres.length + " " + metres.area, "m m m\u00B2");
  EXPECT_EQ(metres.Distance(4364880.4), "4364.88 km");
  EXPECT_EQ(std::string(unnamed.height) + ", " + unnamed.length + ", " + unnamed.area,
            "height units, units, units\u00B2");
  EXPECT_EQ(unnamed.Distance(4364880.4), "4364880 units");
}

}  // namespace
