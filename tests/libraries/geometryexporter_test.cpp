// The geometry exporter as a host and the other libraries use it: loaded by name, filled through its exports,
// and its PDFs read back with qpdf, pdfimages and the strict stream decoder of the sample folder.

#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qel/QelGeometryExporter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pdf3d/dump.h"
#include "support/support.h"

namespace {

namespace api = QelGeometryExporter;
namespace fs = std::filesystem;
using qel::test::Json;

/// The library's exports, looked up once for the suite; the library stays loaded while the suite runs, as the
/// host relies on one store per process.
struct Exporter : qel::test::LoadedLibrary {
  Exporter() : LoadedLibrary("libQelGeometryExporter.so") {}
// Each pointer is looked up under the name of its function type, so a misspelt export does not
// compile.
#define QEL_BIND(name) api::name* name = Get<api::name>(#name)
  QEL_BIND(Begin);
  QEL_BIND(Clear);
  QEL_BIND(CreateLayerPointCloud);
  QEL_BIND(CreateLayerMesh);
  QEL_BIND(CreateLayerLines);
  QEL_BIND(CloseLayer);
  QEL_BIND(AddCoord);
  QEL_BIND(AddCoordColor);
  QEL_BIND(AddCoordNormal);
  QEL_BIND(AddCoordTexcoord);
  QEL_BIND(AddCoordColorNormal);
  QEL_BIND(AddCoordColorTexcoord);
  QEL_BIND(AddCoordNormalTexcoord);
  QEL_BIND(AddLine);
  QEL_BIND(AddTriangle);
  QEL_BIND(AddTriangleColor);
  QEL_BIND(AddTexture);
  QEL_BIND(AddRaster);
  QEL_BIND(AddLabel);
  QEL_BIND(RefreshNormal);
  QEL_BIND(ExportToPDF3D);
  QEL_BIND(TestPDF3D);
#undef QEL_BIND
};

// Set for the length of the suite and null outside it, so Library() may be called only from within
// the suite's tests.
Exporter* loaded = nullptr;
const Exporter& Library() { return *loaded; }

api::Pdf3dExportParameters LetterLandscape() {
  api::Pdf3dExportParameters parameters;
  // Gives a page of 792 by 612 points, as the media box checked in the first test shows.
  parameters.pageSize = 2;
  return parameters;
}

fs::path TempFile(const std::string& name) { return qel::test::TempDir() / name; }

bool Export(const fs::path& file, const api::Pdf3dExportParameters& parameters = LetterLandscape(),
            api::ProgressCallback callback = nullptr) {
  return Library().ExportToPDF3D(qel::test::Wide(file).c_str(), &parameters, callback);
}

// Returns the first node of that name, or null when there is none. The pointer reaches into
// `dump`, which must outlive it.
const Json* Node(const Json& dump, const std::string& name) {
  for (const Json& node : dump["nodes"].items) {
    if (node["name"].text == name) return &node;
  }
  return nullptr;
}

const Json& ResourceOf(const Json& dump, const std::string& node) {
  // The node names its resource and the resource is looked up by that name. The node must exist,
  // as its pointer is followed unchecked.
  return dump["resources"][(*Node(dump, node))["resource"].text];
}

/// A 2 x 2 square of vertices 0..3 at `at`, side `side`, in the current layer.
void Square(api::Point3d at, double side, bool coloured) {
  const Exporter& e = Library();
  for (int i = 0; i < 4; ++i) {
    // With `at` (10, 0, 0) and side 5 the vertices are (10, 0, 0), (15, 0, 0.5), (10, 5, 1) and
    // (15, 5, 1.5). Triangles 0-1-3 and 0-3-2 cover the square.
    const api::Point3d p{at.x + side * (i & 1), at.y + side * (i >> 1), at.z + i * 0.5};
    if (coloured) {
      // The red value tells the vertices apart: 0, 60, 120 and 180.
      e.AddCoordColor(p, {static_cast<std::uint8_t>(60 * i), 200, 10, 255});
    } else {
      e.AddCoord(p);
    }
  }
}

// All tests share one loaded library and so one store. Begin before each test and Clear after it
// mark the bounds between them, which is why layers are never carried over on purpose.
class GeometryExporter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { loaded = new Exporter; }
  static void TearDownTestSuite() {
    delete loaded;
    loaded = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test calls through pointers
    // that were not found.
    ASSERT_TRUE(Library().Loaded()) << dlerror();
    Library().Begin();
  }
  void TearDown() override { Library().Clear(); }
};

