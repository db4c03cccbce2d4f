// Hiding, showing and colouring the triangles of a selection on a mesh of 2 x 2 blocks: exactly the
// triangles that pass the selection test change, hidden ones take no colour, and a show reveals the old
// colour state.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

#include "qeltrimesh/processing/trianglechecker.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

/// What a triangle shows: kept, own colour, colour bytes.
struct TriangleState {
  bool kept = false;
  bool own = false;
  qel::QRGB color;
};

using Key = std::tuple<double, double>;  // the triangle's centroid

std::map<Key, TriangleState> ReadTriangles(TriMeshFile& file) {
  std::map<Key, TriangleState> out;
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y) {
      TriMeshWithBlock block;
      if (!file.IsPresent({x, y})) continue;
      EXPECT_TRUE(file.LoadBlock_Parts({x, y}, kTriangleParts, block.data, &block.mesh));
      for (qel::TriMeshEdge* edge : block.mesh.Triangles()) {
        qel::TriMeshEdge* first = edge->FirstEdgeOfTriangle();
        double cx = 0, cy = 0;
        qel::TriMeshEdge* e = first;
        for (int k = 0; k < 3; ++k, e = e->next) {
          cx += GetVertexRecord(e->vertex)->x / 3;
          cy += GetVertexRecord(e->vertex)->y / 3;
        }
        const EdgeUserData* record = first->UserPointer<EdgeUserData>();
        out[{cx, cy}] = {first->Has(qel::TriMeshEdgeFlag::Kept),
                         record && (record->flags & static_cast<std::uint8_t>(TriangleFlag::OwnColor)),
                         record ? record->color : qel::QRGB{}};
      }
    }
  return out;
}

/// The centroids of the triangles whose three corners lie in the rectangle.
std::set<Key> Inside(TriMeshFile& file, const qel::TMinMax2d<double>& r) {
  std::set<Key> out;
  for (int x = 0; x < file.Grid().x; ++x)
    for (int y = 0; y < file.Grid().y; ++y) {
      TriMeshWithBlock block;
      if (!file.IsPresent({x, y}) || !file.LoadBlock_Parts({x, y}, kTriangleParts, block.data, &block.mesh))
        continue;
      for (qel::TriMeshEdge* edge : block.mesh.Triangles()) {
        double cx = 0, cy = 0;
        bool all = true;
        qel::TriMeshEdge* e = edge->FirstEdgeOfTriangle();
        for (int k = 0; k < 3; ++k, e = e->next) {
          const TriMeshPoint& p = *GetVertexRecord(e->vertex);
          cx += p.x / 3;
          cy += p.y / 3;
          all = all && p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
        }
        if (all) out.insert({cx, cy});
      }
    }
  return out;
}

class TriangleEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring path =
        test::MakeSurfaceMesh(qel::test::TempDir() / "triangles", "mesh", 300, test::TiltedPlane);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(file.Load(path));
    const qel::TPoint2d<double> corner = file.GetBlockOrigin(0, {1, 1});
    // Both across the border between the blocks (0, 0) and (1, 0); the second overlaps the first.
    p = {{corner.x - 9.3, test::kY0 + 20.2}, {corner.x + 11.7, test::kY0 + 41.6}};
    q = {{corner.x - 3.1, test::kY0 + 30.4}, {corner.x + 5.2, test::kY0 + 60.9}};
    inP = Inside(file, p);
    inQ = Inside(file, q);
    ASSERT_GT(inP.size(), 100u);
  }

  /// One walk over an XY rectangle, triangles wholly inside only.
  bool Run(TriangleMode mode, const qel::TMinMax2d<double>& r, qel::QRGB color = {0, 0, 255}) {
    qpcd::SelectionFlagChecker checker;
    if (!checker.SelectRange(qpcd::ShapeKind::XyPolygon, qpcd::RectangleToPolygon(r), 0, file, false, 0, {}))
      return false;
    qel::RangeStackCallback progress;
    TriangleChecker walk(checker, file, static_cast<std::uint8_t>(mode), 2, progress, color);
    return walk.ExecuteSelectedBlocks();
  }

  /// The centroids whose triangles match a state test.
  template <class Test>
  std::set<Key> Where(Test test) {
    std::set<Key> out;
    for (const auto& [key, state] : ReadTriangles(file))
      if (test(state)) out.insert(key);
    return out;
  }

  TriMeshFile file;
  qel::TMinMax2d<double> p, q;
  std::set<Key> inP, inQ;
};

TEST_F(TriangleEdits, OnlyTheSelectedTrianglesChange) {
  const auto hidden = [](const TriangleState& s) { return !s.kept; };
  const auto coloured = [](const TriangleState& s) { return s.own; };
  ASSERT_TRUE(Where(hidden).empty());

  ASSERT_TRUE(Run(TriangleMode::Hide, p));
  EXPECT_EQ(Where(hidden), inP);
  ASSERT_TRUE(Run(TriangleMode::Hide, p));  // a flag, not a count
  ASSERT_TRUE(Run(TriangleMode::Show, p));
  EXPECT_TRUE(Where(hidden).empty());

  // Hidden triangles take no colour; shown again, they are still without one.
  ASSERT_TRUE(Run(TriangleMode::Hide, q));
  ASSERT_TRUE(Run(TriangleMode::Color, p));
  std::set<Key> expected;
  for (const Key& k : inP)
    if (!inQ.contains(k)) expected.insert(k);
  EXPECT_EQ(Where(coloured), expected);
  ASSERT_TRUE(Run(TriangleMode::Show, q));
  EXPECT_EQ(Where(coloured), expected);
  EXPECT_TRUE(Where(hidden).empty());

  // Taking the colour away keeps its bytes; a new colour replaces them.
  ASSERT_TRUE(Run(TriangleMode::Uncolor, p));
  EXPECT_TRUE(Where(coloured).empty());
  EXPECT_EQ(Where([](const TriangleState& s) { return s.color == qel::QRGB{0, 0, 255}; }), expected);
  ASSERT_TRUE(Run(TriangleMode::Color, q, {0, 255, 0}));
  EXPECT_EQ(Where([](const TriangleState& s) { return s.own && s.color == qel::QRGB{0, 255, 0}; }), inQ);
  EXPECT_TRUE(file.IsDataCorrect());
}

}  // namespace
}  // namespace qtrm
