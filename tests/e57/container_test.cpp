// The E57 container: pages, the XML tree, bit-packed compressed vectors, and the sample files.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "e57/crc32c.h"
#include "e57/file.h"
#include "support/e57_bytes.h"
#include "support/support.h"

namespace {

using e57::Element;
using e57::ElementType;

// Tests reuse fixed names such as damaged.e57, so a later write replaces the earlier file.
std::filesystem::path Temp(const std::string& name) { return qel::test::TempDir() / name; }

std::vector<std::uint8_t> Bytes(const std::filesystem::path& path) {
  // The text is only a byte carrier: converting char to uint8_t wraps modulo 256, so bytes above
  // 0x7F keep their bit pattern.
  const std::string text = qel::test::ReadFile(path);
  return {text.begin(), text.end()};
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are on file
  // before a reader opens it. Opening truncates, so a 2000-byte case leaves no tail of an earlier
  // 2048-byte one.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Renews every page checksum, so that a test can damage the content rather than the pages.
void RenewChecksums(std::vector<std::uint8_t>& bytes) {
  // A page is 1020 content bytes followed by a 4-byte checksum. The bound skips a cut last page,
  // whose checksum would lie past the end of the vector.
  for (std::size_t page = 0; page + 1024 <= bytes.size(); page += 1024) {
    const std::uint32_t crc = e57::Crc32c(bytes.data() + page, 1020);
    // The checksum is stored highest byte first, unlike the other numbers in the file: k = 0 takes
    // bits 24 to 31.
    for (int k = 0; k < 4; ++k) bytes[page + 1020 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  }
}

// Appends the value's bytes as they lie in memory, so T alone decides the width written. Callers
// name T or use a loop variable of the exact type, because a plain int literal would take four
// bytes instead of two or eight.
template <class T>
void Append(std::vector<std::byte>& out, T value) {
  const auto* p = reinterpret_cast<const std::byte*>(&value);
  out.insert(out.end(), p, p + sizeof(T));
}

// The fields of the two-record file of the format's own description.
const char* const kSmallPrototype = R"(
          <cartesianX type="Float"/>
          <cartesianY type="Float"/>
          <cartesianZ type="Float"/>
          <intensity type="Integer" minimum="10" maximum="15">10</intensity>
        )";

// The two-record file of the format's own description, laid down byte by byte.
std::vector<std::uint8_t> SmallFile(std::uint64_t recordCount = 2) {
  // The declared record count goes into the XML only. The binary section below holds two records
  // whatever is passed, which lets a caller declare more records than are stored.
  const std::string xml = qel::test::OneScanE57Xml(kSmallPrototype, recordCount,
                                                   "\n         xmlns:ext=\"urn:example:point-fields\"");
  std::vector<std::byte> logical;
  // The file header takes bytes 0 to 47: signature, version 1.0, file length 2048 at 16, XML
  // offset 144 at 24, XML length at 32 and page size 1024 at 40.
  for (char c : std::string_view("ASTM-E57")) logical.push_back(std::byte(c));
  Append<std::uint32_t>(logical, 1);
  Append<std::uint32_t>(logical, 0);
  Append<std::uint64_t>(logical, 2048);
  Append<std::uint64_t>(logical, 144);
  Append<std::uint64_t>(logical, xml.size());
  Append<std::uint64_t>(logical, 1024);
  // The section header takes bytes 48 to 79: its id, its length 96 at 56, the offset 80 of its
  // first packet at 64 and no index. 48 + 96 = 144, where the XML starts.
  Append<std::uint64_t>(logical, 1);
  Append<std::uint64_t>(logical, 96);
  Append<std::uint64_t>(logical, 80);
  Append<std::uint64_t>(logical, 0);
  // The packet starts at byte 80. 0x3F is its length less one: 64 bytes, made of 4 of header, 10
  // of stream count and sizes, 48 of doubles and 2 for the intensities and padding.
  for (std::uint8_t b : {0x01, 0x00, 0x3F, 0x00}) logical.push_back(std::byte(b));
  for (std::uint16_t v : {4, 16, 16, 16, 1}) Append(logical, v);
  // Values lie stream by stream, not record by record: both x, then both y, then both z. The
  // points are (1, 2, 3) and (4, 5, 6).
  for (double v : {1.0, 4.0, 2.0, 5.0, 3.0, 6.0}) Append(logical, v);
  // 0x29 is binary 101001. The low three bits give 1 and the next three give 5; added to the
  // minimum 10 they are the intensities 11 and 15.
  logical.push_back(std::byte(0x29));
  // Pads the packet to 64 bytes, a multiple of four.
  logical.push_back(std::byte(0));
  for (char c : xml) logical.push_back(std::byte(c));
  // Fills two pages of content, 2 * 1020 bytes. The XML must fit in the 1896 bytes after offset
  // 144, or its end would be cut here.
  logical.resize(2040);
  std::vector<std::uint8_t> file;
  for (std::size_t page = 0; page < 2; ++page) {
    for (std::size_t i = 0; i < 1020; ++i)
      file.push_back(std::to_integer<std::uint8_t>(logical[page * 1020 + i]));
    // Leaves room for the page's checksum, which is filled in once both pages are laid out.
    file.resize(file.size() + 4);
  }
  RenewChecksums(file);
  return file;
}

// The outer index is the field and the inner one the record. Both members grow by the same number
// of entries per field, so a test must look at the member that suits the field's type.
struct Decoded {
  std::vector<std::vector<double>> reals;
  std::vector<std::vector<std::int64_t>> integers;
};

// Decodes every record, `capacity` at a time.
Decoded ReadAll(e57::CompressedVectorReader& reader, std::size_t capacity) {
  const std::size_t n = reader.Fields().size();
  Decoded all{std::vector<std::vector<double>>(n), std::vector<std::vector<std::int64_t>>(n)};
  std::vector<std::vector<double>> reals(n, std::vector<double>(capacity));
  // Each field gets a buffer of `capacity` entries that is never resized, so the pointers in
  // `columns` stay valid for every read.
  std::vector<std::vector<std::int64_t>> integers(n, std::vector<std::int64_t>(capacity));
  std::vector<e57::Column> columns(n);
  for (std::size_t f = 0; f < n; ++f) columns[f] = {integers[f].data(), reals[f].data()};
  // A read of zero records ends the loop. A short block is normal, so only the first `got` entries
  // are copied; the rest may be left from the block before.
  while (const std::size_t got = reader.Read(columns, capacity)) {
    for (std::size_t f = 0; f < n; ++f) {
      all.reals[f].insert(all.reals[f].end(), reals[f].begin(),
                          reals[f].begin() + static_cast<std::ptrdiff_t>(got));
      all.integers[f].insert(all.integers[f].end(), integers[f].begin(),
                             integers[f].begin() + static_cast<std::ptrdiff_t>(got));
    }
  }
  return all;
}

// The element belongs to the reader's tree, so `file` must outlive the reference. The tree must
// hold a data3D with at least one scan that has points.
const Element& FirstScanPoints(const e57::FileReader& file) {
  return *file.Root().Find("data3D")->children.at(0).Find("points");
}

TEST(E57Pages, ChecksumsAndOffsets) {
  // The published check value of CRC-32C for these nine digits.
  EXPECT_EQ(e57::Crc32c("123456789", 9), 0xE3069283u);
  const std::vector<char> zeros(1020);
  // The length is that of one page's content, so this is the checksum of an all-zero page.
  EXPECT_EQ(e57::Crc32c(zeros.data(), zeros.size()), 0xB641CDE2u);
  // The hardware path and the tables must agree on every length and alignment.
  std::vector<unsigned char> text(300);
  // The factor 7 is odd, so the first 256 entries already take every byte value once.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>(i * 7 + 3);
  // A bit-by-bit CRC-32C as an independent reference: it starts from all ones, shifts right with
  // the reflected polynomial and is inverted at the end.
  std::uint32_t reference = 0xFFFFFFFFu;
  for (unsigned char c : text) {
    reference ^= c;
    for (int k = 0; k < 8; ++k) reference = (reference >> 1) ^ ((reference & 1) ? 0x82F63B78u : 0);
  }
  EXPECT_EQ(e57::Crc32c(text.data(), text.size()), ~reference);

  EXPECT_EQ(e57::ToLogical(1024), 1020u);
  // 740736 is 723 whole pages plus 384 bytes, so the logical offset is 723 * 1020 + 384 = 737844.
  EXPECT_EQ(e57::ToLogical(740736), 737844u);
  EXPECT_EQ(e57::ToPhysical(1019), 1019u);
  EXPECT_EQ(e57::ToPhysical(1020), 1024u);
  // Physical offsets 1020 to 1023 are the first page's checksum and stand for no logical offset.
  EXPECT_THROW(e57::ToLogical(1020), e57::Error);
}

TEST(E57File, ReadsTheHandBuiltSmallFile) {
  const auto bytes = SmallFile();
  // The first page's stored checksum is pinned. It covers the headers, the packet and the first
  // 876 bytes of XML, so a change to any of these needs a new value here.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1020, bytes.begin() + 1024),
            (std::vector<std::uint8_t>{0x0F, 0xFC, 0x2D, 0x16}));
  WriteBytes(Temp("small.e57"), bytes);
  e57::FileReader file(Temp("small.e57"));
  EXPECT_EQ(file.Root().Find("guid")->text, "file-0");
  EXPECT_EQ(file.GetDocument().prefixes.at(0).first, "ext");
  auto reader = file.OpenPoints(FirstScanPoints(file));
  ASSERT_EQ(reader.Fields().size(), 4u);
  // Limits 10 to 15 allow six values, which need three bits.
  EXPECT_EQ(reader.Fields()[3].bits, 3u);
  // Blocks smaller than, equal to and larger than the two records. Reading uses a reader up, so
  // each size opens a new one.
  for (std::size_t capacity : {1, 2, 100}) {
    auto again = file.OpenPoints(FirstScanPoints(file));
    const Decoded all = ReadAll(again, capacity);
    EXPECT_EQ(all.reals[0], (std::vector<double>{1, 4}));
    EXPECT_EQ(all.reals[2], (std::vector<double>{3, 6}));
    EXPECT_EQ(all.integers[3], (std::vector<std::int64_t>{11, 15}));
  }
}

// Each damage must end in an Error, never in a crash or in records made up.
TEST(E57File, RefusesDamagedFiles) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  // Offsets follow the layout in SmallFile. The first two cases keep the old checksums so that the
  // page check itself must fail; the others renew them so that the damage reaches the later
  // checks. For example, bytes 16 and 17 become 0 and 4, which declares a length of 1024 for a
  // 2048-byte file, and byte 86 = 0xFF claims a 255-byte stream inside a 64-byte packet.
  const std::vector<Case> cases = {
      {"wrong checksum", [](auto& b) { b[1500] ^= 1; }},
      {"last page cut", [](auto& b) { b.resize(2000); }},
      {"signature", [](auto& b) { b[0] = 'X', RenewChecksums(b); }},
      {"file size", [](auto& b) { b[16] = 0, b[17] = 4, RenewChecksums(b); }},
      {"page size", [](auto& b) { b[41] = 8, RenewChecksums(b); }},
      {"xml beyond the end", [](auto& b) { b[33] = 0x40, RenewChecksums(b); }},
      {"section id", [](auto& b) { b[48] = 0, RenewChecksums(b); }},
      {"section too short", [](auto& b) { b[56] = 60, RenewChecksums(b); }},
      {"stream count", [](auto& b) { b[84] = 3, RenewChecksums(b); }},
      {"piece beyond packet", [](auto& b) { b[86] = 0xFF, RenewChecksums(b); }},
      {"packet length", [](auto& b) { b[82] = 0x3E, RenewChecksums(b); }},
  };
  for (const Case& c : cases) {
    auto bytes = SmallFile();
    c.damage(bytes);
    WriteBytes(Temp("damaged.e57"), bytes);
    EXPECT_THROW(
        {
          e57::FileReader file(Temp("damaged.e57"));
          auto reader = file.OpenPoints(FirstScanPoints(file));
          ReadAll(reader, 10);
        },
        e57::Error)
        << c.what;
  }
  // More records than the section's bytes can carry: refused before a record is read.
  WriteBytes(Temp("short.e57"), SmallFile(3));
  // Opening stands outside the EXPECT_THROW because header, pages and XML are sound. Three records
  // need 3 * 195 bits, or 74 bytes, while the section has 64 after its 32-byte header.
  e57::FileReader file(Temp("short.e57"));
  EXPECT_THROW(file.OpenPoints(FirstScanPoints(file)), e57::Error);
}

