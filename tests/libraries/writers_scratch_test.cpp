// The scratch files that the writers keep beside their outputs while they work: each is taken by an exclusive
// create, so that a symbolic link found under its name (one that names no file, too) is passed over and never
// written through, only what the call made is removed, and two calls beside each other each take their own.

#include <sys/wait.h>
#include <unistd.h>

#include <qel/QelContours.h>
#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "libraries/contours_support.h"
#include "libraries/rowchecks.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::Wide;

/// The names in a folder, sorted.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

struct Host : qel::test::MeshWriterExports {
  QEL_MESH_EXPORT(ExportDataFromXyList);
  QEL_MESH_EXPORT(ExportData_ResetParameters);
  tripolygon::TriPolygon polygons;
  contours::Contours contourFiles;

  bool Loaded() const { return library.Loaded() && polygons.Loaded() && contourFiles.Loaded(); }
  /// Opens and selects `mesh` with every block selected.
  bool OpenMesh(const fs::path& mesh) {
    const double origin[3] = {0, 0, 0};
    const std::int32_t id = OpenTriMeshFile(Wide(mesh).c_str());
    return id >= 0 && SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin);
  }
  /// Opens and selects a cone of tri-polygons written at `file`.
  bool OpenCone(const fs::path& file) {
    std::vector<qel::test::FilePoint> points;
    std::vector<qel::test::FileTriangle> triangles;
    tripolygon::Grid(
        16, 0, 0, 1, [](double x, double y) { return 10 - std::hypot(x - 8, y - 8); }, points, triangles);
    tripolygon::WriteQtpl(file, points, triangles);
    const std::int32_t id = polygons.Open(file);
    return id >= 0 && polygons.SelectTriPolygonsFile(id);
  }
  bool PointsTo(const fs::path& output) {
    ExportData_ResetParameters();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) ExportData_AddDataType(column, 9);
    ExportData_SetOutputFileName(Wide(output).c_str());
    return ExportData(1, 0, nullptr);
  }
};

/// One writer into the row's folder: its outputs, the scratch names it uses beside them, and the call.
struct Row {
  const char* name;
  std::vector<const char*> outputs;
  std::vector<const char*> scratch;
  std::function<bool(Host&, const fs::path& dir)> call;
};

using WriterScratchFiles = qel::test::MadeMeshSuite;

