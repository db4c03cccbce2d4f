/*
 * Checks the scene-to-PDF writer from the outside: scenes are built in memory, converted to U3D,
 * exported as a page and read back with a dump tool as JSON or OBJ. Most of the page tests go
 * through WritePdf, which runs conversion and export in order and gathers messages from both
 * stages in one Messages object. EveryKind supplies a scene with one model of each kind under a
 * group, so its counts and names are what the later expectations rest on. The layout, page size
 * and frame tests call their functions directly and need no file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "pdf3d/dump.h"
#include "pdf3d/exporter.h"
#include "support/support.h"

namespace pdf3d {
namespace {

using qel::test::Json;

// One object takes both roles and is registered with the converter and with the exporter, so the
// two lists hold the messages of both stages in the order they came.
struct Messages : ErrorConsumer, ProgressConsumer {
  std::vector<std::string> fatal;
  std::vector<std::pair<int, std::string>> steps;
  void FatalError(const char*, const char* message) override { fatal.emplace_back(message); }
  void ProgressStep(int step, const char* message) override { steps.emplace_back(step, message); }
};

// The defaults give a 792 x 612 page with a 25 point border, from which the tests derive the
// annotation rectangle.
struct Page {
  PageSize size = PageSize::Letter;
  PageOrientation orientation = PageOrientation::Landscape;
  // In the order left, top, right, bottom, as SetMargins takes them.
  double margins[4] = {25, 25, 25, 25};
  bool doubleSided = false;
  std::vector<std::uint8_t> image;  // 2 x 1 RGB when not empty
};

/// Runs the writer's whole sequence; true when the file was written.
bool WritePdf(const Scene& scene, const std::filesystem::path& file, Messages& messages,
              const Page& page = {}, Vec3* origin = nullptr) {
  ConversionManager conversion;
  conversion.RegisterErrorConsumer(&messages);
  conversion.RegisterProgressConsumer(&messages);
  conversion.RegisterScene(&scene);
  // Convert runs only once Initialize has succeeded. On failure the function returns here, before
  // the origin is set and before an exporter exists, so a caller may read the origin only after a
  // true result.
  if (!conversion.Initialize(ConversionTarget::U3d) || !conversion.Convert()) return false;
  if (origin) *origin = conversion.Result().Origin();
  SceneOptions options;
  options.SetMargins(page.margins[0], page.margins[1], page.margins[2], page.margins[3]);
  // This is the name of the label model in EveryKind. Scenes without that model are written with
  // the same option, so a billboard name that matches nothing must not make the export fail.
  options.AddBillboard("\u30e9\u30d9\u30eb", true, true, true);
  options.AddDoubleSidedRendering(true, page.doubleSided);
  Exporter exporter;
  exporter.RegisterErrorConsumer(&messages);
  exporter.RegisterProgressConsumer(&messages);
  if (!exporter.Initialize(ExportTarget::Pdf)) return false;
  exporter.Options().SetPageSize(page.size);
  exporter.Options().SetPageOrientation(page.orientation);
  exporter.SetOutputFile(file.string());
  exporter.BeginDocument(DocumentMode::Create);
  // The size passed is fixed at 2 x 1 pixels of three bytes, so a non-empty image must hold at
  // least 6 bytes.
  if (!page.image.empty() &&
      !exporter.AddImage(10, 20, 200, 100, 2, 1, page.image.data(), false, ImageEncoding::Lossless, 0.95)) {
    return false;
  }
  // The file is written only if the page was accepted. A page refused by ExportPage therefore ends
  // the sequence before WriteAndClose.
  return exporter.ExportPage(conversion.Result(), options) && exporter.WriteAndClose();
}

// The direction and the up vector are not at right angles (their dot product is 1), so the view
// depends on FrameFromVectors to square them.
View MainView() {
  View view;
  view.name = "Main";
  view.frame = FrameFromVectors({5, 5, 5}, {-1, -1, -1}, {-1, 1, -1});
  return view;
}

/// One model of every kind near survey coordinates, below a group.
Scene EveryKind(Vec3 at) {
  Scene scene;
  Model group;
  group.name = "Survey";
  group.group = true;
  // The index of the group becomes the parent of the models below, so the group has to be added
  // before them.
  const auto top = static_cast<std::int64_t>(scene.AddModel(group));

  Model mesh;  // indexed, per-vertex colours and normals: a 100 m square
  mesh.name = "Mesh";
  mesh.parent = top;
  mesh.colourBinding = ColourBinding::PerVertex;
  // Bit 0 of i picks x and bit 1 picks y: 0 to 3 give (0,0), (100,0), (0,100) and (100,100). The
  // triangles 0-1-3 and 0-3-2 share the diagonal and both run counter-clockwise seen from above,
  // in keeping with the upward normals.
  for (int i = 0; i < 4; ++i) {
    mesh.AppendPoint(at + Vec3{100.0 * (i & 1), 100.0 * (i >> 1), 0.25 * i});
    mesh.AppendColour({i / 3.0, 1 - i / 3.0, 0.5, 1});
    // Length 2 on purpose of the data: the normal handed in is not a unit vector.
    mesh.AppendNormal({0, 0, 2});
  }
  mesh.AppendTriangle(0, 1, 3);
  mesh.AppendTriangle(0, 3, 2);
  scene.AddModel(mesh);

  Model faces;  // vertex by vertex, a colour per triangle
  faces.name = "\u8272\u4ed8\u3051";
  faces.parent = top;
  faces.colourBinding = ColourBinding::PerTriangle;
  const Vec3 n{0, 0, 1};
  // Null stands for an attribute the vertex does not have. Four vertices go in, but the two on the
  // shared diagonal need a different colour in each triangle, which is why six positions are
  // expected in the file.
  for (int i = 0; i < 4; ++i)
    faces.AddVertex(at + Vec3{10.0 * (i & 1), 10.0 * (i >> 1), 1}, nullptr, &n, nullptr);
  faces.AddTriangle(0, 1, 3, {1, 0, 0, 1});
  faces.AddTriangle(0, 3, 2, {0, 0, 1, 1});
  scene.AddModel(faces);

  Model textured;
  textured.name = "Photo";
  textured.parent = top;
  textured.useTextureCoordinates = true;
  for (int i = 0; i < 3; ++i) {
    textured.AppendPoint(at + Vec3{5.0 * (i & 1), 5.0 * (i >> 1), 2});
    textured.AppendTextureCoordinate({0.001 + 0.998 * (i & 1), 0.001 + 0.998 * (i >> 1)});
  }
  textured.AppendTriangle(0, 1, 2);
  textured.SetTexture(2, 2, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  scene.AddModel(textured);

  Model lines;
  lines.name = "Lines";
  lines.parent = top;
  lines.colourBinding = ColourBinding::PerVertex;
  const Rgba red{1, 0, 0, 1}, green{0, 1, 0, 1};
  // The colours run red, green, red: three vertices but two distinct colours, hence the two
  // shadings expected later.
  for (int i = 0; i < 3; ++i)
    lines.AddVertex(at + Vec3{1.0 * i, 2.0, 3.0}, i == 1 ? &green : &red, nullptr, nullptr);
  lines.AddLineSegment(0, 1);
  lines.AddLineSegment(1, 2);
  scene.AddModel(lines);

  Model points;
  points.name = "Points";
  points.parent = top;
  // No indices are added to this model. Its five vertices are expected back as five elements,
  // coloured by the material since none has a colour of its own.
  points.pointSet = true;
  points.material.diffuse = {0, 0, 1, 1};
  for (int i = 0; i < 5; ++i) points.AddVertex(at + Vec3{-3.0 * i, 1.0, 7.5}, nullptr, nullptr, nullptr);
  scene.AddModel(points);

  Model label;
  label.name = "\u30e9\u30d9\u30eb";
  label.parent = top;
  label.label = Label{"Height 12.5\n\u9ad8\u3055", "DejaVu Sans", 12, 96, 0.5, 0.5, LabelRotation::None, 0};
  label.material.diffuse = {0, 0, 0, 1};
  // A label has no positions, so the translation alone places it.
  label.translation = at + Vec3{50, 50, 10};
  scene.AddModel(label);

  scene.AddView(MainView());
  Light white;
  white.name = "WhiteLight";
  white.frame = FrameFromVectors({}, {5, 3, -5}, {1, 1, 1});
  scene.AddLight(white);
  Light ambient;
  ambient.name = "Ambient Light";
  ambient.type = LightType::Ambient;
  ambient.intensity = 0;
  scene.AddLight(ambient);
  return scene;
}

// Gives the first node whose name matches exactly, trailing spaces included, or null. The pointer
// refers into the dump and must not outlive it.
const Json* NodeNamed(const Json& dump, const std::string& name) {
  for (const Json& node : dump["nodes"].items) {
    if (node["name"].text == name) return &node;
  }
  return nullptr;
}

TEST(PageWriter, WritesEveryKindOfModelThatTheDecoderAccepts) {
  QEL_REQUIRE_DUMP_TOOL();
  const auto file = qel::test::TempDir() / "every-kind.pdf";
  Messages messages;
  Page page;
  page.image = {10, 20, 30, 40, 50, 60};
  ASSERT_TRUE(WritePdf(EveryKind({500000, 4000000, 100}), file, messages, page));
  EXPECT_TRUE(messages.fatal.empty());
  std::string report;
  EXPECT_TRUE(qel::test::QpdfAccepts(file, &report)) << report;
  const qel::test::Dump dump = qel::test::RunDump(file);
  ASSERT_EQ(dump.status, 0) << dump.output;
  const Json& json = dump.json;

  for (const char* name : {"Mesh", "\u8272\u4ed8\u3051", "Photo", "Lines", "Points", "\u30e9\u30d9\u30eb"}) {
    const Json* node = NodeNamed(json, name);
    ASSERT_TRUE(node) << name;
    EXPECT_EQ((*node)["kind"].text, "model") << name;
    EXPECT_EQ((*node)["parent"].text, "Survey") << name;
  }
  // Dereferences the node without a check, so the loop above must first have asserted that the
  // names exist.
  const auto resource = [&](const char* node) {
    return json["resources"][(*NodeNamed(json, node))["resource"].text];
  };
  EXPECT_EQ(resource("Mesh")["kind"].text, "mesh");
  EXPECT_EQ(resource("Mesh")["colours"].number, 4);
  EXPECT_EQ(resource("Mesh")["normals"].number, 4);
  EXPECT_EQ(resource("\u8272\u4ed8\u3051")["positions"].number, 6);  // a colour per triangle: own corners
  EXPECT_EQ(resource("Photo")["texture_coordinates"].number, 3);
  EXPECT_EQ(resource("Lines")["kind"].text, "lines");
  EXPECT_EQ(resource("Lines")["shadings"].number, 2);  // red and green
  EXPECT_EQ(resource("Points")["elements"].number, 5);
  // The page leaves doubleSided false, so the mesh has U3D visibility 1, front faces only, while
  // the label has 3 and shows from both sides.
  EXPECT_EQ((*NodeNamed(json, "\u30e9\u30d9\u30eb"))["visibility"].number, 3);
  EXPECT_EQ((*NodeNamed(json, "Mesh"))["visibility"].number, 1);

  EXPECT_EQ(json["textures"].Size(), 2u);  // the photo and the label
  EXPECT_EQ((*NodeNamed(json, "WhiteLight"))["kind"].text, "light");
  const Json& direction = (*NodeNamed(json, "WhiteLight"))["direction"];
  // The light was given the direction (5, 3, -5), whose squared length is 25 + 9 + 25 = 59; the
  // file holds it as a unit vector.
  EXPECT_NEAR(direction[0].number, 5 / std::sqrt(59.0), 1e-6);
  EXPECT_NEAR(direction[2].number, -5 / std::sqrt(59.0), 1e-6);

  const Json& pdf = json["pdf"];
  EXPECT_EQ(pdf["media_box"][2].number, 792);
  EXPECT_EQ(pdf["media_box"][3].number, 612);
  EXPECT_EQ(pdf["rect"][0].number, 25);
  // 792 - 25 = 767 for the right edge and 612 - 25 = 587 for the top.
  EXPECT_EQ(pdf["rect"][2].number, 767);
  EXPECT_EQ(pdf["rect"][3].number, 587);
  EXPECT_EQ(pdf["views"][0]["name"].text, "Main");
  EXPECT_EQ(pdf["images"].Size(), 1u);
  // The doubled backslashes look for the escapes themselves, so the name must stand in the script
  // as plain ASCII rather than as encoded characters.
  EXPECT_NE(pdf["script"].text.find("\\u30e9\\u30d9\\u30eb"), std::string::npos);

  // The six phase messages, each phase from step 0 to step 100.
  std::vector<std::string> phases;
  for (const auto& [step, message] : messages.steps) {
    EXPECT_GE(step, 0);
    EXPECT_LE(step, 100);
    // Steps in between are checked for range only. A phase that reported 0 or 100 twice would add
    // an entry and break the comparison below.
    if (step == 0 || step == 100) phases.push_back(message);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{kExportingScene, kSceneExported, kExportingViews,
                                              kViewsExported, kWritingFile, kFileWritten}));
}

TEST(PageWriter, GivesBackSurveyGeometryAfterTheSceneShift) {
  QEL_REQUIRE_DUMP_TOOL();
  // Near 4000000 neighbouring floats are 0.25 apart, so the 0.001 tolerance below can be met only
  // if the coordinates are shifted towards zero before they are stored as floats.
  const Vec3 at{500000, 4000000, 100};
  const auto file = qel::test::TempDir() / "survey.pdf";
  const auto obj = qel::test::TempDir() / "survey.obj";
  Messages messages;
  Vec3 origin;
  const Scene scene = EveryKind(at);
  ASSERT_TRUE(WritePdf(scene, file, messages, {}, &origin));
  ASSERT_EQ(qel::test::RunDump(file, obj).status, 0);
  EXPECT_EQ(origin.x, std::round(origin.x));

  std::map<std::string, const Model*> byName;
  for (const Model& model : scene.Models()) byName[model.name] = &model;
  for (const qel::test::ObjModel& model : qel::test::ReadObj(obj)) {
    const Model* source = byName[model.name];
    // The map lookup yields null for a name that is not in the scene. Labels are passed over
    // because they have no positions to compare with.
    if (!source || source->label) continue;
    // Meshes are stored as floats after the shift; lines and points on a power-of-two grid.
    for (const auto& v : model.vertices) {
      const Vec3 back{v[0] + origin.x, v[1] + origin.y, v[2] + origin.z};
      // Looks for the nearest source position instead of the same index, since the writer may
      // split vertices, as it does for a colour per triangle. Starting at infinity makes a source
      // without positions fail.
      double nearest = INFINITY;
      for (std::size_t p = 0; p < source->positions.size(); ++p)
        nearest = std::min(nearest, Length(source->positions[p] - back));
      EXPECT_LT(nearest, 0.001) << model.name;
    }
  }
  // Read into a named vector this time, because the iterator found below must stay valid to the
  // end of the test.
  const auto models = qel::test::ReadObj(obj);
  const auto mesh =
      std::find_if(models.begin(), models.end(), [](const auto& m) { return m.name == "Mesh"; });
  ASSERT_NE(mesh, models.end());
  ASSERT_EQ(mesh->vertices.size(), 4u);
  // Entries 0 to 2 are the coordinates and 3 is red. The last vertex was given red 3 / 3.0 = 1.
  EXPECT_NEAR(mesh->vertices[3][3], 1.0, 1e-6);  // vertex colours survive
  EXPECT_EQ(mesh->faces.size(), 2u);
}

TEST(PageWriter, LeavesOutElementsThatCannotBeWritten) {
  QEL_REQUIRE_DUMP_TOOL();
  Scene scene;
  Model mesh;
  mesh.name = "Partly bad";
  for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{NAN, 0, 0}}) mesh.AppendPoint(p);
  mesh.AppendTriangle(0, 1, 2);
  mesh.AppendTriangle(0, 1, 7);  // outside the positions
  mesh.AppendTriangle(0, 1, 3);  // a position that is not finite
  mesh.AppendTriangle(-1, 1, 2);
  mesh.AppendLineSegment(1, 1);  // a segment to itself
  mesh.AppendLineSegment(0, 9);
  scene.AddModel(mesh);
  Model empty;
  empty.name = "";  // an empty name would stand for the world
  // This model has no positions at all, so its triangle is dropped and nothing remains to draw.
  // The node is still expected, as a group.
  empty.AppendTriangle(0, 1, 2);
  scene.AddModel(empty);
  Model twin;
  twin.name = "Partly bad";
  twin.group = true;
  scene.AddModel(twin);
  scene.AddView(MainView());

  const auto file = qel::test::TempDir() / "bad.pdf";
  Messages messages;
  ASSERT_TRUE(WritePdf(scene, file, messages));
  const qel::test::Dump dump = qel::test::RunDump(file);
  ASSERT_EQ(dump.status, 0) << dump.output;
  const Json* partly = NodeNamed(dump.json, "Partly bad");
  ASSERT_TRUE(partly);
  // Only triangle 0-1-2 survives, and the position that is not finite goes with the elements that
  // used it: three of the four positions remain.
  EXPECT_EQ(dump.json["resources"][(*partly)["resource"].text]["elements"].number, 1);
  EXPECT_EQ(dump.json["resources"][(*partly)["resource"].text]["positions"].number, 3);
  ASSERT_TRUE(NodeNamed(dump.json, " "));
  EXPECT_EQ((*NodeNamed(dump.json, " "))["kind"].text, "group");
  ASSERT_TRUE(NodeNamed(dump.json, "Partly bad "));  // made unique with a space

  ConversionManager strict;
  strict.RegisterScene(&scene);
  // WritePdf leaves this setting alone and the same scene passed there, so leaving out is the
  // default. With it off, the bad elements make the conversion itself fail.
  strict.SetLeaveOutInvalidElements(false);
  ASSERT_TRUE(strict.Initialize(ConversionTarget::U3d));
  EXPECT_FALSE(strict.Convert());
}

TEST(PageWriter, EmptySceneGivesAViewAndLightsOnly) {
  QEL_REQUIRE_DUMP_TOOL();
  // Built only for its two lights; together with the view they make the three nodes expected.
  Scene scene = EveryKind({});
  Scene empty;
  empty.AddView(MainView());
  for (const Light& light : scene.Lights()) empty.AddLight(light);
  const auto file = qel::test::TempDir() / "empty.pdf";
  Messages messages;
  ASSERT_TRUE(WritePdf(empty, file, messages));
  const qel::test::Dump dump = qel::test::RunDump(file);
  ASSERT_EQ(dump.status, 0) << dump.output;
  EXPECT_EQ(dump.json["nodes"].Size(), 3u);
  EXPECT_EQ(dump.json["resources"].Size(), 0u);
}

TEST(PageWriter, MarginsThatLeaveNoRoomAreRefusedAndSayWhy) {
  const auto file = qel::test::TempDir() / "margins.pdf";
  // A file left by an earlier run would make the final check fail for the wrong reason.
  std::filesystem::remove(file);
  Messages messages;
  Page page;
  page.margins[0] = 500;
  // 792 - 500 - 400 = -108, so the width is negative while the height is still sound.
  page.margins[2] = 400;
  EXPECT_FALSE(WritePdf(EveryKind({}), file, messages, page));
  ASSERT_EQ(messages.fatal.size(), 1u);
  EXPECT_EQ(messages.fatal[0], "3D annotation width is not positive! Please adjust left and right margins.");
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(PageLayout, RefusesPagesAndMarginsThatLeaveNoSoundAnnotation) {
  // What counts is the page less the margins: 842 - 420 - 421 leaves 1 and is accepted, 842 - 421
  // - 421 leaves 0 and is not. The NaN rows matter because ordered comparisons with NaN are false,
  // so a plain test for a width of zero or less would let them through.
  const struct {
    double width, height, left, top, right, bottom;
    bool sound;
  } cases[] = {
      {842, 595, 25, 25, 25, 25, true},
      {842, 595, 420, 25, 421, 25, true},        // one point wide
      {842, 595, -100, 25, 25, 25, true},        // beyond the page's edge, within the figures
      {14400, 14400, 0, 0, 0, 0, true},          // the largest page
      {842, 595, 421, 25, 421, 25, false},       // no width
      {842, 595, 25, 300, 25, 300, false},       // negative height
      {842, 595, 1e6, 25, 25, 25, false},        //
      {842, 595, 1e19, 25, -1e19, 25, false},    // the page less the margins is positive, the corners are not
      {842, 595, -3e9, 25, 25, 25, false},       // a corner beyond a PDF number
      {842, 595, NAN, 25, 25, 25, false},        //
      {842, 595, 25, 25, 25, INFINITY, false},   //
      {14401, 500, 25, 25, 25, 25, false},       // wider than readers take
      {500, 2147483647, 25, 25, 25, 25, false},  //
      {0, 595, 0, 0, 0, 0, false},               // no area
      {NAN, 595, 0, 0, 0, 0, false},             //
  };
  for (const auto& c : cases) {
    SceneOptions options;
    options.SetMargins(c.left, c.top, c.right, c.bottom);
    const char* fault = PageLayoutFault(c.width, c.height, options);
    // Null means the layout is sound. Only whether there is a fault is compared; its text merely
    // helps to read a failure.
    EXPECT_EQ(fault == nullptr, c.sound)
        << c.width << " x " << c.height << " less " << c.left << ", " << c.top << ", " << c.right << ", "
        << c.bottom << ": " << (fault ? fault : "");
  }
}

TEST(PageOptions, SizesAndOrientations) {
  struct Case {
    PageSize size;
    double customWidth, customHeight;
    PageOrientation orientation;
    double width, height;
  };
  // Landscape swaps the two sides, for a custom size too: 300 x 500 becomes 500 x 300. A value
  // outside the enumeration falls back to A4, here turned to 842 x 595.
  const Case cases[] = {
      {PageSize::A4, 0, 0, PageOrientation::Portrait, 595, 842},
      {PageSize::Letter, 0, 0, PageOrientation::Landscape, 792, 612},
      {PageSize::A3, 0, 0, PageOrientation::Portrait, 842, 1191},
      {PageSize::Legal, 0, 0, PageOrientation::Portrait, 612, 1008},
      {PageSize::Ledger, 0, 0, PageOrientation::Portrait, 792, 1224},
      {PageSize::Origami, 0, 0, PageOrientation::Portrait, 595, 842},  // no published size
      {static_cast<PageSize>(77), 0, 0, PageOrientation::Landscape, 842, 595},
      {PageSize::Custom, 300, 500, PageOrientation::Landscape, 500, 300},
      {PageSize::Custom, 300, 500, PageOrientation::Portrait, 300, 500},
  };
  for (const Case& c : cases) {
    PdfOptions options;
    options.SetPageSize(c.size);
    if (c.size == PageSize::Custom) options.SetPageDimensions(c.customWidth, c.customHeight);
    options.SetPageOrientation(c.orientation);
    EXPECT_EQ(options.PageWidth(), c.width) << static_cast<int>(c.size);
    EXPECT_EQ(options.PageHeight(), c.height) << static_cast<int>(c.size);
  }
}

TEST(FrameFromVectors, IsAlwaysAFiniteRightHandedFrame) {
  // The published example: direction (-1, -1, -1), up (-1, 1, -1).
  const Frame example = FrameFromVectors({5, 5, 5}, {-1, -1, -1}, {-1, 1, -1});
  // Forward is the direction divided by the root of 3. Taking the part along it out of up leaves
  // (-2/3, 4/3, -2/3), of length 1.633, so up.y is 0.8165; left is up x forward.
  EXPECT_NEAR(example.left.x, -0.7071, 1e-4);
  EXPECT_NEAR(example.left.z, 0.7071, 1e-4);
  EXPECT_NEAR(example.up.y, 0.8165, 1e-4);
  EXPECT_NEAR(example.forward.x, -0.5774, 1e-4);

  // Inputs that fix no frame by themselves: a zero direction, up parallel to the direction, a zero
  // up, values that are not finite, and up opposite to the direction. Plain normalising or a cross
  // product would end in a division by zero or NaN.
  const Vec3 directions[][2] = {{{0, 0, 0}, {0, 1, 0}},
                                {{1, 1, 1}, {1, 1, 1}},
                                {{0, 0, 1}, {0, 0, 0}},
                                {{NAN, 1, 0}, {INFINITY, 0, 0}},
                                {{-2, -2, -2}, {1, 1, 1}}};
  for (const auto& [direction, up] : directions) {
    const Frame f = FrameFromVectors({}, direction, up);
    for (const Vec3& axis : {f.forward, f.up, f.left}) {
      ASSERT_TRUE(IsFinite(axis));
      EXPECT_NEAR(Length(axis), 1, 1e-9);
    }
    EXPECT_NEAR(Dot(f.forward, f.up), 0, 1e-9);
    // Fixes the handedness. A mirrored frame would pass the length and right-angle checks, but its
    // left axis would differ from up x forward by 2.
    EXPECT_NEAR(Length(Cross(f.up, f.forward) - f.left), 0, 1e-9);
  }
}

TEST(PageWriter, ReplacesTheOutputOnlyOnceThePageIsWrittenWhole) {
  const auto folder = qel::test::TempDir() / "replace";
  std::filesystem::create_directories(folder);
  const auto file = folder / "out.pdf";
  // The temporary stream is closed at the end of the statement, so the old content is on disk
  // before the writer runs.
  std::ofstream(file) << "old";
  Scene scene;
  scene.AddView(MainView());
  Messages messages;
  EXPECT_FALSE(WritePdf(scene, folder / "missing" / "out.pdf", messages));
  EXPECT_FALSE(WritePdf(scene, "", messages));
  EXPECT_EQ(qel::test::ReadFile(file), "old");
  ASSERT_TRUE(WritePdf(scene, file, messages));
  EXPECT_EQ(qel::test::ReadFile(file).substr(0, 5), "%PDF-");
  // Catches a scratch file that stays behind, and also a "missing" folder created by the failed
  // attempt.
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename(), "out.pdf") << "left behind";
}

}  // namespace
}  // namespace pdf3d
