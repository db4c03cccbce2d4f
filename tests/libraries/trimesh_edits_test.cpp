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
  const double origin[3] = {0, 0, 0};

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(open && close && select && isDataCorrect && constants && setSelection && removeOrRetrieve);
  }

  /// The patch mesh of the fixture, opened and selected.
  std::int32_t OpenPatches(const std::string& name, double tilt) {
    const std::wstring path = qel::test::MakePatchMesh(library, name, tilt);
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
  EXPECT_FALSE(removeOrRetrieve(0, nullptr));
  const std::int32_t id = open(qel::test::Wide(qel::test::WriteMesh("edits")).c_str());
  ASSERT_NE(id, -1);
  EXPECT_FALSE(removeOrRetrieve(0, nullptr));  // current, but not selected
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

}  // namespace
