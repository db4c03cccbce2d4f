// The example host says why a step failed: a pick that failed is told from a position without a block, and
// a file that cannot be read is refused with its reason before the libraries' numbered lines.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <qel/QelTriMesh.h>

#include <cfloat>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>

#include "examples/hostrun.h"
#include "pick.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

using examples::HostBeside;
using examples::RunHost;

TEST(ExampleHost, SaysWhyAFileCannotBeReadBeforeTheLibrariesNumberedLines) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the host's OpenGL driver is not built for the address sanitizer";
#endif
  const fs::path host = HostBeside();
  if (!fs::exists(host)) GTEST_SKIP() << "the example host is not built";
  // A LAS header of version 1.5, otherwise empty.
  std::string las(375, '\0');
  std::memcpy(las.data(), "LASF", 4);
  las[24] = 1;
  las[25] = 5;
  const struct {
    const char* name;
    std::string content;
    const char* reason;
    const char* numbered;  ///< The library's numbered line, after the reason.
  } cases[] = {
      {"version.las", las, "LAS version 1.5 is not supported", "LoadHeaders 225"},
      {"nosurface.xml",
       "<?xml version=\"1.0\"?>\n<LandXML version=\"1.2\">\n<Project "
       "name=\"empty\"/>\n<Surfaces/>\n</LandXML>\n",
       "the LandXML file holds no points", "LoadHeaders 190"},
      {"nopoints.txt", "", "there are no points to measure the spacing of", "Initialize 56"},
      {"otherroot.xml", "<?xml version=\"1.0\"?>\n<Drawing/>\n", "neither a LandXML nor a Dataset element",
       "InitializeLoader 390"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = qel::test::TestFolder() / c.name;
    fs::create_directories(folder);
    const fs::path points = folder / c.name;
    std::ofstream(points, std::ios::binary) << c.content;
    const auto [output, status] = RunHost(host, folder / "out", points);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find("making the mesh failed"), std::string::npos) << output;
    const std::size_t reason = output.find(c.reason);
    EXPECT_NE(reason, std::string::npos) << output;
    EXPECT_NE(output.find(c.numbered, reason), std::string::npos) << output;
  }
}

// A relative data folder is ignored by the libraries, and so by the host that reads their log.
TEST(ExampleHost, ReadsTheLogWhereTheLibrariesWriteIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the host's OpenGL driver is not built for the address sanitizer";
#endif
  const fs::path host = HostBeside();
  if (!fs::exists(host)) GTEST_SKIP() << "the example host is not built";
  const fs::path folder = qel::test::TestFolder();
  const fs::path points = folder / "nopoints.txt";
  std::ofstream(points).close();  // a file without points
  const auto [output, status] =
      RunHost(host, folder / "out", points,
              "cd '" + folder.string() + "' && HOME='" + folder.string() + "' XDG_DATA_HOME=relative/data ");
  EXPECT_NE(status, 0) << output;
  EXPECT_NE(output.find("there are no points to measure the spacing of"), std::string::npos) << output;
}

/// The mesh library, loaded from the build as the host loads it by name.
class Pick : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen((qel::test::LibraryDir() / "libQelTriMesh.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) GTEST_SKIP() << "the mesh library is not built";
    dir_ = qel::test::TestFolder();
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  void* handle_ = nullptr;
  fs::path dir_;
};

TEST_F(Pick, TellsAFailedPickFromAPositionWithoutABlock) {
  const demo::Library mesh("QelTriMesh");
  // Two patches of 10 x 10 m, 100 m apart along the diagonal: blocks (0, 0) and (1, 1) hold them.
  const fs::path points = dir_ / "points.txt";
  {
    std::ofstream text(points);
    for (int patch = 0; patch < 2; ++patch)
      for (int x = 0; x < 40; ++x)
        for (int y = 0; y < 40; ++y)
          text << std::setprecision(12) << 500000 + patch * 100 + x * 0.25 << ","
               << 4000000 + patch * 100 + y * 0.25 << "," << 10 + 0.1 * x << "\n";
  }
  mesh.Get<QelTriMesh::MakeTriMeshFile_ClearDataTypes>("MakeTriMeshFile_ClearDataTypes")();
  for (const wchar_t* column : {L"Y", L"X", L"Z"})
    mesh.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType")(column, 9);
  const fs::path made = dir_ / "mesh.qtm";
  ASSERT_TRUE(mesh.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile")(
      qel::test::Wide(points).c_str(), qel::test::Wide(made).c_str(), DBL_MAX, nullptr));
  // Block (1, 1), stored last, states 40 million points: its read fails.
  std::string bytes = qel::test::ReadFile(made);
  std::int32_t rows = 0;
  std::uint32_t levels = 0;
  std::memcpy(&rows, bytes.data() + 1304 + 4 + 4, 4);
  std::memcpy(&levels, bytes.data() + 1052, 4);
  const std::size_t header =
      1304 + 4 + 8 * static_cast<std::size_t>(levels) + 48 * static_cast<std::size_t>(rows + 1);
  const std::int32_t stated = 40'000'000;
  std::memcpy(bytes.data() + header + 8, &stated, 4);
  std::ofstream(made, std::ios::binary | std::ios::trunc) << bytes;

  const std::int32_t id =
      mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile")(qel::test::Wide(made).c_str());
  ASSERT_GE(id, 0);
  const double origin[3] = {0, 0, 0};
  ASSERT_TRUE(mesh.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile")(id));
  ASSERT_TRUE(mesh.Get<QelTriMesh::SetSelection>("SetSelection")(0, nullptr, 0, 0, origin));
  const struct {
    const char* what;
    double x, y;
    demo::CentrePick::Kind kind;
  } cases[] = {
      {"in the sound block", 500005, 4000005, demo::CentrePick::Kind::Height},
      {"between the patches, where no block holds data", 500005, 4000105, demo::CentrePick::Kind::NoBlock},
      {"in the damaged block", 500105, 4000105, demo::CentrePick::Kind::Failed},
  };
  for (const auto& c : cases) {
    const demo::CentrePick pick = demo::PickHeightAt(mesh, c.x, c.y, nullptr);
    EXPECT_EQ(pick.kind, c.kind) << c.what;
    if (c.kind == demo::CentrePick::Kind::Height) {
      EXPECT_NEAR(pick.height, 10 + 0.1 * 20, 1e-6) << c.what;
    }
  }
  // The pick leaves the whole mesh selected.
  wchar_t text[256] = {};
  EXPECT_TRUE(mesh.Get<QelTriMesh::CheckBlocksInRange>("CheckBlocksInRange")(text, 255, nullptr));
  EXPECT_EQ(std::wcstol(text, nullptr, 10), 2);
  mesh.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile")(id);
}

}  // namespace
