// Damaged point files: every file cut at each length, and with each byte flipped, ends or is refused
// without a hang, and never gives more points than its records can hold.
#include <gtest/gtest.h>

#include "pointfile_support.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"

namespace qpcd {
namespace {

using test::ReadAll;

bool Identity(double*) { return true; }

struct Sample {
  std::string extension;
  std::string bytes;
  std::size_t maxPoints;  ///< What any damaged form of it may give at most.
};

/// The positions of a sample that are damaged: all of a small file; of a large one the first 1,024 bytes,
/// the last 512 and every 61st between, which keeps the run short and still crosses every part.
std::vector<std::size_t> Positions(std::size_t size) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < size; ++i)
    if (size <= 2048 || i < 1024 || i + 512 >= size || i % 61 == 0) at.push_back(i);
  return at;
}

/// A sound file of each writable format, written by the system, with three points and two fields.
std::string Written(const std::string& extension, LasProperties las = {}) {
  qel::UserStruct fields;
  fields.AppendField(qel::AddField(L"intensity", qel::DataType::Uint16));
  fields.AppendField(qel::AddField(L"GPSTime", qel::DataType::Double));
  fields.Build();
  const qel::UserStructRecordRef ref{&fields, fields.currentRecord.Data()};
  DataSaver saver;
  saver.userStruct = fields;
  saver.fieldsRef = &ref;
  saver.lasProperties = las;
  for (const wchar_t* name : {L"X", L"Y", L"Z", L"R", L"intensity"})
    saver.textColumns.AppendField(qel::AddField(name, qel::DataType::Double));
  saver.textColumns.Build();
  const auto path = qel::test::TempDir() / ("sound" + extension);
  EXPECT_TRUE(saver.MakeFile(qel::test::Wide(path)));
  for (int i = 0; i < 3; ++i) {
    ColoredPoint p;
    p.x = 500000.5 + i;
    p.y = 4000000.25 - i;
    p.z = 10.0 + i;
    p.flags = 0xC0;
    fields.SetValue(100 * i, 0, fields.currentRecord.Data(), false);
    EXPECT_TRUE(saver.SaveNextPoint(p));
  }
  EXPECT_TRUE(saver.CloseFile());
  return qel::test::ReadFile(path);
}

std::vector<Sample> Samples() {
  LasProperties v13;
  v13.versionMinor = 3;
  std::vector<Sample> samples = {
      {".poi", Written(".poi"), 3},
      {".dat", Written(".dat"), 3},
      {".qpoi", Written(".qpoi"), 3},
      {".las", Written(".las"), 3},
      {".las", Written(".las", v13), 3},
      {".txt", Written(".txt"), 3},
      {".dbr", std::string(3 * 56, '\x01'), 3},
      {".xml",
       "<LandXML version=\"1.2\"><CgPoints><CgPoint>1 2 3</CgPoint><CgPoint>4 5 "
       "6</CgPoint></CgPoints><Surfaces><Surface>"
       "<Definition><Pnts><P>7 8 9</P></Pnts></Definition></Surface></Surfaces></LandXML>",
       3},
      {".xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Dataset "
       "xmlns:gml=\"http://www.opengis.net/gml/3.2\"><DEM><coverage><gml:boundedBy><gml:Envelope>"
       "<gml:lowerCorner>35 139</gml:lowerCorner><gml:upperCorner>36 140</gml:upperCorner></gml:Envelope>"
       "</gml:boundedBy><gml:gridDomain><gml:Grid><gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low>"
       "<gml:high>1 1</gml:high></gml:GridEnvelope></gml:limits></gml:Grid></gml:gridDomain><gml:rangeSet>"
       "<gml:DataBlock><gml:tupleList>\r\n\xE5\x9C\xB0\xE8\xA1\xA8\xE9\x9D\xA2,1."
       "5\r\n\xE5\x9C\xB0\xE8\xA1\xA8"
       "\xE9\x9D\xA2,2.5\r\n</gml:tupleList></gml:DataBlock></gml:rangeSet><gml:coverageFunction>"
       "<gml:GridFunction><gml:startPoint>0 0</gml:startPoint></gml:GridFunction></gml:coverageFunction>"
       "</coverage></DEM></Dataset>\n",
       1000},
  };
  return samples;
}

DataLoader& Configured(DataLoader& loader) {
  loader.activePointQualifier = kAllActivePoints;
  loader.llToXyFunction = Identity;
  for (const wchar_t* name : {L"X", L"Y", L"Z", L"R", L"intensity"})
    loader.textColumns.AppendField(qel::AddField(name, qel::DataType::Double));
  loader.textColumns.Build();
  return loader;
}

void ExpectEndsOrRefused(const std::string& extension, const std::string& bytes, std::size_t maxPoints,
                         const std::string& what) {
  const auto path = test::WriteFile("damaged" + extension, bytes);
  DataLoader loader;
  const auto read = ReadAll(Configured(loader), path, 7, 100000);
  if (!read.opened) return;
  EXPECT_TRUE(read.ended) << extension << " " << what;
  EXPECT_LE(read.points.size(), maxPoints) << extension << " " << what;
}

TEST(DamagedPointFiles, EveryCutEndsOrIsRefused) {
  for (const Sample& s : Samples()) {
    ASSERT_TRUE(
        ReadAll(Configured(*std::make_unique<DataLoader>()), test::WriteFile("whole" + s.extension, s.bytes))
            .opened)
        << s.extension;
    for (std::size_t cut : Positions(s.bytes.size()))
      ExpectEndsOrRefused(s.extension, s.bytes.substr(0, cut), s.maxPoints, "cut at " + std::to_string(cut));
  }
}

TEST(DamagedPointFiles, EveryFlippedByteEndsOrIsRefused) {
  for (const Sample& s : Samples()) {
    for (std::size_t at : Positions(s.bytes.size())) {
      for (const unsigned char mask : {0xFF, 0x80, 0x01}) {
        std::string bytes = s.bytes;
        bytes[at] = static_cast<char>(bytes[at] ^ mask);
        // A flipped size or count may make any record format announce more; the file still bounds them.
        ExpectEndsOrRefused(s.extension, bytes, std::max<std::size_t>(s.maxPoints, bytes.size() / 20),
                            "flip at " + std::to_string(at));
      }
    }
  }
}

}  // namespace
}  // namespace qpcd