TEST_F(GeometryExporter, WritesEveryKindOfLayerAsAPageTheDecoderAccepts) {
  QEL_REQUIRE_DUMP_TOOL();
  const Exporter& e = Library();
  const api::Rgb grey{100, 110, 120};
  for (int mode = 0; mode < 4; ++mode) {  // meshes in the four colouring modes
    // The backslash parts group from model: "Mesh\mode 0" becomes the model "mode 0" under the
    // group "Mesh", which the four layers share.
    e.CreateLayerMesh((L"Mesh\\mode " + std::to_wstring(mode)).c_str(), api::SquareMeshNormalMode::Given,
                      static_cast<api::MeshColoringMode>(mode), grey);
    // Steps of 10 with a side of 5 keep the four squares apart. Only mode 0 is given vertex
    // colours.
    Square({10.0 * mode, 0, 0}, 5, mode == 0);
    // Mode 3 takes its colours from the triangles, so these are added through the call that
    // carries one.
    if (mode == 3) {
      e.AddTriangleColor(0, 1, 3, {255, 0, 0, 255});
      e.AddTriangleColor(0, 3, 2, {0, 0, 255, 255});
    } else {
      e.AddTriangle(0, 1, 3);
      e.AddTriangle(0, 3, 2);
    }
    if (mode == 2) {
      // Two by two pixels of three bytes make the 12 bytes that AddTexture is told of.
      const std::uint8_t texture[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
      e.AddTexture(texture, {2, 2}, 3);
    }
    e.CloseLayer();
  }
  e.CreateLayerMesh(L"Textured", api::SquareMeshNormalMode::Given, api::MeshColoringMode::Texture, grey);
  for (int i = 0; i < 3; ++i) {
    // The three corners are (0, 0), (1, 0) and (0, 1), with the first texture coordinate running
    // 0, 0.5, 1.
    Library().Get<api::AddCoordTexcoord>("AddCoordTexcoord")({1.0 * (i & 1), 1.0 * (i >> 1), 9},
                                                             {0.5 * i, 0.5});
  }
  e.AddTriangle(0, 1, 2);
  const std::uint8_t texture[] = {1, 2, 3, 4, 5, 6};
  e.AddTexture(texture, {2, 1}, 3);
  // Vertex colours with texture coordinates, which the colour mode leaves unused; textured with normals.
  e.CreateLayerMesh(L"Tinted", api::SquareMeshNormalMode::Given, api::MeshColoringMode::PerVertex, grey);
  for (int i = 0; i < 3; ++i)
    e.AddCoordColorTexcoord({1.0 * (i & 1), 1.0 * (i >> 1), 11},
                            {static_cast<std::uint8_t>(80 * i), 9, 9, 255}, {0.5 * i, 0.5});
  e.AddTriangle(0, 1, 2);
  e.AddTexture(texture, {2, 1}, 3);
  e.CreateLayerMesh(L"Lit", api::SquareMeshNormalMode::Given, api::MeshColoringMode::Texture, grey);
  // The normal has length 1, since 0.36 + 0.64 = 1. The three equal normals still count as three
  // in the check below.
  for (int i = 0; i < 3; ++i)
    e.AddCoordNormalTexcoord({1.0 * (i & 1), 1.0 * (i >> 1), 13}, {0, 0.6, 0.8}, {0.5 * i, 0.5});
  e.AddTriangle(0, 1, 2);
  e.AddTexture(texture, {2, 1}, 3);
  e.CreateLayerPointCloud(L"Points", api::MeshColoringMode::PerVertex, grey);
  Square({0, 20, 0}, 1, true);
  e.CreateLayerLines(L"Lines", api::MeshColoringMode::SingleColor, {255, 0, 0});
  // Four vertices but two lines; the check below counts the lines, not the vertices.
  Square({0, 30, 0}, 1, false);
  e.AddLine(0, 1);
  e.AddLine(1, 3);
  e.CloseLayer();
  e.AddLabel(L"Height", L"12.5 m\n\u9ad8\u3055", L"IPAexGothic", 12, {5, 5, 5}, {0, 0, 0, 255}, {45},
             api::HorizontalAlignment::Center, api::VerticalAlignment::Bottom);
  const std::uint8_t pixels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Places the 2 by 2 picture in a box of 200 by 100 on the page.
  e.AddRaster(pixels, {2, 2}, {{100, 100}, {300, 200}});

  const fs::path file = TempFile("every-kind.pdf");
  ASSERT_TRUE(Export(file));
  std::string report;
  EXPECT_TRUE(qel::test::QpdfAccepts(file, &report)) << report;
  const qel::test::Dump dump = qel::test::RunDump(file);
  ASSERT_EQ(dump.status, 0) << dump.output;
  const Json& json = dump.json;

  EXPECT_EQ(json["pdf"]["media_box"][2].number, 792);
  EXPECT_EQ(json["pdf"]["media_box"][3].number, 612);
  const Json& rect = json["pdf"]["rect"];
  // The view is the page less margins of 25 on each side: 792 - 25 = 767 and 612 - 25 = 587.
  EXPECT_EQ(std::vector<double>({rect[0].number, rect[1].number, rect[2].number, rect[3].number}),
            std::vector<double>({25, 25, 767, 587}));
  // Several textures were added as well, yet the page holds one image, the raster.
  EXPECT_EQ(json["pdf"]["images"].Size(), 1u);
  EXPECT_EQ(json["pdf"]["views"][0]["name"].text, "Main");

  // Layer names become groups: "Mesh" holds "mode 0" .. "mode 3"; a plain name gets a group and a model.
  for (int mode = 0; mode < 4; ++mode) {
    const Json* node = Node(json, "mode " + std::to_string(mode));
    // Has to be fatal, because the pointer is followed in the next lines.
    ASSERT_TRUE(node) << mode;
    EXPECT_EQ((*node)["parent"].text, "Mesh");
    EXPECT_EQ((*node)["kind"].text, "model");
  }
  EXPECT_EQ(ResourceOf(json, "mode 0")["colours"].number, 4);    // varying vertex colours
  // The square has four vertices, but two triangles with three corners each give 2 x 3 = 6
  // positions, as a shared corner could not hold two colours.
  EXPECT_EQ(ResourceOf(json, "mode 3")["positions"].number, 6);  // its own corners for each coloured triangle
  EXPECT_EQ(json["shaders"][(*Node(json, "Textured(1)"))["shaders"][0].text]["texture"].type,
            Json::Type::String);
  EXPECT_EQ(ResourceOf(json, "Tinted(1)")["colours"].number, 3);
  EXPECT_EQ(json["shaders"][(*Node(json, "Lit(1)"))["shaders"][0].text]["texture"].type, Json::Type::String);
  EXPECT_EQ(ResourceOf(json, "Lit(1)")["normals"].number, 3);
  EXPECT_EQ((*Node(json, "Points(1)"))["parent"].text, "Points");
  EXPECT_EQ(ResourceOf(json, "Points(1)")["kind"].text, "points");
  EXPECT_EQ(ResourceOf(json, "Lines(1)")["elements"].number, 2);
  const Json* label = Node(json, "\u30e9\u30d9\u30eb");
  ASSERT_TRUE(label);
  EXPECT_EQ((*label)["parent"].text, "Height");
  EXPECT_EQ(json["lights"].Size(), 2u);
}

TEST_F(GeometryExporter, SurveyMeshComesBackWithinAMillimetre) {
  QEL_REQUIRE_DUMP_TOOL();
  const Exporter& e = Library();
  e.CreateLayerMesh(L"Terrain", api::SquareMeshNormalMode::FaceNormals, api::MeshColoringMode::SingleColor,
                    {0, 128, 0});
  std::vector<api::Point3d> input;
  for (int y = 0; y <= 10; ++y) {
    for (int x = 0; x <= 10; ++x) {
      // An 11 by 11 grid with 10 m steps. The odd decimals at large coordinates would show any
      // loss of precision, such as that of a 32-bit float, which steps by 0.25 near 4,000,000.
      input.push_back({500000.123 + 10 * x, 4000000.456 + 10 * y, 50 + 0.37 * x - 0.21 * y});
      e.AddCoord(input.back());
    }
  }
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      // Rows are 11 vertices long, so i + 11 lies above i and i + 12 diagonally across. The first
      // cell gives 0-1-12 and 0-12-11, and 10 x 10 cells give the 200 faces checked below.
      const int i = y * 11 + x;
      e.AddTriangle(i, i + 1, i + 12);
      e.AddTriangle(i, i + 12, i + 11);
    }
  }
  const fs::path file = TempFile("survey.pdf"), obj = TempFile("survey.obj");
  ASSERT_TRUE(Export(file));
  const qel::test::Dump dump = qel::test::RunDump(file, obj);
  ASSERT_EQ(dump.status, 0) << dump.output;

  // The scene origin is the centre of the box, in whole metres.
  const double origin[3] = {std::round(500000.123 + 50), std::round(4000000.456 + 50),
                            std::round(50 + (3.7 - 2.1) / 2)};
  const auto models = qel::test::ReadObj(obj);
  ASSERT_EQ(models.size(), 1u);
  ASSERT_EQ(models[0].vertices.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto& v = models[0].vertices[i];
    // The file holds positions relative to the origin: the first x is 500000.123 - 500050 =
    // -49.877, and adding the origin must give the input back. Vertices are compared by index, so
    // their order must survive too.
    EXPECT_NEAR(v[0] + origin[0], input[i].x, 0.001);
    EXPECT_NEAR(v[1] + origin[1], input[i].y, 0.001);
    EXPECT_NEAR(v[2] + origin[2], input[i].z, 0.001);
  }
  EXPECT_EQ(models[0].faces.size(), 200u);
  EXPECT_EQ(ResourceOf(dump.json, "Terrain(1)")["normals"].number, 200);  // one face normal each
}

