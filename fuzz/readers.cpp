// Coverage-guided fuzzing of the file readers, one format a run: the input becomes a file of that format,
// which is opened and used the way the libraries use it. Build with clang and -DQEL_FUZZ=ON. The README
// gives the steps of a run: the configure line (optimised, with debug information), the seeds, which
// QEL_FUZZ_MAKE_SEEDS=<folder> makes once, and a loop over every format with its corpus folder, seed and
// sample folders and length limit, the LAS run being
//
//   XDG_DATA_HOME=$PWD/scratch UBSAN_OPTIONS=print_stacktrace=1 QEL_FUZZ_FORMAT=las build/fuzz/bin/qel_fuzz \
//     -max_len=24000000 -max_total_time=600 -rss_limit_mb=2048 -timeout=60 -artifact_prefix=findings/ \
//     corpus/las seeds/las samples/las
//
// The first folder is the corpus: libFuzzer writes the inputs that reach new code there, and the folder
// must exist. Every folder after it is read as seeds of the format being run, so each holds one format:
// the seed maker writes one folder a format (seeds/<format>), and the sample files go into the folder of
// their format (the TIFF samples without their world files, which the TIFF target would read as images;
// it writes a sound world file beside every input itself). The libraries' error log lies under the user's
// data folder and grows without limit (a point file of non-finite coordinates logs a line a point: about 1 GB
// in an hour), so XDG_DATA_HOME points at a scratch folder. The harness works in a temporary folder of its
// own, which it removes when the run ends; a crash leaves it behind for the crashing input.
//
// libFuzzer cuts every input at 1 MiB unless told otherwise, so a seed above that needs -max_len: 4194304
// (4 MiB) covers the generated LandXML surface (3.8 MiB), autzen_trim.las (3.6 MiB), the E57 file
// pumpAVisualReferenceImage.e57 (3.9 MiB) and the generated raster pyramid (1.3 MiB); autzen_tile.las
// (22 MiB) needs -max_len=24000000. The qpcd and LAS targets read every input and make a mesh of a few:
// one in sixteen of the inputs up to 256 KiB, fewer of the larger (chosen by the input's bytes, so a run
// repeats); a mesh of every input held them to a few inputs a second. QEL_FUZZ_MESH_EVERY=1 meshes every
// input all the same, to check given files one by one. One run of a seed takes at most about 3 s in this
// build when it is not meshed; a mesh of autzen_tile.las takes about 26 s (a share of the inputs of its
// size are meshed, one in about 1,400), so -timeout=60 leaves room.
//
// Formats: the point formats by their extension (las, txt, xyz, csv, pts, e57, xml, poi,
// qpoi, dat, dbr), gsi (an elevation-model XML file, read as ".xml"), tif (with a sound world file beside
// it), qpcd (read as points, a few meshed), qtm (a mesh with a sound companion), qpcz (a sound mesh with
// this companion), qctr, qras, qtpl and qwfr. The point readers get what a host hands over: text columns
// and layout (one set each for txt, xyz, csv and pts) and a latitude/longitude conversion; every point
// they deliver must have finite coordinates. Mesh and companion take their sound partner from
// QEL_FUZZ_MESH, a mesh whose companion lies beside it: seeds/made/plane.qtm; without it these two targets
// stop before the first input. QEL_FUZZ_MAKE_SEEDS=<folder>
// writes, through the system's own writers and makers, the seeds that no sample folder has, and ends: a
// point-cloud block file and a mesh with its companion, each of several blocks, with the mesh's contours
// (qctr) and water-flow routes (qwfr); POI, DAT, qpoi and DBR points; a raster pyramid (qras) of a TIFF
// image; a tri-polygon file, text points, both encodings of an elevation model and a LandXML surface of about
// 4 MB; and files whose stated counts are far above their data (E57 scans of constant fields or of one
// record stating a million, mesh and block-file blocks stating millions of points or triangles, an overview
// block whose data starts inside another's, images of 128 x 128 pixels stating 40,000 rows, a LAS file
// stating a billion points). The harness's own file handling never crashes: what it cannot do it reports on
// standard error and passes over the input, so every crash lies in the libraries.

#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "e57/file.h"
#include "qelbigraster/classes/qrasfile.h"
#include "qelbigraster/classes/qrasfilemaker.h"
#include "qellibrary/log/log.h"
#include "qellibrary/raster/tiffimage.h"
#include "qelpcllib/processing/qpcdmaker/qpcdmaker.h"
#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/contours/qctrfile/qctrfile.h"
#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "qelpcllib/service/dataloaderssavers/datasaver/datasaver.h"
#include "qelpcllib/service/dataloaderssavers/keywords.h"
#include "qeltrimesh/processing/contourcalculator/qtrmcontourcalculatortransformed.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/processing/waterflow/wfrrecognizerexecuter.h"
#include "qeltrimesh/service/common/blockdata.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "qeltrimesh/service/waterflow/routefile.h"
#include "qeltripolygon/service/qtplfile/qtplfile.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
  std::string format;
  fs::path folder;
  fs::path soundMesh;      ///< For qtm and qpcz: the sound mesh, its companion beside it.
  bool meshEvery = false;  ///< For qpcd and LAS: mesh every input, not a share of them.
};

