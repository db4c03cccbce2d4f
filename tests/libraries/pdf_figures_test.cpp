// The figures of a 3D PDF that its view and stream must carry. A scene that spans further than the view's
// figures reach is refused whole, the log naming the vertices (or labels) at its two ends, however far apart
// they lie; so are lights that the stream cannot hold. Nothing is written at the output then. What the view
// carries is written with every layer.

#include <qel/QelGeometryExporter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pdf3d/dump.h"
#include "support/support.h"

namespace {

namespace api = QelGeometryExporter;
namespace fs = std::filesystem;

constexpr double kX0 = 500000, kY0 = 4000000;
constexpr double kMax = std::numeric_limits<double>::max();
constexpr char kUsersFile[] = "the user's document\n";

/// The positions of the resource of the node `name` in the decoder's summary; -1 without such a node.
double Positions(const qel::test::Json& dump, const std::string& name) {
  for (const qel::test::Json& node : dump["nodes"].items)
    if (node["name"].text == name) return dump["resources"][node["resource"].text]["positions"].number;
  return -1;
}

class PdfFigures : public ::testing::Test {
 public:
  qel::test::LoadedLibrary library{"libQelGeometryExporter.so"};
#define QEL_BIND(name) api::name* name = library.Get<api::name>(#name)
  QEL_BIND(Begin);
  QEL_BIND(Clear);
  QEL_BIND(CreateLayerMesh);
  QEL_BIND(CreateLayerPointCloud);
  QEL_BIND(CloseLayer);
  QEL_BIND(AddCoord);
  QEL_BIND(AddTriangle);
  QEL_BIND(AddLabel);
  QEL_BIND(ExportToPDF3D);
#undef QEL_BIND

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    dir = qel::test::TestFolder();
    Begin();
  }
  void TearDown() override { Clear(); }

  /// A sound triangle at survey coordinates, the layer "Site".
  void Site() const {
    CreateLayerMesh(L"Site", api::SquareMeshNormalMode::FaceNormals, api::MeshColoringMode::SingleColor,
                    {0, 128, 0});
    AddCoord({kX0, kY0, 10});
    AddCoord({kX0 + 10, kY0, 10});
    AddCoord({kX0, kY0 + 10, 12});
    AddTriangle(0, 1, 2);
    CloseLayer();
  }
  /// A point layer "Far" of two points: one beside the site, `far` second.
  void Far(api::Point3d far) const {
    CreateLayerPointCloud(L"Far", api::MeshColoringMode::SingleColor, {0, 0, 255});
    AddCoord({kX0 + 5, kY0 + 5, 11});
    AddCoord(far);
    CloseLayer();
  }
  void Label(api::Point3d at, double degrees = 0) const {
    AddLabel(L"Names", L"peak", L"Sans", 12, at, {0, 0, 0, 255}, {degrees}, api::HorizontalAlignment::Center,
             api::VerticalAlignment::Center);
  }

  /// Exports onto a user's file at `name`; what the export added to the error log goes to `logged`.
  bool ExportOntoUsersFile(const std::string& name, std::string& logged,
                           const std::function<void(api::Pdf3dExportParameters&)>& set = {}) const {
    std::ofstream(dir / name) << kUsersFile;
    api::Pdf3dExportParameters parameters;
    parameters.pageSize = 2;
    if (set) set(parameters);
    const std::size_t before = qel::test::ErrorLogText().size();
    const bool done = ExportToPDF3D(qel::test::Wide(dir / name).c_str(), &parameters, nullptr);
    logged = qel::test::ErrorLogText().substr(before);
    return done;
  }

  fs::path dir;
};