// Every byte of the small file damaged in turn, checksums renewed: reading ends in records or an Error,
// never in a crash, a hang or more records than declared.
TEST(E57File, SurvivesEveryDamagedByte) {
  const auto sound = SmallFile();
  // `at` counts content bytes. From 1020 on, four is added to step over the first page's checksum,
  // so 1020 becomes physical offset 1024; damage to a checksum would be undone by the renewal.
  for (std::size_t at = 0; at < 1020 + 120; ++at) {
    auto bytes = sound;
    bytes[at < 1020 ? at : at + 4] ^= 0xA5;
    RenewChecksums(bytes);
    WriteBytes(Temp("flipped.e57"), bytes);
    // Only e57::Error is an accepted refusal; any other exception leaves the test and fails it.
    try {
      e57::FileReader file(Temp("flipped.e57"));
      const Element* scans = file.Root().Find("data3D");
      if (!scans) continue;
      for (const Element& scan : scans->children) {
        const Element* points = scan.Find("points");
        // A damaged name or type can still be well-formed XML, so the tree is checked here rather
        // than through FirstScanPoints, which needs the elements to exist.
        if (!points || points->type != ElementType::CompressedVector) continue;
        auto reader = file.OpenPoints(*points);
        const Decoded all = ReadAll(reader, 1);
        // Without fields there is no column whose length could be compared.
        if (!all.reals.empty()) {
          EXPECT_LE(all.reals[0].size(), points->count);
        }
      }
    } catch (const e57::Error&) {
    }
  }
}