const Setup& Configuration() {
  static const Setup setup = [] {
    Setup s;
    const char* format = std::getenv("QEL_FUZZ_FORMAT");
    s.format = format ? format : "las";
    s.folder = fs::temp_directory_path() / ("qel-fuzz-" + s.format + "-" + std::to_string(getpid()));
    std::error_code error;
    fs::create_directories(s.folder, error);
    if (error)
      std::fprintf(stderr, "qel_fuzz: cannot make %s: %s\n", s.folder.c_str(), error.message().c_str());
    if (const char* mesh = std::getenv("QEL_FUZZ_MESH")) s.soundMesh = mesh;
    const char* every = std::getenv("QEL_FUZZ_MESH_EVERY");
    s.meshEvery = every && std::string(every) == "1";
    return s;
  }();
  return setup;
}

/// Writes the input as a file; false, with the reason on standard error, when that fails.
bool Write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (out) return true;
  std::fprintf(stderr, "qel_fuzz: cannot write %s\n", path.c_str());
  return false;
}

/// A host's conversion near 36 N 140 E, in metres; like a real one it passes any number through.
bool LatitudeLongitudeToXy(double* latitudeLongitude) {
  const double latitude = latitudeLongitude[0];
  const double longitude = latitudeLongitude[1];
  latitudeLongitude[0] = (latitude - 36.0) * 111'000.0;
  latitudeLongitude[1] = (longitude - 140.0) * 90'000.0;
  return true;
}

/// The columns and layout a host gives for text input of this extension.
void ConfigureText(const std::string& format, qpcd::DataLoader& loader) {
  struct Column {
    const wchar_t* name;
    qel::DataType type;
  };
  std::vector<Column> columns{
      {L"X", qel::DataType::Double}, {L"Y", qel::DataType::Double}, {L"Z", qel::DataType::Double}};
  qpcd::TxtReaderSettings& settings = loader.txtReaderSettings;
  if (format == "csv") {
    // One title line, then coordinates, a skipped column, colour and two fields.
    settings = {1, 0, 0};
    columns.insert(columns.end(), {{L"SKIP", qel::DataType::Double},
                                   {L"R", qel::DataType::Uint8},
                                   {L"G", qel::DataType::Uint8},
                                   {L"B", qel::DataType::Uint8},
                                   {L"intensity", qel::DataType::Uint16},
                                   {L"gpsTime", qel::DataType::Double}});
  } else if (format == "xyz") {
    settings = {0, 2, 0};
    columns.push_back({L"classification", qel::DataType::Int8});
  } else if (format == "pts") {
    settings = {1, 1, 5};
    columns.insert(columns.begin(), {L"skip", qel::DataType::Double});
    columns.insert(
        columns.end(),
        {{L"r", qel::DataType::Uint8}, {L"g", qel::DataType::Uint8}, {L"b", qel::DataType::Uint8}});
  } else {
    settings = {0, 1, 0};
  }
  for (const Column& column : columns)
    loader.textColumns.AppendField(qel::AddField(column.name, column.type));
  loader.textColumns.Build();
}

void ReadPoints(const fs::path& path, const std::string& format) {
  qpcd::DataLoader loader;
  ConfigureText(format, loader);
  loader.llToXyFunction = LatitudeLongitudeToXy;
  if (!loader.OpenFile(path.wstring(), 7)) return;
  loader.GetPointCount();
  qpcd::ColoredPoint p;
  // A reader that never ends shows as a timeout; the bound only keeps a sound but huge count finite.
  for (int calls = 0; calls < 10'000'000 && !loader.IsEof(); ++calls)
    if (loader.LoadNextPoint(p) && !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)))
      std::abort();  // the loader promises finite coordinates
  loader.CloseFile();
}

void ReadTiff(const fs::path& path) {
  std::ofstream(fs::path(path).replace_extension(".tfw")) << "0.5\n0\n0\n-0.5\n500000\n4000100\n";
  qel::TiffImageHeader image;
  if (!image.LoadFromFile(path.wstring())) return;
  qel::Raster<QRGBA> raster;
  if (image.MakeAndReadRaster(raster) && image.worldFileRead) {
    QRGBA colour;
    image.GetPixelAt(raster, image.centre, colour);
  }
}

