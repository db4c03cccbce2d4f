// The heights that a host reads at given places beside block borders, where the stitching leaves thin
// triangles: every answer of PickHeights, SelectPointFromCoords (mode 0) and ExportDataFromXyList must be
// the height of the mesh that the geometry export hands out, interpolated over the triangle under the
// place, or no height where no triangle lies there.

#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using QelTriMesh::Point3d;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
/// Block meshes meet across a gap of a few 1e-9; the queries bridge it up to this distance.
constexpr double kBridged = 1e-8;

/// The level-0 mesh as the geometry export hands it to a host, read by brute force: the topmost
/// barycentric height over the triangles under a position.
class HandedOutMesh {
 public:
  bool Read(QelTriMesh::CallbackQtrmData* exportMesh) {
    QelTriMesh::QtrmExportParameters settings{};
    settings.flags = 4;  // the mesh without its hidden triangles, as the queries read it by default
    settings.coloringMode = 1;
    settings.fieldIndex = 0xFFFFFFFF;
    collecting = this;
    const bool ok = exportMesh(Collect, nullptr, &settings, 0, 0, nullptr);
    collecting = nullptr;
    Index();
    return ok && !triangles_.empty();
  }

  /// The height over the triangles that hold (x, y); without one, over those within kBridged of it; NaN
  /// where none lies.
  double HeightAt(double x, double y) const {
    const std::size_t c = Cell(x, y);
    if (c == kNone) return kNaN;
    double inside = -DBL_MAX, near = -DBL_MAX;
    for (std::uint32_t t : cells_[c]) {
      const Triangle& tri = triangles_[t];
      const auto& [a, b, d] = tri;
      const double area = (b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x);
      if (area == 0) continue;
      const double l0 = ((b.x - x) * (d.y - y) - (b.y - y) * (d.x - x)) / area;
      const double l1 = ((d.x - x) * (a.y - y) - (d.y - y) * (a.x - x)) / area;
      const double l2 = 1 - l0 - l1;
      if (l0 >= 0 && l1 >= 0 && l2 >= 0) {
        inside = std::max(inside, l0 * a.z + l1 * b.z + l2 * d.z);
        continue;
      }
      // Outside: the height at the nearest point of the nearest side, when that is within kBridged.
      for (int k = 0; k < 3; ++k) {
        const Point3d& p = tri[k];
        const Point3d& q = tri[(k + 1) % 3];
        const double dx = q.x - p.x, dy = q.y - p.y, length = dx * dx + dy * dy;
        const double s = std::clamp(((x - p.x) * dx + (y - p.y) * dy) / length, 0.0, 1.0);
        if (std::hypot(p.x + s * dx - x, p.y + s * dy - y) <= kBridged)
          near = std::max(near, p.z + s * (q.z - p.z));
      }
    }
    if (inside > -DBL_MAX) return inside;
    return near > -DBL_MAX ? near : kNaN;
  }

 private:
  using Triangle = std::array<Point3d, 3>;
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr double kCell = 0.5;
  static inline HandedOutMesh* collecting = nullptr;

  static void Collect(const wchar_t*, QelTriMesh::Rgb, std::int32_t, const Point3d* vertices,
                      const QelTriMesh::Rgba*, const Point3d*, const QelTriMesh::Point2d*, std::int32_t count,
                      const QelTriMesh::TriangleIndex* triangles, QelTriMesh::Rgba*, const std::uint8_t*,
                      QelTriMesh::Point2i, std::int32_t) {
    for (std::int32_t i = 0; i < count; ++i)
      collecting->triangles_.push_back(
          {vertices[triangles[i].a], vertices[triangles[i].b], vertices[triangles[i].c]});
  }

