// The failure lines of the point-file readers and writers as hosts and support staff read them: every failure
// that a host provokes through the mesh library's exports (a point file that is missing, damaged or cut
// short, an output that cannot be made or written, a cancel) writes the readers', writers', comparer's and
// point counter's lines with their fixed numbers, innermost first, and then the export's own line.
//
// The layers between them (the mesh maker, the block-file maker, the point exporter and its block walk) keep
// lines of their own, which these rows show but do not hold: their own tables do.

#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using Expected = qel::test::ExpectedLine;

/// The lines a row holds: all but those of the mesh's block walk, whose own table holds them.
bool Counts(const qel::test::LogLine& line) {
  return line.path.find("/qeltrimesh/service/foreach/") == std::string::npos &&
         line.function != "qtrm::PointExporter::ProcessBlock" &&
         line.function != "qtrm::XyListPointExporter::ProcessBlock";
}

struct Host {
  qel::test::MeshLibrary library;
  QEL_MESH_EXPORT(MakeTriMeshFile);
  QEL_MESH_EXPORT(MakeTriMeshFile_ClearDataTypes);
  QEL_MESH_EXPORT(MakeTriMeshFile_AddDataType);
  QEL_MESH_EXPORT(MakeTriMeshFile_SetLlToXyFunction);
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(SelectTriMeshFile);
  QEL_MESH_EXPORT(SetSelection);
  QEL_MESH_EXPORT(Compare);
  QEL_MESH_EXPORT(ExportData_ResetParameters);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_SetLasProperties);
  QEL_MESH_EXPORT(ExportData_SetTransformFunction);
  QEL_MESH_EXPORT(ExportData_AddDataType);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(ExportDataFromXyList);

  fs::path folder;
  std::wstring mesh;
  std::int32_t id = -1;

  /// Makes a mesh from one input in this row's folder; false (the failure) is what the rows expect.
  bool Make(const fs::path& input) {
    MakeTriMeshFile_ClearDataTypes();
    return MakeTriMeshFile(qel::test::Wide(input).c_str(), qel::test::Wide(folder / "made.qtm").c_str(),
                           DBL_MAX, nullptr);
  }
  /// Exports the mesh points to `output`.
  bool Export(const fs::path& output, QelTriMesh::ProgressCallback callback = nullptr) {
    ExportData_SetOutputFileName(qel::test::Wide(output).c_str());
    return ExportData(1, 0, callback);
  }
};

/// A file of the row's folder with the given bytes.
fs::path Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

/// A LAS 1.2 public header of format 0 and no points, with the version given.
std::string LasHeader(std::uint8_t major, std::uint8_t minor) {
  std::string h(227, '\0');
  std::memcpy(h.data(), "LASF", 4);
  h[24] = static_cast<char>(major);
  h[25] = static_cast<char>(minor);
  const std::uint16_t size = 227, length = 20;
  const std::uint32_t offset = 227;
  std::memcpy(h.data() + 94, &size, 2);
  std::memcpy(h.data() + 96, &offset, 4);
  std::memcpy(h.data() + 105, &length, 2);
  const double scale = 0.01;
  for (std::size_t k = 0; k < 3; ++k) std::memcpy(h.data() + 131 + 8 * k, &scale, 8);
  return h;
}

/// A qpoi header of 360 bytes with the signature and version given.
std::string QpoiHeader(const char* signature, std::int32_t version) {
  std::string h(360, '\0');
  std::memcpy(h.data(), signature, std::min<std::size_t>(5, std::strlen(signature) + 1));
  std::memcpy(h.data() + 8, &version, 4);
  return h + std::string(4, '\0');  // no fields
}

std::string GsiStart(const char* encoding) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"{}\"?>\n<Dataset xmlns:gml=\"http://www.opengis.net/gml\">",
      encoding);
}

/// A list of 10,000 positions on the mesh, 16-byte records of x and y.
fs::path XyList(const fs::path& folder) {
  std::string records;
  for (int i = 0; i < 10000; ++i) {
    const double xy[2] = {500000.1 + (i % 100) * 0.09, 4000000.1 + static_cast<double>(i / 100) * 0.09};
    records.append(reinterpret_cast<const char*>(xy), sizeof xy);
  }
  return Write(folder / "list.xy", records);
}