TEST_F(PdfFigures, ASceneBeyondTheFiguresOfItsViewIsRefusedNamingItsEnds) {
  struct Row {
    const char* name;
    std::function<void(const PdfFigures&)> fill;
    std::string reason;  ///< empty: written
  };
  const Row rows[] = {
      {"a vertex 1e12 away", [](const auto& t) { t.Far({1e12, kY0, 10}); },
       "vertex 1 of layer \"Far\" and vertex 0 of layer \"Site\" lie 1e+12 apart"},
      {"a vertex at 1.4e154", [](const auto& t) { t.Far({1.4e154, kY0, 10}); },
       "vertex 1 of layer \"Far\" and vertex 0 of layer \"Site\" lie 1.4e+154 apart"},
      {"a vertex at 1e300 on the diagonal", [](const auto& t) { t.Far({1e300, 1e300, 1e300}); },
       "vertex 1 of layer \"Far\" and vertex 0 of layer \"Site\" lie 1.73205e+300 apart"},
      {"a vertex at minus the largest double", [](const auto& t) { t.Far({-kMax, kY0, 10}); },
       "vertex 1 of layer \"Far\" and vertex 1 of layer \"Site\" lie 1.79769e+308 apart"},
      {"vertices at both ends of the doubles",
       [](const auto& t) {
         t.Far({-kMax, kY0, 10});
         t.Far({kMax, kY0, 10});
       },
       "vertex 1 of layer \"Far\" and vertex 1 of layer \"Far\" lie inf apart"},
      {"a label at 1.4e154", [](const auto& t) { t.Label({kX0, 1.4e154, 10}); },
       "label \"Names\" and vertex 0 of layer \"Site\" lie 1.4e+154 apart"},
      {"a vertex 1000 km away", [](const auto& t) { t.Far({kX0 + 1e6, kY0, 10}); }, ""},
      {"a label beside the site", [](const auto& t) { t.Label({kX0 + 5, kY0 + 5, 20}); }, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Begin();
    Site();
    row.fill(*this);
    std::string logged;
    const bool done = ExportOntoUsersFile("scene.pdf", logged);
    if (!row.reason.empty()) {
      EXPECT_FALSE(done);
      EXPECT_NE(logged.find(row.reason + ": the scene is too large for the figures of its view"),
                std::string::npos)
          << logged;
      EXPECT_TRUE(qel::test::ReadFile(dir / "scene.pdf") == kUsersFile) << "the user's file was changed";
      continue;
    }
    ASSERT_TRUE(done) << logged;
    if (qel::test::DumpTool().empty()) continue;
    const qel::test::Dump dump = qel::test::RunDump(dir / "scene.pdf");
    ASSERT_EQ(dump.status, 0) << dump.output;
    // Every layer keeps its positions.
    EXPECT_EQ(Positions(dump.json, "Site(1)"), 3);
    if (row.name[2] == 'v') {
      EXPECT_EQ(Positions(dump.json, "Far(1)"), 2);
    }
  }
  // Only the export's own files are left: no temporary name beside the output.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"scene.pdf"});
}

// The stream holds a light's intensity as a float and its direction as a unit vector: an intensity beyond a
// float, or not finite, and a direction that is not finite are refused rather than written as 0 or as the
// default, as is a label's angle that is not finite; a direction whose length overflows a double still
// gives its direction.
TEST_F(PdfFigures, LightsAndLabelAnglesAreWhatTheStreamHolds) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    std::function<void(api::Pdf3dExportParameters&)> set;
    std::string reason;
  };
  const Row rows[] = {
      {"a NaN light direction", [](auto& p) { p.lightDirection = {kNan, 1, 1}; },
       "the light direction (nan, 1, 1) is not finite"},
      {"an infinite light direction", [](auto& p) { p.lightDirection = {1, 1, -kMax * 2}; },
       "the light direction (1, 1, -inf) is not finite"},
      {"a directional intensity of 1e300", [](auto& p) { p.directionalLightIntensity = 1e300; },
       "the directional light's intensity 1e+300 is not a number that the 3D stream holds"},
      {"a NaN ambient intensity", [](auto& p) { p.ambientLightIntensity = kNan; },
       "the ambient light's intensity nan is not a number"},
      // Not a light, but laid flat as a light is dimmed: a label at an angle that is no number.
      {"a label at a NaN angle", {}, "the angle of label \"Names\" is not finite"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Begin();
    Site();
    if (!row.set) Label({kX0, kY0, 20}, kNan);
    std::string logged;
    EXPECT_FALSE(ExportOntoUsersFile("lit.pdf", logged, row.set));
    EXPECT_NE(logged.find(row.reason), std::string::npos) << logged;
    EXPECT_TRUE(qel::test::ReadFile(dir / "lit.pdf") == kUsersFile) << "the user's file was changed";
  }
  if (qel::test::DumpTool().empty()) GTEST_SKIP() << "no stream decoder";
  const auto lightDirection = [&](api::Point3d direction) {
    Begin();
    Site();
    std::string logged;
    EXPECT_TRUE(ExportOntoUsersFile("lit.pdf", logged, [&](auto& p) { p.lightDirection = direction; }))
        << logged;
    const qel::test::Dump dump = qel::test::RunDump(dir / "lit.pdf");
    EXPECT_EQ(dump.status, 0) << dump.output;
    for (const qel::test::Json& node : dump.json["nodes"].items)
      if (node["name"].text == "WhiteLight") {
        const qel::test::Json& d = node["direction"];
        return std::vector<double>{d[0].number, d[1].number, d[2].number};
      }
    return std::vector<double>{};
  };
  const std::vector<double> plain = lightDirection({1, -2, 3});
  ASSERT_EQ(plain.size(), 3u);
  for (const double scale : {1e200, 1e-200}) {
    const std::vector<double> scaled = lightDirection({scale, -2 * scale, 3 * scale});
    ASSERT_EQ(scaled.size(), 3u) << scale;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(scaled[i], plain[i], 1e-6) << scale;
  }
}

}  // namespace
