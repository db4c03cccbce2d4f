// A scratch file beside an output: its name is taken by an exclusive create, passing over whatever is found
// under a name, and only the file made there is removed.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "qellibrary/files/paths.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using qel::test::ReadFile;
using qel::test::Wide;

TEST(ScratchFile, PassesOverEveryTakenNameAndRemovesOnlyWhatItMade) {
  const fs::path dir = qel::test::TestFolder();
  const fs::path output = dir / "out.qctr";
  std::ofstream(dir / "out_pool.tmp") << "the user's file";
  fs::create_symlink(dir / "elsewhere" / "planted.tmp", dir / "out_pool_1.tmp");  // names no file
  fs::create_directories(dir / "out_pool_2.tmp");
  qel::ScratchFile pool;
  ASSERT_TRUE(pool.TakeBeside(Wide(output), L"out_pool.tmp", L"out_pool_", L".tmp"));
  EXPECT_EQ(fs::path(pool.Path()).filename(), "out_pool_3.tmp");
  EXPECT_TRUE(fs::is_regular_file(dir / "out_pool_3.tmp"));
  EXPECT_TRUE(pool.Held());
  // A second taker beside it takes its own name.
  qel::ScratchFile other;
  ASSERT_TRUE(other.TakeBeside(Wide(output), L"out_pool.tmp", L"out_pool_", L".tmp"));
  EXPECT_EQ(fs::path(other.Path()).filename(), "out_pool_4.tmp");

  // The owner removed the file and another process made one under the name since: that one stays.
  fs::remove(dir / "out_pool_3.tmp");
  std::ofstream(dir / "out_pool_3.tmp") << "another run's file";
  EXPECT_FALSE(pool.Held());
  pool.Remove();
  EXPECT_EQ(ReadFile(dir / "out_pool_3.tmp"), "another run's file");

  // Moved away by a rename, the file made is no longer the scratch file's to remove.
  fs::rename(dir / "out_pool_4.tmp", dir / "placed.qctr");
  other.Remove();
  EXPECT_TRUE(fs::exists(dir / "placed.qctr"));

  {
    qel::ScratchFile gone;
    ASSERT_TRUE(gone.Take(Wide(dir / "gone.tmp")));
  }
  EXPECT_FALSE(fs::exists(dir / "gone.tmp"));
  EXPECT_EQ(ReadFile(dir / "out_pool.tmp"), "the user's file");
  EXPECT_TRUE(fs::is_symlink(dir / "out_pool_1.tmp"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere"));
}

TEST(ScratchFile, AFolderThatRefusesFilesLeavesTheNameTriedAndWhy) {
  const fs::path dir = qel::test::TestFolder();
  qel::ScratchFile scratch;
  EXPECT_FALSE(
      scratch.TakeBeside(Wide(dir / "missing" / "out.qtm"), L"out_temp.qpcd", L"out_temp", L".qpcd"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(fs::path(scratch.Path()).filename(), "out_temp.qpcd");
  EXPECT_FALSE(scratch.Held());
}

}  // namespace
