// What the big-raster, tri-polygon and contour-file libraries write over. An output is never an input of the
// call, a file that the library holds open or the output's own companion; a temporary file never takes a
// user's file; a make that fails or is cancelled after it began writing leaves the old file as it was; a file
// left by an earlier failed make opens nowhere; and what cannot succeed reports failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "libraries/bigraster_support.h"
#include "libraries/contours_support.h"
#include "libraries/failingwrites.h"
#include "libraries/rowchecks.h"
#include "libraries/tripolygon_support.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using bigraster::FileNames;
using bigraster::Pattern;
using bigraster::WriteImage;

using qel::test::kNoId;

// The progress answer of every callback below: 0 (cancel) at call number `cancelAt` and after it, counting
// from 1; 0 never cancels.
std::uint64_t calls = 0;
std::uint64_t cancelAt = 0;
std::uint32_t CountingProgress(std::uint64_t, std::int64_t, std::uint32_t, std::uint32_t, double, double,
                               double) {
  ++calls;
  return cancelAt != 0 && calls >= cancelAt ? 0 : 1;
}

/// A failure of the row in words, or nothing while every check holds.
struct Checks : qel::test::RowChecks {
  /// Each of the user's files that PutUsersFiles wrote still holds its own text.
  void UsersFilesKept(const fs::path& folder, const std::vector<std::string>& names) {
    for (const std::string& name : names) Unchanged(folder / name, "the user's " + name);
  }
};

/// A file of the user's at each of `names` in `folder`, each holding its own text.
void PutUsersFiles(const fs::path& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) std::ofstream(folder / name) << "the user's " << name;
}

/// `names` and `more`, sorted as FileNames gives them.
std::vector<std::string> With(std::vector<std::string> names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
  std::sort(names.begin(), names.end());
  return names;
}

struct Row {
  std::string name;
  std::function<void(const fs::path& folder, Checks& checks)> run;
};

/// Sets `bytes` bytes at `at` of a file to zero: the mark of a make that did not finish.
void ZeroBytes(const fs::path& file, std::size_t at, std::size_t bytes) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(at));
  stream.write(std::string(bytes, '\0').data(), static_cast<std::streamsize>(bytes));
}

