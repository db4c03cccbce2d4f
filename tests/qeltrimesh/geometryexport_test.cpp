// The mesh export through a buffering receiver, as host callbacks get it: layers in order, one piece per
// block with indices inside it, ramp textures with every piece, the world frame for positions and normals,
// the selection's triangle test, and the overview layers.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qellibrary/text/text.h"
#include "qeltrimesh/processing/geometryexporter/qtrmtoqgeexporter.h"
#include "qeltrimesh/service/foreach/trimesheachblock.h"
#include "qeltrimesh/surface_support.h"
#include "support/support.h"

namespace qtrm {
namespace {

using qge::Position;

/// One piece as a host callback receives it.
struct Piece {
  std::wstring name;
  // Each array has one entry per vertex, or is empty if the exporter passed no such array.
  std::vector<Position> coords, normals;
  // The first array goes by vertex, the second by triangle. Both have the same element type, so a
  // mix-up would still compile.
  std::vector<QRGBA> colors, triangleColors;
  std::vector<qge::Texcoord> texcoords;
  // Indices count from 0 within this piece's own coords, not across the whole mesh.
  std::vector<qge::TriangleIndex> triangles;
  qel::TPoint2d<int> textureSize{0, 0};
  int channels = 0;
};

// A null array becomes an empty vector, so a test can tell that an optional array was not sent by
// comparing its size with that of coords.
template <typename T>
std::vector<T> Copy(const T* data, int n) {
  return data ? std::vector<T>(data, data + n) : std::vector<T>{};
}

/// The host-callback buffer, with the layer calls recorded as they come.
struct Receiver {
  std::vector<Piece> meshes, points;
  std::vector<std::wstring> events;
  // The lambdas capture this, so a Receiver has to stay where it was built; a copied or moved one
  // would still write into the old object.
  qge::ExportController_Callback set{
      [this](const wchar_t* name, QRGB, int n, const Position* coords, const QRGBA* colors) {
        Piece piece;
        piece.name = name;
        piece.coords = Copy(coords, n);
        piece.colors = Copy(colors, n);
        points.push_back(std::move(piece));
      },
      [this](const wchar_t* name, QRGB, int n, const Position* coords, const QRGBA* colors,
             const Position* normals, const qge::Texcoord* texcoords, int tn,
             const qge::TriangleIndex* triangles, QRGBA* triangleColors, const std::uint8_t*,
             qel::TPoint2d<int> size, int channels) {
        // The values follow the order of Piece's members. Vertex arrays are copied with n and
        // triangle arrays with tn. Of the texture only its size and channel count are kept, not
        // its pixels.
        meshes.push_back({name, Copy(coords, n), Copy(normals, n), Copy(colors, n), Copy(triangleColors, tn),
                          Copy(texcoords, n), Copy(triangles, tn), size, channels});
      },
      {},
      {},
      true};

  Receiver() {
    // The original function is copied out and captured by value before it is replaced. The wrapper
    // notes the call and then passes it on; calling set.CreateLayerMesh from inside it would call
    // the wrapper itself without end.
    auto mesh = set.CreateLayerMesh;
    set.CreateLayerMesh = [this, mesh](const wchar_t* name, qge::NormalMode n, qge::ColoringMode c,
                                       QRGB rgb) {
      events.push_back(L"mesh " + std::wstring(name));
      mesh(name, n, c, rgb);
    };
    auto cloud = set.CreateLayerPointCloud;
    set.CreateLayerPointCloud = [this, cloud](const wchar_t* name, qge::ColoringMode c, QRGB rgb) {
      events.push_back(L"points " + std::wstring(name));
      cloud(name, c, rgb);
    };
    auto close = set.CloseLayer;
    set.CloseLayer = [this, close] {
      events.push_back(L"close");
      return close();
    };
  }

