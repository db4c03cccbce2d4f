// Elevation-model grids and LandXML point files.
#include <gtest/gtest.h>

#include <cmath>

#include "pointfile_support.h"
#include "qelpcllib/service/dataloaderssavers/formats/xml/xmldocument.h"

namespace qpcd {
namespace {

using test::ReadAll;
using test::WriteFile;

// Stands in for a map projection with results that are easy to check: latitude 35.1 becomes x 3510
// and longitude 139 becomes y 13900. Returning true reports that the conversion worked.
bool TimesHundred(double* latLon) {
  latLon[0] *= 100.0;
  latLon[1] *= 100.0;
  return true;
}

// The words that stand before the comma of a tuple, as the bytes of one encoding. They must be
// used with the matching encoding name in the XML header.
struct GsiNames {
  std::string ground, other, water;
};
const GsiNames kUtf8{"\xE5\x9C\xB0\xE8\xA1\xA8\xE9\x9D\xA2", "\xE3\x81\x9D\xE3\x81\xAE\xE4\xBB\x96",
                     "\xE5\x86\x85\xE6\xB0\xB4\xE9\x9D\xA2"};
const GsiNames kShiftJis{"\x92\x6E\x95\x5C\x96\xCA", "\x82\xBB\x82\xCC\x91\xBC", "\x93\xE0\x90\x85\x96\xCA"};

/// A grid of 3 columns and 2 rows over 35.0..35.1 N, 139.0..139.15 E.
std::string Gsi(const std::string& encoding, const GsiNames& n, const std::string& eol,
                const std::string& start, const std::string& high = "2 1") {
  // The upper index is inclusive, so "0 0" to "2 1" gives 3 columns and 2 rows, and the six tuples
  // fill them row by row. The list begins with a line end, which must not count as a cell.
  const std::string tuples = eol + n.ground + ",10.5" + eol + n.other + ",-9999." + eol + "unknown,5" + eol +
                             n.water + ",3.25" + eol + " " + n.ground + ",1" + eol + n.other + ",7" + eol;
  return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + eol +
         "<Dataset xmlns=\"http://fgd\" xmlns:gml=\"http://www.opengis.net/gml/3.2\">" + eol +
         "<DEM><coverage>" + eol +
         "<gml:boundedBy><gml:Envelope><gml:lowerCorner>35.0 139.0</gml:lowerCorner>"
         "<gml:upperCorner>35.1 139.15</gml:upperCorner></gml:Envelope></gml:boundedBy>" +
         eol + "<gml:gridDomain><gml:Grid><gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low><gml:high>" +
         high + "</gml:high></gml:GridEnvelope></gml:limits></gml:Grid></gml:gridDomain>" + eol +
         "<gml:rangeSet><gml:DataBlock><gml:tupleList>" + tuples +
         "</gml:tupleList></gml:DataBlock></gml:rangeSet>" + eol +
         "<gml:coverageFunction><gml:GridFunction><gml:startPoint>" + start +
         "</gml:startPoint></gml:GridFunction></gml:coverageFunction>" + eol + "</coverage></DEM></Dataset>" +
         eol;
}

// The conversion is set before opening because a grid is refused without one.
test::ReadResult ReadGsi(const std::string& text) {
  static int n = 0;
  DataLoader loader;
  loader.llToXyFunction = TimesHundred;
  return ReadAll(loader, WriteFile("dem" + std::to_string(n++) + ".xml", text));
}

TEST(GsiFiles, BothEncodingsAndLineEndsGiveTheCellsNorthWestCorners) {
  const struct {
    std::string text;
  } variants[] = {{"\xEF\xBB\xBF" + Gsi("UTF-8", kUtf8, "\r\n", "0 0")},
                  {Gsi("UTF-8", kUtf8, "\n", "0 0")},
                  {Gsi("Shift_JIS", kShiftJis, "\r\n", "0 0")},
                  {Gsi("Shift_JIS", kShiftJis, "\n", "0 0")}};
  for (const auto& v : variants) {
    const auto read = ReadGsi(v.text);
    ASSERT_TRUE(read.opened);
    ASSERT_TRUE(read.ended);
    // Cells 0 (ground), 3 (water) and 5 (other); the no-data, unknown and blank-prefixed tuples still count.
    ASSERT_EQ(read.points.size(), 3u);
    // Cell 0 lies in the north-west, so it takes the upper latitude 35.1 and the lower longitude
    // 139.0.
    EXPECT_DOUBLE_EQ(read.points[0].x, 3510.0);
    EXPECT_DOUBLE_EQ(read.points[0].y, 13900.0);
    EXPECT_EQ(read.points[0].z, 10.5);
    // Cell 3 is column 0 of row 1: one of two rows down from 35.1 is 35.05, so x is 3505.
    EXPECT_DOUBLE_EQ(read.points[1].x, (35.1 - 0.5 * 0.1) * 100.0);
    EXPECT_DOUBLE_EQ(read.points[1].y, 13900.0);
    EXPECT_EQ(read.points[1].z, 3.25);
    // Cell 5 is column 2 of row 1: two of three columns east of 139.0 is 139.1, so y is 13910. If
    // the tuples without a point were not counted, this cell would move west.
    EXPECT_DOUBLE_EQ(read.points[2].y, (139.0 + 2.0 / 3.0 * 0.15) * 100.0);
    EXPECT_EQ(read.points[2].z, 7.0);
    EXPECT_EQ(read.points[2].red, 128);
  }
}

// With start "1 0" the first tuple goes to column 1, at longitude 139.0 + 0.15 / 3 = 139.05.
TEST(GsiFiles, StartPointShiftsTheFirstCell) {
  const auto read = ReadGsi(Gsi("UTF-8", kUtf8, "\r\n", "1 0"));
  ASSERT_EQ(read.points.size(), 3u);  // cell 6 lies beyond the grid of 6 cells but still reads
  EXPECT_DOUBLE_EQ(read.points[0].y, (139.0 + 1.0 / 3.0 * 0.15) * 100.0);
}

// A damaged tuple list of many lines without a comma: each such line is a cell without a point, and the
// points after them still read. (Each such line used to search the rest of the list for the next comma.)
TEST(GsiFiles, LinesWithoutACommaAreCellsWithoutPoints) {
  std::string text = Gsi("UTF-8", kUtf8, "\r\n", "0 0");
  std::string damaged;
  for (int i = 0; i < 20000; ++i) damaged += "x\r\n";
  // 15 is the length of "<gml:tupleList>", so the damaged lines go in at the very start of the
  // list. They push the good tuples far beyond the 6 cells of the grid, and only the count and the
  // first height are compared.
  text.insert(text.find("<gml:tupleList>") + 15, damaged);
  const auto read = ReadGsi(text);
  ASSERT_TRUE(read.opened);
  EXPECT_TRUE(read.ended);
  ASSERT_EQ(read.points.size(), 3u);
  EXPECT_EQ(read.points[0].z, 10.5);
}

TEST(GsiFiles, RefusedFiles) {
  // The encoding name is matched with its case: "utf-8" is refused where "UTF-8" is read.
  EXPECT_FALSE(ReadGsi(Gsi("utf-8", kUtf8, "\r\n", "0 0")).opened);
  // From 0 to -1 inclusive there are -1 - 0 + 1 = 0 columns.
  EXPECT_FALSE(ReadGsi(Gsi("UTF-8", kUtf8, "\r\n", "0 0", "-1 1")).opened);  // no columns
  std::string noDem = Gsi("UTF-8", kUtf8, "\r\n", "0 0");
  // Both tags are renamed, so the XML stays well formed and the refusal can only come from the
  // absent DEM element.
  noDem.replace(noDem.find("<DEM>"), 5, "<DEX>");
  noDem.replace(noDem.find("</DEM>"), 6, "</DEX>");
  EXPECT_FALSE(ReadGsi(noDem).opened);
  // The same text opens in the tests above; here only the conversion function is not set.
  DataLoader withoutConversion;
  EXPECT_FALSE(
      ReadAll(withoutConversion, WriteFile("noconv.xml", Gsi("UTF-8", kUtf8, "\r\n", "0 0"))).opened);
}

TEST(LandXmlFiles, NestedListsOtherElementsAndRepeatedSurfaces) {
  const std::string text = R"(<?xml version="1.0"?>
<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2">
 <CgPoints>
  <CgPoint name="1">1 2 3</CgPoint>
  <Feature code="x"><Property label="a" value="b"/></Feature>
  <CgPoint>4 5</CgPoint>
  <CgPoints><CgPoint>7 8 9</CgPoint></CgPoints>
  <CgPoint>bad</CgPoint>
 </CgPoints>
 <Surfaces>
  <Surface name="repeat"><Definition><Pnts><P id="1">7 8 9</P></Pnts></Definition></Surface>
  <Surface name="own"><Definition surfType="TIN"><Pnts><P id="1">10 11 12</P><P id="2">13 14 15</P></Pnts><Faces/></Definition></Surface>
  <Surface name="empty"/>
 </Surfaces>
</LandXML>
)";
  DataLoader loader;
  const auto path = WriteFile("land.xml", text);
  ASSERT_TRUE(loader.OpenFile(qel::test::Wide(path), 7));
  // The count is of elements, before their text is read: four CgPoint and three P. Reading gives
  // only 5 points, because "bad" holds no number and 7 8 9, which stands both in the nested list
  // and in a surface, is given once.
  EXPECT_EQ(loader.GetPointCount(), 7u);
  loader.CloseFile();
  const auto read = ReadAll(path);
  ASSERT_TRUE(read.ended);
  std::vector<std::vector<double>> xyz;
  for (const auto& p : read.points) xyz.push_back({p.x, p.y, p.z});
  // The order is part of the check: the surface's own points come first and the outer CgPoints
  // last. "4 5" has no height and gets z 0.
  EXPECT_EQ(xyz,
            (std::vector<std::vector<double>>{{10, 11, 12}, {13, 14, 15}, {7, 8, 9}, {1, 2, 3}, {4, 5, 0}}));
}

TEST(LandXmlFiles, RefusedFiles) {
  EXPECT_FALSE(ReadAll(WriteFile("nopoints.xml", "<LandXML><CgPoints/></LandXML>")).opened);
  // The CgPoint list is closed while its CgPoint is still open, so the whole file is refused and
  // the readable 1 2 3 is not given.
  EXPECT_FALSE(ReadAll(WriteFile("broken.xml", "<LandXML><CgPoints><CgPoint>1 2 3</CgPoints>")).opened);
  EXPECT_FALSE(ReadAll(WriteFile("other.xml", "<?xml version=\"1.0\"?>\n<Other/>")).opened);
  std::string deep = "<LandXML>";
  // A parser that calls itself for each element would need 100,000 nested calls here; the file
  // must be refused without using up the stack.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  EXPECT_FALSE(ReadAll(WriteFile("deep.xml", deep)).opened);
}

TEST(XmlNesting, DepthPassesOverMarkupThatOpensNoElement) {
  // 300 characters of plain text, which must add nothing to the depth.
  const std::string deep = std::string(300, 'x');
  std::string nested;
  for (int i = 0; i < 300; ++i) nested += "<a>";
  const struct {
    std::string text;
    int depth;
  } cases[] = {
      {"", 0},
      {"<a><b/></a>", 1},
      {"<?xml version=\"1.0\"?><!DOCTYPE a><a><b></b><c><d/></c></a>", 2},
      {"<a><!-- <b><c> --><b></b></a>", 2},
      {"<a><![CDATA[<b><c>]]></a>", 1},
      {"<a x=\"<b>\" y='/>'><c/></a>", 1},
      {"<a><!-- <b>", 1},  // an open comment runs to the end
      {"<a><", 2},
      {std::string("<a>\0<b><c>", 10), 1},  // the parser ends at a NUL, and so does the count
      {nested, 300},
      {"<a>" + deep + "</a><b><c></c></b>", 2},
  };
  // The depth is the deepest point reached, not a sum: <a> followed by <b><c> gives 2. An element
  // that closes itself adds no level, but a lone "<" at the end counts as one. The text with the
  // NUL is built with its length, 3 + 1 + 3 + 3 = 10, as it would otherwise end at the NUL. The
  // message is cut because the nested text has 900 characters.
  for (const auto& c : cases) EXPECT_EQ(XmlNestingDepth(c.text), c.depth) << c.text.substr(0, 40);
}

TEST(LandXmlFiles, SampleFilesGiveTheirFigures) {
  for (const char* name : {"M3_Rockbed_survey.mm.xml", "Y10_Highest.xml", "Lightning_columns.xy.xml",
                           "Y10_RS-CL.tg.xml", "subdivision.xml", "S2.xml"}) {
    const std::string relative = std::string("xml/") + name;
    const auto path = qel::test::SharedFile("data/" + relative);
    QEL_REQUIRE_SHARED(path);
    const auto figures = test::ExpectedFigures(relative);
    ASSERT_TRUE(figures) << name;
    const auto read = ReadAll(path);
    // A count of 0, which is also the value when the entry names no count, means that the file
    // must be refused.
    if (figures->count == 0) {
      EXPECT_FALSE(read.opened) << name;
      continue;
    }
    ASSERT_TRUE(read.opened) << name;
    ASSERT_TRUE(read.ended) << name;
    EXPECT_EQ(read.points.size(), figures->count) << name;
    // Starting from the infinities lets the first point set both bounds on every axis.
    double min[3] = {INFINITY, INFINITY, INFINITY}, max[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& p : read.points) {
      const double v[3] = {p.x, p.y, p.z};
      for (int i = 0; i < 3; ++i) min[i] = std::min(min[i], v[i]), max[i] = std::max(max[i], v[i]);
    }
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(min[i], figures->min[i], 1e-6) << name;
      EXPECT_NEAR(max[i], figures->max[i], 1e-6) << name;
    }
  }
}

}  // namespace
}  // namespace qpcd
