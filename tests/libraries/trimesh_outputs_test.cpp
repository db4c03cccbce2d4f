// Where the mesh library and the geometry exporter write: never onto an open mesh or its overview file, by
// whatever name they are reached, never onto a user's file that a refused call would empty, and never a file
// that a later open takes for a sound one when the writing failed part-way.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <qel/QelGeometryExporter.h>
#include <qel/QelTriMesh.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::Wide;

/// The mesh library with the exports that write, and the geometry exporter beside it.
struct Host : qel::test::MeshWriterExports {
  // Members are initialized in declaration order, so this library is loaded before the exporter
  // pointers below look their names up in it. The mesh exports use `library` of the base, which is
  // loaded earlier still.
  qel::test::LoadedLibrary exporter{"libQelGeometryExporter.so"};
  QEL_MESH_EXPORT(QwfrClose);
  QEL_MESH_EXPORT(Compare);
  QEL_MESH_EXPORT(ExportData_SetLasProperties);
  QEL_MESH_EXPORT(ExportDataFromXyList);
  QelGeometryExporter::Begin* Begin = exporter.Get<QelGeometryExporter::Begin>("Begin");
  QelGeometryExporter::CreateLayerMesh* CreateLayerMesh =
      exporter.Get<QelGeometryExporter::CreateLayerMesh>("CreateLayerMesh");
  QelGeometryExporter::AddCoord* AddCoord = exporter.Get<QelGeometryExporter::AddCoord>("AddCoord");
  QelGeometryExporter::AddTriangle* AddTriangle =
      exporter.Get<QelGeometryExporter::AddTriangle>("AddTriangle");
  QelGeometryExporter::ExportToPDF3D* ExportToPDF3D =
      exporter.Get<QelGeometryExporter::ExportToPDF3D>("ExportToPDF3D");

  // Holds what the last OpenAndSelect got from the open, also when that was a failure. ExpectKept
  // selects the mesh again through it.
  std::int32_t id = -1;

  /// Opens and selects `mesh` with every block selected; false when it does not open.
  bool OpenAndSelect(const fs::path& mesh) {
    const double origin[3] = {0, 0, 0};
    id = OpenTriMeshFile(Wide(mesh).c_str());
    // The chain stops at the first failure, so a mesh that did not open is never selected.
    return id >= 0 && SelectTriMeshFile(id) && SetSelection(0, nullptr, 0, 0, origin);
  }
  // Builds a scene of one layer and one triangle before it exports, so that a false answer is not
  // owed to an empty scene. The three corners are referred to by the order in which they were
  // added.
  bool Pdf(const fs::path& output) {
    Begin();
    CreateLayerMesh(L"M", QelGeometryExporter::SquareMeshNormalMode{},
                    QelGeometryExporter::MeshColoringMode{}, {1, 2, 3});
    AddCoord({0, 0, 0});
    AddCoord({1, 0, 0});
    AddCoord({0, 1, 1});
    AddTriangle(0, 1, 2);
    QelGeometryExporter::Pdf3dExportParameters parameters{};
    parameters.pageSize = 2;
    return ExportToPDF3D(Wide(output).c_str(), &parameters, nullptr);
  }
  // The column list and the output name are settings that the library keeps between calls, so the
  // list is cleared before each use. With `columns` false it stays empty, which is the case that
  // the row without columns needs.
  bool ExportPoints(const fs::path& output, bool columns) {
    ExportData_ClearDataTypes();
    if (columns)
      for (const wchar_t* column : {L"X", L"Y", L"Z"}) ExportData_AddDataType(column, 9);
    ExportData_SetOutputFileName(Wide(output).c_str());
    return ExportData(1, 0, nullptr);
  }
};

/// A progress callback that cancels from call `cancelAt` on.
int progressCalls = 0;
// The count and the limit are globals because CancelLate is handed no pointer of the caller's. A
// test sets both before it passes the callback on, or the count of the run before goes on.
int cancelAt = 0;
// Returns 1 to go on and 0 to cancel. With `cancelAt` 3, calls 1 and 2 return 1, and call 3 and
// those after it return 0. With INT_MAX it only counts.
std::uint32_t CancelLate(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return ++progressCalls < cancelAt ? 1 : 0;
}