  std::size_t TriangleCount() const {
    std::size_t n = 0;
    for (const Piece& p : meshes) n += p.triangles.size();
    return n;
  }
};

// The angle between two vectors in degrees. Dividing by both lengths lets vectors of any scale be
// compared, but neither may be zero. The clamp matters for parallel vectors, where rounding can
// push the quotient just past 1 and acos would return NaN.
double Angle(const Position& a, const Position& b) {
  const double dot = a.x * b.x + a.y * b.y + a.z * b.z;
  const double la = std::hypot(a.x, a.y, a.z), lb = std::hypot(b.x, b.y, b.z);
  return std::acos(std::clamp(dot / (la * lb), -1.0, 1.0)) * 180 / std::numbers::pi;
}

// The cross product of the sides p-q and p-r, not normalised. It points to the side from which p,
// q, r run counterclockwise: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
Position FaceNormal(const Position& p, const Position& q, const Position& r) {
  const Position u{q.x - p.x, q.y - p.y, q.z - p.z}, w{r.x - p.x, r.y - p.y, r.z - p.z};
  return {u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
}

/// A tilted plane over 60 x 60 m with some long border triangles hidden.
class MeshExport : public ::testing::Test {
 protected:
  // Made once for the suite. Each test loads the file anew, so changes to a loaded header do not
  // reach the next test.
  static inline std::filesystem::path path;
  // At dx = dy = 60 the height is 51.8, so the whole surface stays within the value range of 50 to
  // 52 that SetUp sets.
  static double Plane(double dx, double dy) { return 50 + 0.01 * dx + 0.02 * dy; }

  static void SetUpTestSuite() { path = test::MakeSurfaceMesh("plane", Plane, 60, 1.0, 1.25); }

  void SetUp() override {
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(file.Load(qel::test::Wide(path)));
    ASSERT_TRUE(checker.SelectAll(file, 0, qpcd::SelectValue::Inside));
    ASSERT_TRUE(checker.SelectAll(file, 1, qpcd::SelectValue::Inside));
    settings.valueRange[0] = 50;
    settings.valueRange[1] = 52;
  }
  // The language outlives a test, and LayerNamesLanguagesAndRefusals switches it to English.
  // Setting it back here works even after a failed ASSERT, and the other tests expect Japanese
  // layer names.
  void TearDown() override { qel::SetMessageLanguage(L"ja"); }

  // Exports a single level by giving it as both ends of the range. The empty site name is why the
  // expected layer names begin with a backslash.
  bool Export(Receiver& receiver, std::uint32_t level = 0) {
    QtrmToQgeExporter exporter{&checker, &file, &settings, &progress, L"", level, level, &receiver.set};
    return exporter.Execute();
  }

  /// Listed triangles of the present blocks whose first point counts: shown ones, or all.
  std::size_t FileTriangles(bool includeHidden) {
    // Counted straight from the blocks, independently of the exporter, to give the tests a figure
    // to compare with. Failures use EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    std::size_t n = 0;
    for (int x = 0; x < file.Grid().x; ++x)
      for (int y = 0; y < file.Grid().y; ++y) {
        if (!file.IsPresent({x, y})) continue;
        TriMeshWithBlock block;
        EXPECT_TRUE(file.LoadBlock_Parts({x, y}, kTriangleParts, block.data, &block.mesh));
        for (qel::TriMeshEdge* e : block.mesh.Triangles())
          n += PassesTriangleFilter(e, includeHidden) ? 1 : 0;
      }
    return n;
  }

  std::size_t Blocks() {
    TriMeshConstants figures;
    return file.CalculateStatistics(figures).blockCount;
  }

  TriMeshFile file;
  qpcd::SelectionFlagChecker checker;
  qel::RangeStackCallback progress;
  QtrmToQgeExporterParameters settings;
};

TEST_F(MeshExport, HeightColouredMeshArrivesBlockByBlockWithItsTexture) {
  settings.flags = static_cast<std::uint8_t>(ExportFlag::Mesh);
  settings.coloringMode = 2;
  settings.normalMode = 2;
  Receiver receiver;
  ASSERT_TRUE(Export(receiver));
  // One open and one close for the whole mesh, although several blocks may deliver pieces in
  // between.
  EXPECT_EQ(receiver.events, (std::vector<std::wstring>{L"mesh \\メッシュ", L"close"}));
  ASSERT_EQ(receiver.meshes.size(), static_cast<std::size_t>(Blocks()));
  EXPECT_EQ(receiver.TriangleCount(), FileTriangles(false));
  // The upward normal of z = 50 + 0.01 dx + 0.02 dy, found from its two slopes. It needs no unit
  // length, since Angle divides by it.
  const Position up{-0.01, -0.02, 1};
  for (const Piece& p : receiver.meshes) {
    EXPECT_EQ(p.name, L"\\メッシュ");
    EXPECT_EQ(p.channels, 3);
    EXPECT_EQ(p.textureSize, (qel::TPoint2d<int>{16384, 1}));
    ASSERT_EQ(p.colors.size(), p.coords.size()) << "colours sampled from the texture";
    ASSERT_EQ(p.normals.size(), p.coords.size());
    ASSERT_EQ(p.texcoords.size(), p.coords.size());
    for (std::size_t i = 0; i < p.coords.size(); ++i) {
      const Position& c = p.coords[i];
      EXPECT_NEAR(c.z, Plane(c.x - test::kOriginX, c.y - test::kOriginY), 1e-6);
      // The texture coordinate is the height's place in the value range: 50 gives 0, 51 gives 0.5
      // and 52 gives 1.
      EXPECT_NEAR(p.texcoords[i].x, (c.z - 50) / 2, 1e-12);
      // Normals arrive scaled to a length of about 127 rather than 1.
      EXPECT_NEAR(std::hypot(p.normals[i].x, p.normals[i].y, p.normals[i].z), 127, 1.5);
      EXPECT_LT(Angle(p.normals[i], up), 1.5);
    }
    for (const auto& t : p.triangles)
      for (std::int64_t v : {t.x, t.y, t.z}) {
        ASSERT_GE(v, 0);
        ASSERT_LT(v, static_cast<std::int64_t>(p.coords.size()));
      }
  }
}

TEST_F(MeshExport, HiddenTrianglesOnlyOnRequestAndInTheirColour) {
  const std::size_t shown = FileTriangles(false), all = FileTriangles(true);
  // Without hidden triangles the two counts would be equal and the colour checks below would prove
  // nothing.
  ASSERT_GT(all, shown) << "the fixture hides no border triangle";
  settings.flags = static_cast<std::uint8_t>(ExportFlag::RemovedTriangles);
  settings.removedTrianglesInOneColor = 1;
  settings.removedTriangleColor = {200, 10, 20};
  Receiver receiver;
  ASSERT_TRUE(Export(receiver));
  // This flag adds the hidden triangles to the shown ones, so the total is all of them, not just
  // the hidden ones.
  EXPECT_EQ(receiver.TriangleCount(), all);
  std::size_t painted = 0;
  for (const Piece& p : receiver.meshes)
    for (const QRGBA& c : p.triangleColors) {
      // Hidden triangles carry the requested colour with alpha 255. Shown ones carry all zeros, so
      // the two kinds can be told apart and counted.
      if (c == QRGBA(200, 10, 20, 255)) {
        ++painted;
        continue;
      }
      EXPECT_EQ(c, QRGBA(0, 0, 0, 0)) << "a triangle without its own colour";
    }
  EXPECT_EQ(painted, all - shown);
}

TEST_F(MeshExport, ARotatedFileHandsOverWorldPositionsAndNormals) {
  TriMeshFile plain;
  ASSERT_TRUE(plain.Load(qel::test::Wide(path)));
  // The file frame: tilted by 40 degrees about x, turned about z and moved; the world is its inverse image.
  qel::Matrix4d m = qel::Matrix4d::Translation(-500000, -4000000, -50);
  m.RotateZ(30);
  // Only the four entries of the turn about x are set; the rest relies on a new matrix being the
  // identity.
  qel::Matrix4d tilt;
  const double c = std::cos(40 * std::numbers::pi / 180), s = std::sin(40 * std::numbers::pi / 180);
  tilt.At(1, 1) = c;
  tilt.At(1, 2) = -s;
  tilt.At(2, 1) = s;
  tilt.At(2, 2) = c;
  tilt.Multiply(m);
  m = tilt;
  // Changed in memory only: the stored points stay as they are, and plain, loaded from the same
  // path, keeps its own matrix for comparison.
  file.Header().matrix = m;
  settings.flags = static_cast<std::uint8_t>(ExportFlag::Mesh);
  settings.normalMode = 2;
  Receiver turned, straight;
  ASSERT_TRUE(Export(turned));
  {
    QtrmToQgeExporter exporter{&checker, &plain, &settings, &progress, L"", 0, 0, &straight.set};
    ASSERT_TRUE(exporter.Execute());
  }
  qel::Matrix4d inverse = m;
  inverse.Invert();
  ASSERT_EQ(turned.meshes.size(), straight.meshes.size());
  // Pieces and points are paired by index, which needs both exports to deliver blocks and vertices
  // in the same order.
  for (std::size_t k = 0; k < turned.meshes.size(); ++k) {
    const Piece& p = turned.meshes[k];
    ASSERT_EQ(p.coords.size(), straight.meshes[k].coords.size());
    for (std::size_t i = 0; i < p.coords.size(); ++i) {
      const Position expected = inverse.Transformed(straight.meshes[k].coords[i]);
      EXPECT_NEAR(p.coords[i].x, expected.x, 1e-6);
      EXPECT_NEAR(p.coords[i].y, expected.y, 1e-6);
      EXPECT_NEAR(p.coords[i].z, expected.z, 1e-6);
    }
    // Lit as it lies: every vertex normal stays parallel to the faces of its triangles.
    for (const auto& t : p.triangles) {
      // The face is computed from the exported positions themselves, so normals left in the file
      // frame would be off by the tilt. A flipped normal fails too, as its angle would be near
      // 180.
      const Position face = FaceNormal(p.coords[t.x], p.coords[t.y], p.coords[t.z]);
      for (std::int64_t v : {t.x, t.y, t.z})
        EXPECT_LT(Angle(p.normals[static_cast<std::size_t>(v)], face), 2.0);
    }
  }
}

TEST_F(MeshExport, TrianglesOutsideTheSelectionAreLeftOutButEveryPointIsSent) {
  // A polygon that cuts through the middle blocks.
  qpcd::Selection::Polygon polygon;
  // An axis-parallel rectangle, x from 7 to 47 and y from 9 to 41 past the origin, so plain
  // coordinate bounds can stand for the polygon test below.
  polygon.Create(4);
  polygon[0] = {test::kOriginX + 7, test::kOriginY + 9};
  polygon[1] = {test::kOriginX + 7, test::kOriginY + 41};
  polygon[2] = {test::kOriginX + 47, test::kOriginY + 41};
  polygon[3] = {test::kOriginX + 47, test::kOriginY + 9};
  ASSERT_TRUE(checker.SelectRange(qpcd::ShapeKind::XyPolygon, polygon, 0, file, false, 0, {}));
  settings.flags = static_cast<std::uint8_t>(ExportFlag::Mesh);
  Receiver receiver;
  ASSERT_TRUE(Export(receiver));
  ASSERT_FALSE(receiver.meshes.empty());
  std::size_t triangles = 0;
  for (const Piece& p : receiver.meshes) {
    for (const auto& t : p.triangles)
      for (std::int64_t v : {t.x, t.y, t.z}) {
        ASSERT_LT(v, static_cast<std::int64_t>(p.coords.size()));
        const Position& c = p.coords[static_cast<std::size_t>(v)];
        // Checked for all three corners, so a triangle that merely reaches into the polygon must
        // be missing. Points outside may still be in coords, as only indexed ones are looked at.
        EXPECT_TRUE(c.x >= test::kOriginX + 7 && c.x <= test::kOriginX + 47 && c.y >= test::kOriginY + 9 &&
                    c.y <= test::kOriginY + 41);
      }
    triangles += p.triangles.size();
  }
  // Some triangles must remain, or the loop above would pass on empty pieces; fewer than the shown
  // total proves that the selection cut something off.
  EXPECT_GT(triangles, 0u);
  EXPECT_LT(triangles, FileTriangles(false));
}

// A progress callback that answers 0 to every call, which the export takes as a cancel.
std::uint32_t Cancel(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return 0;
}

TEST_F(MeshExport, LayerNamesLanguagesAndRefusals) {
  {
    // Removed points only; the language is read at the call.
    settings.flags = static_cast<std::uint8_t>(ExportFlag::RemovedPoints);
    Receiver japanese, english;
    ASSERT_TRUE(Export(japanese));
    qel::SetMessageLanguage(L"en");
    ASSERT_TRUE(Export(english));
    EXPECT_EQ(japanese.events, (std::vector<std::wstring>{L"points \\除外点", L"close"}));
    EXPECT_EQ(english.events, (std::vector<std::wstring>{L"points \\Removed Points", L"close"}));
  }
  {
    // Field colouring without such a field is refused before any layer opens.
    settings.flags = 7;
    settings.coloringMode = 3;
    // An index that matches no field, so colouring by field has nothing to read.
    settings.fieldIndex = 0xFFFFFFFF;
    Receiver receiver;
    EXPECT_FALSE(Export(receiver));
    EXPECT_TRUE(receiver.events.empty());
  }
  {
    // A cancel fails the export and leaves the layer open in the receiver.
    settings.flags = static_cast<std::uint8_t>(ExportFlag::Mesh);
    // The settings carry over between these blocks. Left at 3, the export would be refused for its
    // missing field before the cancel could be seen.
    settings.coloringMode = 0;
    qel::RangeStackCallback cancelling(Cancel);
    Receiver receiver;
    QtrmToQgeExporter exporter{&checker, &file, &settings, &cancelling, L"Site", 0, 0, &receiver.set};
    EXPECT_FALSE(exporter.Execute());
    // The layer was opened but no close follows. The name is English because the language set in
    // the first block still holds, and it starts with the given site name.
    EXPECT_EQ(receiver.events, (std::vector<std::wstring>{L"mesh Site\\Mesh"}));
  }
}

TEST_F(MeshExport, OverviewLevelsGiveTheUsualColouredAndRemovedLayers) {
  // Level 1 is exported below, so the file needs at least one overview level besides the full
  // mesh.
  ASSERT_GE(file.GetZoomsCount(), 2);
  settings.flags = static_cast<std::uint8_t>(ExportFlag::RemovedTriangles);
  for (std::uint8_t ownLayer : {0, 1}) {
    settings.removedTrianglesInOneColor = ownLayer;
    Receiver receiver;
    ASSERT_TRUE(Export(receiver, 1));
    std::vector<std::wstring> layers;
    // Only the opening calls are compared, which fixes the order of the layers without regard to
    // the closes between them.
    for (const std::wstring& e : receiver.events)
      if (e != L"close") layers.push_back(e);
    std::vector<std::wstring> expected{L"mesh \\一般", L"mesh \\色付け"};
    // The third layer appears only if removed triangles are to have one colour; the flag asking
    // for them is set in both rounds.
    if (ownLayer) expected.push_back(L"mesh \\除外三角形");
    EXPECT_EQ(layers, expected) << int(ownLayer);
    ASSERT_FALSE(receiver.meshes.empty());
    EXPECT_GT(receiver.meshes.front().triangles.size(), 0u) << "the usual layer holds the surface";
  }
}

}  // namespace
}  // namespace qtrm
