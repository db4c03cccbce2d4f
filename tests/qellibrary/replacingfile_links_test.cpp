// The replacing writer among links and pairs: a name where a link lies is taken, a link at the target leads
// to the file that it names whether or not that exists, files put in place together go in all or none, and
// an open file is known by its own bytes when its name is gone.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/files/outputguard.h"
#include "qellibrary/files/replacingfile.h"
#include "qellibrary/files/signatures.h"
#include "support/support.h"

namespace {
/// While set, the file system answers as one without the swap of two files in one step.
bool withoutSwap = false;
}  // namespace

// The process's own definition stands in front of the C library's, as a file system without the swap.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
                         unsigned int flags) noexcept {
  if (withoutSwap && (flags & RENAME_EXCHANGE) != 0) {
    errno = EINVAL;
    return -1;
  }
  using Rename = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
  return next(fromFolder, from, toFolder, to, flags);
}

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TestFolder;
using test::Wide;

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplacingFileLinks, ALinkLeadsToTheFileThatItNamesWhetherOrNotItExists) {
  const fs::path folder = TestFolder();
  fs::create_directories(folder / "real");
  fs::create_symlink("real/named.dat", folder / "relative.dat");
  fs::create_symlink(folder / "relative.dat", folder / "chain.dat");
  fs::create_symlink(folder / "loop.dat", folder / "loop.dat");
  const std::wstring named = Wide(fs::canonical(folder / "real") / "named.dat");
  EXPECT_EQ(ReplacedFile(Wide(folder / "relative.dat")), named);
  EXPECT_EQ(ReplacedFile(Wide(folder / "chain.dat")), named);
  EXPECT_EQ(ReplacedFile(Wide(folder / "loop.dat")), Wide(folder / "loop.dat"));
  EXPECT_EQ(ReplacedFile(Wide(folder / "none.dat")), Wide(folder / "none.dat"));
  // A make through the dangling link writes the named file and keeps the link.
  {
    ReplacingFile made(Wide(folder / "chain.dat"), L".dat");
    ASSERT_TRUE(made.Reserved());
    std::ofstream(fs::path(made.Path())) << "new";
    ASSERT_TRUE(made.PutInPlace());
  }
  EXPECT_EQ(ReadFile(folder / "real" / "named.dat"), "new");
  EXPECT_TRUE(fs::is_symlink(folder / "relative.dat") && fs::is_symlink(folder / "chain.dat"));
  EXPECT_NE(WhyNotCreatable(Wide(folder / "loop.dat")).find("loop"), std::string::npos);
  fs::create_symlink(folder / "missing" / "x.dat", folder / "lost.dat");
  EXPECT_NE(WhyNotCreatable(Wide(folder / "lost.dat")).find("does not exist"), std::string::npos);
}

TEST(ReplacingFileLinks, ANameWhereALinkLiesIsTaken) {
  const fs::path folder = TestFolder();
  fs::create_directories(folder / "elsewhere");
  std::ofstream(folder / "a.dat") << "old";
  fs::create_symlink(folder / "elsewhere" / "planted.dat", folder / "a_temp.dat");
  fs::create_symlink(folder / "a.dat", folder / "a_temp_1.dat");
  {
    ReplacingFile made(Wide(folder / "a.dat"), L".dat");
    EXPECT_EQ(made.Path(), Wide(folder / "a_temp_2.dat"));
    std::ofstream(fs::path(made.Path())) << "new";
    ASSERT_TRUE(made.PutInPlace());
  }
  EXPECT_EQ(ReadFile(folder / "a.dat"), "new");
  EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.dat", "a_temp.dat", "a_temp_1.dat", "elsewhere"}));
  EXPECT_TRUE(fs::is_symlink(folder / "a_temp.dat") && fs::is_symlink(folder / "a_temp_1.dat"));
}