  void Index() {
    for (const Triangle& t : triangles_)
      for (const Point3d& p : t) {
        x0_ = std::min(x0_, p.x - 1), y0_ = std::min(y0_, p.y - 1);
        x1_ = std::max(x1_, p.x + 1), y1_ = std::max(y1_, p.y + 1);
      }
    nx_ = static_cast<std::size_t>((x1_ - x0_) / kCell) + 1;
    ny_ = static_cast<std::size_t>((y1_ - y0_) / kCell) + 1;
    cells_.assign(nx_ * ny_, {});
    for (std::uint32_t i = 0; i < triangles_.size(); ++i) {
      const Triangle& t = triangles_[i];
      const auto [xl, xh] = std::minmax({t[0].x, t[1].x, t[2].x});
      const auto [yl, yh] = std::minmax({t[0].y, t[1].y, t[2].y});
      for (auto cx = Column(xl - kBridged); cx <= Column(xh + kBridged); ++cx)
        for (auto cy = Row(yl - kBridged); cy <= Row(yh + kBridged); ++cy) cells_[cy * nx_ + cx].push_back(i);
    }
  }
  std::size_t Column(double x) const { return static_cast<std::size_t>((x - x0_) / kCell); }
  std::size_t Row(double y) const { return static_cast<std::size_t>((y - y0_) / kCell); }
  std::size_t Cell(double x, double y) const {
    if (!(x > x0_ && x < x1_ && y > y0_ && y < y1_)) return kNone;
    return Row(y) * nx_ + Column(x);
  }

  std::vector<Triangle> triangles_;
  std::vector<std::vector<std::uint32_t>> cells_;
  double x0_ = DBL_MAX, y0_ = DBL_MAX, x1_ = -DBL_MAX, y1_ = -DBL_MAX;
  std::size_t nx_ = 0, ny_ = 0;
};

/// One place to read, beside a border: where it lies and how far from the border.
struct Place {
  double x, y;
  std::string where;
  bool picked = false;  ///< Also through SelectPointFromCoords, which reads its blocks afresh at every call.
};

