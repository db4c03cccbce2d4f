// A host that opens files by a bare name and later changes its current folder, as a file dialog does. The
// libraries know each open file by where it was when it was opened: a writer is refused the open file under
// its absolute name or any link, and writes a stranger that has the same bare name in the new folder.

#include <unistd.h>

#include <qel/QelGeometryExporter.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/contours_support.h"
#include "libraries/rowchecks.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::CurrentFolder;
using qel::test::ReadFile;
using qel::test::Wide;

using qel::test::kNoId;

/// Every library that keeps open files, with the calls of the table.
struct Host : qel::test::MeshWriterExports {
  QEL_MESH_EXPORT(RemoveOrRetrievePoints);
  QEL_MESH_EXPORT(GetTriMeshConstants);
  bigraster::BigRaster raster;
  tripolygon::TriPolygon polygons;
  contours::Contours contourFiles;
  // Stays -1 until OpenByBareNames stores the id here. Rows select the mesh again by this id after
  // another open has moved the selection.
  std::int32_t meshId = -1;

  bool Loaded() const {
    return library.Loaded() && raster.Loaded() && polygons.Loaded() && contourFiles.Loaded();
  }
  /// Opens and selects `mesh` with every block selected; its id, or -1.
  std::int32_t OpenMesh(const fs::path& mesh) {
    const double origin[3] = {0, 0, 0};
    const std::int32_t id = OpenTriMeshFile(Wide(mesh).c_str());
    // The chain stops at the first failure, so a negative id is never passed to SelectTriMeshFile.
    // On success the mesh stays selected, which the later calls rely on because they take no id.
    return id >= 0 && SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin) ? id : -1;
  }
  std::uint64_t PointCount() {
    QelTriMesh::TriMeshStatistics figures{};
    // Counts for whichever mesh is selected at the time, so callers select first. Zero also stands
    // for a failed call.
    return GetTriMeshConstants(&figures) ? figures.pointCount : 0;
  }
  bool LasPoints(const fs::path& output) {
    // ExportData is given neither columns nor a name, so both are set by calls before it. Clearing
    // first leaves just X, Y and Z in the list, whatever an earlier call added.
    ExportData_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) ExportData_AddDataType(column, 9);
    ExportData_SetOutputFileName(Wide(output).c_str());
    return ExportData(1, 0, nullptr);
  }
  // Exports the pyramid that OpenByBareNames left selected, since no id is passed.
  bool Tiff(const fs::path& output) { return raster.Export(output, 0); }
  bool PolygonContours(const fs::path& output) {
    return polygons.CalculateContours(Wide(output).c_str(), 3, 1, 5.0, 0, 0, nullptr, 0, nullptr);
  }
};

/// The files of one row: "here" holds the opened files, "there" is where the host goes next.
struct Folders {
  // Both must be absolute: the rows still use them after the current folder has changed.
  fs::path here, there;
  fs::path Mesh() const { return here / "a.qtm"; }
  fs::path Overview() const { return here / "a.qpcz"; }
  fs::path Pyramid() const { return here / "good.qras"; }
  fs::path Polygons() const { return here / "cone.qtpl"; }
};

using Checks = qel::test::RowChecks;

// One case of the table. `run` is called with the current folder at `there`, and only when
// OpenByBareNames reported no failure.
struct Row {
  const char* name;
  std::function<void(Host&, const Folders&, Checks&)> run;
};

using WritersAfterFolderChange = qel::test::MadeMeshSuite;

