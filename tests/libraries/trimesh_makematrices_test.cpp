// A make whose matrices collapse the plan or carry the points beyond what a mesh holds, and a point file
// whose coordinates lie beyond it, fail with the reason before any output is touched.

#include <gtest/gtest.h>
#include <qel/QelTriMesh.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace qel::test {
namespace {

struct MakeMatrixExports : MeshWriterExports {
  QEL_MESH_EXPORT(MakeTriMeshFile_SetViewMatrix);
  QEL_MESH_EXPORT(MakeTriMeshFile_SetTransformMatrix);
  QEL_MESH_EXPORT(GetTriMeshConstants);
};

class MakeMatrices : public ::testing::Test, protected MakeMatrixExports {};

// Before, each refused row made a mesh: of 2,856 points and no triangle (x scale 1e-12; 5e-324, whose
// figures then gave x from 1.8e308 to inf), or of no point at all (a shift of 1e20, points near 1e22).
TEST_F(MakeMatrices, ThoseThatCollapseThePlanOrCarryThePointsBeyondAMeshFailBeforeAnyOutput) {
  const std::filesystem::path dir = TestFolder();
  WritePlaneText(dir / "plane.txt", 3000, 300.0, 5);
  {
    std::ofstream far(dir / "far.txt");
    for (int i = 0; i < 3000; ++i)
      far << fmt::format("{:.1f},{:.3f},50\n", 1e22 + 1e16 * (i % 55), 4000000 + 0.1 * i);
  }
  const std::filesystem::path mesh = dir / "mesh.qtm";
  const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  struct Row {
    const char* name;
    bool view;  ///< Else the transform matrix.
    double xScale, xShift;
    const char* points;
    const char* reason;  ///< Empty: the make succeeds.
  };
  const Row rows[] = {
      {"view x scale 1e-12", true, 1e-12, 0, "plane.txt", "lay the points, 299."},
      {"transform x scale 1e-12", false, 1e-12, 0, "plane.txt", "less than the 0.001 at which"},
      {"view x scale 5e-324", true, 5e-324, 0, "plane.txt", "less than the 0.001 at which"},
      {"view x shift 1e20", true, 1, 1e20, "plane.txt", "the points reach 1e+20 in the plan"},
      {"transform x shift 1e20", false, 1, 1e20, "plane.txt", "the points reach 1e+20 in the plan"},
      {"points near 1e22", true, 1, 0, "far.txt", "the points reach 1.00"},
      {"view x scale 1e-3 of a survey", true, 1e-3, 0, "plane.txt", ""},
      {"transform x shift 1e9", false, 1, 1e9, "plane.txt", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      std::ofstream old(mesh);
      old << "a user's file";
    }
    double matrix[16];
    std::copy(std::begin(identity), std::end(identity), matrix);
    matrix[0] = row.xScale;
    matrix[12] = row.xShift;
    (row.view ? MakeTriMeshFile_SetViewMatrix : MakeTriMeshFile_SetTransformMatrix)(matrix);
    const std::size_t logged = ErrorLogText().size();
    const bool made = Make(dir / row.points, mesh);
    MakeTriMeshFile_SetViewMatrix(identity);
    MakeTriMeshFile_SetTransformMatrix(identity);
    const std::string log = ErrorLogText().substr(logged);
    if (*row.reason) {
      EXPECT_FALSE(made);
      EXPECT_NE(log.find(row.reason), std::string::npos) << log;
      EXPECT_EQ(ReadFile(mesh), "a user's file");
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 3)
          << "a file was left beside it";
    } else {
      ASSERT_TRUE(made) << log;
      const std::int32_t id = OpenTriMeshFile(Wide(mesh).c_str());
      ASSERT_TRUE(SelectTriMeshFile(id));
      QelTriMesh::TriMeshStatistics figures{};
      ASSERT_TRUE(GetTriMeshConstants(&figures));
      EXPECT_GT(figures.triangleCount, 5000u);
      EXPECT_TRUE(CloseTriMeshFile(id));
    }
  }
}

}  // namespace
}  // namespace qel::test
