// The mesh library's file registry and file checks as a host sees them, over mesh files assembled byte by
// byte from the stored layout.

#include <dlfcn.h>
#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "libraries/trimesh_fixture.h"
#include "qelpcllib/pointfile_support.h"
#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

// Drives the library's exported functions over mesh files the tests write or make, and checks ids,
// figures and stored bytes. Opening hands out an id and makes the mesh current if none is; figures
// and correctness are then asked of the current mesh, so tests select an id before asking about
// it. The derived fixture adds the functions that make a mesh from points, and its tests open the
// result through the same pointers. Several of them make a file again while ids are open on it, to
// see that those ids follow the new contents.
class TriMeshExports : public ::testing::Test {
 protected:
  qel::test::MeshLibrary library;
  QelTriMesh::OpenTriMeshFile* open = library.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  QelTriMesh::CloseTriMeshFile* close = library.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  QelTriMesh::SelectTriMeshFile* select = library.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  QelTriMesh::GetSelectedTriMeshId* selected =
      library.Get<QelTriMesh::GetSelectedTriMeshId>("GetSelectedTriMeshId");
  QelTriMesh::IsDataCorrect* isDataCorrect = library.Get<QelTriMesh::IsDataCorrect>("IsDataCorrect");
  QelTriMesh::GetTriMeshConstants* constants =
      library.Get<QelTriMesh::GetTriMeshConstants>("GetTriMeshConstants");

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(open && close && select && selected && isDataCorrect && constants);
  }
};

TEST_F(TriMeshExports, OpensUpgradesAndReportsAMesh) {
  // With nothing open there is no current mesh: the id is -1 and the correctness check answers
  // false.
  EXPECT_EQ(selected(), -1);
  EXPECT_FALSE(isDataCorrect());
  EXPECT_EQ(open(qel::test::Wide(qel::test::TempDir() / "missing.qtm").c_str()), -1);
  EXPECT_EQ(open(nullptr), -1);
  const fs::path path = qel::test::WriteMesh("good", false);
  const std::int32_t id = open(qel::test::Wide(path).c_str());
  ASSERT_EQ(id, 0);  // failed opens take no id
  EXPECT_EQ(selected(), 0);
  EXPECT_TRUE(isDataCorrect());

  QelTriMesh::TriMeshStatistics figures{};
  // Filling the struct with 0xAB makes the padding check below meaningful: the zeros found there
  // must have been written by the call, not left over from the initialiser.
  std::memset(&figures, 0xAB, sizeof(figures));
  ASSERT_TRUE(constants(&figures));
  EXPECT_EQ(figures.pointCount, 6u);
  EXPECT_EQ(figures.triangleCount, 2u);
  EXPECT_EQ(figures.blockCount, 2u);
  EXPECT_EQ(figures.gridX, 3);
  EXPECT_EQ(figures.version, 6);  // upgraded on opening
  EXPECT_EQ(figures.levelCount, 2u);
  EXPECT_EQ(figures.minimum[0], 500000.0);
  EXPECT_EQ(figures.maximum[2], 3.0);
  for (std::uint8_t pad : figures.padding2) EXPECT_EQ(pad, 0);
  EXPECT_FALSE(constants(nullptr));

  // The upgrade is on disk: version 6, every home half cleared.
  const std::string bytes = qel::test::ReadFile(path);
  EXPECT_EQ(bytes[4], 6);
  // Starts at 1 so that the 0 expected below has to come from the file. The four bytes at 1344 are
  // copied out because a char buffer cannot be read directly as an integer.
  std::uint32_t low = 1;
  std::memcpy(&low, &bytes[1324 + 20], 4);
  EXPECT_EQ(low, 0u);

  // A path that is already open gets an id of its own, and the current mesh stays the first one
  // until select changes it.
  EXPECT_EQ(open(qel::test::Wide(path).c_str()), 1);  // the same path twice
  EXPECT_EQ(selected(), 0);
  EXPECT_TRUE(select(1));
  EXPECT_EQ(selected(), 1);
  EXPECT_FALSE(select(-1));
  EXPECT_FALSE(select(7));
  EXPECT_TRUE(close(1));
  EXPECT_FALSE(close(1));
  // Closing the current mesh does not fall back to another: id 0 is still open, yet nothing is
  // current and the figures are refused.
  EXPECT_EQ(selected(), -1);
  EXPECT_FALSE(constants(&figures));
  EXPECT_TRUE(close(0));
}

TEST_F(TriMeshExports, TwoBlocksAtOnePositionAreNotCorrect) {
  // The overlap does not stop the file from opening; it shows up in isDataCorrect alone, so the id
  // is valid and has to be closed.
  const std::int32_t id = open(qel::test::Wide(qel::test::WriteMesh("overlap", true)).c_str());
  ASSERT_NE(id, -1);
  EXPECT_FALSE(isDataCorrect());
  EXPECT_TRUE(close(id));
}

