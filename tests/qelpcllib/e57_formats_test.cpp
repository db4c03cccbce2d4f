// E57 point files through the loader and saver front ends: the sample files, a hand-built file of every
// coordinate kind, and files written here read back by this reader and by an outside one.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

#include "e57/file.h"
#include "maker_support.h"
#include "pointfile_support.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"

namespace qpcd {
namespace {

using e57::Element;
using e57::ElementType;
using test::ReadAll;

std::filesystem::path Temp(const std::string& name) { return qel::test::TempDir() / name; }

// ---- sample files ----

struct Sample {
  const char* file;
  // Tells only whether the file opens; how many points it then gives comes from expected.json.
  bool opens;
};

constexpr Sample kSamples[] = {
    {"pumpAVisualReferenceImage.e57", true},
    {"bunnyDouble.e57", true},
    {"bunnyInt19.e57", true},
    {"ColouredCubeFloat.e57", true},
    {"ColourRepresentation.e57", true},
    {"read_error.e57", true},
    {"tiny_spherical.e57", true},
    {"cartesian_invalid_state_single.e57", true},
    {"integer_intensity.e57", true},
    {"no_ext_namespace.e57", true},
    {"testWithNormals.e57", true},
    {"translationWithoutRotation.e57", true},
    {"A_B_different_dims.e57", true},
    {"three_scans_posed.e57", true},
    // A file without any scan holds no point cloud at all: it is refused.
    {"empty.e57", false},
    {"ZeroPoints.e57", true},
    // Malformed scans without records, which are never looked at: they read as empty.
    {"ZeroPointsInvalid.e57", true},
    {"InvalidCVHeader.e57", true},
    {"corrupt_crc.e57", false},
    {"invalid.e57", false},
};

TEST(E57Reader, SampleFilesGiveTheExpectedCountsAndBounds) {
  QEL_REQUIRE_SHARED(qel::test::SharedFile("data/expected.json"));
  for (const Sample& sample : kSamples) {
    const std::string relative = std::string("e57/") + sample.file;
    const auto result = ReadAll(qel::test::SharedFile("data/" + relative));
    ASSERT_EQ(result.opened, sample.opens) << sample.file;
    if (!sample.opens) continue;
    EXPECT_TRUE(result.ended) << sample.file;
    EXPECT_FALSE(result.readError) << sample.file;
    const auto figures = test::ExpectedFigures(relative);
    // A file that has no figures, or figures marked invalid, is expected to open and give no
    // points.
    const std::uint64_t expected = figures && figures->valid ? figures->count : 0;
    ASSERT_EQ(result.points.size(), expected) << sample.file;
    // Beyond this line figures is known to hold a value, which the bounds below rely on.
    if (expected == 0) continue;
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const ColoredPoint& p : result.points) {
      const double xyz[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) low[k] = std::min(low[k], xyz[k]), high[k] = std::max(high[k], xyz[k]);
    }
    for (int k = 0; k < 3; ++k) {
      // Grows with the size of the coordinates but is at least 1e-9: an upper bound of 4000000
      // allows 0.004.
      const double tolerance = 1e-9 * std::max(1.0, std::abs(figures->max[k]));
      EXPECT_NEAR(low[k], figures->min[k], tolerance) << sample.file << " axis " << k;
      EXPECT_NEAR(high[k], figures->max[k], tolerance) << sample.file << " axis " << k;
    }
  }
}

TEST(E57Reader, SampleFieldsAndColours) {
  const auto posed = qel::test::SharedFile("data/e57/three_scans_posed.e57");
  QEL_REQUIRE_SHARED(posed);
  DataLoader loader;
  const auto result = ReadAll(loader, posed);
  ASSERT_EQ(result.points.size(), 2777u);
  // Fields by first occurrence, then the scan number; the state is a field too.
  ASSERT_EQ(loader.userStruct.count, 4);
  EXPECT_EQ(loader.userStruct.headers[0].Name(), L"intensity");
  EXPECT_EQ(loader.userStruct.headers[1].Name(), L"cartesianInvalidState");
  EXPECT_EQ(loader.userStruct.headers[2].Name(), L"sphericalInvalidState");
  EXPECT_EQ(loader.userStruct.headers[3].Name(), L"scan_number");
  // Points arrive scan by scan, so the first one belongs to scan 0 and the last one to scan 2.
  // fields[i] and points[i] describe the same record, which the lookup below uses to get from a
  // field value to its point.
  EXPECT_EQ(result.fields.front()[3], 0.0);
  EXPECT_EQ(result.fields.back()[3], 2.0);
  // The first point of the posed third scan, spherical.
  const auto third =
      std::find_if(result.fields.begin(), result.fields.end(), [](const auto& f) { return f[3] == 2.0; });
  const ColoredPoint& p = result.points[static_cast<std::size_t>(third - result.fields.begin())];
  EXPECT_NEAR(p.x, 103.1444086, 1e-6);
  EXPECT_NEAR(p.y, 201.398917, 1e-6);
  EXPECT_NEAR(p.z, 13.7473402, 1e-6);

  // Colours of 0 to 65535 are spread onto bytes, not clamped to white.
  const auto colours = ReadAll(qel::test::SharedFile("data/e57/ColourRepresentation.e57"));
  double sum = 0;
  for (const ColoredPoint& q : colours.points) sum += q.red;
  // 3264000 * 255 / 65535 is about 12700.4. The tolerance of 76.5 leaves room for 153 values each
  // rounded by up to half a step.
  EXPECT_NEAR(sum, 3264000.0 * 255 / 65535, 153 * 0.5);
  // "las:pointSourceId" loses its prefix.
  DataLoader prefixed;
  ReadAll(prefixed, qel::test::SharedFile("data/e57/ColourRepresentation.e57"));
  EXPECT_GE(prefixed.userStruct.FindField(L"pointSourceId"), 0);
}

// The block-file maker opens an input several times; posed scans with skipped records must give the same
// points each time.
TEST(E57Reader, TheMakerBuildsABlockFileOfTheScans) {
  const auto posed = qel::test::SharedFile("data/e57/three_scans_posed.e57");
  QEL_REQUIRE_SHARED(posed);
  test::MakeRun run;
  run.inputs = {qel::test::Wide(posed)};
  run.output = qel::test::Wide(test::Folder("maker") / "posed.qpcd");
  ASSERT_EQ(run.Execute(), MakerResult::Made);
  // Both sides become plain tuples and are sorted before the comparison, because a block file need
  // not keep the order of the scans. Positions and colours must then match exactly, and duplicates
  // must occur equally often.
  std::vector<std::tuple<double, double, double, int, int, int>> input, made;
  for (const ColoredPoint& p : ReadAll(posed).points)
    input.emplace_back(p.x, p.y, p.z, p.red, p.green, p.blue);
  for (const test::PointKey& k : test::ReadBack(run.output))
    made.emplace_back(std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), std::get<4>(k),
                      std::get<5>(k));
  std::sort(input.begin(), input.end());
  ASSERT_EQ(input.size(), 2777u);
  EXPECT_TRUE(input == made) << made.size();
}

