// Every writer and the links, names and pairs around its output, as a host that lives with its users' files
// sees them: a symbolic link at a writer's free name is a name that is taken, a link at the output stays a
// link and the file that it names is written, an open file is known by what it holds whatever became of its
// name, a mesh make keeps the old mesh and overview together, and a trim keeps what the file was.

#include <sys/stat.h>
#include <unistd.h>

#include <qel/QelGeometryExporter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/contours_support.h"
#include "libraries/failurelines.h"
#include "libraries/rowchecks.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/tripolygon_support.h"
#include "libraries/writers_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::ReadFile;
using qel::test::Wide;

using qel::test::AsNobody;
using qel::test::kNobody;
using qel::test::Names;
using qel::test::Reasons;
using Checks = qel::test::RowChecks;

constexpr uid_t kDaemon = 1;  ///< Another user than nobody, who owns the old mesh of a shared folder.

/// Whether something is at `path` itself, a link that names nothing included.
bool Taken(const fs::path& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

/// The progress reports that the last call sent.
int reports = 0;
std::uint32_t CountReports(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  ++reports;
  return 1;
}

struct Hosts : qel::test::MeshWriterExports {
  qel::test::LoadedLibrary exporter{"libQelGeometryExporter.so"};
  bigraster::BigRaster raster;
  contours::Contours contours;
  tripolygon::TriPolygon triPolygon;
  std::int32_t meshId = -1;

  bool Loaded() const {
    return library.Loaded() && exporter.Loaded() && raster.Loaded() && contours.Loaded() &&
           triPolygon.Loaded();
  }
  /// A 3D PDF of one triangle at `output`.
  bool Pdf(const fs::path& output, QelGeometryExporter::ProgressCallback progress = nullptr) const {
    return qel::test::OneTrianglePdf(exporter, Wide(output).c_str(), progress);
  }
  bool OpenMesh(const fs::path& mesh) {
    const double origin[3] = {0, 0, 0};
    meshId = OpenTriMeshFile(Wide(mesh).c_str());
    return meshId >= 0 && SelectTriMeshFile(meshId) && SetSelection(0, nullptr, 0, 0, origin);
  }
  void CloseMesh() {
    if (meshId >= 0) CloseTriMeshFile(meshId);
    meshId = -1;
  }
  /// A pyramid of one image at `output`, the image made beside it in `dir`.
  bool Pyramid(const fs::path& dir, const fs::path& output) const {
    if (!fs::exists(dir / "image.tif"))
      bigraster::WriteImage(dir / "image.tif", bigraster::Pattern(300, 300), 0, 300, 1.0);
    return raster.Make({dir / "image.tif"}, output);
  }
  bool Tiff(const fs::path& dir, const fs::path& output) const {
    if (!Pyramid(dir, dir / "source.qras")) return false;
    const std::uint32_t id = raster.Open(dir / "source.qras");
    const bool exported = raster.select(id) && raster.Export(output, 0);
    raster.close(static_cast<std::int32_t>(id));
    return exported;
  }
  bool ContourFile(const fs::path& output) const {
    const std::vector<contours::Route> routes = {{contours::DenseSquare(0, 0, 20), 0, true}};
    return contours.Make(output, {1}, routes);
  }
  bool OnMesh(const fs::path& mesh, const std::function<bool()>& write) {
    const bool opened = OpenMesh(mesh);
    const bool written = opened && write();
    CloseMesh();
    return written;
  }
  /// The 5 m contour of a cone in a tri-polygon file beside the output, into `output`.
  bool TriPolygonContours(const fs::path& dir, const fs::path& output) const {
    std::vector<qel::test::FilePoint> points;
    std::vector<qel::test::FileTriangle> triangles;
    tripolygon::Grid(
        16, 500000, 4000000, 1, [](double x, double y) { return 10 - std::hypot(x - 500008, y - 4000008); },
        points, triangles);
    const std::int32_t id = triPolygon.Open(tripolygon::WriteQtpl(dir / "cone.qtpl", points, triangles));
    const bool written =
        triPolygon.SelectTriPolygonsFile(id) &&
        triPolygon.CalculateContours(Wide(output).c_str(), 3, 1, 5.0, 0, 0, nullptr, 0, nullptr);
    triPolygon.CloseTriPolygonsFile(id);
    return written;
  }
  bool Points(const fs::path& output) {
    ExportData_ClearDataTypes();
    for (const wchar_t* column : {L"X", L"Y", L"Z"}) ExportData_AddDataType(column, 9);
    ExportData_SetOutputFileName(Wide(output).c_str());
    return ExportData(1, 0, nullptr);
  }
};

/// One writer: the extension of its output, whether it writes beside the output and renames (else in place),
/// what its file begins with (empty: any bytes), and the call that writes `output`.
struct Writer {
  std::string name;
  std::string extension;
  bool replacing = true;
  std::string head;
  std::function<bool(Hosts& h, const fs::path& dir, const fs::path& mesh, const fs::path& output)> write;
};

std::vector<Writer> Writers(const fs::path& points) {
  using namespace std::string_literals;
  return {
      {"a pyramid", ".qras", true, "QBR",
       [](Hosts& h, const fs::path& dir, const fs::path&, const fs::path& out) {
         return h.Pyramid(dir, out);
       }},
      {"a contour file", ".qctr", true, "qctr\0"s,
       [](Hosts& h, const fs::path&, const fs::path&, const fs::path& out) { return h.ContourFile(out); }},
      {"a mesh's contour file", ".qctr", true, "qctr\0"s,
       [](Hosts& h, const fs::path&, const fs::path& mesh, const fs::path& out) {
         return h.OnMesh(mesh, [&] { return h.Contours(out); });
       }},
      {"a tri-polygon file's contour file", ".qctr", true, "qctr\0"s,
       [](Hosts& h, const fs::path& dir, const fs::path&, const fs::path& out) {
         return h.TriPolygonContours(dir, out);
       }},
      {"a route file", ".qwfr", true, "qwfr\0"s,
       [](Hosts& h, const fs::path&, const fs::path& mesh, const fs::path& out) {
         return h.OnMesh(mesh, [&] { return h.Routes(out); });
       }},
      {"a TIFF export", ".tif", true, "II*",
       [](Hosts& h, const fs::path& dir, const fs::path&, const fs::path& out) { return h.Tiff(dir, out); }},
      {"a 3D PDF", ".pdf", true, "%PDF-",
       [](Hosts& h, const fs::path&, const fs::path&, const fs::path& out) { return h.Pdf(out); }},
      {"a mesh make", ".qtm", true, "qtm\0"s,
       [points](Hosts& h, const fs::path&, const fs::path&, const fs::path& out) {
         return h.Make(points, out);
       }},
      {"a point export", ".txt", false, "",
       [](Hosts& h, const fs::path&, const fs::path& mesh, const fs::path& out) {
         return h.OnMesh(mesh, [&] { return h.Points(out); });
       }},
  };
}

bool Holds(const fs::path& file, const std::string& head) {
  const std::string bytes = ReadFile(file);
  return !bytes.empty() && bytes.starts_with(head);
}

class WriterLinks : public qel::test::MadeMeshSuite {
 protected:
  void SetUp() override {
    if (Made().empty() || !hosts.Loaded()) GTEST_SKIP() << "libraries not built";
  }
  /// A fresh folder for `row` with a copy of the made mesh; the copy's path.
  fs::path Fresh(const std::string& row, fs::path& dir) const {
    dir = qel::test::TestFolder() / row;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return qel::test::CopyMesh(Made(), dir);
  }
  /// Runs `check` for every writer that `take` picks, each in a fresh folder, and fails with every row whose
  /// check did not hold.
  void ForEachWriter(
      const std::function<bool(const Writer&)>& take,
      const std::function<void(const Writer&, const fs::path& dir, const fs::path& mesh, Checks& c)>& check) {
    int failed = 0, rows = 0;
    for (const Writer& writer : Writers(Points())) {
      if (!take(writer)) continue;
      ++rows;
      fs::path dir;
      const fs::path mesh = Fresh(writer.name, dir);
      Checks checks;
      check(writer, dir, mesh, checks);
      if (!checks.why.empty()) {
        ++failed;
        ADD_FAILURE() << writer.name << ": " << checks.why;
      }
    }
    EXPECT_EQ(failed, 0) << "of " << rows << " writers";
  }

  Hosts hosts;
};

// Another process, or an earlier run, may leave a symbolic link at the name that a writer would choose
// beside its output. That name is taken, whether or not the link names a file: the writer takes the next,
// writes nothing through the link and leaves it as it was.
TEST_F(WriterLinks, ALinkAtAFreeNameBesideTheOutputIsATakenName) {
  ForEachWriter(
      [](const Writer& w) { return w.replacing && w.extension != ".qtm"; },
      [&](const Writer& w, const fs::path& dir, const fs::path& mesh, Checks& c) {
        fs::create_directories(dir / "elsewhere");
        const fs::path planted = dir / "elsewhere" / ("planted" + w.extension);
        const fs::path free = dir / ("out_temp" + w.extension);
        fs::create_symlink(planted, free);
        c.Expect(w.write(hosts, dir, mesh, dir / ("out" + w.extension)), "the write failed");
        c.Expect(!Taken(planted), "the writer wrote through the link into another folder");
        c.Expect(fs::is_symlink(free) && fs::read_symlink(free) == planted, "the link was taken");
        c.Expect(!fs::is_symlink(dir / ("out" + w.extension)) && Holds(dir / ("out" + w.extension), w.head),
                 "the output is not the file written");
      });
}

// A symbolic link at the output stays a link, whether or not the file that it names exists yet: the writer
// writes that file, as `cp` does, when its folder exists; where that folder is missing it writes nothing and
// says why.
TEST_F(WriterLinks, ALinkAtTheOutputStaysALinkAndTheFileThatItNamesIsWritten) {
  ForEachWriter([](const Writer&) { return true; },
                [&](const Writer& w, const fs::path& dir, const fs::path& mesh, Checks& c) {
                  fs::create_directories(dir / "elsewhere");
                  const fs::path named = dir / "elsewhere" / ("named" + w.extension);
                  const fs::path out = dir / ("out" + w.extension);
                  fs::create_symlink(named, out);
                  c.Expect(w.write(hosts, dir, mesh, out), "the write failed");
                  c.Expect(fs::is_symlink(out) && fs::read_symlink(out) == named, "the link was replaced");
                  c.Expect(Holds(named, w.head), "the file that the link names was not written");
                  if (w.extension == ".qtm") {
                    c.Expect(fs::exists(dir / "elsewhere" / "named.qpcz") && !Taken(dir / "out.qpcz"),
                             "the overview is not beside the mesh that the link names");
                    c.Expect(hosts.OpenMesh(out), "the mesh does not open through the link");
                    hosts.CloseMesh();
                  }
                  // A link into a folder that is not there; the TIFF export makes the folders on the way
                  // to its image, as for every image that it writes.
                  if (w.extension == ".tif") return;
                  const fs::path lost = dir / "missing" / ("named" + w.extension);
                  const fs::path nowhere = dir / ("nowhere" + w.extension);
                  fs::create_symlink(lost, nowhere);
                  const qel::test::ErrorLogMark mark;
                  c.Expect(!w.write(hosts, dir, mesh, nowhere), "the write into a missing folder succeeded");
                  c.Expect(fs::is_symlink(nowhere) && !fs::exists(dir / "missing"),
                           "the link into a missing folder was replaced");
                  c.Expect(Reasons(mark).find("does not exist") != std::string::npos,
                           "no line says why:\n" + Reasons(mark));
                });
}

// A mesh that the library holds open is known by the file itself: with its name removed while a hard link
// keeps it, the 3D PDF export refuses that link and its overview's, and the mesh still opens afterwards.
TEST_F(WriterLinks, AnOpenMeshWhoseNameIsGoneIsKnownByItsFile) {
  fs::path dir;
  const fs::path mesh = Fresh("open mesh, name removed", dir);
  const fs::path overview = fs::path(mesh).replace_extension(".qpcz");
  ASSERT_TRUE(hosts.OpenMesh(mesh));
  fs::create_hard_link(mesh, dir / "kept.qtm");
  fs::create_hard_link(overview, dir / "kept.qpcz");
  fs::remove(mesh);
  fs::remove(overview);
  const qel::test::MeshFileBytes before(dir / "kept.qtm");
  for (const char* name : {"kept.qtm", "kept.qpcz"}) {
    const qel::test::ErrorLogMark mark;
    EXPECT_FALSE(hosts.Pdf(dir / name)) << name;
    EXPECT_NE(Reasons(mark).find("a file that a library holds open"), std::string::npos) << Reasons(mark);
  }
  hosts.CloseMesh();
  EXPECT_TRUE(qel::test::MeshFileBytes(dir / "kept.qtm") == before);
  EXPECT_TRUE(hosts.OpenMesh(dir / "kept.qtm")) << "the mesh no longer opens";
  hosts.CloseMesh();
}

// A folder where everyone may make files, each user removing only their own (as /tmp): the old mesh is
// another user's, its overview the maker's own. The overview could take its place, the mesh cannot: the make
// fails, and the old overview is back beside the old mesh, which opens with it.
TEST_F(WriterLinks, AMakeWhoseMeshCannotTakeItsPlaceKeepsTheOldMeshWithItsOverview) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to set up";
  fs::path dir;
  Fresh("make in a shared folder", dir);
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  const fs::path mesh = qel::test::CopyMesh(Made(), shared);
  const fs::path overview = fs::path(mesh).replace_extension(".qpcz");
  for (const fs::path& file : {mesh, overview})
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  ASSERT_EQ(chown(mesh.c_str(), kDaemon, kDaemon), 0);
  ASSERT_EQ(chown(overview.c_str(), kNobody, kNobody), 0);
  fs::permissions(Points(), fs::perms::others_read, fs::perm_options::add);
  for (fs::path folder = Points().parent_path(); folder != qel::test::TempDir().parent_path();
       folder = folder.parent_path())
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
  const qel::test::MeshFileBytes before(mesh);
  const std::vector<std::string> names = Names(shared);
  const qel::test::ErrorLogMark mark;
  EXPECT_EQ(AsNobody([&] { return hosts.Make(Points(), mesh); }), false);
  EXPECT_NE(Reasons(mark).find("Operation not permitted"), std::string::npos) << Reasons(mark);
  EXPECT_TRUE(qel::test::MeshFileBytes(mesh) == before) << "the old mesh or its overview was not kept";
  EXPECT_EQ(Names(shared), names) << "a file was left, or one is missing";
  EXPECT_TRUE(hosts.OpenMesh(mesh)) << "the old mesh no longer opens";
  hosts.CloseMesh();
}