TEST_F(TriMeshExports, RefusesAForeignOverviewFile) {
  const fs::path path = qel::test::WriteMesh("foreign", false);
  qpcd::test::TestFile other;
  other.levels = 2;
  other.nx = other.ny = 2;
  other.pixelSize = 4;
  // The other file carries the mesh's name with a different extension. Its presence has to fail
  // the open, rather than be passed over.
  qpcd::test::WriteFile(qpcd::test::Assemble(other), "foreign.qpcz");
  EXPECT_EQ(open(qel::test::Wide(path).c_str()), -1);
}

class MakeExports : public TriMeshExports {
 protected:
  QelTriMesh::MakeTriMeshFile* make = library.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  QelTriMesh::MakeTriMeshFile_AddDataType* addDataType =
      library.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  QelTriMesh::MakeTriMeshFile_ResetParameters* reset =
      library.Get<QelTriMesh::MakeTriMeshFile_ResetParameters>("MakeTriMeshFile_ResetParameters");
  QelTriMesh::MakeTriMeshFile_SetPriorities* setPriorities =
      library.Get<QelTriMesh::MakeTriMeshFile_SetPriorities>("MakeTriMeshFile_SetPriorities");

  void SetUp() override {
    // This override hides the base version, so it has to call it, or the base pointers would go
    // unchecked.
    TriMeshExports::SetUp();
    ASSERT_TRUE(make && addDataType && reset && setPriorities);
  }

  // Selects the mesh as a side effect, so a later isDataCorrect speaks about the id asked for
  // last. A refused id or missing figures give 0, which no expected count here equals.
  std::uint64_t PointsOf(std::int32_t id) {
    QelTriMesh::TriMeshStatistics figures{};
    if (!select(id) || !constants(&figures)) return 0;
    return figures.pointCount;
  }
};

TEST_F(MakeExports, MakesTextPointsAndReloadsTheMeshesOpenOnTheOutput) {
  const fs::path dir = qel::test::TempDir() / "make";
  fs::create_directories(dir);
  qel::test::WritePlaneText(dir / "a.txt", 3000, 60, 1);
  qel::test::WritePlaneText(dir / "b.txt", 5000, 60, 2);
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);  // easting first: X is northing
  const std::wstring output = qel::test::Wide(dir / "mesh.qtm");
  ASSERT_TRUE(make(qel::test::Wide(dir / "a.txt").c_str(), output.c_str(), DBL_MAX, nullptr));
  // Two ids on one file, so that making it again has to refresh both and not just the current one.
  const std::int32_t first = open(output.c_str());
  const std::int32_t second = open(output.c_str());
  ASSERT_NE(second, -1);
  EXPECT_EQ(PointsOf(first), 3000u);
  EXPECT_TRUE(isDataCorrect());

  // Made again over the open meshes: both read the new file.
  ASSERT_TRUE(make(qel::test::Wide(dir / "b.txt").c_str(), output.c_str(), DBL_MAX, nullptr));
  // The inputs differ in size on purpose: 3000 here would mean that an id still reads the old
  // file.
  EXPECT_EQ(PointsOf(first), 5000u);
  EXPECT_EQ(PointsOf(second), 5000u);
  EXPECT_TRUE(isDataCorrect());
  EXPECT_FALSE(fs::exists(dir / "mesh_temp.qpcd"));

  // Too few priorities for two inputs fail the make and leave the output alone.
  const std::uint8_t one = 0xC0;
  // The input string below names two files, each in quotes and parted by a space, against a single
  // priority.
  setPriorities(&one, 1);
  const std::wstring both =
      L"\"" + qel::test::Wide(dir / "a.txt") + L"\" \"" + qel::test::Wide(dir / "b.txt") + L"\"";
  EXPECT_FALSE(make(both.c_str(), output.c_str(), DBL_MAX, nullptr));
  EXPECT_EQ(PointsOf(first), 5000u);
  reset();
  EXPECT_TRUE(close(first));
  EXPECT_TRUE(close(second));
}

