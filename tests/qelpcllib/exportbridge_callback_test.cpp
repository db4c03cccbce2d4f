/*
 * Drives the ExportController_Callback call set in both of its forms and checks what arrives at
 * the far end. With host receivers, vertices, triangles and textures gather in the set until Flush
 * hands them to plain functions, which copy the arrays into file globals that the fixture empties
 * before each test. With the exporter library, the calls go into a loaded module, and the tests
 * judge them by whether that module's own PDF export succeeds. For a host to get a layer's
 * geometry, the order is create, add, flush, close; closing first drops what was not flushed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/text/text.h"
#include "qelpcllib/service/exportcontroller/exportcontroller_callback.h"
#include "support/support.h"

namespace qge {
namespace {

using Set = ExportController_Callback;

/// What the host receivers were given, copied out during the call.
struct MeshPiece {
  std::wstring name;
  QRGB color;
  std::vector<Position> coords;
  std::vector<QRGBA> colors;
  std::vector<Position> normals;
  std::vector<Texcoord> texcoords;
  std::vector<TriangleIndex> triangles;
  std::vector<QRGBA> triangleColors;
  // True only when all seven pointers came in null. The vectors alone can't show this, because a
  // null pointer and a live pointer with a count of zero both leave them empty.
  bool nullArrays = false;
  std::vector<std::uint8_t> pixels;
  qel::TPoint2d<int> textureSize;
  int channels = -1;
};
struct LinesPiece {
  std::vector<Position> coords;
  std::vector<LineIndex> lines;
};
std::vector<MeshPiece> meshes;
std::vector<LinesPiece> lineSets;
std::vector<std::wstring> events;  // labels and meshes in arrival order

// A null pointer gives an empty vector whatever n says, so the receivers can pass a count along
// with an array that may be absent.
template <typename T>
std::vector<T> Copy(const T* p, int n) {
  return p ? std::vector<T>(p, p + n) : std::vector<T>{};
}

void ReceiveMesh(const wchar_t* name, QRGB color, int vertexCount, const Position* coords,
                 const QRGBA* colors, const Position* normals, const Texcoord* texcoords, int triangleCount,
                 const TriangleIndex* triangles, QRGBA* triangleColors, const std::uint8_t* pixels,
                 qel::TPoint2d<int> size, int channels) {
  MeshPiece m;
  m.name = name;
  m.color = color;
  m.coords = Copy(coords, vertexCount);
  m.colors = Copy(colors, colors ? vertexCount : 0);
  m.normals = Copy(normals, normals ? vertexCount : 0);
  m.texcoords = Copy(texcoords, texcoords ? vertexCount : 0);
  m.triangles = Copy(triangles, triangleCount);
  m.triangleColors = Copy<QRGBA>(triangleColors, triangleColors ? triangleCount : 0);
  m.nullArrays = !coords && !colors && !normals && !texcoords && !triangles && !triangleColors && !pixels;
  // The cast comes first so that the whole product is computed in std::size_t. A 2 x 2 texture
  // with 4 channels copies 16 bytes; the size and channel count are trusted to describe the
  // buffer.
  if (pixels) m.pixels.assign(pixels, pixels + std::size_t(size.x) * size.y * channels);
  m.textureSize = size;
  m.channels = channels;
  meshes.push_back(m);
  events.push_back(L"mesh");
}
void ReceiveLines(const wchar_t*, QRGB, int vertexCount, const Position* coords, const QRGBA*, int lineCount,
                  const LineIndex* lines) {
  // The indices are kept exactly as delivered, relative to this piece, so a test can see the
  // rebasing.
  lineSets.push_back({Copy(coords, vertexCount), Copy(lines, lineCount)});
}
void ReceiveLabel(const wchar_t* text1, const wchar_t*, const wchar_t*, int, Position, QRGBA,
                  qel::TAngle<double>, qel::HorizontalAlignment::Enum, qel::VerticalAlignment::Enum) {
  events.push_back(std::wstring(L"label ") + text1);
}

class HostCallbackSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // The receivers are free functions without state, so they can only report through these
    // globals. Without the reset, the piece counts and indices a test asserts would include those
    // of the test before.
    meshes.clear();
    lineSets.clear();
    events.clear();
  }
};

// Splits the log at each newline and drops an unterminated tail: "a\nb\nc" gives "a" and "b".
// Callers compare counts from before and after an action, so only complete entries matter.
std::vector<std::string> ErrorLogLines() {
  const std::string text = qel::test::ErrorLogText();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i; (i = text.find('\n', start)) != std::string::npos; start = i + 1)
    lines.push_back(text.substr(start, i - start));
  return lines;
}

TEST_F(HostCallbackSet, PiecesArriveRebasedPerFlushUnderTheLayersNameAndColour) {
  // Earlier tests of the same process may have logged.
  const std::size_t linesBefore = ErrorLogLines().size();
  // The final argument turns on sampling vertex colours from the texture; it is off here because
  // this layer has no texture.
  Set set = Set::ConstructForHostCallback(nullptr, ReceiveMesh, ReceiveLines, ReceiveLabel, false);
  set.CreateLayerMesh(L"Ground\\Block 1", NormalMode::Vertex, ColoringMode::PerVertex, QRGB(1, 2, 3));
  // These are layer vertices 0 to 3. The flush below moves the base to 4, while the caller goes on
  // numbering through the whole layer.
  for (int i = 0; i < 4; ++i) set.AddCoordNormal({double(i), 0, 0}, {0, 0, 1});
  set.AddTriangle(0, 1, 2);
  set.AddTriangle(1, 3, 2);
  set.AddLabel(L"now", nullptr, nullptr, 10, {}, {}, {}, qel::HorizontalAlignment::Left,
               qel::VerticalAlignment::Top);
  set.Flush();
  for (int i = 0; i < 3; ++i) set.AddCoordNormal({double(i), 1, 0}, {0, 0, 1});
  // With the base at 4, the corners 4, 5, 6 arrive as 0, 1, 2, and the next triangle's 1, 5, 6 as
  // -3, 1, 2.
  set.AddTriangle(4, 5, 6);
  set.AddTriangle(1, 5, 6);  // reaches back into the first piece: negative after rebasing, passed on as is
  // Vertex 5 is still pending as local vertex 1 (5 - 4), so its normal can change. Vertex 2 would
  // be local -2: its piece has already been delivered.
  set.RefreshNormal(5, {1, 0, 0});
  set.RefreshNormal(2, {1, 0, 0});  // first piece: logged, ignored
  set.Flush();
  set.Flush();  // an empty piece
  set.CloseLayer();

  ASSERT_EQ(meshes.size(), 3u);
  // The label was added after the first four vertices but before any flush, so it precedes the
  // first mesh event.
  EXPECT_EQ(events.front(), L"label now");  // labels go out at once
  EXPECT_EQ(meshes[0].name, L"Ground\\Block 1");
  EXPECT_EQ(meshes[1].color, QRGB(1, 2, 3));
  EXPECT_EQ(meshes[0].triangles, (std::vector<TriangleIndex>{{0, 1, 2}, {1, 3, 2}}));
  EXPECT_EQ(meshes[1].triangles, (std::vector<TriangleIndex>{{0, 1, 2}, {-3, 1, 2}}));
  EXPECT_EQ(meshes[1].normals[1], (Position{1, 0, 0}));
  EXPECT_EQ(meshes[1].normals[0], (Position{0, 0, 1}));
  // An empty flush still calls the receiver, with null arrays and zero counts, so a host must be
  // ready for a piece without data.
  EXPECT_TRUE(meshes[2].nullArrays);
  EXPECT_EQ(meshes[2].coords.size(), 0u);
  EXPECT_EQ(meshes[2].channels, 0);
  EXPECT_EQ(meshes[2].textureSize, (qel::TPoint2d<int>{0, 0}));
  // Closing the layer resets the base from 7 to 0, which lets the next layer number its vertices
  // from 0 again.
  EXPECT_EQ(set.vertexBase, 0);
  const auto log = ErrorLogLines();
  // Exactly one new entry: the late normal is logged, but the triangle that reaches back to vertex
  // 1 is not.
  ASSERT_EQ(log.size(), linesBefore + 1);
  EXPECT_NE(log.back().find("I_RefreshNormal"), std::string::npos);

  // Lines rebase too; a layer closed without a flush delivers nothing.
  set.CreateLayerLines(L"Edges", ColoringMode::SingleColor, {});
  for (int i = 0; i < 3; ++i) set.AddCoord({double(i), 0, 0});
  set.Flush();
  for (int i = 0; i < 2; ++i) set.AddCoord({double(i), 2, 0});
  // Three vertices went out with the first flush, so 3 and 4 become 0 and 1. The first piece has
  // no lines but is delivered all the same.
  set.AddLine(3, 4);
  set.Flush();
  set.CloseLayer();
  set.CreateLayerMesh(L"Dropped", NormalMode::Given, ColoringMode::PerVertex, {});
  set.AddCoord({});
  set.CloseLayer();
  ASSERT_EQ(lineSets.size(), 2u);
  EXPECT_EQ(lineSets[1].lines, (std::vector<LineIndex>{{0, 1}}));
  EXPECT_EQ(meshes.size(), 3u);
}

TEST_F(HostCallbackSet, ColoursSampledFromTheTexture) {
  // 2 x 2 RGBA: black, white / red, blue (rows from v = 0).
  const std::uint8_t rgba[] = {0, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 100, 0, 0, 255, 200};
  const std::uint8_t rgb[] = {10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Texcoord t;
    QRGBA expected;
  };
  Set set = Set::ConstructForHostCallback(nullptr, ReceiveMesh, nullptr, nullptr, true);
  set.CreateLayerMesh(L"m", NormalMode::Given, ColoringMode::Texture, {});
  // Coordinates run from the first texel at 0 to the last at 1 and blend linearly, with fractions
  // cut off. At (0.5, 0.5) green is (0 + 255 + 0 + 0) / 4 = 63.75, giving 63, and alpha is 555 / 4
  // = 138.75, giving 138. Values outside 0..1 are clamped, so (-3, 7) reads the texel at (0, 1);
  // wrapping would give black instead. NaN counts as 0 on its own axis.
  const std::vector<Case> cases{{{0, 0}, {0, 0, 0, 0}},           {{1, 0}, {255, 255, 255, 255}},
                                {{0.5, 0}, {127, 127, 127, 127}}, {{0.5, 0.5}, {127, 63, 127, 138}},
                                {{-3, 7}, {255, 0, 0, 100}},      {{nan, nan}, {0, 0, 0, 0}},
                                {{1, nan}, {255, 255, 255, 255}}};
  for (const Case& c : cases) set.AddCoordTexcoord({}, c.t);
  set.AddTexture(rgba, {2, 2}, 4);
  set.AddTexture(rgba, {2, 2}, 2);  // not a channel count: ignored
  set.Flush();
  ASSERT_EQ(meshes.size(), 1u);
  ASSERT_EQ(meshes[0].colors.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(meshes[0].colors[i], cases[i].expected) << i;
  EXPECT_EQ(meshes[0].channels, 4);

  // Three channels win over four and give opaque colours.
  set.AddCoordTexcoord({}, {0.25, 0.5});
  // The order matters to the check: the three-channel texture comes second and still replaces the
  // one already set. Its four texels are equal, so the sampled colour is 10, 20, 30 at any
  // coordinate.
  set.AddTexture(rgba, {2, 2}, 4);
  set.AddTexture(rgb, {2, 2}, 3);
  set.Flush();
  EXPECT_EQ(meshes[1].channels, 3);
  EXPECT_EQ(meshes[1].pixels, std::vector<std::uint8_t>(std::begin(rgb), std::end(rgb)));
  EXPECT_EQ(meshes[1].colors, (std::vector<QRGBA>{{10, 20, 30, 255}}));

  // Without the option the colours stay absent.
  Set plain = Set::ConstructForHostCallback(nullptr, ReceiveMesh, nullptr, nullptr, false);
  plain.CreateLayerMesh(L"m", NormalMode::Given, ColoringMode::Texture, {});
  plain.AddCoordTexcoord({}, {0, 0});
  plain.AddTexture(rgb, {2, 2}, 3);
  plain.Flush();
  EXPECT_TRUE(meshes[2].colors.empty());
}

TEST_F(HostCallbackSet, WithoutReceiversEveryCallIsAccepted) {
  Set set = Set::ConstructForHostCallback(nullptr, nullptr, nullptr, nullptr, true);
  const std::uint8_t px[] = {1, 2, 3};
  EXPECT_TRUE(set.Begin());
  set.CreateLayerPointCloud(nullptr, ColoringMode::PerVertex, {});
  set.AddCoordColorNormalTexcoord({}, {}, {}, {});
  set.AddTriangleColor(0, 0, 0, {});
  set.AddTexture(px, {1, 1}, 3);
  set.AddRaster(px, {1, 1}, {{0, 0}, {1, 1}});
  set.AddLabel(L"", L"", L"", 1, {}, {}, {}, {}, {});
  set.Flush();
  // Flush advances the base by the one vertex added, even though no receiver was there to take the
  // piece.
  EXPECT_EQ(set.vertexBase, 1);
  set.Clear();
  EXPECT_TRUE(set.CloseLayer());
  EXPECT_TRUE(meshes.empty());
  set.ResetFunctions();
  // The calls are callable members that can be empty, so a set that was reset tests as false here.
  EXPECT_FALSE(set.Flush);
}

/// The exporter library's own export, to look at what a library-bound set handed over.
QelGeometryExporter::ExportToPDF3D* ExportFunction() {
  // The test relies on the loader returning the module the set uses, not a second copy; otherwise
  // the export would not see the geometry handed over through the set.
  void* handle =
      qel::platform::LoadModule(qel::test::Wide(qel::test::LibraryDir() / "libQelGeometryExporter.so"));
  return handle ? reinterpret_cast<QelGeometryExporter::ExportToPDF3D*>(
                      qel::platform::FindSymbol(handle, "ExportToPDF3D"))
                : nullptr;
}

TEST(LibrarySet, ForwardsEveryCallToTheExporter) {
  // The folder has to be set before the first forwarded call, because the library is not needed
  // until then.
  SetGeometryExporterFolder(qel::test::Wide(qel::test::LibraryDir()));
  Set set = Set::ConstructForLibrary();
  auto* exportPdf = ExportFunction();
  ASSERT_NE(exportPdf, nullptr);
  const QelGeometryExporter::Pdf3dExportParameters parameters;
  const std::wstring pdf = qel::test::Wide(qel::test::TempDir() / "bridge.pdf");

  EXPECT_TRUE(set.Begin());
  set.CreateLayerMesh(L"Plane", NormalMode::FaceNormals, ColoringMode::SingleColor, QRGB(200, 10, 10));
  set.AddCoord({500000, 4000000, 10});
  set.AddCoord({500001, 4000000, 10});
  set.AddCoord({500000, 4000001, 10});
  set.AddTriangle(0, 1, 2);
  set.Flush();  // nothing to do for the library
  EXPECT_TRUE(set.CloseLayer());
  EXPECT_TRUE(exportPdf(pdf.c_str(), &parameters, nullptr));
  EXPECT_GT(std::filesystem::file_size(qel::test::TempDir() / "bridge.pdf"), 0u);

  // A triangle beyond the layer's vertices reaches the exporter, which refuses to write it.
  set.CreateLayerMesh(L"Bad", NormalMode::FaceNormals, ColoringMode::SingleColor, {});
  set.AddCoord({});
  set.AddTriangle(0, 0, 7);
  set.CloseLayer();
  EXPECT_FALSE(exportPdf(pdf.c_str(), &parameters, nullptr));
  // Clearing discards the refused layer, so the same export succeeds again. The refusal concerned
  // the data, not the link to the library, which is why Failed stays false.
  set.Clear();
  EXPECT_TRUE(exportPdf(pdf.c_str(), &parameters, nullptr));
  EXPECT_FALSE(set.Failed());
}

TEST(LibrarySet, MissingExporterFailsTheRequest) {
  // In a fresh process, so that no earlier test has loaded the library.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Assertions made in the child process would not reach the parent, so the results are gathered
  // as booleans and reported through the exit code. Three calls fail to find the library, yet one
  // log entry is expected.
  EXPECT_EXIT(
      {
        SetGeometryExporterFolder(qel::test::Wide(qel::test::TempDir()));
        Set set = Set::ConstructForLibrary();  // building needs no library
        const bool begun = set.Begin();
        set.AddCoord({});
        const bool closed = set.CloseLayer();
        const bool logged = ErrorLogLines().size() == 1;
        std::exit(!begun && !closed && set.Failed() && logged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qge
