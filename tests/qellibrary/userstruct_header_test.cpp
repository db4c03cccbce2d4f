/*
 * Writes a UserStruct to a byte stream and checks the stored bytes, the way back and the refusal
 * of bad input. The stream holds a 4-byte count, 600 bytes of header per field, four blocks of
 * range ends and 20480 bytes of histogram per field. Sample builds a struct with four fields and
 * Written turns it into bytes; the cases then look at fixed offsets, pass the bytes to Read or
 * damage them first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "platform/platform.h"
#include "qellibrary/userstruct/userstruct.h"

namespace {

using qel::AddField;
using qel::DataType;
using qel::UserStruct;

// Copies the bytes out, because a packed value need not be aligned; one double below stands 3
// bytes into its block. The caller must keep offset plus size within the string.
template <typename T>
T At(const std::string& bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// A name has room for 256 two-byte units, and a full one has no terminating zero, so the loop
// bound ends it.
std::u16string NameAt(const std::string& bytes, std::size_t offset) {
  std::u16string name;
  for (std::size_t u = 0; u < 256; ++u) {
    const char16_t c = At<char16_t>(bytes, offset + 2 * u);
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

/// Mixed, constant, Japanese and 256-unit names, with values, offers and counts in place.
UserStruct Sample() {
  UserStruct s;
  s.AppendField(AddField(L"intensity", DataType::Uint16));
  AddField constant(L"fileIndex", DataType::Uint8);
  constant.isConstant = 1;
  constant.number = 77;
  s.AppendField(constant);
  s.AppendField(AddField(L"\u53cd\u5c04\u7387", DataType::Double));
  s.AppendField(AddField(std::wstring(256, L'n'), DataType::Int32));
  EXPECT_TRUE(s.Build());
  s.SetRangeAs<std::uint8_t>({3, 3}, 1, qel::AbsoluteRange);
  for (int v : {10, 700, 65535}) s.SetUint16UpdatingRange(static_cast<std::uint16_t>(v), 0, true);
  s.SetValueAndRange(-0.5, 2, true);
  s.SetValueAndRange(2.25, 2, true);
  s.SetInt32UpdatingRange(-9, 3, true);
  s.SetFieldRange({20, 600}, 0, qel::OfferRange);
  s.SetFieldRange({-0.25, 2}, 2, qel::OfferRange);
  // The reset comes before the bins are filled, since it would wipe them. Bin 2559 is the last of
  // 2560.
  s.ResetHistograms();
  s.histograms[0].bins[5] = 11;
  s.histograms[2].bins[2559] = 4;
  return s;
}

std::string Written(const UserStruct& s) {
  std::ostringstream out;
  const std::int32_t size = s.Write(out);
  EXPECT_TRUE(out.good());
  EXPECT_EQ(static_cast<std::size_t>(size), out.str().size());
  return out.str();
}

TEST(UserStructHeader, StoredBytesStandAtTheirOffsets) {
  const UserStruct s = Sample();
  const std::string bytes = Written(s);
  const std::uint32_t B = 2 + 1 + 8 + 4;
  ASSERT_EQ(s.constBytes, B);
  // A field takes 600 bytes of header and 2560 * 8 = 20480 of histogram. With B = 15 the stream
  // has 4 + 84320 + 60 = 84384 bytes.
  ASSERT_EQ(bytes.size(), 4 + 21080 * 4 + 4 * B);
  EXPECT_EQ(s.GetHeadersByteSize(), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(At<std::int32_t>(bytes, 0), 4);
  const std::size_t f1 = 4 + 600, f2 = 4 + 1200, f3 = 4 + 1800;
  EXPECT_EQ(At<std::uint32_t>(bytes, 4), 5u);
  EXPECT_EQ(NameAt(bytes, 4 + 10), u"intensity");
  EXPECT_EQ(At<std::uint8_t>(bytes, 4 + 8), 1);  // intensity: Monochrome
  EXPECT_EQ(At<std::uint32_t>(bytes, f1 + 4), 77u);
  EXPECT_EQ(At<std::uint8_t>(bytes, f1 + 522), 1);
  EXPECT_EQ(At<std::uint32_t>(bytes, f1 + 523), 2u);  // constOffset, unaligned
  // The constant takes no room in the record, so the double after it has offset 2 as well. In the
  // range blocks it does take its one byte, which puts the double at 3 there.
  EXPECT_EQ(At<std::uint32_t>(bytes, f1 + 588), 2u);  // offset: the next field's
  EXPECT_EQ(At<std::uint32_t>(bytes, f2 + 588), 2u);
  EXPECT_EQ(NameAt(bytes, f2 + 10), u"\u53cd\u5c04\u7387");
  EXPECT_EQ(NameAt(bytes, f3 + 10), std::u16string(256, u'n'));
  // The full name fills bytes 10 to 521 of the header, so this byte is the constant flag and not a
  // terminator.
  EXPECT_EQ(At<std::uint8_t>(bytes, f3 + 522), 0);
  EXPECT_EQ(At<std::uint32_t>(bytes, f3 + 592), 4u);
  const std::size_t ranges = 4 + 2400;
  EXPECT_EQ(At<std::uint16_t>(bytes, ranges), 10);    // Absolute minimum of intensity
  EXPECT_EQ(At<std::uint8_t>(bytes, ranges + 2), 3);  // the constant's value
  EXPECT_EQ(At<double>(bytes, ranges + 3), -0.5);
  EXPECT_EQ(At<std::int32_t>(bytes, ranges + 11), -9);
  // The four blocks follow one another at a distance of B, and a field keeps its constOffset in
  // each. The Offer maximum of the double thus stands at 2404 + 45 + 3 = 2452.
  EXPECT_EQ(At<std::uint16_t>(bytes, ranges + B), 65535);   // Absolute maximum
  EXPECT_EQ(At<std::uint16_t>(bytes, ranges + 2 * B), 20);  // Offer minimum
  EXPECT_EQ(At<double>(bytes, ranges + 3 * B + 3), 2.0);    // Offer maximum
  const std::size_t histograms = ranges + 4 * B;
  EXPECT_EQ(At<std::uint64_t>(bytes, histograms + 5 * 8), 11u);
  EXPECT_EQ(At<std::uint64_t>(bytes, histograms + 20480 * 2 + 2559 * 8), 4u);
}

TEST(UserStructHeader, ReadsBackWhatWasWritten) {
  const UserStruct s = Sample();
  std::string bytes = Written(s);
  // Stored derived fields are recomputed: a wrong size and offset in the file do not survive.
  std::memcpy(&bytes[4 + 592], "\x07\0\0\0", 4);
  std::memcpy(&bytes[4 + 588], "\x63\0\0\0", 4);
  std::istringstream in(bytes);
  UserStruct r;
  r.AppendField(AddField(L"pending", DataType::Int8));
  EXPECT_EQ(r.Read(in), static_cast<std::int32_t>(bytes.size()));
  ASSERT_TRUE(in.good());
  EXPECT_TRUE(r == s);
  EXPECT_EQ(r.layoutHash, s.layoutHash);
  EXPECT_EQ(r.headers[0].bytes, 2u);
  EXPECT_TRUE(r.pendingFields.empty());
  // The ramp range has no block in the stream; after reading it equals the offer range.
  EXPECT_EQ(r.GetRange(0, qel::RampRange), (qel::TMinMax<double>{20, 600}));
  EXPECT_EQ(r.GetRange(2, qel::RampRange), s.GetRange(2, qel::OfferRange));
  EXPECT_EQ(r.GetRange(0, qel::AbsoluteRange), (qel::TMinMax<double>{10, 65535}));
  EXPECT_EQ(r.GetRange(1, qel::AbsoluteRange), (qel::TMinMax<double>{3, 3}));
  EXPECT_EQ(r.histograms[0].bins[5], 11u);
  // The stream holds bins but no total, so Read has to add them up.
  EXPECT_EQ(r.histograms[0].total, 11u);
  EXPECT_EQ(r.histograms[2].total, 4u);
  EXPECT_EQ(r.colorRamps[0].stops[1].position, 600.0);  // ramps are spread over Offer
  EXPECT_EQ(static_cast<std::uint32_t>(r.currentRecord.GetCount()), r.recordBytes);
  EXPECT_EQ(Written(r), Written(s));
}

TEST(UserStructHeader, EveryTruncationAndDamageIsRefused) {
  const std::string bytes = Written(Sample());
  // Single steps cover the count and the whole first header, which ends at byte 604. Steps of 97
  // then sample the long rest at changing positions within its 8-byte values.
  for (std::size_t length = 0; length < bytes.size(); length += (length < 700 ? 1 : 97)) {
    std::istringstream in(bytes.substr(0, length));
    UserStruct r;
    r.Read(in);
    EXPECT_TRUE(in.fail()) << length;
    EXPECT_EQ(r.count, 0) << length;
    EXPECT_EQ(r.constBytes, 0u) << length;
  }
  // One count is negative and one far too large. The third gives 101720 * 21080 = 2144257600,
  // still below the signed 32-bit limit of 2147483647, but the stream holds the data of four
  // fields.
  for (std::int32_t count : {-1, 1 << 30, 101720}) {
    std::string damaged = bytes;
    std::memcpy(&damaged[0], &count, 4);
    std::istringstream in(damaged);
    UserStruct r;
    r.Read(in);
    EXPECT_TRUE(in.fail()) << count;
    EXPECT_EQ(r.count, 0);
  }
  // Fields of which none has a size: the header cannot hold their ranges.
  std::string typeless = bytes;
  for (int f = 0; f < 4; ++f) std::memcpy(&typeless[4 + 600 * f], "\xff\xff\xff\xff", 4);
  std::istringstream in(typeless);
  UserStruct r;
  r.Read(in);
  EXPECT_TRUE(in.fail());
}

TEST(UserStructHeader, EmptyAndSizelessStructsStoreOnlyACount) {
  UserStruct empty;
  EXPECT_EQ(Written(empty), std::string(4, '\0'));
  std::istringstream in(std::string(4, '\0'));
  UserStruct r;
  EXPECT_EQ(r.Read(in), 4);
  EXPECT_TRUE(in.good());
  EXPECT_EQ(r.count, 0);

  UserStruct sizeless;
  // Type 12 has no size, so constBytes is 0 although a field exists. Write then stores a count of
  // zero and shows a message box, which the capture object below records.
  sizeless.AppendField(AddField(L"odd", 12));
  ASSERT_TRUE(sizeless.Build());
  qel::platform::testing::CaptureMessageBoxes boxes;
  EXPECT_EQ(Written(sizeless), std::string(4, '\0'));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].title, L"Memory error");
  EXPECT_EQ(boxes.Boxes()[0].text, L"Trying to save userStruct header with constBytes == 0");
}

TEST(UserStructHeader, DescribesEveryByte) {
  UserStruct s;
  s.AppendField(AddField(L"intensity", DataType::Uint16));
  s.AppendField(AddField(L"GPSTime", DataType::Double));
  ASSERT_TRUE(s.Build());
  struct Case {
    std::uint64_t position;
    const wchar_t* text;
  };
  // The range blocks are 2 + 8 = 10 bytes long here, so the last one ends at byte 39 and the
  // histograms begin at 40. A position far past the end is still described as histogram.
  for (const Case& c :
       {Case{0, L"count=2"}, Case{4, L"dataType=Uint16"}, Case{12, L"colorMode=Monochrome"},
        Case{604 + 10, L"name=GPSTime"}, Case{604 + 588, L"offset=2"}, Case{604 + 523, L"constOffset=2"},
        Case{604 + 522, L"isConstant=false"}, Case{604 + 598, L"fillable=false"},
        Case{4 + 596, L"isInt=true"}, Case{4 + 530, L"reserved"}, Case{4 + 1200, L"Absolute.min"},
        Case{4 + 1200 + 10, L"Absolute.max"}, Case{4 + 1200 + 39, L"Offer.max"},
        Case{4 + 1200 + 40, L"histogram"}, Case{1u << 31, L"histogram"}})
    EXPECT_EQ(s.DescribeHeaderByte(c.position), c.text) << c.position;
  s.headers[0].dataType = 40;
  s.headers[0].colorMode = 9;
  EXPECT_EQ(s.DescribeHeaderByte(4), L"dataType=40");
  EXPECT_EQ(s.DescribeHeaderByte(12), L"colorMode=9");
}

}  // namespace