// Removing hidden triangles writes the file anew beside it, as every writer does: the trimmed file keeps the
// mode bits of the old one, a symbolic link it was opened by stays a link and the file that the link names is
// trimmed, and nothing is left beside it.
TEST_F(WriterLinks, ATrimmedTriPolygonFileKeepsItsModeAndItsLink) {
  std::vector<qel::test::FilePoint> points;
  std::vector<qel::test::FileTriangle> triangles;
  tripolygon::Grid(4, 500000, 4000000, 1, [](double x, double) { return x - 500000; }, points, triangles);
  for (std::size_t k = 0; k < triangles.size(); k += 2) triangles[k].flags = 1;  // hidden
  const fs::perms owner600 = fs::perms::owner_read | fs::perms::owner_write;
  struct Row {
    std::string name;
    bool link;
  };
  for (const Row& row : {Row{"mode 0600", false}, Row{"through a link", true}}) {
    fs::path dir;
    Fresh("trim " + row.name, dir);
    fs::create_directories(dir / "elsewhere");
    const fs::path file = tripolygon::WriteQtpl(dir / "elsewhere" / "t.qtpl", points, triangles);
    fs::permissions(file, owner600);
    const fs::path opened = row.link ? dir / "t.qtpl" : file;
    if (row.link) fs::create_symlink(file, opened);
    const std::string before = ReadFile(file);
    const std::int32_t id = hosts.triPolygon.Open(opened);
    ASSERT_GE(id, 0) << row.name;
    EXPECT_TRUE(hosts.triPolygon.SelectTriPolygonsFile(id) && hosts.triPolygon.RemoveHiddenTriangles(nullptr))
        << row.name;
    hosts.triPolygon.CloseTriPolygonsFile(id);
    EXPECT_NE(ReadFile(file), before) << row.name << ": the file was not trimmed";
    EXPECT_EQ(fs::status(file).permissions(), owner600) << row.name;
    EXPECT_EQ(fs::is_symlink(opened), row.link) << row.name;
    EXPECT_EQ(Names(dir / "elsewhere"), std::vector<std::string>{"t.qtpl"}) << row.name;
  }
}

