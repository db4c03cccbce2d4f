// The mesh library's viewer exports as a host uses them: drawing a small mesh into a headless context, the
// shared buffer memory with its statistics, and the region, ramp and compare commands.

#include <dlfcn.h>
#include <qel/QelTriMesh.h>

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "libraries/failurelines.h"
#include "libraries/trimesh_fixture.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Loads the mesh library by path, as a host would, and checks its viewer exports on small meshes
// of known geometry. MakeSlope writes a text file of points and has the library build a mesh from
// it, and OpenSlope turns that into an id. The drawing tests create a headless context first, hand
// style and parameters to setParameters, and then call view, which takes only the id, an origin,
// an eye and flags. Results are read back as pixels, as the statistics text, as error log lines or
// as OpenGL state. The pointers are filled while the fixture is constructed, in declaration order,
// so the library handle has to stay the first member.
class ViewExports : public ::testing::Test {
 protected:
  void* library = dlopen((qel::test::LibraryDir() / "libQelTriMesh.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  template <class Export>
  Export* Get(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(library, name));
  }
  QelTriMesh::OpenTriMeshFile* open = Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  QelTriMesh::CloseTriMeshFile* close = Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  QelTriMesh::SelectTriMeshFile* select = Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  QelTriMesh::View* view = Get<QelTriMesh::View>("View");
  QelTriMesh::SetTriMeshViewParameters* setParameters =
      Get<QelTriMesh::SetTriMeshViewParameters>("SetTriMeshViewParameters");
  QelTriMesh::GetViewStatistics* statistics = Get<QelTriMesh::GetViewStatistics>("GetViewStatistics");
  QelTriMesh::SetViewerBufferSize* setBufferSize =
      Get<QelTriMesh::SetViewerBufferSize>("SetViewerBufferSize");
  QelTriMesh::ViewerRemoveRedundantData* reduce =
      Get<QelTriMesh::ViewerRemoveRedundantData>("ViewerRemoveRedundantData");
  QelTriMesh::ViewerClearBuffers* clear = Get<QelTriMesh::ViewerClearBuffers>("ViewerClearBuffers");

  ~ViewExports() override {
    if (library) dlclose(library);
  }
  void SetUp() override {
    ASSERT_TRUE(library);
    // Exports that only some tests use are looked up and asserted in those tests, so one missing
    // there does not fail the rest.
    ASSERT_TRUE(open && close && select && view && setParameters && statistics && setBufferSize && reduce &&
                clear);
  }
  std::wstring Statistics() {
    // The capacity passed is one less than the buffer because it does not count the terminator.
    // Returning through c_str() cuts the text at that terminator and drops the '#' filler behind
    // it.
    std::wstring text(4096, L'#');
    EXPECT_TRUE(statistics(text.data(), 4095));
    return text.c_str();
  }
  /// The slope of MakeSlope, made and opened; -1 when either failed.
  std::int32_t OpenSlope();
};

/// A made mesh of a gentle slope 20 m square from (500000, 4000000), points 0.5 m apart.
std::wstring MakeSlope(void* library) {
  const fs::path dir = qel::test::TempDir() / "viewslope";
  fs::create_directories(dir);
  {
    // The inner block closes the stream, so the whole text is on disk before the library reads it.
    std::ofstream out(dir / "slope.txt");
    // Writes 41 by 41 points. The height depends on i alone: i = 0 gives 10 m, and i = 40 gives
    // easting 500020 and 12 m. The j % 3 and i % 5 terms shift points by at most 2 mm and 4 mm,
    // far less than a pixel at the scales used here.
    for (int i = 0; i <= 40; ++i)
      for (int j = 0; j <= 40; ++j)
        out << fmt::format("{:.3f},{:.3f},{:.3f}\n", 500000 + 0.5 * i + 0.001 * (j % 3),
                           4000000 + 0.5 * j + 0.001 * (i % 5), 10 + 0.05 * i);
  }
  auto* add = reinterpret_cast<QelTriMesh::MakeTriMeshFile_AddDataType*>(
      dlsym(library, "MakeTriMeshFile_AddDataType"));
  auto* make = reinterpret_cast<QelTriMesh::MakeTriMeshFile*>(dlsym(library, "MakeTriMeshFile"));
  auto* reset = reinterpret_cast<QelTriMesh::MakeTriMeshFile_ResetParameters*>(
      dlsym(library, "MakeTriMeshFile_ResetParameters"));
  const std::wstring output = qel::test::Wide(dir / "slope.qtm");
  if (!add || !make || !reset) return {};
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) add(column, 9);  // easting first: X is northing
  const bool made = make(qel::test::Wide(dir / "slope.txt").c_str(), output.c_str(), DBL_MAX, nullptr);
  // Runs whether or not the making succeeded, so the columns added above do not stay behind for a
  // later call. The result was kept in made beforehand.
  reset();
  return made ? output : std::wstring();
}

