// The base library's failure lines as a host reads them back from the error log after a failed export:
// each row provokes one failure through the exports of the library that reaches it (a draw off the main
// thread, a TIFF that cannot be written, a cut file whose arrays cannot be read, ...) and checks every line
// the call writes, the base library's and the export's alike, with their numbers. A container's report
// spans lines and ends in "Error at line N in" and its quoted source; it is read back as one entry.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/contours_support.h"
#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"

namespace {

namespace fs = std::filesystem;
using Line = qel::test::ExpectedLine;
using qel::test::LogLine;

constexpr std::uint32_t kNoRaster = 0xFFFFFFFF;

/// The function under which a container's report is read back.
constexpr char kContainerReport[] = "(container report)";

/// A line of the base library: its function, fixed number and file.
Line Base(std::string function, std::uint32_t number, std::string file, std::string message = {}) {
  return {std::move(function), number, std::move(message), std::move(file)};
}
/// A container's report raised under `number` in `file`.
Line Report(std::uint32_t number, std::string file) {
  return {kContainerReport, number, qel::test::kAnyMessage, std::move(file)};
}

/// The error log's entries since the mark was made. A line without a time stamp continues the entry before
/// it; an entry whose last line is a container report's tail becomes one line of kContainerReport with the
/// tail's number and path and the report's first line as its message.
class LogEntries {
 public:
  LogEntries() {
    std::error_code missing;
    const std::uintmax_t size = fs::file_size(qel::test::ErrorLogPath(), missing);
    from_ = missing ? 0 : size;
  }
  std::vector<LogLine> Since() const {
    static const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d: )");
    static const std::regex tail(R"re(^Error at line (\d+) in "([^"]*)"$)re");
    std::ifstream in(qel::test::ErrorLogPath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from_));
    std::vector<std::vector<std::string>> entries;
    for (std::string text; std::getline(in, text);) {
      if (entries.empty() || std::regex_search(text, stamp))
        entries.push_back({text});
      else
        entries.back().push_back(text);
    }
    std::vector<LogLine> lines;
    for (const auto& entry : entries) {
      std::smatch m;
      if (entry.size() > 1 && std::regex_match(entry.back(), m, tail)) {
        const std::size_t at = entry.front().find(": ");
        lines.push_back({m[2], kContainerReport, static_cast<std::uint32_t>(std::stoul(m[1])),
                         entry.front().substr(at + 2), entry.front()});
      } else {
        lines.push_back(qel::test::ParseLogLine(entry.front()));
      }
    }
    return lines;
  }

