// The example host's conversion between UTF-8 paths and the libraries' wide texts.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
