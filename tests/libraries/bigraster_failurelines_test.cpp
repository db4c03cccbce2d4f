// The failure lines of the big-raster library as a host reads them back from the error log: for each failure
// that a host can cause through the exports, the library's lines in the order they are written, each with
// its function and its fixed number. Lines of the base library's own code are left out: their numbers are
// its source lines.

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <functional>

#include "libraries/bigraster_support.h"
#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "support/headlessgl.h"

namespace bigraster {
namespace {

using qel::test::kNoId;
// Serves twice: IsLibraryLine keeps the log lines whose path starts with it, and the rules for
// RowHolds take it as their own folder. The closing slash keeps out a sibling folder whose name
// merely begins the same way.
constexpr std::string_view kLibrarySources = "source/cpp/qelbigraster/";

/// The big-raster lines count, not those of the base library's own code.
bool IsLibraryLine(const qel::test::LogLine& line) { return line.path.starts_with(kLibrarySources); }

// Zero stops the work and non-zero lets it go on, so this one stops a make or an export at its
// first report. The lines expected for it carry "Cancel" after the number.
std::uint32_t Cancel(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double, double) {
  return 0;
}
/// Cancels once the progress has reached the second half of the make: the coarser levels.
std::uint32_t CancelInCoarserLevels(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double,
                                    double rangeStart, double) {
  // A make has to have coarser levels to get here, which is why the row that uses this one makes
  // 2000 x 10 pixels. At blocks of 128 pixels that is 16 x 1 blocks on the finest level.
  return rangeStart >= 0.5 ? 0 : 1;
}

/// What a row's calls need: the library loaded afresh, the folder, the prepared files.
struct Host {
  // Loaded anew for every row, so no open file or current file carries over and the first file a
  // row opens has id 0. The rows rely on that when they name ids as plain numbers.
  BigRaster lib;
  // One folder for all rows, unlike the library: files that a row writes are still there for the
  // rows after it.
  fs::path dir;
  fs::path made;  ///< A file of 3 x 2 blocks on one level.