/// Cancels only the notice of a point with a NaN coordinate.
std::uint32_t CancelNanNotice(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                              double) {
  return (code & 0x20000000000ull) != 0 ? 0 : 1;
}
std::uint32_t CancelAll(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return 0;
}
bool MakeNan(double* xyz) {
  xyz[2] = std::numeric_limits<double>::quiet_NaN();
  return true;
}

/// One failure: what it needs open (a mesh, selected), the call (true when it answered its failure
/// value), and the lines it must write.
struct Case {
  std::string name;
  /// Without a mesh the call makes one from the input, which the maker opens twice (for its range, then
  /// to count its points): the reader's lines then stand twice before the makers' and the export's.
  bool withMesh;
  std::function<bool(Host&)> fails;
  std::vector<Expected> lines;
  bool madeAnyway = false;  ///< The mesh is made all the same: the lines are the whole log.
};

Expected Loader(std::string function, std::uint32_t number, std::string message = {}) {
  return {"qpcd::" + std::move(function), number, std::move(message), {}};
}

// A line of a check of ours, with its reason, before the numbered lines of a Part that carry no text.
Expected Reason(std::string function) {
  return Loader(std::move(function), qel::test::kAnyNumber, qel::test::kAnyReason);
}

// The opening lines that every damaged input ends with, and the export's line after the makers' own.
const Expected openBase = Loader("DataLoader_Base::OpenFile", 70),
               openFront = Loader("DataLoader::OpenFile", 183),
               notOpened = Loader("DataLoader_Base::OpenFile", 65);
const Expected makeFile = Loader("DataSaver::MakeFile", 145),
               closeFront = Loader("DataSaver::CloseFile", 168),
               closeBase = Loader("DataSaver_Base::CloseFile", 98),
               seek = Loader("DataSaver_Base::MoveFilePointerToStart", 162);

// The point exporter's lines for an output that cannot be made, closed or listed, and for the export.
const Expected exportMade{"qtrm::PointExporter::ExportBlock", 147},
    exportClosed{"qtrm::PointExporter::ExportBlock", 188},
    listFailed{"qtrm::XyListPointExporter::PreExportBlock", 193},
    listOutput{"qtrm::PointExporter::ExportBlock", 162}, exported{"qtrm::PointExporter::Execute", 58};
// After the reader's lines, twice: the maker finds no point to measure the point distance by, and stops.
const std::vector<Expected> kMakerStops = {
    Reason("MeanDistanceCalculator::Initialize"),        {"qpcd::MeanDistanceCalculator::Initialize", 56},
    {"qpcd::QpcdMaker::CalculateDistance", 70},          {"qtrm::TriMeshFileMaker::MakeQpcdFile", 135},
    {"qtrm::TriMeshFileMaker::OpenOrMakeQpcdFile", 112}, {"qtrm::MakeTriMeshFile", 45}};

