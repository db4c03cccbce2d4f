/*
 * Checks byte-size formatting, the message language setting and the text conversions between wide
 * strings, UTF-16 and UTF-8, including how malformed input is repaired.
 */
#include "qellibrary/text/text.h"

#include <gtest/gtest.h>

namespace qel {
namespace {

TEST(TextTest, ByteSizesTakeTheLargestUnitTheMagnitudeReaches) {
  // The unit is chosen before rounding: 1048575 is one byte short of 1 MB, so it stays in KB and
  // 1023.999 prints as 1024.00.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0.00 B"},           {1023, "1023.00 B"},
      {1024, "1.00 KB"},       {1536, "1.50 KB"},
      {1048575, "1024.00 KB"}, {1073741824, "1.00 GB"},
      {-2048, "-2.00 KB"},     {std::int64_t{3} << 50, "3.00 PB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
  EXPECT_EQ(ByteSizeToString(1536), L"1.50 KB");
}

TEST(TextTest, LanguageFollowsTheTagBeforeTheFirstDash) {
  // Relies on no earlier call having left English set; the test ends in Japanese, so a repeated
  // run still passes.
  EXPECT_EQ(MessageLanguage(), Language::Japanese);
  EXPECT_TRUE(SetMessageLanguage(L"en-US"));
  EXPECT_EQ(MessageLanguage(), Language::English);
  // A refused tag must leave the previous language in force; matching is case-sensitive and exact
  // up to the dash.
  for (const wchar_t* refused : {L"EN", L"fr", L"", L"eng", L"-en"}) {
    EXPECT_FALSE(SetMessageLanguage(refused)) << refused;
    EXPECT_EQ(MessageLanguage(), Language::English);
  }
  EXPECT_TRUE(SetMessageLanguage(L"ja-"));
  EXPECT_EQ(MessageLanguage(), Language::Japanese) << "a dash with nothing behind it still ends the language";
  EXPECT_TRUE(SetMessageLanguage(L"en-"));
  EXPECT_EQ(MessageLanguage(), Language::English);
  EXPECT_TRUE(SetMessageLanguage(L"ja"));
  EXPECT_EQ(MessageLanguage(), Language::Japanese);
  static const std::wstring names[2] = {L"\u30E1\u30C3\u30B7\u30E5", L"Mesh"};
  EXPECT_EQ(InLanguage(names), names[0]);
}

TEST(TextTest, Utf16RoundTripsEveryPlaneAndRepairsLoneSurrogates) {
  const std::wstring text = L"a\u00E9\u65E5\U0001F600z";
  const std::u16string units = ToUtf16(text);
  EXPECT_EQ(units, u"a\u00E9\u65E5\U0001F600z");
  // Five characters give six units, since U+1F600 needs a surrogate pair.
  EXPECT_EQ(units.size(), 6u);
  EXPECT_EQ(FromUtf16(units), text);
  EXPECT_EQ(FromUtf16(std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)}), L"a\uFFFDb\uFFFD");
}

TEST(TextTest, Utf8RoundTripsAndRepairsInvalidBytes) {
  const std::wstring text = L"\u6E2C\u91CF/\U0001F600.las";
  EXPECT_EQ(ToWide(ToNarrow(text)), text);
  // Each undecodable byte becomes its own U+FFFD, so the cut-off E6 97 gives two. The literal is
  // split because \xFF would otherwise absorb the following b as a hex digit.
  EXPECT_EQ(ToWide("a\xFF"
                   "b\xC0\xAF"
                   "c\xE6\x97"),
            L"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD");
  EXPECT_EQ(ToNarrow(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(ToNarrow(L""), "");
}

}  // namespace
}  // namespace qel