// A 3D PDF that cannot be written where it is asked for is refused before its scene is converted, with the
// reason, and nothing is begun beside it.
TEST_F(WriterLinks, APdfThatCannotBeWrittenIsRefusedBeforeItsSceneIsConverted) {
  fs::path dir;
  Fresh("pdf refused", dir);
  fs::create_directories(dir / "x.pdf");
  fs::create_directories(dir / "locked");
  fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  struct Row {
    fs::path output;
    std::string reason;
  };
  for (const Row& row :
       {Row{dir / "x.pdf", "a folder is there"}, Row{dir / "locked" / "x.pdf", "may not be written"}}) {
    const std::vector<std::string> names = Names(dir);
    const qel::test::ErrorLogMark mark;
    // The child that runs the export as a user answers false only when it failed without a report.
    EXPECT_EQ(AsNobody([&] {
                reports = 0;
                return hosts.Pdf(row.output, CountReports) || reports > 0;
              }),
              false)
        << row.output << ": written, or the scene was converted";
    EXPECT_NE(Reasons(mark).find(row.reason), std::string::npos) << Reasons(mark);
    EXPECT_EQ(Names(dir), names) << row.output;
    EXPECT_TRUE(fs::is_empty(dir / "x.pdf") && fs::is_empty(dir / "locked"));
  }
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

}  // namespace