const std::vector<Case> kCases = {
    // Readers, through the mesh maker.
    {"POI without its signature",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.poi", "PointFilm" + std::string(40, '\0'))); },
     {Loader("DataLoader_Poi::LoadHeaders", 119), openBase, openFront}},
    {"POI cut short in its header",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.poi", std::string("PointFile\0\0\0", 12))); },
     {Loader("DataLoader_Poi::LoadHeaders", 129), openBase, openFront}},
    {"qpoi without its signature",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.qpoi", QpoiHeader("qpoj", 0))); },
     {Loader("QpoiHeader::LoadFromFile", 108), Loader("DataLoader_Qpoi::LoadHeaders", 91), openBase,
      openFront}},
    {"qpoi signature without its NUL",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.qpoi", "qpoix" + QpoiHeader("qpoi", 0).substr(5))); },
     {Loader("QpoiHeader::LoadFromFile", 108), Loader("DataLoader_Qpoi::LoadHeaders", 91), openBase,
      openFront}},
    {"qpoi of version 1",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.qpoi", QpoiHeader("qpoi", 1))); },
     {Loader("QpoiHeader::LoadFromFile", 113), Loader("DataLoader_Qpoi::LoadHeaders", 91), openBase,
      openFront}},
    {"qpoi cut short in its header",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.qpoi", QpoiHeader("qpoi", 0).substr(0, 100))); },
     {Loader("QpoiHeader::LoadFromFile", 120), Loader("DataLoader_Qpoi::LoadHeaders", 91), openBase,
      openFront}},
    {"LAS without its signature",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.las", "LASG" + LasHeader(1, 2).substr(4))); },
     {Loader("LasHeader::IsSignatureCorrect", 453), Loader("LasHeader::LoadFromFile", 363),
      Loader("DataLoader_Las::LoadHeaders", 225), openBase, openFront}},
    {"LAS header shorter than 227 bytes",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.las", LasHeader(1, 2).substr(0, 226))); },
     {Loader("LasHeader::LoadFromFile", 358), Loader("DataLoader_Las::LoadHeaders", 225), openBase,
      openFront}},
    {"LAS of version 1.5",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.las", LasHeader(1, 5))); },
     {Reason("LasHeader::LoadFromFile"), Loader("DataLoader_Las::LoadHeaders", 225), openBase, openFront}},
    {"LAS of version 2.0",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.las", LasHeader(2, 0))); },
     {Reason("LasHeader::LoadFromFile"), Loader("DataLoader_Las::LoadHeaders", 225), openBase, openFront}},
    {"LAS 1.4 header cut short after its first 227 bytes",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.las", LasHeader(1, 4) + std::string(20, '\0'))); },
     {Reason("LasHeader::LoadFromFile"), Loader("DataLoader_Las::LoadHeaders", 225), openBase, openFront}},
    {"no such LAS file",
     false,
     [](Host& h) { return !h.Make(h.folder / "none.las"); },
     {Loader("DataLoader_Base::OpenFileImplement", 113), notOpened, openFront}},
    {"XML of an unknown root",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.xml", "<?xml version=\"1.0\"?>\n<Other/>")); },
     {Reason("DataLoader::InitializeLoader"), Loader("DataLoader::InitializeLoader", 390),
      Loader("DataLoader::OpenFile", 178)}},
    {"elevation model whose encoding is written in lower case",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.xml", GsiStart("utf-8") + "</Dataset>")); },
     {Reason("DataLoader::InitializeLoader"), Loader("DataLoader::InitializeLoader", 384),
      Loader("DataLoader::OpenFile", 178)}},
    {"elevation model in UTF-8 that does not parse",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.xml", GsiStart("UTF-8") + "<DEM>")); },
     {{"qpcd::DataLoader_Xml_GSI<wchar_t>::LoadHeaders", 418, qel::test::kAnyReason}, openBase, openFront}},
    {"elevation model in Shift_JIS that does not parse",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.xml", GsiStart("Shift_JIS") + "<DEM")); },
     {{"qpcd::DataLoader_Xml_GSI<char>::LoadHeaders", 418, qel::test::kAnyReason}, openBase, openFront}},
    {"LandXML that does not parse",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.xml", "<LandXML <CgPoints>")); },
     {Loader("DataLoader_Xml_LandXml::LoadHeaders", 195, qel::test::kAnyReason), openBase, openFront}},
    {"LandXML without a root element",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.xml", "<!-- <LandXML -->")); },
     {Loader("DataLoader_Xml_LandXml::LoadHeaders", 117), openBase, openFront}},
    {"LandXML without points",
     false,
     [](Host& h) {
       return !h.Make(
           Write(h.folder / "a.xml", "<LandXML version=\"1.2\">\n<CgPoints></CgPoints></LandXML>"));
     },
     {Reason("DataLoader_Xml_LandXml::LoadHeaders"), Loader("DataLoader_Xml_LandXml::LoadHeaders", 190),
      openBase, openFront}},
    {"elevation model in UTF-8 without its grid",
     false,
     [](Host& h) {
       h.MakeTriMeshFile_SetLlToXyFunction([](double*) { return true; });
       const bool failed = !h.Make(Write(h.folder / "a.xml", GsiStart("UTF-8") + "<DEM/></Dataset>"));
       h.MakeTriMeshFile_SetLlToXyFunction(nullptr);
       return failed;
     },
     {{"qpcd::DataLoader_Xml_GSI<wchar_t>::LoadHeaders", 418, qel::test::kAnyReason}, openBase, openFront}},
    {"text points with a NaN height among them",
     false,
     [](Host& h) {
       std::string text;
       for (int i = 0; i < 20; ++i)
         text += fmt::format("{},{},{}\n", 500000 + i % 5, 4000000 + i / 5, i == 7 ? "nan" : "10");
       h.MakeTriMeshFile_ClearDataTypes();
       for (const wchar_t* column : {L"Y", L"X", L"Z"}) h.MakeTriMeshFile_AddDataType(column, 9);
       const fs::path input = Write(h.folder / "a.txt", text);
       return h.MakeTriMeshFile(qel::test::Wide(input).c_str(),
                                qel::test::Wide(h.folder / "made.qtm").c_str(), DBL_MAX, nullptr);
     },
     // Left out, with its line, at each of the maker's reads of the file: its range and its point distance,
     // which keeps a file this small for the sorted copy.
     {Loader("DataLoader::LoadNextPoint", 265), Loader("DataLoader::LoadNextPoint", 265)},
     true},
    {"E57 that is something else",
     false,
     [](Host& h) { return !h.Make(Write(h.folder / "a.e57", std::string(1024, 'x'))); },
     {Loader("DataLoader_E57::OpenFileImplement", 397, qel::test::kAnyReason), notOpened, openFront}},
    {"E57 without scans",
     false,
     [](Host& h) {
       const fs::path copy = h.folder / "empty.e57";
       fs::copy_file(qel::test::SharedFile("data/e57/empty.e57"), copy);
       return !h.Make(copy);
     },
     {openBase, openFront}},

    // Writers, through the point export of the mesh.
    {"output of a format that is not written",
     true,
     [](Host& h) { return !h.Export(h.folder / "out.xml"); },
     {Loader("DataSaver::InitializeSaver", 277), Loader("DataSaver::MakeFile", 138), exportMade, exported}},
    {"output in a folder that does not exist",
     true,
     [](Host& h) { return !h.Export(h.folder / "none" / "out.poi"); },
     {Loader("DataSaver_Base::CreateFileImplement", qel::test::kAnyNumber, qel::test::kAnyReason),
      Loader("DataSaver_Base::CreateFileImplement", 136), Loader("DataSaver_Base::MakeFile", 74), makeFile,
      exportMade, exported}},
    {"E57 output in a folder that does not exist",
     true,
     [](Host& h) { return !h.Export(h.folder / "none" / "out.e57"); },
     {Loader("DataSaver_E57::CreateFileImplement", 72, qel::test::kAnyReason),
      Loader("DataSaver_Base::MakeFile", 74), makeFile, exportMade, exported}},
    {"LAS output of minor version 5",
     true,
     [](Host& h) {
       QelTriMesh::LasProperties las{};
       las.versionMinor = 5;
       h.ExportData_SetLasProperties(&las);
       const bool failed = !h.Export(h.folder / "out.las");
       las.versionMinor = 4;
       h.ExportData_SetLasProperties(&las);
       return failed;
     },
     {Loader("DataSaver_Las::CheckSettings", qel::test::kAnyNumber, qel::test::kAnyReason),
      Loader("DataSaver_Base::MakeFile", 83), makeFile, exportMade, exported}},
    {"POI output onto a full disk at its headers",
     true,
     [](Host& h) {
       const qel::test::FailingWrites full(h.folder, 1);
       return !h.Export(h.folder / "out.poi");
     },
     {Loader("DataSaver_Base::MakeFile", 83), makeFile, exportMade, exported}},
    {"POI output onto a full disk at its close",
     true,
     [](Host& h) {
       const qel::test::FailingWrites full(h.folder, 2);
       return !h.Export(h.folder / "out.poi");
     },
     {seek, closeBase, closeFront, exportClosed, exported}},
    {"LAS output onto a full disk",
     true,
     [](Host& h) {
       const qel::test::FailingWrites full(h.folder, 2);
       return !h.Export(h.folder / "out.las");
     },
     {seek, closeBase, closeFront, exportClosed, exported}},
    {"qpoi output onto a full disk",
     true,
     [](Host& h) {
       const qel::test::FailingWrites full(h.folder, 2);
       return !h.Export(h.folder / "out.qpoi");
     },
     {seek, Loader("QpoiHeader::SaveToFile", 131), Loader("DataSaver_Qpoi::SaveHeadersQpoi", 75), closeBase,
      closeFront, exportClosed, exported}},
    {"text output onto a full disk",
     true,
     [](Host& h) {
       for (const wchar_t* column : {L"X", L"Y", L"Z"}) h.ExportData_AddDataType(column, 9);
       const qel::test::FailingWrites full(h.folder, 1);  // no header lines: the first write is the close
       return !h.Export(h.folder / "out.txt");
     },
     {Loader("DataSaver_Base::CloseFile", 103), closeFront, exportClosed, exported}},
    {"E57 output onto a full disk",
     true,
     [](Host& h) {
       const qel::test::FailingWrites full(h.folder, 2);
       return !h.Export(h.folder / "out.e57");
     },
     {Loader("DataSaver_E57::FlushNext", 298, qel::test::kAnyReason), closeBase, closeFront, exportClosed,
      exported}},
    {"a point with a NaN coordinate, cancelled",
     true,
     [](Host& h) {
       h.ExportData_SetTransformFunction(MakeNan);
       const bool failed = !h.Export(h.folder / "out.poi", CancelNanNotice);
       h.ExportData_SetTransformFunction(nullptr);
       return failed;
     },
     {Loader("DataSaver::SaveNextPoint", 221, "Cancel"),
      {"qtrm::PointExporter::ExportBlock", 167},
      exported}},

    // The comparer and the point counter.
    {"Compare into a folder that does not exist",
     true,
     [](Host& h) {
       return !h.Compare(h.id, h.id, qel::test::Wide(h.folder / "none" / "r.txt").c_str(), nullptr);
     },
     {{"qpcd::FileComparer::Compare", 28}}},
    {"Compare cancelled at its end",
     true,
     [](Host& h) { return !h.Compare(h.id, h.id, qel::test::Wide(h.folder / "r.txt").c_str(), CancelAll); },
     {{"qpcd::FileComparer::Compare", 196, "Cancel"}}},
    {"Compare of two meshes, cancelled at the first difference",
     true,
     [](Host& h) {
       std::string text;
       for (int x = 0; x < 20; ++x)
         for (int y = 0; y < 20; ++y)
           text += fmt::format("{},{},{}\n", 500000 + 0.5 * x, 4000000 + 0.5 * y, 20);
       h.MakeTriMeshFile_ClearDataTypes();
       for (const wchar_t* column : {L"Y", L"X", L"Z"}) h.MakeTriMeshFile_AddDataType(column, 9);
       const fs::path other = h.folder / "other.qtm";
       if (!h.MakeTriMeshFile(qel::test::Wide(Write(h.folder / "other.txt", text)).c_str(),
                              qel::test::Wide(other).c_str(), DBL_MAX, nullptr))
         return false;
       const std::int32_t id = h.OpenTriMeshFile(qel::test::Wide(other).c_str());
       return id >= 0 && !h.Compare(h.id, id, qel::test::Wide(h.folder / "r.txt").c_str(), CancelAll);
     },
     {{"qpcd::FileComparer::Comparison::CloseRun", 118, "Cancel"}}},
    {"XY list that does not exist",
     true,
     [](Host& h) {
       h.ExportData_SetOutputFileName(qel::test::Wide(h.folder / "out.poi").c_str());
       return !h.ExportDataFromXyList(qel::test::Wide(h.folder / "none.xy").c_str(), nullptr);
     },
     {{"qpcd::PointCountInBlocksCalculator::Execute", 36}, listFailed, listOutput, exported}},
    {"XY list, cancelled",
     true,
     [](Host& h) {
       const fs::path list = XyList(h.folder);
       h.ExportData_SetOutputFileName(qel::test::Wide(h.folder / "out.poi").c_str());
       return !h.ExportDataFromXyList(qel::test::Wide(list).c_str(), CancelAll);
     },
     {{"qpcd::PointCountInBlocksCalculator::Execute", 136, "Cancel"}, listFailed, listOutput, exported}},
    {"XY list export onto a disk that fills up among its points",
     true,
     [](Host& h) {
       // More points than the output's buffer holds, so that a write fails before the close.
       const fs::path list = XyList(h.folder);
       fs::create_directories(h.folder / "out");
       h.ExportData_SetOutputFileName(qel::test::Wide(h.folder / "out" / "out.poi").c_str());
       const qel::test::FailingWrites full(h.folder / "out", 2);
       return !h.ExportDataFromXyList(qel::test::Wide(list).c_str(), nullptr);
     },
     {Loader("DataSaver_Base::SaveNextPoint", 119),
      Loader("DataSaver::SaveNextPoint", 234),
      {"qtrm::PointExporter::ExportBlock", 167},
      exported}},
};

