#include "qellibrary/files/outputguard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::ErrorLogText;
using test::TestFolder;
using test::Touch;
using test::Wide;

TEST(OutputGuardTest, SeesThroughEveryNameOfOneFile) {
  const fs::path folder = TestFolder();
  const fs::path file = folder / "a.qtm";
  Touch(file);
  Touch(folder / "other.qtm");
  fs::create_directories(folder / "sub");
  fs::create_symlink(file, folder / "link.qtm");
  fs::create_hard_link(file, folder / "hard.qtm");
  fs::create_directory_symlink(folder / "sub", folder / "linkedsub");
  struct Case {
    fs::path other;
    bool same;
  };
  const Case cases[] = {
      {file, true},
      {folder / "sub" / ".." / "a.qtm", true},
      {fs::path(folder.string() + "//a.qtm"), true},
      {folder / "." / "a.qtm", true},
      {folder / "link.qtm", true},
      {folder / "hard.qtm", true},
      {folder / "other.qtm", false},
      {folder / "missing.qtm", false},
      {folder / "a.qtm" / "..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameFile(Wide(file), Wide(c.other)), c.same) << c.other;
    EXPECT_EQ(IsSameFile(Wide(c.other), Wide(file)), c.same) << c.other;
  }
  // Files that do not exist yet are one when their normal paths are, the folders' links resolved.
  EXPECT_TRUE(IsSameFile(Wide(folder / "sub" / "new.qctr"), Wide(folder / "linkedsub" / "new.qctr")));
  EXPECT_TRUE(IsSameFile(Wide(folder / "sub" / "new.qctr"), Wide(folder / "sub" / "x" / ".." / "new.qctr")));
  EXPECT_FALSE(IsSameFile(Wide(folder / "sub" / "new.qctr"), Wide(folder / "sub" / "new2.qctr")));
  EXPECT_FALSE(IsSameFile(L"", L""));
}

TEST(OutputGuardTest, RefusesAKeptFileAndNamesBoth) {
  const fs::path folder = TestFolder();
  const fs::path input = folder / "s2.tif";
  Touch(input);
  fs::create_symlink(input, folder / "alias.tif");
  OutputGuard guard;
  guard.Keep(Wide(input), "an input")
      .Keep(Wide(folder / "s2.tfw"), "the world file of an input")
      .Keep(L"", "none");
  const std::string before = ErrorLogText();
  EXPECT_TRUE(guard.Allows(Wide(folder / "out.qras")));
  EXPECT_EQ(ErrorLogText(), before);
  EXPECT_FALSE(guard.Allows(Wide(folder / "alias.tif")));
  const std::string logged = ErrorLogText().substr(before.size());
  EXPECT_NE(logged.find("alias.tif\" is an input \""), std::string::npos) << logged;
  EXPECT_NE(logged.find("s2.tif"), std::string::npos) << logged;
  // A companion that does not exist yet is still kept by its path.
  ASSERT_NE(guard.Find(Wide(folder / "sub" / ".." / "s2.tfw")), nullptr);
  EXPECT_EQ(*guard.Find(Wide(folder / "sub" / ".." / "s2.tfw")), "the world file of an input");
  EXPECT_EQ(guard.Find(L""), nullptr);
}

TEST(OutputGuardTest, KeepsTheOpenFilesOfTheLibrariesKindsAndNoOtherOpenFile) {
  const fs::path folder = TestFolder();
  // Each kind by what it begins with, whatever its name; block files by their extension alone.
  const std::vector<std::pair<std::string, std::string>> kept = {
      {"mesh.pdf", std::string("qtm\0", 4)},
      {"c.dat", std::string("qctr\0", 5)},
      {"r.out", std::string("qwfr\0", 5)},
      {"p.img", "QBR\x02"},
      {"t.bin", std::string("QEL Triangle Polygons File\0", 27)},
      {"b.qpcd", "points"},
      {"b.qpcz", ""}};
  const std::vector<std::pair<std::string, std::string>> free = {
      {"preview.pdf", "%PDF-1.7"}, {"qtm.tmp", "qtm"}, {"empty.qtm", ""}, {"note.qctr", "qctr"}};
  std::vector<std::fstream> held;
  for (const auto& files : {kept, free}) {
    for (const auto& [name, bytes] : files) {
      std::ofstream(folder / name, std::ios::binary) << bytes;
      held.emplace_back(folder / name, std::ios::in | std::ios::binary);
      ASSERT_TRUE(held.back().is_open());
    }
  }
  Touch(folder / "closed.qtm");
  OutputGuard guard;
  guard.KeepLibraryFilesOpenInProcess();
  for (const auto& [name, bytes] : kept) EXPECT_NE(guard.Find(Wide(folder / "." / name)), nullptr) << name;
  for (const auto& [name, bytes] : free) EXPECT_EQ(guard.Find(Wide(folder / name)), nullptr) << name;
  EXPECT_EQ(guard.Find(Wide(folder / "closed.qtm")), nullptr);
}

// An open file is known by where its name led at the open and by what it was then: moved while open, it is
// still kept, and a stranger that takes its old name is not.
TEST(OutputGuardTest, KeepsAnOpenedFileWhereverItGoes) {
  const fs::path folder = TestFolder();
  const fs::path file = folder / "a.qtm";
  Touch(file);
  const std::optional<platform::FileIdentity> opened = platform::IdentifyFile(Wide(file));
  std::fstream held(file, std::ios::in | std::ios::binary);
  OutputGuard guard;
  guard.Keep(Wide(file), "the open mesh file", opened);
  fs::rename(file, folder / "moved.qtm");
  Touch(file);
  EXPECT_NE(guard.Find(Wide(folder / "moved.qtm")), nullptr);
  EXPECT_EQ(guard.Find(Wide(file)), nullptr) << "a stranger under the old name is blamed";
}

TEST(OutputGuardTest, ARelativeNameIsResolvedAgainstTheFolderOfTheCall) {
  const fs::path folder = TestFolder();
  fs::create_directories(folder / "gone");
  const test::CurrentFolder inFolder(folder);
  EXPECT_EQ(platform::AbsolutePath(L"a/b.qtm"), Wide(folder / "a" / "b.qtm"));
  EXPECT_EQ(platform::AbsolutePath(L"/x/./y"), L"/x/./y");
  EXPECT_EQ(platform::AbsolutePath(L""), L"");
  // Without a current folder the name stays as given, so that opening it fails as it would have.
  fs::current_path(folder / "gone");
  fs::remove(folder / "gone");
  EXPECT_EQ(platform::AbsolutePath(L"b.qtm"), L"b.qtm");
}

}  // namespace
}  // namespace qel