/// In `folders.here`: the made mesh, a pyramid and a tri-polygon file, each opened by its bare name from
/// there, the mesh and the tri-polygons selected; then the host moves to `folders.there`.
void OpenByBareNames(Host& host, const fs::path& made, const Folders& folders, Checks& checks) {
  // copy_file throws when its target exists, so `here` has to be empty at this point; the loop at
  // the end of the test sees to that.
  fs::copy_file(made, folders.Mesh());
  // The overview has the mesh's name with another extension and must lie beside it.
  // replace_extension changes the path it is called on, hence the temporary copy of `made`.
  fs::copy_file(fs::path(made).replace_extension(".qpcz"), folders.Overview());
  bigraster::WriteImage(folders.here / "a.tif", bigraster::Pattern(300, 300), 0, 300, 1.0);
  checks.Expect(host.raster.Make({folders.here / "a.tif"}, folders.Pyramid()), "the pyramid was not made");
  std::vector<qel::test::FilePoint> points;
  std::vector<qel::test::FileTriangle> triangles;
  // A cone with its top of 10 at (8, 8). At (13, 8) the height is 10 - 5 = 5, so the 5.0 level
  // that PolygonContours asks for does cross it.
  tripolygon::Grid(
      16, 0, 0, 1, [](double x, double y) { return 10 - std::hypot(x - 8, y - 8); }, points, triangles);
  tripolygon::WriteQtpl(folders.Polygons(), points, triangles);
  // Everything above uses full paths. From here to the end of the function a bare name means a
  // file in `here`, which is what the three opens need.
  const CurrentFolder inHere(folders.here);
  host.meshId = host.OpenMesh("a.qtm");
  checks.Expect(host.meshId >= 0, "the mesh did not open by its bare name");
  const std::uint32_t pyramid = host.raster.Open("good.qras");
  // Pyramid ids are unsigned, so a failed open is told by kNoId and not by a negative id as for
  // the mesh and the tri-polygons.
  checks.Expect(pyramid != kNoId && host.raster.select(pyramid), "the pyramid did not open by its bare name");
  const std::int32_t cone = host.polygons.Open("cone.qtpl");
  checks.Expect(cone >= 0 && host.polygons.SelectTriPolygonsFile(cone),
                "the tri-polygons did not open by their bare name");
}