TEST(E57Xml, DefaultsAndRefusals) {
  // Wraps `body` in a root that declares only the default namespace and the prefix nor. `extra`
  // goes between the XML declaration and the root, where a DOCTYPE belongs.
  const auto parse = [](std::string body, std::string extra = "") {
    return e57::ParseDocument(
        "<?xml version=\"1.0\"?>" + extra +
        "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\" "
        "xmlns:nor=\"urn:n\">" +
        body + "</e57Root>");
  };
  const auto document = parse(
      "<w type=\"Float\">1</w><x type=\"Float\"/><s type=\"ScaledInteger\" scale=\"0.5\" offset=\"10\">"
      "-4</s><i type=\"Integer\"></i><big type=\"Integer\">-9223372036854775808</big>"
      "<nor:normalX type=\"Float\" precision=\"single\"> 2.5e-1 </nor:normalX><t "
      "type=\"String\"><![CDATA[a<b]]></t>");
  const Element& root = document.root;
  EXPECT_EQ(root.Find("w")->Number(), 1.0);
  // An empty Float element counts as zero.
  EXPECT_EQ(root.Find("x")->Number(), 0.0);
  // A ScaledInteger's number is raw * scale + offset: -4 * 0.5 + 10 = 8.
  EXPECT_EQ(root.Find("s")->Number(), 8.0);
  // An Integer without limits takes the whole 64-bit range.
  EXPECT_EQ(root.Find("i")->minimum, INT64_MIN);
  EXPECT_EQ(root.Find("big")->integer, INT64_MIN);
  EXPECT_TRUE(root.Find("nor:normalX")->singlePrecision);
  // White space around a number is ignored and an exponent is accepted.
  EXPECT_EQ(root.Find("nor:normalX")->Number(), 0.25);
  EXPECT_EQ(root.Find("t")->text, "a<b");

  // In turn: limits in the wrong order, an unknown type, a fraction in an Integer, text in a
  // Float, a bare ampersand, two children of one name, an undeclared prefix, and a vector with no
  // file offset and an empty prototype.
  for (const char* bad :
       {"<a type=\"Integer\" minimum=\"5\" maximum=\"4\">5</a>", "<a type=\"Thing\"/>",
        "<a type=\"Integer\">1.5</a>", "<a type=\"Float\">x</a>", "<a type=\"String\">&</a>",
        "<a type=\"String\">1</a><a type=\"String\">2</a>", "<und:a type=\"Float\"/>",
        "<p type=\"CompressedVector\" recordCount=\"1\"><prototype type=\"Structure\"/></p>"})
    EXPECT_THROW(parse(bad), e57::Error) << bad;

  // A section without its offset or size says which attribute is missing.
  for (const auto& [bad, reason] : {std::pair{"<b type=\"Blob\" length=\"8\"/>", "b has no fileOffset"},
                                    std::pair{"<b type=\"Blob\" fileOffset=\"48\"/>", "b has no length"}}) {
    // EXPECT_THROW cannot compare the message, so the exception is caught by hand and ADD_FAILURE
    // marks the case where nothing is thrown.
    try {
      parse(bad);
      ADD_FAILURE() << bad;
    } catch (const e57::Error& error) {
      EXPECT_STREQ(error.what(), reason) << bad;
    }
  }

  // An external entity is never fetched.
  std::ofstream(Temp("secret.txt")) << "secret";
  std::string doctype =
      "<!DOCTYPE e57Root [<!ENTITY x SYSTEM \"file://" + Temp("secret.txt").string() + "\">]>";
  // Both outcomes pass: the parser may refuse the document, or accept it as long as the file's
  // text does not appear in the element.
  try {
    const auto withEntity = parse("<t type=\"String\">&x;</t>", doctype);
    EXPECT_EQ(withEntity.root.Find("t")->text.find("secret"), std::string::npos);
  } catch (const e57::Error&) {
  }
}