// The mesh is opened but not explicitly selected. Tests that set a selection call select
// themselves, which also catches an id of -1.
std::int32_t ViewExports::OpenSlope() {
  const std::wstring path = MakeSlope(library);
  return path.empty() ? -1 : open(path.c_str());
}

/// Colour mode 1 (the style's mode colours), unlit.
QelTriMesh::TriMeshViewParameters Unlit() {
  QelTriMesh::TriMeshViewParameters parameters;
  parameters.colorMode = 1;
  parameters.normalMode = 0;
  return parameters;
}

/// From (500000, 4000000), 10 pixels a metre, seen from above.
void TopView(const qel::test::HeadlessGl& gl) { gl.TopView(10.0, 0); }

TEST_F(ViewExports, DrawsTheMeshInTheModeColourAndKeepsToTheBudget) {
  qel::test::HeadlessGl gl(300, 300);
  QEL_REQUIRE_GL(gl);
  const std::int32_t id = OpenSlope();
  ASSERT_NE(id, -1);

  QelTriMesh::TriMeshDrawStyle style;
  style.modeColors[1] = {1, {0, 255, 0}};
  QelTriMesh::TriMeshViewParameters parameters = Unlit();
  // An index that does not belong to colour mode 1, to show that setParameters writes its
  // correction back into the caller's struct.
  parameters.fieldIndex = 5;
  ASSERT_TRUE(setParameters(&style, &parameters));
  EXPECT_EQ(parameters.fieldIndex, -1);  // only the field mode keeps a field
  EXPECT_FALSE(setParameters(nullptr, &parameters));

  TopView(gl);
  // Positions are drawn relative to this origin, so at 10 pixels a metre pixel (30, 30) is 3 m
  // east and 3 m north of the mesh corner. The mesh ends at pixel 200, which puts (250, 250) 5 m
  // outside it.
  const double origin[3] = {500000, 4000000, 0};
  ASSERT_TRUE(view(id, origin, nullptr, 0));
  // The triangle of block (0, 0) has its corners at (1, 1), (9, 1) and (1, 9); block (1, 1) is empty.
  EXPECT_EQ(gl.PixelAt(30, 30), qel::test::Rgba(0, 255, 0));
  EXPECT_EQ(gl.PixelAt(190, 120), qel::test::Rgba(0, 255, 0));
  EXPECT_EQ(gl.PixelAt(250, 250), qel::test::Rgba(0, 0, 0, 0));  // beyond the mesh
  EXPECT_NE(Statistics().find(L"File name: slope\n  1/1 blocks\n"), std::wstring::npos);
  // Only one mesh has been opened, so the next id belongs to nothing. The line after it shows that
  // an origin is required, while the eye may be null.
  EXPECT_FALSE(view(id + 1, origin, nullptr, 0));
  EXPECT_FALSE(view(id, nullptr, nullptr, 0));

  EXPECT_FALSE(Statistics().starts_with(L"Used Memory: 0.00 B\r\n"));
  // Limit 0: what was just drawn survives one reduction.
  setBufferSize(0);
  reduce();
  EXPECT_FALSE(Statistics().starts_with(L"Used Memory: 0.00 B\r\n"));
  // Nothing was drawn since the previous reduction, so this one frees the buffers that the first
  // had spared.
  reduce();
  EXPECT_TRUE(Statistics().starts_with(L"Used Memory: 0.00 B\r\nMemory Limit: 0.00 B\r\n"));
  // The request is 2^64 - 1 bytes, which would read as 16384 PB. The 8192 PB expected here is 2^63
  // bytes, so the limit is capped at the signed 64-bit range.
  setBufferSize(~0ull);
  EXPECT_NE(Statistics().find(L"Memory Limit: 8192.00 PB"), std::wstring::npos);
  // 500 * 1024 * 1024 bytes, the same 500.00 MB that StatisticsFitTheirCapacityExactly expects
  // when no limit was set.
  setBufferSize(524288000);
  EXPECT_TRUE(close(id));
}

