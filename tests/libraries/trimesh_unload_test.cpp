// Unloading the mesh library with meshes still open: the files are released, and a fresh load starts with
// nothing open.

#include <dlfcn.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDataStart = 1304 + 4 + 2 * 8 + 9 * 48;

/// A version-5 mesh of 3 x 3 blocks of 10 m with one triangle in block (0, 0), and its companion.
fs::path WriteMesh(const std::string& name) {
  qpcd::test::Bytes b;
  b.data.assign(kDataStart + 3 * 32 + 43, '\0');
  std::memcpy(&b.data[0], "qtm", 4);
  b.Put<std::uint8_t>(4, 5);
  b.Put<double>(1032, 10.0);
  b.Put<double>(1040, 2.5);
  b.Put<std::uint32_t>(1048, 4);
  b.Put<std::uint32_t>(1052, 2);
  const double range[6] = {500000, 4000000, 1, 500030, 4000030, 3};
  for (int i = 0; i < 6; ++i) b.Put<double>(1056 + 8 * i, range[i]);
  for (int level = 0; level < 2; ++level) {
    b.Put<std::int32_t>(1308 + 8 * level, 3);
    b.Put<std::int32_t>(1312 + 8 * level, 3);
  }
  const std::size_t header = 1324;
  b.Put<std::uint64_t>(header, kDataStart);
  b.Put<std::int32_t>(header + 8, 3);
  b.Put<std::int32_t>(header + 16, 1);
  b.Put<double>(header + 24, 1.0);
  b.Put<double>(header + 32, 3.0);
  const double corners[3][3] = {{500001, 4000001, 1}, {500009, 4000001, 2}, {500001, 4000009, 3}};
  for (int p = 0; p < 3; ++p) {
    b.Put<std::uint8_t>(kDataStart + 32 * p + 3, 0xC0);
    for (int c = 0; c < 3; ++c) b.Put<double>(kDataStart + 32 * p + 8 + 8 * c, corners[p][c]);
  }
  for (int e = 0; e < 3; ++e) {
    const std::size_t edge = kDataStart + 96 + 13 * e;
    b.Put<std::uint32_t>(edge, static_cast<std::uint32_t>(e));
    b.Put<std::uint32_t>(edge + 4, static_cast<std::uint32_t>((e + 1) % 3));
    b.Put<std::uint32_t>(edge + 8, 0xFFFFFFFF);
    b.Put<std::uint8_t>(edge + 12, e == 0 ? 5 : 4);
  }
  const fs::path path = qpcd::test::WriteFile(b, name + ".qtm");
  qpcd::test::TestFile companion;
  companion.levels = 2;
  companion.nx = companion.ny = 3;
  companion.pixelSize = 4;
  qpcd::test::WriteFile(qpcd::test::Assemble(companion), name + ".qpcz");
  return path;
}

/// Descriptors of this process open on a file.
int OpenDescriptors(const fs::path& file) {
  int count = 0;
  const fs::path target = fs::canonical(file);
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path link = fs::read_symlink(entry.path(), error);
    if (!error && link == target) ++count;
  }
  return count;
}

TEST(TriMeshUnload, OpenMeshesAreReleasedAndAFreshLoadHasNoneOpen) {
  const fs::path mesh = WriteMesh("unload");
  const fs::path library = qel::test::LibraryDir() / "libQelTriMesh.so";
  std::int32_t id = -1;
  {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr);
    auto* open = reinterpret_cast<QelTriMesh::OpenTriMeshFile*>(dlsym(handle, "OpenTriMeshFile"));
    ASSERT_NE(open, nullptr);
    id = open(qel::test::Wide(mesh).c_str());
    ASSERT_GE(id, 0);
    EXPECT_GE(OpenDescriptors(mesh), 1);
    ASSERT_EQ(dlclose(handle), 0);
  }
  EXPECT_EQ(OpenDescriptors(mesh), 0);

  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr);
  auto* select = reinterpret_cast<QelTriMesh::SelectTriMeshFile*>(dlsym(handle, "SelectTriMeshFile"));
  auto* selected = reinterpret_cast<QelTriMesh::GetSelectedTriMeshId*>(dlsym(handle, "GetSelectedTriMeshId"));
  ASSERT_TRUE(select && selected);
  EXPECT_FALSE(select(id));
  EXPECT_LT(selected(), 0);
  dlclose(handle);
}

}  // namespace
