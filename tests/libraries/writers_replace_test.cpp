// What a writer does with the file that it replaces, as a host that lives with its users' files sees it: a
// user's file beside the output is never taken, a symbolic link stays a link, the mode bits stay, a file
// that may not be written is refused, an open file that no library holds is written over all the same, and
// every refusal or failure says why in the error log.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qel/QelGeometryExporter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/contours_support.h"
#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/rowchecks.h"
#include "libraries/trimesh_fixture.h"
#include "libraries/writers_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::Wide;

using qel::test::kNoId;
// The value is 0x40001. Its low bit is the one that NoteMessages tests, so this code passes the
// filter and can be found in the list.
constexpr std::uint64_t kDiskFullMessage = 1 | 0x40000;

/// The progress codes of messages (bit value 1) that the last call sent.
std::vector<std::uint64_t> messages;
// The list only grows here, so a caller has to clear it before the call whose messages it wants.
// The answer is 1 whatever the code.
std::uint32_t NoteMessages(std::uint64_t code, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                           double) {
  // 0x40001 & 1 is 1, so that code is kept; 0x40000 alone gives 0 and is dropped.
  if (code & 1) messages.push_back(code);
  return 1;
}

// The status follows symbolic links, so for a link this is the mode of the file that it names.
fs::perms Mode(const fs::path& file) { return fs::status(file).permissions(); }

// A file written in place keeps its inode, while a new file put in its place has another one; the
// rows tell the two apart by this. Links are followed. A file that cannot be reached gives 0,
// which also differs from an earlier inode, so a changed number alone does not prove that a file
// is there, and the rows pair it with a further check.
std::uint64_t Inode(const fs::path& file) {
  struct stat info{};
  return stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

using qel::test::AsNobody;
using qel::test::FolderOfNobody;
using qel::test::kNobody;
using qel::test::Names;
using qel::test::Reasons;
using qel::test::Written;
using Checks = qel::test::RowChecks;

// All rows share one such object and run in turn, so a mesh or pyramid that one row selects is
// still selected when the next begins. A row that needs a selection therefore makes its own.
struct Hosts : qel::test::MeshHostExports {
  QEL_MESH_EXPORT(CalculateContours);
  QEL_MESH_EXPORT(QwfrCalculate);
  qel::test::LoadedLibrary exporter{"libQelGeometryExporter.so"};
  bigraster::BigRaster raster;
  contours::Contours contours;

  /// A 3D PDF of one triangle at `output`.
  bool Pdf(const fs::path& output) const { return qel::test::OneTrianglePdf(exporter, Wide(output).c_str()); }
  // The columns are handed over one by one before the make, in the order Y, X, Z. The list is
  // cleared first so that a second make starts again from three columns.
  bool Make(const fs::path& points, const fs::path& mesh, QelTriMesh::ProgressCallback progress = nullptr) {
    MakeTriMeshFile_ClearDataTypes();
    for (const wchar_t* column : {L"Y", L"X", L"Z"}) MakeTriMeshFile_AddDataType(column, 9);
    return MakeTriMeshFile(Wide(points).c_str(), Wide(mesh).c_str(), DBL_MAX, progress);
  }
  // The route is built here from constants, so this writer needs neither an open mesh nor a
  // selection.
  bool Contours(const fs::path& output) const {
    const std::vector<contours::Route> routes = {{contours::DenseSquare(0, 0, 20), 0, true}};
    return contours.Make(output, {1}, routes);
  }
};

// Only the first five bytes count. That is enough to tell a new PDF from the placeholder text
// \"old\" that rows put there first.
bool IsPdf(const fs::path& file) { return qel::test::ReadFile(file).starts_with("%PDF-"); }

// A row gets an empty folder with its own copy of the mesh and reports through the checks, so that
// the loop can put the row's name before what went wrong.
struct Row {
  std::string name;
  std::function<void(Hosts& h, const fs::path& dir, const fs::path& mesh, Checks& c)> run;
};

// The mesh is made once for the suite, as the rows only need copies of it. A row must not write to
// the made mesh itself.
class WritersReplace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This object serves only to make the mesh and is gone when the function returns; the path on
    // the heap outlives it.
    Hosts hosts;
    // An empty path records that the library did not load, and SetUp turns that into a skip.
    made_ = new fs::path(hosts.library.Loaded()
                             ? fs::path(qel::test::MakePatchMesh(hosts.library, "replace", 0.3))
                             : fs::path());
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  void SetUp() override {
    // One missing library skips the whole test, since the rows use all of them between them. A
    // skip in SetUp keeps the test body from running.
    if (made_->empty() || !hosts.raster.Loaded() || !hosts.contours.Loaded() || !hosts.exporter.Loaded())
      GTEST_SKIP() << "libraries not built";
  }
  static const fs::path& Made() { return *made_; }
  // The points lie beside the made mesh, not beside the copies, so a make in a row's folder reads
  // its input from outside that folder.
  static fs::path Points() { return Made().parent_path() / "points.txt"; }

  Hosts hosts;

 private:
  static fs::path* made_;
};
fs::path* WritersReplace::made_ = nullptr;