TEST_F(ViewExports, DrawsRemovedPointsOnRequest) {
  qel::test::HeadlessGl gl(300, 300);
  QEL_REQUIRE_GL(gl);
  auto* setSelection = Get<QelTriMesh::SetSelection>("SetSelection");
  auto* remove = Get<QelTriMesh::RemoveOrRetrievePoints>("RemoveOrRetrievePoints");
  ASSERT_TRUE(setSelection && remove);
  const std::int32_t id = OpenSlope();
  ASSERT_TRUE(select(id));
  // The points from x + 5.2 m to x + 9.8 m leave the mesh.
  const double band[] = {500005.2, 3999999, 500009.8, 3999999, 500009.8, 4000021, 500005.2, 4000021};
  ASSERT_TRUE(setSelection(2, band, 4, 0, nullptr));
  ASSERT_TRUE(remove(0, nullptr));

  QelTriMesh::TriMeshDrawStyle style;
  style.modeColors[1] = {1, {0, 255, 0}};
  QelTriMesh::TriMeshViewParameters parameters = Unlit();
  const double origin[3] = {500000, 4000000, 0};
  // Draws one frame and counts the pure red pixels in columns fromX up to but not including toX.
  // The style holds only green, so red can come only from removed points. Rows stop at 200, which
  // leaves out the last of the 41 points in a column, at the 20 m edge.
  auto redPixels = [&](bool show, int fromX, int toX) {
    parameters.showRemovedPoints = show;
    EXPECT_TRUE(setParameters(&style, &parameters));
    TopView(gl);
    EXPECT_TRUE(view(id, origin, nullptr, 0));
    int red = 0;
    for (int x = fromX; x < toX; ++x)
      for (int y = 0; y < 200; ++y) red += gl.PixelAt(x, y) == qel::test::Rgba(255, 0, 0);
    return red;
  };
  // The baseline: with the option off, the same removed points leave no red anywhere in the frame.
  EXPECT_EQ(redPixels(false, 0, 300), 0);
  EXPECT_GE(redPixels(true, 50, 100), 9 * 40);  // nine columns of 40 points
  // The two side ranges end at 4.5 m and begin at 10.5 m, clear of the outermost removed columns,
  // so red there would mean that points still in the mesh were drawn as removed.
  EXPECT_EQ(redPixels(true, 0, 45), 0);
  EXPECT_EQ(redPixels(true, 105, 300), 0);
  EXPECT_TRUE(close(id));
}