// ---- a hand-built file: a posed spherical scan, an empty one, a scaled one with 16-bit colours ----

struct ScanSpec {
  // The columns in values follow the order of the prototype's fields. They must be equally long,
  // as WriteScans takes the number of records from the first; no columns at all means a scan
  // without records.
  Element prototype = Element::MakeStructure("prototype");
  std::vector<std::vector<double>> values;  ///< Per field.
  std::vector<Element> extras;              ///< Further children of the scan.
};

// Writes the records of the scans first and the document last, because the document holds the file
// offset of each scan's records, and that offset is taken only once their section is finished.
void WriteScans(const std::filesystem::path& path, const std::vector<ScanSpec>& scans) {
  e57::FileWriter writer(path);
  e57::Document document;
  document.prefixes = {{"ext", "urn:test"}};
  document.root = Element::MakeStructure("e57Root");
  Element& data3D = document.root.Add(Element::MakeVector("data3D", true));
  for (const ScanSpec& spec : scans) {
    Element& scan = data3D.Add(Element::MakeStructure("vectorChild"));
    const auto fields = e57::PrototypeFields(spec.prototype);
    const std::size_t count = spec.values.empty() ? 0 : spec.values[0].size();
    Element points;
    points.type = ElementType::CompressedVector;
    points.name = "points";
    if (count > 0) {
      auto out = writer.StartPoints(fields);
      // The columns point into these vectors and into the spec, so both must stay alive and
      // unchanged until Write returns. Each pointer is taken after its vector is filled, since
      // push_back may move the data.
      std::vector<std::vector<std::int64_t>> integers(fields.size());
      std::vector<e57::ConstColumn> columns(fields.size());
      for (std::size_t f = 0; f < fields.size(); ++f) {
        // A scaled integer takes the other branch: its column holds real values such as
        // 500000.125, and turning them into raw integers is left to the writer.
        if (fields[f].type == ElementType::Integer) {
          for (double v : spec.values[f]) integers[f].push_back(static_cast<std::int64_t>(v));
          columns[f].integers = integers[f].data();
        } else {
          columns[f].reals = spec.values[f].data();
        }
      }
      out->Write(columns, count);
      out->Finish();
      points.fileOffset = out->FileOffset();
    }
    points.count = count;
    points.Add(spec.prototype);
    points.Add(Element::MakeVector("codecs", true));
    scan.Add(std::move(points));
    for (const Element& extra : spec.extras) scan.Add(extra);
  }
  writer.Finish(document);
}