/// Whether this input is also meshed: one in sixteen of those up to 256 KiB, fewer of larger ones as their
/// size grows, so that meshing takes a bounded share of the run; chosen by the input's bytes, so that a run
/// repeats.
bool MeshThisOne(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash % (16 * (1 + size / (std::size_t{256} << 10))) == 0;
}

void MeshFrom(const fs::path& input) {
  qpcd::MakerParameters parameters;
  qel::RangeStackCallback progress;
  const std::vector<std::wstring> inputs{input.wstring()};
  qtrm::TriMeshFileMaker maker((input.parent_path() / "out.qtm").wstring(), inputs, parameters, DBL_MAX,
                               progress);
  maker.Execute();
}

void UseMesh(const fs::path& path) {
  qtrm::TriMeshFile file;
  if (!file.Load(path.wstring())) return;
  file.IsDataCorrect();
  const qel::TPoint2d<int> grid = file.Grid();
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      if (!file.IsPresent({x, y})) continue;
      qtrm::TriMeshWithBlock block;
      file.LoadBlock_Parts({x, y}, qtrm::kAllParts, block.data, &block.mesh);
    }
}

void ReadContours(const fs::path& path) {
  qpcd::QctrFile reader;
  if (!reader.Open(path.wstring())) return;
  std::list<int> levels;
  for (int l = 0; l < static_cast<int>(reader.GetLevelValues().GetCount()); ++l) levels.push_back(l);
  const qel::TPoint2d<int> grid = reader.GetGrid();
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) {
      qel::ArrayBuffer<qel::TSegment3d<double>> segments;
      reader.LoadBlock_Segments({x, y}, levels, segments);
    }
}

void ReadRaster(const fs::path& path) {
  qras::QrasFile file;
  if (!file.Load(path.wstring())) return;
  const qras::LevelGrids& grids = file.GetZoomSizes();
  for (int level = 0; level < static_cast<int>(grids.GetCount()); ++level)
    for (int x = 0; x < grids[level].x && x < 64; ++x)
      for (int y = 0; y < grids[level].y && y < 64; ++y) {
        qras::BlockRaster raster;
        file.LoadBlock(level, {x, y}, raster);
      }
}

void ReadTriPolygons(const fs::path& path) {
  qtrp::QtplFile file;
  if (file.Load(path.wstring())) file.LoadData();
}

void ReadRoutes(const fs::path& path) {
  qtrm::QwfrFile file;
  file.Open(path.wstring());
}

/// Copies a file of the harness's own; a signal (the fuzzer's timer) may interrupt the copy, which is
/// retried. False, with the reason on standard error, when it cannot be done: the harness's own file
/// handling never ends a run as a crash that no input explains.
bool CopyFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error != std::errc::interrupted) break;
  }
  if (!error) return true;
  std::fprintf(stderr, "qel_fuzz: cannot copy %s to %s: %s\n", from.c_str(), to.c_str(),
               error.message().c_str());
  return false;
}

/// A copy of the sound mesh and its companion in the work folder, under `title`; empty when it cannot be
/// made.
fs::path CopySoundMesh(const Setup& s, const std::string& title) {
  const fs::path mesh = s.folder / (title + ".qtm");
  if (!CopyFile(s.soundMesh, mesh) ||
      !CopyFile(fs::path(s.soundMesh).replace_extension(".qpcz"), fs::path(mesh).replace_extension(".qpcz")))
    return {};
  return mesh;
}

/// Text points in the layout that ConfigureText gives each extension.
void MakeTextSeeds(const fs::path& folder) {
  std::ofstream(folder / "points.csv") << "x,y,z,id,r,g,b,intensity,time\n"
                                       << "500000.125,4000000.5,12.25,1,255,0,12,4000,1.5e5\n"
                                       << "500001.0,4000001.75,-3,2,65535,128,0,7,2\n";
  std::ofstream(folder / "points.xyz") << "500000.125\t4000000.5\t12.25\t2\n500001\t4000001\t13\t-1\n";
  std::ofstream(folder / "points.pts")
      << "2\n7 500000.125 4000000.5 12.25 10 20 30\n8 500001 4000001 13 1 2 3\n";
}

