/*
 * Pins the exact bytes the encoder produces for short sequences of static, dynamic and plain
 * values, and the size and checksum of one long run. Every sequence goes through Encode, which
 * gives it an empty buffer, a new coder and two new contexts, so no case depends on another.
 */
#include "pdf3d/bitcoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

namespace pdf3d {
namespace {

// Bytes become two lowercase digits with a space between, so {0x05, 0xf3} gives "05 f3".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    static const char* digits = "0123456789abcdef";
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::vector<std::uint8_t> Encode(
    const std::function<void(BitEncoder&, DynamicContext&, DynamicContext&)>& fields) {
  std::vector<std::uint8_t> out;
  BitEncoder coder(out);
  DynamicContext a, b;
  fields(coder, a, b);
  // The output is complete only after Finish, so it has to run before `out` is returned.
  coder.Finish();
  return out;
}

TEST(BitEncoder, MatchesThePublishedVectors) {
  struct Case {
    const char* name;
    std::function<void(BitEncoder&, DynamicContext&, DynamicContext&)> fields;
    const char* bytes;
  };
  // 9000 is 0x2328: with a range of 16383 it appears as the plain bytes 28 23, whereas 16382 still
  // gives the coded 31 25.
  const Case cases[] = {
      {"S(1) 0", [](BitEncoder& c, DynamicContext&, DynamicContext&) { c.Static(0, 1); }, "00 00 00 00"},
      {"D32 0", [](BitEncoder& c, DynamicContext& a, DynamicContext&) { c.Dynamic32(a, 0); },
       "00 00 00 00 00 00 00 00"},
      {"S(3) 0 1 2",
       [](BitEncoder& c, DynamicContext&, DynamicContext&) {
         for (std::uint32_t v = 0; v < 3; ++v) c.Static(v, 3);
       },
       "f4 e6 03 00 00"},
      {"S(3) 1 x4, U8 171",
       [](BitEncoder& c, DynamicContext&, DynamicContext&) {
         for (int i = 0; i < 4; ++i) c.Static(1, 3);
         c.U8(171);
       },
       "81 d0 13 00 00 00"},
      {"S(16382) 9000", [](BitEncoder& c, DynamicContext&, DynamicContext&) { c.Static(9000, 16382); },
       "31 25 00 00 00 00"},
      {"S(16383) 9000", [](BitEncoder& c, DynamicContext&, DynamicContext&) { c.Static(9000, 16383); },
       "28 23 00 00 00 00 00 00"},
      {"D32 5 5 7 5",
       [](BitEncoder& c, DynamicContext& a, DynamicContext&) {
         for (std::uint32_t v : {5u, 5u, 7u, 5u}) c.Dynamic32(a, v);
       },
       "05 00 00 00 f3 ff 01 00 a8 02 00 00 00"},
      {"mixed contexts",
       [](BitEncoder& c, DynamicContext& a, DynamicContext& b) {
         c.Dynamic8(a, 3);
         c.Dynamic8(a, 3);
         c.Dynamic32(b, 70000);
         c.Dynamic32(b, 70000);
         c.Dynamic8(a, 0);
       },
       "03 f5 41 68 03 20 cb 4a 01 00 00 00 00 00 00"},
  };
  for (const Case& test : cases) EXPECT_EQ(Hex(Encode(test.fields)), test.bytes) << test.name;
}

TEST(BitEncoder, HalvesItsCountsLikeTheReference) {
  const std::vector<std::uint8_t> bytes = Encode([](BitEncoder& c, DynamicContext& a, DynamicContext&) {
    // The squares modulo 7 take only the values 0, 1, 2 and 4, about 1.95 bits apiece by their
    // frequencies, so 20000 of them need some 4875 bytes; the expected 4905 is close to that.
    for (std::uint32_t i = 0; i < 20000; ++i) c.Dynamic32(a, (i * i) % 7);
  });
  EXPECT_EQ(bytes.size(), 4905u);
  EXPECT_EQ(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())), 0xe212d313u);
}

TEST(BitEncoder, FreshCoderCopiesPlainBytes) {
  const std::vector<std::uint8_t> bytes = Encode([](BitEncoder& c, DynamicContext&, DynamicContext&) {
    // Values come out low byte first: 0xBEEF as ef be, 0x3f800000 as 00 00 80 3f; four zero bytes
    // follow them.
    c.U16(0xBEEF);
    c.U32(0x3f800000);  // 1.0f
  });
  EXPECT_EQ(Hex(bytes), "ef be 00 00 80 3f 00 00 00 00");
}

}  // namespace
}  // namespace pdf3d
