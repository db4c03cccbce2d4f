// Calls that succeed with nothing to do still tell the host's progress bar that the whole is done: the last
// report stands for exactly 1, and none goes back or counts a total of 0.

#include <qel/QelGeometryExporter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "libraries/contours_support.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace qel::test {
namespace {

namespace fs = std::filesystem;

// Runs a table of calls against one mesh, one contour file and one tri-polygon file, which are
// opened and selected once and stay open until the table is done. Every row gets the same
// callback, Recording, which appends to the shared `shown`; ForwardToTheWhole then reads that list
// and returns its verdict as text. The list is emptied before a row and judged after it, so the
// rows must run one at a time. A row that answers false is left unjudged.
constexpr std::uint64_t kProgressBits = 2;

struct Shown {
  double whole;  ///< rangeStart + fraction x rangeSize, as a host computes it
  std::uint32_t total;
};
std::vector<Shown> shown;

std::uint32_t Recording(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t total, double fraction,
                        double rangeStart, double rangeSize) {
  if ((code & kProgressBits) != 0) shown.push_back({rangeStart + fraction * rangeSize, total});
  return 1;
}

/// Empty when the reports went forward to exactly the whole; else what was wrong, with the reports.
std::string ForwardToTheWhole() {
  std::string listed;
  // Seventeen significant digits tell any two different doubles apart, so a last value just below
  // 1 does not print as 1 in the failure text.
  for (const Shown& s : shown) listed += fmt::format(" {:.17g}/{}", s.whole, s.total);
  // Has to come before shown.back(), which is undefined on an empty vector.
  if (shown.empty()) return "no report";
  // Equal neighbours are accepted: 0, 0.5, 0.5, 1 passes, while 0, 0.5, 0.4, 1 is caught at i = 2.
  for (std::size_t i = 1; i < shown.size(); ++i)
    if (shown[i].whole < shown[i - 1].whole) return "went back:" + listed;
  // Compared without a tolerance, so a sum that rounding leaves one step away from 1 is rejected.
  if (shown.back().whole != 1.0) return "ended short:" + listed;
  if (std::ranges::any_of(shown, [](const Shown& s) { return s.total == 0; }))
    return "a total of 0:" + listed;
  return {};
}

// One table row. `run` returns the library's own answer, and its lambda captures the test's locals
// by reference, so a row must not outlive the test body.
struct Call {
  const char* name;
  std::function<bool(QelTriMesh::ProgressCallback)> run;
};

TEST(NothingToDo, ASuccessfulCallEndsWithTheWhole) {
  MeshLibrary mesh;
  ASSERT_TRUE(mesh.Loaded());
  const std::wstring meshPath = MakePatchMesh(mesh, "nothingtodo", 0.3);
  ASSERT_FALSE(meshPath.empty());
  const fs::path dir = fs::path(meshPath).parent_path();
  auto* open = mesh.Get<QelTriMesh::OpenTriMeshFile>("OpenTriMeshFile");
  auto* close = mesh.Get<QelTriMesh::CloseTriMeshFile>("CloseTriMeshFile");
  auto* select = mesh.Get<QelTriMesh::SelectTriMeshFile>("SelectTriMeshFile");
  auto* setSelection = mesh.Get<QelTriMesh::SetSelection>("SetSelection");
  auto* reset = mesh.Get<QelTriMesh::ExportData_ResetParameters>("ExportData_ResetParameters");
  auto* output = mesh.Get<QelTriMesh::ExportData_SetOutputFileName>("ExportData_SetOutputFileName");
  auto* column = mesh.Get<QelTriMesh::ExportData_AddDataType>("ExportData_AddDataType");
  auto* exportData = mesh.Get<QelTriMesh::ExportData>("ExportData");
  auto* fromList = mesh.Get<QelTriMesh::ExportDataFromXyList>("ExportDataFromXyList");
  auto* pickHeights = mesh.Get<QelTriMesh::PickHeights>("PickHeights");
  const std::int32_t id = open(meshPath.c_str());
  ASSERT_TRUE(select(id) && setSelection(0, nullptr, 0, 0, nullptr));

  const fs::path list = dir / "positions.xy", empty = dir / "empty.xy";
  {
    // The list is raw doubles, x then y, so this one position takes 16 bytes. The enclosing block
    // closes the stream, which puts the bytes in the file before a row reads it.
    std::ofstream out(list, std::ios::binary);
    for (const double xy : {500005.0, 4000005.0}) out.write(reinterpret_cast<const char*>(&xy), sizeof xy);
    // The unnamed stream creates the file and closes it at the semicolon, leaving a list of zero
    // bytes.
    std::ofstream{empty, std::ios::binary};
  }
  contours::Contours ctr;
  ASSERT_TRUE(ctr.Loaded());
  const double levels[2] = {10, 11};
  // Both rings share the centre (500050, 4000050); k = 0 gives the size 10 and k = 1 gives 15.
  const std::uint32_t ctrId = ctr.MakeLevels(dir / "rings.qctr", 2, [](std::uint32_t k) {
    return contours::DenseSquare(500050, 4000050, 10.0 + 5 * k);
  });
  ASSERT_NE(ctrId, contours::kNoId);
  ASSERT_TRUE(ctr.select(ctrId) && ctr.setSelection(0, nullptr, 0, 0));
  // Runs 10 m along y = 4000000. The larger ring, even with 15 taken as its half width, comes no
  // lower than y = 4000035, so the segment meets neither.
  const double beside[4] = {500000, 4000000, 500010, 4000000};
  std::uint64_t crossings = 0;
  std::uint32_t crossed = 0;
  qel::test::LoadedLibrary exporter{"libQelGeometryExporter.so"};
  ASSERT_TRUE(exporter.Loaded());
  auto* filterConvex = mesh.Get<QelTriMesh::FilterConvex>("FilterConvex");

  tripolygon::TriPolygon tp;
  ASSERT_TRUE(tp.Loaded());
  std::vector<FilePoint> points;
  std::vector<FileTriangle> triangles;
  // Every vertex has the height 10, so the grid is one flat sheet with no triangle above another.
  tripolygon::Grid(4, 500000, 4000000, 1, [](double, double) { return 10.0; }, points, triangles);
  const std::int32_t tpId = tp.Open(tripolygon::WriteQtpl(dir / "grid.qtpl", points, triangles));
  ASSERT_GE(tpId, 0);
  ASSERT_TRUE(tp.SelectTriPolygonsFile(tpId));

  // The height calls take these by non-const pointer, so the rows that need a point beside the
  // data set it again just before the call. The rows of no points pass the same address with a
  // count of 0.
  QelTriMesh::Point3d nowhere{0, 0, 0};
  QelTriPolygon::Point3d tpNowhere{0, 0, 0};
  // The rows that export mesh data begin with reset(), so that none depends on columns or an
  // output name set by an earlier row.
  const Call calls[] = {
      {"ExportData without outputs",
       [&](auto progress) {
         reset();
         return exportData(1, 0, progress);
       }},
      {"ExportDataFromXyList without outputs",
       [&](auto progress) {
         reset();
         return fromList(Wide(list).c_str(), progress);
       }},
      {"ExportDataFromXyList of an empty list",
       [&](auto progress) {
         reset();
         for (const wchar_t* c : {L"X", L"Y", L"Z"}) column(c, 9);
         output(Wide(dir / "listed.txt").c_str());
         return fromList(Wide(empty).c_str(), progress);
       }},
      {"mesh heights of no points", [&](auto progress) { return pickHeights(&nowhere, 0, 0, progress); }},
      {"mesh heights of a point beside the data",
       [&](auto progress) {
         nowhere = {100, 100, 0};
         return pickHeights(&nowhere, 1, 0, progress);
       }},
      {"a contour file begun",
       [&](auto progress) {
         return ctr.initialize(Wide(dir / "begun.qctr").c_str(), levels, 2, nullptr, progress);
       }},
      {"ExportData of neither mesh nor removed points",
       [&](auto progress) {
         reset();
         for (const wchar_t* c : {L"X", L"Y", L"Z"}) column(c, 9);
         output(Wide(dir / "none.txt").c_str());
         return exportData(0, 0, progress);
       }},
      {"spikes filtered from a plane that has none",
       [&](auto progress) { return filterConvex(80, 0, 0, progress); }},
      {"crossings of a segment that meets no contour",
       [&](auto progress) { return ctr.crossedPoints(beside, &crossings, &crossed, progress); }},
      {"a 3D PDF of an empty store",
       [&](auto progress) {
         exporter.Get<QelGeometryExporter::Begin>("Begin")();
         QelGeometryExporter::Pdf3dExportParameters parameters;
         return exporter.Get<QelGeometryExporter::ExportToPDF3D>("ExportToPDF3D")(
             Wide(dir / "empty.pdf").c_str(), &parameters, progress);
       }},
      {"tri-polygon hidden triangles removed where none is hidden",
       [&](auto progress) { return tp.RemoveHiddenTriangles(progress); }},
      {"tri-polygon heights of a point beside the data",
       [&](auto progress) {
         tpNowhere = {100, 100, 0};
         return tp.PickHeights(&tpNowhere, 1, 0, progress);
       }},
      {"tri-polygon heights of no points",
       [&](auto progress) { return tp.PickHeights(&tpNowhere, 0, 0, progress); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    // Without this the closing 1 of one row would stand before the first report of the next, which
    // would then seem to go back.
    shown.clear();
    // Some refuse what they cannot do (heights where no point meets a block); those that succeed end at 1.
    if (!call.run(Recording)) continue;
    // Comparing with an empty string makes a failure print the verdict and the reports. EXPECT
    // rather than ASSERT lets the remaining rows run and the files be closed.
    EXPECT_EQ(ForwardToTheWhole(), "");
  }
  EXPECT_TRUE(ctr.close(static_cast<std::int32_t>(ctrId)));
  EXPECT_TRUE(tp.CloseTriPolygonsFile(tpId));
  EXPECT_TRUE(close(id));
}

}  // namespace
}  // namespace qel::test
