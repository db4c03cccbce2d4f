// The selection of the current mesh as a host sets it: by polygons, vertical cuts and lines, and as a whole.

#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

// Checks when the library accepts a selection for a mesh and what the returned flag says about it.
// The fixture looks its functions up by name in the loaded library, which is declared first
// because the initialisers after it use it. A mesh has to be opened and then selected before
// setSelection succeeds. The derived fixture builds a mesh of patches, and Expect runs a table of
// shapes on it in order, since the selection left by one call can decide the answer of the next.
class SelectionExports : public ::testing::Test {
 protected:
  qel::test::MeshLibrary library;
  QelTriMesh::OpenTriMeshFile* open = library.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  QelTriMesh::CloseTriMeshFile* close = library.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  QelTriMesh::SelectTriMeshFile* select = library.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  QelTriMesh::SetSelection* setSelection = library.Get<QelTriMesh::SetSelection>("SetSelection");
  const double origin[3] = {0, 0, 0};

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(open && close && select && setSelection);
  }
};

TEST_F(SelectionExports, NeedsAMeshAndItsSelection) {
  EXPECT_FALSE(setSelection(0, nullptr, 0, 0, origin));
  const std::int32_t id = open(qel::test::Wide(qel::test::WriteMesh("selection")).c_str());
  ASSERT_NE(id, -1);
  EXPECT_FALSE(setSelection(0, nullptr, 0, 0, origin));  // current, but not selected yet
  ASSERT_TRUE(select(id));
  EXPECT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  EXPECT_TRUE(close(id));
  EXPECT_FALSE(setSelection(0, nullptr, 0, 0, origin));
}

// One call with its expected answer: points holds x, y pairs, so the count passed is half its
// size, and selected is the expected return value.
struct SelectionCase {
  const char* what;
  std::uint8_t kind;
  std::vector<double> points;  // offsets from (500000, 4000000)
  std::uint8_t invert;
  bool selected;
};

/// Runs the cases in order on the current mesh.
void Expect(QelTriMesh::SetSelection* setSelection, std::span<const SelectionCase> cases) {
  const double origin[3] = {0, 0, 0};
  for (const SelectionCase& c : cases) {
    std::vector<double> at = c.points;
    // Even indexes get the easting and odd ones the northing: {2, 2, 6, 2, 2, 6} becomes (500002,
    // 4000002), (500006, 4000002), (500002, 4000006), passed with a count of 3.
    for (std::size_t i = 0; i < at.size(); ++i) at[i] += i % 2 == 0 ? 500000 : 4000000;
    EXPECT_EQ(setSelection(c.kind, at.data(), static_cast<std::int32_t>(at.size() / 2), c.invert, origin),
              c.selected)
        << c.what;
  }
}

class SelectionOfPatches : public SelectionExports {
 protected:
  std::int32_t MakePatches(const std::string& name, double tilt) {
    const std::wstring path = qel::test::MakePatchMesh(library, name, tilt);
    const std::int32_t id = path.empty() ? -1 : open(path.c_str());
    // An empty path or a failed open gives -1, which select refuses, so the caller sees -1 either
    // way. On success the mesh stays open and selected, and the caller must close it.
    return select(id) ? id : -1;
  }
};

TEST_F(SelectionOfPatches, AnswersWhetherAShapeSelectsABlock) {
  const std::int32_t id = MakePatches("tilted", 0.05);
  ASSERT_NE(id, -1);
  // Row order matters: a count of 0 with a kind other than 0 leaves the selection alone, so those
  // rows repeat the answer of the row before them, first false, then true.
  const SelectionCase cases[] = {
      {"everything", 0, {}, 0, true},
      {"nothing", 0, {}, 1, false},
      {"count 0 with another kind keeps nothing", 1, {}, 0, false},
      {"everything again", 0, {}, 0, true},
      {"count 0 with another kind keeps everything", 2, {}, 0, true},
      {"XY polygon in the first patch", 2, {2, 2, 6, 2, 2, 6}, 0, true},
      {"XY polygon in an empty block", 2, {80, 10, 90, 10, 90, 20, 80, 20}, 0, false},
      {"inverted XY polygon over all blocks",
       2,
       {-1000, -1000, 2000, -1000, 2000, 2000, -1000, 2000},
       1,
       false},
      {"inverted XY polygon in an empty block", 2, {80, 10, 90, 10, 90, 20, 80, 20}, 1, true},
      {"vertical cut through the second patch", 2, {101, 105, 108, 105}, 0, true},
      {"vertical cut through an empty block", 2, {80, 10, 90, 20}, 0, false},
      {"vertical line in the first patch", 0, {3.1, 3.1}, 0, true},
      {"vertical line in an empty block", 0, {85, 15}, 0, false},
  };
  Expect(setSelection, cases);

  // Forms that are refused keep the selection (here everything) or fail outright.
  const double origin[3] = {0, 0, 0};
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  // Full coordinates, because these calls do not go through Expect, which would add the offset.
  const double triangle[6] = {500002, 4000002, 500006, 4000002, 500002, 4000006};
  EXPECT_TRUE(setSelection(4, triangle, 3, 0, origin));  // a crossing kind takes no polygon
  EXPECT_TRUE(setSelection(0, nullptr, -1, 0, origin));
  EXPECT_FALSE(setSelection(2, nullptr, 3, 0, origin));
  EXPECT_FALSE(setSelection(1, triangle, 2, 0, nullptr));  // a window line needs the origin
  EXPECT_TRUE(close(id));
}

}  // namespace