TEST_F(GeometryExporter, NamesAreUniqueUnderTheirGroups) {
  QEL_REQUIRE_DUMP_TOOL();
  const Exporter& e = Library();
  // Covers repeated names, a name that looks like a generated one, nested groups, an empty name
  // and a trailing backslash.
  for (const wchar_t* name : {L"A", L"A", L"A(1)", L"A\\B\\C", L"A\\B\\D", L"", L"A\\"}) {
    e.CreateLayerPointCloud(name, api::MeshColoringMode::SingleColor, {1, 2, 3});
    e.AddCoord({1, 2, 3});
  }
  e.CloseLayer();
  for (int i = 0; i < 2; ++i) {
    e.AddLabel(L"A", L"x", L"DejaVu Sans", 10, {0, 0, 0}, {0, 0, 0, 255}, {0}, api::HorizontalAlignment::Left,
               api::VerticalAlignment::Top);
  }
  const fs::path file = TempFile("names.pdf");
  ASSERT_TRUE(Export(file));
  const qel::test::Dump dump = qel::test::RunDump(file);
  ASSERT_EQ(dump.status, 0) << dump.output;
  std::map<std::string, std::string> parents;
  for (const Json& node : dump.json["nodes"].items) {
    // emplace fails on a name that is already there, so this checks that names are unique in the
    // whole scene and not merely within a group.
    EXPECT_TRUE(parents.emplace(node["name"].text, node["parent"].text).second) << node["name"].text;
  }
  // The first two layers "A" share the group "A" and become A(1) and A(2). The layer "A(1)" then
  // finds its name taken: its group is A(1)(1) and its model A(1)(2). "A\B\C" and "A\B\D" share B,
  // the empty name gets the group " ", and "A\" has no model name and becomes A(3).
  const std::map<std::string, std::string> expected = {
      {"A", ""},
      {"A(1)", "A"},
      {"A(2)", "A"},
      {"A(1)(1)", ""},
      {"A(1)(2)", "A(1)(1)"},
      {"B", "A"},
      {"C", "B"},
      {"D", "B"},
      {" ", ""},
      {"(1)", " "},
      {"A(3)", "A"},
      {"\u30e9\u30d9\u30eb", "A"},
      {"\u30e9\u30d9\u30eb(1)", "A"},
  };
  for (const auto& [name, parent] : expected) {
    // Must be tested before the lookup below, as operator[] would add the missing name with an
    // empty parent, which is also what a root has.
    ASSERT_TRUE(parents.contains(name)) << name << " in " << dump.output;
    EXPECT_EQ(parents[name], parent) << name;
  }
}

