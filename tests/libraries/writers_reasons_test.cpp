// Why a writer failed, as the error log tells a host: a disk that fills up under a write gives the bytes the
// write needed and those free, a run that nobody cancelled never says "Cancel", and a world file that may not
// be written beside a TIFF export says so.

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qel/QelTriMesh.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libraries/bigraster_support.h"
#include "libraries/failingwrites.h"
#include "libraries/failurelines.h"
#include "libraries/rowchecks.h"
#include "libraries/trimesh_fixture.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::Wide;

constexpr uid_t kNobody = 65534;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

/// Every line that the error log got since `mark`, each on its own line.
std::string Written(const qel::test::ErrorLogMark& mark) {
  std::string text;
  for (const qel::test::LogLine& line : mark.LinesSince()) text += "  " + line.text + "\n";
  return text;
}

/// Runs `call` as nobody in a child process when this one is root, so that file permissions hold as they do
/// for a user; the call's answer, or empty when the child gave none. The child logs to this process's log.
std::optional<bool> AsUser(const std::function<bool()>& call) {
  if (geteuid() != 0) return call();
  const fs::path log = qel::test::ErrorLogPath();
  std::ofstream(log, std::ios::app).flush();
  fs::permissions(log, fs::perms::others_read | fs::perms::others_write, fs::perm_options::add);
  for (fs::path folder = log.parent_path(); folder != qel::test::TempDir().parent_path();
       folder = folder.parent_path())
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
  const pid_t child = fork();
  if (child == 0) {
    const bool dropped = setgroups(0, nullptr) == 0 && setresgid(kNobody, kNobody, kNobody) == 0 &&
                         setresuid(kNobody, kNobody, kNobody) == 0;
    _exit(!dropped ? 2 : call() ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
    return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

struct Host : qel::test::MeshWriterExports {
  bigraster::BigRaster raster;
};

using WriterReasons = qel::test::MadeMeshSuite;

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
      const qel::test::FailingWrites count(out, 0);
      ASSERT_TRUE(call()) << qel::test::ErrorLogText();
      total = count.Writes();
    }
    ASSERT_GT(total, 0u);
    qel::test::RowChecks checks;
    for (std::uint64_t k = 1; k <= total && checks.why.empty(); ++k) {
      const qel::test::ErrorLogMark mark;
      bool made = false;
      {
        const qel::test::FailingWrites disk(out, k);
        made = call();
      }
      std::string at = fmt::format(" (write {} of {})\n", k, total);
      at += Written(mark);
      const std::string& written = at;
      bool cancel = false;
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

TEST_F(WriterReasons, AWorldFileThatMayNotBeWrittenSaysSoAsAUser) {
  bigraster::BigRaster raster;
  ASSERT_TRUE(raster.Loaded());
  const fs::path dir = qel::test::TestFolder() / "world";
  fs::remove_all(dir);
  fs::create_directories(dir);
  bigraster::WriteImage(dir / "a.tif", bigraster::Pattern(300, 300), 0, 300, 1.0);
  ASSERT_TRUE(raster.Make({dir / "a.tif"}, dir / "a.qras"));
  fs::permissions(dir / "a.qras", fs::perms::others_read, fs::perm_options::add);
  const std::uint32_t id = raster.Open(dir / "a.qras");
  ASSERT_TRUE(id != kNoId && raster.select(id));
  // The user's folder, with a world file that no one may write beside the image to be exported.
  const fs::path folder = dir / "user";
  fs::create_directories(folder);
  if (geteuid() == 0) chown(folder.c_str(), kNobody, kNobody);
  std::ofstream(folder / "x.tfw") << "kept";
  if (geteuid() == 0) chown((folder / "x.tfw").c_str(), kNobody, kNobody);
  fs::permissions(folder / "x.tfw", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const qel::test::ErrorLogMark mark;
  EXPECT_EQ(AsUser([&] { return raster.Export(folder / "x.tif", 0); }), false);
  const std::string written = Written(mark);
  EXPECT_NE(written.find("x.tfw"), std::string::npos) << written;
  EXPECT_NE(written.find("may not be written"), std::string::npos) << written;
  EXPECT_EQ(qel::test::ReadFile(folder / "x.tfw"), "kept");
  EXPECT_FALSE(fs::exists(folder / "x.tif"));
  fs::permissions(folder / "x.tfw", fs::perms::owner_write, fs::perm_options::add);
}

}  // namespace