/// A 3 x 2 elevation model with each surface type, a cell without data and an unknown type, in both
/// encodings that the loader reads.
void MakeElevationModelSeeds(const fs::path& folder) {
  const auto& names = qpcd::GsiSurfaceTypeNamesUtf8;
  const auto& shiftJis = qpcd::GsiSurfaceTypeNamesShiftJis;
  for (const bool utf8 : {true, false}) {
    const auto& type = utf8 ? names : shiftJis;
    std::string tuples = std::string(type[0]) + ",12.50\r\n" + std::string(type[1]) + ",-9999.\r\n" +
                         std::string(type[2]) + ",3.25\r\n" + "x,4\r\n" + std::string(type[0]) + ",7.00\r\n" +
                         std::string(type[1]) + ",8.5\r\n";
    std::ofstream(folder / (utf8 ? "dem-utf8.gsi" : "dem-sjis.gsi"), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"" << (utf8 ? "UTF-8" : "Shift_JIS") << "\"?>\n"
        << "<Dataset xmlns:gml=\"http://www.opengis.net/gml/3.2\"><DEM><coverage>"
        << "<gml:boundedBy><gml:Envelope><gml:lowerCorner>36.0 140.0</gml:lowerCorner>"
        << "<gml:upperCorner>36.01 140.015</gml:upperCorner></gml:Envelope></gml:boundedBy>"
        << "<gml:gridDomain><gml:Grid><gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low>"
        << "<gml:high>2 1</gml:high></gml:GridEnvelope></gml:limits></gml:Grid></gml:gridDomain>"
        << "<gml:rangeSet><gml:DataBlock><gml:tupleList>\r\n"
        << tuples << "</gml:tupleList></gml:DataBlock></gml:rangeSet>"
        << "<gml:coverageFunction><gml:GridFunction><gml:startPoint>0 0</gml:startPoint>"
        << "</gml:GridFunction></gml:coverageFunction></coverage></DEM></Dataset>\n";
  }
}

/// A LandXML surface of about 4 MB: a 205 x 205 grid of points with its triangles, and a few
/// coordinate-geometry points. Large files are where the cost of the parser and of its checks shows.
void MakeLandXmlSeed(const fs::path& path) {
  constexpr int kSide = 205;
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<LandXML xmlns=\"http://www.landxml.org/schema/LandXML-1.2\" version=\"1.2\">\n"
      << "<Units><Metric linearUnit=\"meter\" areaUnit=\"squareMeter\" volumeUnit=\"cubicMeter\"/></Units>\n"
      << "<CgPoints>\n";
  for (int i = 0; i < 3; ++i)
    out << "<CgPoint name=\"" << i + 1 << "\">" << 4000000.5 + i << ' ' << 500000.25 + 2 * i << ' ' << 12.5
        << "</CgPoint>\n";
  out << "</CgPoints>\n<Surfaces>\n<Surface name=\"ground\">\n<Definition surfType=\"TIN\">\n<Pnts>\n";
  out << std::fixed;
  out.precision(3);
  for (int row = 0; row < kSide; ++row)
    for (int column = 0; column < kSide; ++column)
      out << "<P id=\"" << row * kSide + column + 1 << "\">" << 4000000.0 + 0.5 * row << ' '
          << 500000.0 + 0.5 * column << ' ' << 20.0 + 0.01 * row - 0.02 * column + 0.1 * ((row * column) % 7)
          << "</P>\n";
  out << "</Pnts>\n<Faces>\n";
  for (int row = 0; row + 1 < kSide; ++row)
    for (int column = 0; column + 1 < kSide; ++column) {
      const int a = row * kSide + column + 1, b = a + 1, c = a + kSide, d = c + 1;
      out << "<F>" << a << ' ' << b << ' ' << d << "</F>\n<F>" << a << ' ' << d << ' ' << c << "</F>\n";
    }
  out << "</Faces>\n</Definition>\n</Surface>\n</Surfaces>\n</LandXML>\n";
}

/// Points along four survey lines, two east-west and two north-south, 5 cm apart along a line, crossing
/// over 100 x 100 m at survey coordinates, each with an intensity. Dense lines and open ground between them
/// give a mean distance small enough for a block grid of 2 x 2, and every block holds pieces of both kinds
/// of line. The intensity's two bytes follow each point record, so the coordinates of most records lie off
/// the alignment of a double, as those of real files do.
void WriteSurveyLines(const fs::path& path) {
  std::ofstream out(path);
  out << std::fixed;
  std::uint32_t state = 7;
  auto put = [&](double x, double y) {
    state = state * 1664525u + 1013904223u;
    x += (state % 100) / 10000.0;
    y += (state / 100 % 100) / 10000.0;
    out << 500000 + x << ' ' << 4000000 + y << ' ' << 50 + 0.01 * x + 0.02 * y << ' ' << state % 4096 << '\n';
  };
  for (const double across : {25.0, 75.0})
    for (int k = 0; k < 2000; ++k) {
      put(0.05 * k, across);
      put(across, 0.05 * k);
    }
}

/// The blocks that a mesh file holds; the seeds must cross block borders.
int MeshBlocks(const fs::path& path) {
  qtrm::TriMeshFile file;
  if (!file.Load(path.wstring())) return 0;
  int blocks = 0;
  const qel::TPoint2d<int> grid = file.Grid();
  for (int x = 0; x < grid.x; ++x)
    for (int y = 0; y < grid.y; ++y) blocks += file.IsPresent({x, y}) ? 1 : 0;
  return blocks;
}

/// Points along a short survey line with colours and an intensity, written by the system's own writers as
/// POI, DAT and qpoi files. DBR has no writer of ours: its 56-byte records (position, entry position, a
/// 16-bit intensity, six zero bytes) are written here as the format lays them out.
void MakeBinaryPointSeeds(const fs::path& folder) {
  qel::UserStruct fields;
  fields.AppendField(qel::AddField(L"intensity", qel::DataType::Uint16));
  fields.Build();
  std::string dbr;
  auto put = [&dbr](const auto& value) { dbr.append(reinterpret_cast<const char*>(&value), sizeof value); };
  for (const char* extension : {"poi", "dat", "qpoi"}) {
    const qel::UserStructRecordRef record{&fields, fields.currentRecord.Data()};
    qpcd::DataSaver saver;
    saver.userStruct = fields;
    saver.fieldsRef = &record;
    if (!saver.MakeFile((folder / (std::string("line.") + extension)).wstring())) std::abort();
    for (int k = 0; k < 200; ++k) {
      qpcd::ColoredPoint p;
      p.x = 500000.0 + 0.25 * k;
      p.y = 4000000.0 + 0.125 * k;
      p.z = 50.0 + 0.01 * k;
      p.flags = 0x80;  // active, ground
      p.SetColor(static_cast<std::uint8_t>(k), 40, static_cast<std::uint8_t>(255 - k));
      fields.SetUint16(static_cast<std::uint16_t>(100 * k), 0, fields.currentRecord.Data(), false);
      if (!saver.SaveNextPoint(p)) std::abort();
      if (extension == std::string("poi")) {
        put(p.x), put(p.y), put(p.z), put(p.x - 1000.0), put(p.y - 1000.0), put(p.z + 1.5);
        put(static_cast<std::uint16_t>(100 * k));
        dbr.append(6, '\0');
      }
    }
    if (!saver.CloseFile()) std::abort();
  }
  std::ofstream(folder / "line.dbr", std::ios::binary) << dbr;
}

/// A raster pyramid made by the big-raster maker from a 600 x 400 TIFF image with its world file.
void MakeRasterSeed(const fs::path& folder) {
  qel::Raster<QRGB> image;
  if (!image.Create(qel::TPoint2d<int>{600, 400})) std::abort();
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 600; ++x)
      image(x, y) = QRGB(static_cast<std::uint8_t>(x / 3), static_cast<std::uint8_t>(y / 2),
                         static_cast<std::uint8_t>((x + y) % 256));
  const fs::path tiff = folder / "map.tif";
  if (!qel::SaveToTiff(image, tiff.wstring())) std::abort();
  std::ofstream(fs::path(tiff).replace_extension(".tfw")) << "0.5\n0\n0\n-0.5\n500000.25\n4000199.75\n";
  qel::RangeStackCallback progress;
  if (!qras::QrasFileMaker::MakeNew({tiff.wstring()}, (folder / "map.qras").wstring(), 0, QRGB(0, 0, 0), 0,
                                    progress))
    std::abort();
}