// The rows are a table of independent cases, each run in its own folder by the loop at the end. A
// row that fails does not stop the others.
TEST_F(WritersReplace, EveryWriterKeepsTheLinkAndModeOfWhatItReplacesAndSaysWhyItFails) {
  // Mode 0640 is 0400 + 0200 + 0040. It differs from the 0644 that a new file gets under the
  // common umask 022 and from the 0600 of mkstemp, so a mode that was not carried over shows.
  const fs::perms owner640 = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const std::vector<Row> rows = {
      {"a 3D PDF beside a user's file of the scratch name",
       [](Hosts& h, const fs::path& dir, const fs::path&, Checks& c) {
         // Each file holds its own name as its text, so a file that was overwritten or swapped is
         // found by comparing the two.
         for (const char* name : {"x.pdf.partial", "x_temp.pdf", "x.pdf~3d0"})
           std::ofstream(dir / name) << name;
         // The list is taken before the export because the folder already holds the copied mesh as
         // well as these files.
         const std::vector<std::string> before = Names(dir);
         c.Expect(h.Pdf(dir / "x.pdf"), "the export failed");
         for (const char* name : {"x.pdf.partial", "x_temp.pdf", "x.pdf~3d0"})
           c.Expect(qel::test::ReadFile(dir / name) == name,
                    std::string("the user's ") + name + " was taken");
         std::vector<std::string> after = before;
         // The expected names are the old ones and x.pdf, put in order. Comparing the whole lists
         // finds a scratch file left behind as well as a user's file that vanished.
         after.push_back("x.pdf");
         std::sort(after.begin(), after.end());
         c.Expect(Names(dir) == after, "a file was left beside the output");
       }},
      {"a 3D PDF through a symbolic link",
       [](Hosts& h, const fs::path& dir, const fs::path&, Checks& c) {
         // The target lies in another folder than the link, so writing beside the link and writing
         // beside the target are different things here.
         fs::create_directories(dir / "elsewhere");
         std::ofstream(dir / "elsewhere" / "real.pdf") << "old";
         fs::create_symlink(dir / "elsewhere" / "real.pdf", dir / "link.pdf");
         c.Expect(h.Pdf(dir / "link.pdf"), "the export failed");
         // Both checks are needed: a rename onto the link would leave a good PDF under the link's
         // name but a regular file in place of the link, and the target would still say \"old\".
         c.Expect(fs::is_symlink(dir / "link.pdf"), "the link was replaced");
         c.Expect(IsPdf(dir / "elsewhere" / "real.pdf"), "the file that the link names was not written");
       }},
      {"a 3D PDF over a file of mode 0640",
       [&](Hosts& h, const fs::path& dir, const fs::path&, Checks& c) {
         std::ofstream(dir / "x.pdf") << "old";
         // The mode is set once the old file has been written, and has to be found again on the
         // PDF that takes its place.
         fs::permissions(dir / "x.pdf", owner640);
         c.Expect(h.Pdf(dir / "x.pdf") && IsPdf(dir / "x.pdf"), "the export failed");
         c.Expect(Mode(dir / "x.pdf") == owner640, "the PDF lost its mode");
       }},
      {"a 3D PDF over a read-only file, as a user",
       [](Hosts& h, const fs::path& dir, const fs::path&, Checks& c) {
         // The folder is the user's own, so what stands in the way is the mode of the file. In a
         // folder that one may write, a rename would replace even a read-only file, which is why
         // the row also compares the inode.
         const fs::path folder = FolderOfNobody(dir / "user");
         std::ofstream(folder / "x.pdf") << "kept";
         chown((folder / "x.pdf").c_str(), kNobody, kNobody);
         fs::permissions(folder / "x.pdf",
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         const std::uint64_t inode = Inode(folder / "x.pdf");
         const qel::test::ErrorLogMark mark;
         // Root is not bound by mode bits, so the export has to run as an ordinary user to be
         // refused.
         c.Expect(AsNobody([&] { return h.Pdf(folder / "x.pdf"); }) == false, "the export did not fail");
         c.Expect(qel::test::ReadFile(folder / "x.pdf") == "kept" && Inode(folder / "x.pdf") == inode,
                  "the read-only file was replaced");
         c.Expect(Reasons(mark).find("may not be written") != std::string::npos, "no line says why");
         // A refusal must not leave a scratch file behind either, so x.pdf has to be the only name
         // in the folder.
         c.Expect(Names(folder) == std::vector<std::string>{"x.pdf"}, "a file was left beside the output");
       }},
      {"a 3D PDF over last run's PDF that the host holds open for reading",
       [](Hosts& h, const fs::path& dir, const fs::path&, Checks& c) {
         c.Expect(h.Pdf(dir / "x.pdf"), "the first export failed");
         // The stream is opened between the two exports and reads nothing yet, so it holds the
         // first PDF while the second is written.
         std::ifstream preview(dir / "x.pdf", std::ios::binary);
         const std::uint64_t inode = Inode(dir / "x.pdf");
         c.Expect(h.Pdf(dir / "x.pdf"), "the export over the open PDF failed");
         // A new inode shows that the second PDF is another file. The first one then lives on for
         // as long as the stream holds it.
         c.Expect(Inode(dir / "x.pdf") != inode && IsPdf(dir / "x.pdf"), "the PDF was not replaced");
         // The buffer starts as five zero bytes, so a read that fails cannot pass the comparison
         // below.
         std::string head(5, '\0');
         preview.read(head.data(), 5);
         c.Expect(head == "%PDF-", "the reader lost the PDF that it opened");
       }},
      {"a 3D PDF to a temporary file that the host made and holds open",
       [](Hosts& h, const fs::path& dir, const fs::path&, Checks& c) {
         std::string name = (dir / "hostXXXXXX").string();
         // mkstemp writes the real name over the X characters in place, so it needs the string's
         // own buffer, and `name` is the actual file afterwards. It also creates the file, so the
         // export meets an existing, empty one.
         const int fd = mkstemp(name.data());
         c.Expect(fd >= 0, "no temporary file");
         c.Expect(h.Pdf(name) && IsPdf(name), "the export to the host's temporary file failed");
         // The descriptor is closed only after the export and its check, so the file is held open
         // throughout.
         close(fd);
       }},
      {"a mesh make over a mesh and overview of mode 0640",
       [&](Hosts& h, const fs::path&, const fs::path& mesh, Checks& c) {
         // The overview has the mesh's name with another extension. It is a second file with a
         // mode of its own, so both are set and both are checked.
         const fs::path overview = fs::path(mesh).replace_extension(".qpcz");
         fs::permissions(mesh, owner640);
         fs::permissions(overview, owner640);
         const std::uint64_t inode = Inode(mesh);
         c.Expect(h.Make(Points(), mesh), "the make failed");
         // The changed inode shows that the mesh is a new file, so the mode found below was
         // carried over to it and did not merely survive a write in place.
         c.Expect(Inode(mesh) != inode, "the mesh was not made");
         c.Expect(Mode(mesh) == owner640 && Mode(overview) == owner640,
                  "the mesh or its overview lost its mode");
       }},
      {"a mesh make through a symbolic link to another folder's mesh that is not open",
       [](Hosts& h, const fs::path& dir, const fs::path& mesh, Checks& c) {
         const fs::path other = fs::path(qel::test::CopyMesh(mesh, dir / "other"));
         const fs::path overview = fs::path(other).replace_extension(".qpcz");
         // The host links both, as the open finds the overview beside the name that it is given.
         fs::create_symlink(other, dir / "s.qtm");
         // With a link for each of the two files, the make has to follow both.
         fs::create_symlink(overview, dir / "s.qpcz");
         // The inodes are those of the files that the links name, taken before the make to compare
         // with those after it.
         const std::uint64_t meshInode = Inode(other), overviewInode = Inode(overview);
         c.Expect(h.Make(Points(), dir / "s.qtm"), "the make failed");
         c.Expect(fs::is_symlink(dir / "s.qtm") && fs::is_symlink(dir / "s.qpcz"),
                  "a link became a regular file");
         // The links staying links is not enough, as the new files might have gone elsewhere. Both
         // targets have to be new files too.
         c.Expect(Inode(other) != meshInode && Inode(overview) != overviewInode,
                  "the mesh that the link names, or its overview, was left stale");
         const std::int32_t id = h.OpenTriMeshFile(Wide(dir / "s.qtm").c_str());
         c.Expect(id >= 0, "the mesh does not open through the link");
         h.CloseTriMeshFile(id);
       }},
      {"a mesh made and opened through a symbolic link alone",
       [](Hosts& h, const fs::path& dir, const fs::path& mesh, Checks& c) {
         const fs::path other = fs::path(qel::test::CopyMesh(mesh, dir / "other"));
         // Only the mesh has a link here, unlike in the row before, so no name for the overview
         // exists beside the link.
         fs::create_symlink(other, dir / "s.qtm");
         c.Expect(h.Make(Points(), dir / "s.qtm"), "the make failed");
         // An overview beside the link would be parted from the mesh that it belongs to, which
         // lies in the other folder.
         c.Expect(!fs::exists(dir / "s.qpcz"), "an overview was put beside the link");
         // The overview lies beside the mesh that the link names, and the open finds it there.
         const std::int32_t id = h.OpenTriMeshFile(Wide(dir / "s.qtm").c_str());
         c.Expect(id >= 0, "the mesh does not open through the link");
         h.CloseTriMeshFile(id);
       }},
      {"a mesh make over a mesh that runs out of disk at each write of the new files",
       [](Hosts& h, const fs::path& dir, const fs::path& mesh, Checks& c) {
         // The writes of an unhindered make, counted; then the disk fills at each write of the mesh and its
         // overview in turn, from the last.
         std::uint64_t total = 0;
         {
           const qel::test::FailingWrites count(dir, 0);
           c.Expect(h.Make(Points(), mesh), "the make failed");
           total = count.Writes();
         }
         const fs::path kept = fs::path(qel::test::CopyMesh(mesh, dir / "kept"));
         fs::copy_file(kept, mesh, fs::copy_options::overwrite_existing);
         fs::copy_file(fs::path(kept).replace_extension(".qpcz"), fs::path(mesh).replace_extension(".qpcz"),
                       fs::copy_options::overwrite_existing);
         // One copy of the bytes serves all the runs below, since each failed make has to leave
         // the mesh as it was.
         const qel::test::MeshFileBytes old(mesh);
         int blockWrites = 0;
         // The count is unsigned, so the loop has to end at k > 0 and never step below zero. It
         // also ends at the first write with a complaint.
         for (std::uint64_t k = total; k > 0 && c.why.empty(); --k) {
           const qel::test::ErrorLogMark mark;
           // NoteMessages only appends, so without this a disk message from an earlier write would
           // satisfy the check for the present one.
           messages.clear();
           bool made = false;
           {
             // The scope ends before the log and the files are read, so the checks run with the
             // disk working again.
             const qel::test::FailingWrites seam(dir, k);
             made = h.Make(Points(), mesh, NoteMessages);
           }
           const std::string at = " (write " + std::to_string(k) + " of " + std::to_string(total) + ")";
           const std::string written = Written(mark);
           c.Expect(!made, "the make succeeded" + at);
           // The writes before are those of the temporary block file of the points read.
           if (written.find("qtrm::TriMeshFileMaker::MakeQpcdFile") != std::string::npos) break;
           // The new files must not touch the old mesh before they are complete, so even a failure
           // at the last write has to leave it byte for byte.
           c.Expect(qel::test::MeshFileBytes(mesh) == old, "the old mesh was not kept" + at);
           c.Expect(!Reasons(mark).empty() || written.find("Trying to write") != std::string::npos,
                    "no line says why" + at + written);
           // Where the blocks of the mesh or its overview hit the full disk, as a disk that is filling does:
           // the bytes, the system's reason and a message to the host.
           if (written.find("qtrm::TriMeshFile::AddBlock") == std::string::npos &&
               written.find("qtrm::TriMeshFile::UpdateFirstZoomBlock") == std::string::npos)
             continue;
           // Only the runs that reach this line go through the two stricter checks, and the count
           // proves below that there were some.
           ++blockWrites;
           c.Expect(Reasons(mark).find("No space left on device") != std::string::npos,
                    "no line says why the block failed" + at + written);
           c.Expect(std::find(messages.begin(), messages.end(), kDiskFullMessage) != messages.end(),
                    "no message told the host of the full disk" + at + written);
         }
         // If the function names in the log changed, each run would take the `continue` above and
         // the strict checks would never run; this makes the row fail then.
         c.Expect(blockWrites > 0, "no block write failed");
       }},
      {"a route file, a pyramid, a contour file and a TIFF export into a folder that may not be written, as "
       "a user",
       [](Hosts& h, const fs::path& dir, const fs::path& mesh, Checks& c) {
         // Neither its owner nor anyone else but root may write into it.
         const fs::path folder = dir / "locked";
         fs::create_directories(folder);
         // The mode is 0555: the folder can be listed and entered, but no name can be added. It is
         // set while the folder is empty, so anything found in it later came from one of the
         // calls.
         fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
         bigraster::WriteImage(dir / "a.tif", bigraster::Pattern(300, 300), 0, 300, 1.0);
         c.Expect(h.raster.Make({dir / "a.tif"}, dir / "a.qras"), "no pyramid");
         // All bits but the execute ones give 0666, so the user that the export runs as can read
         // the pyramid.
         fs::permissions(dir / "a.qras", fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                            fs::perms::others_exec));
         // The pyramid is opened and the mesh selected before the switch to the other user, so the
         // calls below can fail only at their output and not for want of input.
         const std::uint32_t id = h.raster.Open(dir / "a.qras");
         c.Expect(id != kNoId && h.raster.select(id), "the pyramid did not open");
         const double origin[3] = {0, 0, 0};
         const std::int32_t meshId = h.OpenTriMeshFile(Wide(mesh).c_str());
         c.Expect(meshId >= 0 && h.SelectTriMeshFile(meshId) && h.SetSelection(0, nullptr, 0, 0, origin),
                  "the mesh did not open");
         QelTriMesh::WaterFlowParameters water{};
         water.fillDepth = DBL_MAX;
         water.minRouteWeight = 20;
         // The calls hold references to `water`, `folder` and the rest, so they have to run while
         // this row's locals are alive. Each is run once, in this order, with the folder still
         // locked.
         const std::vector<std::pair<std::string, std::function<bool()>>> calls = {
             {"route file",
              [&] { return h.QwfrCalculate(&water, Wide(folder / "r.qwfr").c_str(), nullptr); }},
             {"pyramid", [&] { return h.raster.Make({dir / "a.tif"}, folder / "b.qras"); }},
             {"contour file", [&] { return h.Contours(folder / "c.qctr"); }},
             {"TIFF export", [&] { return h.raster.Export(folder / "x.tif", 0); }},
             {"3D PDF", [&] { return h.Pdf(folder / "x.pdf"); }}};
         for (const auto& [what, call] : calls) {
           const qel::test::ErrorLogMark mark;
           c.Expect(AsNobody(call) == false, "the " + what + " did not fail");
           // The page writer knows the system's words only.
           const std::string why = Reasons(mark);
           // Either wording passes, because the writers do not all phrase the refusal alike.
           c.Expect(why.find("may not be written") != std::string::npos ||
                        why.find("Permission denied") != std::string::npos,
                    "no line says why of the " + what + Written(mark));
         }
         // One check after the last call covers all the writers, as each of them aimed at this
         // folder.
         c.Expect(fs::is_empty(folder), "a file was written into the locked folder");
         fs::permissions(folder, fs::perms::owner_all);
       }},
      {"mesh contours onto a folder's name",
       [](Hosts& h, const fs::path& dir, const fs::path& mesh, Checks& c) {
         const double origin[3] = {0, 0, 0};
         const std::int32_t id = h.OpenTriMeshFile(Wide(mesh).c_str());
         // The selection has to be in order first, so that the failure comes from the output's
         // name and not from a mesh that is missing.
         c.Expect(id >= 0 && h.SelectTriMeshFile(id) && h.SetSelection(0, nullptr, 0, 0, origin),
                  "the mesh did not open");
         // A folder now has the very name of the output. Not even root can open a folder for
         // writing, so this row needs no change of user.
         fs::create_directories(dir / "c.qctr");
         const qel::test::ErrorLogMark mark;
         const QelTriMesh::ContourFilter filter{0, 0, 0, 0, 0, 180};
         c.Expect(!h.CalculateContours(Wide(dir / "c.qctr").c_str(), 4, 0, 0, 0, 2, &filter, 2, nullptr),
                  "the contours were made");
         c.Expect(Reasons(mark).find("a folder is there") != std::string::npos,
                  "no line says why" + Written(mark));
         h.CloseTriMeshFile(id);
       }},
      {"a TIFF export of an inverted range",
       [](Hosts& h, const fs::path& dir, const fs::path&, Checks& c) {
         bigraster::WriteImage(dir / "a.tif", bigraster::Pattern(300, 300), 0, 300, 1.0);
         c.Expect(h.raster.Make({dir / "a.tif"}, dir / "a.qras"), "no pyramid");
         const std::uint32_t id = h.raster.Open(dir / "a.qras");
         c.Expect(id != kNoId && h.raster.select(id), "the pyramid did not open");
         const qel::test::ErrorLogMark mark;
         // The first pair runs backwards, from 200 to 100, while the other runs from 0 to 300. All
         // four numbers lie within the 300 by 300 image, so only their order can be the ground for
         // refusing.
         const QelBigRaster::Range inverted{200, 0, 100, 300};
         c.Expect(!h.raster.Export(dir / "x.tif", 0, &inverted), "the export succeeded");
         c.Expect(Reasons(mark).find("inverted") != std::string::npos, "no line says why");
       }},
  };
  int failed = 0;
  for (const Row& row : rows) {
    // The row's name is also the name of its folder, so names have to differ from one another and
    // must not contain a slash.
    const fs::path dir = qel::test::TestFolder() / row.name;
    // What an earlier run left is removed first, since several rows compare the complete list of
    // files.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Each row gets a new copy because some of them replace the mesh or change its mode.
    const fs::path mesh = fs::path(qel::test::CopyMesh(Made(), dir));
    Checks checks;
    row.run(hosts, dir, mesh, checks);
    // An empty reason means that all checks of the row held. The failure is noted without ending
    // the test, so one run shows each row that is wrong.
    if (!checks.why.empty()) {
      ++failed;
      ADD_FAILURE() << row.name << ": " << checks.why;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << rows.size() << " rows";
}

}  // namespace
