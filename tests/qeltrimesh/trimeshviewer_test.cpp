// The mesh viewer drawing a made terrain at survey coordinates into a headless context, seen from above:
// every pixel over the mesh is covered at detail and at overview levels, a repeated frame reads nothing,
// reductions keep to the budget, and the host's OpenGL state survives.

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "qelpcllib/service/blocks/parameters.h"
#include "qelpcllib/viewlayer_support.h"
#include "qeltrimesh/processing/trimeshfilemaker.h"
#include "qeltrimesh/processing/viewer/trimeshviewer.h"
#include "qeltrimesh/service/trimeshfile/trimeshfile.h"
#include "support/headlessgl.h"
#include "support/support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

constexpr double kX0 = 500000, kY0 = 4000000, kSide = 200, kStep = 0.75;
constexpr int kPixels = 200;

/// A wavy terrain of points 0.75 m apart over 3 x 3 blocks, made once for all tests of this file.
const fs::path& TerrainMesh() {
  static const fs::path mesh = [] {
    const fs::path dir = qel::test::TempDir() / "viewer";
    fs::create_directories(dir);
    std::ofstream out(dir / "terrain.txt");
    const int n = static_cast<int>(kSide / kStep);
    for (int i = 0; i <= n; ++i)
      for (int j = 0; j <= n; ++j) {
        // A slight jitter keeps the triangulation away from exact ties.
        const double x = kX0 + i * kStep + 0.013 * ((i * 7 + j * 3) % 11);
        const double y = kY0 + j * kStep + 0.011 * ((i * 5 + j) % 13);
        const double z = 40 + 10 * std::sin((x - kX0) / 25) * std::cos((y - kY0) / 35);
        out << fmt::format("{:.3f},{:.3f},{:.3f}\n", x, y, z);
      }
    out.close();
    qpcd::MakerParameters parameters;
    for (const wchar_t* column : {L"Y", L"X", L"Z"})
      parameters.dataTypes.AppendField(qel::AddField(column, qel::DataType::Double));
    parameters.dataTypes.Build();
    qel::RangeStackCallback progress;
    const std::vector<std::wstring> inputs{qel::test::Wide(dir / "terrain.txt")};
    TriMeshFileMaker maker(qel::test::Wide(dir / "terrain.qtm"), inputs, parameters, DBL_MAX, progress);
    EXPECT_TRUE(maker.Execute());
    return dir / "terrain.qtm";
  }();
  return mesh;
}

