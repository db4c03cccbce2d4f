// Writing LAS files, checked by a header parser of the test's own and by reading them back.
#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "pointfile_support.h"
#include "qellibrary/names/pointattributes.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/formats/las/datasaver_las.h"

namespace qpcd {
namespace {

using test::ReadAll;

// Copies the bytes out because header and record fields sit at arbitrary offsets, where reading
// through a cast pointer could be misaligned. The offset plus the size of T must lie within the
// string, as nothing is checked here. The bytes are taken in host order, so the values come out
// right only on a little-endian machine, the byte order of LAS.
template <typename T>
T At(const std::string& b, std::size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

/// What the test reads from a written file by the published layout, without the system's header record.
struct ParsedLas {
  std::uint8_t minor = 0, format = 0;
  std::uint16_t headerSize = 0, recordLength = 0, globalEncoding = 0;
  std::uint32_t offset = 0;
  std::uint64_t count = 0, legacyCount = 0;
  // These four arrays have no initial values and hold nothing until Parse fills them.
  double scale[3], shift[3], max[3], min[3];
  std::uint64_t byReturn[15] = {};
  std::uint64_t fileSize = 0;
};

// The checks are EXPECT, as ASSERT cannot be used in a function that returns a value, so parsing
// goes on after a mismatch. The string must hold the whole header: 227 bytes up to minor version
// 2, 375 for 1.4.
ParsedLas Parse(const std::string& b) {
  ParsedLas p;
  EXPECT_EQ(b.substr(0, 4), "LASF");
  EXPECT_EQ(At<std::uint8_t>(b, 24), 1);
  p.globalEncoding = At<std::uint16_t>(b, 6);
  p.minor = At<std::uint8_t>(b, 25);
  p.headerSize = At<std::uint16_t>(b, 94);
  p.offset = At<std::uint32_t>(b, 96);
  EXPECT_EQ(At<std::uint32_t>(b, 100), 0u);  // no variable length records
  p.format = At<std::uint8_t>(b, 104);
  p.recordLength = At<std::uint16_t>(b, 105);
  p.legacyCount = At<std::uint32_t>(b, 107);
  for (int i = 0; i < 3; ++i) {
    // Scale and offset are stored as three doubles in a row, but the bounds are interleaved by
    // axis as max, min. Hence the stride of 16: max x is at 179, min x at 187, max y at 195.
    p.scale[i] = At<double>(b, 131 + 8 * i);
    p.shift[i] = At<double>(b, 155 + 8 * i);
    p.max[i] = At<double>(b, 179 + 16 * i);
    p.min[i] = At<double>(b, 187 + 16 * i);
  }
  // From 1.4 on the point count and fifteen return counters are 64 bits wide and stand behind the
  // older fields. Earlier versions have five 32-bit counters from 111 to 130, and the other ten
  // entries of byReturn stay zero.
  if (p.minor >= 4) {
    p.count = At<std::uint64_t>(b, 247);
    for (int i = 0; i < 15; ++i) p.byReturn[i] = At<std::uint64_t>(b, 255 + 8 * i);
  } else {
    p.count = p.legacyCount;
    for (int i = 0; i < 5; ++i) p.byReturn[i] = At<std::uint32_t>(b, 111 + 4 * i);
  }
  p.fileSize = b.size();
  return p;
}

// Keeps what was handed to the saver, before any rounding to the scale or saturation, so that
// tests can work out what the file should contain.
struct Written {
  std::filesystem::path path;
  std::vector<ColoredPoint> points;
  std::vector<int> returns;
};

/// Points at survey coordinates with colours and a return number each, written with these properties.
Written WriteSurvey(LasProperties properties, int count, bool withFields = true) {
  qel::UserStruct fields;
  if (withFields) {
    fields.AppendField(qel::AddField(L"intensity", qel::DataType::Uint16));
    fields.AppendField(qel::AddField(L"return_number", qel::DataType::Uint8));
    fields.AppendField(qel::AddField(L"number_of_returns", qel::DataType::Uint8));
    fields.AppendField(qel::AddField(L"GPSTime", qel::DataType::Double));
    // This field never gets a value in the loop below; its presence matters. In PointFormatChoice,
    // 1.4 takes an extended format when scan_angle is present and format 3 for GPSTime alone.
    fields.AppendField(qel::AddField(L"scan_angle", qel::DataType::Int16));
    EXPECT_TRUE(fields.Build());
  }
  // The reference holds the addresses of the structure and of its record buffer, so it is taken
  // after Build, and both must stay in place until the last point is saved. The loop changes
  // values in that same buffer before each save.
  const qel::UserStructRecordRef ref{&fields, fields.currentRecord.Data()};
  DataSaver saver;
  saver.userStruct = fields;
  saver.fieldsRef = &ref;
  saver.lasProperties = properties;
  // Numbers the files across calls, so that a later call in the same process does not overwrite a
  // file that a test still reads.
  static int n = 0;
  Written w;
  w.path = qel::test::TempDir() / ("w" + std::to_string(n++) + ".las");
  EXPECT_TRUE(saver.MakeFile(qel::test::Wide(w.path)));
  for (int i = 0; i < count; ++i) {
    ColoredPoint p;
    p.x = 500000.0 + 0.123 * i;
    p.y = 4000000.0 - 0.377 * i;
    // 12.3456 is not a multiple of the 0.001 scale, so writing has to round heights.
    p.z = 12.3456 + 0.01 * (i % 50);
    p.SetColor(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i % 256), 7);
    const int returnNumber = i % 17;  // 0 to 16: some beyond every count
    // The second argument of SetValue is the field's position in the order of the AppendField
    // calls above.
    if (withFields) {
      fields.SetValue(i * 3, 0, fields.currentRecord.Data(), false);
      fields.SetValue(returnNumber, 1, fields.currentRecord.Data(), false);
      fields.SetValue(5, 2, fields.currentRecord.Data(), false);
      fields.SetValue(1000.5 + i, 3, fields.currentRecord.Data(), false);
    }
    EXPECT_TRUE(saver.SaveNextPoint(p));
    w.points.push_back(p);
    w.returns.push_back(returnNumber);
  }
  // MakeFile is not told how many points will follow, so the header is complete only once the file
  // is closed. The file is parsed after this.
  EXPECT_TRUE(saver.CloseFile());
  return w;
}

/// Millimetre scale with the offset at the survey origin, in the given minor version.
LasProperties SurveyProperties(std::uint8_t minor) {
  LasProperties properties;
  properties.versionMinor = minor;
  // At this scale a signed 32-bit coordinate reaches about 2147483 units either way. A y of
  // 4000000 would not fit without the offset below.
  properties.scale[0] = properties.scale[1] = properties.scale[2] = 0.001;
  properties.offset[0] = 500000;
  properties.offset[1] = 4000000;
  return properties;
}

TEST(LasWriter, EveryVersionWritesAFileThatAParserAndTheReaderAgreeOn) {
  // Indexed by minor version. Versions 1.0 and 1.1 have no format with colour, so GPS time alone
  // gives 1; 1.2 and 1.3 add colour and give 3; 1.4 gives the extended format with both, 7.
  const std::uint8_t expectedFormat[] = {1, 1, 3, 3, 7};
  for (std::uint8_t minor = 0; minor <= 4; ++minor) {
    const LasProperties properties = SurveyProperties(minor);
    const Written w = WriteSurvey(properties, 300);
    const ParsedLas p = Parse(qel::test::ReadFile(w.path));
    EXPECT_EQ(p.minor, minor);
    EXPECT_EQ(p.format, expectedFormat[minor]) << int(minor);
    EXPECT_EQ(p.recordLength, LasRecordLength(p.format));
    EXPECT_EQ(p.headerSize, minor <= 2 ? 227 : minor == 3 ? 235 : 375);
    EXPECT_EQ(p.offset, p.headerSize + 2u);
    EXPECT_EQ(p.count, 300u);
    EXPECT_EQ(p.legacyCount, minor == 4 ? 0u : 300u);
    EXPECT_EQ(p.globalEncoding, minor == 4 ? 16 : 0);
    // Nothing may follow the last record. For 1.2 with the 34-byte format 3 this is 229 + 300 * 34
    // = 10429 bytes.
    EXPECT_EQ(p.fileSize, p.offset + p.count * p.recordLength);
    // Return counts: 1 to 5 in every version, up to 15 in 1.4; return numbers beyond the format's saturate.
    std::uint64_t expectedReturns[15] = {};
    // Saturation comes before counting. Return 16 becomes 15 in 1.4 and is counted there, so that
    // counter gets the 17 points of return 15 and the 17 of return 16. In older versions it
    // becomes 7, which has no counter, and return 0 is counted nowhere.
    for (int r : w.returns) {
      r = std::min(r, minor == 4 ? 15 : 7);
      if (r >= 1 && r <= (minor == 4 ? 15 : 5)) ++expectedReturns[r - 1];
    }
    for (int r = 0; r < 15; ++r)
      EXPECT_EQ(p.byReturn[r], expectedReturns[r]) << int(minor) << " return " << r + 1;

    // The loader is passed in, not left to ReadAll, because its field structure is needed below to
    // find GPSTime.
    DataLoader loader;
    const auto read = ReadAll(loader, w.path);
    ASSERT_EQ(read.points.size(), w.points.size());
    for (std::size_t i = 0; i < w.points.size(); ++i) {
      const double v[3] = {read.points[i].x, read.points[i].y, read.points[i].z};
      const double original[3] = {w.points[i].x, w.points[i].y, w.points[i].z};
      for (int k = 0; k < 3; ++k) {
        // Rounding to the nearest step loses at most half a step; the 1e-9 covers double rounding
        // at coordinates of several million.
        EXPECT_LE(std::abs(v[k] - original[k]), p.scale[k] / 2 + 1e-9);
        // The bounds must enclose the unrounded input. The lowest height, 12.3456, is stored as
        // 12.346, so a minimum taken from stored values would lie above it and fail here.
        EXPECT_GE(original[k], p.min[k]);
        EXPECT_LE(original[k], p.max[k]);
      }
      // Colour is compared only from 1.2 on, as format 1 does not store it.
      if (minor >= 2) {
        EXPECT_EQ(read.points[i].red, w.points[i].red);
      }
    }
    // Point 10 was given 1000.5 + 10. Time is stored as a double, so equality is exact, and the
    // field is looked up by name because the loader builds its own structure.
    EXPECT_EQ(read.fields[10][static_cast<std::size_t>(loader.userStruct.FindField(L"GPSTime"))], 1010.5);
  }
}

TEST(LasWriter, AllColoursSurviveAndDefaultPropertiesReadBackWithinHalfAStep) {
  LasProperties properties;
  properties.versionMinor = 2;
  // With 256 points red runs through each byte value once while green runs the other way, so a
  // lost or swapped channel shows up.
  const Written colours = WriteSurvey(properties, 256, false);
  const auto read = ReadAll(colours.path);
  ASSERT_EQ(read.points.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(read.points[i].red, i);
    EXPECT_EQ(read.points[i].green, 255 - i);
  }
  const Written defaults = WriteSurvey(LasProperties{}, 50);  // 1.4, scale 0 taken as 0.01
  const auto back = ReadAll(defaults.path);
  ASSERT_EQ(back.points.size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) {
    EXPECT_NEAR(back.points[i].x, defaults.points[i].x, 0.005 + 1e-9);
    EXPECT_NEAR(back.points[i].z, defaults.points[i].z, 0.005 + 1e-9);
  }
}

TEST(LasWriter, RecordValues) {
  qel::UserStruct fields;
  fields.AppendField(qel::AddField(L"intensity", qel::DataType::Float));
  fields.AppendField(qel::AddField(L"classification", qel::DataType::Uint8));
  fields.AppendField(qel::AddField(L"return_number", qel::DataType::Uint8));
  fields.AppendField(qel::AddField(L"synthetic", qel::DataType::Double));
  ASSERT_TRUE(fields.Build());
  // Gives intensity the range 0 to 1, from which the writer scales it. This is done before the
  // structure is assigned to the saver below.
  fields.SetFieldRange({0.0, 1.0}, 0, qel::OfferRange);
  const qel::UserStructRecordRef ref{&fields, fields.currentRecord.Data()};
  LasProperties properties;
  properties.versionMinor = 0;
  // A coarse scale with exact binary fractions puts x = 0.125 at precisely half a step, so the
  // rounding of ties can be tested.
  properties.scale[0] = properties.scale[1] = properties.scale[2] = 0.25;
  const auto path = qel::test::TempDir() / "values.las";
  DataSaver saver;
  saver.userStruct = fields;
  saver.fieldsRef = &ref;
  saver.lasProperties = properties;
  ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
  const struct {
    double x, intensity, classification, returnNumber, synthetic;
  } cases[] = {{0.125, 0.5, 34, 9, 0.5}, {-0.125, 2.0, 3, 2, -1}, {0.3, -1.0, 31, 7, 0}};
  for (const auto& c : cases) {
    fields.SetValue(c.intensity, 0, fields.currentRecord.Data(), false);
    fields.SetValue(c.classification, 1, fields.currentRecord.Data(), false);
    fields.SetValue(c.returnNumber, 2, fields.currentRecord.Data(), false);
    fields.SetValue(c.synthetic, 3, fields.currentRecord.Data(), false);
    ColoredPoint p;
    p.x = c.x;
    ASSERT_TRUE(saver.SaveNextPoint(p));
  }
  ColoredPoint far;
  far.x = 1e12;  // beyond 32 bits at this scale: nothing is written
  EXPECT_FALSE(saver.SaveNextPoint(far));
  // A refused point does not spoil the file: it can still be closed, and its header counts only
  // the three accepted points.
  ASSERT_TRUE(saver.CloseFile());
  const std::string b = qel::test::ReadFile(path);
  const ParsedLas p = Parse(b);
  ASSERT_EQ(p.format, 0);
  ASSERT_EQ(p.count, 3u);
  // Records of format 0 are 20 bytes long. Within one, intensity is at byte 12, the return bits at
  // 14 and the class with its flags at 15.
  const std::size_t r0 = p.offset, r1 = p.offset + 20, r2 = p.offset + 40;
  EXPECT_EQ(At<std::int32_t>(b, r0), 1);  // 0.5 rounds away from zero
  EXPECT_EQ(At<std::int32_t>(b, r1), -1);
  // The range 0 to 1 maps to 0 to 255: 0.5 gives 127.5, cut to 127. The values 2.0 and -1.0 lie
  // outside the range and are clamped to 255 and 0.
  EXPECT_EQ(At<std::uint16_t>(b, r0 + 12), 127);
  EXPECT_EQ(At<std::uint16_t>(b, r1 + 12), 255);
  EXPECT_EQ(At<std::uint16_t>(b, r2 + 12), 0);
  EXPECT_EQ(At<std::uint8_t>(b, r0 + 15), 1 + 32);  // class 34 is unclassified, synthetic 0.5 is set
  EXPECT_EQ(At<std::uint8_t>(b, r0 + 14), 7);       // return 9 saturates
  // A synthetic value of -1 leaves the flag clear, as 0 does in the next record. Class 31 there is
  // the largest that the five class bits hold and passes unchanged.
  EXPECT_EQ(At<std::uint8_t>(b, r1 + 15), 3);
  EXPECT_EQ(At<std::uint8_t>(b, r2 + 15), 31);
}

TEST(LasWriter, ClassesFromFlagBytesAndEmptyFiles) {
  LasProperties properties;
  properties.versionMinor = 1;
  // The saver gets no fields here, so with this option the class can come only from the flag byte
  // of each point.
  properties.options = static_cast<std::uint32_t>(LasOption::KeepFlags);
  const auto path = qel::test::TempDir() / "flags.las";
  DataSaver saver;
  saver.lasProperties = properties;
  ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
  for (std::uint8_t flags : {0x41, 0x04, 0x80}) {
    ColoredPoint p;
    p.flags = flags;
    ASSERT_TRUE(saver.SaveNextPoint(p));
  }
  ASSERT_TRUE(saver.CloseFile());
  const std::string b = qel::test::ReadFile(path);
  const ParsedLas parsed = Parse(b);
  EXPECT_EQ(At<std::uint8_t>(b, parsed.offset + 15), 2);
  EXPECT_EQ(At<std::uint8_t>(b, parsed.offset + 20 + 15), 15);
  EXPECT_EQ(At<std::uint8_t>(b, parsed.offset + 40 + 15), 1);

  // Closing without a single point still has to give a full header. The bounds keep their inverted
  // starting values, min above max, so they mean nothing while the count is 0.
  DataSaver empty;
  const auto none = qel::test::TempDir() / "none.las";
  ASSERT_TRUE(empty.MakeFile(qel::test::Wide(none)));
  ASSERT_TRUE(empty.CloseFile());
  const ParsedLas e = Parse(qel::test::ReadFile(none));
  EXPECT_EQ(e.count, 0u);
  EXPECT_EQ(e.min[0], DBL_MAX);
  EXPECT_EQ(e.max[2], -DBL_MAX);

  DataSaver beyond;
  beyond.lasProperties.versionMinor = 5;
  // An unsupported minor version is refused when the file is made, before any point is offered.
  EXPECT_FALSE(beyond.MakeFile(qel::test::Wide(qel::test::TempDir() / "v15.las")));
}

TEST(LasWriter, EveryAttributeOfTheRichestFormatsReadsBack) {
  // The values are chosen to survive storage exactly, so the comparison below needs no tolerance:
  // the floats are binary fractions and the 64-bit offset is below 2 to the 53rd. Class 17 and
  // returns 3 and 4 also fit the narrower bits of format 5, so one table serves both formats.
  const struct {
    const wchar_t* name;
    qel::DataType type;
    double value;
  } attributes[] = {
      {L"intensity", qel::DataType::Uint16, 65000},
      {L"return_number", qel::DataType::Uint8, 3},
      {L"number_of_returns", qel::DataType::Uint8, 4},
      {L"scan_direction", qel::DataType::Uint8, 1},
      {L"edge_of_flight_line", qel::DataType::Uint8, 1},
      {L"classification", qel::DataType::Uint8, 17},
      {L"user_data", qel::DataType::Uint8, 200},
      {L"synthetic", qel::DataType::Uint8, 1},
      {L"keyPoint", qel::DataType::Uint8, 0},
      {L"with_held", qel::DataType::Uint8, 1},
      {L"point_source_id", qel::DataType::Uint16, 4321},
      {L"GPSTime", qel::DataType::Double, 123456.789},
      {L"scan_angle", qel::DataType::Int16, -2500},
      {L"overlap", qel::DataType::Uint8, 1},
      {L"scanner_channel", qel::DataType::Uint8, 2},
      {L"NIR", qel::DataType::Uint16, 999},
      {L"wave_packet_descriptor_index", qel::DataType::Uint8, 9},
      {L"byte_offset_to_waveform_data", qel::DataType::Uint64, 123456789012.0},
      {L"waveform_packet_size_in_bytes", qel::DataType::Uint32, 4096},
      {L"return_point_waveform_location", qel::DataType::Float, 1.5},
      {L"X(t)", qel::DataType::Float, 0.25},
      {L"Y(t)", qel::DataType::Float, -0.5},
      {L"Z(t)", qel::DataType::Float, 2.0},
  };
  qel::UserStruct fields;
  for (const auto& a : attributes) fields.AppendField(qel::AddField(a.name, a.type));
  ASSERT_TRUE(fields.Build());
  // Fields were appended in table order, so the same index serves both. The record is filled once
  // and used for both versions.
  for (int i = 0; i < fields.count; ++i)
    fields.SetValue(attributes[i].value, i, fields.currentRecord.Data(), false);
  const qel::UserStructRecordRef ref{&fields, fields.currentRecord.Data()};
  for (const std::uint8_t minor : {3, 4}) {
    DataSaver saver;
    saver.userStruct = fields;
    saver.fieldsRef = &ref;
    saver.lasProperties.versionMinor = minor;
    const auto path = qel::test::TempDir() / ("rich" + std::to_string(minor) + ".las");
    ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
    // The point itself is left at its defaults, since the attributes under test come from the
    // record.
    ASSERT_TRUE(saver.SaveNextPoint(ColoredPoint{}));
    ASSERT_TRUE(saver.CloseFile());
    EXPECT_EQ(Parse(qel::test::ReadFile(path)).format, minor == 3 ? 5 : 10);
    DataLoader loader;
    const auto read = ReadAll(loader, path);
    ASSERT_EQ(read.points.size(), 1u);
    for (const auto& a : attributes) {
      // The loader's structure need not have the table's order or all its names, so each attribute
      // is looked up. A negative index means that the file has no such field, which is accepted
      // for 1.3 alone; in 1.4 each one must be found.
      const int i = loader.userStruct.FindField(a.name);
      // Format 5 has no extended attributes; its classification and returns are the legacy ones.
      if (i < 0) {
        EXPECT_EQ(minor, 3) << std::wstring(a.name).size();
        continue;
      }
      EXPECT_EQ(read.fields[0][static_cast<std::size_t>(i)], a.value) << int(minor) << " field " << i;
    }
  }
}

TEST(LasWriter, PointFormatChoice) {
  std::int32_t fields[38];
  // Marks the named attributes as present with 0 and resets the others to -1 first, so that no
  // case inherits attributes from the one before.
  auto with = [&](std::initializer_list<const wchar_t*> names) {
    std::fill_n(fields, 38, -1);
    for (const wchar_t* n : names) fields[qel::PointAttributeIndex(n)] = 0;
  };
  const double scale[3] = {0, 0, 0}, offset[3] = {0, 0, 0};
  // Colour is included from 1.2 on even when no attribute is named. In 1.4 scan_angle leads to the
  // extended formats, where NIR gives 8, wave packets give 9 and both give 10; GPSTime alone stays
  // with 3.
  const struct {
    std::uint8_t minor;
    std::initializer_list<const wchar_t*> names;
    std::uint8_t format;
  } cases[] = {{0, {L"GPSTime"}, 1},
               {0, {}, 0},
               {2, {}, 2},
               {3, {L"waveform_packet_size_in_bytes"}, 5},
               {4, {L"scan_angle", L"NIR"}, 8},
               {4, {L"scan_angle", L"NIR", L"waveform_packet_size_in_bytes"}, 10},
               {4, {L"scan_angle", L"waveform_packet_size_in_bytes"}, 9},
               {4, {L"GPSTime"}, 3}};
  for (const auto& c : cases) {
    LasHeader h(c.minor, scale, offset);
    with(c.names);
    h.ChoosePointFormat(fields);
    EXPECT_EQ(h.pointDataRecordFormat, c.format) << int(c.minor);
    EXPECT_EQ(h.pointDataRecordLength, LasRecordLength(c.format));
    // The scale was passed as 0, which the header replaces with 0.01.
    EXPECT_EQ(h.scale[0], 0.01);
    EXPECT_EQ(h.offsetToPointData, LasHeaderSizeFor(c.minor) + 2u);
  }
}

/// Every line that an outside LAS reader prints for a file: the field names, then one line per point.
std::vector<std::vector<std::string>> OutsideReader(const std::string& command,
                                                    const std::filesystem::path& path) {
  // Failure is reported as an empty result, which the caller's check on the number of lines then
  // catches, since a good result has at least the line of names.
  std::vector<std::vector<std::string>> lines;
  FILE* pipe = popen((command + " '" + path.string() + "'").c_str(), "r");
  if (!pipe) return lines;
  std::string text;
  char buffer[4096];
  // The output is read to its end before pclose, which waits for the command; a command still
  // writing into a full pipe would otherwise not finish normally.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
  // A non-zero exit status discards whatever was printed, so partial output is not taken for a
  // complete file.
  if (pclose(pipe) != 0) return {};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    lines.emplace_back();
    for (std::string word; words >> word;) lines.back().push_back(word);
  }
  return lines;
}

// QEL_LAS_READER names a command that prints "X Y Z ..." and then every point of the file given to it, for
// instance a Node.js script over the npm package copc.
TEST(LasWriter, AnOutsideReaderSeesTheSamePointsInEveryVersion) {
  const char* command = std::getenv("QEL_LAS_READER");
  if (!command || !*command) GTEST_SKIP() << "no outside LAS reader (QEL_LAS_READER)";
  for (std::uint8_t minor = 0; minor <= 4; ++minor) {
    const LasProperties properties = SurveyProperties(minor);
    const Written w = WriteSurvey(properties, 200);
    // The outside reader is compared with what this library reads back, not with the original
    // points. Both start from the same stored integers, so the tolerance can be 1e-6 and not half
    // a step of 0.001.
    const auto read = ReadAll(w.path);
    const auto lines = OutsideReader(command, w.path);
    ASSERT_EQ(lines.size(), read.points.size() + 1) << int(minor);
    const auto& names = lines[0];
    // A missing name gives names.size(), one past the last column. Z is asserted to exist, while
    // Red may be absent and is tested before use.
    auto column = [&](const std::string& name) {
      return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    };
    const std::size_t x = column("X"), y = column("Y"), z = column("Z"), red = column("Red");
    ASSERT_LT(z, names.size());
    for (std::size_t i = 0; i < read.points.size(); ++i) {
      auto value = [&](std::size_t c) {
        // If the text is not a number, from_chars leaves this NaN in place, and a comparison with
        // NaN fails, so a bad word cannot pass as a value.
        double v = NAN;
        const std::string& t = lines[i + 1].at(c);
        std::from_chars(t.data(), t.data() + t.size(), v);
        return v;
      };
      EXPECT_NEAR(value(x), read.points[i].x, 1e-6) << int(minor);
      EXPECT_NEAR(value(y), read.points[i].y, 1e-6) << int(minor);
      EXPECT_NEAR(value(z), read.points[i].z, 1e-6) << int(minor);
      if (minor >= 2 && red < names.size()) {
        EXPECT_EQ(value(red), read.points[i].red) << int(minor);
      }
    }
  }
}

}  // namespace
}  // namespace qpcd