TEST_F(GeometryExporter, TrianglesKeepTheirOwnColours) {
  QEL_REQUIRE_DUMP_TOOL();
  const Exporter& e = Library();
  // Plain and coloured triangles mixed in a per-triangle layer; and a marked triangle in a one-colour layer,
  // which is split off into a part of its own.
  e.CreateLayerMesh(L"Mixed", api::SquareMeshNormalMode::Given, api::MeshColoringMode::PerTriangle,
                    {7, 7, 7});
  Square({0, 0, 0}, 1, false);
  e.AddTriangle(0, 1, 3);
  e.AddTriangleColor(0, 3, 2, {255, 0, 0, 255});
  e.AddTriangle(1, 3, 2);
  e.CreateLayerMesh(L"Marked", api::SquareMeshNormalMode::Given, api::MeshColoringMode::SingleColor,
                    {0, 255, 0});
  Square({5, 0, 0}, 1, false);
  // The marked triangle comes first and the plain one second, so the split has to go by the
  // triangle's mark and not by position.
  e.AddTriangleColor(0, 1, 3, {0, 0, 255, 255});
  e.AddTriangle(0, 3, 2);
  e.CloseLayer();

  const fs::path file = TempFile("colours.pdf"), obj = TempFile("colours.obj");
  ASSERT_TRUE(Export(file));
  const qel::test::Dump dump = qel::test::RunDump(file, obj);
  ASSERT_EQ(dump.status, 0) << dump.output;
  // Keyed by name, so that the checks do not depend on the order of the models in the file.
  std::map<std::string, qel::test::ObjModel> models;
  for (auto& model : qel::test::ReadObj(obj)) models[model.name] = model;

  const auto colourOf = [&](const qel::test::ObjModel& model, std::size_t face) {
    const int first = model.faces[face][0];
    int base = first;
    // Face indices need not start at 0 for a model, so the smallest index its faces use is taken
    // as its first vertex. With a smallest index of 10, a face that starts at 12 reads vertex 2 of
    // the model. This holds as long as the first vertex is used by a face.
    for (const auto& f : model.faces) base = std::min({base, f[0], f[1], f[2]});
    const auto& v = model.vertices[static_cast<std::size_t>(first - base)];
    // Entries 0 to 2 are the position and 3 to 5 the colour, from 0 to 1.
    return std::vector<double>{v[3], v[4], v[5]};
  };
  const auto& mixed = models["Mixed(1)"];
  // All three triangles stay in one model here, unlike in the one-colour layer below.
  ASSERT_EQ(mixed.faces.size(), 3u);
  EXPECT_NEAR(colourOf(mixed, 0)[0], 7 / 255.0, 1e-6);  // plain: the layer colour
  EXPECT_NEAR(colourOf(mixed, 1)[0], 1.0, 1e-6);
  EXPECT_NEAR(colourOf(mixed, 1)[1], 0.0, 1e-6);
  EXPECT_NEAR(colourOf(mixed, 2)[0], 7 / 255.0, 1e-6);

  ASSERT_TRUE(Node(dump.json, "\u8272\u4ed8\u3051"));
  EXPECT_EQ((*Node(dump.json, "\u8272\u4ed8\u3051"))["parent"].text, "Marked");
  // The layer's two triangles end up in two models of one triangle each, the marked one and the
  // plain one.
  EXPECT_EQ(ResourceOf(dump.json, "\u8272\u4ed8\u3051")["elements"].number, 1);
  EXPECT_EQ(ResourceOf(dump.json, "\u4e00\u822c")["elements"].number, 1);
}