TEST_F(WriterScratchFiles, ALinkAtAScratchNameIsPassedOverAndKept) {
  ASSERT_FALSE(Made().empty());
  ASSERT_TRUE(Host().Loaded());
  const fs::path points = Points();
  const std::vector<Row> rows = {
      // The points go to "x_temp1.qpcd", as its first name is taken, and are sorted beside it.
      {"a mesh make",
       {"x.qtm", "x.qpcz"},
       {"x_temp.qpcd", "x_temp1.tmp", "~making.qtm", "~making.qpcz"},
       [&](Host& h, const fs::path& dir) { return h.Make(points, dir / "x.qtm"); }},
      {"mesh contours",
       {"c.qctr"},
       {"c_allRoutesPool.tmp", "c_totalCollection.tmp", "c_oneBlockCollection.tmp", "c_levelRoutePool.tmp",
        "c_buffer.tmp"},
       [](Host& h, const fs::path& dir) { return h.Contours(dir / "c.qctr"); }},
      {"tri-polygon contours",
       {"c.qctr"},
       {"c_allRoutesPool.tmp", "c_totalCollection.tmp", "c_oneBlockCollection.tmp", "c_levelRoutePool.tmp",
        "c_buffer.tmp"},
       [](Host& h, const fs::path& dir) {
         return h.polygons.CalculateContours(Wide(dir / "c.qctr").c_str(), 3, 0, 0, 0, 0, nullptr, 2,
                                             nullptr);
       }},
      {"a contour file made route by route",
       {"k.qctr"},
       {"k_temp.tmp", "k_buffer.tmp"},
       [](Host& h, const fs::path& dir) {
         const std::vector<contours::Route> routes = {{contours::DenseSquare(0, 0, 20), 0, true}};
         return h.contourFiles.Make(dir / "k.qctr", {1}, routes);
       }},
      {"points exported to a block file",
       {"p.qpcd"},
       {"p.qpoi", "p.tmp"},
       [](Host& h, const fs::path& dir) { return h.PointsTo(dir / "p.qpcd"); }},
      {"points at listed positions",
       {"l.xy", "listed.txt"},
       {"l_temp.tmp"},
       [](Host& h, const fs::path& dir) {
         {
           std::ofstream list(dir / "l.xy", std::ios::binary);
           for (double y = 1; y < 10; y += 2)
             for (double x = 1; x < 10; x += 2) {
               const double xy[2] = {500000 + x, 4000000 + y};
               list.write(reinterpret_cast<const char*>(xy), sizeof xy);
             }
         }
         h.ExportData_ResetParameters();
         for (const wchar_t* column : {L"X", L"Y", L"Z"}) h.ExportData_AddDataType(column, 9);
         h.ExportData_SetOutputFileName(Wide(dir / "listed.txt").c_str());
         return h.ExportDataFromXyList(Wide(dir / "l.xy").c_str(), nullptr);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = qel::test::TestFolder() / row.name;
    fs::remove_all(dir);
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    Host host;
    qel::test::RowChecks checks;
    checks.Expect(host.OpenMesh(qel::test::CopyMesh(Made(), dir / "mesh")), "the mesh did not open");
    checks.Expect(host.OpenCone(dir / "mesh" / "cone.qtpl"), "the tri-polygons did not open");
    // A link that names no file at every scratch name: a write through it would make the file it names.
    for (const char* name : row.scratch) fs::create_symlink(elsewhere / name, dir / name);
    std::set<std::string> after = Names(dir);
    after.insert(row.outputs.begin(), row.outputs.end());
    checks.Expect(row.call(host, dir), "the call failed");
    checks.Expect(fs::is_empty(elsewhere), "a file was written through a link");
    for (const char* name : row.scratch)
      checks.Expect(fs::is_symlink(dir / name) && fs::read_symlink(dir / name) == elsewhere / name,
                    std::string("the link ") + name + " was not kept");
    checks.Expect(Names(dir) == after, "a file was left beside the outputs, or one is missing");
    EXPECT_EQ(checks.why, "") << qel::test::ErrorLogText().substr(0, 4000);
  }
}

/// `title` followed by `extension`.
std::string Joined(std::string title, const std::string& extension) {
  title += extension;
  return title;
}

/// Runs `call` in `count` child processes that start it together; how many answered true.
int TogetherInChildren(int count, const std::function<bool(int)>& call) {
  int go[2];
  if (pipe(go) != 0) return 0;
  std::vector<pid_t> children;
  for (int k = 0; k < count; ++k) {
    const pid_t child = fork();
    if (child == 0) {
      close(go[1]);
      char byte = 0;
      const bool started = read(go[0], &byte, 1) == 0;  // the pipe closes for all children at once
      _exit(started && call(k) ? 0 : 1);
    }
    if (child > 0) children.push_back(child);
  }
  close(go[0]);
  close(go[1]);
  int succeeded = 0;
  for (const pid_t child : children) {
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0) ++succeeded;
  }
  return succeeded;
}

TEST_F(WriterScratchFiles, MakesBesideEachOtherEachTakeTheirOwnNames) {
  ASSERT_FALSE(Made().empty());
  ASSERT_TRUE(Host().Loaded());
  const fs::path points = Points();
  constexpr int kMakes = 4;
  // Meshes of different names in one folder share the names they are made under; contour files of one
  // title share their pools'.
  const fs::path meshes = qel::test::TestFolder() / "meshes";
  const fs::path routes = qel::test::TestFolder() / "contours";
  fs::create_directories(meshes);
  fs::create_directories(routes);
  const std::wstring mesh = qel::test::CopyMesh(Made(), routes / "mesh");
  const std::vector<std::string> extensions = {".qctr", ".ctr", ".lines", ".c"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const fs::path& dir : {meshes, routes})
      for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file()) fs::remove(entry.path());
    EXPECT_EQ(TogetherInChildren(kMakes,
                                 [&](int k) {
                                   Host host;
                                   const fs::path output = meshes / fmt::format("m{}.qtm", k);
                                   return host.Make(points, output) && host.OpenMesh(output) &&
                                          host.IsDataCorrect();
                                 }),
              kMakes)
        << qel::test::ErrorLogText().substr(0, 4000);
    std::set<std::string> made;
    for (int k = 0; k < kMakes; ++k)
      for (const char* extension : {".qtm", ".qpcz"}) made.insert(fmt::format("m{}{}", k, extension));
    EXPECT_EQ(Names(meshes), made);
    EXPECT_EQ(TogetherInChildren(kMakes,
                                 [&](int k) {
                                   Host host;
                                   return host.OpenMesh(mesh) &&
                                          host.Contours(routes /
                                                        Joined("c", extensions[static_cast<std::size_t>(k)]));
                                 }),
              kMakes)
        << qel::test::ErrorLogText().substr(0, 4000);
    std::set<std::string> files = {"mesh"};
    for (const std::string& extension : extensions) files.insert(Joined("c", extension));
    EXPECT_EQ(Names(routes), files);
    const std::uintmax_t size = fs::file_size(routes / "c.qctr");
    for (const std::string& extension : extensions)
      EXPECT_EQ(fs::file_size(routes / Joined("c", extension)), size) << extension;
  }
}

}  // namespace