// Put together, two files go in all or none: when the second cannot take its place (here a folder is
// there), the first target gets its old file back and both made files lie at their own names again; also
// on a file system that cannot swap two files in one step.
TEST(ReplacingFileLinks, FilesPutInPlaceTogetherGoInAllOrNone) {
  const fs::path folder = TestFolder();
  struct Row {
    std::string name;
    bool firstThere;
    bool secondFails;
    bool swaps;
  };
  for (const Row& row :
       {Row{"old pair", true, false, true}, Row{"old pair, mesh refused", true, true, true},
        Row{"no old overview, mesh refused", false, true, true}, Row{"old pair, no swap", true, false, false},
        Row{"old pair, mesh refused, no swap", true, true, false}}) {
    withoutSwap = !row.swaps;
    const fs::path dir = folder / row.name;
    fs::create_directories(dir);
    if (row.firstThere) std::ofstream(dir / "m.qpcz") << "old overview";
    if (row.secondFails) {
      fs::create_directories(dir / "m.qtm");
      std::ofstream(dir / "m.qtm" / "inside") << "x";
    } else {
      std::ofstream(dir / "m.qtm") << "old mesh";
    }
    std::ofstream(dir / "~making.qpcz") << "new overview";
    std::ofstream(dir / "~making.qtm") << "new mesh";
    const std::vector<std::string> before = Names(dir);
    const MadeFile files[] = {{Wide(dir / "~making.qpcz"), Wide(dir / "m.qpcz")},
                              {Wide(dir / "~making.qtm"), Wide(dir / "m.qtm")}};
    const Placing placing = PutInPlaceTogether(files);
    withoutSwap = false;
    if (!row.secondFails) {
      EXPECT_EQ(placing, Placing::Done) << row.name;
      EXPECT_EQ(ReadFile(dir / "m.qpcz"), "new overview") << row.name;
      EXPECT_EQ(ReadFile(dir / "m.qtm"), "new mesh") << row.name;
      EXPECT_EQ(Names(dir), (std::vector<std::string>{"m.qpcz", "m.qtm"})) << row.name;
      continue;
    }
    EXPECT_EQ(placing, Placing::Undone) << row.name;
    EXPECT_EQ(Names(dir), before) << row.name;
    if (row.firstThere) {
      EXPECT_EQ(ReadFile(dir / "m.qpcz"), "old overview") << row.name;
    }
    EXPECT_EQ(ReadFile(dir / "~making.qpcz"), "new overview") << row.name;
    EXPECT_EQ(ReadFile(dir / "~making.qtm"), "new mesh") << row.name;
  }
}

// The process's open files are known by the bytes that they begin with, read through their descriptors:
// one whose name was removed while a hard link keeps it is still known, under the name that it had.
TEST(ReplacingFileLinks, AnOpenFileWhoseNameIsGoneIsKnownByItsBytes) {
  const fs::path folder = TestFolder();
  const fs::path file = folder / "a.qtm";
  std::ofstream(file, std::ios::binary).write(kTriMeshSignature, sizeof kTriMeshSignature) << "rest";
  std::ifstream held(file, std::ios::binary);
  fs::create_hard_link(file, folder / "kept.qtm");
  fs::remove(file);
  bool found = false;
  for (const platform::OpenFile& open : platform::FilesOpenInProcess(kLongestSignature)) {
    if (open.identity != platform::IdentifyFile(Wide(folder / "kept.qtm"))) continue;
    found = true;
    EXPECT_EQ(open.path, Wide(file));
    EXPECT_EQ(open.head, std::string(kTriMeshSignature, sizeof kTriMeshSignature) + "rest");
  }
  EXPECT_TRUE(found);
  OutputGuard guard;
  guard.KeepLibraryFilesOpenInProcess();
  EXPECT_NE(guard.Find(Wide(folder / "kept.qtm")), nullptr);
  for (const std::string_view signature : kLibrarySignatures)
    EXPECT_TRUE(IsLibraryFile(L"x.bin", std::string(signature) + "more")) << signature;
  EXPECT_FALSE(IsLibraryFile(L"x.bin", "qtm"));
}

}  // namespace
}  // namespace qel
