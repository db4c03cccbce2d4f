// Why a writer failed, as the error log tells a host: a disk that fills up under a write gives the bytes the
// write needed and those free, a run that nobody cancelled never says "Cancel", and a world file that may not
// be written beside a TIFF export says so.

#include <unistd.h>

#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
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

using qel::test::AsNobody;
using qel::test::FolderOfNobody;
using qel::test::kNobody;
using qel::test::Written;

// The contour and route calls go through this one object, so the mesh opened and selected on it
// serves each run of both writers.
struct Host : qel::test::MeshWriterExports {
  bigraster::BigRaster raster;
};

using WriterReasons = qel::test::MadeMeshSuite;

// Each writer runs once unhindered to count its writes, then once for each write with the disk
// full at that write. A total of 3 gives runs with k = 1, 2 and 3, so a failure at the first
// write, in the middle and at the last is tried.
TEST_F(WriterReasons, AFullDiskSaysTheBytesNeededAndFreeAndNothingSaysCancel) {
  ASSERT_FALSE(Made().empty());
  Host host;
  ASSERT_TRUE(host.library.Loaded());
  const double origin[3] = {0, 0, 0};
  const fs::path dir = qel::test::TestFolder() / "full";
  fs::remove_all(dir);
  const std::wstring mesh = qel::test::CopyMesh(Made(), dir / "mesh");
  const std::int32_t id = host.OpenTriMeshFile(mesh.c_str());
  ASSERT_TRUE(id >= 0 && host.SelectTriMeshFile(id) && host.SetSelection(0, nullptr, 0, 0, origin));
  // The output has a folder of its own, apart from the mesh, and the failing writes are set on
  // that folder.
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const std::vector<std::pair<std::string, std::function<bool()>>> calls = {
      {"mesh contours", [&] { return host.Contours(out / "c.qctr"); }},
      {"water-flow routes", [&] { return host.Routes(out / "r.qwfr"); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    std::uint64_t total = 0;
    {
      // With 0 no write fails, so the call has to succeed here. The scope ends the counting before
      // the failing runs start.
      const qel::test::FailingWrites count(out, 0);
      ASSERT_TRUE(call()) << qel::test::ErrorLogText();
      total = count.Writes();
    }
    // A total of 0 would skip the loop below and pass the test with nothing tried.
    ASSERT_GT(total, 0u);
    qel::test::RowChecks checks;
    // The loop stops at the first write with a complaint, so the message names one write and not
    // all that follow it.
    for (std::uint64_t k = 1; k <= total && checks.why.empty(); ++k) {
      // A new mark for each run keeps the lines of earlier runs out of the checks.
      const qel::test::ErrorLogMark mark;
      bool made = false;
      {
        const qel::test::FailingWrites disk(out, k);
        made = call();
      }
      const std::string at = fmt::format(" (write {} of {})", k, total) + Written(mark);
      const std::string& written = at;
      bool cancel = false;
      // The whole message has to equal the word; a longer line that merely contains it does not
      // count.
      for (const qel::test::LogLine& line : mark.LinesSince()) cancel = cancel || line.message == "Cancel";
      checks.Expect(!made, "the call succeeded" + at);
      checks.Expect(written.find("No space left on device") != std::string::npos &&
                        written.find("bytes are free") != std::string::npos,
                    "no line says how many bytes failed and how many are free" + at);
      checks.Expect(!cancel, "a line says Cancel" + at);
    }
    EXPECT_EQ(checks.why, "");
  }
}

// The refusal has to come from the world file alone: the folder belongs to the user, and the
// pyramid is open and selected before the export starts.
TEST_F(WriterReasons, AWorldFileThatMayNotBeWrittenSaysSoAsAUser) {
  bigraster::BigRaster raster;
  ASSERT_TRUE(raster.Loaded());
  const fs::path dir = qel::test::TestFolder() / "world";
  fs::remove_all(dir);
  fs::create_directories(dir);
  bigraster::WriteImage(dir / "a.tif", bigraster::Pattern(300, 300), 0, 300, 1.0);
  ASSERT_TRUE(raster.Make({dir / "a.tif"}, dir / "a.qras"));
  // The export runs as another user, so others are given read access to the pyramid; its other
  // mode bits stay.
  fs::permissions(dir / "a.qras", fs::perms::others_read, fs::perm_options::add);
  const std::uint32_t id = raster.Open(dir / "a.qras");
  ASSERT_TRUE(id != kNoId && raster.select(id));
  // The user's folder, with a world file that no one may write beside the image to be exported.
  const fs::path folder = FolderOfNobody(dir / "user");
  std::ofstream(folder / "x.tfw") << "kept";
  // Only root may give a file away. Under another account the file already belongs to the one who
  // runs the test.
  if (geteuid() == 0) chown((folder / "x.tfw").c_str(), kNobody, kNobody);
  // The mode becomes 0444, so even the owner may not write. It is set after the text is written,
  // as the stream above closes at the end of its statement.
  fs::permissions(folder / "x.tfw", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const qel::test::ErrorLogMark mark;
  EXPECT_EQ(AsNobody([&] { return raster.Export(folder / "x.tif", 0); }), false);
  const std::string written = Written(mark);
  EXPECT_NE(written.find("x.tfw"), std::string::npos) << written;
  EXPECT_NE(written.find("may not be written"), std::string::npos) << written;
  // The refusal must leave both sides as they were: the old world file with its text, and no image
  // without its world file.
  EXPECT_EQ(qel::test::ReadFile(folder / "x.tfw"), "kept");
  EXPECT_FALSE(fs::exists(folder / "x.tif"));
  fs::permissions(folder / "x.tfw", fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