/// A file-size limit for this process while it lives: a write beyond it fails as a full disk does.
class FileSizeLimit {
 public:
  // Lowers the soft limit alone. The hard limit stays as it was, since a process without
  // privileges could not raise it again in the destructor.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
    // error that the library can handle, so this comes before the limit is set.
    handler_ = signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Undoes the constructor in reverse order: the limit is lifted before the old handler returns,
  // so no write meets the limit with the default action in force.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, handler_);
  }
  // A copy would restore the old limit and handler a second time, at the end of its own life.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t handler_;
};

using MeshOutputs = qel::test::MadeMeshSuite;

// A fatal assertion inside `run` leaves only that function, so the rows after it still run.
struct Row {
  const char* name;
  /// Runs the case on "a.qtm", a copy of the made mesh in `dir` that the host has opened and selected.
  std::function<void(Host&, const fs::path& dir, const fs::path& mesh)> run;
};

/// The refused calls of the table leave the open mesh and its overview as they were, still open.
void ExpectKept(Host& host, const fs::path& mesh, const qel::test::MeshFileBytes& before) {
  EXPECT_TRUE(qel::test::MeshFileBytes(mesh) == before) << "the mesh or its overview file was written";
  // Selecting by the old id shows that the library still holds the mesh, which equal bytes on disk
  // alone would not tell.
  EXPECT_TRUE(host.SelectTriMeshFile(host.id) && host.IsDataCorrect()) << "the open mesh no longer serves";
  // Opens the file anew by its path, as a later host would. The extra id is closed again.
  const std::int32_t again = host.OpenTriMeshFile(Wide(mesh).c_str());
  EXPECT_GE(again, 0) << "the mesh no longer opens";
  host.CloseTriMeshFile(again);
}