class WritersRasterContours : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!raster.Loaded() || !contours.Loaded() || !polygons.Loaded()) GTEST_SKIP() << "libraries not built";
    dir = qel::test::TestFolder();
  }

  /// A pyramid of a 600 x 600 image at `folder`/good.qras; its bytes.
  std::string GoodPyramid(const fs::path& folder) {
    WriteImage(folder / "a.tif", Pattern(600, 600), 0, 600, 1.0);
    EXPECT_TRUE(raster.Make({folder / "a.tif"}, folder / "good.qras"));
    return qel::test::ReadFile(folder / "good.qras");
  }
  /// GoodPyramid in `folder`, opened and selected; its id.
  std::uint32_t OpenGoodPyramid(const fs::path& folder, Checks& checks) {
    GoodPyramid(folder);
    const std::uint32_t id = raster.Open(folder / "good.qras");
    checks.Expect(id != kNoId && raster.select(id), "the pyramid did not open");
    return id;
  }
  /// A contour file of three rings at `file`; its bytes.
  std::string GoodContours(const fs::path& file) {
    const std::vector<contours::Route> routes = {{contours::DenseSquare(0, 0, 20), 0, true},
                                                 {contours::DenseSquare(0, 0, 10), 1, true},
                                                 {contours::DenseSquare(50, 0, 10), 2, true}};
    EXPECT_TRUE(contours.Make(file, {1, 2, 3}, routes));
    return qel::test::ReadFile(file);
  }
  /// A cone of tri-polygons opened and selected in the tri-polygon library; its id.
  std::int32_t OpenCone(const fs::path& file) {
    std::vector<qel::test::FilePoint> points;
    std::vector<qel::test::FileTriangle> triangles;
    tripolygon::Grid(
        32, 0, 0, 0.5, [](double x, double y) { return 10 - std::hypot(x - 8, y - 8); }, points, triangles);
    const std::int32_t id = polygons.Open(tripolygon::WriteQtpl(file, points, triangles));
    EXPECT_TRUE(polygons.SelectTriPolygonsFile(id));
    return id;
  }
  bool PolygonContours(const fs::path& output, QelTriPolygon::ProgressCallback progress = nullptr) {
    return polygons.CalculateContours(qel::test::Wide(output).c_str(), 3, 1, 5.0, 0, 0, nullptr, 0, progress);
  }
  /// As PolygonContours with every step of the run, so that every temporary file is made: each block's
  /// pieces filtered, pieces joined across blocks and all routes filtered at the end.
  bool JoinedPolygonContours(const fs::path& output, QelTriPolygon::ProgressCallback progress = nullptr) {
    static const double kFilter[5] = {0, 0, 0, 0, 180};
    return polygons.CalculateContours(qel::test::Wide(output).c_str(), 3, 1, 5.0, 0, 0, kFilter, 7, progress);
  }
  bool ExportRange(const fs::path& tiff, const QelBigRaster::Range& range) {
    return raster.exportToTiff(qel::test::Wide(tiff).c_str(), 0, true, &range, nullptr);
  }

  /// Runs `make` once to count its progress calls, then cancelled at each of them over the good file at
  /// `output`: every run cancelled before its last report fails, leaves the old file as it was and nothing
  /// beside it; one cancelled at the last report, which comes once the new file is in place, may succeed.
  void CancelAtEachCall(const fs::path& output, const std::function<bool()>& make, Checks& checks) {
    const std::string before = qel::test::ReadFile(output);
    const std::vector<std::string> names = FileNames(output.parent_path());
    calls = 0;
    cancelAt = 0;
    fs::copy_file(output, output.string() + ".kept");
    checks.Expect(make(), "the make without a cancel failed");
    const std::string whole = qel::test::ReadFile(output);
    fs::rename(output.string() + ".kept", output);
    const std::uint64_t total = calls;
    checks.Expect(total > 1, "the make reported no progress");
    for (std::uint64_t k = 1; k <= total && checks.why.empty(); ++k) {
      calls = 0;
      cancelAt = k;
      // The last report tells of the file in its place, whole: a cancel answered there stops nothing.
      const bool made = make();
      if (made && k == total) {
        // The new file, which differs from the uncancelled run's only in its time stamps.
        checks.Expect(qel::test::ReadFile(output).size() == whole.size(),
                      "the last report came before the file was whole");
      } else {
        checks.Expect(!made, "the make cancelled at progress call " + std::to_string(k) + " succeeded");
        checks.Unchanged(output, before);
      }
      checks.Expect(FileNames(output.parent_path()) == names,
                    "the make cancelled at progress call " + std::to_string(k) + " left a file");
      if (!checks.why.empty()) checks.why += " (cancelled at call " + std::to_string(k) + ")";
    }
    cancelAt = 0;
  }

  /// Runs `make` with the writes into `folder` failing from each write on, as a disk that fills up: every
  /// such run fails and leaves the old file at `output`, and each file of `alsoKept` (with its bytes), as it
  /// was.
  void FailAtEachWrite(const fs::path& folder, const fs::path& output, const std::function<bool()>& make,
                       Checks& checks, const std::vector<std::pair<fs::path, std::string>>& alsoKept = {}) {
    const std::string before = qel::test::ReadFile(output);
    for (std::uint64_t k = 1; checks.why.empty(); ++k) {
      bool made = false;
      std::uint64_t writes = 0;
      {
        const qel::test::FailingWrites seam(folder, k);
        made = make();
        writes = seam.Writes();
      }
      if (writes < k) break;  // the write numbered k was never made: every failing point was tried
      checks.Expect(!made, "the make whose write " + std::to_string(k) + " failed succeeded");
      checks.Unchanged(output, before);
      for (const auto& [file, bytes] : alsoKept) checks.Unchanged(file, bytes);
      if (!checks.why.empty()) checks.why += " (write " + std::to_string(k) + " failed)";
    }
  }

  fs::path dir;
  bigraster::BigRaster raster;
  contours::Contours contours;
  tripolygon::TriPolygon polygons;
};