// Made again over the mesh that is open and selected, with fewer points and other blocks: the id is open
// afresh and current, but its selection is gone until the host selects it again; then it answers from the
// new mesh only.
TEST_F(MakeExports, RemakingTheSelectedMeshOpensItAfresh) {
  QelTriMesh::SetSelection* setSelection = library.Get<QelTriMesh::SetSelection>("SetSelection");
  QelTriMesh::PickHeights* pickHeights = library.Get<QelTriMesh::PickHeights>("PickHeights");
  ASSERT_TRUE(setSelection && pickHeights);
  const fs::path dir = qel::test::TempDir() / "remade";
  fs::create_directories(dir);
  qel::test::WritePlaneText(dir / "plane.txt", 20000, 200, 3);
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);
  const std::wstring output = qel::test::Wide(dir / "mesh.qtm");
  ASSERT_TRUE(make(qel::test::Wide(dir / "plane.txt").c_str(), output.c_str(), DBL_MAX, nullptr));
  const std::int32_t other = open(output.c_str());
  const std::int32_t id = open(output.c_str());
  ASSERT_NE(id, -1);
  // The first open made the other id current, so this one has to be chosen before it can take a
  // selection.
  ASSERT_TRUE(select(id));
  const double origin[3] = {0, 0, 0};
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  // The first point lies on both the plane and a later patch; the second lies on the plane but
  // between the patches, which tells the two meshes apart.
  QelTriMesh::Point3d at[2] = {{500005, 4000005, 0}, {500150, 4000150, 0}};
  ASSERT_TRUE(pickHeights(at, 2, 0, nullptr));
  EXPECT_NEAR(at[0].z, 0.05, 1e-3);  // heights to the millimetre

  // The patches of MakePatchMesh, 10 + 0.3 x east, into the same file.
  ASSERT_EQ(qel::test::MakePatchMesh(library, "remade", 0.3), output);
  EXPECT_EQ(selected(), id);
  EXPECT_FALSE(pickHeights(at, 2, 0, nullptr));  // no selection until the host chooses the mesh again
  EXPECT_FALSE(setSelection(0, nullptr, 0, 0, origin));
  ASSERT_TRUE(select(id));
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, origin));
  ASSERT_TRUE(pickHeights(at, 2, 0, nullptr));
  // The point is 5 east of the corner, so the patch height is 10 + 0.3 x 5 = 11.5, far from the
  // 0.05 of the old plane.
  EXPECT_NEAR(at[0].z, 11.5, 1e-6);
  // A point that meets no surface gets NaN as its height while the call itself still succeeds.
  EXPECT_TRUE(std::isnan(at[1].z));  // between the patches: the old plane is gone
  const std::uint64_t points = PointsOf(id);
  // The plane went in with 20000 points, so a count under 5000 can only come from the new file;
  // the other id must agree with it.
  EXPECT_LT(points, 5000u);
  EXPECT_EQ(PointsOf(other), points);
  EXPECT_TRUE(close(id));
  EXPECT_TRUE(close(other));
}

TEST_F(MakeExports, AutzenFilesMeshCorrectly) {
  for (const char* name : {"data/las/autzen_trim.las", "data/las/autzen_tile.las"}) {
    const fs::path las = qel::test::SharedFile(name);
    if (las.empty()) GTEST_SKIP() << "QEL_SHARED is not set";
    // The output is named after the input's stem, so the two meshes of this loop do not overwrite
    // each other.
    const std::wstring output = qel::test::Wide(qel::test::TempDir() / (las.stem().string() + ".qtm"));
    ASSERT_TRUE(make(qel::test::Wide(las).c_str(), output.c_str(), DBL_MAX, nullptr)) << name;
    const std::int32_t id = open(output.c_str());
    ASSERT_NE(id, -1);
    EXPECT_TRUE(select(id));
    EXPECT_TRUE(isDataCorrect()) << name;
    QelTriMesh::TriMeshStatistics figures{};
    ASSERT_TRUE(constants(&figures));
    // Triangulating n points with h of them on the outline gives 2n - 2 - h triangles: 100 points
    // with 20 on the outline make 178. A surface with large gaps would fall below the point count.
    EXPECT_GT(figures.triangleCount, figures.pointCount) << name;
    // The range is the points' own, as another reader gives it.
    const auto expected = qpcd::test::ExpectedFigures(std::string(name).substr(5));
    // The lookup name has the leading "data/" cut off, five characters, leaving for example
    // "las/autzen_trim.las".
    ASSERT_TRUE(expected) << name;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(figures.minimum[i], expected->min[i], 0.005) << name << " " << i;
      EXPECT_NEAR(figures.maximum[i], expected->max[i], 0.005) << name << " " << i;
    }
    EXPECT_TRUE(close(id));
  }
}

TEST_F(MakeExports, MeshesAnE57Scan) {
  const fs::path scan = qel::test::SharedFile("data/e57/pumpAVisualReferenceImage.e57");
  if (scan.empty()) GTEST_SKIP() << "QEL_SHARED is not set";
  const std::wstring output = qel::test::Wide(qel::test::TempDir() / "pump.qtm");
  ASSERT_TRUE(make(qel::test::Wide(scan).c_str(), output.c_str(), DBL_MAX, nullptr));
  const std::int32_t id = open(output.c_str());
  ASSERT_NE(id, -1);
  EXPECT_TRUE(select(id));
  EXPECT_TRUE(isDataCorrect());
  // Points within a millimetre of an earlier one are left out; the scan has 155,201.
  const std::uint64_t points = PointsOf(id);
  // The number left after thinning is not fixed here, so it is only bounded: well above an almost
  // empty mesh, and no more than the scan holds.
  EXPECT_GT(points, 1000u);
  EXPECT_LE(points, 155201u);
  EXPECT_TRUE(close(id));
}

}  // namespace
