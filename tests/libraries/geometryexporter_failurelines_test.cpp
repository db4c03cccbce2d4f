// The failure lines of the geometry exporter as a host reads them back after a failed ExportToPDF3D: for
// each failure that a host can cause through the exports, the exporter's lines in the order they are
// written, each with its function and its fixed number.

#include <dlfcn.h>

#include <qel/QelGeometryExporter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "support/support.h"

namespace {

namespace api = QelGeometryExporter;
namespace fs = std::filesystem;

constexpr std::string_view kLibrarySources = "source/cpp/qelgeometryexporter/";

// Used as the `counts` rule: lines from other source folders are shown in a failure report but not
// compared.
bool IsLibraryLine(const qel::test::LogLine& line) { return line.path.starts_with(kLibrarySources); }

/// A line of the table, "file function number message" (a number "*" for a check of our own).
constexpr auto& Expected = qel::test::ExpectedFromText;

/// The exporter loaded afresh for a row, so that no row sees the store of another.
struct Exporter : qel::test::LoadedLibrary {
  Exporter() : LoadedLibrary("libQelGeometryExporter.so") {}
// The member, its function type and the exported symbol all take the same name, so adding an
// export takes one line here.
#define QEL_BIND(name) api::name* name = Get<api::name>(#name)
  QEL_BIND(CreateLayerPointCloud);
  QEL_BIND(CreateLayerMesh);
  QEL_BIND(CreateLayerLines);
  QEL_BIND(CloseLayer);
  QEL_BIND(AddCoord);
  QEL_BIND(AddLine);
  QEL_BIND(AddTriangle);
  QEL_BIND(AddTriangleColor);
  QEL_BIND(AddRaster);
  QEL_BIND(ExportToPDF3D);
#undef QEL_BIND

  // The row's own output folder, set by the test after loading and before the row's call.
  fs::path dir;