TEST_F(GeometryExporter, LargeColouredMeshesAreCutIntoParts) {
  QEL_REQUIRE_DUMP_TOOL();
  const Exporter& e = Library();
  e.CreateLayerMesh(L"Big", api::SquareMeshNormalMode::Given, api::MeshColoringMode::PerTriangle, {1, 1, 1});
  // Each triangle takes three successive vertices, so 100,003 vertices carry 100,001 triangles,
  // just one more than the first part holds.
  for (int i = 0; i <= 100002; ++i) e.AddCoord({i * 0.01, (i % 2) * 0.01, 0});
  for (int i = 0; i < 100001; ++i) {
    // The low two bytes of i make the colour, so that neighbours differ: triangle 258 gets red 2
    // and green 1.
    e.AddTriangleColor(i, i + 1, i + 2,
                       {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 255});
  }
  const fs::path file = TempFile("big.pdf");
  ASSERT_TRUE(Export(file));
  const qel::test::Dump dump = qel::test::RunDump(file);
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_EQ((*Node(dump.json, "part 0"))["parent"].text, "Big");
  // The cut falls after 100,000 triangles, and the one left over makes a part of its own.
  EXPECT_EQ(ResourceOf(dump.json, "part 0")["elements"].number, 100000);
  EXPECT_EQ(ResourceOf(dump.json, "part 1")["elements"].number, 1);
}

/// The image streams of a PDF as binary PPM files.
std::vector<std::string> PageImages(const fs::path& file, const std::string& stem) {
  const fs::path prefix = TempFile(stem);
  qel::test::RunCommand("pdfimages " + qel::test::Quoted(file) + " " + qel::test::Quoted(prefix));
  std::vector<std::string> images;
  // pdfimages numbers its files from 000, so the first number without a file ends the list.
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "-%03d.ppm", i);
    fs::path path = prefix;
    // += appends to the file name itself, giving "raster-1-000.ppm"; /= would look in a folder of
    // that name.
    path += name;
    if (!fs::exists(path)) break;
    images.push_back(qel::test::ReadFile(path));
  }
  return images;
}