// The limits are raw integers, and a real value is raw * scale + offset. Limits of -1000000 and
// 1000000 with scale 0.001 and offset 500000 thus cover 499000 to 501000. The minimum doubles as
// the element's own value, so that it lies within the limits.
Element Scaled(const char* name, std::int64_t minimum, std::int64_t maximum, double scale, double offset) {
  Element e = Element::MakeInteger(name, minimum, minimum, maximum);
  e.type = ElementType::ScaledInteger;
  e.scale = scale;
  e.offset = offset;
  return e;
}

// The quaternion is given with w first and acts before the translation. w = 0 with z = 1 is half a
// turn about z, which takes (x, y, z) to (-x, -y, z).
Element Pose(double w, double x, double y, double z, double tx, double ty, double tz) {
  Element pose = Element::MakeStructure("pose");
  Element& rotation = pose.Add(Element::MakeStructure("rotation"));
  rotation.Add(Element::MakeFloat("w", w));
  rotation.Add(Element::MakeFloat("x", x));
  rotation.Add(Element::MakeFloat("y", y));
  rotation.Add(Element::MakeFloat("z", z));
  Element& translation = pose.Add(Element::MakeStructure("translation"));
  translation.Add(Element::MakeFloat("x", tx));
  translation.Add(Element::MakeFloat("y", ty));
  translation.Add(Element::MakeFloat("z", tz));
  return pose;
}

