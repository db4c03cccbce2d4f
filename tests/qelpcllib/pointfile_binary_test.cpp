// POI, DAT, DBR and qpoi files, and the loader and saver front ends around them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/platform.h"
#include "pointfile_support.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "qelpcllib/service/dataloaderssavers/formats/qpoi/structures_qpoi.h"

namespace qpcd {
namespace {

using test::Bytes;
using test::ReadAll;
using test::WriteFile;

// Builds 18 bytes: nine letters, a tenth byte that may be anything, four zero bytes and the 32-bit
// count, which therefore starts at byte 14. Later checks rely on these offsets.
std::string PoiHeader(std::int32_t count, char tenth = '\0') {
  return std::string("PointFile") + tenth + Bytes<std::uint32_t>(0) + Bytes(count);
}
// A point body takes 3 x 8 + 2 + 4 = 30 bytes, the last of them fixed at 0xFF. POI, DAT and the
// expected writer output share it.
std::string Body(double x, double y, double z, std::uint16_t intensity, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b) {
  return Bytes(x) + Bytes(y) + Bytes(z) + Bytes(intensity) + std::string{char(r), char(g), char(b), '\xFF'};
}

/// A layout of one field, its Offer range set.
qel::UserStruct OneField(std::wstring_view name, qel::DataType type, double offerMin, double offerMax) {
  qel::UserStruct s;
  s.AppendField(qel::AddField(name, type));
  // The function returns a value, and ASSERT_TRUE only works in functions returning void, so a
  // failed build is reported with EXPECT_TRUE.
  EXPECT_TRUE(s.Build());
  s.SetFieldRange({offerMin, offerMax}, 0, qel::OfferRange);
  return s;
}

TEST(PoiFiles, ReadsPrefixedBodiesAndSignedIntensity) {
  // A body is preceded by a length byte and that many bytes to skip: 0 for the first, 4 and abcd
  // for the second. The literal is split because \x04abcd would be read as one long hex escape.
  const auto path =
      WriteFile("a.poi", PoiHeader(2, 'x') + std::string(1, '\0') + Body(1.5, 2.5, 3.5, 7, 10, 20, 30) +
                             std::string("\x04"
                                         "abcd",
                                         5) +
                             Body(-1, -2, -3, 40000, 1, 2, 3));
  const auto read = ReadAll(path);
  ASSERT_TRUE(read.opened);
  ASSERT_TRUE(read.ended);
  ASSERT_EQ(read.points.size(), 2u);
  EXPECT_EQ(read.points[0].x, 1.5);
  EXPECT_EQ(read.points[0].z, 3.5);
  EXPECT_EQ(read.points[0].green, 20);
  EXPECT_EQ(read.points[1].y, -2.0);
  EXPECT_EQ(read.points[1].blue, 3);
  // The format stores no flags, so the loader has to supply them; without the active flag these
  // points would be filtered out.
  EXPECT_EQ(read.points[1].flags, kActiveWithoutKind);
  EXPECT_EQ(read.fields[0][0], 7.0);
  EXPECT_EQ(read.fields[1][0], -25536.0);  // stored intensities from 32768 read as Int16
}

TEST(PoiFiles, RefusesWrongOrShortHeaders) {
  // The header cut to 17 bytes lacks one byte of its count. The next case has full length but a
  // wrong ninth letter.
  EXPECT_FALSE(ReadAll(WriteFile("short.poi", PoiHeader(0).substr(0, 17))).opened);
  EXPECT_FALSE(ReadAll(WriteFile("wrong.poi", "PointFilf" + PoiHeader(0).substr(9))).opened);
  // A count that the file cannot hold is no failure; the file's size tells.
  DataLoader loader;
  ASSERT_TRUE(loader.OpenFile(qel::test::Wide(WriteFile("big.poi", PoiHeader(1000) + std::string(1, '\0') +
                                                                       Body(0, 0, 1, 0, 0, 0, 0))),
                              7));
  // The header claims 1000 points, but the file has 18 + 1 + 30 = 49 bytes. After the header 31
  // remain, which is one record with its length byte.
  EXPECT_EQ(loader.GetPointCount(), 1u);
}

// A DAT file of 0 bytes is a valid file without points: it opens, ends at once and reports no read
// error, unlike a POI file that is too short for its header.
TEST(DatFiles, EmptyFileOpensWithoutPoints) {
  DataLoader loader;
  const auto read = ReadAll(loader, WriteFile("empty.dat", ""));
  EXPECT_TRUE(read.opened);
  EXPECT_TRUE(read.ended);
  EXPECT_TRUE(read.points.empty());
  EXPECT_FALSE(read.readError);
}

TEST(PoiAndDatFiles, WritersProduceTheRecordBytesAndScaleTheIntensity) {
  // Offer range 0..1000 and 100..100: the intensity becomes 0..255 of the range.
  const struct {
    // The scaled value is cut, not rounded: 500 of 0..1000 gives 127.5 and is stored as 127.
    // Values outside are clamped to 0 or 255. In the range 100..100, which would divide by zero,
    // only a value above 100 gives 255.
    double offerMin, offerMax, value;
    std::uint16_t stored;
  } cases[] = {{0, 1000, 500, 127},  {0, 1000, 1200, 255}, {0, 1000, -5, 0}, {100, 100, 100, 0},
               {100, 100, 101, 255}, {100, 100, 99, 0},    {0, 1, 0.5, 127}};
  for (const wchar_t* extension : {L".poi", L".dat"}) {
    for (const auto& c : cases) {
      qel::UserStruct fields = OneField(L"intensity", qel::DataType::Double, c.offerMin, c.offerMax);
      fields.SetValue(c.value, 0, fields.currentRecord.Data(), false);
      // The reference points into fields and its record buffer, so both must live as long as the
      // saver writes. The saver's userStruct describes the layout, while fieldsRef leads to the
      // values.
      const qel::UserStructRecordRef ref{&fields, fields.currentRecord.Data()};
      DataSaver saver;
      saver.userStruct = fields;
      saver.fieldsRef = &ref;
      const auto path = qel::test::TempDir() / (std::wstring(L"w") + extension);
      ColoredPoint p;
      p.x = 1.25;
      p.y = -2.5;
      p.z = 3.0;
      p.SetColor(10, 20, 30);
      ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
      ASSERT_TRUE(saver.SaveNextPoint(p));
      ASSERT_TRUE(saver.CloseFile());
      const std::string expected = Body(1.25, -2.5, 3.0, c.stored, 10, 20, 30);
      const std::string bytes = qel::test::ReadFile(path);
      // POI puts a length byte of 0 before the body, 49 bytes in all. DAT has four zero bytes, the
      // count, the body and one closing zero byte, 39 in all.
      if (std::wstring(extension) == L".poi")
        EXPECT_EQ(bytes, PoiHeader(1) + std::string(1, '\0') + expected) << c.value;
      else
        EXPECT_EQ(bytes, std::string(4, '\0') + Bytes<std::int32_t>(1) + expected + std::string(1, '\0'))
            << c.value;
    }
  }
}

TEST(PoiFiles, WithoutFieldsEveryIntensityIsZero) {
  DataSaver saver;
  const auto path = qel::test::TempDir() / "nofields.poi";
  ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
  ColoredPoint p;
  ASSERT_TRUE(saver.SaveNextPoint(p));
  ASSERT_TRUE(saver.CloseFile());
  // The intensity follows the header of 18 bytes, the length byte and three doubles, so it starts
  // at byte 43.
  EXPECT_EQ(qel::test::ReadFile(path).substr(18 + 1 + 24, 2), std::string(2, '\0'));
}

TEST(DbrFiles, WholeRecordsWithTheirEntryFields) {
  std::string bytes;
  for (int i = 0; i < 2; ++i)
    bytes += Bytes(1.0 + i) + Bytes(2.0) + Bytes(3.0) + Bytes(10.0 + i) + Bytes(20.0) + Bytes(30.0) +
             Bytes<std::uint16_t>(i == 0 ? 5 : 65535) + std::string(6, '\0');
  // A record has 6 x 8 + 2 + 6 = 56 bytes, so these 38 are an incomplete third one. The file of
  // 150 bytes must count as two records, both when reading and when only counting.
  bytes += std::string(38, '\x7F');
  DataLoader loader;
  const auto read = ReadAll(loader, WriteFile("a.dbr", bytes));
  ASSERT_TRUE(read.opened);
  ASSERT_EQ(read.points.size(), 2u);
  EXPECT_EQ(read.points[1].x, 2.0);
  // The format has no colours, so the points must get the default grey of 128.
  EXPECT_EQ(read.points[1].red, 128);
  ASSERT_EQ(read.fields[1].size(), 4u);  // EntryX, EntryY, EntryZ, intensity
  EXPECT_EQ(read.fields[1][0], 11.0);
  EXPECT_EQ(read.fields[1][2], 30.0);
  EXPECT_EQ(read.fields[1][3], -1.0);  // 65535 as Int16
  DataLoader counting;
  ASSERT_TRUE(counting.OpenFile(qel::test::Wide(WriteFile("b.dbr", bytes)), 1));
  EXPECT_EQ(counting.GetPointCount(), 2u);
}

// ---- qpoi

struct QpoiFixture : ::testing::Test {
  qel::UserStruct fields;
  std::filesystem::path path = qel::test::TempDir() / "points.qpoi";

