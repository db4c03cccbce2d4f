/*
 * Runs the path helpers on plain strings and on real files in a temporary folder. The string tests
 * go through tables of inputs and expected parts; the file tests build a small tree, call one
 * helper and look at what is on disk afterwards. Paths reach the helpers as wide strings, so
 * test::Wide converts each std::filesystem path first, and names outside ASCII check that nothing
 * is lost on the way.
 */
#include "qellibrary/files/paths.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "support/support.h"

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::Touch;

TEST(PathsTest, PartsLookOnlyAtTheLastElement) {
  struct Case {
    const wchar_t* path;
    const wchar_t* directory;
    const wchar_t* title;
    const wchar_t* extension;
    const wchar_t* first;
  };
  // A dot counts only after the last slash, so the one in v1.2 belongs to the folder, and of
  // several dots the last decides: archive.tar.gz has the title archive.tar. The first element
  // keeps its slash, which makes it "/" for an absolute path.
  const Case cases[] = {
      {L"/data/dir/name.ext", L"/data/dir", L"name", L"ext", L"/"},
      {L"dir/name.ext", L"dir", L"name", L"ext", L"dir/"},
      {L"name", L"", L"name", L"", L"name"},
      {L"/data/v1.2/name", L"/data/v1.2", L"name", L"", L"/"},
      {L"archive.tar.gz", L"", L"archive.tar", L"gz", L"archive.tar.gz"},
      {L"", L"", L"", L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDirectory(c.path), c.directory) << c.path;
    EXPECT_EQ(GetFileTitle(c.path), c.title) << c.path;
    EXPECT_EQ(GetExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(GetFirstPathElement(c.path), c.first) << c.path;
  }
  EXPECT_EQ(PathBeside(L"/out/mesh.qtrm", L"_temp.qpcd"), L"/out/_temp.qpcd");
  EXPECT_EQ(PathBeside(L"mesh.qtrm", L"_temp.qpcd"), L"_temp.qpcd")
      << "a bare name lies in the current folder";
}

TEST(PathsTest, SplitKeepsEmptyPiecesAndATrailingSeparator) {
  // Empty pieces stay at the front and in the middle, but a separator at the very end stays on the
  // last piece: c/dir/file/ ends in "file/", not in "file" and an empty piece.
  const std::pair<const wchar_t*, std::vector<std::wstring>> cases[] = {
      {L"a/b", {L"a", L"b"}}, {L"a//b", {L"a", L"", L"b"}},
      {L"/a", {L"", L"a"}},   {L"c/dir/file/", {L"c", L"dir", L"file/"}},
      {L"", {L""}},           {L"a", {L"a"}},
  };
  for (const auto& [text, pieces] : cases) {
    // Split appends, so the piece put in beforehand has to survive; it is taken out again before
    // the comparison.
    std::vector<std::wstring> out{L"kept"};
    Split(text, L'/', out);
    out.erase(out.begin());
    EXPECT_EQ(out, pieces) << text;
  }
  std::vector<std::wstring> tag;
  Split(L"en-US", L'-', tag);
  EXPECT_EQ(tag, (std::vector<std::wstring>{L"en", L"US"}));
}

TEST(PathsTest, MakeDirectoriesCreatesEveryFolderButTheLastElement) {
  const fs::path root = test::TempDir() / fs::path(u8"\u6E2C\u91CF");
  MakeDirectories(test::Wide(root / "a" / "b" / "c.tif"));
  EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
  // The last element is taken as a file name and is not created, even as a folder.
  EXPECT_FALSE(fs::exists(root / "a" / "b" / "c.tif"));

  const std::wstring swapFile = GetDataFolderPath(L"Array Buffer/123.tmp", true);
  EXPECT_EQ(swapFile, test::Wide(test::TempDir() / "data" / "Veltrane" / "qellibrary_tests" / "Array Buffer" /
                                 "123.tmp"));
  EXPECT_TRUE(fs::is_directory(fs::path(swapFile).parent_path()));
  EXPECT_FALSE(fs::exists(swapFile));
}

TEST(PathsTest, ListFilesMatchesWithoutCaseSortsAndSkipsLinkedFolders) {
  const fs::path root = test::TempDir() / "list";
  // Files left by an earlier run would change the lists and counts below.
  fs::remove_all(root);
  for (const char* name : {"b.TIF", "a.tif", "C.tif", "d.txt", "sub/e.tif", "sub/deeper/f.Tif"})
    Touch(root / name);
  fs::create_directory_symlink(root / "sub", root / "link");
  const std::wstring folder = test::Wide(root);
  // The order ignores case as well: by character code C.tif would come first.
  EXPECT_EQ(ListFiles(folder, L"*.tif", false),
            (std::vector<std::wstring>{folder + L"/a.tif", folder + L"/b.TIF", folder + L"/C.tif"}));
  // Three files at the top, one in sub and one in sub/deeper; following the link would count the
  // last two again and give 7.
  EXPECT_EQ(ListFiles(folder, L"*.tif", true).size(), 5u);
  EXPECT_TRUE(ListFiles(folder + L"/sub/deeper", L"*.las", true).empty());
  EXPECT_TRUE(ListFiles(folder + L"/missing", L"*", true).empty());
}

TEST(PathsTest, QuotedListsGiveNamesAndNumbersThatDistinguishThem) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> names;
    std::vector<std::int32_t> numbers;
  };
  // The same number before both names, 3 and 3, gives no numbers, while 1 and 2 are both returned.
  // A name whose closing quote is missing is dropped, and text without quotes is one name, even if
  // it starts with digits.
  const Case cases[] = {
      {L"3\"x\"3\"y\"", {L"x", L"y"}, {}},
      {L"1 \"x\" 2 \"y\"", {L"x", L"y"}, {1, 2}},
      {L"\"/a b/x.las\" \"y.las\"", {L"/a b/x.las", L"y.las"}, {}},
      {L"\"x.las\" \"unterminated", {L"x.las"}, {}},
      {L"/data/scan.las", {L"/data/scan.las"}, {}},
      {L"2024/a.las", {L"2024/a.las"}, {}},
  };
  for (const Case& c : cases) {
    // The old entries show what gets cleared: both lists for these texts, but only the names for
    // the empty text below.
    std::vector<std::wstring> names{L"old"};
    std::vector<std::int32_t> numbers{9};
    ParseQuotedList(c.text, names, numbers);
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(numbers, c.numbers) << c.text;
  }
  std::vector<std::wstring> names{L"old"};
  std::vector<std::int32_t> numbers{9};
  ParseQuotedList(L"", names, numbers);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(numbers, std::vector<std::int32_t>{9}) << "an empty list leaves the numbers";
}