/// The contours and the water-flow routes of the mesh seed, made as the mesh library makes them.
void MakeMeshProductSeeds(const fs::path& mesh) {
  qtrm::TriMeshFile file;
  if (!file.Load(mesh.wstring())) std::abort();
  qpcd::SelectionFlagChecker checker;
  checker.SelectAll(file, 0, qpcd::SelectValue::Inside);
  checker.SelectAll(file, 1, qpcd::SelectValue::Inside);
  qel::RangeStackCallback progress;
  qpcd::ContourRunSettings settings;
  settings.outputPath = fs::path(mesh).replace_extension(".qctr").wstring();
  settings.scaleIndex = 0;
  if (!qtrm::QtrmContourCalculatorTransformed(settings, 0, 2, checker, file, progress).Execute())
    std::abort();
  qtrm::WfrRecognizerExecuter routes(
      qtrm::WfrParameters{}, fs::path(mesh).replace_extension(".qwfr").wstring(), file, checker, progress);
  if (!routes.ExecuteSelectedBlocks()) std::abort();
}

/// An E57 scan written by the system's own container layer: `records` records of the three coordinates,
/// each the `fields` element of its name, while the XML states `stated` records.
void WriteE57Scan(const fs::path& path, const std::vector<e57::Element>& fields, std::uint64_t records,
                  std::uint64_t stated) {
  using e57::Element;
  Element points;
  points.type = e57::ElementType::CompressedVector;
  points.name = "points";
  Element prototype = Element::MakeStructure("prototype");
  for (const Element& field : fields) prototype.Add(field);
  e57::FileWriter file(path);
  auto writer = file.StartPoints(e57::PrototypeFields(prototype));
  points.Add(std::move(prototype));
  points.Add(Element::MakeVector("codecs", true));
  constexpr std::size_t kChunk = 65536;
  std::vector<std::int64_t> integers(kChunk, fields[0].minimum);
  std::vector<double> reals(kChunk, 500000.0);
  const std::vector<e57::ConstColumn> columns(fields.size(), {integers.data(), reals.data()});
  for (std::uint64_t done = 0; done < records; done += kChunk)
    writer->Write(columns, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, records - done)));
  writer->Finish();
  points.fileOffset = writer->FileOffset();
  points.count = stated;
  e57::Document document;
  Element& root = document.root = Element::MakeStructure("e57Root");
  root.Add(Element::MakeString("formatName", "ASTM E57 3D Imaging Data File"));
  root.Add(Element::MakeString("guid", "seed"));
  root.Add(Element::MakeInteger("versionMajor", 1));
  root.Add(Element::MakeInteger("versionMinor", 0));
  Element& scan = root.Add(Element::MakeVector("data3D", true)).Add(Element::MakeStructure("vectorChild"));
  scan.Add(Element::MakeString("guid", "scan"));
  scan.Add(std::move(points));
  root.Add(Element::MakeVector("images2D", true));
  file.Finish(document);
}

