#include "qelpcllib/service/checker/selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qelpcllib/service/checker/selectionflagchecker.h"
#include "qelpcllib/service/qpcdfile/qpcdfile.h"
#include "qelpcllib/service/qpcdfile/zoomlevels.h"
#include "support/support.h"

namespace qpcd {
namespace {

using P2 = qel::TPoint2d<double>;
using P3 = qel::TPoint3d<double>;

/// A file made in memory by the header calculation, every block present with heights 0 to 10 (so that the
/// block boxes hold points of those heights at every level).
class GridFile : public QpcdFile {
 public:
  GridFile(const qel::TMinMax2d<double>& range, double distance, const qel::Matrix4d& matrix = {},
           int missingEvery = 0) {
    header_.second.SetDefaults();
    EXPECT_TRUE(CalculateHeaders(*this, range, distance, matrix, {}));
    int i = 0;
    // Missing blocks are missing on both levels of the detail grid.
    blocks_.ForEach([&](int level, BlockIndex b, BlockHeader& h) {
      ++i;
      if (missingEvery && level <= 1 && (b.x * 3 + b.y) % missingEvery == 0) return;
      h.dataPos = 1000 + i;
      h.length = 1;
      h.heightRangeMin = 0;
      h.heightRangeMax = 10;
    });
    DeriveValues();
  }
};

qel::Array<P2> MakePolygon(std::initializer_list<P2> points) {
  std::vector<P2> v(points);
  return qel::Array<P2>(v.data(), static_cast<std::int64_t>(v.size()));
}

/// A random star-shaped, usually concave polygon around a centre.
qel::Array<P2> RandomStar(std::mt19937_64& random, P2 centre, double radius) {
  std::uniform_real_distribution<double> r(0.2 * radius, radius);
  std::uniform_int_distribution<int> corners(3, 12);
  const int n = corners(random);
  qel::Array<P2> polygon(n);
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    const double d = r(random);
    polygon[i] = {centre.x + d * std::cos(a), centre.y + d * std::sin(a)};
  }
  return polygon;
}

TEST(SelectionTest, XyPolygonSetsBothShapesOnAFreshSelection) {
  // 10 x 10 detail blocks of 1 m at (0, 0) .. (10, 10) (offset 0.5 on each side).
  GridFile file({{0.5, 0.5}, {9.5, 9.5}}, 1.0 / 128, {}, 7);
  ASSERT_EQ(file.GetZoomSizes()[0], (qel::TPoint2d<int>{10, 10}));
  Selection s;
  const auto square = MakePolygon({{1.5, 1.5}, {1.5, 6.5}, {6.5, 6.5}, {6.5, 1.5}});
  ASSERT_TRUE(s.SelectRange(ShapeKind::XyPolygon, square, 0, file, false, 0, {}));
  auto state = [&](int l, int x, int y) { return s.states(l, x, y); };
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) {
      const bool exists = file.BlockExists(0, {x, y});
      const std::uint8_t expected = !exists                                  ? 0x00
                                    : (x >= 2 && x < 6 && y >= 2 && y < 6)   ? 0x11
                                    : (x >= 1 && x <= 6 && y >= 1 && y <= 6) ? 0x12
                                                                             : 0x10;
      EXPECT_EQ(state(0, x, y), expected) << x << "," << y;
    }
  // Inverted: inside and outside swap, crossed stays, missing stays missing.
  Selection inv;
  ASSERT_TRUE(inv.SelectRange(ShapeKind::XyPolygon, square, 1, file, false, 0, {}));
  EXPECT_EQ(inv.states(0, 3, 3), 0x10);
  EXPECT_EQ(inv.states(0, 9, 9), 0x11);
  EXPECT_EQ(inv.states(0, 0, 7), 0x00);  // a missing block
  // Level 0 copies level 1 when their grids agree.
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) EXPECT_EQ(inv.states(0, x, y), inv.states(1, x, y));
  // Kind None with invert selects nothing.
  Selection none;
  ASSERT_TRUE(none.SelectRange(ShapeKind::None, {}, 1, file, false, 0, {}));
  for (std::int64_t l = 0; l < none.selectedRanges.GetCount(); ++l)
    EXPECT_EQ(none.selectedRanges[l], (qel::TMinMax2d<int>{{0, 0}, {0, 0}}));
}

