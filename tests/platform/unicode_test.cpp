/*
 * Checks UTF-8 and UTF-16 conversion in both directions: well-formed text survives the round trip,
 * and malformed input becomes U+FFFD instead of stopping the conversion.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace qel::unicode {
namespace {

TEST(UnicodeTest, Utf8RoundTripsEveryPlaneAndRepairsInvalidBytes) {
  const std::u32string points = U"a\u00E9\u65E5\U0001F600";
  std::string bytes;
  for (char32_t c : points) AppendUtf8(bytes, c);
  EXPECT_EQ(bytes, "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
  EXPECT_TRUE(IsValidUtf8(bytes));
  EXPECT_EQ(DecodeUtf8(bytes), points);
  // A stray byte, an overlong slash, an encoded surrogate and a cut sequence each give U+FFFD per byte.
  const std::pair<std::string, std::u32string> broken[] = {
      {"a\xFF"
       "b",
       U"a\uFFFDb"},
      {"\xC0\xAF", U"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"\xE6\x97", U"\uFFFD\uFFFD"},
  };
  for (const auto& [text, decoded] : broken) {
    EXPECT_EQ(DecodeUtf8(text), decoded);
    EXPECT_FALSE(IsValidUtf8(text));
  }
  std::string replaced;
  // A surrogate and the first value past 0x10FFFF have no UTF-8 form, so each is written as
  // U+FFFD, the bytes EF BF BD.
  AppendUtf8(replaced, 0xD800);
  AppendUtf8(replaced, 0x110000);
  EXPECT_EQ(replaced, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(UnicodeTest, Utf16PairsSurrogatesAndRepairsLoneOnes) {
  std::u16string units;
  // The loop over the literal also visits its terminating null, hence the final 0 expected below.
  // 0x1F600 less 0x10000 is 0xF600, which splits into 0xD83D and 0xDE00.
  for (char32_t c : U"x\U0001F600") AppendUtf16(units, c);
  EXPECT_EQ(units, (std::u16string{u'x', 0xD83D, 0xDE00, 0}));
  EXPECT_EQ(DecodeUtf16(u"x\U0001F600"), U"x\U0001F600");
  EXPECT_EQ(DecodeUtf16(std::u16string{0xDC00, u'a', 0xD800}), U"\uFFFDa\uFFFD");
}

}  // namespace
}  // namespace qel::unicode