TEST(E57Reader, HandBuiltScansGiveTheAnalyticPoints) {
  std::vector<ScanSpec> scans(3);
  // Half a turn about z, then 10 along x.
  for (const char* name : {"sphericalRange", "sphericalAzimuth", "sphericalElevation"})
    scans[0].prototype.Add(Element::MakeFloat(name, 0));
  scans[0].prototype.Add(Element::MakeFloat("intensity", 0, true));
  scans[0].prototype.Add(Element::MakeInteger("sphericalInvalidState", 0, 0, 2));
  // Range 2 at azimuth pi/2 is (0, 2, 0), turned to (0, -2, 0) and moved to (10, -2, 0). Range 1
  // at elevation pi/2 is (0, 0, 1), which the turn leaves alone, so it ends at (10, 0, 1). State 1
  // still gives a point; state 2 does not.
  scans[0].values = {
      {2, 1, 5}, {std::numbers::pi / 2, 0, 0}, {0, std::numbers::pi / 2, 0}, {0.5, 0.25, 1}, {0, 1, 2}};
  scans[0].extras = {Pose(0, 0, 0, 1, 10, 0, 0)};

  // Left without values: this scan gives no points but still uses up a number, so the points of
  // the next one carry scan_number 2.
  for (const char* name : {"cartesianX", "cartesianY", "cartesianZ"})
    scans[1].prototype.Add(Element::MakeFloat(name, 0));

  scans[2].prototype.Add(Scaled("cartesianX", -1000000, 1000000, 0.001, 500000.0));
  scans[2].prototype.Add(Scaled("cartesianY", -1000000, 1000000, 0.001, 4000000.0));
  scans[2].prototype.Add(Scaled("cartesianZ", -100000, 100000, 0.001, 0.0));
  for (const char* name : {"colorRed", "colorGreen", "colorBlue"})
    scans[2].prototype.Add(Element::MakeInteger(name, 0, 0, 65535));
  scans[2].prototype.Add(Element::MakeInteger("intensity", 0, 0, 4095));
  scans[2].prototype.Add(Element::MakeInteger("ext:classification", 0, 0, 31));
  // As raw integers of the scaled fields these are 125 and -500 for x, 250 and 1000 for y, and
  // 12500 and -3000 for z, all within the limits above.
  scans[2].values = {{500000.125, 499999.5},
                     {4000000.25, 4000001.0},
                     {12.5, -3.0},
                     {65535, 0},
                     {32768, 256},
                     {0, 65535},
                     {4095, 7},
                     {7, 31}};
  WriteScans(Temp("hand.e57"), scans);

  DataLoader loader;
  const auto result = ReadAll(loader, Temp("hand.e57"));
  ASSERT_TRUE(result.opened);
  ASSERT_TRUE(result.ended);
  EXPECT_FALSE(result.readError);
  ASSERT_EQ(result.points.size(), 4u);  // the third spherical record has state 2
  // The first scan has no colours, and its points come out grey with 128 in each channel. In the
  // last scan 16-bit colours are scaled by 255 / 65535: 32768 gives 127.502, rounded to 128, and
  // 256 gives 0.996, rounded to 1.
  const struct {
    double x, y, z;
    std::uint8_t r, g, b;
  } expected[] = {{10, -2, 0, 128, 128, 128},
                  {10, 0, 1, 128, 128, 128},
                  {500000.125, 4000000.25, 12.5, 255, 128, 0},
                  {499999.5, 4000001.0, -3.0, 0, 1, 255}};
  for (std::size_t i = 0; i < 4; ++i) {
    const ColoredPoint& p = result.points[i];
    EXPECT_NEAR(p.x, expected[i].x, 1e-9) << i;
    EXPECT_NEAR(p.y, expected[i].y, 1e-9) << i;
    EXPECT_NEAR(p.z, expected[i].z, 1e-9) << i;
    EXPECT_EQ(p.red, expected[i].r) << i;
    EXPECT_EQ(p.green, expected[i].g) << i;
    EXPECT_EQ(p.blue, expected[i].b) << i;
  }
  // Paired by name per scan: intensity is floating in one scan, so Double; classification is missing in
  // the first scan and reads 0 there.
  const qel::UserStruct& fields = loader.userStruct;
  ASSERT_EQ(fields.count, 4);
  EXPECT_EQ(fields.headers[0].Name(), L"intensity");
  EXPECT_EQ(fields.headers[0].dataType, static_cast<std::uint32_t>(qel::DataType::Double));
  EXPECT_EQ(fields.headers[1].Name(), L"sphericalInvalidState");
  EXPECT_EQ(fields.headers[2].Name(), L"classification");
  EXPECT_EQ(fields.headers[2].dataType, static_cast<std::uint32_t>(qel::DataType::Int64));
  EXPECT_EQ(fields.headers[3].Name(), L"scan_number");
  // The values follow the headers: intensity, state, classification, scan number. The record with
  // state 1 keeps that state as a field value, and the last scan, which has no state field, reads
  // 0 for it.
  EXPECT_EQ(result.fields[0], (std::vector<double>{0.5, 0, 0, 0}));
  EXPECT_EQ(result.fields[1], (std::vector<double>{0.25, 1, 0, 0}));
  EXPECT_EQ(result.fields[3], (std::vector<double>{7, 0, 31, 2}));
  DataLoader counter;
  ASSERT_TRUE(counter.OpenFile(qel::test::Wide(Temp("hand.e57")), 7));
  EXPECT_EQ(counter.GetPointCount(), 5u);  // records, the skipped one too
}