/// A top view of the whole terrain, camera in the projection matrix, the model-view left to the host.
void TopView(const qel::TPoint3d<double>& origin) {
  glViewport(0, 0, kPixels, kPixels);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const double half = kSide / 2 + 5;
  const double cx = kX0 + kSide / 2 - origin.x, cy = kY0 + kSide / 2 - origin.y;
  glOrtho(cx - half, cx + half, cy - half, cy + half, -1000, 1000);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

/// Pixels of the mesh's inner part (a margin of 3 m to its border) that nothing was drawn on.
int GapsInside(const qel::test::HeadlessGl& gl) {
  const std::vector<std::uint8_t> rgba = gl.ReadPixels();
  const double perPixel = (kSide + 10) / kPixels;
  const int from = static_cast<int>(std::ceil(8 / perPixel)), to = kPixels - from;
  int gaps = 0;
  for (int y = from; y < to; ++y)
    for (int x = from; x < to; ++x)
      if (rgba[(static_cast<std::size_t>(y) * kPixels + x) * 4 + 3] == 0) ++gaps;
  return gaps;
}

struct Scene {
  TriMeshFile file;
  qpcd::SelectionFlagChecker checker;
  qpcd::ViewerMemory memory;
  std::unique_ptr<TriMeshViewer> viewer;

  explicit Scene(const TriMeshViewParameters& parameters = HeightColours()) {
    EXPECT_TRUE(file.Load(qel::test::Wide(TerrainMesh())));
    viewer = std::make_unique<TriMeshViewer>(file, checker, &memory);
    viewer->SetViewParameters(TriMeshDrawStyle{}, parameters);
  }
  static TriMeshViewParameters HeightColours() {
    TriMeshViewParameters p;
    p.colorMode = 2;
    p.valueMin = 30;
    p.valueMax = 50;
    p.normalMode = 0;
    return p;
  }
  bool Draw(const qel::TPoint3d<double>& origin, std::uint8_t flags = 0) {
    TopView(origin);
    const double o[3] = {origin.x, origin.y, origin.z};
    return viewer->View(o, nullptr, flags);
  }
  /// The bytes all pools and layers hold.
  std::int64_t Held() const {
    std::int64_t sum = viewer->RemovedPointPool().usedMemory;
    for (int t = 0; t < kMeshPoolTypeCount; ++t)
      sum += viewer->MeshPool(t).usedMemory + viewer->Layer(t).pool.usedMemory;
    return sum;
  }
};

TEST(TriMeshViewer, DrawsEveryBlockWithoutGapsAtDetailAndOverviewLevels) {
  qel::test::HeadlessGl gl(kPixels, kPixels);
  QEL_REQUIRE_GL(gl);
  TriMeshViewParameters overview = Scene::HeightColours();
  overview.cellBudget = 1;  // nothing fits: every block goes to the coarsest level
  struct Case {
    const char* name;
    TriMeshViewParameters parameters;
    qel::TPoint3d<double> origin;
    bool detail;
  } cases[] = {
      {"detail", Scene::HeightColours(), {kX0 + 80, kY0 + 80, 0}, true},
      {"detail_far_origin", Scene::HeightColours(), {0, 0, 0}, true},
      {"overview", overview, {kX0 + 80, kY0 + 80, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.parameters);
    ASSERT_GT(scene.file.Grid().x * scene.file.Grid().y, 1) << "the terrain needs several blocks";
    ASSERT_TRUE(scene.Draw(c.origin));
    const auto& levels = scene.viewer->Levels();
    ASSERT_GT(levels.used.GetCount(), 1);
    if (c.detail)
      EXPECT_GT(levels.used[0], 1);
    else
      EXPECT_EQ(levels.used[0], 0);
    EXPECT_EQ(GapsInside(gl), 0);
    qpcd::test::SavePng(qel::test::TempDir() / (std::string(c.name) + ".png"), gl.ReadPixels(), kPixels,
                        kPixels);
  }
}

TEST(TriMeshViewer, DrawsASurveyTileWithoutGaps) {
  const fs::path las = qel::test::SharedFile("data/las/autzen_tile.las");
  QEL_REQUIRE_SHARED(las);
  qel::test::HeadlessGl gl(kPixels, kPixels);
  QEL_REQUIRE_GL(gl);
  const fs::path mesh = qel::test::TempDir() / "autzen_tile.qtm";
  {
    qpcd::MakerParameters parameters;
    qel::RangeStackCallback progress;
    const std::vector<std::wstring> inputs{qel::test::Wide(las)};
    ASSERT_TRUE(TriMeshFileMaker(qel::test::Wide(mesh), inputs, parameters, DBL_MAX, progress).Execute());
  }
  TriMeshFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(mesh)));
  const qpcd::Box3dRange range = file.GetXYZRange();
  const qel::TPoint3d<double> origin{(range.min.x + range.max.x) / 2, (range.min.y + range.max.y) / 2, 0};
  for (const bool overview : {false, true}) {
    // The whole tile at its overview levels, or one block's width around its middle in full detail.
    const double half = overview ? std::max(range.max.x - range.min.x, range.max.y - range.min.y) / 2
                                 : file.Header().blockMeters / 2;
    SCOPED_TRACE(overview ? "overview" : "detail");
    qpcd::SelectionFlagChecker checker;
    qpcd::ViewerMemory memory;
    TriMeshViewer viewer(file, checker, &memory);
    TriMeshViewParameters p = Scene::HeightColours();
    p.valueMin = range.min.z;
    p.valueMax = range.max.z;
    if (overview) p.cellBudget = 1;
    viewer.SetViewParameters(TriMeshDrawStyle{}, p);
    glViewport(0, 0, kPixels, kPixels);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-half, half, -half, half, -1e5, 1e5);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const double o[3] = {origin.x, origin.y, 0};
    ASSERT_TRUE(viewer.View(o, nullptr, 0));
    EXPECT_EQ(viewer.Levels().used[0] == 0, overview) << viewer.Levels().used[0];
    const std::vector<std::uint8_t> rgba = gl.ReadPixels();
    qpcd::test::SavePng(qel::test::TempDir() / (overview ? "autzen_overview.png" : "autzen_detail.png"), rgba,
                        kPixels, kPixels);
    // Inside the tile, 4 % from its border, every pixel is covered.
    const auto pixel = [&](double v, double lo) {
      return std::clamp(static_cast<int>((v - lo) / (2 * half) * kPixels), 0, kPixels);
    };
    const double mx = 0.04 * (range.max.x - range.min.x), my = 0.04 * (range.max.y - range.min.y);
    int gaps = 0;
    for (int y = pixel(range.min.y + my, origin.y - half); y < pixel(range.max.y - my, origin.y - half); ++y)
      for (int x = pixel(range.min.x + mx, origin.x - half); x < pixel(range.max.x - mx, origin.x - half);
           ++x)
        if (rgba[(static_cast<std::size_t>(y) * kPixels + x) * 4 + 3] == 0) ++gaps;
    EXPECT_EQ(gaps, 0);
  }
}

