#pragma once
// A small mesh file written byte by byte, as the host tests open it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qel/QelTriMesh.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>

#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"

namespace qel::test {

/// The mesh library loaded as a host loads it, unloaded at the end.
class MeshLibrary : public LoadedLibrary {
 public:
  MeshLibrary() : LoadedLibrary("libQelTriMesh.so") {}
};

/// A version-5 mesh of 3 x 3 blocks of 10 m with one triangle in blocks (0, 0) and (2, 1); `samePosition`
/// puts the second block's data position on the first's.
qpcd::test::Bytes MeshBytes(bool samePosition);

/// The mesh of MeshBytes as "<name>.qtm" with its overview companion "<name>.qpcz" in the test folder.
std::filesystem::path WriteMesh(const std::string& name, bool samePosition = false);

/// Point (i, j) of a grid of 1 m from (x0, y0), moved by up to a quarter metre so that no four points lie on
/// one circle.
inline std::pair<double, double> JitteredGridPoint(int i, int j, double x0, double y0) {
  return {x0 + i + 0.25 * std::sin(i * 12.9898 + j * 78.233),
          y0 + j + 0.25 * std::cos(i * 39.3468 + j * 11.135)};
}

/// `count` random points on a tilted plane (height 0.01 x east) over `side` x `side` metres from (500000,
/// 4000000), no two closer than 2 mm, as "easting,northing,height" lines.
void WritePlaneText(const std::filesystem::path& path, int count, double side, unsigned seed);

/// Makes "<name>/mesh.qtm" in the test folder through the make export: two patches of 10 x 10 m, points
/// 0.25 m apart on z = 10 + tilt x, at (0, 0) and (100, 100) from (500000, 4000000). Blocks are about 64 m,
/// of which (0, 0) and (1, 1) hold data. The path, or empty when making failed.
std::wstring MakePatchMesh(const MeshLibrary& library, const std::string& name, double tilt);

/// Overwrites the triangles of level-0 block (x, y) of the mesh file at `path` (a file without point fields)
/// with 0xFF bytes: the file still opens, and every read of that block's triangles fails. False when the
/// block holds no triangle or the file cannot be written.
bool DamageBlockTriangles(const std::filesystem::path& path, int x, int y);

/// Binds mesh export `name` to a member of the same name, looked up in `library`.
#define QEL_MESH_EXPORT(name) QelTriMesh::name* name = library.Get<QelTriMesh::name>(#name)

/// The mesh library loaded with the exports that make, open and select a mesh.
struct MeshHostExports {
  MeshLibrary library;
  QEL_MESH_EXPORT(MakeTriMeshFile);
  QEL_MESH_EXPORT(MakeTriMeshFile_AddDataType);
  QEL_MESH_EXPORT(MakeTriMeshFile_ClearDataTypes);
  QEL_MESH_EXPORT(OpenTriMeshFile);
  QEL_MESH_EXPORT(CloseTriMeshFile);
  QEL_MESH_EXPORT(SelectTriMeshFile);
  QEL_MESH_EXPORT(SetSelection);
};

/// A host test around the mesh library with the exports that make, open and select a mesh.
class MeshExportsTest : public ::testing::Test, protected MeshHostExports {};

/// The mesh library with the writers that the output tests call besides the make.
struct MeshWriterExports : MeshHostExports {
  QEL_MESH_EXPORT(IsDataCorrect);
  QEL_MESH_EXPORT(CalculateContours);
  QEL_MESH_EXPORT(QwfrCalculate);
  QEL_MESH_EXPORT(QwfrOpen);
  QEL_MESH_EXPORT(ExportData);
  QEL_MESH_EXPORT(ExportData_SetOutputFileName);
  QEL_MESH_EXPORT(ExportData_AddDataType);
  QEL_MESH_EXPORT(ExportData_ClearDataTypes);

  /// Makes `mesh` from a text file of survey columns.
  bool Make(const std::filesystem::path& points, const std::filesystem::path& mesh,
            QelTriMesh::ProgressCallback progress = nullptr);
  /// The contours of the current mesh at 2 m, joined and filtered, into `output`.
  bool Contours(const std::filesystem::path& output);
  /// The water-flow routes of the current mesh into `output`.
  bool Routes(const std::filesystem::path& output, QelTriMesh::ProgressCallback progress = nullptr);
};

/// A suite of host tests around one mesh made once for the suite by MakePatchMesh (tilt 0.3), in a folder
/// named after the suite. Made() is empty when the library is not built or the make failed.
class MadeMeshSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static const std::filesystem::path& Made() { return *made_; }
  /// The points that the mesh was made from.
  static std::filesystem::path Points() { return Made().parent_path() / "points.txt"; }

 private:
  static inline std::filesystem::path* made_ = nullptr;
};

/// The bytes of a mesh and its overview file, to tell that a call left them as they were.
struct MeshFileBytes {
  std::string mesh, overview;
  explicit MeshFileBytes(const std::filesystem::path& path)
      : mesh(ReadFile(path)), overview(ReadFile(std::filesystem::path(path).replace_extension(".qpcz"))) {}
  bool operator==(const MeshFileBytes&) const = default;
};

/// A copy of the made mesh `made` with its overview companion in `folder` (made when missing); the copy's
/// path.
std::wstring CopyMesh(const std::filesystem::path& made, const std::filesystem::path& folder);

}  // namespace qel::test