TEST(SelectionTest, ConcavePolygonWalkAgreesWithBruteForce) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> coordinate(0, 1);
  const qel::TMinMax2d<double> range{{500000, 4000000}, {500100, 4000060}};
  qel::Matrix4d rotation = qel::Matrix4d::Translation(-500000, -4000000, 0);
  rotation.RotateZ(17);
  rotation.Multiply(qel::Matrix4d::Translation(500010, 4000020, 3));
  for (const qel::Matrix4d& matrix : {qel::Matrix4d{}, rotation}) {
    GridFile file(range, 1.0 / 64, matrix);  // 2 m blocks, four levels
    ASSERT_GE(file.GetZoomsCount(), 3);
    qel::TransformWithInverse t(matrix);
    std::vector<ColoredPoint> points(4000);
    for (ColoredPoint& p : points) {
      p.x = range.min.x + coordinate(random) * 100;
      p.y = range.min.y + coordinate(random) * 60;
      p.z = coordinate(random) * 10;
      p.flags = 0xC0;
    }
    for (int trial = 0; trial < 12; ++trial) {
      const std::uint8_t invert = trial % 2;
      // The polygon lies in selection space: around the inverse image of the range's middle.
      P3 centre{range.min.x + 50, range.min.y + 30, 0};
      t.ApplyInverse(centre, centre);
      const qel::Array<P2> polygon = RandomStar(random, {centre.x, centre.y}, 45);
      SelectionFlagChecker checker;
      ASSERT_TRUE(checker.SelectRange(ShapeKind::XyPolygon, polygon, invert, file, false, 0, {}));
      int accepted = 0;
      for (const ColoredPoint& p : points) {
        P3 q;
        t.ApplyInverse({p.x, p.y, p.z}, q);
        const bool expected =
            qel::IsPointInPolygon2d(P2{q.x, q.y}, polygon.Data(), polygon.GetCount()) != (invert != 0);
        bool got = false;
        // Every level must agree: a walk over zoom blocks selects the same points.
        for (int level = 0; level < file.GetZoomsCount(); ++level) {
          const BlockIndex b = file.GetBlockIndex(level, {p.x, p.y});
          bool here = false;
          if (checker.IsBlockSelected(level, b)) {
            checker.SetCurrentBlock(level, b);
            here = checker.CheckPoint(p);
          }
          if (level == 0) got = here;
          EXPECT_EQ(here, expected) << "level " << level << " trial " << trial;
        }
        EXPECT_EQ(got, expected);
        accepted += got ? 1 : 0;
      }
      EXPECT_GT(accepted, 0);
    }
  }
}

TEST(SelectionTest, ScreenPolygonWalkAgreesWithBruteForce) {
  std::mt19937_64 random(23);
  std::uniform_real_distribution<double> coordinate(-0.9, 0.9);
  std::uniform_real_distribution<double> height(0, 10);
  GridFile file({{-0.9, -0.9}, {0.9, 0.9}}, 0.05 / 128);
  qel::ViewMatrixes view;
  view.projection.e[10] = 0.05;
  view.viewportOrigin = {0, 0};
  view.viewportSize = {100, 100};
  for (int trial = 0; trial < 6; ++trial) {
    SelectionFlagChecker s;
    s.view = view;
    const std::uint8_t invert = trial % 2;
    ASSERT_TRUE(s.SelectRange(ShapeKind::ScreenPolygon, RandomStar(random, {50, 50}, 45), invert, file, false,
                              0, {}));
    const qel::Array<P2>& polygon = s.polygons[0];
    for (int i = 0; i < 3000; ++i) {
      ColoredPoint p;
      p.x = coordinate(random);
      p.y = coordinate(random);
      p.z = height(random);
      p.flags = 0xC0;
      P3 w;
      view.Project({p.x, p.y, p.z}, w, {}, s.transform);
      const bool expected = w.z < 1.0 && (qel::IsPointInPolygon2d(P2{w.x, w.y}, polygon.Data(),
                                                                  polygon.GetCount()) != (invert != 0));
      const BlockIndex b = file.GetBlockIndex(0, {p.x, p.y});
      bool got = false;
      if (s.IsBlockSelected(0, b)) {
        s.SetCurrentBlock(0, b);
        got = s.CheckPoint(p);
      }
      EXPECT_EQ(got, expected) << trial << " " << i;
    }
  }
  // A region installed as shape 1 keeps the origin of the screen shape 0.
  SelectionFlagChecker s;
  s.view = view;
  ASSERT_TRUE(s.SelectRange(ShapeKind::ScreenPolygon, RandomStar(random, {50, 50}, 45), 0, file, false, 0,
                            {0.25, 0, 0}));
  ASSERT_TRUE(
      s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{-1, -1}, {-1, 1}, {1, 1}}), 0, file, false, 1, {}));
  EXPECT_EQ(s.origin, (P3{0.25, 0, 0}));
}