TEST(PathsTest, FilesWithJapaneseNamesOpenByTheirWidePath) {
  const std::wstring path = test::Wide(test::TempDir()) + L"/\u6E2C\u91CF\u70B9.las";
  OpenFile(path, std::ios::out | std::ios::binary) << "LASF";
  EXPECT_EQ(test::ReadFile(test::TempDir() / fs::path(u8"\u6E2C\u91CF\u70B9.las")), "LASF");
  EXPECT_EQ(ListFiles(test::Wide(test::TempDir()), L"*.LAS", false), std::vector<std::wstring>{path});
}

TEST(PathsTest, SetFileSizeReopensTheStreamAndReportsAFailedResize) {
  const fs::path file = test::TempDir() / "sized.bin";
  std::ofstream(file) << "0123456789";
  std::fstream stream = OpenFile(test::Wide(file), std::ios::in | std::ios::out | std::ios::binary);
  SetFileSize(test::Wide(file), 4, &stream);
  EXPECT_EQ(fs::file_size(file), 4u);
  ASSERT_TRUE(stream.is_open());
  std::string head(4, '\0');
  // Reading without a seek also shows that the reopened stream stands at the beginning.
  EXPECT_TRUE(stream.read(head.data(), 4));
  EXPECT_EQ(head, "0123");

  std::fstream missing;
  // The folder "no" does not exist, so the resize fails, and the caller learns of it from the
  // stream's fail state.
  SetFileSize(test::Wide(test::TempDir() / "no" / "such.bin"), 4, &missing);
  EXPECT_TRUE(missing.fail());
}

TEST(PathsTest, StaleSwapFilesGoButThoseOfRunningProcessesStay) {
  const fs::path folder = fs::path(GetDataFolderPath(L"Array Buffer/x", true)).parent_path();
  // A child that exits at once supplies the id of an ended process. It has to be waited for,
  // because until then the system still lists its id.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  const fs::path ours = folder / fmt::format("{}-1.tmp", platform::ProcessId());
  const fs::path dead = folder / fmt::format("{}-1.tmp", child);
  // A .tmp name without a process id in front is expected to go too, even in a subfolder.
  const fs::path old = folder / "old" / "140234.tmp";
  const fs::path other = folder / "keep.dat";
  for (const auto& path : {ours, dead, old, other}) Touch(path);
  DeleteSwapFilesOfEndedProcesses();
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(other));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace qel