TEST(E57Reader, ScansThatCannotBeReadEndTheReadingAsAnError) {
  // A second scan with only two Cartesian coordinates: the first scan's points, then an error.
  std::vector<ScanSpec> scans(2);
  for (const char* name : {"cartesianX", "cartesianY", "cartesianZ"})
    scans[0].prototype.Add(Element::MakeFloat(name, 0));
  scans[0].values = {{1}, {2}, {3}};
  for (const char* name : {"cartesianX", "cartesianY"}) scans[1].prototype.Add(Element::MakeFloat(name, 0));
  scans[1].values = {{1}, {2}};
  WriteScans(Temp("partial.e57"), scans);
  // The second scan does not keep the file from opening, since the first one can be read. The
  // error comes up when the reading reaches it: ended and readError are then both true, so ended
  // alone does not mean that everything was read.
  const auto partial = ReadAll(Temp("partial.e57"));
  ASSERT_TRUE(partial.opened);
  EXPECT_EQ(partial.points.size(), 1u);
  EXPECT_TRUE(partial.ended);
  EXPECT_TRUE(partial.readError);

  // A prototype that is one leaf, not a structure, has no coordinates: the first scan fails the open.
  std::vector<ScanSpec> leaf(1);
  leaf[0].prototype = Element::MakeFloat("prototype", 0);
  leaf[0].values = {{1, 2}};
  WriteScans(Temp("leaf.e57"), leaf);
  EXPECT_FALSE(ReadAll(Temp("leaf.e57")).opened);

  // A file without data3D does not open.
  e57::FileWriter writer(Temp("nodata.e57"));
  writer.Finish({Element::MakeStructure("e57Root"), {}});
  EXPECT_FALSE(ReadAll(Temp("nodata.e57")).opened);
}

// ---- writing ----

struct Written {
  // Here values goes by point and then by field, values[i][f], unlike ScanSpec, which goes by
  // field first. It may be empty, and Write then fills in 0 for every field.
  qel::UserStruct fields;
  std::vector<ColoredPoint> points;
  std::vector<std::vector<double>> values;
};

// Writes the points with these fields through the saver front end; false when a step fails.
bool Write(const std::filesystem::path& path, const Written& input, bool withFields = true) {
  DataSaver saver;
  saver.userStruct = input.fields;
  // The saver gets the field layout from userStruct but the values through ref, which points at
  // the buffer of this copy. The copy must therefore stay alive while points are saved and must
  // not be rebuilt once ref is made.
  qel::UserStruct record = input.fields;
  qel::UserStructRecordRef ref{&record, record.currentRecord.Data()};
  if (withFields) saver.fieldsRef = &ref;
  if (!saver.MakeFile(qel::test::Wide(path))) return false;
  for (std::size_t i = 0; i < input.points.size(); ++i) {
    // The same buffer is overwritten for each point, so it has to be complete before SaveNextPoint
    // is called.
    for (int f = 0; f < record.count; ++f)
      record.SetValue(input.values.empty() ? 0.0 : input.values[i][static_cast<std::size_t>(f)], f,
                      record.currentRecord.Data(), false);
    if (!saver.SaveNextPoint(input.points[i])) return false;
  }
  // Closing can fail too, so its result counts. After an earlier failure the saver is left to its
  // destructor without this call.
  return saver.CloseFile();
}

// Appends the fields first, then builds the record layout, and sets the ranges last by index, so
// both loops must run in the same order. The ranges matter to the writer: it derives the limits of
// integer fields from them and refuses values outside. An empty list is allowed.
Written Fields(const std::vector<std::tuple<const wchar_t*, qel::DataType, double, double>>& fields) {
  Written w;
  for (const auto& [name, type, low, high] : fields) w.fields.AppendField(qel::AddField(name, type));
  EXPECT_TRUE(w.fields.Build());
  int f = 0;
  for (const auto& [name, type, low, high] : fields)
    w.fields.SetFieldRange({low, high}, f++, qel::AbsoluteRange);
  return w;
}