// A frame that shows nothing of the mesh is a success, frame after frame, with nothing drawn or logged.
TEST_F(ViewExports, FramesWithNothingInViewSucceedEveryTime) {
  qel::test::HeadlessGl gl(64, 64);
  QEL_REQUIRE_GL(gl);
  const std::int32_t id = OpenSlope();
  ASSERT_NE(id, -1);
  QelTriMesh::TriMeshDrawStyle style;
  style.drawModes = 7;  // lines, faces and points
  QelTriMesh::TriMeshViewParameters parameters = Unlit();
  ASSERT_TRUE(setParameters(&style, &parameters));
  // The origin is the middle of the 20 m mesh, and the eye stands 1000 m above it.
  const double origin[3] = {500010, 4000010, 0}, eye[3] = {500010, 4000010, 1000};
  for (const std::uint8_t flags : {0, 1}) {  // one level for all, or levels by the distance from the eye
    for (const qel::test::EmptyView empty : qel::test::kEmptyViews) {
      SCOPED_TRACE(std::string(qel::test::Name(empty)) + ", flags " + std::to_string(flags));
      gl.TopViewAround(32, 0.5f);
      ASSERT_TRUE(view(id, origin, eye, flags));
      // The control for the frames below: it proves that the mesh does draw with these settings,
      // without which an empty frame would prove nothing.
      EXPECT_FALSE(gl.AllPixels(0.5f));  // the mesh in view
      // Marked after the visible frame, so only lines written by the empty frames count.
      const qel::test::ErrorLogMark mark;
      // The answer is a description of the first thing found wrong, and an empty string means that
      // the frames held.
      EXPECT_EQ(gl.FramesOfNothingFault(empty, 32, 0.5f, [&] { return view(id, origin, eye, flags); }), "");
      const std::vector<qel::test::LogLine> lines = mark.LinesSince();
      // The streamed part is evaluated only when the expectation fails, that is when lines has an
      // entry, so front() is not called on an empty vector.
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    }
  }
  EXPECT_TRUE(close(id));
}

// Widths and sizes of 0 or less draw at the thinnest, and leave the host no OpenGL error.
TEST_F(ViewExports, WidthsAndSizesBelowTheSmallestLeaveNoOpenGlError) {
  qel::test::HeadlessGl gl(64, 64);
  QEL_REQUIRE_GL(gl);
  auto* calculate = Get<QelTriMesh::CalculateCrossSection>("CalculateCrossSection");
  auto* viewSection = Get<QelTriMesh::ViewCrossSection>("ViewCrossSection");
  ASSERT_TRUE(calculate && viewSection);
  const std::int32_t id = OpenSlope();
  ASSERT_TRUE(select(id));
  const double line[4] = {500000, 4000010, 500020, 4000010};
  // The 3 is the number the section is kept under; viewSection asks for the same one below.
  ASSERT_TRUE(calculate(3, line, nullptr));
  const double origin[3] = {500010, 4000010, 0};
  // OpenGL answers a width or size of zero or less with GL_INVALID_VALUE. NaN is in the list
  // because it compares false with everything, so a plain test for "less than the minimum" would
  // let it through, and 1e-30 because it is positive yet far below a drawable width.
  for (const float width : {0.0f, -1.0f, -0.0f, NAN, 1e-30f}) {
    SCOPED_TRACE(width);
    QelTriMesh::TriMeshDrawStyle style;
    style.drawModes = 5;  // lines and points
    style.lineWidth = width;
    style.pointSize = width;
    QelTriMesh::TriMeshViewParameters parameters = Unlit();
    ASSERT_TRUE(setParameters(&style, &parameters));
    gl.TopViewAround(32, 0.5f);
    EXPECT_TRUE(view(id, origin, nullptr, 0));
    // glGetError also clears the error it returns, so reading it after each drawing keeps an error
    // of the mesh from being blamed on the cross section.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "mesh";
    EXPECT_FALSE(gl.AllPixels(0.5f)) << "mesh";
    gl.TopViewAround(32, 0.5f);
    const double station[3] = {10, 10, 0};
    // Unlike view, this export takes the width, style and parameters directly, so the bad width
    // reaches it both as an argument and inside the style.
    EXPECT_TRUE(viewSection(3, station, width, &style, &parameters));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "cross section";
    EXPECT_FALSE(gl.AllPixels(0.5f)) << "cross section";
  }
  EXPECT_TRUE(close(id));
}