class BorderHeights : public qel::test::MeshExportsTest {
 protected:
  QEL_MESH_EXPORT(GetTriMeshConstants);
  QEL_MESH_EXPORT(GetBlockIndexFromCoords);
  QEL_MESH_EXPORT(CallbackQtrmData);
  QEL_MESH_EXPORT(PickHeights);
  QEL_MESH_EXPORT(SelectPointFromCoords);
  QEL_MESH_EXPORT(ExportData_ResetParameters);
  QEL_MESH_EXPORT(ExportData_AddDataType);
  QEL_MESH_EXPORT(ExportData_SetTxtReader);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportDataFromXyList);
  std::int32_t id = -1;
  QelTriMesh::TriMeshStatistics figures{};

  void SetUp() override { ASSERT_TRUE(library.Loaded()); }
  void TearDown() override {
    if (id != -1) CloseTriMeshFile(id);
  }

  void OpenWhole(const std::wstring& mesh) {
    id = OpenTriMeshFile(mesh.c_str());
    ASSERT_NE(id, -1);
    ASSERT_TRUE(SelectTriMeshFile(id));
    ASSERT_TRUE(SetSelection(0, nullptr, 0, 0, nullptr));
    ASSERT_TRUE(GetTriMeshConstants(&figures));
  }

  /// The block column (axis 0) or row (1) that holds a coordinate.
  int BlockOf(int axis, double v) {
    const QelTriMesh::Point2d at =
        axis == 0 ? QelTriMesh::Point2d{v, figures.minimum[1]} : QelTriMesh::Point2d{figures.minimum[0], v};
    QelTriMesh::Point2i block{};
    EXPECT_TRUE(GetBlockIndexFromCoords(&at, &block));
    return axis == 0 ? block.x : block.y;
  }

  /// Every border between blocks along `axis` within the points' extent, to the last bit: the smallest
  /// coordinate of the next block.
  std::vector<double> Borders(int axis) {
    std::vector<double> borders;
    const double step = figures.blockMeters / 8;
    for (double v = figures.minimum[axis]; v < figures.maximum[axis]; v += step) {
      if (BlockOf(axis, v) == BlockOf(axis, v + step)) continue;
      double lo = v, hi = v + step;
      const int first = BlockOf(axis, lo);
      while (true) {
        const double mid = lo + (hi - lo) / 2;
        if (mid == lo || mid == hi) break;
        (BlockOf(axis, mid) == first ? lo : hi) = mid;
      }
      borders.push_back(hi);
    }
    return borders;
  }

  /// `count` places along every border, at each distance from 0 to 0.03 on both sides of it; three of
  /// them along each border also to be picked one by one.
  std::vector<Place> BesideBorders(int count) {
    static constexpr double kOffsets[] = {0, 1e-9, 1e-6, 1e-4, 0.001, 0.002, 0.005, 0.01, 0.02, 0.03};
    std::vector<Place> places;
    for (int axis = 0; axis < 2; ++axis) {
      const std::vector<double> borders = Borders(axis);
      EXPECT_FALSE(borders.empty()) << "axis " << axis;
      const int other = 1 - axis;
      const double from = figures.minimum[other], length = figures.maximum[other] - from;
      for (double border : borders)
        for (int i = 0; i < count; ++i) {
          const double along = from + length * (i + 0.5) / count;
          for (double offset : kOffsets)
            for (double side : {-1.0, 1.0}) {
              if (offset == 0 && side > 0) continue;
              const double v = border + side * offset;
              places.push_back(
                  {axis == 0 ? v : along, axis == 0 ? along : v,
                   fmt::format("{} border {:.10f} {:+g}", axis == 0 ? "x" : "y", border, side * offset),
                   i % (count / 3) == 0});
            }
        }
    }
    return places;
  }

  void ExpectAgreement(const std::vector<Place>& places) {
    const std::vector<std::string> wrong = Disagreements(places);
    const auto shown = wrong.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(wrong.size(), 8));
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " disagreements over " << places.size()
                               << " places, the first:\n"
                               << fmt::format("{}", fmt::join(wrong.begin(), shown, "\n"));
  }

  /// Reads every place through the three exports and compares with the handed-out mesh; the
  /// disagreements, one line each.
  std::vector<std::string> Disagreements(const std::vector<Place>& places) {
    std::vector<std::string> wrong;
    HandedOutMesh mesh;
    EXPECT_TRUE(mesh.Read(CallbackQtrmData));
    auto differ = [](double got, double expected) {
      return std::isnan(got) != std::isnan(expected) ||
             (!std::isnan(got) && std::fabs(got - expected) > 1e-6);
    };
    auto report = [&](const char* call, const Place& p, double got, double expected) {
      wrong.push_back(fmt::format("{} at ({:.10f}, {:.10f}), {}: {} where the mesh has {}", call, p.x, p.y,
                                  p.where, got, expected));
    };

    std::vector<Point3d> points;
    points.reserve(places.size());
    for (const Place& p : places) points.push_back({p.x, p.y, 0});
    EXPECT_TRUE(PickHeights(points.data(), static_cast<std::int32_t>(points.size()), 0, nullptr));
    std::vector<double> expected;
    for (std::size_t i = 0; i < places.size(); ++i) {
      const Place& p = places[i];
      expected.push_back(mesh.HeightAt(p.x, p.y));
      if (differ(points[i].z, expected[i])) report("PickHeights", p, points[i].z, expected[i]);
      if (!p.picked) continue;
      const QelTriMesh::Point2d at{p.x, p.y};
      QelTriMesh::TriMeshPoint picked{};
      picked.z = kNaN;  // stays so when nothing is found
      EXPECT_TRUE(SelectPointFromCoords(&at, 0, 0, &picked));
      if (differ(picked.z, expected[i])) report("SelectPointFromCoords", p, picked.z, expected[i]);
    }

    // The list holds stored coordinates, which are the world's here (the files have no matrix).
    const fs::path folder = qel::test::TestFolder();
    const fs::path list = folder / "places.bin", written = folder / "places.txt";
    {
      std::ofstream out(list, std::ios::binary);
      for (const Place& p : places) {
        out.write(reinterpret_cast<const char*>(&p.x), sizeof p.x);
        out.write(reinterpret_cast<const char*>(&p.y), sizeof p.y);
      }
    }
    ExportData_ResetParameters();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) ExportData_AddDataType(column, 9);  // easting first
    const QelTriMesh::TxtReaderSettings spaces{0, 1, 0};
    ExportData_SetTxtReader(&spaces);
    ExportData_SetOutputFileName(qel::test::Wide(written).c_str());
    EXPECT_TRUE(ExportDataFromXyList(qel::test::Wide(list).c_str(), nullptr));
    // Text is written to 1e-6: a row stands for the places that round to its position, and its height must
    // be one of theirs to that precision.
    auto key = [](double x, double y) { return std::pair{std::llround(x * 1e6), std::llround(y * 1e6)}; };
    std::map<std::pair<long long, long long>, std::vector<std::size_t>> byPosition;
    for (std::size_t i = 0; i < places.size(); ++i) byPosition[key(places[i].x, places[i].y)].push_back(i);
    std::size_t rows = 0;
    std::ifstream in(written);
    for (std::string line; std::getline(in, line); ++rows) {
      std::istringstream fields(line);
      double x = 0, y = 0, z = kNaN;
      fields >> x >> y >> z;
      const auto found = byPosition.find(key(x, y));
      const Place row{x, y, "a written row"};
      if (found == byPosition.end()) {
        report("ExportDataFromXyList", row, z, kNaN);
        continue;
      }
      const bool matches = std::any_of(found->second.begin(), found->second.end(), [&](std::size_t i) {
        return !std::isnan(expected[i]) && std::fabs(z - expected[i]) <= 2e-6;
      });
      if (!matches)
        report("ExportDataFromXyList", places[found->second.front()], z, expected[found->second.front()]);
    }
    const auto onMesh = static_cast<std::size_t>(
        std::count_if(expected.begin(), expected.end(), [](double z) { return !std::isnan(z); }));
    EXPECT_EQ(rows, onMesh) << "one point for every place on the mesh";
    return wrong;
  }
};