TEST(TriMeshViewer, AnUnchangedViewReadsNothingAndDrawsTheSame) {
  qel::test::HeadlessGl gl(kPixels, kPixels);
  QEL_REQUIRE_GL(gl);
  Scene scene;
  const qel::TPoint3d<double> origin{kX0, kY0, 0};
  ASSERT_TRUE(scene.Draw(origin));
  const std::vector<std::uint8_t> first = gl.ReadPixels();
  const std::int64_t reads = scene.viewer->BlockReads();
  EXPECT_GT(reads, 0);
  ASSERT_TRUE(scene.Draw(origin));
  EXPECT_EQ(scene.viewer->BlockReads(), reads);
  EXPECT_EQ(gl.ReadPixels(), first);

  // A new colouring drops the buffers: the blocks are read again.
  TriMeshViewParameters own = Scene::HeightColours();
  own.colorMode = 0;
  scene.viewer->SetViewParameters(TriMeshDrawStyle{}, own);
  ASSERT_TRUE(scene.Draw(origin));
  EXPECT_EQ(scene.viewer->BlockReads(), 2 * reads);
}

TEST(TriMeshViewer, ReductionsKeepTheSharedCountAndTheBudget) {
  qel::test::HeadlessGl gl(kPixels, kPixels);
  QEL_REQUIRE_GL(gl);
  Scene scene;
  ASSERT_TRUE(scene.Draw({kX0, kY0, 0}));
  ASSERT_GT(scene.memory.used, 0);
  EXPECT_EQ(scene.memory.used, scene.Held());

  // Limit 0: the blocks just drawn survive one reduction and go at the second.
  scene.memory.budget = 0;
  scene.viewer->RemoveRedundantData();
  EXPECT_GT(scene.memory.used, 0);
  EXPECT_EQ(scene.memory.used, scene.Held());
  scene.viewer->RemoveRedundantData();
  EXPECT_EQ(scene.memory.used, 0);

  // Drawn again, then cleared.
  ASSERT_TRUE(scene.Draw({kX0, kY0, 0}));
  EXPECT_EQ(scene.memory.used, scene.Held());
  scene.viewer->ClearBuffers();
  EXPECT_EQ(scene.memory.used, 0);
}

/// The capabilities and client arrays a viewer touches, and both matrices.
struct HostState {
  std::vector<GLboolean> enabled;
  std::array<GLdouble, 16> modelView{}, projection{};
  friend bool operator==(const HostState&, const HostState&) = default;

  static HostState Read() {
    HostState s;
    for (GLenum c : {GL_DEPTH_TEST, GL_LIGHTING, GL_TEXTURE_2D, GL_POLYGON_OFFSET_FILL, GL_VERTEX_ARRAY,
                     GL_COLOR_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY})
      s.enabled.push_back(glIsEnabled(c));
    glGetDoublev(GL_MODELVIEW_MATRIX, s.modelView.data());
    glGetDoublev(GL_PROJECTION_MATRIX, s.projection.data());
    return s;
  }
};

