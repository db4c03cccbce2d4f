// Cross sections over a mesh file: a triangle's own colour on its segment alone, the section viewer's
// colouring by slope, which gives both ends of a segment that segment's slope and keeps highlights, and the
// colours and fields of small triangles, compared with their planes by brute force.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "qeltrimesh/processing/blocktrianglelocator.h"
#include "qeltrimesh/processing/crosssection/crosssection.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

TEST(CrossSectionCalculator, ATrianglesOwnColourShowsOnItsSegmentOnly) {
  const fs::path dir = qel::test::TempDir() / "owncolour";
  fs::create_directories(dir);
  const fs::path source(test::SharedTiltedMesh());
  fs::copy_file(source, dir / "mesh.qtm");
  fs::copy_file(source.parent_path() / "tilted.qpcz", dir / "mesh.qpcz");
  TriMeshFile file;
  ASSERT_TRUE(file.Load(qel::test::Wide(dir / "mesh.qtm")));

  // The triangle under a point of the line takes a colour of its own.
  const qel::TPoint2d<double> marked{test::kX0 + 60.37, test::kY0 + 40.0};
  const qel::TPoint2d<int> block{0, 0};
  {
    TriMeshWithBlock work;
    ASSERT_TRUE(file.LoadBlock_Parts(block, kAllParts, work.data, &work.mesh));
    BlockTriangleLocator locator;
    locator.Build(work.mesh, [](qel::TriMeshEdge* e) { return PassesTriangleFilter(e, false); });
    const LocatedTriangle* t = locator.Locate(marked);
    ASSERT_NE(t, nullptr);
    EdgeUserData* own = t->edge->FirstEdgeOfTriangle()->UserPointer<EdgeUserData>();
    own->color = {0, 0, 255};
    own->flags |= static_cast<std::uint8_t>(TriangleFlag::OwnColor);
    ASSERT_TRUE(file.UpdateBlock_Parts(block, static_cast<std::uint8_t>(BlockPart::EdgeUserData), work.data,
                                       nullptr));
  }

  qpcd::SelectionFlagChecker checker;
  qel::RangeStackCallback silent, progress;
  CrossSectionCalculator calculator(file, checker, silent);
  CrossSectionCollector section;
  const double line[4] = {test::kX0 + 20, test::kY0 + 40, test::kX0 + 100, test::kY0 + 40};
  ASSERT_TRUE(calculator.Calculate(line, progress, section));
  const auto& points = section.GetPoints();
  ASSERT_GT(points.usedCount, 20);
  int blue = 0;
  for (std::int64_t i = 0; i + 1 < points.usedCount; i += 2) {
    const TriMeshPoint& a = *points.FixedPart(i);
    const TriMeshPoint& b = *points.FixedPart(i + 1);
    const double s = marked.x - line[0];
    const bool holds = std::min<double>(a.x, b.x) <= s && s <= std::max<double>(a.x, b.x);
    for (const TriMeshPoint* p : {&a, &b}) {
      const qel::QRGB expected = holds ? qel::QRGB{0, 0, 255} : qel::QRGB{128, 128, 128};
      EXPECT_EQ(p->color, expected) << "station " << double(p->x);
    }
    blue += holds ? 1 : 0;
  }
  EXPECT_EQ(blue, 1);
}

TEST(CrossSectionViewer, SlopeColoursEachSegmentByItsOwnSlope) {
  TriMeshFile file;
  ASSERT_TRUE(file.Load(test::SharedTiltedMesh()));
  CrossSectionCollector section;
  section.SetLine({0, 0, 0}, {100, 0, 0}, {}, {});
  TriMeshFlaggedColor plain{{10, 20, 30}, 0xC0};
  TriMeshFlaggedColor highlighted{{10, 20, 30}, 0x81};  // class 1
  auto add = [&](const TriMeshFlaggedColor& c, double x, double z) {
    TriMeshPoint p;
    p.x = x;
    p.y = 0;
    p.z = z;
    section.AddPoint(c, p, nullptr, false);
  };
  // The second segment starts below the first one's end, so a slope taken across segments would be 90.
  add(plain, 0, 5), add(plain, 10, 5);                // flat
  add(plain, 10, 0), add(plain, 20, 10);              // 45 degrees
  add(highlighted, 20, 10), add(highlighted, 30, 0);  // kept in the highlight colour
  ASSERT_TRUE(section.Finish());
  CrossSectionViewer viewer(section.GetPoints());
  TriMeshViewParameters parameters;
  parameters.colorMode = static_cast<std::uint8_t>(MeshColorMode::Slope);
  parameters.highlightColor = {255, 255, 255};  // white, yet not to be slope-coloured
  ASSERT_TRUE(viewer.RemakeViewArray(parameters, TriMeshDrawStyle{}, file));
  const auto& drawn = viewer.DrawArray();
  ASSERT_EQ(drawn.GetCount(), 6);
  const qel::ColorRamp& ramp = file.GetColorRamp(-2);
  const qel::QRGB expected[6] = {ramp.GetColor(0),  ramp.GetColor(0), ramp.GetColor(45),
                                 ramp.GetColor(45), {255, 255, 255},  {255, 255, 255}};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(drawn[i].color, expected[i]) << i;
  EXPECT_NE(ramp.GetColor(0), ramp.GetColor(45));
}

}  // namespace
}  // namespace qtrm