// Writes one field of each width and kind, across many packets, and reads it back in odd block sizes.
TEST(E57File, WritesAndReadsEveryWidth) {
  std::vector<e57::FieldCodec> fields;
  e57::Element prototype = Element::MakeStructure("prototype");
  for (unsigned bits = 0; bits <= 64; ++bits) {
    // Each field gets a range of exactly 2^bits values around a negative minimum: three bits give
    // -2 to 5, zero bits the single value -1. The maximum is summed unsigned because 2^63 does not
    // fit a signed integer, and 64 bits is set apart because a shift by 64 is undefined.
    const std::int64_t minimum = bits == 64 ? INT64_MIN : -(std::int64_t{1} << (bits / 2));
    const std::int64_t maximum = bits == 64
                                     ? INT64_MAX
                                     : static_cast<std::int64_t>(static_cast<std::uint64_t>(minimum) +
                                                                 (bits ? (std::uint64_t{1} << bits) - 1 : 0));
    prototype.Add(
        Element::MakeInteger(std::string("i").append(std::to_string(bits)), minimum, minimum, maximum));
  }
  // Raw values -500 to 500 are 1001 values and need ten bits. They stand for 4000000 plus or minus
  // 0.5 in steps of 0.001.
  Element scaled = Element::MakeInteger("s", 0, -500, 500);
  scaled.type = ElementType::ScaledInteger;
  scaled.scale = 0.001;
  scaled.offset = 4000000.0;
  prototype.Add(scaled);
  prototype.Add(Element::MakeFloat("single", 0, true));
  prototype.Add(Element::MakeFloat("double", 0, false));
  fields = e57::PrototypeFields(prototype);
  // Field n is n bits wide for 0 to 64; 65 is the scaled field, 66 the single and 67 the double.
  // The loops below rely on these positions.
  ASSERT_EQ(fields.size(), 68u);
  for (unsigned bits = 0; bits <= 64; ++bits) EXPECT_EQ(fields[bits].bits, bits);
  EXPECT_EQ(fields[65].bits, 10u);

  constexpr std::size_t kRecords = 20011;
  // The fixed seed gives the same values on every run.
  std::mt19937_64 random(5);
  std::vector<std::vector<std::int64_t>> integers(fields.size(), std::vector<std::int64_t>(kRecords));
  std::vector<std::vector<double>> reals(fields.size(), std::vector<double>(kRecords));
  for (std::size_t i = 0; i < kRecords; ++i) {
    for (unsigned bits = 0; bits <= 64; ++bits) {
      const std::uint64_t span =
          static_cast<std::uint64_t>(fields[bits].maximum) - static_cast<std::uint64_t>(fields[bits].minimum);
      // For 64 bits span + 1 would wrap to zero and the remainder would divide by it, so the
      // random number is used whole.
      const std::uint64_t r = span == UINT64_MAX ? random() : random() % (span + 1);
      integers[bits][i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(fields[bits].minimum) + r);
    }
    // The values lie on the field's 0.001 grid and inside its limits, so rounding to a raw integer
    // loses nothing but floating-point noise.
    reals[65][i] = 4000000.0 + static_cast<double>(static_cast<int>(random() % 1001) - 500) * 0.001;
    // Rounded to float first, so that the single-precision field can return it exactly.
    reals[66][i] = static_cast<float>(static_cast<double>(random() % 100000) / 7.0);
    reals[67][i] = 500000.0 + static_cast<double>(random()) * 1e-12;
  }
  {
    // The enclosing block destroys the writer before the same file is opened for reading.
    e57::FileWriter writer(Temp("widths.e57"));
    auto points = writer.StartPoints(fields);
    std::vector<e57::ConstColumn> columns(fields.size());
    // Uneven writes, so that packets do not line up with the calls.
    for (std::size_t at = 0, step = 1; at < kRecords; at += step, step = step * 3 % 4099 + 1) {
      // The steps run 1, 4, 13, 40 and so on, and the last one is cut to the records that are
      // left.
      const std::size_t count = std::min(step, kRecords - at);
      for (std::size_t f = 0; f < fields.size(); ++f)
        columns[f] = f < 65 ? e57::ConstColumn{integers[f].data() + at, nullptr}
                            : e57::ConstColumn{nullptr, reals[f].data() + at};
      points->Write(columns, count);
    }
    // The section is finished before its offset and record count are copied into the tree, and the
    // tree is written last. The writer does not link the two: the caller builds the
    // CompressedVector element.
    points->Finish();
    e57::Document document;
    document.root = Element::MakeStructure("e57Root");
    Element cv;
    cv.type = ElementType::CompressedVector;
    cv.name = "points";
    cv.fileOffset = points->FileOffset();
    cv.count = points->RecordCount();
    cv.Add(prototype);
    cv.Add(Element::MakeVector("codecs", true));
    document.root.Add(cv);
    writer.Finish(document);
  }
  e57::FileReader file(Temp("widths.e57"));
  const Element& points = *file.Root().Find("points");
  EXPECT_EQ(points.count, kRecords);
  // 997 splits the records into uneven blocks; 1 << 20 exceeds their number, so the buffers can
  // take them all.
  for (std::size_t capacity : {std::size_t{997}, std::size_t{1} << 20}) {
    auto reader = file.OpenPoints(points);
    const Decoded all = ReadAll(reader, capacity);
    for (unsigned bits = 0; bits <= 64; ++bits)
      ASSERT_EQ(all.integers[bits], integers[bits]) << bits << " bits";
    for (std::size_t i = 0; i < kRecords; ++i) {
      // Near 4000000 neighbouring doubles lie about 4.7e-10 apart, so scaling back may differ in
      // the last digit. The single and double fields must match exactly.
      ASSERT_NEAR(all.reals[65][i], reals[65][i], 1e-9);
      ASSERT_EQ(all.reals[66][i], reals[66][i]);
      ASSERT_EQ(all.reals[67][i], reals[67][i]);
    }
  }
}

