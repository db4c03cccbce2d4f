// The edits of the current mesh as a host runs them: selection first, then the edit export.

#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <string>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

class EditExports : public ::testing::Test {
 protected:
  qel::test::MeshLibrary library;
  QelTriMesh::OpenTriMeshFile* open = library.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  QelTriMesh::CloseTriMeshFile* close = library.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  QelTriMesh::SelectTriMeshFile* select = library.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  QelTriMesh::IsDataCorrect* isDataCorrect = library.Get<QelTriMesh::IsDataCorrect>("IsDataCorrect");
  QelTriMesh::GetTriMeshConstants* constants =
      library.Get<QelTriMesh::GetTriMeshConstants>("GetTriMeshConstants");
  QelTriMesh::SetSelection* setSelection = library.Get<QelTriMesh::SetSelection>("SetSelection");
  QelTriMesh::RemoveOrRetrievePoints* removeOrRetrieve =
      library.Get<QelTriMesh::RemoveOrRetrievePoints>("RemoveOrRetrievePoints");
  QelTriMesh::HideOrShowTriangles* hideOrShow =
      library.Get<QelTriMesh::HideOrShowTriangles>("HideOrShowTriangles");
  QelTriMesh::ColorTriangles* colorTriangles = library.Get<QelTriMesh::ColorTriangles>("ColorTriangles");
  QelTriMesh::FilterConvex* filterConvex = library.Get<QelTriMesh::FilterConvex>("FilterConvex");
  QelTriMesh::RemoveOrRetrievePointFromScreen* removeAtPixel =
      library.Get<QelTriMesh::RemoveOrRetrievePointFromScreen>("RemoveOrRetrievePointFromScreen");
  const double origin[3] = {0, 0, 0};
  std::wstring path;

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(open && close && select && isDataCorrect && constants && setSelection && removeOrRetrieve &&
                hideOrShow && colorTriangles && filterConvex && removeAtPixel);
  }

  /// The patch mesh of the fixture, opened and selected.
  std::int32_t OpenPatches(const std::string& name, double tilt) {
    path = qel::test::MakePatchMesh(library, name, tilt);
    const std::int32_t id = path.empty() ? -1 : open(path.c_str());
    return select(id) ? id : -1;
  }

  QelTriMesh::TriMeshStatistics Figures() {
    QelTriMesh::TriMeshStatistics figures{};
    EXPECT_TRUE(constants(&figures));
    return figures;
  }

  /// Selects the XY rectangle given as offsets from (500000, 4000000).
  bool SelectRectangle(double x0, double y0, double x1, double y1) {
    const double at[8] = {500000 + x0, 4000000 + y0, 500000 + x1, 4000000 + y0,
                          500000 + x1, 4000000 + y1, 500000 + x0, 4000000 + y1};
    return setSelection(2, at, 4, 0, origin);
  }
};

TEST_F(EditExports, NeedAMeshAndItsSelection) {
  const QelTriMesh::Rgb blue{0, 0, 255};
  EXPECT_FALSE(removeOrRetrieve(0, nullptr));
  EXPECT_FALSE(hideOrShow(1, 0, nullptr));
  EXPECT_FALSE(colorTriangles(1, 0, &blue, nullptr));
  EXPECT_FALSE(filterConvex(45, 3, 0, nullptr));
  const std::int32_t id = open(qel::test::Wide(qel::test::WriteMesh("edits")).c_str());
  ASSERT_NE(id, -1);
  EXPECT_FALSE(removeOrRetrieve(0, nullptr));  // current, but not selected
  EXPECT_FALSE(hideOrShow(1, 0, nullptr));
  EXPECT_FALSE(filterConvex(45, 3, 0, nullptr));
  const QelTriMesh::Point3d at{0, 0, 0};
  EXPECT_FALSE(removeAtPixel({10, 10}, 0, &at, nullptr));
  ASSERT_TRUE(select(id));
  EXPECT_FALSE(removeAtPixel({10, 10}, 0, nullptr, nullptr));
  EXPECT_TRUE(removeAtPixel({10, 10}, 0, &at, nullptr));  // no view drawn yet: no point is near
  EXPECT_FALSE(colorTriangles(1, 0, nullptr, nullptr));
  EXPECT_TRUE(colorTriangles(0, 0, nullptr, nullptr));
  EXPECT_TRUE(close(id));
}