TEST_F(GeometryExporter, RastersLastUntilTheClearAfterTheirExport) {
  QEL_REQUIRE_DUMP_TOOL();
  const Exporter& e = Library();
  const std::uint8_t pixels[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  e.AddRaster(pixels, {3, 2}, {{50, 50}, {150, 100}});
  e.Clear();  // not exported yet: stays
  const fs::path first = TempFile("raster-1.pdf");
  ASSERT_TRUE(Export(first));
  const std::vector<std::string> images = PageImages(first, "raster-1");
  ASSERT_EQ(images.size(), 1u);
  // A binary PPM is this header, with the width, the height and the largest value, followed by the
  // raw bytes. Comparing it whole shows that the 18 bytes came through unchanged and in order.
  std::string expected = "P6\n3 2\n255\n";
  expected.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
  EXPECT_EQ(images[0], expected);

  // The same call as before the export, but now the raster has been written once and goes.
  e.Clear();
  const fs::path second = TempFile("raster-2.pdf");
  ASSERT_TRUE(Export(second));
  EXPECT_TRUE(PageImages(second, "raster-2").empty());

  // A raster of no area fails the export, and so does an index outside the layer; the old file stays.
  const std::string before = qel::test::ReadFile(second);
  e.AddRaster(pixels, {3, 2}, {{50, 50}, {50, 100}});
  EXPECT_FALSE(Export(second));
  e.Clear();
  // A width of NaN is neither positive nor zero or less, so a plain comparison could let it pass;
  // the export has to refuse it.
  e.AddRaster(pixels, {3, 2}, {{0, 0}, {NAN, 1}});
  EXPECT_FALSE(Export(second));
  e.Clear();
  e.CreateLayerMesh(L"Bad", api::SquareMeshNormalMode::Given, api::MeshColoringMode::SingleColor, {1, 1, 1});
  Square({0, 0, 0}, 1, false);
  e.AddTriangle(0, 1, 4);
  EXPECT_FALSE(Export(second));
  // Three refused exports were aimed at this file, and its bytes must still be those of the last
  // good one.
  EXPECT_EQ(qel::test::ReadFile(second), before);
}

/// What an export of a page answered, and whether it spoke on the console.
struct PageAnswer {
  bool written = false;
  std::string console;
};

PageAnswer ExportPage(const fs::path& file, const api::Pdf3dExportParameters& parameters) {
  ::testing::internal::CaptureStderr();
  // Kept in a variable so that the export has ended before the capture is read and stopped.
  const bool written = Export(file, parameters);
  return {written, ::testing::internal::GetCapturedStderr()};
}

// A page is written whole, so that qpdf and the stream decoder take it, or refused with no file; the
// writer's reasons go to the error log, never to the console.
TEST_F(GeometryExporter, PagesThatCannotBeWrittenWholeAreRefusedAndEveryWrittenPageIsSound) {
  QEL_REQUIRE_DUMP_TOOL();
  const Exporter& e = Library();
  // The arguments go left, top, right, bottom, the order in which the table below gives them.
  const auto margins = [](double left, double top, double right, double bottom) {
    api::Pdf3dExportParameters p;  // A4 in landscape: 842 x 595
    p.marginLeft = left, p.marginTop = top, p.marginRight = right, p.marginBottom = bottom;
    return p;
  };
  const auto custom = [](int width, int height) {
    api::Pdf3dExportParameters p;
    p.pageSize = 51;
    p.customPageSize = {width, height};
    return p;
  };
  // The figures sit on both sides of each limit. On a width of 842, margins of 420 + 421 leave one
  // point and 421 + 421 leave none; on a height of 595, 300 + 300 is too much. The pairs that
  // cancel, such as 1e19 and -1e19, leave a width that looks right, so each margin must also be
  // checked by itself.
  const struct {
    const char* what = "";
    api::Pdf3dExportParameters parameters;
    double farVertex = 0;  // a second layer's vertex this far from the first, or 0 for none
    bool written = false;
  } cases[] = {
      {"the default page", {}, 0, true},
      {"margins that leave one point", margins(420, 25, 421, 25), 0, true},
      {"left and right margins that meet", margins(421, 25, 421, 25), 0, false},
      {"left and right margins beyond the page", margins(500, 25, 500, 25), 0, false},
      {"top and bottom margins beyond the page", margins(25, 300, 25, 300), 0, false},
      {"a margin of a million", margins(1e6, 25, 25, 25), 0, false},
      {"a bottom margin of a million", margins(25, 25, 25, 1e6), 0, false},
      {"margins that cancel beyond a PDF number", margins(1e19, 25, -1e19, 25), 0, false},
      {"a negative margin beyond a PDF number", margins(-1e19, 25, 25, 25), 0, false},
      {"a margin of 1e300", margins(25, 1e300, 25, -1e300), 0, false},
      {"a negative margin within the figures", margins(-100, 25, 25, 25), 0, true},
      {"the largest custom page", custom(14400, 14400), 0, true},
      {"a custom page one unit too wide", custom(14401, 500), 0, false},
      {"a custom page one unit too high", custom(500, 14401), 0, false},
      {"the largest custom size there is", custom(2147483647, 2147483647), 0, false},
      {"a vertex 1e8 from the other layer", {}, 1e8, true},
      {"a vertex 1e20 from the other layer", {}, 1e20, false},
      {"a vertex 1e30 from the other layer", {}, 1e30, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    e.Begin();
    e.CreateLayerMesh(L"Near", api::SquareMeshNormalMode::FaceNormals, api::MeshColoringMode::SingleColor,
                      {0, 128, 0});
    // A sound mesh at survey coordinates is in every case, so a refusal is due to the parameters
    // or the far vertex.
    Square({500000, 4000000, 50}, 10, false);
    e.AddTriangle(0, 1, 3);
    if (c.farVertex != 0) {
      e.CreateLayerPointCloud(L"Far", api::MeshColoringMode::SingleColor, {255, 0, 0});
      e.AddCoord({500000 + c.farVertex, 4000000, 50});
    }
    e.CloseLayer();
    const fs::path file = TempFile("page-" + std::to_string(i) + ".pdf");
    // Removes what an earlier run may have left, so that the check for no file below speaks of
    // this export.
    fs::remove(file);
    const PageAnswer answer = ExportPage(file, c.parameters);
    EXPECT_EQ(answer.written, c.written);
    // Holds for written pages as well as for refused ones.
    EXPECT_EQ(answer.console, "");
    if (answer.written) {
      std::string report;
      EXPECT_TRUE(qel::test::QpdfAccepts(file, &report)) << report;
      const qel::test::Dump dump = qel::test::RunDump(file);
      EXPECT_EQ(dump.status, 0) << dump.output;
    } else {
      EXPECT_FALSE(fs::exists(file));
    }
  }
}

TEST_F(GeometryExporter, FailsOnUnwritablePathsAndFullDisks) {
  const Exporter& e = Library();
  e.CreateLayerPointCloud(L"P", api::MeshColoringMode::SingleColor, {1, 1, 1});
  Square({0, 0, 0}, 1, false);
  // The folder is never made, so the file cannot be created.
  EXPECT_FALSE(Export(TempFile("missing-folder") / "x.pdf"));
  EXPECT_FALSE(Library().ExportToPDF3D(nullptr, nullptr, nullptr));
  api::Pdf3dExportParameters custom;
  custom.pageSize = 51;  // a custom size of 0 x 0 has no page
  EXPECT_FALSE(Export(TempFile("custom.pdf"), custom));

  // A file-size limit makes the write run out of room like a full disk.
  const fs::path file = TempFile("full.pdf");
  // The limit applies to a whole process and a lowered hard limit cannot in general be raised
  // again, so it is set in a child and the test itself stays free of it.
  const pid_t child = fork();
  if (child == 0) {
    // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write fail with an
    // error, which is what the export has to handle.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{2000, 2000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit leaves without running exit handlers or flushing the buffers copied from the parent,
    // so the child does not repeat the test program's output. Code 1 is the expected refusal.
    _exit(Export(file) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Tells an orderly end from a crash: a child ended by a signal has no exit code to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(Export(file));  // without the limit it fits
}

/// Resident memory in KiB, once the heap has handed back the pages it keeps free.
long ResidentKiB() {
  // Freed memory that the allocator still holds would otherwise count as part of the layers or
  // hide their growth.
  malloc_trim(0);
  return static_cast<long>(qel::test::ResidentBytes() / 1024);
}

/// Fills a single-coloured mesh of 2 side^2 triangles at survey coordinates; with `marked`, every fourth
/// triangle has a colour of its own, so that the export splits the layer.
void Terrain(const wchar_t* name, int side, bool marked) {
  const Exporter& e = Library();
  e.CreateLayerMesh(name, api::SquareMeshNormalMode::Given, api::MeshColoringMode::SingleColor, {0, 128, 0});
  for (int y = 0; y <= side; ++y) {
    // The remainder scatters the heights between 0 and 0.999 without a random source, so each run
    // measures the same scene.
    for (int x = 0; x <= side; ++x)
      e.AddCoord({500000.0 + x, 4000000.0 + y, 0.001 * ((x * 7919 + y) % 1000)});
  }
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // A row holds side + 1 vertices, so i + side + 1 lies above i and i + side + 2 diagonally
      // across. With side 600 the first cell gives 0-1-602 and 0-602-601.
      const int i = y * (side + 1) + x;
      // Marks the first of a cell's two triangles in every other cell, which makes one in four.
      // Alpha 0 leaves a triangle in the layer's colour.
      const std::uint8_t alpha = marked && i % 2 == 0 ? 255 : 0;
      const api::Rgba colour{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, alpha};
      e.AddTriangleColor(i, i + 1, i + side + 2, colour);
      e.AddTriangleColor(i, i + side + 2, i + side + 1, {0, 0, 0, 0});
    }
  }
  e.CloseLayer();
}

TEST_F(GeometryExporter, GrowsByLessThanHalfItsLayersWhileWriting) {
  const Exporter& e = Library();
  // Taken before any layer is made, so that the difference below is what the layers take up.
  const long empty = ResidentKiB();
  Terrain(L"Plain", 600, false);
  Terrain(L"Marked", 400, true);
  e.CreateLayerPointCloud(L"Points", api::MeshColoringMode::PerVertex, {1, 1, 1});
  // 600 points to a row, so 300,000 points fill 500 rows.
  for (int i = 0; i < 300000; ++i) {
    e.AddCoordColor({500000.0 + i % 600, 4000000.0 + static_cast<double>(i / 600), 7},
                    {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 9, 255});
  }
  e.CloseLayer();
  const long layers = ResidentKiB() - empty;

  // The peak of a child that only exports, from the resident memory that it starts with.
  const fs::path folder = TempFile("growth");
  // A new folder for this export, so that the listing at the end shows whatever the export leaves
  // behind.
  fs::create_directories(folder);
  int pipe[2];
  // A pipe carries the result back because an exit code holds just eight bits, far too few for a
  // size in KiB.
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = fork();
  if (child == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool exported = Export(folder / "large.pdf");
    getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is the highest resident size so far, in KiB on Linux, so the difference is how far
    // the export raised the peak. -1 stands for a failed export, as a real growth is never
    // negative.
    const long growth = exported ? after.ru_maxrss - before.ru_maxrss : -1;
    _exit(write(pipe[1], &growth, sizeof growth) == sizeof growth ? 0 : 1);
  }
  // The parent has to close its own writing end, or the read below would wait for ever if the
  // child died without writing.
  close(pipe[1]);
  long growth = -1;
  ASSERT_EQ(read(pipe[0], &growth, sizeof growth), static_cast<ssize_t>(sizeof growth));
  close(pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_GE(growth, 0) << "the export failed";
  // Half the layers' size is the bound: an export that copied all the layers in memory would go
  // beyond it.
  EXPECT_LT(growth, layers / 2) << "KiB grown while writing, against " << layers << " KiB of layers";
  // The scratch files of the stream's long parts go with the export.
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"large.pdf"});
}

// Global because the callback gets no pointer of the caller's through which it could reach a list.
// A row holds code, id, current, total, fraction, start and size, in that order.
std::vector<std::array<double, 7>> reports;
std::uint32_t Record(std::uint64_t code, std::int64_t id, std::uint32_t current, std::uint32_t total,
                     double fraction, double start, double size) {
  reports.push_back({double(code), double(id), double(current), double(total), fraction, start, size});
  return 0;  // the cancel value: an export goes on regardless
}

TEST_F(GeometryExporter, ReportsProgressInTwoHalvesAndIgnoresCancel) {
  const Exporter& e = Library();
  e.CreateLayerLines(L"L", api::MeshColoringMode::SingleColor, {1, 1, 1});
  Square({0, 0, 0}, 1, false);
  e.AddLine(0, 3);
  // Rows from an earlier export would break the check that progress never falls.
  reports.clear();
  ASSERT_TRUE(Export(TempFile("progress.pdf"), LetterLandscape(), Record));
  ASSERT_FALSE(reports.empty());
  double last = 0;
  for (const auto& r : reports) {
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r[1], -1);
    EXPECT_LE(r[2], 100);
    EXPECT_EQ(r[3], 100);
    // Each report gives a fraction of its own stretch of the whole: start 0.5, size 0.5 and
    // fraction 0.5 make 0.75 overall.
    const double overall = r[5] + r[4] * r[6];
    // The small allowance covers rounding where one stretch ends and the next begins.
    EXPECT_GE(overall, last - 1e-9);
    last = overall;
  }
  EXPECT_NEAR(reports.front()[5], 0.0, 1e-12);
  // The last report has to reach the end even though the callback returned the cancel value each
  // time.
  EXPECT_NEAR(last, 1.0, 1e-9);
}