/// A mesh of 20 x 20 points 0.5 m apart, made once.
fs::path MakeMesh() {
  const fs::path dir = qel::test::TempDir() / "pointfiles_failurelines_mesh";
  fs::create_directories(dir);
  {
    std::ofstream text(dir / "points.txt");
    for (int x = 0; x < 20; ++x)
      for (int y = 0; y < 20; ++y)
        text << fmt::format("{},{},{}\n", 500000 + 0.5 * x, 4000000 + 0.5 * y, 10 + 0.1 * x);
  }
  Host host;
  host.MakeTriMeshFile_ClearDataTypes();
  auto* add = host.library.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) add(column, 9);
  fs::path output = dir / "mesh.qtm";
  if (!host.MakeTriMeshFile(qel::test::Wide(dir / "points.txt").c_str(), qel::test::Wide(output).c_str(),
                            DBL_MAX, nullptr))
    return {};
  return output;
}

TEST(PointFilesFailureLines, EveryFailureWritesTheLinesHostsLookUp) {
  QEL_REQUIRE_SHARED(qel::test::SharedFile("data/e57/empty.e57"));
  const fs::path made = MakeMesh();
  ASSERT_FALSE(made.empty()) << qel::test::ErrorLogText();
  const qel::test::LineRules rules{
      .ownFolder = "source/cpp/", .isOwn = [](const Expected&) { return true; }, .counts = Counts};
  int failed = 0;
  for (std::size_t row = 0; row < kCases.size(); ++row) {
    const Case& c = kCases[row];
    SCOPED_TRACE(c.name);
    Host host;
    ASSERT_TRUE(host.library.Loaded());
    host.folder = qel::test::TestFolder() / fmt::format("row{}", row);
    fs::remove_all(host.folder);
    fs::create_directories(host.folder);
    if (c.withMesh) {
      host.mesh = qel::test::CopyMesh(made, host.folder);
      host.id = host.OpenTriMeshFile(host.mesh.c_str());
      ASSERT_GE(host.id, 0);
      ASSERT_TRUE(host.SelectTriMeshFile(host.id));
      const double origin[3] = {0, 0, 0};
      ASSERT_TRUE(host.SetSelection(0, nullptr, 0, 0, origin));
      host.ExportData_ResetParameters();
    }
    const qel::test::ErrorLogMark mark;
    const bool answered = c.fails(host);
    std::vector<Expected> lines = c.lines;
    if (!c.withMesh && !c.madeAnyway) {
      lines.insert(lines.end(), c.lines.begin(), c.lines.end());
      lines.insert(lines.end(), kMakerStops.begin(), kMakerStops.end());
    }
    const std::vector<qel::test::LogLine> written = mark.LinesSince();
    const std::string_view wrongAnswer = answered ? "" : "did not answer its failure value";
    if (!qel::test::RowHolds(c.name, written, lines, rules, wrongAnswer)) ++failed;
  }
  EXPECT_EQ(failed, 0) << "of " << kCases.size() << " rows";
}

}  // namespace
