/*
 * Covers Array through creation, error reports, raw streaming, assignment and swapping to disk.
 * Iota supplies arrays whose values follow from the index, so the tests can tell which elements
 * survived an operation. The fixture captures message boxes and lifts the pretended memory limit
 * after each test. The error log and the swap folder outlive a single test, so a test that expects
 * an empty log or counts swap files clears them first.
 */
#include "qellibrary/array/array.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "qellibrary/files/paths.h"
#include "qellibrary/log/log.h"
#include "qellibrary/text/text.h"
#include "support/support.h"

namespace qel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The non-zero defaults show whether creating an array ran the constructor or merely cleared the
// memory.
struct Record {
  std::int32_t id = 7;
  double value = 0.5;
};

std::string ErrorLog() { return test::ReadFile(LogFilePaths()[0]); }

std::vector<std::filesystem::path> SwapFiles() {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path folder = GetDataFolderPath(L"Array Buffer", false);
  // The folder need not exist yet, and directory_iterator would throw on a missing one. The order
  // of the paths returned is unspecified.
  if (std::filesystem::exists(folder))
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

class ArrayTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::testing::PretendAvailableMemory(std::nullopt); }
  platform::testing::CaptureMessageBoxes boxes_;
};

// Element i holds 3 * i + 1, so the values run 1, 4, 7, 10 and so on. The tests below rely on
// this: index 4 gives 13 and index 9 gives 28.
Array<int> Iota(int n) {
  Array<int> a(n);
  for (int i = 0; i < n; ++i) a[i] = i * 3 + 1;
  return a;
}

TEST_F(ArrayTest, CreateKeepsWhatItCanAndConstructsRecords) {
  Array<int> a = Iota(5);
  // A count of 0 is accepted but does not clear the array; Free does that.
  EXPECT_TRUE(a.Create(0));
  EXPECT_EQ(a.GetCount(), 5);
  EXPECT_TRUE(a.Create(5));
  EXPECT_EQ(a[4], 13) << "the same count keeps the elements";
  EXPECT_TRUE(a.Create(6));
  EXPECT_EQ(a.GetCount(), 6);
  EXPECT_EQ(a.GetByteSize(), 24u);

  Array<Record> records(3);
  EXPECT_EQ(records[2].id, 7);
  EXPECT_EQ(records.GetItemSize(), sizeof(Record));
  records.Free();
  EXPECT_TRUE(records.IsEmpty());
  EXPECT_EQ(records.GetCount(), 0);
}

TEST_F(ArrayTest, RefusedCreationReportsAndChangesNothingEveryTime) {
  Array<int> a = Iota(4);
  // The limit itself is already too much: 1000 ints need exactly 4000 bytes and are refused, while
  // 999 need 3996 and pass at the end of the test.
  platform::testing::PretendAvailableMemory(4000);
  // 1000 appears twice because a repeated refusal must be reported again, which is why four boxes
  // are expected.
  for (std::int64_t count : {std::int64_t{1000}, std::int64_t{1000}, std::int64_t{-1}, kAllElements / 2}) {
    EXPECT_FALSE(a.Create(count)) << count;
    EXPECT_EQ(a.GetCount(), 4);
    EXPECT_EQ(a[3], 10);
  }
  ASSERT_EQ(boxes_.Boxes().size(), 4u);
  EXPECT_EQ(boxes_.Boxes()[0].title, L"Error");
  // The shortfall reads 0 bytes because the request equals the available memory exactly.
  EXPECT_THAT(ToNarrow(boxes_.Boxes()[0].text),
              StartsWith("Trying make array with size 1000(0.00GB)\nAvailable Memory=4000(0.00GB)\n0(0.00GB) "
                         "bytes not enough\nError at line "));
  EXPECT_THAT(ToNarrow(boxes_.Boxes()[2].text), StartsWith("Trying make array with size -1("));
  EXPECT_THAT(ErrorLog(), HasSubstr(" in \"source/cpp/qellibrary/array/array.h\""))
      << "the path from the tree's root";
  EXPECT_TRUE(a.Create(999)) << "just under the available memory";
}

