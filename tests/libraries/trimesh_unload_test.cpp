// Unloading the mesh library with meshes still open: the files are released, and a fresh load starts with
// nothing open.

#include <dlfcn.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

/// Descriptors of this process open on a file.
int OpenDescriptors(const fs::path& file) {
  int count = 0;
  // Entries in /proc/self/fd are links to resolved paths, so the file's path is resolved too
  // before comparing. The file must exist, or canonical throws.
  const fs::path target = fs::canonical(file);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code, an entry whose link cannot be read is skipped instead of ending the
    // count with an exception.
    std::error_code error;
    const fs::path link = fs::read_symlink(entry.path(), error);
    if (!error && link == target) ++count;
  }
  return count;
}

TEST(TriMeshUnload, OpenMeshesAreReleasedAndAFreshLoadHasNoneOpen) {
  const fs::path mesh = qel::test::WriteMesh("unload");
  const fs::path library = qel::test::LibraryDir() / "libQelTriMesh.so";
  std::int32_t id = -1;
  {
    // Loaded by hand, not through the fixture, so that the test decides when the library is
    // unloaded.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto* open = reinterpret_cast<QelTriMesh::OpenTriMeshFile*>(dlsym(handle, "OpenTriMeshFile"));
    ASSERT_NE(open, nullptr);
    id = open(qel::test::Wide(mesh).c_str());
    ASSERT_GE(id, 0);
    // Shows that the count does see the open mesh; without this, the 0 expected after unloading
    // would prove nothing.
    EXPECT_GE(OpenDescriptors(mesh), 1);
    // The mesh is deliberately left open here. The function pointers end with this scope, as they
    // are invalid once the library is gone.
    ASSERT_EQ(dlclose(handle), 0);
  }
  EXPECT_EQ(OpenDescriptors(mesh), 0);

  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  auto* select = reinterpret_cast<QelTriMesh::SelectTriMeshFile*>(dlsym(handle, "SelectTriMeshFile"));
  auto* selected = reinterpret_cast<QelTriMesh::GetSelectedTriMeshId*>(dlsym(handle, "GetSelectedTriMeshId"));
  ASSERT_TRUE(select && selected);
  // The id from the first load must mean nothing to the second.
  EXPECT_FALSE(select(id));
  EXPECT_LT(selected(), 0);
  dlclose(handle);
}

}  // namespace