TEST_F(GeometryExporter, SelfTestWritesEightPicturesFromTheWorkingFolder) {
  if (qel::test::RunCommand("command -v convert >/dev/null").status != 0) GTEST_SKIP() << "no convert";
  const fs::path folder = TempFile("self-test");
  fs::create_directories(folder);
  const fs::path before = fs::current_path();
  // The self-test finds its pictures and writes its PDF by bare names, so it runs in a folder of
  // its own. The working folder belongs to the whole process, hence the way back further down.
  fs::current_path(folder);
  // The result is an exit code, not a truth value: 1 is failure and 0 is success.
  EXPECT_EQ(Library().TestPDF3D(), 1) << "no pictures yet";
  EXPECT_FALSE(fs::exists("test.pdf"));
  ASSERT_EQ(qel::test::RunCommand("convert -size 16x8 gradient:red-blue test.jpg && "
                                  "convert -size 8x12 gradient:white-green test2.jpg")
                .status,
            0);
  EXPECT_EQ(Library().TestPDF3D(), 0);
  fs::current_path(before);
  // Named by its folder, because the working folder has been set back by now.
  const fs::path file = folder / "test.pdf";
  std::string report;
  EXPECT_TRUE(qel::test::QpdfAccepts(file, &report)) << report;
  // Without the dump tool the test ends here, and the checks so far still count.
  if (!fs::exists(qel::test::DumpTool())) return;
  const qel::test::Dump dump = qel::test::RunDump(file);
  ASSERT_EQ(dump.status, 0) << dump.output;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Node(dump.json, "label" + std::to_string(i))) << i;
}