 private:
  std::uintmax_t from_ = 0;
};

/// Runs `f` on a thread of its own, which is not the library's main thread.
bool OnOtherThread(const std::function<bool()>& f) {
  bool result = true;
  std::thread([&] { result = f(); }).join();
  return result;
}

struct Row {
  const char* what;
  std::function<void()> setUp;  ///< Its lines are not checked.
  std::function<bool()> call;   ///< True when the call answered as it should (a make goes on past an image).
  std::vector<Line> lines;
};

TEST(BaseFailureLines, EveryFailureBeneathTheExportsWritesItsLinesInOrder) {
  const fs::path dir = qel::test::TestFolder();
  static const double kOrigin[3] = {0, 0, 0};
  const Line matricesNotRead = Base("qel::ViewMatrixes::Initialize", 153, "viewmatrixes.cpp");

  // The mesh library and a small mesh.
  qel::test::MeshLibrary mesh;
  ASSERT_TRUE(mesh.Loaded());
  const std::int32_t meshId =
      mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile")(qel::test::WriteMesh("m").wstring().c_str());
  ASSERT_GE(meshId, 0) << qel::test::ErrorLogText();
  ASSERT_TRUE(mesh.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile")(meshId));
  auto* meshView = mesh.Get<QelTriMesh::View>("View");
  auto* meshMatrices = mesh.Get<QelTriMesh::InitializeMatrixes>("InitializeMatrixes");

  // The tri-polygon library and a small surface.
  tripolygon::TriPolygon polygons;
  ASSERT_TRUE(polygons.Loaded());
  std::vector<tripolygon::FilePoint> points;
  std::vector<tripolygon::FileTriangle> triangles;
  tripolygon::Grid(
      4, 500000, 4000000, 1.0, [](double x, double) { return 100 + 0.01 * (x - 500000); }, points, triangles);
  const std::int32_t polygonId = polygons.Open(tripolygon::WriteQtpl(dir / "s.qtpl", points, triangles));
  ASSERT_GE(polygonId, 0) << qel::test::ErrorLogText();

  // The contour library and a file of two closed routes.
  contours::Contours contourLib;
  ASSERT_TRUE(contourLib.Loaded());
  const fs::path contourFile = dir / "c.qctr";
  ASSERT_TRUE(contourLib.Make(contourFile, {1.0, 2.0},
                              {{contours::DenseSquare(500000, 4000000, 20), 0, true},
                               {contours::DenseSquare(500000, 4000000, 30), 1, true}}))
      << qel::test::ErrorLogText();
  const std::uint32_t contourId = contourLib.Open(contourFile);
  ASSERT_NE(contourId, contours::kNoId) << qel::test::ErrorLogText();
  ASSERT_TRUE(contourLib.select(contourId));

  // The big-raster library and a file of 3 x 2 blocks.
  bigraster::BigRaster raster;
  ASSERT_TRUE(raster.Loaded());
  bigraster::WriteImage(dir / "r.tif", bigraster::Pattern(300, 200), 1000, 2200, 1.0);
  ASSERT_TRUE(raster.Make({dir / "r.tif"}, dir / "r.qras")) << qel::test::ErrorLogText();
  ASSERT_NE(raster.Open(dir / "r.qras"), kNoRaster);
  const std::string rasterBytes = qel::test::ReadFile(dir / "r.qras");
  fs::create_directories(dir / "folder.tif");
  fs::create_directories(dir / "world.tfw");
  fs::create_directories(dir / "full");
  // Images whose header and world file read, but whose pixels are cut off.
  bigraster::WriteImage(dir / "cut.tif", bigraster::Pattern(50, 50), 1000, 2050, 1.0);
  fs::resize_file(dir / "cut.tif", 200);
  bigraster::WriteTiledImage(dir / "cuttiled.tif", 16, 16, 400);
  // Images whose pixels lie in the file but cannot be decoded: their raw bytes taken for Deflate data.
  constexpr std::uint32_t kDeflate = 8;
  bigraster::WriteImage(dir / "garbled.tif", bigraster::Pattern(50, 50), 1000, 2050, 1.0);
  bigraster::PatchTag(dir / "garbled.tif", 259, kDeflate);
  bigraster::WriteImage(dir / "garbledalpha.tif", bigraster::Pattern(50, 50), 1000, 2050, 1.0, true);
  bigraster::PatchTag(dir / "garbledalpha.tif", 259, kDeflate);
  bigraster::WriteTiledImage(dir / "tiled.tif", 16, 16);
  bigraster::PatchTag(dir / "tiled.tif", 259, kDeflate);
  // An image that claims 16 bits per sample: the three values of its BitsPerSample tag, behind its directory
  // of ten entries, with half its width, so that its bytes still hold the image.
  bigraster::WriteImage(dir / "deep.tif", bigraster::Pattern(100, 50), 1000, 2050, 1.0);
  bigraster::PatchTag(dir / "deep.tif", 256, 50);
  {
    std::fstream deep(dir / "deep.tif", std::ios::in | std::ios::out | std::ios::binary);
    const std::uint16_t sixteen[3] = {16, 16, 16};
    deep.seekp(8 + 2 + 12 * 10 + 4);
    deep.write(reinterpret_cast<const char*>(sixteen), sizeof sixteen);
  }
  const QelBigRaster::Range huge{-1e12, -1e12, 1e12, 1e12};
  auto none = [] {};

  // An image whose strips or tiles cannot hold its stated size keeps its place in the list; the make skips
  // it when its read fails with the reason.
  const std::vector<Line> cutImage = {
      Base("qel::HoldsStatedImage", qel::test::kAnyNumber, "tiffimage.cpp", qel::test::kAnyReason),
      Base("qel::TiffImageHeader::ReadRaster", 266, "tiffimage.cpp"),
      Base("qras::QrasFileMaker::SaveFirstZoom", 208, "qrasfilemaker.cpp")};
  const std::vector<Row> rows = {
      // Drawing off the main thread: the matrices cannot be read, which only the export reports.
      {"mesh drawn off the main thread",
       none,
       [&] { return !OnOtherThread([&] { return meshView(meshId, kOrigin, nullptr, 0); }); },
       {matricesNotRead, Base("qtrm::View", 37, "dllentries_viewer.cpp")}},
      {"mesh matrices kept off the main thread",
       none,
       [&] { return !OnOtherThread([&] { return meshMatrices(meshId); }); },
       {matricesNotRead}},
      {"tri-polygons drawn off the main thread",
       none,
       [&] { return !OnOtherThread([&] { return polygons.View(polygonId, kOrigin, 0); }); },
       {matricesNotRead, Base("qtrp::View", 164, "dllentries.cpp")}},
      {"contours drawn off the main thread",
       none,
       [&] {
         const double origin[3] = {500000, 4000000, 0}, eye[3] = {500000, 4000000, 500};
         return !OnOtherThread([&] { return contourLib.view(contourId, origin, eye, 0); });
       },
       {matricesNotRead, Base("qctr::View", 187, "dllentries.cpp")}},
      {"contour matrices kept off the main thread",
       none,
       [&] {
         auto* keep = contourLib.Get<QelContours::InitializeMatrixes>("InitializeMatrixes");
         return !OnOtherThread([&] { return keep(static_cast<std::int32_t>(contourId)); });
       },
       {matricesNotRead}},

      // The TIFF export: the writer's lines, then the export's.
      {"raster exported over a folder",
       none,
       [&] { return !raster.Export(dir / "folder.tif", 0); },
       {Base("qel::TiffImageHeader::SaveToFile", qel::test::kAnyNumber, "tiffimage.cpp",
             qel::test::kAnyReason),
        Base("qel::TiffImageHeader::SaveToFile", 201, "tiffimage.cpp"),
        Base("qel::Raster<struct qel::QRGB>::SaveToTiff", 42, "tiffimage.cpp"),
        Base("qras::QrasFile::ExportToTiff", 312, "qrasfile_export.cpp")}},
      {"raster exported onto a full disk: the image's head",
       none,
       [&] {
         const qel::test::FailingWrites disk(dir / "full", 1);
         return !raster.Export(dir / "full" / "x.tif", 0);
       },
       {Base("qel::TiffImageHeader::SaveToFile", qel::test::kAnyNumber, "tiffimage.cpp",
             qel::test::kAnyReason),
        Base("qel::TiffImageHeader::SaveToFile", 201, "tiffimage.cpp"),
        Base("qel::Raster<struct qel::QRGB>::SaveToTiff", 42, "tiffimage.cpp"),
        Base("qras::QrasFile::ExportToTiff", 312, "qrasfile_export.cpp")}},
      // A row that cannot be written is a failure of our own, not a finished image.
      {"raster exported onto a full disk: the image's rows",
       none,
       [&] {
         const qel::test::FailingWrites disk(dir / "full", 2);
         return !raster.Export(dir / "full" / "y.tif", 0);
       },
       {Base("qel::TiffImageHeader::SaveToFile", qel::test::kAnyNumber, "tiffimage.cpp",
             qel::test::kAnyReason),
        Base("qel::Raster<struct qel::QRGB>::SaveToTiff", 42, "tiffimage.cpp"),
        Base("qras::QrasFile::ExportToTiff", 312, "qrasfile_export.cpp")}},
      {"raster exported where its world file cannot be written",
       none,
       [&] { return !raster.Export(dir / "world.tif", 0) && !fs::exists(dir / "world.tif"); },
       {Base("qras::QrasFile::ExportToTiff", 325, "qrasfile_export.cpp")}},
      {"raster exported over a range too large for an image",
       none,
       [&] { return !raster.Export(dir / "huge.tif", 0, &huge) && !fs::exists(dir / "huge.tif"); },
       {Base("qras::QrasFile::ExportToTiff", qel::test::kAnyNumber, "qrasfile_export.cpp",
             qel::test::kAnyReason),
        Base("qras::QrasFile::ExportToTiff", 263, "qrasfile_export.cpp")}},

      // Cut and damaged files.
      {"raster file cut inside its level grids",
       [&] { std::ofstream(dir / "g.qras", std::ios::binary) << rasterBytes.substr(0, 327); },
       [&] { return raster.Open(dir / "g.qras") == kNoRaster; },
       {Report(574, "array.h"), Base("qras::QrasFile::Load", 80, "qrasfile.cpp")}},
      {"raster made from an image that is missing",
       none,
       [&] { return !raster.Make({dir / "missing.tif"}, dir / "e.qras"); },
       {Base("qel::TiffImageHeader::LoadTags", 146, "tiffimage.cpp"),
        Base("qel::TiffImageHeader::LoadFromFile", 130, "tiffimage.cpp"),
        Base("qel::ColoringClass::ReadFileList", 175, "coloringclass.cpp"),
        Base("qras::QrasFileMaker::SaveFirstZoom", 199, "qrasfilemaker.cpp"),
        Base("qras::QrasFileMaker::MakeNew", 53, "qrasfilemaker.cpp")}},
      // Left out of the image list, which goes on with the other image.
      {"raster made from an image whose pixels are cut off", none,
       [&] { return raster.Make({dir / "cut.tif", dir / "r.tif"}, dir / "one.qras"); }, cutImage},
      {"raster made from a tiled image whose tile is cut off", none,
       [&] { return raster.Make({dir / "cuttiled.tif", dir / "r.tif"}, dir / "cuttiled.qras"); }, cutImage},
      // Skipped by the maker when its pixels are read.
      {"raster made from an image whose pixels cannot be decoded",
       none,
       [&] { return raster.Make({dir / "garbled.tif", dir / "r.tif"}, dir / "one.qras"); },
       {Base("qel::ReadBuffered", qel::test::kAnyNumber, "tiffimage.cpp", qel::test::kAnyReason),
        Base("qel::TiffImageHeader::ReadRaster", 298, "tiffimage.cpp"),
        Base("qras::QrasFileMaker::SaveFirstZoom", 208, "qrasfilemaker.cpp")}},
      {"raster made from an image with alpha whose pixels cannot be decoded",
       none,
       [&] { return raster.Make({dir / "garbledalpha.tif", dir / "r.tif"}, dir / "alpha.qras"); },
       {Base("qel::ReadScanlines", qel::test::kAnyNumber, "tiffimage.cpp", qel::test::kAnyReason),
        Base("qel::TiffImageHeader::ReadRaster", 291, "tiffimage.cpp"),
        Base("qras::QrasFileMaker::SaveFirstZoom", 208, "qrasfilemaker.cpp")}},
      {"raster made from a tiled image whose tile cannot be decoded",
       none,
       [&] { return raster.Make({dir / "tiled.tif", dir / "r.tif"}, dir / "tiled.qras"); },
       {Base("qel::ReadTiles", qel::test::kAnyNumber, "tiffimage.cpp", qel::test::kAnyReason),
        Base("qel::TiffImageHeader::ReadRaster_Tiled", 469, "tiffimage.cpp"),
        Base("qel::TiffImageHeader::ReadRaster", 308, "tiffimage.cpp"),
        Base("qras::QrasFileMaker::SaveFirstZoom", 208, "qrasfilemaker.cpp")}},
      {"raster made from an image of 16 bits per sample",
       none,
       [&] { return raster.Make({dir / "deep.tif", dir / "r.tif"}, dir / "two.qras"); },
       {Base("qel::TiffImageHeader::ReadRaster", 279, "tiffimage.cpp"),
        Base("qras::QrasFileMaker::SaveFirstZoom", 208, "qrasfilemaker.cpp")}},
  };

  const qel::test::LineRules rules{.ownFolder = "source/cpp/", .isOwn = [](const Line&) { return false; }};
  int failed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.setUp();
    const LogEntries mark;
    const bool answered = row.call();
    if (!qel::test::RowHolds(row.what, mark.Since(), row.lines, rules, answered ? "" : "wrong answer"))
      ++failed;
  }
  EXPECT_EQ(failed, 0) << "of " << rows.size() << " rows";
}

}  // namespace