TEST(TriMeshViewer, LeavesTheHostStateAsItFoundIt) {
  qel::test::HeadlessGl gl(kPixels, kPixels);
  QEL_REQUIRE_GL(gl);
  TriMeshViewParameters lit = Scene::HeightColours();
  lit.normalMode = 2;
  TriMeshViewParameters badField = lit;
  badField.colorMode = 3;
  badField.fieldIndex = 7;  // the terrain has no fields: the view fails
  TriMeshDrawStyle everything;
  everything.drawModes = 7;
  for (bool hostEnabled : {false, true}) {
    for (const auto& [parameters, succeeds] : {std::pair{lit, true}, std::pair{badField, false}}) {
      Scene scene(parameters);
      scene.viewer->SetViewParameters(everything, parameters);
      TopView({kX0, kY0, 0});
      for (GLenum c : {GL_DEPTH_TEST, GL_LIGHTING, GL_TEXTURE_2D}) hostEnabled ? glEnable(c) : glDisable(c);
      hostEnabled ? glEnableClientState(GL_COLOR_ARRAY) : glDisableClientState(GL_COLOR_ARRAY);
      glTranslated(1, 2, 3);
      const HostState before = HostState::Read();
      const double origin[3] = {kX0, kY0, 0};
      EXPECT_EQ(scene.viewer->View(origin, nullptr, 0), succeeds);
      EXPECT_TRUE(HostState::Read() == before) << "host state changed, host enabled " << hostEnabled;
      glDisableClientState(GL_COLOR_ARRAY);
    }
  }
}

TEST(TriMeshViewer, SplitsTrianglesIntoPools) {
  Scene scene;
  qel::TriMeshEdge first;
  EdgeUserData own{{1, 2, 3}, static_cast<std::uint8_t>(TriangleFlag::OwnColor)};
  EdgeUserData plain{};
  struct Case {
    bool kept;
    EdgeUserData* data;
    std::uint8_t showHidden, hiddenDisplay;
    bool usual, colored, hidden;
  } cases[] = {
      {true, &plain, 0, 1, true, false, false},  {true, &own, 0, 1, false, true, false},
      {false, &plain, 0, 1, false, false, true}, {false, &own, 1, 1, false, false, true},
      {false, &plain, 1, 0, true, false, true},  {false, &own, 1, 0, false, true, true},
      {true, nullptr, 1, 2, true, false, false},
  };
  for (const Case& c : cases) {
    TriMeshViewParameters p;
    p.showHidden = c.showHidden;
    p.hiddenDisplay = c.hiddenDisplay;
    scene.viewer->SetViewParameters(TriMeshDrawStyle{}, p);
    first.flags = static_cast<std::uint8_t>(qel::TriMeshEdgeFlag::First) |
                  (c.kept ? static_cast<std::uint8_t>(qel::TriMeshEdgeFlag::Kept) : 0);
    first.SetUserPointer(c.data);
    EXPECT_EQ(scene.viewer->IsTriangleInPool(first, PoolType::Usual), c.usual);
    EXPECT_EQ(scene.viewer->IsTriangleInPool(first, PoolType::Colored), c.colored);
    EXPECT_EQ(scene.viewer->IsTriangleInPool(first, PoolType::Hidden), c.hidden);
    EXPECT_EQ(scene.viewer->IsPoolTypeShown(PoolType::Hidden), c.showHidden && c.hiddenDisplay != 0);
  }
}

