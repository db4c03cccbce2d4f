/*
 * Runs long library calls under a progress callback that counts its reports and can answer stop at
 * a chosen one, then checks what a stopped or failed call left on disk. SetUp loads the libraries
 * and builds the input files in one folder; Table() wraps the calls as entries with optional
 * preparation, output names and checks. Run() passes the counting callback to an entry, and
 * ExpectHarmless() compares folder contents from before and after. Entries hold references to the
 * loaded libraries, so they must not be used after TearDown. An entry without preparation works on
 * whatever mesh, contour file or raster is current in its library at that moment.
 */
#include "libraries/long_operations.h"

#include <dlfcn.h>

#include <algorithm>
#include <cfloat>
#include <fstream>
#include <set>

#include "libraries/bigraster_support.h"
#include "libraries/contours_support.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"

namespace qel::test {

namespace fs = std::filesystem;

// Nothing here sets this back to zero, so a caller that wants the count of a single run has to
// clear it first.
std::uint32_t reports = 0;
// The number of the report that is first answered with 0, counted from 1. Zero lets the run go to
// its end.
std::uint32_t cancelAt = 0;
// The number of the latest report whose fraction was below 1. Fractions 0, 0.5 and 1 leave reports
// at 3 and this at 2, which tells a caller the last report that came before the bar was full.
std::uint32_t lastOpenReport = 0;

// The answer 0 asks the library to stop and 1 lets it go on. With cancelAt at 3, reports 1 and 2
// get 1, and report 3 and later ones get 0, so a library that asks again after the stop is not
// told to resume.
std::uint32_t CountingProgress(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double fraction,
                               double, double) {
  ++reports;
  // The first report of a run drops the value of the run before, which would otherwise remain if
  // this run reported nothing below 1.
  if (reports == 1) lastOpenReport = 0;
  if (fraction < 1) lastOpenReport = reports;
  return cancelAt != 0 && reports >= cancelAt ? 0 : 1;
}

// Keeps whole file contents in memory, keyed by path, so that two snapshots can be compared byte
// for byte. Directories are skipped, so an empty one left behind does not show up in the map.
FolderBytes ReadFolder(const fs::path& folder) {
  FolderBytes files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files[entry.path()] = ReadFile(entry.path());
  return files;
}

std::string RecentLogLines() {
  const std::string text = ErrorLogText();
  // A text of 2500 bytes is cut from byte 500 on, and one of 2000 or less is returned whole. The
  // cut goes by bytes, so the first line may be a partial one.
  return text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

// Picks report numbers spread over a run of `total` reports, with the first and the last among
// them. For 100 the step is 8, giving 1, 9, 17 and so on to 97, and then 100. For 5 the step is
// held at 1, giving 1 to 5. For 0 the result is empty.
std::vector<std::uint64_t> SpreadPoints(std::uint64_t total) {
  std::vector<std::uint64_t> at;
  // The lower bound of 1 matters for totals under 12, where the division gives 0 and the loop
  // below would never advance.
  const std::uint64_t step = std::max<std::uint64_t>(1, total / 12);
  for (std::uint64_t k = 1; k <= total; k += step) at.push_back(k);
  // The steps seldom land on the total, so it is added by hand; the comparison avoids listing it
  // twice when they do, as with 13.
  if (!at.empty() && at.back() != total) at.push_back(total);
  return at;
}

namespace {

// The corner that the test coordinates below are offset from. The square in "removing points over
// several blocks" spells its numbers out instead, so it does not follow a change made here.
constexpr double kX = 500000, kY = 4000000;

/// The mesh export to the host's functions, which keeps nothing.
void IgnoreMesh(const wchar_t*, QelTriMesh::Rgb, std::int32_t, const QelTriMesh::Point3d*,
                const QelTriMesh::Rgba*, const QelTriMesh::Point3d*, const QelTriMesh::Point2d*, std::int32_t,
                const QelTriMesh::TriangleIndex*, QelTriMesh::Rgba*, const std::uint8_t*, QelTriMesh::Point2i,
                std::int32_t) {}
// These sinks have to match the callback types of their libraries exactly. Their empty bodies
// leave the time and the reports of a run to the library's own walk.
void IgnoreRoutes(const wchar_t*, QelTriMesh::Rgb, std::int32_t, const QelTriMesh::Point3d*,
                  const QelTriMesh::Rgba*, std::int32_t, const QelTriMesh::LineIndex*) {}
void IgnoreContours(const wchar_t*, QelContours::Rgb, std::int32_t, const QelContours::Point3d*,
                    const QelContours::Rgba*, std::int32_t, const QelContours::LineIndex*) {}
void IgnorePieces(const QelContours::Point2d*, std::int32_t, std::int32_t) {}
void IgnoreTriangles(const wchar_t*, QelTriPolygon::Rgb, std::int32_t, const QelTriPolygon::Point3d*,
                     const QelTriPolygon::Rgba*, const QelTriPolygon::Point3d*, const QelTriPolygon::Point2d*,
                     std::int32_t, const std::int64_t*, QelTriPolygon::Rgba*, const std::uint8_t*,
                     QelTriPolygon::Point2i, std::int32_t) {}

/// Squares of contour lines around two hills, at levels 1, 2 and 3 metres.
std::vector<contours::Route> Hills() {
  // Seven routes come out: three closed squares per hill, with sizes 25, 17 and 9 for levels 0, 1
  // and 2, and one open line. The level stored in a route is an index into the list of heights, so
  // index 0 stands for 1 metre.
  std::vector<contours::Route> routes;
  for (double cx : {kX + 30, kX + 90})
    for (std::uint32_t level = 0; level < 3; ++level)
      routes.push_back({contours::Square(cx, kY + 40, 25.0 - 8 * level), level, true});
  routes.push_back({{{kX, kY + 100}, {kX + 120, kY + 105}}, 0, false});
  return routes;
}

}  // namespace

// Members are initialised in the order they are declared, and the function pointers below are
// looked up through `mesh` and `pointCloud`. Those two must therefore stay above the pointers that
// use them.
struct LongOperations::Libraries {
  MeshLibrary mesh;
  contours::Contours contours;
  tripolygon::TriPolygon triPolygon;
  bigraster::BigRaster bigRaster;
  void* exporter = dlopen((LibraryDir() / "libQelGeometryExporter.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* pointCloud = dlopen((LibraryDir() / "libQelPointCloud.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  // The body runs before the members are destroyed, so these two handles are closed ahead of the
  // four library wrappers.
  ~Libraries() {
    if (pointCloud) dlclose(pointCloud);
    if (exporter) dlclose(exporter);
  }
  QelPointCloud::SetCurrentQpcdFile* setCloud =
      reinterpret_cast<QelPointCloud::SetCurrentQpcdFile*>(dlsym(pointCloud, "SetCurrentQpcdFile"));
  QelPointCloud::SetCurrentChecker* setChecker =
      reinterpret_cast<QelPointCloud::SetCurrentChecker*>(dlsym(pointCloud, "SetCurrentChecker"));
  // The symbol name and the type are given separately and nothing compares them, so the caller has
  // to pair them correctly.
  template <class Export>
  Export* Exporter(const char* name) const {
    return reinterpret_cast<Export*>(dlsym(exporter, name));
  }
// Declares a field with the name of the library function, typed by the declaration of that name in
// QelTriMesh and filled by looking up the same name as a string. One spelling serves all three, so
// a type and a symbol cannot be mismatched.
#define QEL_LONG_MESH(name) QelTriMesh::name* name = mesh.Get<QelTriMesh::name>(#name)
  QEL_LONG_MESH(MakeTriMeshFile_ResetParameters);
  QEL_LONG_MESH(MakeTriMeshFile_AddDataType);
  QEL_LONG_MESH(MakeTriMeshFile);
  QEL_LONG_MESH(OpenTriMeshFile);
  QEL_LONG_MESH(CloseTriMeshFile);
  QEL_LONG_MESH(SelectTriMeshFile);
  QEL_LONG_MESH(IsDataCorrect);
  QEL_LONG_MESH(Compare);
  QEL_LONG_MESH(GetTriMeshConstants);
  QEL_LONG_MESH(SetSelection);
  QEL_LONG_MESH(RemoveOrRetrievePoints);
  QEL_LONG_MESH(CalculateContours);
  QEL_LONG_MESH(QwfrCalculate);
  QEL_LONG_MESH(QwfrOpen);
  QEL_LONG_MESH(QwfrClose);
  QEL_LONG_MESH(QwfrGetConstants);
  QEL_LONG_MESH(ExportData_ResetParameters);
  QEL_LONG_MESH(ExportData_SetOutputFileName);
  QEL_LONG_MESH(ExportData_AddDataType);
  QEL_LONG_MESH(ExportData);
  QEL_LONG_MESH(ExportDataFromXyList);
  QEL_LONG_MESH(CheckBlocksInRange);
  QEL_LONG_MESH(PickHeights);
  QEL_LONG_MESH(CalculateCrossSection);
  QEL_LONG_MESH(GeometryExporter_AddQtrmData);
  QEL_LONG_MESH(CallbackQtrmData);
  QEL_LONG_MESH(GeometryExporter_AddQwfrData);
  QEL_LONG_MESH(CallbackQwfrData);
  QEL_LONG_MESH(HideOrShowTriangles);
  QEL_LONG_MESH(ColorTriangles);
  QEL_LONG_MESH(FilterConvex);
  QEL_LONG_MESH(ApplyFromQpcd);
  QEL_LONG_MESH(TestFunction);
#undef QEL_LONG_MESH
};

// Defined here rather than in the header because destroying the owned Libraries needs its full
// definition, which stands just above.
LongOperations::LongOperations() = default;
LongOperations::~LongOperations() = default;

// MakeMesh has to come before MakeCloudMesh, which ends by selecting the first mesh again through
// meshId_.
void LongOperations::SetUp() {
  libraries_ = std::make_unique<Libraries>();
  Libraries& l = *libraries_;
  ASSERT_TRUE(l.mesh.Loaded() && l.contours.Loaded() && l.triPolygon.Loaded() && l.bigRaster.Loaded() &&
              l.exporter && l.setCloud && l.setChecker)
      << dlerror();
  folder = TempDir() / "long";
  // Leftovers of an earlier test would enter the folder snapshots and could pass for the output of
  // a run, so the folder starts empty.
  fs::remove_all(folder);
  fs::create_directories(folder);
  MakeMesh();
  MakeCloudMesh();
  MakeOthers();
}

void LongOperations::TearDown() {
  // GoogleTest calls TearDown even after a fatal failure in SetUp, so neither the libraries nor
  // the mesh ids can be taken for granted here.
  if (!libraries_) return;
  Libraries& l = *libraries_;
  if (meshId_ >= 0) l.CloseTriMeshFile(meshId_);
  if (cloudMeshId_ >= 0) l.CloseTriMeshFile(cloudMeshId_);
  l.setCloud(nullptr);
  // The raster id from MakeOthers is not stored, so ids 0 to 7 are swept in these three libraries
  // without looking at the answers.
  for (std::int32_t id = 0; id < 8; ++id) {
    l.contours.close(id);
    l.triPolygon.CloseTriPolygonsFile(id);
    l.bigRaster.close(id);
  }
  // Must come last, because the calls above go through pointers into the libraries that this
  // unloads.
  libraries_.reset();
}

// Builds the main mesh from a text file, records its point count as the reference for later
// checks, and derives the route file and the position list that some table entries read.
void LongOperations::MakeMesh() {
  Libraries& l = *libraries_;
  WritePlaneText(folder / "plane.txt", 3000, 150, 7);
  // No handle links these calls, so the column list is state inside the library. It has to be
  // reset, then filled in column order, and only then used by the making call.
  l.MakeTriMeshFile_ResetParameters();
  for (const wchar_t* column : {L"Y", L"X", L"Z"}) l.MakeTriMeshFile_AddDataType(column, 9);
  ASSERT_TRUE(l.MakeTriMeshFile(Wide(folder / "plane.txt").c_str(), Wide(folder / "mesh.qtm").c_str(),
                                DBL_MAX, nullptr));
  meshId_ = OpenMesh();
  // This count is what finishedMesh and meshIsWhole compare with later. The assertion after it
  // sets a floor only, so the exact number may change with the input.
  meshPoints_ = MeshPoints();
  ASSERT_GT(meshPoints_, 2500);
  // Works on the whole mesh that OpenMesh has just selected. The two "routes to" entries open the
  // resulting file.
  const QelTriMesh::WaterFlowParameters flow{DBL_MAX, 55, {}, {0, 0}};
  ASSERT_TRUE(l.QwfrCalculate(&flow, Wide(folder / "routes.qwfr").c_str(), nullptr));
  // Positions for the list export: a grid of 10 m over the plane.
  std::ofstream list(folder / "positions.xy", std::ios::binary);
  // Both loops take 5, 15 and so on to 145, which makes 15 times 15, or 225 positions. They are
  // written as raw pairs of doubles, X before Y, 16 bytes a pair and 3600 in total, hence the
  // binary stream.
  for (double y = 5; y < 150; y += 10)
    for (double x = 5; x < 150; x += 10) {
      const double xy[2] = {kX + x, kY + y};
      list.write(reinterpret_cast<const char*>(xy), sizeof xy);
    }
}

// Builds a second mesh from a point cloud with two kinds of points, which gives the filter entry
// something to take out and the walks over several blocks a mesh to work on.
void LongOperations::MakeCloudMesh() {
  Libraries& l = *libraries_;
  // A grid whose every fourth point is of kind 3, the rest of kind 1.
  qpcd::test::TestFile plan =
      qpcd::test::GridFile(32, 0.5, 16, [](int i, int j) { return 5 + 0.1 * i + 0.2 * j; });
  for (auto& block : plan.detail)
    for (qpcd::test::TestPoint& p : block.points)
      p.flags =
          static_cast<long long>((p.x - plan.minX) / 0.5 + (p.y - plan.minY) / 0.5) % 4 == 0 ? 0x83 : 0x81;
  const fs::path cloud = qpcd::test::WriteFile(qpcd::test::Assemble(plan), "long/cloud.qpcd");
  ASSERT_TRUE(
      l.MakeTriMeshFile(Wide(cloud).c_str(), Wide(folder / "cloudmesh.qtm").c_str(), DBL_MAX, nullptr));
  // The cloud stays current until TearDown, since the entry that carries the filter over applies
  // it through this library.
  ASSERT_TRUE(l.setCloud(Wide(cloud).c_str()));
  cloudMeshId_ = l.OpenTriMeshFile(Wide(folder / "cloudmesh.qtm").c_str());
  const double origin[3] = {0, 0, 0};
  ASSERT_TRUE(cloudMeshId_ >= 0 && l.SelectTriMeshFile(cloudMeshId_) &&
              l.SetSelection(0, nullptr, 0, 0, origin));
  cloudMeshPoints_ = MeshPoints();
  ASSERT_EQ(cloudMeshPoints_, 32 * 32);
  // The mesh library works on one current mesh. Without this, the entries that prepare nothing
  // would run on the cloud mesh.
  ASSERT_TRUE(l.SelectTriMeshFile(meshId_));
}

// Makes and opens one input file for each of the other three file libraries, and leaves the
// contour file and the surface selected as a whole.
void LongOperations::MakeOthers() {
  Libraries& l = *libraries_;
  ASSERT_TRUE(l.contours.Make(folder / "hills.qctr", {1, 2, 3}, Hills()));
  contourId_ = l.contours.Open(folder / "hills.qctr");
  ASSERT_NE(contourId_, contours::kNoId);
  ASSERT_TRUE(l.contours.select(contourId_) && l.contours.setSelection(0, nullptr, 0, 0));

  WriteTriPolygon();

  bigraster::WriteImage(folder / "photo.tif", bigraster::Pattern(300, 200), kX, kY + 200, 0.5);
  ASSERT_TRUE(l.bigRaster.Make({folder / "photo.tif"}, folder / "photo.qras"));
  ASSERT_NE(l.bigRaster.Open(folder / "photo.qras"), contours::kNoId);
}

// Writes the surface afresh and opens it with everything selected. SetUp uses it once and the
// tri-polygon edits call it again before their runs, so no edit sees the result of the one before.
void LongOperations::WriteTriPolygon() {
  tripolygon::TriPolygon& tp = libraries_->triPolygon;
  // The open file is closed before its path is written again below; on the first call there is
  // none yet.
  if (triPolygonId_ >= 0) tp.CloseTriPolygonsFile(triPolygonId_);
  std::vector<tripolygon::FilePoint> points;
  std::vector<tripolygon::FileTriangle> triangles;
  tripolygon::Grid(
      24, kX, kY, 2.0, [](double x, double y) { return 100 + 0.05 * (x - kX) + 0.02 * (y - kY); }, points,
      triangles);
  tripolygon::WriteQtpl(folder / "surface.qtpl", points, triangles);
  triPolygonId_ = tp.Open(folder / "surface.qtpl");
  ASSERT_GE(triPolygonId_, 0);
  ASSERT_TRUE(tp.SelectTriPolygonsFile(triPolygonId_) && tp.SetSelection(0, nullptr, 0, 0, nullptr));
}

// Leaves the three libraries with empty selections, for tests of calls that have nothing to work
// on. An empty selection is expected to be answered with false.
void LongOperations::SelectNothing() {
  Libraries& l = *libraries_;
  // A square 800 to 900 m short of the data on both axes, stored as four x, y pairs.
  const double far[8] = {kX - 900, kY - 900, kX - 800, kY - 900, kX - 800, kY - 800, kX - 900, kY - 800};
  const double origin[3] = {0, 0, 0};
  EXPECT_FALSE(l.SetSelection(2, far, 4, 0, origin));
  // The cast relies on Point2d being two doubles, x then y, so that the eight numbers read as four
  // corners.
  const auto* corners = reinterpret_cast<const QelContours::Point2d*>(far);
  EXPECT_FALSE(l.contours.setSelection(2, corners, 4, 0));
  // No polygon is needed here: the arguments are those that select the whole surface in
  // WriteTriPolygon, except for the 1 in fourth place.
  EXPECT_FALSE(l.triPolygon.SetSelection(0, nullptr, 0, 1, nullptr));
}

std::int32_t LongOperations::OpenMesh() {
  Libraries& l = *libraries_;
  const std::int32_t id = l.OpenTriMeshFile(Wide(folder / "mesh.qtm").c_str());
  const double origin[3] = {0, 0, 0};
  // An EXPECT is used because GoogleTest's ASSERT macros return without a value and cannot stand
  // in a function that returns one. The id is returned even when the selection failed.
  EXPECT_TRUE(id >= 0 && l.SelectTriMeshFile(id) && l.SetSelection(0, nullptr, 0, 0, origin));
  return id;
}

// Counts the points of the current mesh by exporting them to text and counting the lines. It
// replaces the library's export parameters, so an export that follows must set its own again.
std::int64_t LongOperations::MeshPoints() const {
  // The points as the export reads them out of every block, kept and removed.
  Libraries& l = *libraries_;
  // Placed beside the test folder, not in it, so that the listing never appears in a snapshot.
  const fs::path listed = TempDir() / "mesh-points.txt";
  l.ExportData_ResetParameters();
  for (const wchar_t* column : {L"X", L"Y", L"Z"}) l.ExportData_AddDataType(column, 9);
  l.ExportData_SetOutputFileName(Wide(listed).c_str());
  // The null callback keeps this export out of the report counters. The -1 cannot equal a real
  // count, so a failed export also fails the comparisons made with it.
  if (!l.ExportData(1, 1, nullptr)) return -1;
  std::ifstream in(listed);
  std::int64_t lines = 0;
  // Adds 1 for a line with text and 0 for an empty one. It depends on the export writing one line
  // a point and no heading, as the exact check for 32 * 32 in MakeCloudMesh confirms.
  for (std::string line; std::getline(in, line);) lines += !line.empty();
  return lines;
}

// Does not call the entry's preparation and does not touch the counters; both are left to the
// caller.
bool LongOperations::Run(const LongOperation& operation) { return operation.run(CountingProgress); }

// Reports files that were added, changed or removed, except the entry's own outputs. `before` has
// to be read after the entry's preparation, because a preparation may itself rewrite files, as
// those of the tri-polygon edits do.
void LongOperations::ExpectHarmless(const LongOperation& operation, const FolderBytes& before) const {
  // Read before the entry's own check at the end, which may reopen files in this folder.
  const FolderBytes after = ReadFolder(folder);
  std::set<fs::path> outputs;
  // Entries name their outputs relative to the folder. Joining them to it gives the same form of
  // path that the snapshots use as keys.
  for (const fs::path& output : operation.outputs) outputs.insert(folder / output);
  for (const auto& [path, bytes] : after) {
    if (outputs.count(path)) continue;
    const auto earlier = before.find(path);
    if (earlier == before.end())
      ADD_FAILURE() << "left " << path.filename();
    else if (earlier->second != bytes)
      ADD_FAILURE() << "changed " << path.filename();
  }
  // The loop above goes through the files that exist now, so files that have vanished can be found
  // only from the earlier snapshot.
  for (const auto& [path, bytes] : before)
    if (!outputs.count(path) && !after.count(path)) ADD_FAILURE() << "removed " << path.filename();
  if (operation.check) operation.check();
}

// Builds the entries with the closures they share. The closures capture the fixture and the
// libraries by reference but copies of the folder path, and they read the mesh ids when they run,
// since some checks reopen a mesh under a new id.
std::vector<LongOperation> LongOperations::Table() {
  Libraries& l = *libraries_;
  const fs::path& dir = folder;
  // Returns a temporary string; calling c_str() on it inside a call's argument list is fine
  // because it lives until that call has returned.
  auto path = [dir](const char* name) { return Wide(dir / name); };
  // Static because the closures outlive this function; statics can also be named in a lambda
  // without being captured.
  static const double origin[3] = {0, 0, 0};
  static const double square[8] = {kX + 30,  kY + 30,  kX + 110, kY + 30,
                                   kX + 110, kY + 110, kX + 30,  kY + 110};
  auto selectSquare = [&l] { ASSERT_TRUE(l.SetSelection(2, square, 4, 0, origin)); };
  // A mesh, contour or route file begun and not finished may open, without an end time.
  auto finishedMesh = [this, &l, path](const char* name) {
    return [this, &l, path, name] {
      const std::int32_t id = l.OpenTriMeshFile(path(name).c_str());
      QelTriMesh::TriMeshStatistics statistics{};
      // At this point the flag says no more than that the file opens and carries an end time. The
      // block below turns it into a verdict on the contents.
      bool broken = id >= 0 && l.SelectTriMeshFile(id) && l.GetTriMeshConstants(&statistics) &&
                    statistics.timeStamps[1] != 0;
      if (broken) {
        const double whole[3] = {0, 0, 0};
        // made.qtm comes from the same text and settings as the main mesh, so a different number
        // of points means that some are missing or extra.
        broken =
            !l.SetSelection(0, nullptr, 0, 0, whole) || !l.IsDataCorrect() || MeshPoints() != meshPoints_;
      }
      if (id >= 0) l.CloseTriMeshFile(id);
      // The leftover was made current for the test, so the main mesh has to be selected again for
      // the entries that follow.
      EXPECT_TRUE(l.SelectTriMeshFile(meshId_));
      return broken;
    };
  };
  // Here the end time alone decides, unlike in finishedMesh: the contents are not examined.
  auto finishedContours = [this, &l, dir](const char* name) {
    return [this, &l, dir, name] {
      const std::uint32_t id = l.contours.Open(dir / name);
      if (id == contours::kNoId) return false;
      QelContours::QctrConstants constants{};
      const bool finished =
          l.contours.select(id) && l.contours.constants(&constants) && constants.endTime != 0;
      l.contours.close(static_cast<std::int32_t>(id));
      // Puts the hills file back with its whole selection, which the later contour entries use
      // without preparing it.
      EXPECT_TRUE(l.contours.select(contourId_) && l.contours.setSelection(0, nullptr, 0, 0));
      return finished;
    };
  };
  auto finishedRoutes = [&l, path](const char* name) {
    return [&l, path, name] {
      const std::int32_t id = l.QwfrOpen(path(name).c_str());
      std::uint64_t created = 0, finished = 0;
      // The constants are read by id, so no current file has to be changed and restored, unlike
      // for meshes and contours.
      const bool looksFinished = id >= 0 && l.QwfrGetConstants(id, &created, &finished) && finished != 0;
      if (id >= 0) l.QwfrClose(id);
      return looksFinished;
    };
  };
  // A mesh whose edit failed still opens, passes its diagnostics and holds all its points.
  auto meshIsWhole = [this, &l] {
    // Closing and opening again makes the checks go by what the edit left in the file. The new id
    // is stored in meshId_, and OpenMesh selects the whole mesh again.
    EXPECT_TRUE(l.CloseTriMeshFile(meshId_));
    meshId_ = OpenMesh();
    EXPECT_TRUE(l.IsDataCorrect());
    EXPECT_EQ(MeshPoints(), meshPoints_);
  };
  // The three point exports differ in the file name alone, so its extension is what chooses
  // between text, LAS and block file.
  auto exportPoints = [&l, path](const char* name) {
    return [&l, path, name](Progress progress) {
      l.ExportData_ResetParameters();
      for (const wchar_t* column : {L"X", L"Y", L"Z"}) l.ExportData_AddDataType(column, 9);
      l.ExportData_SetOutputFileName(path(name).c_str());
      return l.ExportData(1, 1, progress);
    };
  };
  // An edit rewrites both files in place, so they are exempt from the byte comparison and the
  // entry's check judges them instead.
  const std::vector<fs::path> mesh{"mesh.qtm", "mesh.qpcz"};
  static const QelTriMesh::ContourFilter filter{};
  static const QelTriMesh::WaterFlowParameters flow{DBL_MAX, 55, {}, {0, 0}};
  static const QelTriMesh::QtrmExportParameters meshExport{4, {200, 200, 200}, {},  {}, 1, 0,
                                                           0, {0, 0},          ~0u, 0};
  // With its removed points: two layers, one walk each.
  static const QelTriMesh::QtrmExportParameters meshAndRemovedExport{5, {200, 200, 200}, {},  {}, 1, 0,
                                                                     0, {0, 0},          ~0u, 0};
  static const QelTriMesh::RouteSimplification none{};
  static const QelTriMesh::Rgb blue{0, 0, 255};
  static const QelContours::Rgb black{0, 0, 0}, red{255, 0, 0};
  static const QelTriPolygon::Rgb green{0, 255, 0};
  static const QelTriPolygon::ExportParameters triangleExport;
  tripolygon::TriPolygon& tp = l.triPolygon;
  auto triPolygonSquare = [&tp] {
    static const QelTriPolygon::Point2d corners[4] = {
        {kX + 10, kY + 10}, {kX + 30, kY + 10}, {kX + 30, kY + 30}, {kX + 10, kY + 30}};
    ASSERT_TRUE(tp.SetSelection(2, corners, 4, 0, nullptr));
  };
  bigraster::BigRaster& raster = l.bigRaster;
  auto* begin = l.Exporter<QelGeometryExporter::Begin>("Begin");
  auto* layer = l.Exporter<QelGeometryExporter::CreateLayerMesh>("CreateLayerMesh");
  auto* coord = l.Exporter<QelGeometryExporter::AddCoord>("AddCoord");
  auto* triangle = l.Exporter<QelGeometryExporter::AddTriangle>("AddTriangle");
  auto* toPdf = l.Exporter<QelGeometryExporter::ExportToPDF3D>("ExportToPDF3D");

  // The mesh made from the host's point cloud, current with all of it selected.
  const std::vector<fs::path> cloudMesh{"cloudmesh.qtm", "cloudmesh.qpcz"};
  auto selectCloudMesh = [this, &l] {
    ASSERT_TRUE(l.SelectTriMeshFile(cloudMeshId_) && l.SetSelection(0, nullptr, 0, 0, origin));
  };
  auto cloudMeshIsWhole = [this, &l, selectCloudMesh] {
    EXPECT_TRUE(l.CloseTriMeshFile(cloudMeshId_));
    // The new id must be stored before selectCloudMesh runs, as it reads cloudMeshId_. Unlike
    // meshIsWhole, this leaves the cloud mesh current.
    cloudMeshId_ = l.OpenTriMeshFile(Wide(folder / "cloudmesh.qtm").c_str());
    selectCloudMesh();
    EXPECT_TRUE(l.IsDataCorrect());
    EXPECT_EQ(MeshPoints(), cloudMeshPoints_);
  };
  // Contours and routes of the current mesh, written to `file`.
  auto meshContours = [&l, path, finishedContours](std::string name, const char* file,
                                                   std::function<void()> prepare) {
    // An empty `prepare` means the current mesh is used as it stands. Calling an empty
    // std::function throws, so whoever runs the entry has to test it first.
    return LongOperation{.name = std::move(name),
                         .prepare = std::move(prepare),
                         .run =
                             [&l, path, file](Progress progress) {
                               return l.CalculateContours(path(file).c_str(), 2, 0, 0, 0, 0, &filter, 2,
                                                          progress);
                             },
                         .outputs = {file},
                         .leftLooksFinished = finishedContours(file)};
  };
  auto waterFlow = [&l, path, finishedRoutes](std::string name, const char* file,
                                              std::function<void()> prepare) {
    return LongOperation{
        .name = std::move(name),
        .prepare = std::move(prepare),
        .run = [&l, path,
                file](Progress progress) { return l.QwfrCalculate(&flow, path(file).c_str(), progress); },
        .outputs = {file},
        .leftLooksFinished = finishedRoutes(file)};
  };
  // An edit of the selected square of the mesh; `undo` first puts the mesh back as the previous run left it.
  const auto meshEdit = [&](std::string name, std::function<bool()> undo, std::function<bool(Progress)> run) {
    return LongOperation{.name = std::move(name),
                         .prepare =
                             [selectSquare, undo = std::move(undo)] {
                               selectSquare();
                               EXPECT_TRUE(undo());
                             },
                         .run = std::move(run),
                         .outputs = mesh,
                         .check = meshIsWhole};
  };
  return {
      // ---- The mesh library.
      {.name = "mesh making",
       .run =
           [&l, path](Progress progress) {
             // The parameters are set again on every run, since they live in the library and
             // another call may have changed them.
             l.MakeTriMeshFile_ResetParameters();
             for (const wchar_t* column : {L"Y", L"X", L"Z"}) l.MakeTriMeshFile_AddDataType(column, 9);
             return l.MakeTriMeshFile(path("plane.txt").c_str(), path("made.qtm").c_str(), DBL_MAX, progress);
           },
       .outputs = {"made.qtm", "made.qpcz"},
       .leftLooksFinished = finishedMesh("made.qtm")},
      meshContours("mesh contours", "lines.qctr", {}),
      waterFlow("water flow", "flow.qwfr", {}),
      {.name = "point export to text", .run = exportPoints("points.txt"), .outputs = {"points.txt"}},
      {.name = "point export to LAS", .run = exportPoints("points.las"), .outputs = {"points.las"}},
      {.name = "point export to a block file",
       .run = exportPoints("points.qpcd"),
       .outputs = {"points.qpcd"}},
      {.name = "point export at listed positions",
       .run =
           [&l, path](Progress progress) {
             l.ExportData_ResetParameters();
             for (const wchar_t* column : {L"X", L"Y", L"Z"}) l.ExportData_AddDataType(column, 9);
             l.ExportData_SetOutputFileName(path("listed.txt").c_str());
             return l.ExportDataFromXyList(path("positions.xy").c_str(), progress);
           },
       .outputs = {"listed.txt"}},
      {.name = "comparing two meshes",
       .run =
           [this, &l, path](Progress progress) {
             // The ids are read through the fixture at run time; a copy taken when the table was
             // built would be stale once meshIsWhole has reopened the mesh.
             return l.Compare(meshId_, cloudMeshId_, path("compared.txt").c_str(), progress);
           },
       .outputs = {"compared.txt"}},
      {.name = "blocks in range",
       .run =
           [&l](Progress progress) {
             // The length passed is one less than the buffer, which keeps an element spare. The
             // text itself is not examined.
             wchar_t text[256];
             return l.CheckBlocksInRange(text, 255, progress);
           }},
      {.name = "mesh heights",
       .run =
           [&l](Progress progress) {
             // Local to the run, so that each one begins with the heights at 0.
             QelTriMesh::Point3d points[3] = {
                 {kX + 10, kY + 10, 0}, {kX + 75, kY + 75, 0}, {kX + 140, kY + 20, 0}};
             return l.PickHeights(points, 3, 0, progress);
           }},
      {.name = "mesh cross section",
       .run =
           [&l](Progress progress) {
             // The diagonal of the plane, about 209 m long, so the section passes over much of the
             // mesh.
             const double line[4] = {kX + 1, kY + 1, kX + 149, kY + 149};
             return l.CalculateCrossSection(1, line, progress);
           }},
      {.name = "mesh to the exporter",
       .run =
           [&l](Progress progress) {
             return l.GeometryExporter_AddQtrmData(L"Ground", &meshAndRemovedExport, 0, 0, progress);
           }},
      {.name = "mesh to the host",
       .run =
           [&l](Progress progress) {
             return l.CallbackQtrmData(IgnoreMesh, nullptr, &meshExport, 0, 0, progress);
           }},
      {.name = "routes to the exporter",
       .run =
           [&l, path](Progress progress) {
             const std::int32_t id = l.QwfrOpen(path("routes.qwfr").c_str());
             return l.GeometryExporter_AddQwfrData(id, L"Flow", nullptr, 0, 2, 0, 0, &none, 2, 0x0415, &blue,
                                                   &blue, 0, 1, progress);
           },
       .outputs = {"routes.qwfr"}},
      {.name = "routes to the host",
       .run =
           [&l, path](Progress progress) {
             const std::int32_t id = l.QwfrOpen(path("routes.qwfr").c_str());
             return l.CallbackQwfrData(nullptr, IgnoreRoutes, nullptr, id, nullptr, 0, 2, 0, 0, &none, 2,
                                       0x0405, &blue, &blue, 1, progress);
           },
       .outputs = {"routes.qwfr"}},
      // The edits, each undone before the next run so that every run does the same work.
      meshEdit(
          "hiding triangles", [&l] { return l.HideOrShowTriangles(0, 1, nullptr); },
          [&l](Progress progress) { return l.HideOrShowTriangles(1, 1, progress); }),
      meshEdit(
          "showing triangles", [&l] { return l.HideOrShowTriangles(1, 1, nullptr); },
          [&l](Progress progress) { return l.HideOrShowTriangles(0, 1, progress); }),
      meshEdit(
          "colouring triangles", [&l] { return l.ColorTriangles(0, 1, nullptr, nullptr); },
          [&l](Progress progress) { return l.ColorTriangles(1, 1, &blue, progress); }),
      meshEdit(
          "convex filter", [&l] { return l.RemoveOrRetrievePoints(1, nullptr); },
          [&l](Progress progress) { return l.FilterConvex(1, 2, 0, progress); }),
      meshEdit(
          "removing points", [&l] { return l.RemoveOrRetrievePoints(1, nullptr); },
          [&l](Progress progress) { return l.RemoveOrRetrievePoints(0, progress); }),
      meshEdit(
          "restoring points", [&l] { return l.RemoveOrRetrievePoints(0, nullptr); },
          [&l](Progress progress) { return l.RemoveOrRetrievePoints(1, progress); }),

      // The developer's image of the selected points, written to the data folder.
      {.name = "point check image",
       .prepare = selectSquare,
       .run = [&l](Progress progress) { return l.TestFunction(2, 0, progress); }},

      // Carrying the host's filter over: kind 3 taken out of the mesh made from the host's point cloud.
      {.name = "carrying the point-cloud filter",
       .prepare =
           [&l, selectCloudMesh] {
             // Both are static because the library is handed their addresses here and the run
             // comes after this closure has returned. The second mask clears bit 3 of 0xFFFF,
             // giving 0xFFF7, which leaves the other kinds active.
             static const QelPointCloud::ActivePointQualifier everyActive{1, 1, 1, 0xFFFF};
             static const QelPointCloud::ActivePointQualifier noKindThree{
                 1, 1, 1, static_cast<std::uint16_t>(0xFFFF & ~(1u << 3))};
             selectCloudMesh();
             l.setChecker(&everyActive);
             // Applying the filter that admits everything first brings back the points taken out
             // by an earlier run, so the run itself has the same work each time.
             EXPECT_TRUE(l.ApplyFromQpcd(nullptr));
             l.setChecker(&noKindThree);
           },
       .run = [&l](Progress progress) { return l.ApplyFromQpcd(progress); },
       .outputs = cloudMesh,
       .check = cloudMeshIsWhole},

      // ---- Walks whose blocks report on their own, over that mesh of four blocks.
      waterFlow("water flow over several blocks", "blocks.qwfr", selectCloudMesh),
      meshContours("mesh contours over several blocks", "blocks.qctr", selectCloudMesh),
      {.name = "removing points over several blocks",
       .prepare =
           [&l, selectCloudMesh] {
             // Covers 4 to 12 m of a grid about 16 m wide, so it lies across the middle and
             // reaches into several blocks.
             static const double across[8] = {500004, 4000004, 500012, 4000004,
                                              500012, 4000012, 500004, 4000012};
             selectCloudMesh();
             // Done while the whole mesh is still selected, so that points removed anywhere come
             // back. The selection is narrowed to the square only afterwards.
             EXPECT_TRUE(l.RemoveOrRetrievePoints(1, nullptr));
             ASSERT_TRUE(l.SetSelection(2, across, 4, 0, origin));
           },
       .run = [&l](Progress progress) { return l.RemoveOrRetrievePoints(0, progress); },
       .outputs = cloudMesh,
       .check = cloudMeshIsWhole},

      // ---- The contour library.
      {.name = "contour file making",
       .run =
           [&l, dir](Progress progress) {
             const double levels[3] = {1, 2, 3};
             // The start is a call of its own, whose bar ends at 1 before the finish begins its own: the
             // finish is the long operation.
             if (!l.contours.initialize(Wide(dir / "made.qctr").c_str(), levels, 3, nullptr, nullptr))
               return false;
             for (const contours::Route& route : Hills())
               if (!l.contours.addRoute(route.points.data(), static_cast<std::int32_t>(route.points.size()),
                                        route.level, route.closed))
                 return false;
             return l.contours.finalize(progress);
           },
       // The maker keeps its routes in their temporary file until the next file is begun.
       .outputs = {"made.qctr", "made_temp.tmp"},
       .leftLooksFinished = finishedContours("made.qctr")},
      {.name = "crossed points",
       .run =
           [&l](Progress progress) {
             // Runs through the centres of both hills, so that it meets their nested squares.
             const double segment[4] = {kX, kY + 40, kX + 120, kY + 40};
             std::uint64_t points = 0;
             std::uint32_t count = 0;
             return l.contours.crossedPoints(segment, &points, &count, progress);
           }},
      {.name = "contour pieces",
       .run =
           [&l](Progress progress) {
             // These are level indices as Hills() assigns them, not heights in metres.
             const std::int32_t levels[3] = {0, 1, 2};
             return l.contours.getContours(levels, 3, 2, IgnorePieces, progress);
           }},
      {.name = "contours to the exporter",
       .run =
           [&l](Progress progress) {
             return l.contours.exporterData(L"Contours", &black, &red, 1, 2, 2, 0, 1, progress);
           }},
      {.name = "contours to the host",
       .run =
           [&l](Progress progress) {
             return l.contours.callbackData(IgnoreContours, &black, &red, 1, 2, 2, 0, 1, progress);
           }},

      // ---- The tri-polygon library. Its edits rewrite the file in place; a cancel changes nothing. A file
      // whose
      // rewrite failed fails every later one until it is opened again, so each edit starts on a fresh file.
      {.name = "tri-polygon heights",
       .run =
           [&tp](Progress progress) {
             QelTriPolygon::Point3d points[2] = {{kX + 5, kY + 5, 0}, {kX + 40, kY + 30, 0}};
             return tp.PickHeights(points, 2, 0, progress);
           }},
      {.name = "tri-polygon cross section",
       .run =
           [&tp](Progress progress) {
             const double line[4] = {kX + 1, kY + 1, kX + 47, kY + 40};
             return tp.CalculateCrossSection(1, line, 0, progress);
           }},
      {.name = "tri-polygon contours",
       .run =
           [&tp, path](Progress progress) {
             return tp.CalculateContours(path("surface.qctr").c_str(), 1, 0, 0, 0, 0, nullptr, 2, progress);
           },
       .outputs = {"surface.qctr"},
       .leftLooksFinished = finishedContours("surface.qctr")},
      {.name = "tri-polygon to the exporter",
       .run =
           [&tp](Progress progress) {
             return tp.GeometryExporter_AddQtplData(L"Surface", &triangleExport, 0, 0, progress);
           }},
      {.name = "tri-polygon to the host",
       .run =
           [&tp](Progress progress) {
             return tp.CallbackQtplData(IgnoreTriangles, nullptr, &triangleExport, 0, 0, progress);
           }},
      {.name = "tri-polygon colouring",
       .prepare =
           [this, triPolygonSquare] {
             // Opening the fresh file selects all of it, so the square has to be chosen
             // afterwards. The entry lists no outputs, which means that a stopped run that altered
             // surface.qtpl is reported as a change.
             WriteTriPolygon();
             triPolygonSquare();
           },
       .run = [&tp](Progress progress) { return tp.ColorTriangles(1, 1, &green, progress); }},
      {.name = "tri-polygon hiding",
       .prepare =
           [this, triPolygonSquare] {
             WriteTriPolygon();
             triPolygonSquare();
           },
       .run = [&tp](Progress progress) { return tp.HideOrShowTriangles(1, 1, progress); }},
      {.name = "tri-polygon removing hidden triangles",
       .prepare =
           [this, &tp, triPolygonSquare] {
             WriteTriPolygon();
             triPolygonSquare();
             // Gives the run hidden triangles to remove. The null callback keeps this step out of
             // the report count.
             EXPECT_TRUE(tp.HideOrShowTriangles(1, 1, nullptr));
           },
       .run = [&tp](Progress progress) { return tp.RemoveHiddenTriangles(progress); }},

      // ---- The big-raster library.
      {.name = "big-raster making",
       .run =
           [&raster, dir](Progress progress) {
             return raster.Make({dir / "photo.tif"}, dir / "made.qras", 0, nullptr, 0, progress);
           },
       .outputs = {"made.qras"},
       .leftLooksFinished =
           [&raster, dir] {
             // A file begun and not finished opens, with an end time of 0.
             const std::uint32_t id = raster.Open(dir / "made.qras");
             if (id == contours::kNoId) return false;
             // The constants belong to the selected raster, so the leftover has to be selected to
             // read them. The earlier choice is put back because the TIFF export works on the
             // current raster.
             const std::uint32_t current = raster.selected();
             raster.select(id);
             const bool finished = raster.Constants().endTime != 0;
             raster.select(current);
             raster.close(static_cast<std::int32_t>(id));
             return finished;
           }},
      {.name = "big-raster TIFF export",
       .run =
           [&raster, path](Progress progress) {
             // Writes a world file beside the image, so both are listed as outputs. A leftover
             // counts as finished when the image can be read with a width above 0.
             return raster.exportToTiff(path("export.tif").c_str(), 0, false, nullptr, progress);
           },
       .outputs = {"export.tif", "export.tfw"},
       .leftLooksFinished = [dir] { return bigraster::ReadRgbTiff(dir / "export.tif").width > 0; }},

      // ---- The geometry exporter: its answer to the callback stops nothing, and a document is replaced only
      // by a complete one.
      {.name = "3D document",
       .run =
           [=](Progress progress) {
             // The steps depend on their order: a document, a layer in it, the points, and then
             // triangles that refer to the points by the order in which they were added.
             begin();
             layer(L"Plate", QelGeometryExporter::SquareMeshNormalMode::FaceNormals,
                   QelGeometryExporter::MeshColoringMode::SingleColor, {90, 120, 200});
             // The bits of k give the corner: 0 is (0, 0), 1 is (10, 0), 2 is (0, 10) and 3 is
             // (10, 10), at heights 0, 5, 10 and 15. The two triangles share the diagonal from 0
             // to 3 and both turn counterclockwise seen from above.
             for (int k = 0; k < 4; ++k) coord({kX + (k & 1) * 10.0, kY + (k >> 1) * 10.0, 5.0 * k});
             triangle(0, 1, 3);
             triangle(0, 3, 2);
             const QelGeometryExporter::Pdf3dExportParameters parameters;
             // Among these calls it is the only one that takes the callback, so the reports
             // counted are those of writing the document.
             return toPdf(path("document.pdf").c_str(), &parameters, progress);
           },
       .outputs = {"document.pdf"},
       // The page takes its name only when it is whole.
       .leftLooksFinished = [dir] { return std::filesystem::exists(dir / "document.pdf"); },
       .cancels = false},
  };
}

}  // namespace qel::test
