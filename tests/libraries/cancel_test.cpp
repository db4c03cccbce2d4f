// Every long operation of the mesh library cancelled at each report in turn: it fails, leaves no temporary
// file and never harms its inputs; a mesh whose edit was cancelled still opens, passes its diagnostics and
// holds all its points.

#include <gtest/gtest.h>
#include <qel/QelTriMesh.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/support.h"
#include "trimesh_fixture.h"

namespace {

namespace fs = std::filesystem;

/// Reports seen in the current run, and the report that cancels it (0: none).
std::uint32_t reports = 0;
std::uint32_t cancelAt = 0;

std::uint32_t Progress(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  ++reports;
  return cancelAt != 0 && reports >= cancelAt ? 0 : 1;
}

/// The reports at which a run of `total` reports is cancelled: every one of a short run, 40 spread over a
/// long one, the first and the one before the last always among them. The last report comes when everything
/// is written: a cancel answered there stops nothing, and the run stands.
std::vector<std::uint32_t> CancelPoints(std::uint32_t total) {
  std::vector<std::uint32_t> at;
  const std::uint32_t step = std::max<std::uint32_t>(1, total / 40);
  for (std::uint32_t k = 1; k < total; k += step) at.push_back(k);
  if (total > 1 && at.back() != total - 1) at.push_back(total - 1);
  return at;
}

/// Files that a run may have left behind as temporaries.
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("_temp") != std::string::npos || entry.path().extension() == ".tmp") found.push_back(name);
  }
  return found;
}

class CancelledOperations : public ::testing::Test {
 protected:
  qel::test::MeshLibrary library;
  QelTriMesh::MakeTriMeshFile_ResetParameters* reset =
      library.Get<QelTriMesh::MakeTriMeshFile_ResetParameters>("MakeTriMeshFile_ResetParameters");
  QelTriMesh::MakeTriMeshFile_AddDataType* addDataType =
      library.Get<QelTriMesh::MakeTriMeshFile_AddDataType>("MakeTriMeshFile_AddDataType");
  QelTriMesh::MakeTriMeshFile* make = library.Get<QelTriMesh::MakeTriMeshFile>("MakeTriMeshFile");
  QelTriMesh::OpenTriMeshFile* open = library.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  QelTriMesh::CloseTriMeshFile* close = library.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  QelTriMesh::SelectTriMeshFile* select = library.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  QelTriMesh::IsDataCorrect* isDataCorrect = library.Get<QelTriMesh::IsDataCorrect>("IsDataCorrect");
  QelTriMesh::SetSelection* setSelection = library.Get<QelTriMesh::SetSelection>("SetSelection");
  QelTriMesh::GetPointCount* storedPoints = library.Get<QelTriMesh::GetPointCount>("GetPointCount");
  QelTriMesh::CalculatePointCountInLevel* pointCount =
      library.Get<QelTriMesh::CalculatePointCountInLevel>("CalculatePointCountInLevel");
  QelTriMesh::RemoveOrRetrievePoints* removePoints =
      library.Get<QelTriMesh::RemoveOrRetrievePoints>("RemoveOrRetrievePoints");
  QelTriMesh::CalculateContours* contours = library.Get<QelTriMesh::CalculateContours>("CalculateContours");
  QelTriMesh::QwfrCalculate* waterFlow = library.Get<QelTriMesh::QwfrCalculate>("QwfrCalculate");
  fs::path folder = qel::test::TempDir() / "cancel";

  void SetUp() override {
    ASSERT_TRUE(library.Loaded());
    ASSERT_TRUE(reset && addDataType && make && open && close && select && isDataCorrect && setSelection &&
                storedPoints && pointCount && removePoints && contours && waterFlow);
    fs::create_directories(folder);
    qel::test::WritePlaneText(folder / "plane.txt", 6000, 150, 7);
  }

  bool Make(const fs::path& output) const {
    reset();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) addDataType(column, 9);
    return make(qel::test::Wide(folder / "plane.txt").c_str(), qel::test::Wide(output).c_str(), DBL_MAX,
                Progress);
  }

  /// Opens, selects and selects the whole of a mesh; its id.
  std::int32_t OpenWhole(const fs::path& mesh) const {
    const std::int32_t id = open(qel::test::Wide(mesh).c_str());
    const double origin[3] = {0, 0, 0};
    EXPECT_TRUE(id >= 0 && select(id) && setSelection(0, nullptr, 0, 0, origin));
    return id;
  }

  /// Points of the current mesh, stored and removed.
  std::int64_t AllPoints() const { return storedPoints(0) + pointCount(0, 1); }

  /// Runs `operation` once to count its reports, then once cancelled at each chosen report, with `check`
  /// after every cancelled run.
  void CancelEverywhere(const std::string& name, const std::function<bool()>& operation,
                        const std::function<void()>& check) {
    SCOPED_TRACE(name);
    reports = 0;
    cancelAt = 0;
    ASSERT_TRUE(operation());
    const std::uint32_t total = reports;
    ASSERT_GT(total, 1u);
    for (std::uint32_t k : CancelPoints(total)) {
      SCOPED_TRACE("cancelled at report " + std::to_string(k) + " of " + std::to_string(total));
      reports = 0;
      cancelAt = k;
      EXPECT_FALSE(operation());
      cancelAt = 0;
      EXPECT_EQ(Temporaries(folder), std::vector<std::string>{});
      check();
    }
  }
};

TEST_F(CancelledOperations, FailLeaveNoTemporaryFileAndHarmNoInput) {
  const std::string input = qel::test::ReadFile(folder / "plane.txt");
  CancelEverywhere(
      "making", [&] { return Make(folder / "made.qtm"); },
      [&] { EXPECT_EQ(qel::test::ReadFile(folder / "plane.txt"), input); });

  // The operations on a made mesh, each cancelled at every report; the mesh must stay whole.
  ASSERT_TRUE(Make(folder / "mesh.qtm"));
  std::int32_t id = OpenWhole(folder / "mesh.qtm");
  const std::int64_t points = AllPoints();
  ASSERT_GT(points, 5000);
  auto meshIsWhole = [&] {
    EXPECT_TRUE(isDataCorrect());
    EXPECT_EQ(AllPoints(), points);
  };
  const QelTriMesh::ContourFilter filter{};
  CancelEverywhere(
      "contours",
      [&] {
        return contours(qel::test::Wide(folder / "lines.qctr").c_str(), 2, 0, 0, 0, 0, &filter, 2, Progress);
      },
      meshIsWhole);
  const QelTriMesh::WaterFlowParameters flow{DBL_MAX, 55, {}, {0, 0}};
  CancelEverywhere(
      "water flow", [&] { return waterFlow(&flow, qel::test::Wide(folder / "flow.qwfr").c_str(), Progress); },
      meshIsWhole);

  // Removing the points of a square across the middle, then restoring them, cancelled at every report;
  // whatever a cancel left, the mesh reopens sound with every point.
  const double square[8] = {500030, 4000030, 500110, 4000030, 500110, 4000110, 500030, 4000110};
  const double origin[3] = {0, 0, 0};
  for (std::uint8_t mode : {std::uint8_t{0}, std::uint8_t{1}}) {
    CancelEverywhere(
        mode == 0 ? "removing" : "restoring",
        [&] { return setSelection(2, square, 4, 0, origin) && removePoints(mode, Progress); },
        [&] {
          EXPECT_TRUE(close(id));
          id = OpenWhole(folder / "mesh.qtm");
          meshIsWhole();
        });
  }
  EXPECT_TRUE(close(id));
}

}  // namespace
