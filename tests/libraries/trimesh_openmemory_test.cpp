// An open makes tables of one cell per block of every level for its viewer, whatever the blocks hold: an
// open whose tables do not fit the memory answers -1 and says why, instead of an id without them.

#include <gtest/gtest.h>
#include <qel/QelTriMesh.h>

#include <cfloat>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace qel::test {
namespace {

// A patch of a square metre of points 2.5 mm apart and one point 1.4 km away: blocks of 4.5 m, two of 223 x
// 223 holding data. The viewer's tables, some 30 MB, are a few times the headers of the file.
TEST_F(MeshExportsTest, AnOpenWhoseViewerTablesDoNotFitAnswersMinusOneWithTheReason) {
  const std::filesystem::path dir = TestFolder();
  {
    std::ofstream text(dir / "points.txt");
    for (int x = 0; x < 400; ++x)
      for (int y = 0; y < 400; ++y)
        text << fmt::format("{:.4f},{:.4f},{:.4f}\n", 500000 + x * 0.0025, 4000000 + y * 0.0025,
                            10 + 0.00025 * x);
    text << "501000,4001000,10\n";
  }
  MakeTriMeshFile_ClearDataTypes();
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
  const std::wstring mesh = Wide(dir / "far.qtm");
  ASSERT_TRUE(MakeTriMeshFile(Wide(dir / "points.txt").c_str(), mesh.c_str(), DBL_MAX, nullptr));

  const std::size_t logged = ErrorLogText().size();
  // Room for the file and its headers, not for the viewer's tables.
  // The library reuses a reading of the memory for a second: the child's open waits for one of its own.
  EXPECT_EQ(InChildWithAddressSpace(std::uint64_t{20} << 20,
                                    [&] {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                                      return OpenTriMeshFile(mesh.c_str()) < 0;
                                    }),
            1);
  const std::string log = ErrorLogText().substr(logged);
  EXPECT_NE(log.find("is refused: the viewer's tables of its "), std::string::npos) << log;
  EXPECT_EQ(log.find("Trying make array"), std::string::npos) << log;

  const std::int32_t id = OpenTriMeshFile(mesh.c_str());
  EXPECT_GE(id, 0);
  EXPECT_TRUE(CloseTriMeshFile(id));
}

}  // namespace
}  // namespace qel::test
