// Delimited text point files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <clocale>
#include <cstring>
#include <limits>
#include <locale>
#include <random>

#include "pointfile_support.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/formats/txt/dataloader_txt.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "qelpcllib/service/dataloaderssavers/formats/txt/textnumbers.h"

namespace qpcd {
namespace {

using test::ReadAll;
using test::WriteFile;

// One text column; a bare {L"X"} is read as a Double.
struct Column {
  const wchar_t* name;
  qel::DataType type = qel::DataType::Double;
};

// The order of the list is the order of the columns in a line.
qel::UserStruct Columns(std::initializer_list<Column> columns) {
  qel::UserStruct list;
  for (const Column& c : columns) list.AppendField(qel::AddField(c.name, c.type));
  list.Build();
  return list;
}

/// Reads `text` with these columns and settings.
test::ReadResult ReadText(const std::string& text, const qel::UserStruct& columns, std::uint64_t mask = 7,
                          TxtReaderSettings settings = {}) {
  // The counter gives each call a file name of its own, so a test that reads several texts does
  // not write over an earlier one.
  static int n = 0;
  DataLoader loader;
  loader.textColumns = columns;
  loader.txtReaderSettings = settings;
  return ReadAll(loader, WriteFile("t" + std::to_string(n++) + ".txt", text), mask);
}

// The seed is fixed, so a failing text comes up again on the next run. Values are compared by
// their bytes because == would let -0.0 pass for 0.0 and hide a lost sign.
TEST(TextNumbers, RealsAreBitForBitWhatTheStandardConversionGives) {
  std::mt19937_64 random(7);
  // A point position at or beyond the number of digits leaves the text without a point, and
  // position 0 gives forms such as ".5". Up to 19 digits are more than a double can hold exactly,
  // so rounding is tested as well.
  std::uniform_int_distribution<int> digits(1, 19), point(0, 20), sign(0, 2);
  for (int i = 0; i < 200000; ++i) {
    std::string text = sign(random) == 0 ? "-" : "";
    const int n = digits(random), dot = point(random);
    for (int k = 0; k < n; ++k) {
      if (k == dot) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    if (i % 7 == 0) text += "e-" + std::to_string(random() % 30);
    // The added ",9" checks that parsing stops at the delimiter and does not run on into the next
    // field.
    const std::string field = text + ",9";
    const ParsedNumber<double> ours = ParseReal(field, 0);
    double expected = 0;
    // The minus is left out of the standard conversion and put back by negating, which also turns
    // a zero into -0.0. The end is still measured from the start of the field, so it counts the
    // sign.
    const char* first = field.data() + (text[0] == '-' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, field.data() + field.size(), expected);
    if (text[0] == '-') expected = -expected;
    ASSERT_TRUE(ours.found) << text;
    ASSERT_EQ(ours.end, static_cast<std::size_t>(end - field.data())) << text;
    ASSERT_EQ(std::memcmp(&ours.value, &expected, sizeof expected), 0) << text;
  }
  // A point without a digit is no number.
  EXPECT_FALSE(ParseReal(".", 0).found);
  // A leading blank and a plus sign are passed over, though std::from_chars accepts neither.
  EXPECT_EQ(ParseReal(" +2.5", 0).value, 2.5);
  // A value below the 64-bit range is held at the smallest integer instead of wrapping round.
  EXPECT_EQ(ParseInteger("-99999999999999999999", 0).value, std::numeric_limits<std::int64_t>::min());
  // An integer ends at the decimal point, so the end is 2 and ".7" is left for the caller.
  EXPECT_EQ(ParseInteger("12.7", 0).end, 2u);
}

// Column X fills y and column Y fills x, so the first number, 10.5, is expected in y. Other tests
// here rely on this swap. Without a colour column the point is given red 128.
TEST(TextFiles, ColumnsXAndYCarryTheOtherAxis) {
  const auto read = ReadText("10.5,20.25,3\n", Columns({{L"X"}, {L"Y"}, {L"Z"}}));
  ASSERT_EQ(read.points.size(), 1u);
  EXPECT_EQ(read.points[0].x, 20.25);
  EXPECT_EQ(read.points[0].y, 10.5);
  EXPECT_EQ(read.points[0].z, 3.0);
  EXPECT_EQ(read.points[0].red, 128);
}

// A line may stop before its last column: "1,2,3" is accepted under five columns. Zeros are
// accepted when the line is complete, as in "0,0,0,0,0", but "0,0" gives no point. The expected x
// and y stand in point order, so a line beginning "1,2" expects x 2 and y 1.
TEST(TextFiles, AwkwardLinesGiveTheSameCoordinatesUnderEveryMask) {
  const qel::UserStruct columns =
      Columns({{L"X"}, {L"Y"}, {L"Z"}, {L"R", qel::DataType::Uint8}, {L"intensity", qel::DataType::Uint16}});
  const struct {
    const char* line;
    bool accepted;
    double x, y, z;
  } cases[] = {
      {"1,2,3,4,5", true, 2, 1, 3},     {"1.5m,2,3", true, 2, 1.5, 3},  // a unit after a number
      {"1 ,2 ,3", true, 2, 1, 3},                                       // a blank before the delimiter
      {"1,2,3,255.0,7", true, 2, 1, 3},                                 // a real in an integer column
      {"+1,-2,3e2", true, -2, 1, 300},                                  // signs and exponents
      {"1;2;3", true, 0, 0, 0},  // another delimiter: one character skipped only
      {"  4,5,6\r", true, 5, 4, 6},     {"# comment", false, 0, 0, 0},  // no number in any coordinate column
      {"x,y,z,r,i", false, 0, 0, 0},                                    // a header line
      {"0,0", false, 0, 0, 0},                                          // cut short with all coordinates 0
      {"0,0,0,0,0", true, 0, 0, 0},     {"", false, 0, 0, 0},
  };
  // The masks share bit 0 and differ in bits 1 and 2. Which lines are accepted, and their
  // coordinates, must not depend on the other bits, so a change to how one mask is read has to
  // keep the others in step.
  for (const std::uint64_t mask : {1u, 5u, 7u}) {
    for (const auto& c : cases) {
      const auto read = ReadText(std::string(c.line) + "\n", columns, mask);
      ASSERT_TRUE(read.opened);
      ASSERT_EQ(read.points.size(), c.accepted ? 1u : 0u) << c.line << " mask " << mask;
      // For "1;2;3" only the acceptance is checked; the zeros in its row are never compared.
      if (!c.accepted || std::string(c.line) == "1;2;3") continue;
      EXPECT_EQ(read.points[0].x, c.x) << c.line;
      EXPECT_EQ(read.points[0].y, c.y) << c.line;
      EXPECT_EQ(read.points[0].z, c.z) << c.line;
    }
  }
}

// "Zz" and " z" are no keywords, so they become fields with the values 4 and 5. If either were
// taken for z, it would overwrite the 3.
TEST(TextFiles, KeywordsMatchWholeAndCaseSensitively) {
  const auto read = ReadText("1,2,3,4,5\n", Columns({{L"x"}, {L"y"}, {L"z"}, {L"Zz"}, {L" z"}}));
  ASSERT_EQ(read.points.size(), 1u);
  EXPECT_EQ(read.points[0].z, 3.0);
  EXPECT_EQ(read.fields[0], (std::vector<double>{4.0, 5.0}));
}

TEST(TextFiles, ColoursFieldsAndShortLines) {
  const qel::UserStruct columns = Columns({{L"X"},
                                           {L"Y"},
                                           {L"Z"},
                                           {L"R", qel::DataType::Uint8},
                                           {L"G", qel::DataType::Uint8},
                                           {L"B", qel::DataType::Uint8},
                                           {L"intensity", qel::DataType::Uint16},
                                           {L"big", qel::DataType::Int64}});
  // A colour above 255 is scaled down by 256: 300 gives 1 and 65535 gives 255, while 200 stays as
  // it is. The intensity 70000 is held at the Uint16 limit of 65535, and 9000000000 needs the full
  // Int64. The second line ends after its coordinates, so its colour falls back to 128.
  const auto read = ReadText("1,2,3,200,300,65535,70000,9000000000\n1,2,3\n", columns);
  ASSERT_EQ(read.points.size(), 2u);
  EXPECT_EQ(read.points[0].red, 200);
  EXPECT_EQ(read.points[0].green, 1);
  EXPECT_EQ(read.points[0].blue, 255);
  EXPECT_EQ(read.fields[0], (std::vector<double>{65535.0, 9000000000.0}));
  EXPECT_EQ(read.points[1].red, 128);
  EXPECT_EQ(read.fields[1], (std::vector<double>{0.0, 0.0}));  // not the previous point's
}

TEST(TextFiles, SkipColumnsHeaderLinesAndMinimumLength) {
  TxtReaderSettings settings;
  // The empty second line counts as a header line too. Both data lines then give a point, since a
  // SKIP column may be empty or hold text that is no number.
  settings.headerLines = 2;
  const auto skip = ReadText("names\n\n1,,2\n1,abc,2\n", Columns({{L"X"}, {L"SKIP"}, {L"Y"}}), 7, settings);
  ASSERT_EQ(skip.points.size(), 2u);
  EXPECT_EQ(skip.points[0].x, 2.0);
  EXPECT_EQ(skip.points[1].y, 1.0);

  settings = {};
  // "1,2,3" has 5 characters and is dropped, while the CR of the second text brings its line to 6,
  // which just meets the minimum. The LF is not counted.
  settings.minimumLineLength = 6;
  EXPECT_EQ(ReadText("1,2,3\n", Columns({{L"X"}, {L"Y"}, {L"Z"}}), 7, settings).points.size(), 0u);
  EXPECT_EQ(ReadText("1,2,3\r\n", Columns({{L"X"}, {L"Y"}, {L"Z"}}), 7, settings).points.size(), 1u);

  // The settings are cleared between the parts; a minimum length or header count left over would
  // change which lines are read.
  settings = {};
  // With this delimiter a run of blanks separates once: the two blanks after the 1 do not make an
  // empty column, so 2 is still the second value.
  settings.delimiter = 1;
  const auto spaces = ReadText("1  2 3\n", Columns({{L"X"}, {L"Y"}, {L"Z"}}), 7, settings);
  ASSERT_EQ(spaces.points.size(), 1u);
  EXPECT_EQ(spaces.points[0].x, 2.0);
  EXPECT_EQ(spaces.points[0].z, 3.0);
}

// The mark is no part of the first number, which must still be read as 1. The last line gives its
// point although no line end follows it.
TEST(TextFiles, ByteOrderMarkOverlongLineAndEmptyColumnList) {
  const auto bom = ReadText(
      "\xEF\xBB\xBF"
      "1,2,3\n4,5,6",
      Columns({{L"X"}, {L"Y"}, {L"Z"}}));
  ASSERT_EQ(bom.points.size(), 2u);
  EXPECT_EQ(bom.points[0].y, 1.0);
  EXPECT_EQ(bom.points[1].z, 6.0);

  // This line of more than 1,100,000 characters gives no point at all. Its tail must not be taken
  // for a line of its own, or "5,3" at its end could become a point; reading goes on at "7,8,9".
  const std::string overlong = "1," + std::string(1100000, '5') + ",3\n7,8,9\n";
  const auto read = ReadText(overlong, Columns({{L"X"}, {L"Y"}, {L"Z"}}));
  ASSERT_TRUE(read.ended);
  ASSERT_EQ(read.points.size(), 1u);
  EXPECT_EQ(read.points[0].z, 9.0);

  // With no columns there is nothing to read or write, so both the loader and the saver refuse to
  // open.
  EXPECT_FALSE(ReadText("1,2,3\n", qel::UserStruct{}).opened);
  DataSaver saver;
  EXPECT_FALSE(saver.MakeFile(qel::test::Wide(qel::test::TempDir() / "nocolumns.txt")));
}

// Lines end at LF, at CR LF and at a CR that no LF follows (old Mac text), also where a CR LF is split
// between two reads of the buffer; the CR counts in a line's length in both forms.
TEST(TextFiles, ACrAloneEndsALineAsCrLfDoes) {
  const qel::UserStruct xyz = Columns({{L"X"}, {L"Y"}, {L"Z"}});
  // The four lines end in the four possible ways: a lone CR, CR LF, LF, and a CR as the last byte
  // of the file. Their z values are 3, 6, 9 and 12.
  const auto mixed = ReadText("1,2,3\r4,5,6\r\n7,8,9\n10,11,12\r", xyz);
  ASSERT_EQ(mixed.points.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(mixed.points[i].z, 3.0 * (i + 1)) << i;

  TxtReaderSettings settings;
  settings.minimumLineLength = 6;
  // Each line has 5 characters and its CR, which together meet the minimum of 6.
  EXPECT_EQ(ReadText("1,2,3\r1,2,3\r", xyz, 7, settings).points.size(), 2u);
  settings.headerLines = 1;
  const auto header = ReadText("x,y,z\r1,2,3\r", xyz, 7, settings);
  ASSERT_EQ(header.points.size(), 1u);
  EXPECT_EQ(header.points[0].z, 3.0);

  // The first read of the buffer ends on the CR of the second header line's CR LF: ended twice, it would
  // turn the third header line into a point.
  const std::string second = "h" + std::string(ChunkedLineReader::kMaxLine - 4, ' ');
  // The 3 bytes of "x" with its CR LF, the "h" and kMaxLine - 4 blanks make kMaxLine bytes, so the
  // CR is byte kMaxLine + 1 and its LF comes with the next read. Counted rightly, the headers end
  // with "7,8,9" and the points have z 3 and 6.
  settings = {};
  settings.headerLines = 3;
  const auto split = ReadText("x\r\n" + second + "\r\n7,8,9\r\n1,2,3\r\n4,5,6\r", xyz, 7, settings);
  ASSERT_EQ(split.points.size(), 2u);
  EXPECT_EQ(split.points[0].z, 3.0);
}

/// Takes every free file descriptor but `spare` while it lives.
class DescriptorsUsedUp {
 public:
  // The old limit is stored first so that the destructor can put it back. Only the soft limit is
  // lowered, to 1024 at most, which keeps the loop below short; the hard limit stays, so the soft
  // one can be raised again.
  explicit DescriptorsUsedUp(int spare) {
    getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 1024);
    setrlimit(RLIMIT_NOFILE, &low);
    // The loop ends when open fails for want of a descriptor. Only then are the spare ones closed,
    // so exactly that many are free, or fewer if fewer were held.
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    for (int i = 0; i < spare && !held_.empty(); ++i) {
      close(held_.back());
      held_.pop_back();
    }
  }
  ~DescriptorsUsedUp() {
    for (int fd : held_) close(fd);
    setrlimit(RLIMIT_NOFILE, &old_);
  }
  // A copy would close the same descriptors a second time, by when they may belong to other files.
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

 private:
  rlimit old_{};
  std::vector<int> held_;
};

TEST(TextFiles, PointCountEstimate) {
  DataLoader loader;
  loader.textColumns = Columns({{L"X"}, {L"Y"}, {L"Z"}});
  const std::string first = "123456789012345678";  // 18 characters
  // The file has 18 + 1 + 981 = 1000 bytes but only two lines, so 51 is an estimate and no count
  // of lines. An empty file must give 0.
  ASSERT_TRUE(loader.OpenFile(
      qel::test::Wide(WriteFile("count.txt", first + "\n" + std::string(1000 - 19, '1'))), 1));
  EXPECT_EQ(loader.GetPointCount(), 51u);
  loader.CloseFile();
  ASSERT_TRUE(loader.OpenFile(qel::test::Wide(WriteFile("empty.txt", "")), 1));
  EXPECT_EQ(loader.GetPointCount(), 0u);
  loader.CloseFile();

  // With no file descriptor left beyond the reader's own, the file cannot be opened a second time by its
  // name; the estimate must neither lose the first point nor give 0.
  const std::filesystem::path three = WriteFile("three.txt", "1,2,3\n4,5,6\n7,8,9\n");
  test::ReadResult read;
  std::uint64_t estimate = 0;
  {
    // One descriptor is left for the reader. The file is written before this block because writing
    // needs a descriptor too, and the checks wait until the block has ended and the descriptors
    // are free again.
    const DescriptorsUsedUp spareOne(1);
    read.opened = loader.OpenFile(qel::test::Wide(three), 7);
    estimate = loader.GetPointCount();
    ColoredPoint p;
    while (read.opened && !loader.IsEof())
      if (loader.LoadNextPoint(p)) read.points.push_back(p);
    loader.CloseFile();
  }
  ASSERT_TRUE(read.opened);
  EXPECT_EQ(estimate, 3u);
  ASSERT_EQ(read.points.size(), 3u);
  // The first line puts 1 into y. Finding it here shows that asking for the estimate did not move
  // the reading position.
  EXPECT_EQ(read.points[0].y, 1.0);
}

TEST(TextFiles, AFileThatFailsToOpenLeavesTheLoaderClosed) {
  DataLoader loader;
  loader.textColumns = Columns({{L"X"}, {L"Y"}, {L"Z"}});
  // The first file is left open on purpose, so that the next call meets a loader that still has a
  // reader.
  ASSERT_TRUE(loader.OpenFile(qel::test::Wide(WriteFile("first.txt", "1,2,3\n4,5,6\n")), 7));
  // The reader of the first file goes with the second's: nothing stays open to count, read or close.
  EXPECT_FALSE(loader.OpenFile(qel::test::Wide(qel::test::TempDir() / "missing.txt"), 7));
  EXPECT_FALSE(loader.IsOpen());
  EXPECT_EQ(loader.GetPointCount(), 0u);
  EXPECT_FALSE(loader.CloseFile());
}

/// The decimal separator of many hosts' locales.
struct CommaDecimal : std::numpunct<char> {
  // The other members keep the defaults of std::numpunct, so only the decimal sign changes.
  char do_decimal_point() const override { return ','; }
};

TEST(TextFiles, WriterRoundTripUnderADecimalCommaLocale) {
  // Numbers must not follow the host's locale.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale may overwrite the string it returned. The
  // destructor restores both locales even when an ASSERT leaves the test early; otherwise later
  // tests would run with a decimal comma.
  struct Restore {
    std::string c;
    std::locale cpp;
    ~Restore() {
      std::setlocale(LC_ALL, c.c_str());
      std::locale::global(cpp);
    }
  } restore{previous ? previous : "C", std::locale()};
  // setlocale returns null for a locale the host lacks. If neither is installed, the C locale
  // stays as it was and only the C++ locale below brings the comma.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) std::setlocale(LC_ALL, "fr_FR.UTF-8");
  // The locale takes ownership of the facet and deletes it with its last copy.
  std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));