ColoredPoint Point(double x, double y, double z, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  ColoredPoint p;
  p.x = x, p.y = y, p.z = z;
  p.SetColor(r, g, b);
  return p;
}

TEST(E57Writer, WrittenFieldsReadBackWithNamesAndValues) {
  // The ranges of classification and offset leave out 0, so the limits found in the file further
  // down show how the writer widens a range.
  Written input = Fields({{L"intensity", qel::DataType::Int16, 0, 255},
                          {L"classification", qel::DataType::Uint8, 1, 5},
                          {L"height", qel::DataType::Float, -2, 3},
                          {L"GPSTime", qel::DataType::Double, 1e9, 1e9 + 10},
                          {L"offset", qel::DataType::Int32, -100, -50}});
  input.points = {Point(500000.5, 4000000.25, 12.125, 10, 20, 30), Point(500004, 4000005, 6, 40, 50, 60)};
  input.values = {{255, 5, -1.5, 1e9 + 0.123456, -100}, {0, 1, 3, 1e9 + 10, -50}};
  ASSERT_TRUE(Write(Temp("site A.e57"), input));

  DataLoader loader;
  const auto result = ReadAll(loader, Temp("site A.e57"));
  ASSERT_TRUE(result.opened && result.ended && !result.readError);
  ASSERT_EQ(result.points.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(result.points[i].x, input.points[i].x);
    EXPECT_EQ(result.points[i].z, input.points[i].z);
    EXPECT_TRUE(result.points[i].SameColor(input.points[i]));
    // Exact comparison holds even for the single-precision height, since -1.5 and 3 have exact
    // float values.
    EXPECT_EQ(result.fields[i], input.values[i]);
  }
  ASSERT_EQ(loader.userStruct.count, 5);
  const std::uint32_t types[] = {3, 3, 9, 9, 3};  // Int64 for integers, Double for floats
  for (int f = 0; f < 5; ++f) {
    EXPECT_EQ(loader.userStruct.headers[f].Name(), input.fields.headers[f].Name());
    EXPECT_EQ(loader.userStruct.headers[f].dataType, types[f]);
  }

  // The structure other readers insist on.
  const e57::FileReader file(Temp("site A.e57"));
  const Element& root = file.Root();
  // The order counts as well as the names: data3D and images2D are the last two of the six
  // children.
  ASSERT_EQ(root.children.size(), 6u);
  EXPECT_EQ(root.children[4].name, "data3D");
  EXPECT_EQ(root.children[5].name, "images2D");
  EXPECT_EQ(root.Find("guid")->text, "3F2504E0-4F89-11D3-9A0C-0305E82C3300");
  const Element& scan = root.Find("data3D")->children.at(0);
  EXPECT_EQ(scan.Find("name")->text, "site A");
  EXPECT_EQ(scan.Find("description")->text, "This file is created by Veltrane software");
  ASSERT_NE(scan.Find("guid"), nullptr);
  // The root's guid is the same fixed text in the check above, while the scan's guid is new for
  // each file, so only the latter can tell two files apart.
  EXPECT_NE(scan.Find("guid")->text, root.Find("guid")->text);
  const Element& bounds = *scan.Find("cartesianBounds");
  EXPECT_EQ(bounds.Find("xMinimum")->real, 500000.5);
  EXPECT_EQ(bounds.Find("yMaximum")->real, 4000005.0);
  EXPECT_EQ(bounds.Find("zMinimum")->real, 6.0);
  EXPECT_EQ(bounds.Find("zMaximum")->real, 12.125);
  const Element& prototype = *scan.Find("points")->Find("prototype");
  ASSERT_NE(prototype.Find("intensity"), nullptr);
  const Element* classification = prototype.Find("ext:classification");
  ASSERT_NE(classification, nullptr);
  EXPECT_EQ(classification->minimum, 0);  // widened to hold the 0 of a missing value
  EXPECT_EQ(classification->maximum, 5);
  EXPECT_EQ(prototype.Find("ext:offset")->maximum, 0);
  EXPECT_TRUE(prototype.Find("ext:height")->singlePrecision);
  EXPECT_FALSE(prototype.Find("ext:GPSTime")->singlePrecision);

  // Every file gets a guid of its own for its scan.
  ASSERT_TRUE(Write(Temp("again.e57"), input));
  EXPECT_NE(e57::FileReader(Temp("again.e57")).Root().Find("data3D")->children[0].Find("guid")->text,
            scan.Find("guid")->text);
}