TEST(SelectionTest, CrossingShapesSelectTheBlocksTheyReach) {
  GridFile file({{0.5, 0.5}, {9.5, 9.5}}, 1.0 / 128);
  SelectionFlagChecker s;
  // An earlier inverted polygon must not turn the blocks the segment misses into Inside.
  ASSERT_TRUE(
      s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{2, 2}, {2, 6}, {6, 6}}), 1, file, false, 0, {}));
  const P3 segment[2] = {{3.5, 4.5, 2}, {3.5, 4.5, 8}};  // strictly inside block (3, 4)'s box
  ASSERT_TRUE(s.SelectCrossed(segment, file));
  EXPECT_EQ(s.inverts[0], 0);
  for (int level = 0; level < file.GetZoomsCount(); ++level) {
    const qel::TPoint2d<int> grid = file.GetZoomSizes()[level];
    const BlockIndex own = file.GetBlockIndex(level, {3.5, 4.5});
    for (int x = 0; x < grid.x; ++x)
      for (int y = 0; y < grid.y; ++y)
        EXPECT_EQ(s.IsBlockSelected(level, {x, y}), (BlockIndex{x, y}) == own)
            << level << ":" << x << "," << y;
  }
  // Points never pass a crossing shape in a crossed block.
  s.SetCurrentBlock(0, {3, 4});
  ColoredPoint p;
  p.x = 3.5;
  p.y = 4.5;
  p.flags = 0xC0;
  EXPECT_FALSE(s.CheckPoint(p));
  // A quadrangle wholly inside a block is found too.
  const qel::Quad3d quad({7.2, 7.2, 1}, {7.8, 7.2, 1}, {7.8, 7.8, 1}, {7.2, 7.8, 1});
  ASSERT_TRUE(s.SelectCrossed(quad, file));
  EXPECT_TRUE(s.IsBlockSelected(0, {7, 7}));
  EXPECT_FALSE(s.IsBlockSelected(0, {6, 7}));
  // A triangle cut by the quadrangle passes in modes 1 and 2.
  EXPECT_TRUE(s.CheckBlockBox(1, {7.5, 7.5, 0}, {7.6, 7.5, 2}, {7.5, 7.6, 2}, 0));
  EXPECT_TRUE(s.CheckBlockBox(2, {7.5, 7.5, 0}, {7.6, 7.5, 2}, {7.5, 7.6, 2}, 0));
  EXPECT_FALSE(s.CheckBlockBox(1, {0.5, 0.5, 0}, {0.6, 0.5, 2}, {0.5, 0.6, 2}, 0));
  // One along the diagonal of a block's top and bottom faces, from within the block, also.
  const qel::Quad3d diagonal({3.1, 4.1, -100}, {3.9, 4.9, -100}, {3.9, 4.9, 100}, {3.1, 4.1, 100});
  ASSERT_TRUE(s.SelectCrossed(diagonal, file));
  EXPECT_TRUE(s.IsBlockSelected(0, {3, 4}));
  // A cut 3e-9 beside a block border crosses the block it lies in; a section's reach takes the other too.
  const auto cutAt = [](double x) {
    return qel::Quad3d({x, 4.2, -100}, {x, 4.8, -100}, {x, 4.8, 100}, {x, 4.2, 100});
  };
  for (const double aside : {-3e-9, 3e-9}) {
    ASSERT_TRUE(s.SelectCrossed(cutAt(4 + aside), file));
    EXPECT_EQ(s.IsBlockSelected(0, {3, 4}), aside < 0) << aside;
    EXPECT_EQ(s.IsBlockSelected(0, {4, 4}), aside > 0) << aside;
    ASSERT_TRUE(s.SelectCrossed(cutAt(4 + aside), file, qel::kSectionOnPlane));
    EXPECT_TRUE(s.IsBlockSelected(0, {3, 4}) && s.IsBlockSelected(0, {4, 4})) << aside;
  }
}