  void SetUp() override {
    // The order matters: height2 is field 0 and intensity field 1, and the tests below address
    // them by these numbers.
    fields.AppendField(qel::AddField(L"height2", qel::DataType::Double));
    fields.AppendField(qel::AddField(L"intensity", qel::DataType::Int16));
    ASSERT_TRUE(fields.Build());
  }
  /// Three points with flag bytes 0xC0, 0x83 and 0x03 and field values 10 x i and i.
  void Write(bool withFields) {
    DataSaver saver;
    saver.userStruct = fields;
    // The loop changes this one record buffer before it saves a point, so the saver has to take
    // the field values at the time of SaveNextPoint.
    qel::UserStructRecordRef ref{&fields, fields.currentRecord.Data()};
    if (withFields) saver.fieldsRef = &ref;
    ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
    // The first two bytes have the highest bit set and count as active; 0x03 lacks it, so the
    // third point is written but filtered out on reading.
    const std::uint8_t flags[] = {0xC0, 0x83, 0x03};
    for (int i = 0; i < 3; ++i) {
      ColoredPoint p;
      p.x = 500000.0 + i;
      p.y = 4000000.0 - i;
      p.z = 0.5 * i;
      p.flags = flags[i];
      fields.SetValue(10.0 * i, 0, fields.currentRecord.Data(), false);
      fields.SetInt16(static_cast<std::int16_t>(i), 1, fields.currentRecord.Data(), false);
      ASSERT_TRUE(saver.SaveNextPoint(p));
    }
    ASSERT_TRUE(saver.CloseFile());
  }
};

TEST_F(QpoiFixture, KeepsFlagsAndFieldsAndFiltersByTheQualifier) {
  Write(true);
  // The qualifier has to be set before the file is read. With kAllActivePoints, two of the three
  // points pass; the default lets only one through.
  DataLoader all;
  all.activePointQualifier = kAllActivePoints;
  const auto read = ReadAll(all, path);
  ASSERT_TRUE(read.opened);
  ASSERT_EQ(read.points.size(), 2u);
  EXPECT_EQ(read.points[0].flags, 0xC0);
  EXPECT_EQ(read.points[1].flags, 0x83);
  EXPECT_EQ(read.points[1].x, 500001.0);
  EXPECT_EQ(read.fields[1], (std::vector<double>{10.0, 1.0}));
  DataLoader byDefault;  // 1, 0, 1, 0xFFFF: only points without a kind
  EXPECT_EQ(ReadAll(byDefault, path).points.size(), 1u);

  QpoiHeader header;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(header.LoadFromFile(in));
  // The header describes what was written, not what a filter lets through. The count includes the
  // inactive third point, and the maximum z of 1.0 = 0.5 x 2 comes from that very point.
  EXPECT_EQ(header.count, 3u);
  EXPECT_EQ(header.minimum[0], 500000.0);
  EXPECT_EQ(header.maximum[1], 4000000.0);
  EXPECT_EQ(header.maximum[2], 1.0);
  // The month is stored from 0, so December is 11.
  EXPECT_LE(header.created.month, 11);
  // 360 + field description + 3 records of 32 + 8 + 2 bytes.
  EXPECT_EQ(std::filesystem::file_size(path),
            360u + static_cast<std::uint64_t>(fields.GetHeadersByteSize()) + 3 * 42);
}

// The layout is announced in the header even if no values are supplied. The saver must still write
// the 10 field bytes of a record, or the following points would be read from shifted positions.
TEST_F(QpoiFixture, WithoutAFieldsReferenceTheAnnouncedRecordsAreZeros) {
  Write(false);
  DataLoader loader;
  loader.activePointQualifier = kAllActivePoints;
  const auto read = ReadAll(loader, path);
  ASSERT_EQ(read.points.size(), 2u);
  EXPECT_EQ(read.points[1].x, 500001.0);
  EXPECT_EQ(read.fields[1], (std::vector<double>{0.0, 0.0}));
}

TEST_F(QpoiFixture, FileIndexFieldIsAddedAndSaturated) {
  Write(true);
  DataLoader loader;
  loader.activePointQualifier = kAllActivePoints;
  loader.addFileIndexField = true;
  // The index field takes at most 255, so 300 must be held at that limit and not wrap round to 300
  // - 256 = 44. It is appended after the file's own fields, as number 2.
  loader.fileIndexValue = 300;
  const auto read = ReadAll(loader, path);
  ASSERT_EQ(read.points.size(), 2u);
  ASSERT_EQ(read.fields[1].size(), 3u);
  EXPECT_EQ(read.fields[1][0], 10.0);
  EXPECT_EQ(read.fields[1][2], 255.0);
}

TEST(QpoiFiles, DefaultPointBytesAndHeaderChecks) {
  const auto path = qel::test::TempDir() / "default.qpoi";
  {
    DataSaver saver;
    ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
    ASSERT_TRUE(saver.SaveNextPoint(ColoredPoint{}));
    ASSERT_TRUE(saver.CloseFile());
  }
  std::string bytes = qel::test::ReadFile(path);
  // The header of 360 bytes is followed by 4 bytes of description for an empty layout and one
  // record of 32, which starts at byte 364.
  ASSERT_EQ(bytes.size(), 360u + 4 + 32);
  EXPECT_EQ(bytes.substr(364, 8), std::string("\x80\x80\x80\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(372), std::string(24, '\0'));

  // Overwrites header bytes at the given position and keeps the header at 360 bytes. The optional
  // extra bytes go between the header and the field description, where the reader has to skip
  // them.
  auto variant = [&](std::size_t at, const std::string& patch, const std::string& extra = {}) {
    std::string b = bytes.substr(0, at) + patch + bytes.substr(at + patch.size(), 360 - at - patch.size()) +
                    extra + bytes.substr(360);
    // The static counter gives the variants different file names.
    static int n = 0;
    return WriteFile("v" + std::to_string(n++) + ".qpoi", b);
  };
  DataLoader loader;
  loader.activePointQualifier = kAllActivePoints;
  EXPECT_FALSE(ReadAll(loader, variant(4, "x")).opened);                     // signature without its NUL
  EXPECT_FALSE(ReadAll(loader, variant(8, Bytes<std::int32_t>(1))).opened);  // a newer version
  EXPECT_TRUE(ReadAll(loader, variant(8, Bytes<std::int32_t>(-1))).opened);
  // The patched number announces 16 bytes after the header, and 16 filler bytes are inserted to
  // match. Reading the field description without skipping them would take the filler for a layout.
  const auto gap = ReadAll(loader, variant(96, Bytes<std::int32_t>(16), std::string(16, '\x55')));
  ASSERT_TRUE(gap.opened);
  EXPECT_EQ(gap.points.size(), 0u);  // the default point has flags 0: inactive
}

// ---- Front ends

int calls = 0;
// Accepts the calls with even numbers, so calls has to be set to 0 before a run for the result to
// be predictable.
bool EverySecondPoint(double*) { return ++calls % 2 == 0; }
bool RefuseAll(double*) { return false; }

// Points with a NaN or infinite coordinate are skipped without ending the reading: of four
// records, the first and the last remain.
TEST(DataLoaderFrontEnd, TransformNanAndColourCheck) {
  std::string poi = PoiHeader(4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  poi += std::string(1, '\0') + Body(1, 1, 1, 0, 5, 5, 5);
  poi += std::string(1, '\0') + Body(2, 2, nan, 0, 5, 5, 5);
  poi += std::string(1, '\0') + Body(3, inf, 3, 0, 5, 5, 5);
  poi += std::string(1, '\0') + Body(4, 4, 4, 0, 5, 5, 5);
  const auto path = WriteFile("nan.poi", poi);
  DataLoader loader;
  EXPECT_EQ(loader.GetPointCount(), 0u);
  const auto read = ReadAll(loader, path);
  ASSERT_EQ(read.points.size(), 2u);
  EXPECT_EQ(read.points[1].x, 4.0);
  EXPECT_TRUE(loader.allSameColour);

  // The same loader reads a second file whose only point has red 6 in place of 5. One point alone
  // cannot differ from itself, so the colour check must carry over from the file before.
  const auto other = WriteFile("other.poi", PoiHeader(1) + std::string(1, '\0') + Body(1, 1, 1, 0, 6, 5, 5));
  EXPECT_EQ(ReadAll(loader, other).points.size(), 1u);
  EXPECT_FALSE(loader.allSameColour);

  DataLoader halves;
  halves.transformFunction = EverySecondPoint;
  calls = 0;
  std::string four = PoiHeader(4);
  for (int i = 1; i <= 4; ++i) four += std::string(1, '\0') + Body(i, i, i, 0, 0, 0, 0);
  ASSERT_TRUE(halves.OpenFile(qel::test::Wide(WriteFile("four.poi", four)), 7));
  ColoredPoint p;
  // False can mean a rejected point or the end. The fifth false arises because the end is noticed
  // only on a read after the last record, so callers have to ask IsEof. The limit of 10 stops the
  // loop if the end never comes.
  std::vector<bool> results;
  while (!halves.IsEof() && results.size() < 10) results.push_back(halves.LoadNextPoint(p));
  EXPECT_EQ(results, (std::vector<bool>{false, true, false, true, false}));
}

std::uint64_t lastCode = 0;
// Records the code before it answers, so the test can tell which question was asked.
std::uint32_t Answer(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  lastCode = code;
  return 0;  // the cancel value
}

TEST(DataSaverFrontEnd, NanCancelTransformAndUnsupportedFormats) {
  qel::RangeStackCallback progress(Answer);
  const auto path = qel::test::TempDir() / "cancel.poi";
  DataSaver saver;
  saver.progress = &progress;
  ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
  ColoredPoint p;
  p.x = 1;
  ASSERT_TRUE(saver.SaveNextPoint(p));
  ColoredPoint bad = p;
  bad.z = std::numeric_limits<double>::quiet_NaN();
  // The callback is asked about the NaN and answers with cancel, so the save fails. The points
  // written before stay valid, and the file can still be closed.
  EXPECT_FALSE(saver.SaveNextPoint(bad));
  EXPECT_EQ(lastCode, 8u | kNanPointQuery);
  ASSERT_TRUE(saver.CloseFile());
  EXPECT_FALSE(saver.CloseFile());
  EXPECT_EQ(ReadAll(path).points.size(), 1u);
  // The count at byte 14 must be 1, the number of points written, not the number of attempts.
  EXPECT_EQ(qel::test::ReadFile(path).substr(14, 4), Bytes<std::int32_t>(1));

  DataSaver unattended;
  ASSERT_TRUE(unattended.MakeFile(qel::test::Wide(qel::test::TempDir() / "n.poi")));
  // With no callback to ask, a NaN point is refused as well.
  EXPECT_FALSE(unattended.SaveNextPoint(bad));

  DataSaver refusing;
  refusing.transformFunction = RefuseAll;
  const auto none = qel::test::TempDir() / "none.dat";
  ASSERT_TRUE(refusing.MakeFile(qel::test::Wide(none)));
  // A point rejected by the transform is left out on purpose, so the save still returns true. The
  // DAT file then consists of 8 zero bytes, with a count of 0 and no closing byte.
  EXPECT_TRUE(refusing.SaveNextPoint(p));
  ASSERT_TRUE(refusing.CloseFile());
  EXPECT_EQ(qel::test::ReadFile(none), std::string(8, '\0'));

  // These extensions must be refused when the file is made, before a point is accepted. DBR is
  // among them although the loader reads it.
  for (const char* name : {"out.qpcd", "out.xml", "out.dbr", "out.elas"}) {
    DataSaver s;
    EXPECT_FALSE(s.MakeFile(qel::test::Wide(qel::test::TempDir() / name))) << name;
  }
}

std::uint64_t noticeCode = 0;
std::uint32_t Remember(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                       double) {
  // Returning 1 lets the saver go on, so a failure in the test below comes from the device and not
  // from a cancel.
  noticeCode = code;
  return 1;
}

TEST(DataSaverFrontEnd, AFailedWriteIsAFailureAndAFullDiskIsTold) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const auto link = qel::test::TempDir() / "full.poi";
  // Linux fails writes to /dev/full with a no-space error. The link gives the device a .poi name,
  // from which the saver can choose a format.
  std::filesystem::create_symlink("/dev/full", link);
  // The write fails both times, and only the free space reported differs. The notice may come only
  // when the space is really short; otherwise the code stays 0.
  for (const bool full : {false, true}) {
    qel::platform::testing::PretendFreeDiskSpace(full ? std::optional<std::uint64_t>(1000) : std::nullopt);
    qel::RangeStackCallback progress(Remember);
    DataSaver saver;
    saver.progress = &progress;
    noticeCode = 0;
    // The first step that reaches the device fails: making the file, a point or closing it.
    bool failed = !saver.MakeFile(qel::test::Wide(link));
    ColoredPoint p;
    // Buffered output can hide the error for a while. 100,000 records of 31 bytes are about 3 MB,
    // enough to force a write to the device.
    for (int i = 0; i < 100000 && !failed; ++i) failed = !saver.SaveNextPoint(p);
    EXPECT_TRUE(failed);
    EXPECT_EQ(noticeCode, full ? (1u | kDiskFullNotice) : 0u);
    EXPECT_FALSE(saver.CloseFile());
  }
  // Without this reset, later tests would still see the pretended shortage of space.
  qel::platform::testing::PretendFreeDiskSpace(std::nullopt);
}

}  // namespace
}  // namespace qpcd