TEST(E57File, BitPackingOfTheDescribedExample) {
  // Limits 10 to 15 store 11, 15, 12 as 1, 5, 2: bytes A9 00.
  e57::Element field = Element::MakeInteger("v", 10, 10, 15);
  {
    e57::FileWriter writer(Temp("pack.e57"));
    auto points = writer.StartPoints({e57::FieldCodec::From(field)});
    const std::int64_t values[] = {11, 15, 12};
    const e57::ConstColumn column{values, nullptr};
    points->Write(std::span(&column, 1), 3);
    // One above the maximum. The throw must leave the records already written intact, as the byte
    // checks below show.
    const std::int64_t outside = 16;
    const e57::ConstColumn bad{&outside, nullptr};
    EXPECT_THROW(points->Write(std::span(&bad, 1), 1), e57::Error);
    points->Finish();
    writer.Finish({Element::MakeStructure("e57Root"), {}});
  }
  // All offsets used here are below 1020, so physical and logical positions agree.
  const auto bytes = Bytes(Temp("pack.e57"));
  // Section header at 48, packet at 80: header, one stream of two bytes.
  EXPECT_EQ(bytes[80], 1);
  EXPECT_EQ(bytes[84] | bytes[85] << 8, 1);
  EXPECT_EQ(bytes[86] | bytes[87] << 8, 2);
  // The values fill from the lowest bit up: 1 + (5 << 3) + (2 << 6) = 169, or 0xA9.
  EXPECT_EQ(bytes[88], 0xA9);
  // Holds the ninth bit, which is the top bit of the 2. Had the refused 16 been stored as 6, this
  // byte would be 0x0C.
  EXPECT_EQ(bytes[89], 0x00);
}