TEST(SelectionTest, TriangleTestsOfPolygons) {
  GridFile file({{0.5, 0.5}, {9.5, 9.5}}, 1.0 / 128);
  Selection s;
  ASSERT_TRUE(s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{2, 2}, {2, 6}, {6, 6}, {6, 2}}), 0, file,
                            false, 0, {}));
  s.SetCurrentBlock(0, {0, 0});  // an outside block: every corner is tested
  struct Case {
    P3 a, b, c;
    bool mode1, mode2;
  };
  const Case cases[] = {
      {{3, 3, 0}, {4, 3, 0}, {3, 4, 0}, true, true},           // inside
      {{3, 3, 0}, {8, 3, 0}, {3, 4, 0}, true, false},          // one corner outside
      {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}, true, false},          // edges cross the polygon
      {{-10, -10, 0}, {20, -10, 0}, {0, 30, 0}, true, false},  // the polygon lies inside the triangle
      {{8, 8, 0}, {9, 8, 0}, {8, 9, 0}, false, false},         // apart
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.CheckBlockBox(1, c.a, c.b, c.c, 0), c.mode1);
    EXPECT_EQ(s.CheckBlockBox(2, c.a, c.b, c.c, 0), c.mode2);
    EXPECT_TRUE(s.CheckBlockBox(0, c.a, c.b, c.c, 0));
  }
  // A block made current as Inside passes every point without geometry.
  s.SetCurrentBlock(0, {3, 3});
  EXPECT_TRUE(s.ContainsPointXY({100, 100, 0}, 0));
  Selection empty;
  empty.SetCurrentBlock(0, {0, 0});
  EXPECT_EQ(empty.currentState, 0x11);
  EXPECT_FALSE(empty.IsBlockSelected(0, {0, 0}));
}