  qel::UserStruct fields;
  fields.AppendField(qel::AddField(L"intensity", qel::DataType::Uint16));
  fields.AppendField(qel::AddField(L"GPSTime", qel::DataType::Double));
  ASSERT_TRUE(fields.Build());
  // The saver takes field values through this reference to the record of `fields`, so the SetValue
  // calls below reach it although it holds its own copy of the structure. `fields` must outlive
  // the saving.
  const qel::UserStructRecordRef ref{&fields, fields.currentRecord.Data()};
  DataSaver saver;
  saver.userStruct = fields;
  saver.fieldsRef = &ref;
  saver.textColumns = Columns({{L"X"},
                               {L"Y"},
                               {L"Z"},
                               {L"R", qel::DataType::Uint8},
                               {L"SKIP"},
                               {L"intensity", qel::DataType::Uint16},
                               {L"GPSTime"},
                               {L"missing"}});
  // The writer gives the column names and then an empty line to reach two header lines; the loader
  // below takes the same settings and skips both.
  saver.txtReaderSettings.headerLines = 2;
  const auto path = qel::test::TempDir() / "out.csv";
  ASSERT_TRUE(saver.MakeFile(qel::test::Wide(path)));
  ColoredPoint p;
  p.x = 500000.125;
  p.y = -12.5;
  p.z = 4000000.0000004;
  p.SetColor(7, 8, 9);
  fields.SetValue(70000, 0, fields.currentRecord.Data(), false);
  fields.SetValue(1.5, 1, fields.currentRecord.Data(), false);
  ASSERT_TRUE(saver.SaveNextPoint(p));
  ASSERT_TRUE(saver.CloseFile());
  // Column X writes y, so -12.5 comes first. SKIP and the unknown "missing" stay empty but keep
  // their delimiters, which holds the later columns in place. 70000 was limited to 65535 when it
  // was set.
  EXPECT_EQ(qel::test::ReadFile(path),
            "X,Y,Z,R,SKIP,intensity,GPSTime,missing\r\n\r\n"
            "-12.500000,500000.125000,4000000.000000,7,,65535,1.500000,\r\n");

  DataLoader loader;
  loader.textColumns = saver.textColumns;
  loader.txtReaderSettings = saver.txtReaderSettings;
  const auto read = ReadAll(loader, path);
  ASSERT_EQ(read.points.size(), 1u);
  // Six decimals are written, so z loses its last 0.0000004 and is compared with a tolerance.
  EXPECT_NEAR(read.points[0].x, p.x, 1e-6);
  EXPECT_NEAR(read.points[0].y, p.y, 1e-6);
  EXPECT_NEAR(read.points[0].z, p.z, 1e-6);
  EXPECT_EQ(read.points[0].red, 7);
  // SKIP makes no field, while the empty "missing" column makes one with the value 0.
  EXPECT_EQ(read.fields[0], (std::vector<double>{65535.0, 1.5, 0.0}));
}

}  // namespace
}  // namespace qpcd