/// A scan-like surface at survey coordinates: a jittered 5 cm grid of 300 x 300 points whose heights wave by
/// decimetres with centimetre noise, in 2 x 2 blocks. Its triangles are as small as the slivers beside the
/// borders of a coarser survey.
std::wstring MakeDenseMesh(const qel::test::MeshLibrary& library, const fs::path& folder) {
  {
    std::ofstream text(folder / "dense.txt");
    for (int i = 0; i < 300; ++i)
      for (int j = 0; j < 300; ++j) {
        const double x = 500000 + 0.05 * i + 0.015 * std::sin(i * 12.9898 + j * 78.233);
        const double y = 4000000 + 0.05 * j + 0.015 * std::cos(i * 39.3468 + j * 11.135);
        const double z = 50 + 0.3 * std::sin(i * 0.037) * std::cos(j * 0.023) + 0.01 * std::sin(i * j * 0.71);
        text << fmt::format("{:.17g},{:.17g},{:.17g}\n", x, y, z);
      }
  }
  auto* clear = library.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes");
  auto* add = library.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  auto* make = library.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  clear();
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) add(column, 9);
  std::wstring mesh = qel::test::Wide(folder / "dense.qtm");
  if (!make(qel::test::Wide(folder / "dense.txt").c_str(), mesh.c_str(), DBL_MAX, nullptr)) return {};
  return mesh;
}

TEST_F(BorderHeights, AreTheMeshsHeightOnEitherSideOfEveryBorder) {
  const std::wstring mesh = MakeDenseMesh(library, qel::test::TestFolder());
  ASSERT_FALSE(mesh.empty()) << qel::test::ErrorLogText();
  OpenWhole(mesh);
  ASSERT_EQ(figures.gridX * figures.gridY, 4);
  std::vector<Place> places = BesideBorders(300);
  places.push_back({499999, 4000007, "west of the mesh"});
  ExpectAgreement(places);
}

TEST_F(BorderHeights, AreTheMeshsHeightBesideTheBordersOfASurvey) {
  const fs::path las = qel::test::SharedFile("data/las/autzen_trim.las");
  if (las.empty()) GTEST_SKIP() << "QEL_SHARED is not set";
  const std::wstring mesh = qel::test::Wide(qel::test::TestFolder() / "autzen.qtm");
  ASSERT_TRUE(MakeTriMeshFile(qel::test::Wide(las).c_str(), mesh.c_str(), DBL_MAX, nullptr));
  OpenWhole(mesh);
  std::vector<Place> places = BesideBorders(150);
  // Just past a border, on a sliver whose far corner lies 0.43 away: the height is 413.956 there.
  for (double y : {849216.5500001, 849216.5505, 849216.551})
    places.push_back({636831.99484117, y, "on a border sliver"});
  ExpectAgreement(places);
  Point3d sliver{636831.99484117, 849216.5500001, 0};
  ASSERT_TRUE(PickHeights(&sliver, 1, 0, nullptr));
  EXPECT_NEAR(sliver.z, 413.9562, 1e-3);
}

}  // namespace