TEST(SelectionTest, BlockMapsRangesAndHash) {
  GridFile file({{0.5, 0.5}, {9.5, 9.5}}, 1.0 / 128);
  Selection s;
  ASSERT_TRUE(s.SelectRange(ShapeKind::XyPolygon,
                            MakePolygon({{1.5, 0.5}, {1.5, 2.5}, {3.5, 2.5}, {3.5, 0.5}}), 0, file, false, 0,
                            {}));
  EXPECT_EQ(s.selectedRanges[0], (qel::TMinMax2d<int>{{1, 0}, {4, 3}}));
  // Listing and selecting again gives the same level-0 blocks.
  const BlockMap collected = s.CollectSelectedBlocks();
  Selection again;
  ASSERT_TRUE(again.SelectFromBlockMap(collected, file));
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) EXPECT_EQ(again.IsBlockSelected(0, {x, y}), s.IsBlockSelected(0, {x, y}));
  // A level-0 entry selects its parents.
  Selection one;
  ASSERT_TRUE(one.SelectFromBlockMap({{0.0, LevelBlock{0, {5, 5}}}}, file));
  EXPECT_TRUE(one.IsBlockSelected(1, {5, 5}));
  EXPECT_TRUE(one.IsBlockSelected(2, {2, 2}));
  EXPECT_FALSE(one.IsBlockSelected(2, {2, 3}));
  // By ID: ascending IDs; equal priorities keep x, then y order.
  BlockMap map;
  const int levels[2] = {0, 1};
  ASSERT_TRUE(s.SelectedBlocksToBlockMap(levels, file, BlockOrder::ById, map, {}));
  int last = 0;
  for (const auto& [priority, b] : map) {
    EXPECT_GT(priority, last);
    last = static_cast<int>(priority);
  }
  ASSERT_TRUE(s.SelectedBlocksToBlockMap(levels, file, static_cast<BlockOrder>(9), map, {}));
  EXPECT_EQ(map.begin()->second, (LevelBlock{0, {1, 0}}));
  EXPECT_EQ(std::next(map.begin())->second, (LevelBlock{0, {1, 1}}));

  // The region's hash follows shape 1 alone, also when a new region crosses the same blocks.
  const std::uint64_t h0 = s.Hash();
  EXPECT_EQ(s.Hash(), h0);
  ASSERT_TRUE(
      s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{5, 5}, {5, 6}, {6, 6}}), 0, file, false, 0, {}));
  EXPECT_EQ(s.Hash(), h0);
  ASSERT_TRUE(s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{4.1, 4.1}, {4.1, 4.9}, {4.9, 4.9}}), 0, file,
                            false, 1, {}));
  const std::uint64_t h1 = s.Hash();
  EXPECT_NE(h1, h0);
  ASSERT_TRUE(s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{4.2, 4.2}, {4.2, 4.8}, {4.8, 4.8}}), 0, file,
                            false, 1, {}));
  EXPECT_NE(s.Hash(), h1);

  // Narrowing by a selection of another grid fails and changes nothing.
  GridFile other({{0.5, 0.5}, {4.5, 4.5}}, 1.0 / 128);
  Selection small;
  ASSERT_TRUE(
      small.SelectRange(ShapeKind::XyPolygon, MakePolygon({{1, 1}, {1, 2}, {2, 2}}), 0, other, false, 0, {}));
  EXPECT_FALSE(s.MultiplyWith(small));
  Selection all;
  ASSERT_TRUE(all.SelectAll(file, 0, SelectValue::Inside));
  ASSERT_TRUE(all.MultiplyWith(s));
  for (int x = 0; x < 10; ++x)
    for (int y = 0; y < 10; ++y) EXPECT_EQ(all.IsBlockSelected(0, {x, y}), s.IsBlockSelected(0, {x, y}));
}

TEST(FlagCheckerTest, QualifiersAcceptTheirFlags) {
  struct Case {
    ActivePointQualifier q;
    std::uint8_t flags;
    bool accepted;
  };
  const Case cases[] = {
      {DefaultQualifier, 0x80, false},  {DefaultQualifier, 0x85, false},   {DefaultQualifier, 0xC0, true},
      {DefaultQualifier, 0xD0, true},   {DefaultQualifier, 0x40, false},   {AllActiveQualifier, 0x8F, true},
      {AllActiveQualifier, 0x90, true}, {AllActiveQualifier, 0x00, false}, {AllActiveQualifier, 0x7F, false},
      {{0, 1, 1, 0x0001}, 0x80, true},  {{0, 1, 1, 0x0001}, 0x81, false},  {{0, 0, 1, 0x0001}, 0x81, true},
      {{0, 0, 1, 0x0001}, 0x80, false}, {{1, 2, 1, 0xFFFF}, 0x80, false},  {{1, 2, 1, 0x0000}, 0x83, false},
      {{1, 1, 0, 0xFFFF}, 0x90, false}, {{1, 1, 0, 0xFFFF}, 0xD0, false},  {{1, 1, 0, 0xFFFF}, 0xC0, true},
  };
  for (const Case& c : cases) {
    FlagChecker f(c.q);
    EXPECT_EQ(f.CheckFlags(c.flags), c.accepted) << int(c.flags);
  }
  FlagChecker f({0, 1, 0, 0x0003});
  f.PushQualifier(AllActiveQualifier);
  f.PushQualifier(DefaultQualifier);
  FlagChecker copy(f);
  for (FlagChecker* c : {&f, &copy}) {
    c->PopQualifier();
    EXPECT_EQ(c->qualifier, AllActiveQualifier);
    c->PopQualifier();
    EXPECT_EQ(c->qualifier, (ActivePointQualifier{0, 1, 0, 0x0003}));
    c->PopQualifier();
    EXPECT_EQ(c->qualifier, (ActivePointQualifier{0, 1, 0, 0x0003}));
  }
}

