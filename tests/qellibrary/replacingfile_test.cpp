#include "qellibrary/files/replacingfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

}  // namespace
}  // namespace qel