// The fields of a LAS file that fill the whole range of each, written with their measured ranges.
TEST(E57Writer, LasFieldsSurviveTheRoundTrip) {
  const auto las = qel::test::SharedFile("data/las/pdrf8-1.4.las");
  QEL_REQUIRE_SHARED(las);
  DataLoader loader;
  const auto source = ReadAll(loader, las);
  ASSERT_FALSE(source.points.empty());
  Written input;
  input.fields = loader.userStruct;
  input.points = source.points;
  input.values = source.fields;
  ASSERT_TRUE(Write(Temp("from-las.e57"), input));

  DataLoader back;
  const auto result = ReadAll(back, Temp("from-las.e57"));
  ASSERT_EQ(result.points.size(), source.points.size());
  ASSERT_EQ(back.userStruct.count, loader.userStruct.count);
  for (int f = 0; f < loader.userStruct.count; ++f) {
    const std::wstring name = loader.userStruct.headers[f].Name();
    EXPECT_EQ(back.userStruct.headers[f].Name(), name);
    // A Float field is stored in single precision, so the source value is rounded to float before
    // the comparison; fields of other types must come back exactly.
    const bool single =
        loader.userStruct.headers[f].dataType == static_cast<std::uint32_t>(qel::DataType::Float);
    for (std::size_t i = 0; i < result.points.size(); ++i) {
      const double expected = source.fields[i][static_cast<std::size_t>(f)];
      if (single)
        ASSERT_EQ(result.fields[i][static_cast<std::size_t>(f)],
                  static_cast<double>(static_cast<float>(expected)));
      else
        ASSERT_EQ(result.fields[i][static_cast<std::size_t>(f)], expected) << qel::ToNarrow(name) << " " << i;
    }
  }
  for (std::size_t i = 0; i < result.points.size(); ++i) {
    ASSERT_EQ(result.points[i].x, source.points[i].x);
    ASSERT_TRUE(result.points[i].SameColor(source.points[i]));
  }
}

TEST(E57Writer, FailuresAndDegenerateFiles) {
  // A name that is no element name fails the making of the file.
  Written bad = Fields({{L"X(t)", qel::DataType::Double, 0, 1}});
  bad.points = {Point(1, 2, 3, 0, 0, 0)};
  EXPECT_FALSE(Write(Temp("bad.e57"), bad));
  // A value outside its field's limits is refused, not stored as another value.
  Written outside = Fields({{L"intensity", qel::DataType::Int16, 0, 255}});
  outside.points = {Point(1, 2, 3, 0, 0, 0)};
  // 300 would fit an Int16; it is the range of 0 to 255 given above that makes the writer refuse
  // it.
  outside.values = {{300}};
  EXPECT_FALSE(Write(Temp("outside.e57"), outside));
  // Without a fields reference every field is 0.
  Written unreferenced = Fields({{L"intensity", qel::DataType::Int16, 5, 255}});
  unreferenced.points = {Point(1, 2, 3, 0, 0, 0)};
  // 77 never reaches the saver, because the last argument of Write leaves fieldsRef unset. The
  // stored 0 lies below the field's range of 5 to 255 and is accepted only because the writer
  // widens its limits to hold 0.
  unreferenced.values = {{77}};
  ASSERT_TRUE(Write(Temp("unreferenced.e57"), unreferenced, false));
  EXPECT_EQ(ReadAll(Temp("unreferenced.e57")).fields.at(0), (std::vector<double>{0}));
  // A file without points opens and gives none; its bounds stay inverted.
  Written none = Fields({});
  ASSERT_TRUE(Write(Temp("none.e57"), none));
  const auto empty = ReadAll(Temp("none.e57"));
  EXPECT_TRUE(empty.opened && empty.ended && !empty.readError);
  EXPECT_TRUE(empty.points.empty());
  const e57::FileReader file(Temp("none.e57"));
  EXPECT_EQ(file.Root().Find("data3D")->children[0].Find("cartesianBounds")->Find("xMinimum")->real, DBL_MAX);
}