// Each row gets its own folders and its own Host, opens the files by bare name and then runs from
// `there`. Failures are gathered as text in `checks`, so one bad row does not keep the rest from
// running.
TEST_F(WritersAfterFolderChange, OpenFilesAreKnownByWhatTheyAre) {
  ASSERT_FALSE(Made().empty());
  ASSERT_TRUE(Host().Loaded());
  // A refused call leaves `file` as it was.
  const auto refused = [](const std::function<fs::path(const Folders&)>& file,
                          const std::function<bool(Host&, const fs::path&)>& call) {
    // Captures by copy because `file` and `call` are parameters of the outer lambda and are gone
    // by the time the row runs.
    return [=](Host& host, const Folders& folders, Checks& checks) {
      // Called exactly once: for some rows `file` also makes the hard link or renames the mesh,
      // and a second call would throw.
      const fs::path target = file(folders);
      const std::string before = ReadFile(target);
      checks.Expect(!call(host, target), "the call succeeded");
      checks.Unchanged(target, before);
    };
  };
  // A call onto a stranger in the new folder that has the bare name of an open file writes it, and leaves
  // the open file as it was.
  const auto written = [](const std::function<fs::path(const Folders&)>& open, const char* bareName,
                          const std::function<bool(Host&, const fs::path&)>& call) {
    // `open` is called twice here, before and after the write, so it must be a plain path getter
    // without side effects, unlike the `file` of a refused row.
    return [=](Host& host, const Folders& folders, Checks& checks) {
      const std::string before = ReadFile(open(folders));
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the writer is called.
      std::ofstream(folders.there / bareName) << "the user's own file";
      // The bare name is passed on as it is. It resolves in `there`, while the library opened the
      // same spelling in `here`.
      checks.Expect(call(host, bareName), "the stranger was refused");
      checks.Expect(ReadFile(folders.there / bareName) != "the user's own file",
                    "the stranger was not written");
      checks.Unchanged(open(folders), before);
    };
  };
  const auto mesh = [](const Folders& f) { return f.Mesh(); };
  const auto pyramid = [](const Folders& f) { return f.Pyramid(); };
  const auto polygons = [](const Folders& f) { return f.Polygons(); };
  const auto contours = [](Host& h, const fs::path& out) { return h.Contours(out); };
  const auto tiff = [](Host& h, const fs::path& out) { return h.Tiff(out); };
  const auto polygonContours = [](Host& h, const fs::path& out) { return h.PolygonContours(out); };
  const std::vector<Row> rows = {
      {"mesh contours onto the mesh's absolute path", refused(mesh, contours)},
      {"an edit of a mesh open twice, beside a stranger of its bare name",
       [](Host& h, const Folders& f, Checks& checks) {
         // A second entry for the same mesh file. Opening it also selects it, so the count below
         // is taken through the twin, before the edit.
         std::int32_t twin = -1;
         {
           const CurrentFolder inHere(f.here);
           twin = h.OpenMesh("a.qtm");
         }
         const std::uint64_t points = h.PointCount();
         std::ofstream(f.there / "a.qtm") << "the user's own file";
         // The first patch's 16 x 16 points from 2.1 m to 6.1 m leave the mesh: its blocks are written anew.
         const double origin[3] = {0, 0, 0};
         // Four x, y pairs in order around the square; the first corner is not repeated at the
         // end. 16 x 16 = 256 points is the number taken off the count below.
         const double corners[8] = {500002.1, 4000002.1, 500006.1, 4000002.1,
                                    500006.1, 4000006.1, 500002.1, 4000006.1};
         // The twin is selected at this point, so the first entry has to be selected again before
         // its selection is set and the points are removed.
         checks.Expect(h.SelectTriMeshFile(h.meshId) && h.SetSelection(2, corners, 4, 0, origin) &&
                           h.RemoveOrRetrievePoints(0, nullptr),
                       "the edit failed");
         checks.Unchanged(f.there / "a.qtm", "the user's own file");
         checks.Expect(h.IsDataCorrect(), "the edited mesh is damaged");
         // The edit went through the other id, so the twin must be selected anew before counting.
         // Should both counts fail as 0, the unsigned 0 - 256 wraps to a huge number and the check
         // still fails.
         checks.Expect(h.SelectTriMeshFile(twin) && h.SetSelection(0, nullptr, 0, 0, origin) &&
                           h.PointCount() == points - 256,
                       "the other entry of the mesh does not read the edit");
       }},
      {"routes onto the overview's absolute path",
       refused([](const Folders& f) { return f.Overview(); },
               [](Host& h, const fs::path& out) { return h.Routes(out); })},
      {"LAS points onto a hard link of the mesh",
       refused(
           [](const Folders& f) {
             // A hard link is another name for the same file, so comparing paths cannot reveal
             // that this is the open mesh; only the identity of the file can.
             fs::create_hard_link(f.Mesh(), f.there / "hard.las");
             return f.there / "hard.las";
           },
           [](Host& h, const fs::path& out) { return h.LasPoints(out); })},
      {"a TIFF export onto the pyramid", refused(pyramid, tiff)},
      {"tri-polygon contours onto the tri-polygon file", refused(polygons, polygonContours)},
      {"mesh contours onto the open file after it moved", refused(
                                                              [](const Folders& f) {
                                                                // A rename keeps the file itself, so the open mesh
                                                                // now has a name it was never opened by, and its old
                                                                // path names nothing.
                                                                fs::rename(f.Mesh(), f.there / "moved.qtm");
                                                                return f.there / "moved.qtm";
                                                              },
                                                              contours)},
      {"mesh contours onto a stranger of the mesh's bare name", written(mesh, "a.qtm", contours)},
      {"a TIFF export onto a stranger of the pyramid's bare name", written(pyramid, "good.qras", tiff)},
      {"tri-polygon contours onto a stranger of their bare name",
       written(polygons, "cone.qtpl", polygonContours)},
      {"a make over the open mesh by its absolute path",
       [&](Host& h, const Folders& f, Checks& checks) {
         // Unlike contours, a make onto the open mesh is expected to succeed. The id from before
         // the make must then still select a mesh whose data reads correctly.
         checks.Expect(h.Make(Points(), f.Mesh()), "the make failed");
         checks.Expect(h.SelectTriMeshFile(h.meshId) && h.IsDataCorrect(), "the open mesh no longer serves");
       }},
      {"an open route file by its absolute path",
       [](Host& h, const Folders& f, Checks& checks) {
         checks.Expect(h.Routes(f.here / "r.qwfr"), "the first routes were not made");
         std::int32_t opened = -1;
         {
           const CurrentFolder inHere(f.here);
           opened = h.QwfrOpen(L"r.qwfr");
         }
         checks.Expect(opened >= 0, "the routes did not open by their bare name");
         // Getting the same id back shows that the bare name was tied to its folder at the time of
         // opening, although the current folder is now `there`.
         checks.Expect(h.QwfrOpen(Wide(f.here / "r.qwfr").c_str()) == opened, "the open routes opened again");
         const std::string before = ReadFile(f.here / "r.qwfr");
         // The kind of output decides: contours over the open route file are refused and leave its
         // bytes alone, whereas new routes may replace it further down.
         checks.Expect(!h.Contours(f.here / "r.qwfr"), "contours over the open route file");
         checks.Unchanged(f.here / "r.qwfr", before);
         checks.Expect(h.Routes(f.here / "r.qwfr"), "routes over routes of their kind were refused");
         // After the replacement the same path must give a new id, or the old id would stand for
         // contents that are gone.
         checks.Expect(h.QwfrOpen(Wide(f.here / "r.qwfr").c_str()) != opened,
                       "the replaced routes are still open under their id");
       }},
      {"LAS points named before the folder changed",
       [](Host& h, const Folders& f, Checks& checks) {
         h.ExportData_ClearDataTypes();
         for (const wchar_t* column : {L"X", L"Y", L"Z"}) h.ExportData_AddDataType(column, 9);
         {
           const CurrentFolder inHere(f.here);
           // Only the name is given inside `here`; the export itself runs from `there`. The name
           // must therefore be resolved when it is set, not when the file is written.
           h.ExportData_SetOutputFileName(L"p.las");
         }
         checks.Expect(h.ExportData(1, 0, nullptr), "the export failed");
         // exists is tested first because file_size throws for a missing file, which would end the
         // whole test instead of failing this row.
         checks.Expect(fs::exists(f.here / "p.las") && fs::file_size(f.here / "p.las") > 0 &&
                           !fs::exists(f.there / "p.las"),
                       "the points are not where they were named");
       }},
      {"a contour file begun by its bare name",
       [](Host& h, const Folders& f, Checks& checks) {
         const std::vector<double> levels = {1};
         {
           const CurrentFolder inHere(f.here);
           // Only the beginning happens in `here`. The route is added and the file finished from
           // `there`, so a path resolved again at the end would put the file in the wrong folder.
           checks.Expect(h.contourFiles.initialize(L"c.qctr", levels.data(), 1, nullptr, nullptr),
                         "the contour file was not begun");
         }
         const std::vector<contours::Point> ring = contours::DenseSquare(0, 0, 10);
         checks.Expect(h.contourFiles.addRoute(ring.data(), static_cast<std::int32_t>(ring.size()), 0, 1) &&
                           h.contourFiles.finalize(nullptr),
                       "the contour file was not finished");
         checks.Expect(fs::exists(f.here / "c.qctr") && !fs::exists(f.there / "c.qctr"),
                       "the contour file is not where it was begun");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = qel::test::TestFolder() / row.name;
    // Clears what an earlier run left, as old copies would make copy_file throw and old outputs
    // could satisfy a check. A missing folder is no error.
    fs::remove_all(dir);
    const Folders folders{dir / "here", dir / "there"};
    fs::create_directories(folders.here);
    fs::create_directories(folders.there);
    Host host;
    Checks checks;
    OpenByBareNames(host, Made(), folders, checks);
    // A row whose files did not open is not run, as its checks would mean nothing; the reason is
    // still reported below.
    if (checks.why.empty()) {
      const CurrentFolder inThere(folders.there);
      row.run(host, folders, checks);
    }
    // An empty text means that no check failed. Otherwise the message shows the reasons, and the
    // loop goes on to the next row.
    EXPECT_EQ(checks.why, "");
  }
}

}  // namespace