TEST_F(GeometryExporter, CallsWithoutACurrentLayerDoNothing) {
  QEL_REQUIRE_DUMP_TOOL();
  const Exporter& e = Library();
  // No layer has been made yet, so these five calls have nothing to act on. The null texture must
  // not be read, although its size claims 4 by 4 pixels.
  e.AddCoord({1, 2, 3});
  e.AddTriangle(0, 1, 2);
  e.AddLine(0, 1);
  e.AddTexture(nullptr, {4, 4}, 3);
  e.RefreshNormal(0, {0, 0, 1});
  e.CreateLayerMesh(L"M", api::SquareMeshNormalMode::Vertex, api::MeshColoringMode::SingleColor, {1, 1, 1});
  e.AddCoordNormal({0, 0, 0}, {0, 0, 1});
  e.AddCoordNormal({1, 0, 0}, {0, 0, 1});
  e.AddCoordNormal({0, 1, 0}, {0, 0, 1});
  e.RefreshNormal(2, {1, 0, 0});
  // The layer has normals 0 to 2, so -1 and 3 lie just outside on either side and must change
  // nothing.
  e.RefreshNormal(-1, {0, 1, 0});
  e.RefreshNormal(3, {0, 1, 0});
  e.AddTriangle(0, 1, 2 + (std::int64_t{1} << 32));  // cut to its low 32 bits: 2
  // A texture without pixels and with a negative width must leave the layer exportable.
  e.AddTexture(nullptr, {-1, 4}, 3);
  e.CloseLayer();
  // The layer is closed, so this is dropped. Had it been added, its corners 5 to 7 would lie
  // outside the three vertices and the export below would fail.
  e.AddTriangle(5, 6, 7);
  const fs::path file = TempFile("current.pdf"), obj = TempFile("current.obj");
  ASSERT_TRUE(Export(file));
  ASSERT_TRUE(Export(file));  // the store is unchanged by an export
  const qel::test::Dump dump = qel::test::RunDump(file, obj);
  ASSERT_EQ(dump.status, 0) << dump.output;
  // Of the three triangles offered, just the one added while the layer was open is there.
  EXPECT_EQ(ResourceOf(dump.json, "M(1)")["elements"].number, 1);
  EXPECT_EQ(ResourceOf(dump.json, "M(1)")["normals"].number, 3);
}

}  // namespace