TEST(SelectionTest, CheckPointNeedsBothShapes) {
  GridFile file({{0.5, 0.5}, {9.5, 9.5}}, 1.0 / 128);
  SelectionFlagChecker s;
  ASSERT_TRUE(s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{0, 0}, {0, 10}, {5, 10}, {5, 0}}), 0, file,
                            false, 0, {}));
  ASSERT_TRUE(s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{4.2, 0}, {4.2, 10}, {10, 10}, {10, 0}}), 0,
                            file, false, 1, {}));
  s.SetCurrentBlock(0, {4, 4});
  ColoredPoint p;
  p.flags = 0xC0;
  p.x = 4.1;
  p.y = 4.5;
  EXPECT_FALSE(s.CheckPoint(p));
  EXPECT_TRUE(s.CheckPointFirstShape(p));
  p.x = 4.3;
  EXPECT_TRUE(s.CheckPoint(p));
}

/// What a failed command appends to the error log: "function number message" of each line, innermost first.
std::vector<std::string> FailureLines(const std::function<bool()>& command) {
  const std::size_t from = qel::test::ErrorLogText().size();
  EXPECT_FALSE(command());
  const std::string text = qel::test::ErrorLogText().substr(from);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    // "stamp: path function number message"; the selection's own lines name the source file.
    const std::string line = text.substr(start, end - start);
    const std::size_t path = line.find("source/cpp/");
    const std::size_t function = line.find(' ', path);
    if (path != std::string::npos && function != std::string::npos)
      lines.push_back(line.substr(function + 1));
  }
  return lines;
}

TEST(SelectionTest, FailedCommandsLogTheirFixedLines) {
  GridFile file({{0.5, 0.5}, {9.5, 9.5}}, 1.0 / 128);
  GridFile other({{0.5, 0.5}, {4.5, 4.5}}, 1.0 / 128);
  qel::Matrix4d turned;
  turned.e[12] = 100;  // a shift
  GridFile shifted({{0.5, 0.5}, {9.5, 9.5}}, 1.0 / 128, turned);
  const int levels[2] = {0, 1};
  BlockMap map;

  Selection fresh;
  EXPECT_EQ(
      FailureLines([&] { return fresh.SelectedBlocksToBlockMap(levels, file, BlockOrder::ById, map, {}); }),
      std::vector<std::string>{"qpcd::Selection::SelectedBlocksToBlockMap 1187 "});

  Selection s, small;
  ASSERT_TRUE(
      s.SelectRange(ShapeKind::XyPolygon, MakePolygon({{1, 1}, {1, 5}, {5, 5}}), 0, shifted, false, 0, {}));
  ASSERT_TRUE(
      small.SelectRange(ShapeKind::XyPolygon, MakePolygon({{1, 1}, {1, 2}, {2, 2}}), 0, other, false, 0, {}));
  EXPECT_EQ(FailureLines([&] { return s.MultiplyWith(small); }),
            std::vector<std::string>{"qpcd::Selection::MultiplyWith 1132 "});
  EXPECT_EQ(
      FailureLines(
          [&] { return s.SelectedBlocksToBlockMap(levels, shifted, BlockOrder::ByDistance, map, {}); }),
      std::vector<std::string>{"qpcd::Selection::SelectedBlocksToBlockMap 1198 Not supported transformed "
                               "SelectedBlocksToBlockMap ordered by distance"});

  // Off the main thread the view cannot be read: the classification fails, then the command that asked.
  std::vector<std::string> offMain;
  std::thread([&] {
    offMain = FailureLines([&] {
      return s.SelectRange(ShapeKind::ScreenPolygon, MakePolygon({{0, 0}, {0, 9}, {9, 9}}), 0, file, true, 0,
                           {});
    });
  }).join();
  ASSERT_GE(offMain.size(), 2u);
  EXPECT_EQ(
      std::vector<std::string>(offMain.end() - 2, offMain.end()),
      (std::vector<std::string>{"qpcd::Selection::CheckBlocks 1467 ", "qpcd::Selection::SelectRange 819 "}));
}

}  // namespace
}  // namespace qpcd