// Every way of drawing hands the host its drawing state back as it set it, and draws in its own colours
// whatever arrays the host left on.
TEST_F(ViewExports, FramesLeaveTheHostsDrawingStateAsTheyFoundIt) {
  qel::test::HeadlessGl gl(300, 300);
  QEL_REQUIRE_GL(gl);
  const qel::test::HostDrawingState host;
  auto* calculate = Get<QelTriMesh::CalculateCrossSection>("CalculateCrossSection");
  auto* viewSection = Get<QelTriMesh::ViewCrossSection>("ViewCrossSection");
  auto* setSelection = Get<QelTriMesh::SetSelection>("SetSelection");
  auto* remove = Get<QelTriMesh::RemoveOrRetrievePoints>("RemoveOrRetrievePoints");
  ASSERT_TRUE(calculate && viewSection && setSelection && remove);
  const std::int32_t id = OpenSlope();
  ASSERT_TRUE(select(id));
  // The removal gives the last case below some removed points to draw.
  const double band[] = {500005.2, 3999999, 500009.8, 3999999, 500009.8, 4000021, 500005.2, 4000021};
  ASSERT_TRUE(setSelection(2, band, 4, 0, nullptr));
  ASSERT_TRUE(remove(0, nullptr));
  // Replaces the band with a selection without a polygon, so the cross section is not calculated
  // under the band.
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, nullptr));
  const double line[4] = {500000, 4000010, 500020, 4000010};
  ASSERT_TRUE(calculate(3, line, nullptr));
  const double origin[3] = {500000, 4000000, 0};
  // The draw modes are bits: 1 for lines, 2 for faces and 4 for points, so 7 asks for all three.
  const struct {
    const char* name;
    std::uint32_t drawModes;
    std::uint8_t colorMode, normalMode, showRemovedPoints;
  } cases[] = {
      {"faces in the mode colour", 2, 1, 0, 0},
      {"lines", 1, 1, 0, 0},
      {"points", 4, 1, 0, 0},
      {"all three, lit, by height", 7, 2, 2, 0},
      {"faces and removed points", 2, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QelTriMesh::TriMeshDrawStyle style;
    style.drawModes = c.drawModes;
    style.lineWidth = 2;
    style.pointSize = 2;
    // Fills all the mode colours with green, so the expected colour is the same whichever mode is
    // drawn.
    for (auto& mode : style.modeColors) mode = {1, {0, 255, 0}};
    QelTriMesh::TriMeshViewParameters parameters = Unlit();
    parameters.colorMode = c.colorMode;
    parameters.normalMode = c.normalMode;
    parameters.showRemovedPoints = c.showRemovedPoints;
    ASSERT_TRUE(setParameters(&style, &parameters));
    TopView(gl);
    // Set comes after TopView and directly before the drawing, so whatever Changed reports was
    // done by the library. It is repeated before the cross section so that the two are judged
    // apart.
    host.Set();
    ASSERT_TRUE(view(id, origin, nullptr, 0));
    EXPECT_EQ(host.Changed(), "") << "mesh";
    if (c.colorMode == 1) {
      // Pixel (30, 30) is 3 m along both axes, where the grid has a point (i = j = 6). Faces,
      // lines and points therefore all cover it. The case coloured by height is left out because
      // it does not use the mode colours.
      EXPECT_EQ(gl.PixelAt(30, 30), qel::test::Rgba(0, 255, 0));
    }
    host.Set();
    const double station[3] = {10, 10, 0};
    ASSERT_TRUE(viewSection(3, station, 2, &style, &parameters));
    EXPECT_EQ(host.Changed(), "") << "cross section";
  }
  EXPECT_TRUE(close(id));
}