TEST_F(WritersRasterContours, NoWriteDestroysWhatItReadsWhatIsOpenOrAUsersFile) {
  const std::vector<Row> rows = {
      // ---- The big-raster library.
      {"pyramid made over the second of its two input images",
       [&](const fs::path& f, Checks& c) {
         WriteImage(f / "s1.tif", Pattern(300, 300), 0, 300, 1.0);
         WriteImage(f / "s2.tif", Pattern(300, 300, 5), 300, 300, 1.0);
         const std::string before = qel::test::ReadFile(f / "s2.tif");
         c.Expect(!raster.Make({f / "s1.tif", f / "s2.tif"}, f / "s2.tif"), "answered success");
         c.Unchanged(f / "s2.tif", before);
       }},
      {"pyramid made over its one input image, and over it through a symbolic link",
       [&](const fs::path& f, Checks& c) {
         WriteImage(f / "a.tif", Pattern(300, 300), 0, 300, 1.0);
         fs::create_symlink(f / "a.tif", f / "link.qras");
         const std::string before = qel::test::ReadFile(f / "a.tif");
         c.Expect(!raster.Make({f / "a.tif"}, f / "a.tif"), "answered success");
         c.Expect(!raster.Make({f / "a.tif"}, f / "link.qras"), "answered success through the link");
         c.Unchanged(f / "a.tif", before);
       }},
      {"pyramid made over its input image's world file",
       [&](const fs::path& f, Checks& c) {
         WriteImage(f / "a.tif", Pattern(300, 300), 0, 300, 1.0);
         const std::string before = qel::test::ReadFile(f / "a.tfw");
         c.Expect(!raster.Make({f / "a.tif"}, f / "a.tfw"), "answered success");
         c.Unchanged(f / "a.tfw", before);
       }},
      {"pyramid of images that cannot be read (separate planes, 16 bits) made over a good pyramid",
       [&](const fs::path& f, Checks& c) {
         const std::string before = GoodPyramid(f);
         for (const char* name : {"rgb", "rgb16"}) {
           for (const char* extension : {".tif", ".tfw"}) {
             const fs::path shared = qel::test::SharedFile(std::string("data/tiff/") + name + extension);
             if (shared.empty()) return;  // checked where the sample data are
             fs::copy_file(shared, f / (std::string(name) + extension));
           }
           c.Expect(!raster.Make({f / (std::string(name) + ".tif")}, f / "good.qras"),
                    std::string("answered success for ") + name);
           c.Unchanged(f / "good.qras", before);
         }
       }},
      {"pyramid make cancelled at each progress report over a good pyramid",
       [&](const fs::path& f, Checks& c) {
         GoodPyramid(f);
         WriteImage(f / "b.tif", Pattern(300, 300, 9), 100, 400, 2.0);
         CancelAtEachCall(
             f / "good.qras",
             [&] { return raster.Make({f / "b.tif"}, f / "good.qras", 0, nullptr, 0, CountingProgress); }, c);
       }},
      {"pyramid make out of disk at each write over a good pyramid",
       [&](const fs::path& f, Checks& c) {
         GoodPyramid(f);
         WriteImage(f / "b.tif", Pattern(300, 300, 9), 100, 400, 2.0);
         FailAtEachWrite(f, f / "good.qras", [&] { return raster.Make({f / "b.tif"}, f / "good.qras"); }, c);
       }},
      {"pyramid of an earlier make that did not finish (no end time) opened",
       [&](const fs::path& f, Checks& c) {
         GoodPyramid(f);
         ZeroBytes(f / "good.qras", 3 + 307, 8);
         const std::uint32_t id = raster.Open(f / "good.qras");
         c.Expect(id == kNoId, "it opened");
         if (id != kNoId) raster.close(static_cast<std::int32_t>(id));
       }},
      {"TIFF export onto the open pyramid",
       [&](const fs::path& f, Checks& c) {
         const std::string before = GoodPyramid(f);
         const std::uint32_t id = raster.Open(f / "good.qras");
         c.Expect(id != kNoId && raster.select(id), "the pyramid did not open");
         c.Expect(!raster.Export(f / "good.qras", 0), "answered success");
         c.Unchanged(f / "good.qras", before);
         raster.close(static_cast<std::int32_t>(id));
       }},
      {"TIFF export to a name that is its own world file's",
       [&](const fs::path& f, Checks& c) {
         const std::uint32_t id = OpenGoodPyramid(f, c);
         c.Expect(!raster.Export(f / "x.tfw", 0), "answered success");
         c.Expect(!fs::exists(f / "x.tfw"), "x.tfw was written");
         raster.close(static_cast<std::int32_t>(id));
       }},
      {"TIFF export of inverted ranges outside the file, and of exactly the empty range (the whole level)",
       [&](const fs::path& f, Checks& c) {
         const std::uint32_t id = OpenGoodPyramid(f, c);
         c.Expect(!ExportRange(f / "x.tif", {1e6 + 300, 1e6, 1e6 + 100, 1e6 + 10}),
                  "answered success for a range inverted along x");
         c.Expect(!ExportRange(f / "o.tif", {1e6 + 0.7, 1e6 + 0.7, 1e6 + 0.3, 1e6 + 0.3}),
                  "answered success for a range within one block");
         c.Expect(!fs::exists(f / "x.tif") && !fs::exists(f / "o.tif"), "an image was written");
         c.Expect(ExportRange(f / "e.tif", {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX}) &&
                      raster.Export(f / "w.tif", 0),
                  "the whole level was not exported");
         const bigraster::Image empty = bigraster::ReadRgbTiff(f / "e.tif"),
                                whole = bigraster::ReadRgbTiff(f / "w.tif");
         c.Expect(empty.width == whole.width && empty.height == whole.height && empty.rgba == whole.rgba &&
                      qel::test::ReadFile(f / "e.tfw") == qel::test::ReadFile(f / "w.tfw"),
                  "the empty range gave another image than the whole level");
         raster.close(static_cast<std::int32_t>(id));
       }},
      {"TIFF export over a user's image and world file: cancelled, out of disk at each write, then made",
       [&](const fs::path& f, Checks& c) {
         const std::uint32_t id = OpenGoodPyramid(f, c);
         WriteImage(f / "user.tif", Pattern(100, 100, 3), 0, 100, 1.0);
         const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
         fs::permissions(f / "user.tif", mode);
         const std::string world = qel::test::ReadFile(f / "user.tfw");
         const std::vector<std::string> names = FileNames(f);
         calls = 0;
         cancelAt = 1;
         c.Expect(!raster.exportToTiff(qel::test::Wide(f / "user.tif").c_str(), 0, false, nullptr,
                                       CountingProgress),
                  "the cancelled export succeeded");
         cancelAt = 0;
         c.Unchanged(f / "user.tfw", world);
         c.Expect(FileNames(f) == names, "the cancelled export left a file");
         // Its last run, past the last write, succeeds: the export in place.
         FailAtEachWrite(f, f / "user.tif", [&] { return raster.Export(f / "user.tif", 0); }, c,
                         {{f / "user.tfw", world}});
         c.Expect(bigraster::ReadRgbTiff(f / "user.tif").width == 640 &&
                      qel::test::ReadFile(f / "user.tfw") != world,
                  "the export is not in place");
         c.Expect(fs::status(f / "user.tif").permissions() == mode, "the image lost its mode");
         c.Expect(FileNames(f) == names, "the export left a file");
         raster.close(static_cast<std::int32_t>(id));
       }},

      // ---- The tri-polygon library.
      {"tri-polygon contours onto the open tri-polygon file",
       [&](const fs::path& f, Checks& c) {
         const std::int32_t id = OpenCone(f / "t.qtpl");
         const std::string before = qel::test::ReadFile(f / "t.qtpl");
         c.Expect(!PolygonContours(f / "t.qtpl"), "answered success");
         c.Unchanged(f / "t.qtpl", before);
         polygons.CloseTriPolygonsFile(id);
         const std::int32_t again = polygons.Open(f / "t.qtpl");
         c.Expect(again >= 0, "the tri-polygon file no longer opens");
         if (again >= 0) polygons.CloseTriPolygonsFile(again);
       }},
      {"tri-polygon contours beside a user's file at each temporary name: made, cancelled, out of disk",
       [&](const fs::path& f, Checks& c) {
         const std::int32_t id = OpenCone(f / "t.qtpl");
         const std::vector<std::string> users = {
             "good_allRoutesPool.tmp",  "good_totalCollection.tmp", "good_oneBlockCollection.tmp",
             "good_levelRoutePool.tmp", "good_buffer.tmp",          "good_temp.qctr"};
         PutUsersFiles(f, users);
         const std::vector<std::string> names = With(FileNames(f), {"good.qctr"});
         c.Expect(JoinedPolygonContours(f / "good.qctr"), "the contours failed");
         c.UsersFilesKept(f, users);
         c.Expect(FileNames(f) == names, "a temporary file stayed");
         CancelAtEachCall(
             f / "good.qctr", [&] { return JoinedPolygonContours(f / "good.qctr", CountingProgress); }, c);
         c.UsersFilesKept(f, users);
         FailAtEachWrite(f, f / "good.qctr", [&] { return JoinedPolygonContours(f / "good.qctr"); }, c);
         c.UsersFilesKept(f, users);
         c.Expect(FileNames(f) == names, "a temporary file stayed after a failure");
         polygons.CloseTriPolygonsFile(id);
       }},
      {"tri-polygon contours cancelled at each progress report over a good contour file",
       [&](const fs::path& f, Checks& c) {
         const std::int32_t id = OpenCone(f / "t.qtpl");
         c.Expect(PolygonContours(f / "good.qctr"), "the first contours failed");
         CancelAtEachCall(
             f / "good.qctr", [&] { return PolygonContours(f / "good.qctr", CountingProgress); }, c);
         polygons.CloseTriPolygonsFile(id);
       }},

      // ---- The contour-file library's maker.
      {"contour file made beside a user's file at each temporary name, and out of disk there",
       [&](const fs::path& f, Checks& c) {
         const std::vector<std::string> users = {"a_temp.tmp", "a_buffer.tmp", "a_temp.qctr"};
         PutUsersFiles(f, users);
         GoodContours(f / "a.qctr");
         c.UsersFilesKept(f, users);
         const std::vector<std::string> names = With(users, {"a.qctr"});
         c.Expect(FileNames(f) == names, "the maker's temporary file stayed");
         const std::vector<contours::Route> routes = {{contours::DenseSquare(5, 5, 30), 1, true}};
         FailAtEachWrite(f, f / "a.qctr", [&] { return contours.Make(f / "a.qctr", {1, 2}, routes); }, c);
         c.UsersFilesKept(f, users);
         c.Expect(FileNames(f) == names, "a temporary file stayed after a failure");
       }},
      {"contour file started with a folder as its path",
       [&](const fs::path& f, Checks& c) {
         fs::create_directories(f / "folder.qctr");
         const double levels[2] = {1, 2};
         c.Expect(
             !contours.initialize(qel::test::Wide(f / "folder.qctr").c_str(), levels, 2, nullptr, nullptr),
             "answered success");
       }},
      {"route added after the finish",
       [&](const fs::path& f, Checks& c) {
         GoodContours(f / "a.qctr");
         const std::vector<contours::Point> ring = contours::Square(0, 0, 5);
         c.Expect(!contours.addRoute(ring.data(), 4, 0, 1), "answered success");
       }},
      {"contour file finished without routes",
       [&](const fs::path& f, Checks& c) {
         const double levels[2] = {1, 2};
         c.Expect(contours.initialize(qel::test::Wide(f / "e.qctr").c_str(), levels, 2, nullptr, nullptr),
                  "the start failed");
         c.Expect(!contours.finalize(nullptr), "answered success");
         c.Expect(FileNames(f).empty(), "a file was left");
       }},
      {"contour file make cancelled at each progress report over a good contour file",
       [&](const fs::path& f, Checks& c) {
         GoodContours(f / "good.qctr");
         const std::vector<contours::Point> ring = contours::DenseSquare(5, 5, 30);
         CancelAtEachCall(
             f / "good.qctr",
             [&] {
               const double levels[2] = {1, 2};
               return contours.initialize(qel::test::Wide(f / "good.qctr").c_str(), levels, 2, nullptr,
                                          nullptr) &&
                      contours.addRoute(ring.data(), static_cast<std::int32_t>(ring.size()), 1, 1) &&
                      contours.finalize(CountingProgress);
             },
             c);
       }},
      {"contour file make out of disk at each write over a good contour file",
       [&](const fs::path& f, Checks& c) {
         GoodContours(f / "good.qctr");
         const std::vector<contours::Route> routes = {{contours::DenseSquare(5, 5, 30), 1, true}};
         FailAtEachWrite(
             f, f / "good.qctr", [&] { return contours.Make(f / "good.qctr", {1, 2}, routes); }, c);
       }},
      {"contour file of an earlier make that did not finish (no end time) opened",
       [&](const fs::path& f, Checks& c) {
         GoodContours(f / "good.qctr");
         ZeroBytes(f / "good.qctr", 320, 8);
         const std::uint32_t id = contours.Open(f / "good.qctr");
         c.Expect(id == kNoId, "it opened");
         if (id != kNoId) contours.close(static_cast<std::int32_t>(id));
       }},
  };

  int failed = 0;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const fs::path folder = dir / ("row" + std::to_string(k));
    fs::create_directories(folder);
    Checks checks;
    rows[k].run(folder, checks);
    if (!checks.why.empty()) {
      ++failed;
      ADD_FAILURE() << rows[k].name << ": " << checks.why;
    }
  }
  EXPECT_EQ(failed, 0) << "of " << rows.size() << " rows";
}