TEST_F(ArrayTest, ReportTextsFollowTheVocabulary) {
  // Count and element size: 1000000000 * 24 is 24000000000 bytes, and less the 8589934592
  // available that leaves 15410065408 missing. A GB here is 2^30 bytes, so the total prints as
  // 22.35.
  const std::int64_t creation[] = {1000000000, 24};
  const std::string made =
      FormatArrayError(ArrayErrorKind::MakeArray, creation, 147, "/src/array.h", 8589934592);
  EXPECT_EQ(made,
            "Trying make array with size 1000000000(22.35GB)\nAvailable Memory=8589934592(8.00GB)\n"
            "15410065408(14.35GB) bytes not enough\nError at line 147 in \"/src/array.h\"");
  // Both extents, then the element size: 3 * 4 * 8 gives the 96 bytes reported missing when
  // nothing is available.
  const std::int64_t grid[] = {3, 4, 8};
  EXPECT_THAT(FormatArrayError(ArrayErrorKind::MakeArray2d, grid, 1, "f", 0),
              StartsWith("Trying make array with size 3x4(0.00GB)\nAvailable Memory=0(0.00GB)\n96(0.00GB)"));
  const std::int64_t read[] = {12, -1};
  EXPECT_EQ(FormatArrayError(ArrayErrorKind::Read, read, 9, "f", 0),
            "Trying to read 12 bytes from file at position -1\nError at line 9 in \"f\"");
  EXPECT_EQ(FormatArrayError(ArrayErrorKind::Delete1d, {}, 9, "f", 0),
            "Trying delete 1D-array \nError at line 9 in \"f\"");
  // This kind is the bare sentence, without the line and file that end the other texts.
  EXPECT_EQ(FormatArrayError(ArrayErrorKind::NotEqual, {}, 9, "f", 0), "Arrays are not equal");
  // Eight different numbers, so that any two values swapped in the text would show.
  const std::int64_t copy[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(FormatArrayError(ArrayErrorKind::Copy2d, copy, 9, "f", 0),
            "Trying to copy element [1;2] from array with size [3;4] to element [5;6] from array with size "
            "[7;8]\nError at line 9 in \"f\"");
  // A kind without a text of its own gives an empty string, with no line or file either.
  EXPECT_EQ(FormatArrayError(static_cast<ArrayErrorKind>(24), {}, 9, "f", 0), "");
}

TEST_F(ArrayTest, ReportFlagsChooseBoxLogAndThrow) {
  std::filesystem::remove(LogFilePaths()[0]);
  // Without flags the report leaves no trace, neither a box nor a log entry.
  ReportArrayError(5, "f", ReportFlags::None, ArrayErrorKind::Access, 1, 2);
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(ErrorLog(), "");

  ReportArrayError(5, "f", ReportFlags::Log, ArrayErrorKind::Access, 3, 2);
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_THAT(ErrorLog(),
              HasSubstr(": Trying to access element 3 from array with size 2\nError at line 5 in \"f\"\n"));

  // The empty text of such a kind is still logged, as a line with only the date and time. The
  // pattern has to match the whole log, so it begins by skipping the earlier entries.
  ReportArrayError(5, "f", ReportFlags::Log, static_cast<ArrayErrorKind>(30));
  EXPECT_THAT(ErrorLog(), ::testing::MatchesRegex("(.|\n)*\n[0-9/]+ [0-9:]+: \n$"));

  // The box is raised before the exception leaves the call, as the count of one box afterwards
  // shows.
  EXPECT_THROW(ReportArrayError(5, "f", ReportFlags::Throw | ReportFlags::Show, ArrayErrorKind::ZeroItemSize),
               FatalError);
  EXPECT_EQ(boxes_.Boxes().size(), 1u);
}

TEST_F(ArrayTest, StreamsMoveRawBlocks) {
  const Array<int> source = Iota(10);
  std::stringstream stream;
  EXPECT_TRUE(Array<int>().Write(stream));
  EXPECT_EQ(stream.str().size(), 0u);
  EXPECT_TRUE(source.Write(stream));
  // The count is in elements but the position is in bytes: 4 * 8 = 32 is where element 8 begins.
  // Elements 0 and 1 hold 1 and 4, which are the values read back below.
  EXPECT_TRUE(source.WriteAt(stream, 2, 4 * 8)) << "overwrites elements 8 and 9 with 0 and 1";
  EXPECT_EQ(stream.str().size(), 40u);

  Array<int> back;
  // kAllElements stands for the array's current count, which is 0 here, so the array does not take
  // its size from the stream. The explicit 10 further down does size an empty array.
  EXPECT_TRUE(back.ReadAt(stream, kAllElements, 0)) << "nothing to read into an empty array";
  EXPECT_TRUE(back.IsEmpty());
  EXPECT_TRUE(back.ReadAt(stream, 10, 0));
  ASSERT_EQ(back.GetCount(), 10);
  EXPECT_EQ(back[7], 22);
  EXPECT_EQ(back[8], 1);
  EXPECT_EQ(back[9], 4);
}

TEST_F(ArrayTest, StreamFaultsAreReportedAndRefused) {
  const Array<int> source = Iota(10);
  std::stringstream stream;
  // The count is checked before the first byte goes out, so a refused write leaves no partial
  // data. A count of 12 asks for index 11.
  EXPECT_FALSE(source.WriteAt(stream, 12));
  EXPECT_EQ(stream.str().size(), 0u) << "nothing written";
  EXPECT_THAT(ToNarrow(boxes_.Boxes().back().text),
              StartsWith("Trying to access element 11 from array with size 10"));

  source.Write(stream);
  Array<int> small(4);
  EXPECT_FALSE(small.ReadAt(stream, 5, 0)) << "a filled array is never grown";
  EXPECT_THAT(ToNarrow(boxes_.Boxes().back().text),
              StartsWith("Trying to access element 4 from array with size 4"));

  Array<int> fresh;
  // 11 ints are 44 bytes and the stream holds 40. The array has been created by the time the read
  // fails, so a false answer can leave it partly filled.
  EXPECT_FALSE(fresh.ReadAt(stream, 11, 0)) << "the stream holds only 10";
  EXPECT_THAT(ToNarrow(boxes_.Boxes().back().text),
              StartsWith("Trying to read 44 bytes from file at position 0"));
  EXPECT_EQ(fresh[9], 28) << "what was read stays";

  // Never opened, so there is no file to take the 40 bytes.
  std::ofstream closed;
  EXPECT_FALSE(source.Write(closed));
  EXPECT_THAT(ToNarrow(boxes_.Boxes().back().text),
              StartsWith("Trying to write 40 bytes to file at position -1"));
}

TEST_F(ArrayTest, AssignmentCopiesOnlyFromStorage) {
  Array<int> target = Iota(3);
  const Array<int> empty;
  // Tried with a named source and with a temporary, since the two may use different assignment
  // operators. Neither empties the target, so assignment cannot be used to clear an array.
  target = empty;
  target = Array<int>();
  EXPECT_EQ(target.GetCount(), 3) << "a source without data leaves the target";
  const Array<int> source = Iota(6);
  target = source;
  ASSERT_EQ(target.GetCount(), 6);
  EXPECT_EQ(target[5], 16);

  Array<int> refused = Iota(2);
  const Array<int> big(Iota(6));
  // Set only after both arrays exist. The copy needs 24 bytes for its 6 ints and is refused, so
  // the target keeps its count and its values.
  platform::testing::PretendAvailableMemory(10);
  refused = big;
  EXPECT_EQ(refused.GetCount(), 2) << "a refused re-creation copies nothing";
  EXPECT_EQ(refused[1], 4);
}

TEST_F(ArrayTest, SwapFilesRoundTripMoveWithTheArrayAndVanish) {
  // Files left from earlier would spoil the exact counts below.
  for (const auto& file : SwapFiles()) std::filesystem::remove(file);
  EXPECT_TRUE(Array<int>().SwapOut());
  EXPECT_TRUE(SwapFiles().empty()) << "an empty array makes no file";

  Array<Record> a(1000);
  // Quarters are exact in binary, so the doubles can be compared for equality after the round
  // trip.
  for (int i = 0; i < 1000; ++i) a[i] = {i, i * 0.25};
  Array<Record> b(3);
  ASSERT_TRUE(a.SwapOut());
  ASSERT_TRUE(b.SwapOut());
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_TRUE(a.IsSwappedOut());
  const auto files = SwapFiles();
  ASSERT_EQ(files.size(), 2u);
  const std::string pid = std::to_string(platform::ProcessId());
  for (const auto& file : files) EXPECT_THAT(file.filename().string(), StartsWith(pid + "-"));
  // The file is 8 bytes longer than the raw elements; with a 16-byte Record that makes 16008.
  EXPECT_EQ(test::ReadFile(a.GetSwapFilePath()).size(), 8 + 1000 * sizeof(Record));

  // A clean-up run by another process spares the files of a running one.
  DeleteSwapFilesOfEndedProcesses();
  // Both names begin with the id of this process, which is still running, so neither file may go.
  EXPECT_EQ(SwapFiles().size(), 2u);

  // The move hands over the swap file as well. The source must stop counting as swapped out, or
  // its destructor would delete a file that now belongs to the new array.
  Array<Record> moved(std::move(a));
  EXPECT_FALSE(a.IsSwappedOut());
  ASSERT_TRUE(moved.SwapIn());
  ASSERT_EQ(moved.GetCount(), 1000);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(moved[i].id, i);
    ASSERT_EQ(moved[i].value, i * 0.25);
  }
  // Swapping in deleted the first file; the one left belongs to `b`.
  EXPECT_EQ(SwapFiles().size(), 1u);
  {
    Array<Record> dying(std::move(b));
  }
  EXPECT_TRUE(SwapFiles().empty()) << "destroying a swapped-out array deletes its file";
}