TEST(E57File, WriterRefusesBadDocuments) {
  // Takes the tree by value, so each call works on a copy and `root` can be changed and used
  // again.
  const auto finish = [](Element root, std::vector<std::pair<std::string, std::string>> prefixes = {}) {
    e57::FileWriter writer(Temp("refused.e57"));
    writer.Finish({std::move(root), std::move(prefixes)});
  };
  Element root = Element::MakeStructure("e57Root");
  // Parentheses are not allowed in an XML name.
  root.Add(Element::MakeFloat("X(t)", 0));
  EXPECT_THROW(finish(root), e57::Error);
  // The prefix ext is not declared in this call; the same tree is accepted below once it is.
  root.children = {Element::MakeFloat("ext:height", 0)};
  EXPECT_THROW(finish(root), e57::Error);
  EXPECT_NO_THROW(finish(root, {{"ext", "urn:x"}}));
  // The first two bytes of a three-byte UTF-8 character, so the text is not valid UTF-8.
  root.children = {Element::MakeString("name", "\xE6\x97")};
  EXPECT_THROW(finish(root), e57::Error);
  // Markup characters and the CDATA end mark are legal content: they must be escaped on writing
  // and come back unchanged.
  root.children = {Element::MakeString("name", "a & <b> ]]> \xE5\x9C\xB0")};
  finish(root);
  EXPECT_EQ(e57::FileReader(Temp("refused.e57")).Root().Find("name")->text, "a & <b> ]]> \xE5\x9C\xB0");
}