// What a write over an open file of the library's own kind does, and keeps doing through a link: the open
// pyramid shows the new image, and the open contour file keeps reading the file it opened.
TEST_F(WritersRasterContours, AMakeOverAnOpenFileOfItsKindStillWorksThroughALink) {
  GoodPyramid(dir);
  const std::uint32_t id = raster.Open(dir / "good.qras");
  ASSERT_NE(id, kNoId);
  ASSERT_TRUE(raster.select(id));
  fs::create_symlink(dir / "good.qras", dir / "link.qras");
  WriteImage(dir / "b.tif", Pattern(300, 300, 9), 100, 400, 2.0);
  ASSERT_TRUE(raster.Make({dir / "b.tif"}, dir / "link.qras"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.qras"));
  EXPECT_EQ(raster.Constants().range.minX, 100);  // loaded again: the new image
  // Opened under a hard link of the file that a make replaces: loaded again from the output.
  fs::create_hard_link(dir / "good.qras", dir / "hard.qras");
  const std::uint32_t hard = raster.Open(dir / "hard.qras");
  ASSERT_NE(hard, kNoId);
  ASSERT_TRUE(raster.select(hard));
  WriteImage(dir / "c.tif", Pattern(300, 300, 4), 200, 400, 2.0);
  ASSERT_TRUE(raster.Make({dir / "c.tif"}, dir / "good.qras"));
  EXPECT_EQ(raster.Constants().range.minX, 200);
  ASSERT_TRUE(raster.select(id));
  EXPECT_EQ(raster.Constants().range.minX, 200);
  EXPECT_TRUE(raster.close(static_cast<std::int32_t>(hard)));
  EXPECT_TRUE(raster.close(static_cast<std::int32_t>(id)));

  const std::string old = GoodContours(dir / "c.qctr");
  const std::uint32_t open = contours.Open(dir / "c.qctr");
  ASSERT_NE(open, kNoId);
  fs::create_symlink(dir / "c.qctr", dir / "link.qctr");
  const std::vector<contours::Route> routes = {{contours::DenseSquare(500, 500, 30), 0, true}};
  ASSERT_TRUE(contours.Make(dir / "link.qctr", {7}, routes));
  EXPECT_TRUE(fs::is_symlink(dir / "link.qctr"));
  EXPECT_NE(qel::test::ReadFile(dir / "c.qctr"), old);
  QelContours::QctrConstants constants{};
  ASSERT_TRUE(contours.select(open));
  ASSERT_TRUE(contours.constants(&constants));
  EXPECT_TRUE(contours.close(static_cast<std::int32_t>(open)));
  const std::uint32_t again = contours.Open(dir / "c.qctr");
  EXPECT_NE(again, kNoId);

  // A file kept from writing is not replaced by a new one beside it, as it was not written over before.
  if (geteuid() != 0) {
    fs::permissions(dir / "c.qctr", fs::perms::owner_read);
    const std::string kept = qel::test::ReadFile(dir / "c.qctr");
    EXPECT_FALSE(contours.Make(dir / "c.qctr", {7}, routes));
    EXPECT_FALSE(raster.Make({dir / "b.tif"}, dir / "c.qctr"));
    EXPECT_EQ(qel::test::ReadFile(dir / "c.qctr"), kept);
  }
}

}  // namespace
