#include "qellibrary/files/replacingfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/platform.h"
#include "support/support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TestFolder;
using test::Wide;

/// Replaces `target` with a file holding "new" through a ReplacingFile.
bool Replace(const fs::path& target) {
  ReplacingFile made(Wide(target), L".dat");
  std::ofstream(fs::path(made.Path())) << "new";
  return made.PutInPlace();
}

// A file replaced keeps its mode bits, as one written over in place does, also through a symbolic link; a new
// file gets the process's default.
TEST(ReplacingFileTest, TheNewFileKeepsTheOldFilesModeBits) {
  const fs::path folder = TestFolder();
  for (const fs::perms mode : {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                               fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec,
                               fs::perms::owner_read | fs::perms::owner_write | fs::perms::set_gid}) {
    const fs::path file = folder / "a.dat";
    std::ofstream(file) << "old";
    fs::permissions(file, mode);
    ASSERT_TRUE(Replace(file));
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), mode);
    fs::create_symlink(file, folder / "link.dat");
    ASSERT_TRUE(Replace(folder / "link.dat"));
    EXPECT_TRUE(fs::is_symlink(folder / "link.dat"));
    EXPECT_EQ(fs::status(file).permissions(), mode);
    fs::remove(folder / "link.dat");
    fs::remove(file);
  }
  std::ofstream(folder / "default.dat") << "x";
  const fs::perms standard = fs::status(folder / "default.dat").permissions();
  ASSERT_TRUE(Replace(folder / "fresh.dat"));
  EXPECT_EQ(fs::status(folder / "fresh.dat").permissions(), standard);
  // Nothing else beside them: the temporary files went into the targets' places.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// The free name is taken when it is chosen: another process that makes a file of that name meanwhile (here by
// writing its own and renaming it there) keeps it, whether the make fails or another file is put in place.
TEST(ReplacingFileTest, TakesItsFreeNameAtOnceAndRemovesOnlyWhatItMade) {
  const fs::path folder = TestFolder();
  const fs::path target = folder / "a.dat";
  std::ofstream(target) << "old";
  for (const bool failed : {true, false}) {
    fs::path chosen;
    {
      ReplacingFile made(Wide(target), L".dat");
      chosen = made.Path();
      EXPECT_TRUE(fs::exists(chosen)) << "the name is taken at once";
      EXPECT_FALSE(platform::CreateNewFile(made.Path()));
      std::ofstream(folder / "theirs.tmp") << "theirs";
      fs::rename(folder / "theirs.tmp", chosen);
      if (!failed) {
        EXPECT_TRUE(made.PutInPlace());
      }
    }
    if (failed) {
      EXPECT_EQ(ReadFile(chosen), "theirs");
      EXPECT_EQ(ReadFile(target), "old");
      fs::remove(chosen);
    } else {
      EXPECT_EQ(ReadFile(target), "theirs");  // the rename took the file at the name, as it must
    }
  }
  // A make that fails removes the file it made and wrote into, and nothing else.
  {
    ReplacingFile made(Wide(target), L".dat");
    std::ofstream(fs::path(made.Path())) << "partial";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace qel