TEST_F(EditExports, PointsLeaveTheMeshAndComeBack) {
  const std::int32_t id = OpenPatches("removal", 0.05);
  ASSERT_NE(id, -1);
  // A mode that changes no point still rebuilds: the baseline of a rebuilt mesh.
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  ASSERT_TRUE(removeOrRetrieve(3, nullptr));
  const QelTriMesh::TriMeshStatistics before = Figures();

  ASSERT_TRUE(SelectRectangle(2.1, 2.1, 6.1, 6.1));  // 16 x 16 points of the first patch
  ASSERT_TRUE(removeOrRetrieve(0, nullptr));
  const QelTriMesh::TriMeshStatistics removed = Figures();
  EXPECT_EQ(removed.pointCount, before.pointCount - 256);
  EXPECT_LT(removed.triangleCount, before.triangleCount);
  EXPECT_TRUE(isDataCorrect());

  ASSERT_TRUE(removeOrRetrieve(1, nullptr));
  const QelTriMesh::TriMeshStatistics restored = Figures();
  EXPECT_EQ(restored.pointCount, before.pointCount);
  EXPECT_EQ(restored.triangleCount, before.triangleCount);
  EXPECT_TRUE(close(id));
}

// The same file open twice: after edits through one entry, the other reads the edited file, not the blocks
// it knew.
TEST_F(EditExports, AnotherEntryOfTheFileReadsTheEdit) {
  const std::int32_t id = OpenPatches("twice", 0.05);
  ASSERT_NE(id, -1);
  const std::int32_t twin = open(path.c_str());
  ASSERT_TRUE(select(twin));
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  const std::uint64_t points = Figures().pointCount;
  ASSERT_TRUE(select(id));
  ASSERT_TRUE(SelectRectangle(2.1, 2.1, 6.1, 6.1));
  ASSERT_TRUE(removeOrRetrieve(0, nullptr));
  ASSERT_TRUE(hideOrShow(1, 0, nullptr));
  ASSERT_TRUE(select(twin));
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  EXPECT_EQ(Figures().pointCount, points - 256);
  EXPECT_TRUE(isDataCorrect());
  EXPECT_TRUE(close(twin));
  EXPECT_TRUE(close(id));
}

TEST_F(EditExports, TheConvexFilterTakesItsAngleLimit) {
  const std::int32_t id = OpenPatches("convex", 0.05);
  ASSERT_NE(id, -1);
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  const std::uint64_t points = Figures().pointCount;
  ASSERT_TRUE(filterConvex(45, 3, 7, nullptr));  // a gentle slope has no steep extremes
  EXPECT_EQ(Figures().pointCount, points);
  ASSERT_TRUE(filterConvex(0, 0, 0, nullptr));  // any extreme at all
  EXPECT_LT(Figures().pointCount, points);
  EXPECT_TRUE(isDataCorrect());
  EXPECT_TRUE(close(id));
}

std::uint32_t CancelEveryReport(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                                double) {
  return 0;
}

// Hiding and then showing gives back the file's bytes. The walk looks at the host's answer after each block,
// not at its opening report: a cancel answered at the very first report fails the hide with the first
// block's triangles hidden, and the file stays whole.
TEST_F(EditExports, HidingThenShowingGivesBackTheFileAlsoAfterACancel) {
  const std::int32_t id = OpenPatches("hiding", 0.05);
  ASSERT_NE(id, -1);
  const std::string bytes = qel::test::ReadFile(path);
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  for (const QelTriMesh::ProgressCallback callback : {QelTriMesh::ProgressCallback{}, &CancelEveryReport}) {
    SCOPED_TRACE(callback ? "cancelled at the first report" : "without a callback");
    EXPECT_EQ(hideOrShow(1, 0, callback), callback == nullptr);
    EXPECT_NE(qel::test::ReadFile(path), bytes);
    EXPECT_TRUE(isDataCorrect());
    ASSERT_TRUE(hideOrShow(0, 0, nullptr));
    EXPECT_EQ(qel::test::ReadFile(path), bytes);
  }
  EXPECT_TRUE(close(id));
}

TEST_F(EditExports, AVerticalLineHidesTrianglesOfAFlatMesh) {
  const std::int32_t id = OpenPatches("flat", 0.0);
  ASSERT_NE(id, -1);
  const std::string bytes = qel::test::ReadFile(path);
  const double point[2] = {500003.1, 4000003.1};
  ASSERT_TRUE(setSelection(0, point, 1, 0, origin));
  ASSERT_TRUE(hideOrShow(1, 1, nullptr));  // the triangles the line meets
  EXPECT_NE(qel::test::ReadFile(path), bytes);
  EXPECT_TRUE(close(id));
}

}  // namespace