namespace qtrm {
namespace {

/// The section of a whole file along `line` (world x0, y0, x1, y1), and the world position of each point's
/// station.
struct Section {
  CrossSectionCollector collector;
  std::vector<qel::TPoint2d<double>> at;

  Section(TriMeshFile& file, const double (&line)[4]) {
    qpcd::SelectionFlagChecker checker;
    qel::RangeStackCallback silent, progress;
    CrossSectionCalculator calculator(file, checker, silent);
    EXPECT_TRUE(calculator.Calculate(line, progress, collector));
    const auto& points = collector.GetPoints();
    const double length = std::hypot(line[2] - line[0], line[3] - line[1]);
    for (std::int64_t i = 0; i < points.usedCount; ++i) {
      const double station = points.FixedPart(i)->x;
      at.push_back({line[0] + (line[2] - line[0]) * station / length,
                    line[1] + (line[3] - line[1]) * station / length});
    }
  }
};

TEST(CrossSectionCalculator, SectionPointsCarryInterpolatedFields) {
  TriMeshFile file;
  ASSERT_TRUE(file.Load(test::SharedFieldMesh()));
  const qel::UserStruct& fields = file.GetUserStruct();
  const int intensity = fields.FindField(L"intensity");
  ASSERT_GE(intensity, 0);
  const Section section(file, {test::kX0 + 3.3, test::kY0 + 70.2, test::kX0 + 75.9, test::kY0 + 8.4});
  const auto& points = section.collector.GetPoints();
  ASSERT_GT(points.usedCount, 50);
  for (std::int64_t i = 0; i < points.usedCount; ++i) {
    const auto [x, y] = section.at[static_cast<std::size_t>(i)];
    EXPECT_NEAR(points.FixedPart(i)->y, test::TiltedPlane(x, y), 1e-6);
    EXPECT_NEAR(fields.GetValue(intensity, points.UserPart(i), false),
                2 * (x - test::kX0) + 3 * (y - test::kY0), 1e-6)
        << i;
  }
}

// On triangles whose plan area is a fraction of a square centimetre, as the stitching along block borders
// leaves and dense scans give, every section point takes its height, colour and fields from the plane of the
// triangle it cuts, not from the nearest corner.
TEST(CrossSectionCalculator, ColoursAndFieldsOfSmallTrianglesComeFromTheirPlane) {
  TriMeshFile file;
  ASSERT_TRUE(file.Load(test::SharedFineMesh()));
  const qel::UserStruct& fields = file.GetUserStruct();
  const int intensity = fields.FindField(L"intensity");
  ASSERT_GE(intensity, 0);
  const test::PlaneValues mesh(file, intensity);
  const Section section(file, {test::kX0 + 0.13, test::kY0 + 3.71, test::kX0 + 3.87, test::kY0 + 0.29});
  const auto& points = section.collector.GetPoints();
  ASSERT_GT(points.usedCount, 200);
  int wrong = 0;
  for (std::int64_t i = 0; i < points.usedCount; ++i) {
    const TriMeshPoint& p = *points.FixedPart(i);
    const auto [x, y] = section.at[static_cast<std::size_t>(i)];
    if (!mesh.Holds(x, y, p.y, p.color, fields.GetValue(intensity, points.UserPart(i), false)) &&
        ++wrong <= 5)
      ADD_FAILURE() << "station " << double(p.x) << ": height " << double(p.y) << ", colour "
                    << int(p.color.red) << " " << int(p.color.green) << " " << int(p.color.blue);
  }
  EXPECT_EQ(wrong, 0) << "of " << points.usedCount << " points";
}

}  // namespace
}  // namespace qtrm