// ---- the sample files ----

struct Sample {
  const char* file;
  std::uint64_t records;  // of all scans; unused for the bad ones
  bool opens;             // the header, the pages and the XML are sound
  bool decodes;           // every scan's records decode
};

constexpr Sample kSamples[] = {
    {"pumpAVisualReferenceImage.e57", 155201, true, true},
    {"bunnyDouble.e57", 30571, true, true},
    {"bunnyInt19.e57", 30571, true, true},
    {"ColouredCubeFloat.e57", 7680, true, true},
    {"ColourRepresentation.e57", 153, true, true},
    {"read_error.e57", 2651, true, true},
    {"tiny_spherical.e57", 360, true, true},
    {"cartesian_invalid_state_single.e57", 3, true, true},
    {"integer_intensity.e57", 2, true, true},
    {"no_ext_namespace.e57", 1, true, true},
    {"testWithNormals.e57", 2, true, true},
    {"translationWithoutRotation.e57", 4, true, true},
    {"A_B_different_dims.e57", 2, true, true},
    {"three_scans_posed.e57", 3085, true, true},
    {"empty.e57", 0, true, true},
    {"ZeroPoints.e57", 0, true, true},
    // Scans without records are never looked at, so these two read as empty.
    {"ZeroPointsInvalid.e57", 0, true, true},
    {"InvalidCVHeader.e57", 0, true, true},
    {"corrupt_crc.e57", 0, false, false},
    {"invalid.e57", 0, false, false},
};