TEST_F(ArrayTest, SwapInRefusesADamagedFileAndKeepsIt) {
  Array<int> a = Iota(8);
  ASSERT_TRUE(a.SwapOut());
  const std::filesystem::path path = a.GetSwapFilePath();
  // Cuts the last of the eight ints off, from 40 bytes down to 36. After the refusal the array
  // still counts as swapped out and keeps its file, so a later attempt remains possible.
  std::filesystem::resize_file(path, 8 + 7 * 4);
  EXPECT_FALSE(a.SwapIn());
  EXPECT_TRUE(a.IsSwappedOut());
  EXPECT_TRUE(std::filesystem::exists(path));

  // Growing the file back fills the lost element with zeros, so only the count is checked at the
  // end and not the values.
  std::filesystem::resize_file(path, 8 + 8 * 4);
  // The file has its full length again, but the 32 bytes of elements exceed this limit.
  platform::testing::PretendAvailableMemory(16);
  EXPECT_FALSE(a.SwapIn()) << "refused by the memory check";
  EXPECT_TRUE(std::filesystem::exists(path));
  platform::testing::PretendAvailableMemory(std::nullopt);
  EXPECT_TRUE(a.SwapIn());
  EXPECT_EQ(a.GetCount(), 8);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ArrayTest, TakenNamesAreSkipped) {
  Array<int> a = Iota(2);
  Array<int> b = Iota(2);
  // Asking for the path settles the name, even though nothing has been swapped out yet.
  const std::filesystem::path first = a.GetSwapFilePath();
  const std::string title = first.stem().string();
  // Keeps everything up to and including the dash, so that the rest of the title is the running
  // number.
  const std::string prefix = title.substr(0, title.find('-') + 1);
  const int number = std::stoi(title.substr(prefix.size()));
  // Another library of this process, numbering on its own, has taken the next two names.
  for (int taken : {number + 1, number + 2})
    std::ofstream(first.parent_path() / (prefix + std::to_string(taken) + ".tmp")) << "x";
  // `b` existed before the two names were taken and still avoids them, so the name is chosen when
  // the path is first asked for. With N in the first name, N + 1 and N + 2 are passed over for N +
  // 3.
  EXPECT_EQ(std::filesystem::path(b.GetSwapFilePath()).filename(),
            prefix + std::to_string(number + 3) + ".tmp");
  // No array owns these two files, so nothing else would delete them.
  for (int taken : {number + 1, number + 2})
    std::filesystem::remove(first.parent_path() / (prefix + std::to_string(taken) + ".tmp"));
}

}  // namespace
}  // namespace qel