/// A plane 24 m square from (500000, 4000000), points 0.5 m apart in their own grey, whose triangles west of
/// x + 6 are hidden and those between x + 12 and x + 18 have their own colour, blue; z = 20 m + x / 5.
const fs::path& EditedPlane() {
  static const fs::path mesh = [] {
    const fs::path dir = qel::test::TempDir() / "edited";
    fs::create_directories(dir);
    {
      std::ofstream out(dir / "plane.txt");
      for (int i = 0; i <= 48; ++i)
        for (int j = 0; j <= 48; ++j)
          out << fmt::format("{:.3f},{:.3f},{:.3f}\n", kX0 + 0.5 * i + 0.001 * (j % 3),
                             kY0 + 0.5 * j + 0.001 * (i % 5), 20.0 + 0.1 * i);
    }
    qpcd::MakerParameters parameters;
    for (const wchar_t* column : {L"Y", L"X", L"Z"})
      parameters.dataTypes.AppendField(qel::AddField(column, qel::DataType::Double));
    parameters.dataTypes.Build();
    qel::RangeStackCallback progress;
    const std::vector<std::wstring> inputs{qel::test::Wide(dir / "plane.txt")};
    const std::wstring path = qel::test::Wide(dir / "plane.qtm");
    EXPECT_TRUE(TriMeshFileMaker(path, inputs, parameters, DBL_MAX, progress).Execute());
    TriMeshFile file;
    EXPECT_TRUE(file.Load(path));
    for (int x = 0; x < file.Grid().x; ++x)
      for (int y = 0; y < file.Grid().y; ++y) {
        if (!file.IsPresent({x, y})) continue;
        TriMeshWithBlock block;
        EXPECT_TRUE(file.LoadBlock_Parts({x, y}, kTriangleParts, block.data, &block.mesh));
        for (std::int64_t t = 0; t < block.data.edgeUserData.GetCount(); ++t) {
          qel::TriMeshEdge& first = *block.data.edges[3 * t];
          const TriMeshPoint* a = GetVertexRecord(first.vertex);
          const TriMeshPoint* b = GetVertexRecord(first.next->vertex);
          const TriMeshPoint* c = GetVertexRecord(first.next->next->vertex);
          const double cx = (a->x + b->x + c->x) / 3 - kX0;
          if (cx < 6) first.Unset(qel::TriMeshEdgeFlag::Kept);
          if (cx > 12 && cx < 18) block.data.edgeUserData[t] = {{0, 0, 255}, 1};
        }
        EXPECT_TRUE(
            file.UpdateBlock_Parts({x, y}, BlockPart::Edges | BlockPart::EdgeUserData, block.data, nullptr));
      }
    EXPECT_TRUE(file.SaveHeaders());
    return dir / "plane.qtm";
  }();
  return mesh;
}

TEST(TriMeshViewer, ShowsOwnRampAndFixedColoursAndHiddenTrianglesOnlyOnRequest) {
  qel::test::HeadlessGl gl(240, 240);
  QEL_REQUIRE_GL(gl);
  TriMeshFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(EditedPlane())));
  qpcd::SelectionFlagChecker checker;
  qpcd::ViewerMemory memory;
  TriMeshViewer viewer(file, checker, &memory);
  // 10 pixels a metre over the plane; the columns of the hidden, plain and own-coloured triangles.
  auto draw = [&](const TriMeshDrawStyle& style, const TriMeshViewParameters& p) {
    viewer.SetViewParameters(style, p);
    glViewport(0, 0, 240, 240);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 24, 0, 24, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const double origin[3] = {kX0, kY0, 0};
    EXPECT_TRUE(viewer.View(origin, nullptr, 0));
    return std::array<std::uint32_t, 3>{gl.PixelAt(30, 120), gl.PixelAt(90, 120), gl.PixelAt(150, 120)};
  };
  using qel::test::Rgba;
  const std::uint32_t none = Rgba(0, 0, 0, 0), grey = Rgba(128, 128, 128), blue = Rgba(0, 0, 255);
  TriMeshViewParameters own;
  own.normalMode = 0;
  TriMeshDrawStyle faces;
  EXPECT_EQ(draw(faces, own), (std::array{none, grey, blue}));

  TriMeshViewParameters shown = own;
  shown.showHidden = 1;  // apart, faces in the highlight colour
  EXPECT_EQ(draw(faces, shown), (std::array{Rgba(255, 0, 0), grey, blue}));
  shown.hiddenDisplay = 0;  // like kept triangles
  EXPECT_EQ(draw(faces, shown), (std::array{grey, grey, blue}));

  TriMeshViewParameters fixed = own;
  fixed.colorMode = 1;
  TriMeshDrawStyle green;
  green.modeColors[DrawMode::Faces] = {0, {0, 255, 0}};
  EXPECT_EQ(draw(green, fixed), (std::array{none, Rgba(0, 255, 0), blue}));

  // Height through a step ramp: below 21.5 m red, above blue.
  const qel::RampColor stops[3] = {{{255, 0, 0}, 0, 0.0}, {{0, 0, 255}, 0, 21.5}, {{0, 0, 255}, 0, 30.0}};
  ASSERT_TRUE(file.SetColorRamp(-1, qel::ColorRamp(stops, 3)));
  TriMeshViewParameters height = own;
  height.colorMode = 2;
  height.valueMin = 0;
  height.valueMax = 30;
  draw(faces, height);
  EXPECT_EQ(gl.PixelAt(70, 120), Rgba(255, 0, 0));  // 21.4 m
  EXPECT_EQ(gl.PixelAt(90, 120), blue);             // 21.8 m
  EXPECT_EQ(gl.PixelAt(150, 120), blue);            // own colour
  EXPECT_EQ(gl.PixelAt(230, 120), blue);            // 24.6 m
}

