// ApplyFromQpcd as a host drives it: the host keeps its point cloud current in QelPointCloud, which the mesh
// library links, and carries the filter of its checker over to the mesh made from that point cloud.

#include <dlfcn.h>
#include <qel/QelPointCloud.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <string>

#include "qelpcllib/qpcd_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSide = 32;
// Also the divisor that turns a point's offset from the grid's minimum back into a column or row
// number when kinds are assigned.
constexpr double kSpacing = 0.5;

using Loaded = qel::test::LoadedLibrary;

TEST(ApplyFromQpcdExport, TakesOutThePointsThatTheHostsCheckerRefusesAndBringsThemBack) {
  // Both libraries are loaded here because the point cloud and checker are set through one and
  // read by the other; this works only while both use the same loaded copy of libQelPointCloud.so.
  const Loaded mesh("libQelTriMesh.so"), host("libQelPointCloud.so");
  ASSERT_TRUE(mesh.Loaded() && host.Loaded()) << dlerror();
  auto* apply = mesh.Get<QelTriMesh::ApplyFromQpcd>("ApplyFromQpcd");
  auto* make = mesh.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  auto* open = mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  auto* select = mesh.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  auto* setSelection = mesh.Get<QelTriMesh::SetSelection>("SetSelection");
  auto* addColumn = mesh.Get<QelTriMesh::ExportData_AddDataType>("ExportData_AddDataType");
  auto* setOutput = mesh.Get<QelTriMesh::ExportData_SetOutputFileName>("ExportData_SetOutputFileName");
  auto* exportData = mesh.Get<QelTriMesh::ExportData>("ExportData");
  auto* setCloud = host.Get<QelPointCloud::SetCurrentQpcdFile>("SetCurrentQpcdFile");
  auto* setChecker = host.Get<QelPointCloud::SetCurrentChecker>("SetCurrentChecker");
  ASSERT_TRUE(apply && make && open && select && setSelection && addColumn && setOutput && exportData &&
              setCloud && setChecker);

  // A grid whose every fourth point is of kind 3, the rest of kind 1.
  qpcd::test::TestFile plan =
      qpcd::test::GridFile(kSide, kSpacing, 16, [](int i, int j) { return 5 + 0.1 * i + 0.2 * j; });
  // Counted while the kinds are assigned, so the expected number of removed points comes from the
  // plan itself.
  std::size_t kindThree = 0;
  for (auto& block : plan.detail)
    for (qpcd::test::TestPoint& p : block.points) {
      // Column plus row, modulo 4, gives diagonal stripes: a point 1.5 and 0.5 from the minimum is
      // column 3, row 1, so 4 % 4 == 0 makes it kind 3.
      const bool three =
          static_cast<long long>((p.x - plan.minX) / kSpacing + (p.y - plan.minY) / kSpacing) % 4 == 0;
      // The low bits hold the kind, 3 or 1. The flags must be set before Assemble turns the plan
      // into bytes.
      p.flags = three ? 0x83 : 0x81;
      kindThree += three;
    }
  const fs::path dir = qel::test::TempDir() / "applyfromqpcd";
  fs::create_directories(dir);
  const std::wstring cloud =
      qel::test::Wide(qpcd::test::WriteFile(qpcd::test::Assemble(plan), "applyfromqpcd/cloud.qpcd"));
  const std::wstring meshPath = qel::test::Wide(dir / "mesh.qtm");
  ASSERT_TRUE(make(cloud.c_str(), meshPath.c_str(), DBL_MAX, nullptr));
  // Has to come before the select below, since it expects failure while no mesh is selected.
  EXPECT_FALSE(apply(nullptr)) << "no current mesh";
  ASSERT_TRUE(select(open(meshPath.c_str())));
  ASSERT_TRUE(setSelection(0, nullptr, 0, 0, nullptr));

  // The mask has one bit for each kind: clearing bit 3 gives 0xFFF7, which refuses kind 3 and
  // still accepts kind 1.
  const QelPointCloud::ActivePointQualifier noKindThree{1, 1, 1,
                                                        static_cast<std::uint16_t>(0xFFFF & ~(1u << 3))};
  setChecker(&noKindThree);
  // The checker is already set here, so the missing point cloud is what is left to make the call
  // fail.
  EXPECT_FALSE(apply(nullptr)) << "the host has no current point cloud";
  ASSERT_TRUE(setCloud(cloud.c_str()));
  ASSERT_TRUE(apply(nullptr));

  // The removed points are the points of kind 3.
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) addColumn(column, 9);
  const fs::path removed = dir / "removed.txt";
  setOutput(qel::test::Wide(removed).c_str());
  ASSERT_TRUE(exportData(0, 1, nullptr));
  auto lines = [](const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) n += !line.empty();
    return n;
  };
  EXPECT_EQ(lines(removed), kindThree);

  // Accepted again, they come back.
  const QelPointCloud::ActivePointQualifier everyActive{1, 1, 1, 0xFFFF};
  setChecker(&everyActive);
  ASSERT_TRUE(apply(nullptr));
  // Columns and output name are still those set for the first export, so the same file must be
  // rewritten with no points for the count to drop to 0.
  ASSERT_TRUE(exportData(0, 1, nullptr));
  EXPECT_EQ(lines(removed), 0u);
  // A cloud left current could break the "no current point cloud" check above if the test ran
  // again in this process.
  setCloud(nullptr);
}

}  // namespace
