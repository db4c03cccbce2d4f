// Reading LAS files: the samples of other software and hand-built records of every format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "pointfile_support.h"
#include "qelpcllib/service/dataloaderssavers/formats/las/lasheader.h"

namespace qpcd {
namespace {

using test::Bytes;
using test::ReadAll;
using test::WriteFile;

/// A LAS file of these records after a header of the version, with `extraAfter` bytes after the points.
std::string LasFile(std::uint8_t minor, std::uint8_t format, std::uint16_t recordLength,
                    const std::vector<std::string>& records, std::uint64_t declared,
                    const std::string& extraAfter = {}, bool extraIsEvlr = false) {
  LasHeader h;
  h.versionMinor = minor;
  h.headerSize = LasHeaderSizeFor(minor);
  // No variable length records are written, so the points begin right after the header.
  h.offsetToPointData = h.headerSize;
  h.pointDataRecordFormat = format;
  h.pointDataRecordLength = recordLength;
  // A stored coordinate becomes raw * 0.01 + offset: a raw x of 100 is 500001. The z offset is not
  // set here.
  h.scale[0] = h.scale[1] = h.scale[2] = 0.01;
  h.offset[0] = 500000.0;
  h.offset[1] = 4000000.0;
  h.minX = 499000;
  h.maxX = 501000;
  h.minY = 3999000;
  h.maxY = 4001000;
  // Version 1.4 keeps its count in a 64-bit field, while older headers use the 32-bit one. Tests
  // can declare any count, since it is independent of the number of records written.
  if (minor >= 4)
    h.pointCount = declared;
  else
    h.legacyPointCount = static_cast<std::uint32_t>(declared);
  // Computed from the records actually written, not from the declared count, so the stored start
  // stays correct even when a test overstates the count.
  const std::uint64_t after = h.offsetToPointData + records.size() * static_cast<std::uint64_t>(recordLength);
  if (!extraAfter.empty()) (extraIsEvlr ? h.startOfFirstExtendedVlr : h.startOfWaveformData) = after;
  // The struct's memory is written out directly, so LasHeader must have the byte layout of the
  // file. Cutting at headerSize lets one struct serve the shorter headers of older versions.
  std::string file(reinterpret_cast<const char*>(&h), h.headerSize);
  for (const std::string& r : records) file += r;
  return file + extraAfter;
}

/// One record of `length` bytes with the coordinates set and the rest from `patch` (offset, bytes).
std::string Record(std::uint16_t length, std::int32_t x, std::int32_t y, std::int32_t z,
                   const std::map<int, std::string>& patch = {}) {
  std::string r = Bytes(x) + Bytes(y) + Bytes(z);
  // The three coordinates take 12 bytes and the rest is zero, so an unpatched record has class 0
  // and intensity 0. A patch must fit within the length: one running over the end would lengthen
  // the record and shift those after it.
  r.resize(length, '\0');
  for (const auto& [at, bytes] : patch) r.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
  return r;
}

double Field(DataLoader& loader, const test::ReadResult& read, std::size_t point, const wchar_t* name) {
  const int i = loader.userStruct.FindField(name);
  EXPECT_GE(i, 0) << std::wstring(name).size();
  // NAN compares unequal to everything, so a missing field also fails the caller's comparison
  // instead of indexing with -1.
  return i < 0 ? NAN : read.fields[point][static_cast<std::size_t>(i)];
}

TEST(LasReader, EveryFormatWithExtraBytesAndATrailingRecordGivesTheAnnouncedPoints) {
  for (std::uint8_t format = 0; format <= 10; ++format) {
    // Five bytes beyond the standard length make the reader step by the header's record length,
    // not by the size the format implies.
    const std::uint16_t length = static_cast<std::uint16_t>(LasRecordLength(format) + 5);
    std::vector<std::string> records;
    for (int i = 0; i < 3; ++i)
      records.push_back(Record(length, 100 * i, -100 * i, 7, {{length - 5, "extra"}}));
    // The trailing block would pass for points if only the file size counted: for format 0, its 60
    // bytes would fill two more records of 25 bytes.
    const auto path =
        WriteFile("f" + std::to_string(format) + ".las",
                  LasFile(4, format, length, records, 3, std::string(60 + format, '\x11'), true));
    DataLoader loader;
    const auto read = ReadAll(loader, path);
    ASSERT_TRUE(read.opened) << int(format);
    ASSERT_TRUE(read.ended) << int(format);
    ASSERT_EQ(read.points.size(), 3u) << int(format);
    // Record 2 holds 200, -200 and 7, so x is 200 * 0.01 + 500000 = 500002, y is 4000000 - 2 =
    // 3999998 and z is 0.07.
    EXPECT_DOUBLE_EQ(read.points[2].x, 500002.0);
    EXPECT_DOUBLE_EQ(read.points[2].y, 3999998.0);
    EXPECT_DOUBLE_EQ(read.points[2].z, 0.07);
    EXPECT_EQ(read.points[2].flags, kActiveWithoutKind);
    EXPECT_EQ(loader.lasInfo.classCounts[0], 3u);
  }
}

TEST(LasReader, AttributeBitsAndColours) {
  // Format 1: byte 14 = 0xD2 is return 2 of 2, scan direction and edge set.
  DataLoader legacy;
  const auto one = ReadAll(
      legacy,
      WriteFile("one.las", LasFile(2, 1, 28, {Record(28, 0, 0, 0, {{14, "\xD2"}, {15, "\x45"}})}, 1)));
  ASSERT_EQ(one.points.size(), 1u);
  // 0xD2 is 11010010 in binary: the low three bits give return 2, the next three give 2 returns,
  // and the top two bits are scan direction and edge.
  EXPECT_EQ(Field(legacy, one, 0, L"return_number"), 2);
  EXPECT_EQ(Field(legacy, one, 0, L"number_of_returns"), 2);
  EXPECT_EQ(Field(legacy, one, 0, L"scan_direction"), 1);
  EXPECT_EQ(Field(legacy, one, 0, L"edge_of_flight_line"), 1);
  // 0x45 is 01000101 in binary. In the older formats the low five bits are the class, here 5, and
  // bit 6 marks a key point.
  EXPECT_EQ(Field(legacy, one, 0, L"classification"), 5);
  EXPECT_EQ(Field(legacy, one, 0, L"keyPoint"), 1);
  // Format 1 stores no colour, and the reader gives red as 128.
  EXPECT_EQ(one.points[0].red, 128);

  // Format 6: the whole classification byte; 255 is not counted; the signed scan angle.
  DataLoader extended;
  const auto six = ReadAll(
      extended,
      WriteFile("six.las", LasFile(4, 6, 30,
                                   {Record(30, 0, 0, 0, {{16, "\xC8"}, {18, Bytes<std::int16_t>(-15000)}}),
                                    Record(30, 0, 0, 0, {{16, "\xFF"}})},
                                   2)));
  ASSERT_EQ(six.points.size(), 2u);
  EXPECT_EQ(Field(extended, six, 0, L"classification"), 200);
  EXPECT_EQ(Field(extended, six, 0, L"scan_angle"), -15000);
  EXPECT_EQ(Field(extended, six, 1, L"classification"), 255);
  // Class 200 has its top bits set, which the older layout would read as flags. Format 6 keeps
  // flags in a separate byte, zero here, so none may appear.
  EXPECT_EQ(Field(extended, six, 0, L"classification_flags"), 0);
  EXPECT_EQ(extended.lasInfo.classCounts[200], 1u);
  EXPECT_EQ(extended.lasInfo.classCounts[255], 0u);

  // Format 3: one decision per point between the high and the low bytes.
  const auto rgb = [](std::uint16_t r, std::uint16_t g, std::uint16_t b) {
    // In format 3 the colours follow the 20 base bytes and the 8 bytes of GPS time, hence byte 28.
    // Three 16-bit values fill the record up to its 34 bytes.
    return Record(34, 0, 0, 0, {{28, Bytes(r) + Bytes(g) + Bytes(b)}});
  };
  const auto colours = ReadAll(
      WriteFile("rgb.las", LasFile(2, 3, 34, {rgb(0x1234, 0x00C8, 0x8000), rgb(0x00C8, 10, 255)}, 2)));
  ASSERT_EQ(colours.points.size(), 2u);
  // 0x1234 exceeds 255, so this point uses the high byte of all three channels, and 0x00C8 becomes
  // 0. In the second point no channel exceeds 255, so the low bytes are used and 0x00C8 is 200.
  EXPECT_EQ(colours.points[0].red, 0x12);
  EXPECT_EQ(colours.points[0].green, 0x00);  // a dark channel stays dark
  EXPECT_EQ(colours.points[0].blue, 0x80);
  EXPECT_EQ(colours.points[1].red, 200);
  EXPECT_EQ(colours.points[1].blue, 255);
}

TEST(LasReader, EntryFieldsAreSummedInDouble) {
  // X(t) = 0.25 beside an offset of 500000: a single-precision sum would lose the fraction.
  const std::string wave = std::string(1, '\0') + Bytes<std::uint64_t>(0) + Bytes<std::uint32_t>(0) +
                           Bytes(0.0f) + Bytes(0.25f) + Bytes(0.5f) + Bytes(0.75f);
  // The wave packet is 1 + 8 + 4 + 4 + 3 * 4 = 29 bytes long. Placed at byte 28, it ends exactly
  // at the record length of 57. Its last three floats are the ones added to the point's position.
  DataLoader loader;
  const auto read =
      ReadAll(loader, WriteFile("a.elas", LasFile(3, 4, 57, {Record(57, 0, 0, 0, {{28, wave}})}, 1)));
  ASSERT_EQ(read.points.size(), 1u);
  EXPECT_EQ(Field(loader, read, 0, L"EntryX"), 500000.25);
  EXPECT_EQ(Field(loader, read, 0, L"EntryY"), 4000000.5);
  DataLoader plain;
  const auto zero = ReadAll(plain, WriteFile("b.elas", LasFile(2, 0, 20, {Record(20, 1, 1, 1)}, 1)));
  ASSERT_EQ(zero.points.size(), 1u);
  // Format 0 has no wave packet. The field still exists but reads 0, not the point's own x of
  // 500000.01.
  EXPECT_EQ(Field(plain, zero, 0, L"EntryX"), 0.0);
}

TEST(LasReader, CountsHeaderRangeAndRefusedFiles) {
  DataLoader fromSize;
  ASSERT_TRUE(
      fromSize.OpenFile(qel::test::Wide(WriteFile(
                            "size.las", LasFile(2, 0, 20, {Record(20, 0, 0, 0), Record(20, 1, 1, 1)}, 0))),
                        1));
  // The header declares 0 points, so the count comes from the file size: 40 bytes after the header
  // at 20 bytes each give 2.
  EXPECT_EQ(fromSize.GetPointCount(), 2u);
  qel::TMinMax2d<double> range;
  EXPECT_TRUE(fromSize.GetReader()->GetRangeFromHeader(range));
  EXPECT_EQ(range.max.x, 501000.0);
  fromSize.CloseFile();

  DataLoader overstated;  // a count beyond the file is what the file holds
  ASSERT_TRUE(overstated.OpenFile(
      qel::test::Wide(
          WriteFile("over.las", LasFile(4, 0, 20, {Record(20, 0, 0, 0), Record(20, 1, 1, 1)}, 1ull << 40))),
      1));
  EXPECT_EQ(overstated.GetPointCount(), 2u);
  overstated.CloseFile();

  // The first point exactly at Max X is outside the header's range.
  std::string atMax = LasFile(2, 0, 20, {Record(20, 100000, 0, 0)}, 1);
  // The raw x of 100000 gives 100000 * 0.01 + 500000 = 501000, which equals maxX. The header range
  // is therefore refused although the file itself opens.
  DataLoader loader;
  ASSERT_TRUE(loader.OpenFile(qel::test::Wide(WriteFile("atmax.las", atMax)), 1));
  EXPECT_FALSE(loader.GetReader()->GetRangeFromHeader(range));
  loader.CloseFile();

  // Format 3 needs 34 bytes per record, so a declared length of 30 can't hold its fields.
  EXPECT_FALSE(ReadAll(WriteFile("short.las", LasFile(2, 3, 30, {Record(30, 0, 0, 0)}, 1))).opened);
  EXPECT_FALSE(ReadAll(WriteFile("f11.las", LasFile(2, 11, 40, {Record(40, 0, 0, 0)}, 1))).opened);
  // 131 is format 3 with the high bit set, the mark of compressed LAZ points.
  EXPECT_FALSE(ReadAll(WriteFile("laz.las", LasFile(2, 131, 40, {Record(40, 0, 0, 0)}, 1))).opened);
  std::string v15 = LasFile(4, 0, 20, {Record(20, 0, 0, 0)}, 1);
  // Byte 25 of a LAS header is the minor version, so this turns a 1.4 file into 1.5. Below, index
  // 3 is the final letter of the signature "LASF".
  v15[25] = 5;
  EXPECT_FALSE(ReadAll(WriteFile("v15.las", v15)).opened);
  std::string signature = LasFile(2, 0, 20, {Record(20, 0, 0, 0)}, 1);
  signature[3] = 'G';
  EXPECT_FALSE(ReadAll(WriteFile("sig.las", signature)).opened);
}

// A stored offset or count that points into other parts of the file must not turn their bytes into points.
TEST(LasReader, OffsetsIntoTheHeaderAreRefusedAndCountsStopAtTheExtendedRecords) {
  const std::vector<std::string> two = {Record(20, 0, 0, 0), Record(20, 1, 1, 1)};
  const struct {
    const char* what;
    std::uint8_t minor;
    std::uint32_t offset;
    std::uint16_t headerSize;
  } inside[] = {
      {"offset 0", 2, 0, 227},
      {"offset in the 1.2 header", 2, 100, 227},
      {"offset in the 1.3 header", 3, 227, 235},
      {"offset in the 1.4 header", 4, 235, 375},
      {"offset before a longer header", 2, 227, 300},
      {"offset before the version's header", 4, 300, 227},
  };
  // Points must start past both the stated header size and the size the version requires. In the
  // last case offset 300 clears the stated 227 bytes but still lies inside the 375 bytes of a 1.4
  // header.
  for (const auto& c : inside) {
    std::string file = LasFile(c.minor, 0, 20, two, 2);
    // Header size and point offset are adjacent, at bytes 94 and 96. They are patched after
    // building because LasFile writes only values that agree.
    std::memcpy(file.data() + 94, &c.headerSize, 2);
    std::memcpy(file.data() + 96, &c.offset, 4);
    // Remembering the log length limits the search to text added by this attempt, so a message
    // from an earlier case can't satisfy it.
    const std::size_t logged = qel::test::ErrorLogText().size();
    EXPECT_FALSE(ReadAll(WriteFile("inside.las", file)).opened) << c.what;
    EXPECT_NE(qel::test::ErrorLogText().substr(logged).find("inside its public header"), std::string::npos)
        << c.what;
  }

  // The extended records that follow the points are never read as points, whatever the count claims.
  for (const std::uint64_t declared : {2ull, 3ull, 1ull << 40}) {
    // The 80 trailing bytes would make four more records of 20 bytes. With a declared count of 3,
    // a reader bounded only by the file size would return the first of them as a point.
    DataLoader loader;
    const auto read = ReadAll(
        loader, WriteFile("evlr.las", LasFile(4, 0, 20, two, declared, std::string(80, '\x7f'), true)));
    ASSERT_TRUE(read.opened) << declared;
    EXPECT_TRUE(read.ended) << declared;
    EXPECT_EQ(read.points.size(), 2u) << declared;
  }
}

TEST(LasReader, SampleWithItsPointOffsetInTheHeaderIsRefused) {
  const auto path = qel::test::SharedFile("data/las/simple1_1.las");
  QEL_REQUIRE_SHARED(path);
  std::string bytes = qel::test::ReadFile(path);
  // The unchanged copy has to open first, which shows that the zeroed offset alone causes the
  // refusal below.
  ASSERT_TRUE(ReadAll(WriteFile("simple.las", bytes)).opened);
  std::memset(bytes.data() + 96, 0, 4);
  EXPECT_FALSE(ReadAll(WriteFile("simple-offset0.las", bytes)).opened);
}

TEST(LasReader, SampleFilesGiveTheirFigures) {
  const char* names[] = {"autzen_tile.las",
                         "autzen_trim.las",
                         "1.0_0.las",
                         "1.0_1.las",
                         "simple1_1.las",
                         "epsg_4326.las",
                         "1.2_2.las",
                         "1.2-with-color.las",
                         "sample_c.las",
                         "simple1_3.las",
                         "pdrf5-1.3.las",
                         "extrabytes.las",
                         "1_4_w_evlr.las",
                         "autzen-bmx-2010.las",
                         "pdrf8-1.4.las",
                         "pdrf9-1.4.las",
                         "pdrf10-1.4.las",
                         "lots_of_vlr.las",
                         "gps-time-nan.las",
                         "no-points.las",
                         "1.2-with-color-clipped.las",
                         "1.2-no-points.las",
                         "garbage_nVariableLength.las",
                         "pdrf10-1.5.las",
                         "laz_content.las"};
  for (const char* name : names) {
    const std::string relative = std::string("las/") + name;
    const auto path = qel::test::SharedFile("data/" + relative);
    QEL_REQUIRE_SHARED(path);
    const auto figures = test::ExpectedFigures(relative);
    ASSERT_TRUE(figures) << name;
    DataLoader loader;
    const auto read = ReadAll(loader, path);
    const std::string file = name;
    if (file == "pdrf10-1.5.las" || file == "laz_content.las") {
      EXPECT_FALSE(read.opened) << name;
      continue;
    }
    ASSERT_TRUE(read.opened) << name;
    ASSERT_TRUE(read.ended) << name;
    EXPECT_FALSE(read.readError) << name;
    if (file == "garbage_nVariableLength.las") continue;  // ends at its last whole record
    ASSERT_EQ(read.points.size(), figures->count) << name;
    // Without points, min and max would stay at plus and minus infinity and there would be nothing
    // to compare, so an empty file is done once its count of 0 matches.
    if (read.points.empty()) continue;
    double min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
    std::uint64_t intensity = 0;
    const int intensityField = loader.userStruct.FindField(L"intensity");
    for (std::size_t k = 0; k < read.points.size(); ++k) {
      const ColoredPoint& p = read.points[k];
      const double v[3] = {p.x, p.y, p.z};
      for (int i = 0; i < 3; ++i) min[i] = std::min(min[i], v[i]), max[i] = std::max(max[i], v[i]);
      intensity += static_cast<std::uint64_t>(read.fields[k][static_cast<std::size_t>(intensityField)]);
    }
    for (int i = 0; i < 3; ++i) {
      // The tolerance grows with the size of the coordinate but never drops below 1e-6: at 500000
      // it is 0.5, and at 0.3 it is 1e-6.
      EXPECT_NEAR(min[i], figures->min[i], 1e-6 * std::max(1.0, std::abs(min[i]))) << name;
      EXPECT_NEAR(max[i], figures->max[i], 1e-6 * std::max(1.0, std::abs(max[i]))) << name;
    }
    // The sum is optional in the expected figures, so it is compared only for samples that provide
    // one.
    if (figures->intensitySum) {
      EXPECT_EQ(intensity, *figures->intensitySum) << name;
    }
  }
}

}  // namespace
}  // namespace qpcd