/// The present blocks of a mesh by their data position.
std::map<std::uint64_t, qel::TPoint2d<int>> StoredBlocks(const qtrm::TriMeshFile& file) {
  std::map<std::uint64_t, qel::TPoint2d<int>> stored;
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y)
      if (file.IsPresent({x, y})) stored.emplace(file.BlockHeader({x, y}).position, qel::TPoint2d<int>{x, y});
  return stored;
}

/// Copies `from` to `to` and opens the copy as a block file; false when either fails.
bool OpenCopy(const fs::path& from, const fs::path& to, qpcd::QpcdFile& file) {
  return CopyFile(from, to) && file.Open(to.wstring());
}

/// Sets the value of one tag in the first image directory of a little-endian TIFF file; aborts without it.
void PatchTiffTag(const fs::path& path, std::uint16_t tag, std::uint32_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  std::uint32_t directory = 0;
  std::uint16_t entries = 0;
  file.seekg(4).read(reinterpret_cast<char*>(&directory), sizeof directory);
  file.seekg(directory).read(reinterpret_cast<char*>(&entries), sizeof entries);
  for (std::uint16_t i = 0; file && i < entries; ++i) {
    const std::streamoff entry = directory + 2 + 12 * std::streamoff{i};
    std::uint16_t id = 0, type = 0;
    file.seekg(entry).read(reinterpret_cast<char*>(&id), sizeof id).read(reinterpret_cast<char*>(&type), 2);
    if (id != tag) continue;
    file.seekp(entry + 8);
    if (type == 3) {
      const auto narrow = static_cast<std::uint16_t>(value);
      file.write(reinterpret_cast<const char*>(&narrow), sizeof narrow);
    } else {
      file.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    if (file) return;
  }
  std::abort();
}

/// Files whose stated counts are far above the bytes that hold them, each refused or read as far as its data
/// goes, into the seed folders below `folder`; `made` holds the sound mesh, its companion and block file.
void MakeStatedFigureSeeds(const fs::path& made, const fs::path& folder) {
  // E57: three constant coordinates take no bits; one record of three doubles stating a million.
  std::vector<e57::Element> constant, floats;
  for (const char* name : {"cartesianX", "cartesianY", "cartesianZ"}) {
    constant.push_back(e57::Element::MakeInteger(name, 5, 5, 5));
    floats.push_back(e57::Element::MakeFloat(name, 0.0));
  }
  WriteE57Scan(folder / "e57" / "constant.e57", constant, 1'000'000, 1'000'000);
  WriteE57Scan(folder / "e57" / "one-record.e57", floats, 1, 1'000'000);
  // Mesh blocks stored first and last stating 49 million triangles.
  for (const bool last : {false, true}) {
    const fs::path copy = folder / "qtm" / (last ? "last-block-triangles.qtm" : "first-block-triangles.qtm");
    if (!CopyFile(made / "plane.qtm", copy) ||
        !CopyFile(made / "plane.qpcz", fs::path(copy).replace_extension(".qpcz")))
      std::abort();
    qtrm::TriMeshFile file;
    if (!file.Load(copy.wstring())) std::abort();
    const auto stored = StoredBlocks(file);
    const qel::TPoint2d<int> block = last ? stored.rbegin()->second : stored.begin()->second;
    file.BlockHeader(block).triangleCount = 49'000'000;
    if (!file.SaveBlockHeader(block)) std::abort();
    file.Close();
    fs::remove(fs::path(copy).replace_extension(".qpcz"));
  }
  // An overview block whose data starts inside another's.
  {
    qpcd::QpcdFile file;
    if (!OpenCopy(made / "plane.qpcz", folder / "qpcz" / "overlapping.qpcz", file)) std::abort();
    std::map<std::int64_t, std::pair<int, qpcd::BlockIndex>> stored;
    for (int level = 1; level < file.GetZoomsCount(); ++level)
      for (int x = 0; x < file.GetZoomSizes()[level].x; ++x)
        for (int y = 0; y < file.GetZoomSizes()[level].y; ++y)
          if (file.Header(level, {x, y}).length > 0)
            stored.emplace(file.Header(level, {x, y}).dataPos, std::pair{level, qpcd::BlockIndex{x, y}});
    if (stored.size() < 2) std::abort();
    const auto& [level, block] = std::next(stored.begin())->second;
    file.Header(level, block).dataPos = stored.begin()->first + 4;
    if (!file.SaveHeaders()) std::abort();
  }
  // Point-cloud blocks stored first and last stating 49 million points.
  for (const bool last : {false, true}) {
    qpcd::QpcdFile file;
    if (!OpenCopy(made / "plane.qpcd", folder / "qpcd" / (last ? "last-block.qpcd" : "first-block.qpcd"),
                  file))
      std::abort();
    std::map<std::int64_t, qpcd::BlockIndex> stored;
    for (int x = 0; x < file.GetZoomSizes()[0].x; ++x)
      for (int y = 0; y < file.GetZoomSizes()[0].y; ++y)
        if (file.Header(0, {x, y}).length > 0)
          stored.emplace(file.Header(0, {x, y}).dataPos, qpcd::BlockIndex{x, y});
    if (stored.size() < 2) std::abort();
    file.Header(0, last ? stored.rbegin()->second : stored.begin()->second).length = 49'000'000;
    if (!file.SaveHeaders()) std::abort();
  }
  // Images of 128 x 128 pixels in strips that state 40,000 x 40,000 pixels, and 128 x 40,000.
  for (const bool wide : {true, false}) {
    qel::Raster<QRGB> image;
    if (!image.Create(qel::TPoint2d<int>{128, 128})) std::abort();
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x)
        image(x, y) = QRGB(static_cast<std::uint8_t>(2 * x), static_cast<std::uint8_t>(2 * y), 96);
    const fs::path tiff = folder / "tif" / (wide ? "stated-size.tif" : "stated-rows.tif");
    if (!qel::SaveToTiff(image, tiff.wstring())) std::abort();
    if (wide) PatchTiffTag(tiff, 256, 40'000);  // ImageWidth
    PatchTiffTag(tiff, 257, 40'000);            // ImageLength
  }
  // A LAS file of a survey line stating a billion points.
  {
    qpcd::DataSaver saver;
    const fs::path las = folder / "las" / "stated-billion.las";
    if (!saver.MakeFile(las.wstring())) std::abort();
    for (int k = 0; k < 200; ++k) {
      qpcd::ColoredPoint p;
      p.x = 500000.0 + 0.25 * k, p.y = 4000000.0 + 0.125 * k, p.z = 50.0 + 0.01 * k;
      p.flags = 0x80;
      if (!saver.SaveNextPoint(p)) std::abort();
    }
    if (!saver.CloseFile()) std::abort();
    std::fstream bytes(las, std::ios::in | std::ios::out | std::ios::binary);
    char minor = 0;
    bytes.seekg(25).get(minor);
    const std::uint32_t legacy = 1'000'000'000;
    bytes.seekp(107).write(reinterpret_cast<const char*>(&legacy), sizeof legacy);
    if (minor >= 4) {
      const std::uint64_t count = legacy;
      bytes.seekp(247).write(reinterpret_cast<const char*>(&count), sizeof count);
    }
    if (!bytes) std::abort();
  }
}

/// Copies each made seed into the folder of its format below `folder`: one format a seed folder.
void SortSeeds(const fs::path& made, const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(made)) {
    std::string format = entry.path().extension().string().substr(1);
    if (format == "tfw") continue;  // a world file goes with its image, which the harness gives its own
    if (!CopyFile(entry.path(), folder / format / entry.path().filename())) std::abort();
  }
}

/// Sound seeds that no sample folder has, made by the system itself into `seeds`/made and copied into one
/// folder a format below `seeds`, followed there by the files of stated figures: a point-cloud block file
/// and a mesh with its companion from points along survey lines, both of several blocks, with the mesh's
/// contours and water-flow routes; POI, DAT, qpoi and DBR points; a raster pyramid; a tri-polygon file, text
/// points for each text layout, both encodings of an elevation model and a large LandXML surface.
void MakeSeeds(const fs::path& seeds) {
  const fs::path folder = seeds / "made";
  fs::create_directories(folder);
  const fs::path text = folder / "plane.txt";
  WriteSurveyLines(text);
  qpcd::MakerParameters parameters;
  for (const wchar_t* column : {L"X", L"Y", L"Z"})
    parameters.dataTypes.AppendField(qel::AddField(column, qel::DataType::Double));
  parameters.dataTypes.AppendField(qel::AddField(L"intensity", qel::DataType::Uint16));
  parameters.dataTypes.Build();
  qel::RangeStackCallback progress;
  {
    qpcd::QpcdMaker maker;
    maker.outputPath = (folder / "plane.qpcd").wstring();
    maker.inputFiles = {text.wstring()};
    maker.parameters = &parameters;
    maker.progress = &progress;
    if (maker.Execute() != qpcd::MakerResult::Made) std::abort();
  }
  {
    const std::vector<std::wstring> inputs{text.wstring()};
    qtrm::TriMeshFileMaker maker((folder / "plane.qtm").wstring(), inputs, parameters, DBL_MAX, progress);
    if (!maker.Execute()) std::abort();
  }
  const int blocks = MeshBlocks(folder / "plane.qtm");
  std::fprintf(stderr, "qel_fuzz: the mesh seed holds %d blocks\n", blocks);
  if (blocks < 4) std::abort();
  // Three points and one triangle, as the tri-polygon file stores them.
  std::string qtpl(27, '\0');
  qtpl.replace(0, 26, "QEL Triangle Polygons File");
  auto put = [&qtpl](const auto& value) { qtpl.append(reinterpret_cast<const char*>(&value), sizeof value); };
  put(std::int32_t{0}), put(std::uint32_t{3}), put(std::uint32_t{1});
  for (int i = 0; i < 3; ++i) {
    put(500000.0 + i), put(4000000.0 + (i == 2)), put(10.0 + i);
    qtpl += std::string("\x10\x20\x30\xff", 4);
  }
  put(std::int32_t{0}), put(std::int32_t{1}), put(std::int32_t{2});
  qtpl += std::string("\x01\x00\x00\x00\x00", 5);
  std::ofstream(folder / "triangle.qtpl", std::ios::binary) << qtpl;
  MakeMeshProductSeeds(folder / "plane.qtm");
  MakeBinaryPointSeeds(folder);
  MakeRasterSeed(folder);
  MakeTextSeeds(folder);
  MakeElevationModelSeeds(folder);
  MakeLandXmlSeed(folder / "surface.xml");
  for (const char* format : {"las", "txt", "xyz", "csv",  "pts", "e57",  "xml",  "poi",  "qpoi", "dat",
                             "dbr", "gsi", "tif", "qpcd", "qtm", "qpcz", "qctr", "qras", "qtpl", "qwfr"})
    fs::create_directories(seeds / format);
  SortSeeds(folder, seeds);
  MakeStatedFigureSeeds(folder, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* seeds = std::getenv("QEL_FUZZ_MAKE_SEEDS")) {
    MakeSeeds(seeds);
    std::exit(0);
  }
  // Registered once the configuration is made, so that it runs while the configuration still stands.
  const Setup& s = Configuration();
  std::atexit([] {
    std::error_code error;
    fs::remove_all(Configuration().folder, error);
  });
  if ((s.format == "qtm" || s.format == "qpcz") && !fs::is_regular_file(s.soundMesh)) {
    // A usage error, said once before any input runs: an abort on every input would read as a finding.
    std::fprintf(stderr,
                 "qel_fuzz: the %s target needs QEL_FUZZ_MESH, a sound mesh with its companion beside it "
                 "(seeds/made/plane.qtm)\n",
                 s.format.c_str());
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Setup& s = Configuration();
  const std::string& f = s.format;
  if (f == "qtm" || f == "qpcz") {
    const fs::path mesh = CopySoundMesh(s, "input");
    if (mesh.empty() || !Write(f == "qtm" ? mesh : fs::path(mesh).replace_extension(".qpcz"), data, size))
      return -1;  // not added to the corpus
    UseMesh(mesh);
    return 0;
  }
  // Elevation models are XML files that the loader tells apart by their root element.
  const fs::path path = s.folder / ("input." + (f == "gsi" ? std::string("xml") : f));
  if (!Write(path, data, size)) return -1;
  if (f == "tif")
    ReadTiff(path);
  else if (f == "qctr")
    ReadContours(path);
  else if (f == "qras")
    ReadRaster(path);
  else if (f == "qtpl")
    ReadTriPolygons(path);
  else if (f == "qwfr")
    ReadRoutes(path);
  else
    ReadPoints(path, f);  // a block file too, as the point source that the maker reads
  if ((f == "qpcd" || f == "las") && (s.meshEvery || MeshThisOne(data, size))) MeshFrom(path);
  return 0;
}