  /// Opens a copy of the made file under `name`; its id.
  std::uint32_t OpenCopy(const std::string& name) const {
    // Rows share names such as "a.qras", and some leave their copy cut or damaged. Overwriting
    // gives each row a whole file again; without the option, copy_file would throw on a name
    // already there.
    fs::copy_file(made, dir / name, fs::copy_options::overwrite_existing);
    return lib.Open(dir / name);
  }
  // The origin is the lower left corner of the made image, and the eye stands 32 units in from it
  // on both axes and 50 above. Rows that expect a drawing failure therefore have a sensible view
  // point, and the cause lies elsewhere.
  bool Draw(std::uint32_t id) const {
    const QelBigRaster::Point3d origin{1000, 2000, 0}, eye{1032, 2032, 50};
    return lib.view(id, &origin, &eye, 0);
  }
  /// Makes `name` from a fresh image of `width` x `height` pixels.
  bool MakeFrom(int width, int height, const std::string& name, QelBigRaster::ProgressCallback progress,
                const fs::path& output) const {
    // The upper edge is given as 2000 + height so that the lower edge stays at 2000 for any size:
    // 200 rows reach from 2200 down to 2000, and 10 rows from 2010 down to 2000.
    WriteImage(dir / name, Pattern(width, height), 1000, 2000 + height, 1.0);
    return lib.Make({dir / name}, output, 0, nullptr, 0, progress);
  }
};

// The loop runs setUp, then marks the error log, then runs call. A failure that a row must provoke
// on the way belongs in setUp, where its lines fall before the mark.
struct Row {
  const char* what;
  std::function<void(Host&)> setUp;  ///< Its lines are not checked.
  std::function<bool(Host&)> call;   ///< The failing call; its answer and its lines are checked.
  bool answer;
  std::vector<std::string> lines;  ///< "file function number message"; a number "*" for a check of our own.
  // Last and with a default, because the rows are filled in by position: the ones that need no GL
  // context simply leave it off.
  bool needsGl = false;
};

TEST(BigRasterFailureLinesTest, EveryReachableFailureWritesItsLinesInOrder) {
  const fs::path dir = qel::test::TestFolder();
  const fs::path made = dir / "made.qras";
  {
    // The braces end this load before the first row loads its own copy of the library.
    BigRaster lib;
    if (!lib.Loaded()) GTEST_SKIP() << "libQelBigRaster.so not built";
    // 300 x 200 pixels in blocks of 128 give 3 x 2 blocks, the last column and row partly filled.
    WriteImage(dir / "made.tif", Pattern(300, 200), 1000, 2200, 1.0);
    ASSERT_TRUE(lib.Make({dir / "made.tif"}, made)) << qel::test::ErrorLogText();
  }
  // The damaged files are built from these bytes, so each differs from a file that loads in one
  // respect: its signature, its version or its length.
  const std::string good = qel::test::ReadFile(made);
  auto damaged = [&](const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the path is returned and the library opens it.
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
    return dir / name;
  };
  auto withVersion = [&](std::uint32_t version) {
    std::string s = good;
    // The version takes four bytes right after the three of the signature. Offset 3 is not aligned
    // for a 32-bit number, hence the byte copy instead of a write through a pointer.
    std::memcpy(&s[3], &version, 4);
    return s;
  };
  // An image whose header and world file read, but whose pixels cannot be decoded: its raw bytes taken for
  // Deflate data.
  WriteImage(dir / "garbled.tif", Pattern(50, 50), 1000, 2050, 1.0);
  // Tag 259 is the compression of a TIFF and 8 stands for Deflate. The header still reads well, so
  // the failure comes when the pixels are decoded and not before.
  PatchTag(dir / "garbled.tif", 259, 8);
  // Starts at 1050, where the garbled image of 50 pixels from 1000 ends, so the two lie side by
  // side without overlapping.
  WriteImage(dir / "whole.tif", Pattern(50, 50), 1050, 2050, 1.0);
  // Neither the export nor the make can write over a folder.
  fs::create_directories(dir / "world.tfw");
  // The folder "world.tfw" above blocks just the world file of "world.tif", so that export fails
  // at a later step than one whose image path is itself a folder, as here.
  fs::create_directories(dir / "folder.tif");
  fs::create_directories(dir / "folder.qras");
  // A file reopened after a make over it, that no longer loads.
  auto unloaded = [](Host& h) {
    // Assertions that return need a function returning void, so the set-up lambdas return nothing.
    // The loop looks for their failures afterwards.
    ASSERT_EQ(h.OpenCopy("gone.qras"), 0u);
    std::ofstream(h.dir / "gone.qras", std::ios::binary | std::ios::trunc) << "QBX";
    // The make itself must fail, since its list is empty. What the rows need is its after-effect:
    // id 0 stays known to the library, but its file no longer loads, so the export and the view
    // fail on the file and not on the id.
    ASSERT_FALSE(h.lib.make(L"", qel::test::Wide(h.dir / "gone.qras").c_str(), nullptr, 0, nullptr, 0));
  };
  auto cutAfterOpening = [](Host& h) {
    // Opened whole and cut afterwards. The other way round, the damage could show while opening;
    // here it has to come out when the export or the view reads blocks.
    ASSERT_EQ(h.OpenCopy("shrunk.qras"), 0u);
    fs::resize_file(h.dir / "shrunk.qras", 500);  // inside the first block
  };
  // The members run min x, min y, max x, max y, so this is the made image's own extent with its
  // corners swapped, inverted on both axes.
  const QelBigRaster::Range inverted{1300, 2200, 1000, 2000};
  // Writes into the folder "w" while a make runs: 1 the signature, 2 the main header, 3 the level grids,
  // 4 the block table, 5 the first block; from the end: 0 the main header with the end time, -1 the block
  // table, -2 the last block of the coarsest level.
  auto makeFailingAt = [](std::int64_t failAt, int width = 300, int height = 200) {
    // Captures by value, because the returned lambda runs long after makeFailingAt has ended and
    // its parameters are gone.
    return [=](Host& h) {
      fs::create_directories(h.dir / "w");
      // The input image lies outside "w", so that writing it is not counted among the writes of
      // the make.
      WriteImage(h.dir / "w.tif", Pattern(width, height), 1000, 2000 + height, 1.0);
      // For zero or a negative number this cast gives no usable position; the branch below
      // replaces it.
      auto at = static_cast<std::uint64_t>(failAt);
      if (failAt <= 0) {  // counted back from the last write of a make that succeeds
        // Position 0 lets every write through and merely counts them. This seam ends with the
        // block, before the one that fails a write is set up.
        const qel::test::FailingWrites count(h.dir / "w", 0);
        // EXPECT and not ASSERT, since this lambda returns a bool and a fatal assertion would need
        // a void function.
        EXPECT_TRUE(h.lib.Make({h.dir / "w.tif"}, h.dir / "w" / "w.qras"));
        // Writes are numbered from 1, so 0 means the last one. If a make took 40 writes, 0 would
        // fail the 40th and -2 the 38th.
        at = count.Writes() - static_cast<std::uint64_t>(-failAt);
      }
      const qel::test::FailingWrites seam(h.dir / "w", at);
      return h.lib.Make({h.dir / "w.tif"}, h.dir / "w" / "w.qras");
    };
  };
  auto none = [](Host&) {};

  // Where a row lists several lines, the function that met the failure comes first and its callers
  // follow, outwards. The row that makes over an open file adds one more at the end, from loading
  // that file again.
  const std::vector<Row> rows = {
      // Library state and registry.
      {"close an id not open",
       none,
       [](Host& h) { return h.lib.close(3); },
       false,
       {"dllentries qras::CloseQras 112"}},
      {"close an id twice",
       [](Host& h) {
         ASSERT_EQ(h.OpenCopy("a.qras"), 0u);
         ASSERT_TRUE(h.lib.close(0));
       },
       [](Host& h) { return h.lib.close(0); },
       false,
       {"dllentries qras::CloseQras 112"}},
      {"select id -1",
       none,
       [](Host& h) { return h.lib.select(kNoId); },
       false,
       {"dllentries qras::SelectQras 129"}},
      {"select an id not open",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) { return h.lib.select(1); },
       false,
       {"dllentries qras::FindQrasFileWithAdditionsByID 390", "dllentries qras::SelectQras 136"}},
      {"select a closed id",
       [](Host& h) {
         ASSERT_EQ(h.OpenCopy("a.qras"), 0u);
         // A closed id is not remembered as such: selecting it gives the same two lines as an id
         // that was never opened.
         ASSERT_TRUE(h.lib.close(0));
       },
       [](Host& h) { return h.lib.select(0); },
       false,
       {"dllentries qras::FindQrasFileWithAdditionsByID 390", "dllentries qras::SelectQras 136"}},
      {"constants without a file",
       none,
       [](Host& h) {
         QelBigRaster::QrasConstants c;
         return h.lib.constants(&c);
       },
       false,
       {"dllentries qras::GetQrasConstants 162"}},
      {"constants after the current file closed",
       [](Host& h) {
         ASSERT_EQ(h.OpenCopy("a.qras"), 0u);
         // Opening a second file does not make it the current one: "a.qras" stays current, as the
         // expected failure after closing id 0 shows.
         ASSERT_EQ(h.OpenCopy("b.qras"), 1u);
         // With the current file closed the library does not move on to "b.qras", though it is
         // still open. The constants fail with the same line as when no file was opened at all.
         ASSERT_TRUE(h.lib.close(0));
       },
       [](Host& h) {
         QelBigRaster::QrasConstants c;
         return h.lib.constants(&c);
       },
       false,
       {"dllentries qras::GetQrasConstants 162"}},
      {"constants into no record",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) { return h.lib.constants(nullptr); },
       false,
       {"dllentries qras::GetQrasConstants * no record"}},
      {"export without a file",
       none,
       [](Host& h) { return h.lib.Export(h.dir / "x.tif", 0); },
       false,
       {"dllentries qras::ExportToTiff 180"}},
      {"view id -1", none, [](Host& h) { return h.Draw(kNoId); }, false, {"dllentries qras::View 204"}},
      {"view an id not open",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) { return h.Draw(2); },
       false,
       {"dllentries qras::FindQrasFileWithAdditionsByID 390", "dllentries qras::View 211"}},
      {"view parameters without a file",
       none,
       [](Host& h) {
         const QelBigRaster::ViewParameters p{0, 0, 0};
         return h.lib.setViewParameters(&p);
       },
       false,
       {"dllentries qras::SetViewParameters 224"}},
      {"view parameters after the current file closed",
       [](Host& h) {
         ASSERT_EQ(h.OpenCopy("a.qras"), 0u);
         ASSERT_EQ(h.OpenCopy("b.qras"), 1u);
         // As with the constants: id 1 is still open, but no file is current any more, so there is
         // nothing to take the parameters.
         ASSERT_TRUE(h.lib.close(0));
       },
       [](Host& h) {
         const QelBigRaster::ViewParameters p{0, 0, 0};
         return h.lib.setViewParameters(&p);
       },
       false,
       {"dllentries qras::SetViewParameters 224"}},
      {"statistics into a buffer one character short",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) {
         const std::wstring text = h.lib.Statistics();
         EXPECT_FALSE(text.empty());
         // Room for the whole text and its terminator, more than the call is told of. The marks
         // show whether anything was written.
         std::vector<wchar_t> buffer(text.size() + 1, L'#');
         // For a text of 10 characters the buffer holds 11 and the library is told 9. It has to
         // refuse the whole text and not write a shortened one.
         const bool written = h.lib.statistics(buffer.data(), std::int32_t(text.size()) - 1);
         EXPECT_EQ(buffer[0], L'#');  // untouched
         return written;
       },
       false,
       {"dllentries qras::GetViewStatistics 257"}},
      {"statistics with a negative size",
       none,
       [](Host& h) {
         // A real buffer, so that the negative size is the one thing wrong; a null buffer has a
         // check and a line of its own.
         wchar_t buffer[4];
         return h.lib.statistics(buffer, -1);
       },
       false,
       {"dllentries qras::GetViewStatistics 257"}},

      // Checks of our own name their reason.
      {"make leaving out a background that is not given",
       none,
       [](Host& h) {
         const auto skip = static_cast<std::uint64_t>(QelBigRaster::MakeOption::SkipBackground);
         // The image can be read and the output can be written, so the null colour is what stops
         // this make.
         return h.lib.Make({h.dir / "whole.tif"}, h.dir / "b.qras", skip, nullptr);
       },
       false,
       {"dllentries qras::MakeQrasFile * no background colour"}},
      {"export a range that is not given",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) {
         // The flag says that a range follows while the pointer is null. With the flag false, as
         // in the cancelled export, a null range is accepted.
         return h.lib.exportToTiff(qel::test::Wide(h.dir / "r.tif").c_str(), 0, true, nullptr, nullptr);
       },
       false,
       {"dllentries qras::ExportToTiff * no range"}},
      {"view from no origin",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) { return h.lib.view(0, nullptr, nullptr, 0); },
       false,
       {"dllentries qras::View * no origin or eye point"}},
      {"view parameters from no record",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) { return h.lib.setViewParameters(nullptr); },
       false,
       {"dllentries qras::SetViewParameters * no parameters"}},
      {"statistics into no buffer",
       none,
       [](Host& h) { return h.lib.statistics(nullptr, 1000); },
       false,
       {"dllentries qras::GetViewStatistics * no buffer"}},

      // Opening: the file's own lines say why.
      {"open a missing file",
       none,
       [](Host& h) { return h.lib.Open(h.dir / "missing.qras") != kNoId; },
       false,
       {"qrasfile qras::QrasFile::Load 70"}},
      {"open a file without the signature",
       none,
       [&](Host& h) { return h.lib.Open(damaged("qbx.qras", "QBX" + good.substr(3))) != kNoId; },
       false,
       {"qrasfile qras::QrasFile::Load 70"}},
      {"open a file of version 3",
       none,
       [&](Host& h) { return h.lib.Open(damaged("v3.qras", withVersion(3))) != kNoId; },
       false,
       {"qrasfile qras::QrasFile::LoadMainHeader 323", "qrasfile qras::QrasFile::Load 75"}},
      {"open a file of version 1",
       none,
       [&](Host& h) { return h.lib.Open(damaged("v1.qras", withVersion(1))) != kNoId; },
       false,
       {"qrasfile qras::QrasFile::LoadMainHeader 323", "qrasfile qras::QrasFile::Load 75"}},
      {"open a file cut inside its main header",
       none,
       [&](Host& h) { return h.lib.Open(damaged("h.qras", good.substr(0, 300))) != kNoId; },
       false,
       {"qrasfile qras::QrasFile::LoadMainHeader 317", "qrasfile qras::QrasFile::Load 75"}},
      {"open a file cut inside its level grids",
       none,
       [&](Host& h) { return h.lib.Open(damaged("g.qras", good.substr(0, 327))) != kNoId; },
       false,
       {"qrasfile qras::QrasFile::Load 80"}},
      {"open a file cut inside its block table",
       none,
       [&](Host& h) { return h.lib.Open(damaged("t.qras", good.substr(0, 400))) != kNoId; },
       false,
       {"qrasfile qras::QrasFile::LoadBlockHeaderTable * block table longer than the file",
        "qrasfile qras::QrasFile::Load 85"}},

      // The TIFF export.
      {"export over a folder",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) { return h.lib.Export(h.dir / "folder.tif", 0); },
       false,
       {"qrasfile_export qras::QrasFile::ExportToTiff 312"}},
      {"export whose world file cannot be written",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) { return h.lib.Export(h.dir / "world.tif", 0); },
       false,
       {"qrasfile_export qras::QrasFile::ExportToTiff 325"}},
      {"export cancelled",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) {
         return h.lib.exportToTiff(qel::test::Wide(h.dir / "c.tif").c_str(), 0, false, nullptr, Cancel);
       },
       false,
       {"qrasfile_export qras::QrasFile::ExportToTiff 305 Cancel"}},
      {"export of a file cut after it was opened",
       cutAfterOpening,
       [](Host& h) { return h.lib.Export(h.dir / "s.tif", 0); },
       false,
       {"qrasfile_export qras::QrasFile::ExportToTiff 293"}},
      {"export of an inverted range",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [&](Host& h) { return h.lib.Export(h.dir / "i.tif", 0, &inverted); },
       false,
       {"qrasfile_export qras::QrasFile::ExportToTiff * the range (1300, 2200) to (1000, 2000) is inverted",
        "qrasfile_export qras::QrasFile::ExportToTiff 263"}},
      {"export of a file that no longer loads",
       unloaded,
       [](Host& h) { return h.lib.Export(h.dir / "u.tif", 0); },
       false,
       {"qrasfile_export qras::QrasFile::ExportToTiff 225"}},

      // Drawing.
      {"view a file that no longer loads",
       unloaded,
       [](Host& h) { return h.Draw(0); },
       false,
       {"qrasviewer qras::QrasViewer::View 52"}},
      {"view through a projection that flattens every block",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("a.qras"), 0u); },
       [](Host& h) {
         // A matrix of zeros sends every corner of every block to the same point, leaving nothing
         // that could be placed on the screen.
         const GLdouble zero[16] = {};
         glMatrixMode(GL_PROJECTION);
         glLoadMatrixd(zero);
         glMatrixMode(GL_MODELVIEW);
         // GL state outlives a row, since one context serves the whole loop. The modelview matrix
         // is reset so that the projection alone causes the failure.
         glLoadIdentity();
         return h.Draw(0);
       },
       false,
       {"qrasviewer qras::QrasViewer::View 59"},
       true},
      {"view a file cut after it was opened",
       cutAfterOpening,
       [](Host& h) {
         glViewport(0, 0, 64, 64);
         glMatrixMode(GL_PROJECTION);
         // glOrtho multiplies onto the current matrix. Without this reset the zeros loaded by the
         // row before would remain, and the view would fail at 59 before reading a block.
         glLoadIdentity();
         // 64 units across a viewport of 64 pixels, one unit to a pixel, so the view gets as far
         // as reading the blocks that were cut away.
         glOrtho(0, 64, 0, 64, -10, 10);
         glMatrixMode(GL_MODELVIEW);
         glLoadIdentity();
         return h.Draw(0);
       },
       false,
       {"qrasviewer qras::QrasViewer::View 86"},
       true},

      // Making.
      {"make from an empty list",
       none,
       [](Host& h) {
         return h.lib.make(L"", qel::test::Wide(h.dir / "e.qras").c_str(), nullptr, 0, nullptr, 0);
       },
       false,
       {"qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 199",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 53"}},
      {"make from no image that can be read",
       none,
       [](Host& h) { return h.lib.Make({h.dir / "missing.tif"}, h.dir / "e.qras"); },
       false,
       {"qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 199",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 53"}},
      {"make with an image whose pixels cannot be read",
       none,
       [](Host& h) { return h.lib.Make({h.dir / "garbled.tif", h.dir / "whole.tif"}, h.dir / "one.qras"); },
       true,
       {"qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 208"}},
      {"make over an open file, which then no longer loads",
       [](Host& h) { ASSERT_EQ(h.OpenCopy("gone.qras"), 0u); },
       [](Host& h) {
         // The file is spoilt while the library has it open. The make then fails on its empty list
         // with two lines, and the third comes from loading the open file again.
         std::ofstream(h.dir / "gone.qras", std::ios::binary | std::ios::trunc) << "QBX";
         return h.lib.make(L"", qel::test::Wide(h.dir / "gone.qras").c_str(), nullptr, 0, nullptr, 0);
       },
       false,
       {"qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 199",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 53", "qrasfile qras::QrasFile::Load 70"}},
      {"make over a folder",
       none,
       [](Host& h) { return h.MakeFrom(300, 200, "n.tif", nullptr, h.dir / "folder.qras"); },
       false,
       {"qrasfilemaker qras::QrasFileMaker::MakeNewQrasFile *",
        "qrasfilemaker qras::QrasFileMaker::MakeNewQrasFile 117",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 45"}},
      {"make cancelled on the finest level",
       none,
       [](Host& h) { return h.MakeFrom(300, 200, "c.tif", Cancel, h.dir / "c.qras"); },
       false,
       {"qrasfilemaker qras::QrasFileMaker::SaveFirstZoomOneImage 256 Cancel",
        "qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 220",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 53"}},
      {"make cancelled on a coarser level",
       none,
       [](Host& h) { return h.MakeFrom(2000, 10, "z.tif", CancelInCoarserLevels, h.dir / "z.qras"); },
       false,
       {"qrasfilemaker qras::QrasFileMaker::SaveGreaterZoom 396 Cancel",
        "qrasfilemaker qras::QrasFileMaker::SaveGreaterZooms 362",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 61"}},
      {"make on a full disk: the signature",
       none,
       makeFailingAt(1),
       false,
       {"qrasfilemaker qras::QrasFileMaker::MakeNewQrasFile *",
        "qrasfilemaker qras::QrasFileMaker::MakeNewQrasFile 117",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 45"}},
      {"make on a full disk: the main header",
       none,
       makeFailingAt(2),
       false,
       {"qrasfile qras::QrasFile::SaveMainHeader 190",
        "qrasfilemaker qras::QrasFileMaker::MakeNewQrasFile 131",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 45"}},
      {"make on a full disk: the level grids",
       none,
       makeFailingAt(3),
       false,
       {"qrasfile qras::QrasFile::SaveBlockSizes * level grids not written",
        "qrasfilemaker qras::QrasFileMaker::MakeNewQrasFile 137",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 45"}},
      {"make on a full disk: the block table",
       none,
       makeFailingAt(4),
       false,
       {"qrasfilemaker qras::QrasFileMaker::MakeNewQrasFile 144",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 45"}},
      {"make on a full disk: the first block",
       none,
       makeFailingAt(5),
       false,
       {"qrasfile qras::QrasFile::SaveNewBlock 263",
        "qrasfilemaker qras::QrasFileMaker::SaveFirstZoomOneImage 251",
        "qrasfilemaker qras::QrasFileMaker::SaveFirstZoom 220",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 53"}},
      {"make on a full disk: a block of a coarser level",
       none,
       makeFailingAt(-2, 2000, 10),
       false,
       {"qrasfile qras::QrasFile::SaveNewBlock 263", "qrasfilemaker qras::QrasFileMaker::SaveGreaterZoom 391",
        "qrasfilemaker qras::QrasFileMaker::SaveGreaterZooms 362",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 61"}},
      {"make on a full disk: the end time",
       none,
       makeFailingAt(0),
       false,
       {"qrasfile qras::QrasFile::SaveMainHeader 190", "qrasfile qras::QrasFile::UpdateTimeStampEnd 297",
        "qrasfilemaker qras::QrasFileMaker::MakeNew 68"}},
  };

  const qel::test::LineRules rules{.ownFolder = std::string(kLibrarySources), .counts = IsLibraryLine};
  // Made once, ahead of the loop, so the context outlives the library loaded by each row.
  qel::test::HeadlessGl gl;
  int failed = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Without a GL context the drawing rows are passed over. The other view rows still run,
    // because they fail before any GL state matters.
    if (row.needsGl && !gl.Ok()) continue;
    Host host{{}, dir, made};
    ASSERT_TRUE(host.lib.Loaded());
    row.setUp(host);
    // An assertion inside setUp leaves just that lambda, so it has to be caught here. Going on
    // would check the call against a state that was not reached, and the whole test ends.
    if (testing::Test::HasFatalFailure()) return;
    // Taken after setUp, so that the lines of failures provoked there do not count.
    const qel::test::ErrorLogMark mark;
    // A statement of its own: as an argument beside LinesSince() below, the call could run after
    // the log was read, because the order of evaluating arguments is not fixed.
    const bool answer = row.call(host);
    // A row that does not hold is counted and the loop goes on, so one run shows every row that
    // differs.
    if (!qel::test::RowHolds(row.what, mark.LinesSince(), row.lines, rules, answer, row.answer)) ++failed;
  }
  EXPECT_EQ(failed, 0) << "of " << rows.size() << " rows";
}

}  // namespace
}  // namespace bigraster
