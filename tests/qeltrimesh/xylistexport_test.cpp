// Points written at listed positions: the analytic plane at survey coordinates, also on block borders, one
// point per position on the mesh, and the sorting file gone afterwards, whatever happens.

#include "qeltrimesh/processing/pointexporter/xylistpointexporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "qelpcllib/service/dataloaderssavers/dataloader/dataloader.h"
#include "qeltrimesh/queries_support.h"

namespace qtrm {
namespace {

namespace fs = std::filesystem;

// The tests write a binary list of x, y pairs of doubles, run XyListPointExporter over a
// tilted-plane mesh and check the points that reach the output. SetUp loads the mesh, AddOutput
// adds a target that selects the whole mesh, and WriteList makes the positions and returns how
// many lie on it. Outputs have to be added before the exporter is built from `parameters`. The
// folder is shared by the tests of the fixture unless a test changes `dir`.
class XyListExport : public ::testing::Test {
 protected:
  fs::path dir = qel::test::TempDir() / "xylist";
  TriMeshFile file;
  qpcd::ExportParameters parameters;

  void SetUp() override {
    fs::create_directories(dir);
    ASSERT_TRUE(file.Load(test::SharedTiltedMesh()));
  }
  void AddOutput(const fs::path& path) {
    qpcd::ExportOutput output;
    output.fileName = qel::test::Wide(path);
    ASSERT_TRUE(output.selection.SelectAll(file, 0, qpcd::SelectValue::Inside));
    parameters.outputs.push_back(output);
  }
  /// Scattered positions, block borders, and `outside` positions off the mesh; the count on the mesh.
  int WriteList(const fs::path& path, int outside) {
    std::vector<double> xy;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> inside(1.0, 298.0);
    const qel::TPoint2d<double> border = file.GetLocalOrigin({1, 1});
    for (int i = 0; i < 400; ++i)
      xy.insert(xy.end(), {test::kX0 + inside(random), test::kY0 + inside(random)});
    for (int i = 0; i < 40; ++i) {
      xy.insert(xy.end(), {border.x, test::kY0 + inside(random)});
      xy.insert(xy.end(), {test::kX0 + inside(random), border.y});
    }
    xy.insert(xy.end(), {border.x, border.y});
    // Two doubles make one position: 400 scattered, 80 on the border lines and 1 where they cross,
    // 481 in all. The count is taken before the outside positions are added, since those must
    // yield no point.
    const int on = static_cast<int>(xy.size() / 2);
    for (int i = 0; i < outside; ++i) xy.insert(xy.end(), {test::kX0 - 10.0 - i, test::kY0 + 5});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(xy.data()),
               static_cast<std::streamsize>(xy.size() * sizeof(double)));
    return on;
  }
};

TEST_F(XyListExport, WritesThePlaneAtEveryPositionOnTheMesh) {
  const fs::path list = dir / "list.bin";
  const int on = WriteList(list, 5);
  // This occupies the name list_temp.tmp beforehand. The export must leave its text alone and also
  // remove the numbered file it may use instead.
  std::ofstream(dir / "list_temp.tmp") << "the user's own file";
  AddOutput(dir / "heights.qpoi");
  qel::RangeStackCallback progress;
  ASSERT_TRUE(XyListPointExporter(file, progress, parameters, qel::test::Wide(list)).Execute());

  qpcd::DataLoader loader;
  ASSERT_TRUE(loader.OpenFile(qel::test::Wide(dir / "heights.qpoi"), 7));
  int read = 0;
  qpcd::ColoredPoint p;
  while (!loader.IsEof()) {
    if (!loader.LoadNextPoint(p)) continue;
    ++read;
    EXPECT_NEAR(p.z, test::TiltedPlane(p.x, p.y), 1e-6) << p.x << " " << p.y;
  }
  loader.CloseFile();
  EXPECT_EQ(read, on);
  EXPECT_EQ(qel::test::ReadFile(dir / "list_temp.tmp"), "the user's own file");
  EXPECT_FALSE(fs::exists(dir / "list_temp_1.tmp"));
}

TEST_F(XyListExport, AFailingOutputFailsAndLeavesNoSortingFile) {
  // A folder of its own keeps the list_temp.tmp of the other test out of the search for "_temp"
  // below.
  dir /= "failing";
  fs::create_directories(dir);
  const fs::path list = dir / "failing.bin";
  WriteList(list, 0);
  AddOutput(dir / "no such folder" / "heights.qpoi");
  qel::RangeStackCallback progress;
  EXPECT_FALSE(XyListPointExporter(file, progress, parameters, qel::test::Wide(list)).Execute());
  // The unusable output is dropped so that the second run can fail only because of its missing
  // list.
  parameters.outputs.clear();
  AddOutput(dir / "missing-list.qpoi");
  EXPECT_FALSE(XyListPointExporter(file, progress, parameters, qel::test::Wide(dir / "none.bin")).Execute());
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().string().find("_temp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace qtrm