TEST_F(ViewExports, StatisticsFitTheirCapacityExactly) {
  // No mesh is open here, so the text is fixed: 96 characters, well inside the 199 offered.
  std::wstring text(200, L'#');
  ASSERT_TRUE(statistics(text.data(), 199));
  const std::size_t length = std::wstring(text.c_str()).size();
  EXPECT_EQ(std::wstring(text.c_str()),
            L"Used Memory: 0.00 B\r\nMemory Limit: 500.00 MB\r\nMemory Remains: 500.00 MB\r\nTriMesh File "
            L"Count: 0\r\n");
  // The capacity counts characters without the terminator: 96 is enough with a buffer of 97, and
  // the terminator lands at index 96.
  std::wstring exact(length + 1, L'#');
  EXPECT_TRUE(statistics(exact.data(), static_cast<std::int32_t>(length)));
  EXPECT_EQ(exact[length], L'\0');
  std::wstring tooSmall(length + 1, L'#');
  EXPECT_FALSE(statistics(tooSmall.data(), static_cast<std::int32_t>(length) - 1));
  // A refused call leaves the buffer untouched, with no shortened text in it.
  EXPECT_EQ(tooSmall, std::wstring(length + 1, L'#'));
  EXPECT_FALSE(statistics(tooSmall.data(), -1));
}

TEST_F(ViewExports, RegionRampAndCompareCommands) {
  auto* region = Get<QelTriMesh::ApplyRememberedBlocksByRegion>("ApplyRememberedBlocksByRegion");
  auto* ramp = Get<QelTriMesh::SetColorRamp>("SetColorRamp");
  auto* compare = Get<QelTriMesh::Compare>("Compare");
  auto* matrixes = Get<QelTriMesh::InitializeMatrixes>("InitializeMatrixes");
  ASSERT_TRUE(region && ramp && compare && matrixes);
  EXPECT_FALSE(ramp(-1, nullptr, 0));  // no current mesh
  const std::wstring path = qel::test::Wide(qel::test::WriteMesh("commands"));
  const std::int32_t id = open(path.c_str());
  ASSERT_NE(id, -1);

  // No polygon with a count of 0 is accepted, whereas a null polygon with a count of 4 is refused.
  EXPECT_TRUE(region(id, nullptr, 0));
  const double square[] = {500000, 4000000, 500012, 4000000, 500012, 4000012, 500000, 4000012};
  EXPECT_TRUE(region(id, square, 4));
  EXPECT_FALSE(region(id, nullptr, 4));
  // Here -1 is just an unknown id. SetColorRamp below does accept -1 and applies it to the current
  // mesh.
  EXPECT_FALSE(region(-1, square, 4));

  const QelTriMesh::RampColor stops[2] = {{{0, 0, 255}, 1, 1.0}, {{255, 0, 0}, 0, 3.0}};
  // Succeeds without a call to select, so opening the mesh has already made it current.
  EXPECT_TRUE(ramp(-1, stops, 2));
  EXPECT_TRUE(ramp(-2, nullptr, 0));
  EXPECT_FALSE(ramp(-1, stops, -1));
  EXPECT_FALSE(ramp(-1, nullptr, 2));

  const fs::path report = qel::test::TempDir() / "compare.txt";
  // A mesh may be compared with itself, which is enough to show that the report gets written.
  EXPECT_TRUE(compare(id, id, qel::test::Wide(report).c_str(), nullptr));
  EXPECT_TRUE(fs::exists(report));
  EXPECT_FALSE(compare(id, id + 7, qel::test::Wide(report).c_str(), nullptr));
  // Only the refusal is checked, as this test creates no OpenGL context to read matrices from.
  EXPECT_FALSE(matrixes(id + 7));
  EXPECT_TRUE(close(id));
}

}  // namespace