  /// A mesh layer of the four corners of a 10 m square at survey coordinates, without triangles.
  void Square(api::MeshColoringMode colouring) const {
    CreateLayerMesh(L"Mesh", api::SquareMeshNormalMode::Given, colouring, {0, 128, 0});
    // Bit 0 of i steps east and bit 1 steps north: the corners lie at (0, 0), (10, 0), (0, 10) and
    // (10, 10) from the origin, at heights 50 to 53. Valid indices are thus 0 to 3, and 4 is the
    // first one outside.
    for (int i = 0; i < 4; ++i) AddCoord({500000.0 + 10 * (i & 1), 4000000.0 + 10 * (i >> 1), 50.0 + i});
  }
  bool Export(const fs::path& file, const api::Pdf3dExportParameters& parameters = {}) const {
    // The temporary wide string lives until the end of this statement, so the pointer is valid
    // throughout the call.
    return ExportToPDF3D(qel::test::Wide(file).c_str(), &parameters, nullptr);
  }
};

// Three by two pixels of three bytes each.
const std::uint8_t kPixels[18] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
constexpr api::Rgba kOwnColour{200, 0, 0, 255};  // alpha 255: the triangle keeps this colour
constexpr api::Rgba kOtherOwnColour{0, 0, 200, 255};

// One way to make an export fail, and the lines it must leave in the log, from the innermost
// function outwards.
struct Row {
  const char* what;
  std::function<bool(const Exporter&)> call;  ///< The failing call; true when it answered false.
  std::vector<std::string> lines;
};

TEST(GeometryExporterFailureLines, EveryReachableFailureWritesItsLinesInOrder) {
  const fs::path dir = qel::test::TestFolder();
  const std::string execute = "pdf3dconverter qge::PDF3DConverter::Execute";
  const std::string addLayer = "pdf3dconverter_layers qge::PDF3DConverter::AddLayer";
  const std::string outside =
      "pdf3dconverter_layers qge::PDF3DConverter::AddLayerModel * A triangle has a corner the layer does not "
      "have";
  // The writer's reasons, each before the export's own line.
  const auto writer = [](const std::string& step, const std::string& reason) {
    // Everything after the "*" is the expected message, so the step and the reason are both
    // compared word for word.
    return "pdf3dconverter qge::ErrorConsumer::FatalError * PDF3D Fatal Error: " + step + ": " + reason;
  };
  const std::string page = "Exporter::ExportPage";
  // An export of an empty store with the parameters that `set` gives; true when it answered false.
  const auto refusedWith = [](std::function<void(api::Pdf3dExportParameters&)> set) {
    // The setter moves into the returned closure because the parameter is gone by the time the row
    // is run.
    return [set = std::move(set)](const Exporter& e) {
      api::Pdf3dExportParameters parameters;
      set(parameters);
      // The store is left empty, so the refusal can come from the parameters alone.
      return !e.Export(e.dir / "a.pdf", parameters);
    };
  };
  const std::string outsidePerTriangle =
      "pdf3dconverter_layers qge::PDF3DConverter::AddLayerPerTriangle * A triangle has a corner the layer "
      "does not have";
  // Order matters in `lines`: the function that finds the fault logs first and its callers follow,
  // as in AddLayerModel, AddLayer 338, Execute 58.
  const std::vector<Row> rows = {
      {"a raster of no width",
       [&](const Exporter& e) {
         // Both corners have x = 50, so the width is 50 - 50 = 0 while the height is 50.
         e.AddRaster(kPixels, {3, 2}, {{50, 50}, {50, 100}});
         return !e.Export(e.dir / "a.pdf");
       },
       {"pdf3dconverter qge::PDF3DConverter::AddLocatedRaster 217", execute + " 153"}},
      {"a raster without pixels",
       [&](const Exporter& e) {
         // The place on the page has an area, 100 by 50, which leaves the pixel count of 0 by 0 as
         // the reason to refuse.
         e.AddRaster(kPixels, {0, 0}, {{50, 50}, {150, 100}});
         return !e.Export(e.dir / "a.pdf");
       },
       {"pdf3dconverter qge::PDF3DConverter::AddLocatedRaster 217", execute + " 153"}},
      {"a single-coloured mesh with a corner beyond its vertices",
       [&](const Exporter& e) {
         e.Square(api::MeshColoringMode::SingleColor);
         // The square has vertices 0 to 3, so corner 4 is one past the end.
         e.AddTriangle(0, 1, 4);
         return !e.Export(e.dir / "a.pdf");
       },
       {outside, addLayer + " 338", execute + " 58"}},
      {"a mesh coloured per triangle with a corner beyond its vertices",
       [&](const Exporter& e) {
         e.Square(api::MeshColoringMode::PerTriangle);
         // A sound triangle comes first, so the bad corner 7 has to be found in a later one.
         e.AddTriangleColor(0, 1, 2, kOwnColour);
         e.AddTriangleColor(1, 3, 7, kOtherOwnColour);
         return !e.Export(e.dir / "a.pdf");
       },
       {outsidePerTriangle, addLayer + " 331", execute + " 58"}},
      {"a split mesh whose unmarked part has a corner beyond its vertices",
       [&](const Exporter& e) {
         e.Square(api::MeshColoringMode::SingleColor);
         // One triangle with its own colour beside a plain one in a single-coloured layer makes
         // the export split it. AddLayer is therefore expected twice, 338 for the part and 316 for
         // the whole layer.
         e.AddTriangleColor(0, 1, 2, kOwnColour);
         e.AddTriangle(1, 3, 9);
         return !e.Export(e.dir / "a.pdf");
       },
       {outside, addLayer + " 338", addLayer + " 316", execute + " 58"}},
      {"a split mesh whose marked part has a corner beyond its vertices",
       [&](const Exporter& e) {
         e.Square(api::MeshColoringMode::SingleColor);
         // The reverse of the row above: the plain triangle is sound and the fault lies among the
         // coloured ones, so the lines are 331 and then 320. The corner -1 also covers an index
         // below the range.
         e.AddTriangle(0, 1, 2);
         e.AddTriangleColor(1, 3, 2, kOwnColour);
         e.AddTriangleColor(1, 3, -1, kOtherOwnColour);
         return !e.Export(e.dir / "a.pdf");
       },
       {outsidePerTriangle, addLayer + " 331", addLayer + " 320", execute + " 58"}},
      {"a line layer with an end beyond its vertices",
       [&](const Exporter& e) {
         e.CreateLayerLines(L"Lines", api::MeshColoringMode::SingleColor, {0, 0, 255});
         e.AddCoord({500000, 4000000, 50});
         e.AddCoord({500010, 4000000, 50});
         // The layer has vertices 0 and 1, so an end at 2 is the first one outside.
         e.AddLine(0, 2);
         return !e.Export(e.dir / "a.pdf");
       },
       {"pdf3dconverter_layers qge::PDF3DConverter::AddLayerModel * A line ends at a vertex the layer does "
        "not have",
        addLayer + " 338", execute + " 58"}},
      {"no path",
       [&](const Exporter& e) {
         const api::Pdf3dExportParameters parameters;
         return !e.ExportToPDF3D(nullptr, &parameters, nullptr);
       },
       {writer(page, "No output file was named"), execute + " 163"}},
      {"a custom page of no size",
       refusedWith([](api::Pdf3dExportParameters& p) { p.pageSize = 51; }),
       {writer(page, "The page has no area"), execute + " 163"}},
      {"a custom page beyond the largest that readers take",
       refusedWith([](api::Pdf3dExportParameters& p) {
         // Page size 51 takes the custom size. A width of 14401 is one unit above the limit, while
         // the height is harmless.
         p.pageSize = 51;
         p.customPageSize = {14401, 500};
       }),
       {writer(page, "The page is larger than 14,400 units a side, the most that PDF readers take"),
        execute + " 163"}},
      {"left and right margins that leave the 3D view no width",
       refusedWith([](api::Pdf3dExportParameters& p) { p.marginLeft = p.marginRight = 500; }),
       {writer(page, "3D annotation width is not positive! Please adjust left and right margins."),
        execute + " 163"}},
      {"a bottom margin that leaves the 3D view no height",
       refusedWith([](api::Pdf3dExportParameters& p) { p.marginBottom = 1e6; }),
       {writer(page, "3D annotation height is not positive! Please adjust top and bottom margins."),
        execute + " 163"}},
      {"margins beyond a PDF number",
       refusedWith([](api::Pdf3dExportParameters& p) { p.marginLeft = -1e19; }),
       {writer(page, "A margin of the 3D annotation is beyond a PDF number"), execute + " 163"}},
      {"a margin that is not a number",
       refusedWith([](api::Pdf3dExportParameters& p) { p.marginTop = NAN; }),
       {writer(page, "A margin of the 3D annotation is not a finite number"), execute + " 163"}},
      {"a vertex too far from the others for the figures of the view",
       [&](const Exporter& e) {
         e.CreateLayerPointCloud(L"Near", api::MeshColoringMode::SingleColor, {0, 0, 255});
         e.AddCoord({500000, 4000000, 50});
         e.CreateLayerPointCloud(L"Far", api::MeshColoringMode::SingleColor, {0, 0, 255});
         // The two vertices differ in x alone, by 1e20 - 500000, which the message shows as 1e+20.
         e.AddCoord({1e20, 4000000, 50});
         e.CloseLayer();
         return !e.Export(e.dir / "a.pdf");
       },
       {"pdf3dconverter_layers qge::PDF3DConverter::SceneFitsItsView * vertex 0 of layer \"Far\" and vertex "
        "0 "
        "of layer \"Near\" lie 1e+20 apart: the scene is too large for the figures of its view",
        execute + " 58"}},
      {"a folder that does not exist",
       [&](const Exporter& e) { return !e.Export(e.dir / "none" / "a.pdf"); },
       {writer(page, "The file could not be created: No such file or directory"), execute + " 163"}},
      {"a full disk while the page is written",
       [&](const Exporter& e) {
         fs::create_directories(e.dir / "full");
         // Fails from the very first write on. The seam is destroyed after the return value is
         // worked out, so it covers the whole export.
         const qel::test::FailingWrites seam(e.dir / "full", 1);
         return !e.Export(e.dir / "full" / "a.pdf");
       },
       {writer(page, "The file could not be written whole"), execute + " 163"}},
      {"a full disk while a large scene is converted",
       [&](const Exporter& e) {
         // A scene whose stream outgrows the megabyte that the converter keeps in memory goes to disk
         // beside the page.
         e.CreateLayerPointCloud(L"Points", api::MeshColoringMode::SingleColor, {0, 0, 255});
         // 500 by 600 gives 300,000 points, at heights that cycle from 0 to 0.6.
         for (int x = 0; x < 500; ++x)
           for (int y = 0; y < 600; ++y)
             e.AddCoord({500000.0 + 0.5 * x, 4000000.0 + 0.5 * y, 0.1 * ((x + y) % 7)});
         e.CloseLayer();
         fs::create_directories(e.dir / "full");
         const qel::test::FailingWrites seam(e.dir / "full", 1);
         // The failure comes while converting, before any page is written, so Execute reports 106
         // and not the 163 of the page rows.
         return !e.Export(e.dir / "full" / "a.pdf");
       },
       {writer("ConversionManager::Convert", "The 3D stream could not be stored"), execute + " 106"}},
      {"a page whose name is a folder",
       [&](const Exporter& e) {
         // A folder already holds the output's name. The expected line pins no text, since a bare
         // "*" takes any non-empty reason.
         fs::create_directories(e.dir / "folder.pdf");
         return !e.Export(e.dir / "folder.pdf");
       },
       {"pdf3dconverter qge::ErrorConsumer::FatalError *", execute + " 170"}},
      {"no export parameters",
       [&](const Exporter& e) { return !e.ExportToPDF3D(L"a.pdf", nullptr, nullptr); },
       {"geometry qge::ExportToPDF3D * No export parameters"}},
  };

  // isOwn is left unset, so the lines with a fixed number are held to the library's folder.
  const qel::test::LineRules rules{.ownFolder = std::string(kLibrarySources), .counts = IsLibraryLine};
  int failed = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.what);
    Exporter e;
    // A library that does not load ends the whole test, as no row could run.
    ASSERT_TRUE(e.Loaded()) << dlerror();
    // Every row writes into a folder of its own, row0, row1 and so on, so that no row meets
    // another's file.
    e.dir = dir / ("row" + std::to_string(i));
    fs::create_directories(e.dir);
    std::vector<qel::test::ExpectedLine> expected;
    expected.reserve(row.lines.size());
    for (const std::string& line : row.lines) expected.push_back(Expected(line));
    // Made after loading and just before the call, so that lines logged while the library loads
    // are not charged to the row.
    const qel::test::ErrorLogMark mark;
    const bool answered = row.call(e);
    // RowHolds reports the failure itself and the loop goes on, so one run shows every row that
    // does not hold.
    if (!qel::test::RowHolds(row.what, mark.LinesSince(), expected, rules,
                             answered ? "" : "did not answer false"))
      ++failed;
  }
  EXPECT_EQ(failed, 0) << "of " << rows.size() << " rows";
}

}  // namespace