TEST(E57Samples, EveryFileOpensOrIsRefused) {
  // Despite its name this is the path of one sample; its parent is the folder in which the others
  // are looked up.
  const auto folder = qel::test::SharedFile("data/e57/bunnyDouble.e57");
  QEL_REQUIRE_SHARED(folder);
  for (const Sample& sample : kSamples) {
    const auto path = folder.parent_path() / sample.file;
    if (!sample.opens) {
      EXPECT_THROW(e57::FileReader{path}, e57::Error) << sample.file;
      continue;
    }
    e57::FileReader file(path);
    std::uint64_t records = 0;
    // A file without data3D counts as zero records.
    if (const Element* scans = file.Root().Find("data3D")) {
      for (const Element& scan : scans->children) {
        auto reader = file.OpenPoints(*scan.Find("points"));
        const Decoded all = ReadAll(reader, 4096);
        // With no fields there is no column to measure, so the reader's own count is used.
        records += all.reals.empty() ? reader.RecordsRead() : all.reals[0].size();
      }
    }
    EXPECT_EQ(records, sample.records) << sample.file;
  }
}

TEST(E57Samples, ValuesStraddlingPacketsDecode) {
  const auto path = qel::test::SharedFile("data/e57/bunnyInt19.e57");
  QEL_REQUIRE_SHARED(path);
  e57::FileReader file(path);
  auto reader = file.OpenPoints(FirstScanPoints(file));
  const Decoded all = ReadAll(reader, 1000);
  EXPECT_NEAR(all.reals[0].front(), -0.07063, 1e-12);
  EXPECT_NEAR(all.reals[1].front(), 0.04015, 1e-12);
  // The last record comes out right only if no earlier value in its stream lost or gained a bit.
  EXPECT_NEAR(all.reals[0].back(), -0.037829, 1e-12);
  EXPECT_NEAR(all.reals[2].back(), 0.004474, 1e-12);
  // The minimum looks at the whole column, so a stray low value anywhere in it would show. It is
  // compared exactly, unlike the values above.
  EXPECT_EQ(*std::min_element(all.reals[0].begin(), all.reals[0].end()), -0.094689);
}

}  // namespace