// QEL_E57_READER names a command that prints "x y z r g b" for each point of the file given to it, for
// instance a Node.js script over the npm package web-e57.
std::optional<std::string> OutsideRead(const std::filesystem::path& file) {
  // Gives nothing when the variable is unset or empty or the pipe cannot be opened, and the caller
  // then skips its check. A command that runs but ends with an error fails the test, though what
  // it printed is still returned.
  const char* reader = std::getenv("QEL_E57_READER");
  if (!reader || !*reader) return std::nullopt;
  // The path is quoted for the shell because it may hold spaces. The command is not, so the
  // variable may carry arguments of its own, such as a script name after node.
  const std::string command = std::string(reader) + " '" + file.string() + "'";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  char buffer[65536];
  while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  // Comes after the pipe has been read to its end; closing it earlier could cut off a command that
  // still has lines to print.
  EXPECT_EQ(pclose(pipe), 0) << "the outside reader refused " << file;
  return out;
}

TEST(E57Writer, OutsideReaderReadsFilesLongerThanOneBlock) {
  // A field outside the standard, which the outside reader accepts only under a declared prefix.
  Written input = Fields(
      {{L"intensity", qel::DataType::Uint16, 0, 65535}, {L"classification", qel::DataType::Uint8, 0, 31}});
  // 131073 points: two full runs of 65536 and one point more, so the last run is as short as it
  // can be.
  const std::size_t count = 2 * 65536 + 1;
  // The colours keep only the low 8 bits: point 300 gets red 44, green 1 and blue 2100 % 256 = 52.
  // Neighbours differ, so a point lost or shifted between runs would show up in the comparison
  // below.
  for (std::size_t i = 0; i < count; ++i) {
    input.points.push_back(Point(500000.0 + static_cast<double>(i % 1000) * 0.25,
                                 4000000.0 + static_cast<double>(i / 1000), static_cast<double>(i % 97) * 0.5,
                                 static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                 static_cast<std::uint8_t>(i * 7)));
    input.values.push_back({static_cast<double>(i % 65536), static_cast<double>(i % 32)});
  }
  ASSERT_TRUE(Write(Temp("long.e57"), input));
  const auto back = ReadAll(Temp("long.e57"));
  ASSERT_EQ(back.points.size(), count);
  // The count and the last record are checked here, ahead of the possible skip, so the length is
  // tested even without an outside reader.
  EXPECT_EQ(back.points.back().x, input.points.back().x);
  EXPECT_EQ(back.fields.back(), input.values.back());

  const auto outside = OutsideRead(Temp("long.e57"));
  if (!outside) GTEST_SKIP() << "no outside reader (QEL_E57_READER)";
  std::istringstream lines(*outside);
  std::size_t i = 0;
  // The colours are read as double, since extraction into a byte type would take a single
  // character and not a number.
  double x, y, z, r, g, b;
  while (lines >> x >> y >> z >> r >> g >> b) {
    // Keeps the index inside input.points should the reader print too many lines.
    ASSERT_LT(i, count);
    const ColoredPoint& p = input.points[i++];
    ASSERT_NEAR(x, p.x, 1e-6);
    ASSERT_NEAR(y, p.y, 1e-6);
    ASSERT_NEAR(z, p.z, 1e-6);
    ASSERT_EQ(r, p.red);
    ASSERT_EQ(g, p.green);
    ASSERT_EQ(b, p.blue);
  }
  // The loop also stops at text that is not a number, so only this count shows that every point
  // was printed.
  EXPECT_EQ(i, count);
}

}  // namespace
}  // namespace qpcd