TEST_F(MeshOutputs, WritersKeepOpenMeshesAndUsersFiles) {
  // Stops here on an empty path, on which the copy for each row would throw.
  ASSERT_FALSE(Made().empty());
  // Turns a call that must answer false into the `run` of a row: it reads the bytes, makes the
  // call, then lets ExpectKept compare. The inner function captures `call` by value, because the
  // parameter is gone when the row runs.
  const auto refused = [](const std::function<bool(Host&, const fs::path&, const fs::path&)>& call) {
    return [call](Host& h, const fs::path& dir, const fs::path& mesh) {
      const qel::test::MeshFileBytes before(mesh);
      EXPECT_FALSE(call(h, dir, mesh));
      ExpectKept(h, mesh, before);
    };
  };
  // Works on a copy of the path, as replace_extension changes the path it is called on: "a.qtm"
  // gives "a.qpcz" and `mesh` stays.
  const auto overview = [](const fs::path& mesh) { return fs::path(mesh).replace_extension(".qpcz"); };
  // Creating a link throws when the name exists. This relies on the loop below, which empties the
  // folder of each row first.
  const auto symlinked = [](const fs::path& dir, const fs::path& to) {
    fs::create_symlink(to, dir / "link.qtm");
    return dir / "link.qtm";
  };
  // A hard link is a second name of the same file, and resolving the path does not lead back to
  // the first name. Only the identity of the file shows that the two are one.
  const auto hardLinked = [](const fs::path& dir, const fs::path& to) {
    fs::create_hard_link(to, dir / "hard.qtm");
    return dir / "hard.qtm";
  };
  // Some rows capture the helpers above by reference. That holds because helpers and rows live
  // until the end of this test, and the rows run within it.
  const std::vector<Row> rows = {
      {"contours onto the open mesh", refused([](Host& h, auto&, auto& mesh) { return h.Contours(mesh); })},
      {"contours onto its overview",
       refused([&](Host& h, auto&, auto& mesh) { return h.Contours(overview(mesh)); })},
      {"contours onto sub/../a.qtm", refused([](Host& h, auto& dir, auto&) {
         // The folder must exist, or the system could not resolve the path that goes through it
         // and back.
         fs::create_directories(dir / "sub");
         return h.Contours(dir / "sub" / ".." / "a.qtm");
       })},
      {"contours through a symbolic link",
       refused([&](Host& h, auto& dir, auto& mesh) { return h.Contours(symlinked(dir, mesh)); })},
      {"contours through a hard link",
       refused([&](Host& h, auto& dir, auto& mesh) { return h.Contours(hardLinked(dir, mesh)); })},
      {"routes onto the open mesh", refused([](Host& h, auto&, auto& mesh) { return h.Routes(mesh); })},
      {"routes onto its overview",
       refused([&](Host& h, auto&, auto& mesh) { return h.Routes(overview(mesh)); })},
      {"comparison report onto the open mesh", refused([](Host& h, auto&, auto& mesh) {
         return h.Compare(h.id, h.id, Wide(mesh).c_str(), nullptr);
       })},
      {"comparison report onto its overview", refused([&](Host& h, auto&, auto& mesh) {
         return h.Compare(h.id, h.id, Wide(overview(mesh)).c_str(), nullptr);
       })},
      {"3D PDF onto the open mesh", refused([](Host& h, auto&, auto& mesh) { return h.Pdf(mesh); })},
      {"3D PDF onto its overview",
       refused([&](Host& h, auto&, auto& mesh) { return h.Pdf(overview(mesh)); })},
      {"contours onto an open route file",
       [](Host& h, const fs::path& dir, const fs::path&) {
         ASSERT_TRUE(h.Routes(dir / "r.qwfr"));
         const std::int32_t routes = h.QwfrOpen(Wide(dir / "r.qwfr").c_str());
         ASSERT_GE(routes, 0);
         // Read after the route file was opened, so a difference can only come from the contour
         // call.
         const std::string before = qel::test::ReadFile(dir / "r.qwfr");
         EXPECT_FALSE(h.Contours(dir / "r.qwfr"));
         EXPECT_EQ(qel::test::ReadFile(dir / "r.qwfr"), before);
       }},
      {"a make onto an open route file",
       [](Host& h, const fs::path& dir, const fs::path&) {
         ASSERT_TRUE(h.Routes(dir / "r.qwfr"));
         // The id is not kept, since this row checks only the bytes. What matters is that the file
         // stays open during the make.
         ASSERT_GE(h.QwfrOpen(Wide(dir / "r.qwfr").c_str()), 0);
         const std::string before = qel::test::ReadFile(dir / "r.qwfr");
         EXPECT_FALSE(h.Make(Points(), dir / "r.qwfr"));
         EXPECT_EQ(qel::test::ReadFile(dir / "r.qwfr"), before);
       }},
      {"routes through a symbolic link to an open route file",
       [](Host& h, const fs::path& dir, const fs::path&) {
         ASSERT_TRUE(h.Routes(dir / "r.qwfr"));
         const std::int32_t old = h.QwfrOpen(Wide(dir / "r.qwfr").c_str());
         ASSERT_GE(old, 0);
         fs::create_symlink(dir / "r.qwfr", dir / "link.qwfr");
         // Routes onto an open route file are expected to succeed, unlike the contours and the
         // make of the two rows above.
         EXPECT_TRUE(h.Routes(dir / "link.qwfr"));
         // The file behind the link is replaced and the link itself stays a link.
         EXPECT_TRUE(fs::is_symlink(dir / "link.qwfr"));
         const std::int32_t opened = h.QwfrOpen(Wide(dir / "r.qwfr").c_str());
         EXPECT_GE(opened, 0);
         // The old id stood for the old contents. Getting the same id again would mean that the
         // library still serves those.
         EXPECT_NE(opened, old) << "the replaced route file is still open under its id";
       }},
      {"points onto the overview file of another open mesh",
       [&](Host& h, const fs::path& dir, const fs::path&) {
         // This mesh is opened but not selected, so the exported points come from "a.qtm". The
         // refusal thus has to cover each open mesh and not just the current one.
         const fs::path other = fs::path(qel::test::CopyMesh(Made(), dir / "other"));
         ASSERT_GE(h.OpenTriMeshFile(Wide(other).c_str()), 0);
         const qel::test::MeshFileBytes before(other);
         EXPECT_FALSE(h.ExportPoints(overview(other), true));
         EXPECT_TRUE(qel::test::MeshFileBytes(other) == before);
       }},
      {"points from a list onto the list",
       [](Host& h, const fs::path& dir, const fs::path&) {
         const double positions[2] = {0.5, 0.5};
         // The stream is a temporary, closed at the end of the statement, so the 16 bytes of the
         // one position are in the file before it is read back.
         std::ofstream(dir / "list.bin", std::ios::binary)
             .write(reinterpret_cast<const char*>(positions), sizeof positions);
         const std::string before = qel::test::ReadFile(dir / "list.bin");
         h.ExportData_ClearDataTypes();
         h.ExportData_SetOutputFileName(Wide(dir / "list.bin").c_str());
         EXPECT_FALSE(h.ExportDataFromXyList(Wide(dir / "list.bin").c_str(), nullptr));
         EXPECT_EQ(qel::test::ReadFile(dir / "list.bin"), before);
       }},
      {"text points without columns onto a user's file",
       [](Host& h, const fs::path& dir, const fs::path&) {
         std::ofstream(dir / "user.txt") << "the user's notes\n";
         EXPECT_FALSE(h.ExportPoints(dir / "user.txt", false));
         EXPECT_EQ(qel::test::ReadFile(dir / "user.txt"), "the user's notes\n");
       }},
      {"LAS points of a version not written onto a user's file",
       [](Host& h, const fs::path& dir, const fs::path&) {
         std::ofstream(dir / "user.las") << "the user's points\n";
         QelTriMesh::LasProperties las{};
         las.versionMinor = 5;
         h.ExportData_SetLasProperties(&las);
         EXPECT_FALSE(h.ExportPoints(dir / "user.las", true));
         // Replaces the refused setting with minor version 4 before the row ends.
         las.versionMinor = 4;
         h.ExportData_SetLasProperties(&las);
         EXPECT_EQ(qel::test::ReadFile(dir / "user.las"), "the user's points\n");
       }},
      {"a make over a mesh whose overview file cannot be written",
       [&](Host& h, const fs::path& dir, const fs::path&) {
         // A folder in the overview's place stops any process; file permissions stop all but root's.
         const fs::path other = fs::path(qel::test::CopyMesh(Made(), dir / "other"));
         // The file has to go first, as no folder can be created under a name that a file holds.
         fs::remove(overview(other));
         fs::create_directories(overview(other));
         // Only the mesh is compared here, because a folder now stands where MeshFileBytes would
         // read the overview.
         const std::string before = qel::test::ReadFile(other);
         EXPECT_FALSE(h.Make(Points(), other));
         EXPECT_EQ(qel::test::ReadFile(other), before);
         // Root may write in spite of the permissions, so the second half would prove nothing. The
         // return leaves this row only.
         if (geteuid() == 0) return;
         const fs::path locked = fs::path(qel::test::CopyMesh(Made(), dir / "locked"));
         // Leaves reading to the owner, so that the bytes can still be compared below while
         // writing is denied.
         fs::permissions(overview(locked), fs::perms::owner_read);
         const qel::test::MeshFileBytes kept(locked);
         EXPECT_FALSE(h.Make(Points(), locked));
         EXPECT_TRUE(qel::test::MeshFileBytes(locked) == kept);
       }},
      {"a make to a name too long for its folder",
       [](Host& h, const fs::path& dir, const fs::path&) {
         progressCalls = 0;
         // The callback never cancels here, so a false answer cannot come from it.
         cancelAt = INT_MAX;
         // The name has 304 characters, while the usual Linux file systems allow 255 bytes.
         EXPECT_FALSE(h.Make(Points(), dir / (std::string(300, 'n') + ".qtm"), CancelLate));
         EXPECT_EQ(progressCalls, 0) << "the inputs were read before the name was found too long";
       }},
      {"a make over the open mesh that runs out of disk",
       [](Host& h, const fs::path&, const fs::path& mesh) {
         const qel::test::MeshFileBytes before(mesh);
         {
           // Half the size of the mesh lets a make begin its output and fail on the way. The inner
           // block ends the limit before the checks below.
           const FileSizeLimit limit(before.mesh.size() / 2);
           EXPECT_FALSE(h.Make(Points(), mesh));
         }
         ExpectKept(h, mesh, before);
         // Looks for partial output under another name: only the mesh and its overview may be in
         // the folder.
         for (const auto& entry : fs::directory_iterator(mesh.parent_path()))
           EXPECT_TRUE(entry.path() == mesh || entry.path() == fs::path(mesh).replace_extension(".qpcz"))
               << entry.path() << " is left behind";
       }},
      {"an open of a mesh whose making did not finish",
       [](Host& h, const fs::path& dir, const fs::path& mesh) {
         // What a make that failed after its headers left: the creation time without the end time.
         const fs::path half = fs::path(qel::test::CopyMesh(mesh, dir / "half"));
         std::string bytes = qel::test::ReadFile(half);
         // Clears bytes 1016 to 1023, so the file must be at least 1024 bytes long. The rest stays
         // as in a finished mesh, so the refusal hangs on this field alone.
         std::memset(bytes.data() + 1016, 0, 8);
         std::ofstream(half, std::ios::binary | std::ios::trunc) << bytes;
         EXPECT_EQ(h.OpenTriMeshFile(Wide(half).c_str()), -1);
       }},
      {"a make through a symbolic link to the open mesh",
       [&](Host& h, const fs::path& dir, const fs::path& mesh) {
         // A make may replace the open mesh, also through a link, where the contours above are
         // refused.
         EXPECT_TRUE(h.Make(Points(), symlinked(dir, mesh)));
         EXPECT_TRUE(fs::is_symlink(dir / "link.qtm"));
         EXPECT_FALSE(fs::exists(dir / "link.qpcz")) << "an overview beside the link";
         // The id from before the make must still select a mesh with correct data, though the file
         // under it was replaced.
         EXPECT_TRUE(h.SelectTriMeshFile(h.id) && h.IsDataCorrect()) << "the open id was lost";
       }},
      {"a make through a hard link to the open mesh",
       [&](Host& h, const fs::path& dir, const fs::path& mesh) {
         EXPECT_TRUE(h.Make(Points(), hardLinked(dir, mesh)));
         EXPECT_FALSE(fs::exists(dir / "hard.qpcz")) << "an overview beside the link";
         EXPECT_TRUE(h.SelectTriMeshFile(h.id) && h.IsDataCorrect()) << "the open id was lost";
         const std::int32_t again = h.OpenTriMeshFile(Wide(mesh).c_str());
         EXPECT_GE(again, 0);
         h.CloseTriMeshFile(again);
       }},
      {"a route file whose making was cancelled",
       [](Host& h, const fs::path& dir, const fs::path&) {
         // A cancel at every report: the late ones come after the file was finished.
         progressCalls = 0;
         // The first run cancels nothing and counts the reports, which gives the loop its bound.
         cancelAt = INT_MAX;
         ASSERT_TRUE(h.Routes(dir / "count.qwfr", CancelLate));
         const int calls = progressCalls;
         int failed = 0;
         // The loop variable is the global that CancelLate reads. With 5 reports, the runs are
         // cancelled at report 1, then 2, and so on up to 5.
         for (cancelAt = 1; cancelAt <= calls; ++cancelAt) {
           progressCalls = 0;
           // A run that succeeds in spite of its cancel is accepted, and the next run writes over
           // its file.
           if (h.Routes(dir / "r.qwfr", CancelLate)) continue;
           ++failed;
           const std::int32_t opened = h.QwfrOpen(Wide(dir / "r.qwfr").c_str());
           EXPECT_EQ(opened, -1) << "cancelled at report " << cancelAt;
           if (opened >= 0) h.QwfrClose(opened);
           // Removes what the failed run left, so the next run does not find an older file in its
           // place.
           fs::remove(dir / "r.qwfr");
         }
         // Were each cancel ignored, the loop would have checked nothing. At least one run has to
         // fail.
         EXPECT_GT(failed, 0);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A row name with slashes, such as the one with "sub/../a.qtm", gives a path of several parts,
    // which create_directories makes one by one.
    const fs::path dir = qel::test::TestFolder() / row.name;
    // Links and files that an earlier run left would make the creation of links in the rows throw.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path mesh = dir / "a.qtm";
    // Each row works on its own copy, because the made mesh serves the whole suite and some rows
    // write over theirs.
    fs::copy_file(Made(), mesh);
    fs::copy_file(fs::path(Made()).replace_extension(".qpcz"), dir / "a.qpcz");
    // Lives for one row, so files opened and settings made through it are not handed on to the
    // Host of the next row.
    Host host;
    ASSERT_TRUE(host.OpenAndSelect(mesh));
    row.run(host, dir, mesh);
  }
}

}  // namespace