/// Undrawn pixels whose four neighbours are drawn: cracks in a surface. Rows from `h` up are left out: the
/// far border of a terrain seen obliquely leaves such notches of sky.
int Cracks(const std::vector<std::uint8_t>& rgba, int w, int h) {
  const auto drawn = [&](int x, int y) { return rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3] != 0; };
  int cracks = 0;
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x)
      cracks += !drawn(x, y) && drawn(x - 1, y) && drawn(x + 1, y) && drawn(x, y - 1) && drawn(x, y + 1);
  return cracks;
}

TEST(TriMeshViewer, DrawsALitObliqueView) {
  qel::test::HeadlessGl gl(320, 240);
  QEL_REQUIRE_GL(gl);
  TriMeshViewParameters lit = Scene::HeightColours();
  lit.normalMode = 2;
  for (const std::uint8_t flags : {0, 1}) {  // one level for the view, then levels by distance from the eye
    SCOPED_TRACE(flags ? "by distance" : "uniform");
    // By distance, a small level factor sends the far blocks to coarser levels.
    lit.levelFactor = flags ? 0.3 : 1.0;
    Scene scene(lit);
    glViewport(0, 0, 320, 240);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.4, 0.4, -0.3, 0.3, 1, 2000);
    // Looking north-east and down from 100 m south-west of the terrain, 150 m up; the origin is its corner.
    glRotated(-55, 1, 0, 0);
    glRotated(45, 0, 0, 1);
    glTranslated(100, 100, -150);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat light[4] = {1.0f, 0.0f, 0.4f, 0.0f};  // low from the east, to show the slopes
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const double origin[3] = {kX0, kY0, 0};
    const double eye[3] = {kX0 - 100, kY0 - 100, 150};
    ASSERT_TRUE(scene.viewer->View(origin, eye, flags));
    const std::vector<std::uint8_t> rgba = gl.ReadPixels();
    qpcd::test::SavePng(qel::test::TempDir() / (flags ? "oblique_distance.png" : "oblique.png"), rgba, 320,
                        240);
    std::size_t drawn = 0;
    for (std::size_t i = 3; i < rgba.size(); i += 4) drawn += rgba[i] != 0;
    EXPECT_GT(drawn, rgba.size() / 4 / 3);
    const auto& levels = scene.viewer->Levels().levels;
    const qel::TPoint2d<int> grid = scene.file.Grid();
    ASSERT_EQ(levels.GetSize(), grid);
    EXPECT_EQ(Cracks(rgba, 320, 200), 0);
    // By distance the far corner block is drawn coarser than the near one.
    if (flags)
      EXPECT_LT(levels.At(0, 0), levels.At(grid.x - 1, grid.y - 1));
    else
      EXPECT_EQ(levels.At(0, 0), levels.At(grid.x - 1, grid.y - 1));
  }
}

}  // namespace
}  // namespace qtrm
